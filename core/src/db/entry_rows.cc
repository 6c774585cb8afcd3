#include "db/entry_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "status/white_space.h"
#include "writers/json_writer.h"

namespace lingrove::db {
namespace {

using status_text::trim;

// The attribute documents of one entry lie in the source_ref range ["attr:N:", "attr:N;"), which
// the unique (scope_key, doc_type, source_ref) index answers directly.
std::pair<std::string, std::string> attribute_ref_range(std::int64_t entry_id) {
  std::string low = "attr:" + std::to_string(entry_id) + ":";
  std::string high = low;
  high.back() = ';';
  return {std::move(low), std::move(high)};
}

std::string names_json(const TextMap& attributes, std::int64_t entry_id) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, text] : attributes) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, "attr:" + std::to_string(entry_id) + ":" + name);
  }
  out += ']';
  return out;
}

// Drops the documents of attributes a still-present entry no longer has.
Result<void> delete_lost_attribute_docs(Connection& connection, const std::string& scope, std::int64_t entry_id,
                                        const TextMap& attributes) {
  const auto [low, high] = attribute_ref_range(entry_id);
  LINGROVE_TRY_ASSIGN(auto statement,
                      connection.prepare_cached(
                          "DELETE FROM search_documents WHERE scope_key = ?1 AND doc_type = 'attribute' "
                          "AND source_ref >= ?2 AND source_ref < ?3 "
                          "AND source_ref NOT IN (SELECT value FROM json_each(?4))"));
  statement.bind(1, scope).bind(2, low).bind(3, high).bind(4, names_json(attributes, entry_id));
  return statement.run();
}

// Touches every entry, comment and attribute document of a locale. Written together, they mostly
// lie in one run of row ids, which a rowid range walks in page order; looked up through the
// (project, locale, type) index instead, each one costs a seek. Both statements select the same
// rows (the range spans the lowest to the highest id of the locale's documents); the range is
// taken only while it is not much wider than the documents the file's entries can have.
// `documents` is about how many there are (the walk's bound, never which rows it takes).
Result<void> touch_locale_entry_docs(Connection& connection, std::int64_t project_id, const std::string& scope,
                                     const std::string& locale, std::int64_t now, std::int64_t documents) {
  LINGROVE_TRY_ASSIGN(auto span, connection.prepare_cached(
                                     "SELECT min(lo), max(hi) FROM (SELECT (SELECT min(id) FROM search_documents "
                                     "WHERE project_id = ?1 AND locale = ?2 AND doc_type = t.value) AS lo, "
                                     "(SELECT max(id) FROM search_documents WHERE project_id = ?1 AND locale = ?2 "
                                     "AND doc_type = t.value) AS hi FROM json_each('[\"message\",\"term\",\"comment\","
                                     "\"attribute\"]') AS t)"));
  span.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool found, span.step());
  if (!found || span.column_is_null(0)) return {};  // the locale has no such documents
  const std::int64_t low = span.column_int(0);
  const std::int64_t high = span.column_int(1);
  span.reset();
  if (high - low < 2 * documents) {
    LINGROVE_TRY_ASSIGN(auto touch, connection.prepare_cached(
                                        "UPDATE OR FAIL search_documents SET updated_at = ?3 WHERE id BETWEEN ?5 AND ?6 "
                                        "AND +project_id = ?4 AND +locale = ?2 AND +doc_type IN ('message', 'term', "
                                        "'comment', 'attribute') AND +scope_key = ?1 AND updated_at IS NOT ?3"));
    touch.bind(1, scope).bind(2, locale).bind(3, now).bind(4, project_id).bind(5, low).bind(6, high);
    return touch.run();
  }
  LINGROVE_TRY_ASSIGN(auto touch, connection.prepare_cached(
                                      "UPDATE OR FAIL search_documents SET updated_at = ?3 WHERE project_id = ?4 AND "
                                      "locale = ?2 AND doc_type IN ('message', 'term', 'comment', "
                                      "'attribute') AND scope_key = ?1 AND updated_at IS NOT ?3"));
  touch.bind(1, scope).bind(2, locale).bind(3, now).bind(4, project_id);
  return touch.run();
}

Result<bool> is_only_file(Connection& connection, std::int64_t project_id, const std::string& locale,
                          std::int64_t file_id) {
  LINGROVE_TRY_ASSIGN(auto files, connection.prepare_cached(
                                      "SELECT count(*), min(id) FROM source_files WHERE project_id = ?1 AND "
                                      "locale = ?2"));
  files.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool row, files.step());
  const bool only = row && files.column_int(0) == 1 && files.column_int(1) == file_id;
  files.reset();
  return only;
}

bool same_bytes(const std::optional<std::span<const std::uint8_t>>& stored,
                const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (stored.has_value() != bytes.has_value()) return false;
  return !stored || std::ranges::equal(*stored, *bytes);
}

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const noexcept {
    return std::hash<std::string_view>{}(pair.first) * 31 + std::hash<std::string_view>{}(pair.second);
  }
};

