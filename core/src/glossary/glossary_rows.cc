/*
 * Lets SQLite read rows held in the caller's memory as a table, and writes large blobs into rows
 * already stored. register_row_source has to run before a statement naming the table is prepared;
 * bind_row_source then passes the RowSource as a typed pointer. During the run best_index claims
 * that argument, filter puts the pointer in the cursor, and eof, column and next walk it by row
 * number, with RowCell handing each value to SQLite.
 */
#include "glossary/glossary_rows.h"

#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>

namespace lingrove::glossary {
namespace {

// Binding and reading compare this text: if the two differed, sqlite3_value_pointer would give
// null and the scan would be empty.
constexpr const char* kPointerType = "lingrove-row-source";
constexpr int kColumns = 8;
constexpr int kSourceColumn = kColumns;  // the hidden argument column

struct Cursor {
  // Has to stay the first member: SQLite holds only a pointer to it, which the methods cast back
  // to Cursor and close frees as the whole allocation.
  sqlite3_vtab_cursor base{};
  const RowSource* source = nullptr;
  std::size_t at = 0;
};

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(c0, c1, c2, c3, c4, c5, c6, c7, source HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*table == nullptr) return SQLITE_NOMEM;
  **table = sqlite3_vtab{};
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a scan with the source given is a plan; without it the table has no rows to offer.
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn == kSourceColumn && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      // The source is not available in this join order; SQLITE_CONSTRAINT makes the planner drop
      // the plan and try another.
      if (!constraint.usable) return SQLITE_CONSTRAINT;
      info->aConstraintUsage[i].argvIndex = 1;
      // Without this SQLite may test the source again on each row, and column gives NULL for it,
      // so no row would pass.
      info->aConstraintUsage[i].omit = 1;
      info->idxNum = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  info->idxNum = 0;
  info->estimatedCost = std::numeric_limits<double>::max();
  return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  auto* made = static_cast<Cursor*>(sqlite3_malloc(sizeof(Cursor)));
  if (made == nullptr) return SQLITE_NOMEM;
  *made = Cursor{};
  *cursor = &made->base;
  return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int index, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<Cursor*>(base);
  cursor->at = 0;
  // argvIndex 1 arrives as argv[0]. A bound number, text or plain NULL gives a null pointer here,
  // which eof treats as an empty table, not an error.
  cursor->source = index == 1 && argc == 1 ? static_cast<const RowSource*>(sqlite3_value_pointer(argv[0], kPointerType))
                                           : nullptr;
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<Cursor*>(base)->at;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  const auto* cursor = reinterpret_cast<Cursor*>(base);
  // With a count of 3 the rows are 0, 1 and 2 and the scan ends at 3. A null source ends it before
  // column is called, so column uses the pointer unchecked.
  return cursor->source == nullptr || cursor->at >= cursor->source->count;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  const auto* cursor = reinterpret_cast<Cursor*>(base);
  if (index >= kColumns) {
    sqlite3_result_null(context);
    return SQLITE_OK;
  }
  RowCell cell(context);
  cursor->source->column(cursor->source->rows, cursor->at, index, cell);
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* id) {
  *id = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(base)->at);
  return SQLITE_OK;
}

// An eponymous-only table: it exists under its own name in every statement of the connection.
const sqlite3_module kModule = [] {
  sqlite3_module module{};
  module.iVersion = 0;
  module.xCreate = nullptr;
  module.xConnect = connect;
  module.xBestIndex = best_index;
  module.xDisconnect = disconnect;
  module.xDestroy = disconnect;
  module.xOpen = open;
  module.xClose = close;
  module.xFilter = filter;
  module.xNext = next;
  module.xEof = eof;
  module.xColumn = column;
  module.xRowid = rowid;
  return module;
}();

}  // namespace

void RowCell::put_text(std::string_view text) {
  sqlite3_result_text64(context_, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void RowCell::put_copied_text(std::string_view text) {
  sqlite3_result_text64(context_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void RowCell::put_blob(std::span<const std::uint8_t> bytes) {
  sqlite3_result_blob64(context_, bytes.data(), bytes.size(), SQLITE_STATIC);
}

void RowCell::put_int(std::int64_t value) { sqlite3_result_int64(context_, value); }

void RowCell::put_null() { sqlite3_result_null(context_); }

Result<void> register_row_source(db::Connection& connection) {
  // Asking for the module by a statement tells whether an earlier call made it known already.
  sqlite3_stmt* probe = nullptr;
  const std::string probe_sql = "SELECT 1 FROM " + std::string(kRowSourceTable) + " LIMIT 0";
  // Preparing alone resolves the table name, so the probe is never stepped and needs no source
  // bound.
  if (sqlite3_prepare_v2(connection.raw(), probe_sql.c_str(), -1, &probe, nullptr) == SQLITE_OK) {
    sqlite3_finalize(probe);
    return {};
  }
  sqlite3_finalize(probe);
  const std::string name(kRowSourceTable);
  // SQLite keeps the pointer to kModule, which therefore needs static storage.
  if (sqlite3_create_module_v2(connection.raw(), name.c_str(), &kModule, nullptr, nullptr) != SQLITE_OK) {
    return connection.error("registering " + name);
  }
  return {};
}

void bind_row_source(db::Statement& statement, int index, const RowSource& source) {
  // The null destructor leaves ownership with the caller; filter casts the pointer back to a const
  // RowSource.
  sqlite3_bind_pointer(statement.raw(), index, const_cast<RowSource*>(&source), kPointerType, nullptr);
}

Result<void> bind_zero_blob(db::Connection& connection, db::Statement& statement, int index, std::size_t bytes) {
  if (sqlite3_bind_zeroblob64(statement.raw(), index, bytes) != SQLITE_OK) {
    return connection.error("binding a blob of " + std::to_string(bytes) + " bytes");
  }
  return {};
}

// Writes from offset 0 and cannot resize: for a stored blob of 100 bytes, 60 bytes replace the
// first 60 and leave the rest, while 101 are refused before any write. The blob's length is an
// int, so the same check bounds the cast of the size.
Result<void> write_stored_blob(db::Connection& connection, const char* table, const char* column, std::int64_t row,
                               std::span<const std::uint8_t> bytes) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(connection.raw(), "main", table, column, row, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return connection.error(std::string("opening the blob of ") + table + "." + column);
  }
  // The blob handle writes within the length the row was given; a larger one never fits.
  const int written = bytes.size() > static_cast<std::size_t>(sqlite3_blob_bytes(blob))
                          ? SQLITE_ERROR
                          : sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
  // Runs after a failed write too, to release the handle. Closing can fail by itself, so both
  // codes are checked.
  const int closed = sqlite3_blob_close(blob);
  if (written != SQLITE_OK || closed != SQLITE_OK) {
    return connection.error(std::string("writing the blob of ") + table + "." + column);
  }
  return {};
}

Result<PausedTriggers> PausedTriggers::pause(db::Connection& connection) {
  // Triggers already off stay off, and stay so afterwards.
  LINGROVE_TRY_ASSIGN(const bool was_on, connection.switch_triggers(false));
  return PausedTriggers(was_on ? &connection : nullptr);
}

// Clears connection_ before switching, so an explicit call followed by the destructor switches the
// triggers on once, and a moved-from object does nothing.
void PausedTriggers::resume() {
  if (connection_ == nullptr) return;
  (void)std::exchange(connection_, nullptr)->switch_triggers(true);
}

}  // namespace lingrove::glossary
