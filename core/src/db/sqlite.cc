/*
 * Wraps SQLite's C interface in owning objects that report failures as Result values. A Connection
 * owns the database handle and a small cache of compiled statements. A Statement is bound, stepped
 * and read, and on destruction goes back to that cache or is finalised; a Transaction still open
 * on destruction is rolled back. Statements and transactions keep a pointer to their Connection
 * object, so it must outlive them and must not be moved while they are in use.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace lingrove::db {

// ---- Statement ----

Statement::Statement(sqlite3_stmt* statement, Connection* connection, bool cached)
    : statement_(statement), connection_(connection), cached_(cached) {}

// The source is left with a null statement, which its destructor skips, so the sqlite3_stmt is
// released once. A bind error noted earlier travels along and still surfaces in step.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      cached_(other.cached_),
      bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    statement_ = std::exchange(other.statement_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    cached_ = other.cached_;
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() {
  if (statement_ == nullptr) return;
  if (cached_ && connection_ != nullptr) {
    connection_->give_back(statement_);
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
}

// Binds are chained and return no result, so the first failure is kept here for step to report;
// later ones do not overwrite it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary, such as the result
// of to_hex, may be passed.
Statement& Statement::bind(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must still be a blob, not NULL: SQLite binds NULL for a null pointer.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  note_bind(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

// SQLITE_STATIC skips the copy and SQLite keeps the pointer: the text must stay alive and
// unchanged until the parameter is bound again, the bindings are cleared or the statement is
// finalised.
Statement& Statement::bind_static(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_static(int index, const std::optional<std::string>& text) {
  return text ? bind_static(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_blob_static(int index, std::span<const std::uint8_t> bytes) {
  // Needs static storage, because SQLite keeps this address after the call returns.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  note_bind(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_STATIC));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(statement_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

// True means a row is ready for the column calls, false that the statement has finished. A noted
// bind error is returned before SQLite is called, so the statement does not run with a parameter
// left unset.
Result<bool> Statement::step() {
  if (bind_error_ != 0) {
    return CoreError::database(fmt::format("cannot bind parameter: {}", sqlite3_errstr(bind_error_)));
  }
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return connection_->error();
}

// Rows are discarded, but stepping goes on until SQLite reports completion, so a statement that
// returns rows also runs to its end.
Result<void> Statement::run() {
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, step());
    if (!row) return {};
  }
}

// Prepares the statement for another run. sqlite3_reset alone keeps the old bindings; clearing
// them to NULL stops a parameter that is not bound again from carrying its previous value.
void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bind_error_ = 0;
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // Asked after the text call, which may convert the value, so the size is that of the UTF-8 form.
  // Using it also keeps text with embedded zero bytes whole.
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// Points into SQLite's own buffer without a copy, so the view must not be used after the next
// step, reset or release of the statement, or after the column is read as another type.
std::string_view Statement::column_view(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // NULL is tested first because column_text returns an empty string for it, the same as for empty
  // text.
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int(column);
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
  // empty vector; column_is_null tells them apart.
  if (data == nullptr || size <= 0) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<std::vector<CachedEntry>>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      savepoints_(other.savepoints_),
      cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    savepoints_ = other.savepoints_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Finalises all cached statements, handed out or not, so those from prepare_cached must be gone by
// now. This comes before the close because sqlite3_close_v2 keeps the handle alive while
// statements remain on it.
void Connection::close() {
  if (db_ == nullptr) return;
  if (cache_) {
    for (auto& entry : *cache_) sqlite3_finalize(entry.statement);
    cache_->clear();
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Connection> Connection::open(const std::string& path, OpenOptions options) {
  // Without memory statistics SQLite's allocations take no global lock: nothing here reads them,
  // and the sync's writer allocates for every row. Only possible before SQLite initialises.
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's lock on the connection, so two threads must not use it at once.
  // Without the CREATE flag a missing file is an error.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed,
    // so the text is copied first.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return CoreError::database(fmt::format("cannot open {}: {}", path, text));
  }
  sqlite3_extended_result_codes(db, 1);
  // Wait on other processes' locks from the very first statement: switching a new file to the
  // write-ahead log takes a lock too, and two first opens of one file meet exactly there.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

Result<Connection> Connection::open_in_memory() { return open(":memory:"); }

// Runs all statements in the text in turn and stops at the first failure. What earlier ones did
// stays unless a surrounding transaction is rolled back.
Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return CoreError::database(std::move(error));
  }
  return {};
}

// Compiles only the first statement of the text. The length is passed along, so no terminator is
// needed.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) return error();
  return Statement(statement, this, false);
}

// The cache is ordered by last hand-out, oldest first: a hit moves to the back, a miss is compiled
// and appended. An entry in use is not shared, since two users would disturb each other's bindings
// and position; the same SQL is then compiled a second time.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  auto& cache = *cache_;
  // The test comes before the decrement, so a cache of 3 is searched at 2, 1, 0 without the
  // unsigned index being used after it wraps.
  for (std::size_t i = cache.size(); i-- > 0;) {
    if (cache[i].sql == sql && !cache[i].in_use) {
      CachedEntry entry = std::move(cache[i]);
      cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
      entry.in_use = true;
      sqlite3_stmt* statement = entry.statement;
      cache.push_back(std::move(entry));
      return Statement(statement, this, true);
    }
  }
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &statement, nullptr);
  if (rc != SQLITE_OK) return error();
  // Make room: drop the least recently used statement that is not handed out.
  if (cache.size() >= kStatementCacheSize) {
    auto idle = std::find_if(cache.begin(), cache.end(), [](const CachedEntry& e) { return !e.in_use; });
    // With all entries handed out, the new statement stays outside the cache and is finalised by
    // its own Statement, so the cache does not outgrow its limit.
    if (idle == cache.end()) return Statement(statement, this, false);
    sqlite3_finalize(idle->statement);
    cache.erase(idle);
  }
  cache.push_back(CachedEntry{std::string(sql), statement, true});
  return Statement(statement, this, true);
}

void Connection::give_back(sqlite3_stmt* statement) {
  // Ends a SELECT that was left before its last row and would otherwise keep its read open.
  // Clearing the bindings then drops values and pointers from this use before the next one.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (cache_) {
    for (auto& entry : *cache_) {
      if (entry.statement == statement) {
        entry.in_use = false;
        return;
      }
    }
  }
  sqlite3_finalize(statement);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
// Autocommit is off while a transaction is open, including one started by plain SQL through
// execute.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
std::string Connection::error_text() const { return sqlite3_errmsg(db_); }
int Connection::error_code() const { return sqlite3_extended_errcode(db_); }

Result<bool> Connection::triggers_on() const {
  int on = 0;
  // Passing -1 reads the setting without changing it.
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on) != SQLITE_OK) {
    return error("reading whether triggers fire");
  }
  return on == 1;
}

// Returns the setting from before the call, so a caller can pass it back later: if triggers were
// already off, restoring leaves them off. The switch affects this connection only.
Result<bool> Connection::switch_triggers(bool on) {
  LINGROVE_TRY_ASSIGN(const bool was_on, triggers_on());
  int now_on = 0;
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &now_on) != SQLITE_OK) {
    return error(on ? "turning triggers on" : "pausing triggers");
  }
  return was_on;
}

// SQLite keeps only the message of the latest call on the connection, so this has to be called
// straight after the failure.
CoreError Connection::error(std::string_view context) const {
  if (context.empty()) return CoreError::database(error_text());
  return CoreError::database(fmt::format("{}: {}", context, error_text()));
}

// ---- Transaction ----

Transaction::Transaction(Connection* connection, std::string savepoint)
    : connection_(connection), savepoint_(std::move(savepoint)) {}

// Clears open_ in the source, so only the new object can roll back.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), savepoint_(std::move(other.savepoint_)), open_(std::exchange(other.open_, false)) {}

// The outermost transaction takes the write lock at once, so waiting for another writer happens
// here and not midway through the work. Nested ones become savepoints and must end before the
// transaction around them.
Result<Transaction> Transaction::begin(Connection& connection) {
  if (!connection.in_transaction()) {
    LINGROVE_TRY(connection.execute("BEGIN IMMEDIATE"));
    return Transaction(&connection, std::string());
  }
  // The counter gives each savepoint its own name, first lingrove_sp_1, then lingrove_sp_2, so a
  // rollback or release cannot hit another one.
  std::string name = fmt::format("lingrove_sp_{}", ++connection.savepoints_);
  LINGROVE_TRY(connection.execute(fmt::format("SAVEPOINT {}", name)));
  return Transaction(&connection, std::move(name));
}

// Releasing a savepoint only merges its changes into the surrounding transaction; they become
// permanent with the outer COMMIT.
Result<void> Transaction::commit() {
  open_ = false;
  if (savepoint_.empty()) return connection_->execute("COMMIT");
  return connection_->execute(fmt::format("RELEASE {}", savepoint_));
}

// ROLLBACK TO undoes the changes but leaves the savepoint itself on SQLite's stack, so the RELEASE
// after it is needed to remove it.
Transaction::~Transaction() {
  if (!open_) return;
  if (savepoint_.empty()) {
    // The transaction may already have been rolled back by SQLite itself (some errors do).
    if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  } else {
    (void)connection_->execute(fmt::format("ROLLBACK TO {}; RELEASE {}", savepoint_, savepoint_));
  }
}

}  // namespace lingrove::db