// `lingrove_search_rows(?)`: the rows of a search-document batch, bound as a pointer, as a table of
// doc_type, entry_key, source_ref and content in batch order.
using SearchRows = std::vector<SearchDocBatch::Row>;
constexpr const char* kSearchRowsName = "lingrove_search_rows";
constexpr int kSearchRowsList = 4;  // the hidden column that takes the bound rows

struct SearchRowsCursor {
  sqlite3_vtab_cursor base;
  const SearchRows* rows;
  std::size_t at;
};

int search_rows_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(doc_type, entry_key, source_ref, content, rows HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*table == nullptr) return SQLITE_NOMEM;
  std::memset(*table, 0, sizeof(sqlite3_vtab));
  sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
  return SQLITE_OK;
}

int search_rows_disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a plan that hands over the row list is usable; costed as json_each is, so the statements
// keep the plans they had over a JSON list.
int search_rows_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn != kSearchRowsList || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!constraint.usable) return SQLITE_CONSTRAINT;
    info->aConstraintUsage[i].argvIndex = 1;
    info->aConstraintUsage[i].omit = 1;
    info->estimatedCost = 1.0;
    return SQLITE_OK;
  }
  return SQLITE_CONSTRAINT;
}

int search_rows_open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  auto* opened = static_cast<SearchRowsCursor*>(sqlite3_malloc(sizeof(SearchRowsCursor)));
  if (opened == nullptr) return SQLITE_NOMEM;
  std::memset(opened, 0, sizeof(SearchRowsCursor));
  *cursor = &opened->base;
  return SQLITE_OK;
}

int search_rows_close(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

int search_rows_filter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
  auto* rows = reinterpret_cast<SearchRowsCursor*>(cursor);
  rows->rows = argc > 0 ? static_cast<const SearchRows*>(sqlite3_value_pointer(argv[0], kSearchRowsName)) : nullptr;
  rows->at = 0;
  return SQLITE_OK;
}

int search_rows_next(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<SearchRowsCursor*>(cursor)->at;
  return SQLITE_OK;
}

int search_rows_eof(sqlite3_vtab_cursor* cursor) {
  const auto* rows = reinterpret_cast<const SearchRowsCursor*>(cursor);
  return rows->rows == nullptr || rows->at >= rows->rows->size();
}

int search_rows_column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const auto* rows = reinterpret_cast<const SearchRowsCursor*>(cursor);
  const SearchDocBatch::Row& row = (*rows->rows)[rows->at];
  std::string_view text;
  switch (column) {
    case 0: text = row.doc_type; break;
    case 1: text = row.entry_key; break;
    case 2: text = row.source_ref; break;
    case 3: text = row.content; break;
    default: sqlite3_result_null(context); return SQLITE_OK;
  }
  // An empty text still needs a pointer: SQLite makes a null one NULL.
  sqlite3_result_text64(context, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return SQLITE_OK;
}

int search_rows_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<const SearchRowsCursor*>(cursor)->at) + 1;
  return SQLITE_OK;
}

sqlite3_module search_rows_module() {
  sqlite3_module module{};
  module.xConnect = search_rows_connect;  // no xCreate: eponymous only
  module.xBestIndex = search_rows_best_index;
  module.xDisconnect = search_rows_disconnect;
  module.xOpen = search_rows_open;
  module.xClose = search_rows_close;
  module.xFilter = search_rows_filter;
  module.xNext = search_rows_next;
  module.xEof = search_rows_eof;
  module.xColumn = search_rows_column;
  module.xRowid = search_rows_rowid;
  return module;
}

// A statement over `lingrove_search_rows`, whose module a connection gets on its first such
// statement.
Result<Statement> prepare_with_search_rows(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare_cached(sql);
  if (statement || sqlite3_strglob("*no such table: lingrove_search_rows*", statement.error().text().c_str()) != 0) {
    return statement;
  }
  static const sqlite3_module module = search_rows_module();
  if (sqlite3_create_module_v2(connection.raw(), kSearchRowsName, &module, nullptr, nullptr) != SQLITE_OK) {
    return connection.error("registering the search document rows");
  }
  return connection.prepare_cached(sql);
}

Result<void> bind_search_rows(Connection& connection, Statement& statement, int index, const SearchRows& rows) {
  // SQLite only reads the rows while the statement runs, and never frees them.
  if (sqlite3_bind_pointer(statement.raw(), index, const_cast<SearchRows*>(&rows), kSearchRowsName, nullptr) !=
      SQLITE_OK) {
    return connection.error("binding the search document rows");
  }
  return {};
}

}  // namespace

void append_attributes_json(std::string& out, const TextMap& attributes) {
  out += '{';
  bool first = true;
  for (const auto& [name, text] : attributes) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    append_json_string(out, text);
  }
  out += '}';
}

std::string attributes_json(const TextMap& attributes) {
  std::string out;
  append_attributes_json(out, attributes);
  return out;
}


StoredEntryRow& StoredEntryRows::add(const StoredEntryRow& row) {
  StoredEntryRow& out = rows_.emplace_back(row);
  out.kind = copy(row.kind);
  out.key = copy(row.key);
  out.raw_body = copy(row.raw_body);
  out.attributes_json = copy(row.attributes_json);
  if (row.comment) out.comment = copy(*row.comment);
  out.preview = copy(row.preview);
  if (row.ir_postcard) {
    const std::string_view bytes = copy({reinterpret_cast<const char*>(row.ir_postcard->data()), row.ir_postcard->size()});
    out.ir_postcard.emplace(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  out.diagnostics_json = copy(row.diagnostics_json);
  return out;
}

bool rows_match_entries(const StoredEntryRows& rows, const IndexedFile& file) {
  if (rows.size() != file.entries.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key != file.entries[i].entry_key || rows[i].kind != file.entries[i].entry_kind) return false;
  }
  return true;
}

std::string_view search_doc_type_name(SearchDocType type) {
  switch (type) {
    case SearchDocType::Message: return "message";
    case SearchDocType::Term: return "term";
    case SearchDocType::Attribute: return "attribute";
    case SearchDocType::Comment: return "comment";
    case SearchDocType::ResourceComment: return "resource_comment";
    case SearchDocType::Annotation: return "annotation";
    case SearchDocType::GlossaryTerm: return "glossary_term";
  }
  return "message";
}

Result<void> delete_search_doc(Connection& connection, std::int64_t project_id, SearchDocType type,
                               std::string_view source_ref) {
  LINGROVE_TRY_ASSIGN(auto statement,
                      connection.prepare_cached(
                          "DELETE FROM search_documents WHERE scope_key = ?1 AND doc_type = ?2 AND source_ref = ?3"));
  statement.bind(1, std::to_string(project_id)).bind(2, search_doc_type_name(type)).bind(3, source_ref);
  return statement.run();
}

Result<void> upsert_search_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                               SearchDocType type, std::string_view entry_key, std::string_view source_ref,
                               std::string_view content) {
  SearchDocBatch batch;
  batch.upsert(type, entry_key, source_ref, content);
  return batch.write(connection, project_id, locale);
}

Result<void> delete_entry_search_docs(Connection& connection, std::int64_t project_id, std::int64_t entry_id) {
  const std::string id = std::to_string(entry_id);
  LINGROVE_TRY(delete_search_doc(connection, project_id, SearchDocType::Message, "entry:" + id));
  LINGROVE_TRY(delete_search_doc(connection, project_id, SearchDocType::Term, "entry:" + id));
  LINGROVE_TRY(delete_search_doc(connection, project_id, SearchDocType::Comment, "comment:" + id));
  const auto [low, high] = attribute_ref_range(entry_id);
  LINGROVE_TRY_ASSIGN(auto statement,
                      connection.prepare_cached("DELETE FROM search_documents WHERE scope_key = ?1 AND "
                                                "doc_type = 'attribute' AND source_ref >= ?2 AND source_ref < ?3"));
  statement.bind(1, std::to_string(project_id)).bind(2, low).bind(3, high);
  return statement.run();
}

Result<StoredEntryRows> read_file_entry_rows(Connection& connection, std::int64_t project_id,
                                             const std::string& locale, std::int64_t file_id) {
  StoredEntryRows rows;
  // The rows of a locale's only file are the locale's, counted from its index alone: the row list
  // is made once and never moves. A file among others gets no such bound. Written together, the
  // rows mostly lie in one run of row ids, which a rowid range walks in page order; looked up
  // through the (project_id, locale) index instead (entries have no index on file_id), each row
  // costs a seek. Both select the same rows; the range is taken only while it is not much wider
  // than the locale's rows.
  std::int64_t low = 0;
  std::int64_t high = -1;
  {
    LINGROVE_TRY_ASSIGN(auto count, connection.prepare_cached(
                                        "SELECT count(*), min(id), max(id) FROM entries WHERE project_id = ?1 AND "
                                        "locale = ?2 AND (SELECT count(*) FROM source_files WHERE project_id = ?1 "
                                        "AND locale = ?2) = 1"));
    count.bind(1, project_id).bind(2, locale);
    LINGROVE_TRY_ASSIGN(const bool counted, count.step());
    if (counted && !count.column_is_null(1)) {
      const std::int64_t total = count.column_int(0);
      rows.reserve(static_cast<std::size_t>(total));
      if (count.column_int(2) - count.column_int(1) < 2 * total + 64) {
        low = count.column_int(1);
        high = count.column_int(2);
      }
    }
    count.reset();
  }
  const bool by_range = high >= low;
  LINGROVE_TRY_ASSIGN(auto select,
                      connection.prepare_cached(
                          by_range ? "SELECT id, entry_kind, entry_key, raw_body, attributes_json, comment, "
                                     "semantic_hash, preview, is_empty, ir_postcard, diagnostics_json FROM entries "
                                     "WHERE id BETWEEN ?4 AND ?5 AND +project_id = ?1 AND +locale = ?3 AND "
                                     "file_id = ?2"
                                   : "SELECT id, entry_kind, entry_key, raw_body, attributes_json, comment, "
                                     "semantic_hash, preview, is_empty, ir_postcard, diagnostics_json FROM entries "
                                     "WHERE project_id = ?1 AND locale = ?3 AND file_id = ?2"));
  select.bind(1, project_id).bind(2, file_id).bind(3, locale);
  if (by_range) select.bind(4, low).bind(5, high);
  sqlite3_stmt* const raw = select.raw();
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    StoredEntryRow values;
    values.id = select.column_int(0);
    values.kind = select.column_view(1);
    values.key = select.column_view(2);
    values.raw_body = select.column_view(3);
    values.attributes_json = select.column_view(4);
    if (!select.column_is_null(5)) values.comment = select.column_view(5);
    values.semantic_hash = select.column_int(6);
    values.preview = select.column_view(7);
    values.is_empty = select.column_int(8);
    if (!select.column_is_null(9)) {
      const void* blob = sqlite3_column_blob(raw, 9);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 9));
      values.ir_postcard.emplace(static_cast<const std::uint8_t*>(blob), blob == nullptr ? 0 : size);
    }
    values.diagnostics_json = select.column_view(10);
    rows.add(values);
  }
  return rows;
}

void SearchDocBatch::upsert(SearchDocType type, std::string_view entry_key, std::string_view source_ref,
                            std::string_view content) {
  const std::string_view trimmed = trim(content);
  if (trimmed.empty()) return remove(type, source_ref);
  upserts_.push_back(
      {search_doc_type_name(type), texts_->copy(entry_key), texts_->copy(source_ref), texts_->copy(trimmed)});
}

void SearchDocBatch::remove(SearchDocType type, std::string_view source_ref) {
  deletes_.push_back({search_doc_type_name(type), {}, texts_->copy(source_ref), {}});
}

Result<void> SearchDocBatch::write(Connection& connection, std::int64_t project_id, const std::string& locale) {
  const std::vector<Row> deletes = std::exchange(deletes_, {});
  const std::vector<Row> upserts = std::exchange(upserts_, {});
  // The rows' texts stay while the statements read them.
  const std::unique_ptr<TextBlocks> texts = std::exchange(texts_, std::make_unique<TextBlocks>());
  const std::string scope = std::to_string(project_id);
  const std::int64_t now = now_ms();
  if (!deletes.empty()) {
    LINGROVE_TRY_ASSIGN(auto statement,
                        prepare_with_search_rows(
                            connection,
                            "DELETE FROM search_documents WHERE scope_key = ?1 AND (doc_type, source_ref) IN "
                            "(SELECT doc_type, source_ref FROM lingrove_search_rows(?2))"));
    statement.bind(1, scope);
    LINGROVE_TRY(bind_search_rows(connection, statement, 2, deletes));
    LINGROVE_TRY(statement.run());
    statement.reset();
  }
  if (!upserts.empty()) {
    // New documents and changed ones; the update names `content` only for rows that differ, so
    // the index triggers fire for those alone. The batch is always looked up through an IN list:
    // joined, the planner scans the project's documents once per batch row.
    LINGROVE_TRY_ASSIGN(
        auto upsert,
        prepare_with_search_rows(
            connection,
            "INSERT INTO search_documents (scope_key, project_id, locale, doc_type, entry_key, source_ref, content, "
            "updated_at) SELECT ?1, ?2, ?3, doc_type, entry_key, source_ref, content, ?4 "
            "FROM lingrove_search_rows(?5) WHERE true ON CONFLICT (scope_key, doc_type, source_ref) DO UPDATE SET "
            "locale = excluded.locale, entry_key = excluded.entry_key, content = excluded.content, "
            "updated_at = excluded.updated_at WHERE search_documents.entry_key IS NOT excluded.entry_key "
            "OR search_documents.content IS NOT excluded.content"));
    upsert.bind(1, scope).bind(2, project_id).bind(3, locale).bind(4, now);
    LINGROVE_TRY(bind_search_rows(connection, upsert, 5, upserts));
    LINGROVE_TRY(upsert.run());
    const int changed = connection.changes();
    upsert.reset();
    // Every document inserted or changed already carries this write's locale and time (a first
    // import, a rewritten file): nothing is left to touch.
    if (changed == static_cast<int>(upserts.size())) return {};
    LINGROVE_TRY_ASSIGN(
        auto touch,
        prepare_with_search_rows(
            connection,
            "UPDATE OR FAIL search_documents SET locale = ?2, updated_at = ?3 WHERE scope_key = ?1 AND "
            "(doc_type, source_ref) IN (SELECT doc_type, source_ref FROM lingrove_search_rows(?4)) "
            "AND updated_at IS NOT ?3"));
    touch.bind(1, scope).bind(2, locale).bind(3, now);
    LINGROVE_TRY(bind_search_rows(connection, touch, 4, upserts));
    LINGROVE_TRY(touch.run());
    touch.reset();
  }
  return {};
}

Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash) {
  return replace_file_entries(connection, project_id, locale, file_id, file, change_hash, std::nullopt);
}

Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash,
                                           std::optional<StoredEntryRows> stored_rows,
                                           bool stamp_unchanged) {
  SearchDocBatch docs;
  LINGROVE_TRY_ASSIGN(const std::uint64_t written,
                      replace_file_entries(connection, project_id, locale, file_id, file, change_hash,
                                           std::move(stored_rows), stamp_unchanged, docs));
  LINGROVE_TRY(docs.write(connection, project_id, locale));
  return written;
}

Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash,
                                           std::optional<StoredEntryRows> stored_rows, bool stamp_unchanged,
                                           SearchDocBatch& pending, bool entry_docs_touched) {
  if (!stored_rows) {
    LINGROVE_TRY_ASSIGN(stored_rows, read_file_entry_rows(connection, project_id, locale, file_id));
  }
  const StoredEntryRows& existing = *stored_rows;
  // A file that had rows goes on its own: its lost rows, lost attributes and unchanged entries
  // are written around its documents.
  SearchDocBatch own;
  SearchDocBatch& docs = existing.empty() ? pending : own;
  if (!existing.empty() && !pending.empty()) LINGROVE_TRY(pending.write(connection, project_id, locale));
  // Rows that name the entries one for one need no look-ups: nothing is lost, and entry i's row
  // is row i. Otherwise each entry finds its row by key, and rows no entry names go.
  const bool in_order = rows_match_entries(existing, file);
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> stored_row;
  if (!in_order && !existing.empty()) {
    std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> present;
    present.reserve(file.entries.size());
    for (const IndexedEntry& entry : file.entries) present.emplace(entry.entry_kind, entry.entry_key);
    stored_row.reserve(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) {
      stored_row.emplace(std::pair{std::string_view(existing[i].kind), std::string_view(existing[i].key)}, i);
    }
    for (const StoredEntryRow& row : existing) {
      if (present.contains({row.kind, row.key})) continue;
      LINGROVE_TRY(delete_entry_search_docs(connection, project_id, row.id));
      LINGROVE_TRY_ASSIGN(auto remove, connection.prepare_cached("DELETE FROM entries WHERE id = ?1"));
      remove.bind(1, row.id);
      LINGROVE_TRY(remove.run());
    }
  }

  // Rows made by this call have ids above every id so far (AUTOINCREMENT never reuses one), so
  // only older rows can carry attribute documents of attributes they lost.
  std::int64_t last_old_id = 0;
  {
    LINGROVE_TRY_ASSIGN(auto max_id, connection.prepare_cached("SELECT COALESCE(MAX(id), 0) FROM entries"));
    LINGROVE_TRY_ASSIGN(const bool row, max_id.step());
    if (row) last_old_id = max_id.column_int(0);
  }

  const std::int64_t now = now_ms();
  const std::string scope = std::to_string(project_id);
  std::string diagnostics_text;
  // A file that had no rows mostly brings keys the locale does not hold yet: its rows go in by
  // plain inserts, which write the row and its index entries and nothing else, and only a key that
  // is taken already (another file's, or one the file repeats) takes the upsert below. The upsert
  // may update a row, which makes SQLite copy every page it touches into a statement journal
  // first (a row and its three indexes: four pages per row); a single-row insert either fails on
  // the key before it writes anything or succeeds, and needs none.
  std::optional<Statement> insert;
  if (existing.empty()) {
    LINGROVE_TRY_ASSIGN(
        insert,
        connection.prepare_cached(
            "INSERT INTO entries (project_id, locale, entry_kind, entry_key, file_id, raw_body, attributes_json, "
            "comment, semantic_hash, preview, is_empty, ir_postcard, diagnostics_json, last_change_hash, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"));
  }
  LINGROVE_TRY_ASSIGN(
        auto upsert,
        connection.prepare_cached(
            "INSERT INTO entries (project_id, locale, entry_kind, entry_key, file_id, raw_body, attributes_json, "
            "comment, semantic_hash, preview, is_empty, ir_postcard, diagnostics_json, last_change_hash, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
            "ON CONFLICT (project_id, locale, entry_kind, entry_key) DO UPDATE SET file_id = excluded.file_id, "
            "raw_body = excluded.raw_body, attributes_json = excluded.attributes_json, comment = excluded.comment, "
            "semantic_hash = excluded.semantic_hash, preview = excluded.preview, is_empty = excluded.is_empty, "
            "ir_postcard = excluded.ir_postcard, diagnostics_json = excluded.diagnostics_json, "
            "last_change_hash = excluded.last_change_hash, updated_at = excluded.updated_at"));
  // The locale's only file owns every entry document of the locale: one pass over them touches
  // the unchanged entries' documents (the changed ones are written right after) without looking
  // each one up.
  LINGROVE_TRY_ASSIGN(const bool only_file, is_only_file(connection, project_id, locale, file_id));
  // An entry whose columns all come out the same again is not rewritten; only its change hash and
  // time move, for all such rows in one statement, and its search documents, whose key and
  // content follow from those columns, are only touched. Their ids are needed only when they are
  // stamped here or their documents looked up one by one.
  const bool list_unchanged = stamp_unchanged || !only_file;
  bool any_unchanged = false;
  std::string unchanged_ids;  // JSON array of row ids
  std::string attributes_text;
  std::string id_text;
  std::string ref;
  std::string attribute_key;
  for (std::size_t index = 0; index < file.entries.size(); ++index) {
    const IndexedEntry& entry = file.entries[index];
    if (entry.diagnostics.empty()) {
      diagnostics_text = "[]";
    } else {
      LINGROVE_TRY_ASSIGN(diagnostics_text, diagnostics_to_json(entry.diagnostics));
    }
    attributes_text.clear();
    append_attributes_json(attributes_text, entry.attributes);
    std::int64_t id = 0;
    const StoredEntryRow* row = nullptr;
    if (in_order) {
      row = &existing[index];
    } else if (!existing.empty()) {
      if (const auto stored = stored_row.find({entry.entry_kind, entry.entry_key}); stored != stored_row.end()) {
        row = &existing[stored->second];
        // A key the file repeats is written again by its later entries, as the upsert would.
        stored_row.erase(stored);
      }
    }
    if (row != nullptr && row->raw_body == entry.raw_body && row->attributes_json == attributes_text &&
        row->comment == entry.comment && row->semantic_hash == static_cast<std::int64_t>(entry.semantic_hash) &&
        row->preview == entry.preview && row->is_empty == (entry.is_empty ? 1 : 0) &&
        same_bytes(row->ir_postcard, entry.ir_postcard) && row->diagnostics_json == diagnostics_text) {
      any_unchanged = true;
      if (list_unchanged) {
        unchanged_ids += unchanged_ids.empty() ? '[' : ',';
        unchanged_ids += std::to_string(row->id);
      }
      continue;
    }
    {
      // Every value lives until the statement is reset, right after its step.
      const auto bind_row = [&](Statement& statement) {
        statement.bind(1, project_id)
            .bind_static(2, locale)
            .bind_static(3, entry.entry_kind)
            .bind_static(4, entry.entry_key)
            .bind(5, file_id)
            .bind_static(6, entry.raw_body)
            .bind_static(7, attributes_text)
            .bind_static(8, entry.comment)
            .bind(9, static_cast<std::int64_t>(entry.semantic_hash))
            .bind_static(10, entry.preview)
            .bind(11, std::int64_t{entry.is_empty ? 1 : 0});
        if (entry.ir_postcard) {
          statement.bind_blob_static(12, *entry.ir_postcard);
        } else {
          statement.bind_null(12);
        }
        statement.bind_static(13, diagnostics_text);
        if (change_hash) {
          statement.bind_blob_static(14, *change_hash);
        } else {
          statement.bind_null(14);
        }
        statement.bind(15, now);
      };
      // A row the upsert made is the connection's last insert (its id is above every earlier
      // one); a row it updated leaves that as it was, and its id is looked up by key.
      const std::int64_t inserted_before = connection.last_insert_rowid();
      bool inserted = false;
      if (insert) {
        bind_row(*insert);
        auto done = insert->run();
        const bool taken = !done && connection.error_code() == SQLITE_CONSTRAINT_UNIQUE;
        insert->reset();
        if (!done && !taken) return std::move(done).error();
        inserted = static_cast<bool>(done);
      }
      if (!inserted) {
        bind_row(upsert);
        LINGROVE_TRY(upsert.run());
        upsert.reset();
      }
      id = connection.last_insert_rowid();
      if (id == inserted_before) {
        LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                             "SELECT id FROM entries WHERE project_id = ?1 AND locale = ?2 AND "
                                             "entry_kind = ?3 AND entry_key = ?4"));
        select.bind(1, project_id).bind(2, locale).bind(3, entry.entry_kind).bind(4, entry.entry_key);
        LINGROVE_TRY_ASSIGN(const bool found, select.step());
        if (!found) return CoreError::database("no row");
        id = select.column_int(0);
      }
      if (id <= last_old_id) {
        // A row an earlier file made (a key both define): the documents it gave that row go first.
        if (!docs.empty()) LINGROVE_TRY(docs.write(connection, project_id, locale));
        LINGROVE_TRY(delete_lost_attribute_docs(connection, scope, id, entry.attributes));
      }
    }

    // The documents' references and keys are put together in two buffers kept from one entry
    // to the next (the batch copies them).
    const auto with_id = [&](std::string_view prefix) -> std::string_view {
      ref.assign(prefix);
      ref += id_text;
      return ref;
    };
    id_text.clear();
    fmt::format_to(std::back_inserter(id_text), "{}", id);
    docs.upsert(entry.entry_kind == "term" ? SearchDocType::Term : SearchDocType::Message, entry.entry_key,
                with_id("entry:"), entry.raw_body);
    if (entry.comment) {
      docs.upsert(SearchDocType::Comment, entry.entry_key, with_id("comment:"), *entry.comment);
    } else {
      docs.remove(SearchDocType::Comment, with_id("comment:"));
    }
    for (const auto& [name, text] : entry.attributes) {
      with_id("attr:");
      ref += ':';
      ref += name;
      attribute_key.assign(entry.entry_key);
      attribute_key += '.';
      attribute_key += name;
      docs.upsert(SearchDocType::Attribute, attribute_key, ref, text);
    }
  }
  if (any_unchanged) {
    if (list_unchanged) unchanged_ids += ']';
    if (stamp_unchanged) {
      LINGROVE_TRY_ASSIGN(auto touch, connection.prepare_cached(
                                          "UPDATE OR FAIL entries SET last_change_hash = ?1, updated_at = ?2 "
                                          "WHERE id IN (SELECT value FROM json_each(?3))"));
      if (change_hash) {
        touch.bind_blob(1, *change_hash);
      } else {
        touch.bind_null(1);
      }
      touch.bind(2, now).bind(3, unchanged_ids);
      LINGROVE_TRY(touch.run());
    }
    if (only_file) {
      if (!entry_docs_touched) {
        std::int64_t documents = 64;
        for (const IndexedEntry& entry : file.entries) {
          documents += 2 + static_cast<std::int64_t>(entry.attributes.size());
        }
        LINGROVE_TRY(touch_locale_entry_docs(connection, project_id, scope, locale, now, documents));
      }
      LINGROVE_TRY(own.write(connection, project_id, locale));
      return static_cast<std::uint64_t>(file.entries.size());
    }
    LINGROVE_TRY_ASSIGN(
        auto touch_docs,
        connection.prepare_cached(
            "UPDATE OR FAIL search_documents SET locale = ?2, updated_at = ?3 WHERE id IN ("
            "SELECT s.id FROM json_each(?4) AS j CROSS JOIN search_documents AS s ON s.scope_key = ?1 AND "
            "s.doc_type IN ('message', 'term') AND s.source_ref = 'entry:' || j.value "
            "UNION ALL SELECT s.id FROM json_each(?4) AS j CROSS JOIN search_documents AS s ON s.scope_key = ?1 AND "
            "s.doc_type = 'comment' AND s.source_ref = 'comment:' || j.value "
            "UNION ALL SELECT s.id FROM json_each(?4) AS j CROSS JOIN search_documents AS s ON s.scope_key = ?1 AND "
            "s.doc_type = 'attribute' AND s.source_ref >= 'attr:' || j.value || ':' AND "
            "s.source_ref < 'attr:' || j.value || ';') AND updated_at IS NOT ?3"));
    touch_docs.bind(1, scope).bind(2, locale).bind(3, now).bind(4, unchanged_ids);
    LINGROVE_TRY(touch_docs.run());
  }
  LINGROVE_TRY(own.write(connection, project_id, locale));
  return static_cast<std::uint64_t>(file.entries.size());
}

Result<bool> touch_only_file_entry_docs(Connection& connection, std::int64_t project_id, const std::string& locale,
                                        std::int64_t file_id, std::int64_t now) {
  LINGROVE_TRY_ASSIGN(const bool only_file, is_only_file(connection, project_id, locale, file_id));
  if (!only_file) return false;
  // About three documents an entry (its body, comment and an attribute), counted from the
  // (project, locale) index alone.
  LINGROVE_TRY_ASSIGN(auto count, connection.prepare_cached(
                                      "SELECT count(*) FROM entries WHERE project_id = ?1 AND locale = ?2"));
  count.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool counted, count.step());
  const std::int64_t documents = 64 + 3 * (counted ? count.column_int(0) : 0);
  count.reset();
  LINGROVE_TRY(touch_locale_entry_docs(connection, project_id, std::to_string(project_id), locale, now, documents));
  return true;
}

}  // namespace lingrove::db

namespace lingrove::db {
namespace {

// The schema's two full-text tables: the command that sets the buffer, and the reading and the
// removal of its stored setting.
struct FullTextTable {
  std::string_view set;
  std::string_view read;
  std::string_view remove;
};
constexpr FullTextTable kFullTextTables[] = {
    {"INSERT INTO search_index_fts (search_index_fts, rank) VALUES ('hashsize', ?1)",
     "SELECT v FROM search_index_fts_config WHERE k = 'hashsize'",
     "DELETE FROM search_index_fts_config WHERE k = 'hashsize'"},
    {"INSERT INTO tm_segments_fts (tm_segments_fts, rank) VALUES ('hashsize', ?1)",
     "SELECT v FROM tm_segments_fts_config WHERE k = 'hashsize'",
     "DELETE FROM tm_segments_fts_config WHERE k = 'hashsize'"},
};

}  // namespace

Result<WidenedIndexBuffers> widen_full_text_buffers(Connection& connection, std::int64_t bytes) {
  WidenedIndexBuffers widened{};
  for (std::size_t i = 0; i < std::size(kFullTextTables); ++i) {
    const FullTextTable& table = kFullTextTables[i];
    // A buffer configured in the database is left as it is.
    LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(table.read));
    LINGROVE_TRY_ASSIGN(const bool configured, select.step());
    select.reset();
    if (configured) continue;
    LINGROVE_TRY_ASSIGN(auto widen, connection.prepare_cached(table.set));
    widen.bind(1, bytes);
    LINGROVE_TRY(widen.run());
    widened[i] = true;
  }
  return widened;
}

Result<void> resize_widened_full_text_buffers(Connection& connection, const WidenedIndexBuffers& widened,
                                              std::int64_t bytes) {
  for (std::size_t i = 0; i < std::size(kFullTextTables); ++i) {
    if (!widened[i]) continue;
    LINGROVE_TRY_ASSIGN(auto resize, connection.prepare_cached(kFullTextTables[i].set));
    resize.bind(1, bytes);
    LINGROVE_TRY(resize.run());
  }
  return {};
}

Result<void> restore_full_text_buffers(Connection& connection, const WidenedIndexBuffers& widened) {
  for (std::size_t i = 0; i < std::size(kFullTextTables); ++i) {
    if (!widened[i]) continue;
    const FullTextTable& table = kFullTextTables[i];
    // The command sets this connection's buffer back and marks the index configuration changed
    // for every other connection; the row it writes then goes, as none was stored before.
    LINGROVE_TRY_ASSIGN(auto restore, connection.prepare_cached(table.set));
    restore.bind(1, kFullTextDefaultBuffer);
    LINGROVE_TRY(restore.run());
    LINGROVE_TRY_ASSIGN(auto remove, connection.prepare_cached(table.remove));
    LINGROVE_TRY(remove.run());
  }
  return {};
}

Result<std::optional<DeferredSearchIndex>> DeferredSearchIndex::begin(Connection& connection) {
  LINGROVE_TRY_ASSIGN(auto any, connection.prepare_cached(
                                    "SELECT EXISTS (SELECT 1 FROM search_documents), EXISTS (SELECT 1 FROM "
                                    "tm_segments)"));
  LINGROVE_TRY_ASSIGN(const bool row, any.step());
  if (!row || any.column_int(0) != 0) return std::optional<DeferredSearchIndex>();
  const bool memory_too = any.column_int(1) == 0;
  any.reset();
  LINGROVE_TRY_ASSIGN(const bool on, connection.triggers_on());
  if (!on) return std::optional<DeferredSearchIndex>();
  LINGROVE_TRY(connection.switch_triggers(false));
  return std::optional<DeferredSearchIndex>(DeferredSearchIndex(&connection, memory_too));
}

DeferredSearchIndex::~DeferredSearchIndex() {
  if (connection_ != nullptr) (void)connection_->switch_triggers(true);
}

Result<void> DeferredSearchIndex::before_memory_writes() {
  if (memory_too_ || connection_ == nullptr) return {};
  return finish();
}

Result<void> DeferredSearchIndex::build_search_index() {
  if (connection_ == nullptr || search_built_) return {};
  LINGROVE_TRY(connection_->execute("INSERT INTO search_index_fts (search_index_fts) VALUES ('rebuild')"));
  search_built_ = true;
  return {};
}

Result<void> DeferredSearchIndex::finish() {
  if (connection_ == nullptr) return {};
  LINGROVE_TRY(build_search_index());
  Connection& connection = *std::exchange(connection_, nullptr);
  LINGROVE_TRY(connection.switch_triggers(true));
  if (!memory_too_) return {};
  return connection.execute("INSERT INTO tm_segments_fts (tm_segments_fts) VALUES ('rebuild')");
}

}  // namespace lingrove::db
