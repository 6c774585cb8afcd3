#include "db/disk_sync.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "compiler/discovery.h"
#include "config/config_io.h"
#include "db/doc_storage.h"
#include "db/entry_rows.h"
#include "db/indexing.h"
#include "db/project_rows.h"
#include "db/translation_state.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "writers/json_writer.h"

namespace lingrove::db {
namespace {

namespace fs = std::filesystem;

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
  return out;
}

// One discovered file whose modification time moved (or that the database does not know yet):
// read, hashed and, when its bytes changed, indexed off the connection's thread.
struct Candidate {
  ChangedSourceFile file;
  std::optional<std::int64_t> known_hash;
  std::optional<std::int64_t> known_id;
  std::optional<CoreError> error;
  bool touched_only = false;
  std::string text;  // read and hashed, waiting to be indexed
  IndexedFile indexed;
  // From the file's rows, for a file the database knows: what its document edit may leave alone.
  std::optional<KnownFileEntries> known_entries;
  bool layout_unchanged = false;  // the stored resource comments and entry order are the indexed ones
  // The file's stored resource comments and entry order (JSON), read with its rows.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> stored_layout;
  // The file's rows as the comparison read them, handed on to the rows' writer when nothing can
  // have written them in between.
  std::optional<StoredEntryRows> rows;
  // The locale's entry documents have their time already (see `prepare`).
  bool entry_docs_touched = false;
};

// The schema's checks that test a column against a list of values (an entry's kind, a search
// document's type, a translation state and its origin) make SQLite build a small temporary index
// of the list again for every row it writes, which costs as much as writing the row. A large write
// turns them off while it runs: every value it writes in those columns is one of this program's
// own fixed names, which the checks accept. They are back on when the sync ends, however it ends.
class ListChecksOff {
 public:
  ListChecksOff() = default;
  ListChecksOff(const ListChecksOff&) = delete;
  ListChecksOff& operator=(const ListChecksOff&) = delete;
  ~ListChecksOff() {
    if (connection_ != nullptr) (void)connection_->execute("PRAGMA ignore_check_constraints = OFF");
  }
  Result<void> turn_off(Connection& connection) {
    if (connection_ != nullptr) return {};
    LINGROVE_TRY_ASSIGN(auto read, connection.prepare("PRAGMA ignore_check_constraints"));
    LINGROVE_TRY_ASSIGN(const bool row, read.step());
    if (row && read.column_int(0) != 0) return {};  // off already: left as it is
    LINGROVE_TRY(connection.execute("PRAGMA ignore_check_constraints = ON"));
    connection_ = &connection;
    return {};
  }

 private:
  Connection* connection_ = nullptr;
};

// The entries of a vanished file, by the rows that named it.
struct VanishedEntries {
  std::string rel_path;
  std::vector<EntryRef> rows;
};

struct LocalePlan {
  std::string locale;
  std::uint64_t candidate_bytes = 0;  // sizes of the files to read, as their metadata gave them
  KnownSourceFiles known;
  std::vector<std::pair<std::int64_t, std::string>> vanished;  // id, rel_path
  std::vector<Candidate> candidates;
};

// One locale with candidates or vanished files on its way through the sync: its files are read
// and indexed on the pool, then (with the SQL reads done on the connection's thread) its document
// is loaded, edited, committed and, when due, saved on the pool, and finally its rows are written
// on the connection's thread. Only a few locales are in flight at once, so memory follows the
// largest locales rather than the whole project; each locale's document and files are dropped as
// soon as its rows are written.
struct LocaleJob {
  LocalePlan* plan = nullptr;
  std::future<void> indexed;
  std::promise<void> hashed;
  std::future<void> hashed_ready;
  bool doc_requested = false;  // the stored document was read and, when there is one, its load started
  bool doc_read = false;       // the stored document's row and changes are in `stored` (none: no row)
  bool edit_started = false;

  // Set on the connection's thread once the files are indexed.
  std::vector<Candidate*> changed;
  std::vector<VanishedEntries> vanished_entries;
  std::optional<StoredDoc> stored;
  std::optional<CatalogDocument> doc;  // a new document, its row just inserted
  bool new_doc = false;                 // made by this run: its entries are the ones this run wrote
  std::int64_t doc_id = 0;
  std::int64_t change_count = 0;
  StoredDocSize stored_size;
  std::string message;
  std::future<void> edited;

  // Set once the files are compared with their rows, which the edits of a stored document need.
  std::promise<void> compared;
  std::shared_future<void> compared_ready;
  bool compare_failed = false;
  bool compare_released = false;
  void release_compare(bool failed) {
    if (compare_released) return;
    compare_released = true;
    if (failed) compare_failed = true;
    compared.set_value();
  }

  // Results of the document work.
  std::optional<CoreError> error;
  std::optional<DocChange> change;
  std::optional<DocSnapshot> snapshot;
  bool missing_deferred = false;  // the rows must be read whole and the work done again

  // Rows written while the document work ran, before its change hash was known: the hash (and
  // the rows' time) follow once the change is logged.
  bool files_written = false;
  bool rows_written = false;
  // While the document is still at work, the rows take the time and a stand-in of the hash's size
  // a run of row ids at a time, from `stand_in_from` through `stand_in_high`; the rows so stamped
  // (`stamped_rows`, ids through `stand_in_through`) then take the change's hash in place, and the
  // rest are stamped whole.
  bool stand_in_active = false;
  std::int64_t stand_in_from = 0;
  std::int64_t stand_in_high = 0;
  std::optional<std::int64_t> stand_in_through;
  std::vector<std::int64_t> stamped_rows;
  std::vector<std::int64_t> file_ids;
  // A large document's memory, handed back on the pool while the rows are written.
  std::future<void> freed;
};

// The row ids a locale's rows take a stand-in stamp in at a time, while its document is at work:
// about a hundredth of a second's writing, so that the document is not kept waiting for long.
constexpr std::int64_t kStandInRun = 8192;

// The entries of the locale's changed files.
std::uint64_t changed_rows(const LocaleJob& job) {
  std::uint64_t rows = 0;
  for (const Candidate* candidate : job.changed) rows += candidate->indexed.entries.size();
  return rows;
}

// How many locales are read, indexed and edited ahead of the one being written, and how many bytes
// of their changed files: a large locale's document and indexed entries take about a hundred
// times its source bytes, so large locales go fewer at a time (one at least).
constexpr std::size_t kLocalesInFlight = 4;
constexpr std::uint64_t kSourceBytesInFlight = 24u << 20;

std::int64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool is_ready(const std::future<void>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Reads and hashes the locale's candidates, says so through `hashed` (which files changed is then
// known), and indexes the changed ones (all cores).
void index_locale(LocalePlan& plan, SourceFormat format, std::promise<void>& hashed) {
  struct Hashed {
    std::promise<void>& promise;
    bool set = false;
    void done() {
      if (!set) promise.set_value();
      set = true;
    }
    ~Hashed() { done(); }
  } said{hashed};
  parallel_for(plan.candidates.size(), [&](std::size_t i) {
    Candidate& candidate = plan.candidates[i];
    auto text = read_utf8_file(candidate.file.path);
    if (!text) {
      candidate.error = std::move(text).error();
      return;
    }
    candidate.file.disk_hash = fnv1a_64(*text);
    if (candidate.known_hash && *candidate.known_hash == static_cast<std::int64_t>(candidate.file.disk_hash)) {
      candidate.touched_only = true;
      return;
    }
    candidate.text = std::move(*text);
  });
  said.done();
  parallel_for(plan.candidates.size(), [&](std::size_t i) {
    Candidate& candidate = plan.candidates[i];
    if (candidate.error || candidate.touched_only) return;
    candidate.indexed =
        index_source_file(format, plan.locale, to_utf8_lossy(candidate.file.path.native()), candidate.text);
    std::string().swap(candidate.text);
  });
}

// Loads (or takes the new) document, applies the locale's files and vanished entries, commits
// and, when the storage rule asks for one, saves a snapshot.
Result<void> edit_locale_doc(LocaleJob& job) {
  if (!job.doc) {
    auto loaded = load_stored_doc(*job.stored, &job.missing_deferred);
    if (!loaded) {
      return CoreError::storage(fmt::format("{} (document {} of locale '{}')", loaded.error().text(), job.doc_id,
                                            job.plan->locale));
    }
    job.doc.emplace(std::move(*loaded));
    job.stored.reset();
  }
  if (job.compared_ready.valid()) job.compared_ready.wait();
  if (job.compare_failed) return {};  // the sync ends with the comparison's error
  CatalogDocument& doc = *job.doc;
  for (const Candidate* candidate : job.changed) {
    const IndexedFile& indexed = candidate->indexed;
    if (candidate->layout_unchanged) {
      LINGROVE_TRY(put_doc_file_flag(doc, candidate->file.rel_path, candidate->file.is_flat_file));
    } else {
      LINGROVE_TRY(put_doc_file(doc, candidate->file.rel_path,
                                DocFile{indexed.resource_comments, indexed.entry_order, candidate->file.is_flat_file}));
    }
    if (candidate->known_entries) {
      LINGROVE_TRY(sync_known_file_entries_to_doc(doc, candidate->file.rel_path, indexed, *candidate->known_entries));
    } else if (job.new_doc) {
      // Every entry of a document made by this run names one of the files written before this
      // one, never this file: none can be left over to delete, and the sections need no walk.
      static const KnownFileEntries kNothingStored;
      LINGROVE_TRY(sync_known_file_entries_to_doc(doc, candidate->file.rel_path, indexed, kNothingStored));
    } else {
      LINGROVE_TRY(sync_file_entries_to_doc(doc, candidate->file.rel_path, indexed));
    }
  }
  for (const VanishedEntries& file : job.vanished_entries) {
    for (const EntryRef& row : file.rows) {
      LINGROVE_TRY(delete_doc_entry_of_file(doc, row.kind == "term" ? "terms" : "messages", row.key, file.rel_path));
    }
  }
  job.change = commit_doc_change(doc, job.message);
  if (job.change && snapshot_due(job.change_count, job.stored_size, job.change->change_bytes.size())) {
    job.snapshot = save_doc_snapshot(doc);
  }
  job.freed = spawn_blocking(
      [doc = std::make_unique<CatalogDocument>(std::move(*job.doc))]() mutable { doc.reset(); });
  job.doc.reset();
  return {};
}

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const noexcept {
    return std::hash<std::string_view>{}(pair.first) * 31 + std::hash<std::string_view>{}(pair.second);
  }
};
using KeySet = std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash>;

// Reads a known file's stored layout and rows for the comparison below; it needs nothing of the
// indexing, so it runs while the files are indexed.
Result<void> read_known_rows(Connection& connection, std::int64_t project_id, const std::string& locale,
                             std::int64_t file_id, Candidate& candidate) {
  LINGROVE_TRY_ASSIGN(auto layout, connection.prepare_cached(
                                       "SELECT resource_comments_json, entry_order_json FROM source_files "
                                       "WHERE id = ?1"));
  layout.bind(1, file_id);
  LINGROVE_TRY_ASSIGN(const bool row, layout.step());
  if (!row) return {};
  candidate.stored_layout.emplace(layout.column_optional_text(0), layout.column_optional_text(1));
  layout.reset();
  LINGROVE_TRY_ASSIGN(candidate.rows, read_file_entry_rows(connection, project_id, locale, file_id));
  return {};
}

// Compares a known file's indexed entries with its rows before its document is touched: the rows
// and the document are written together in one transaction, so an entry whose row holds the same
// file, body, attributes and comment is held so by the document too, and its edit would write
// nothing. `earlier` holds the entries of the locale's files edited before this one in the same
// run (a key they wrote may now name another file), which are never taken as unchanged, nor is a
// key the file defines twice.
void compare_with_rows(Candidate& candidate, const KeySet& earlier) {
  if (!candidate.stored_layout || !candidate.rows) return;
  const IndexedFile& indexed = candidate.indexed;
  candidate.layout_unchanged = candidate.stored_layout->first == json_string_array(indexed.resource_comments) &&
                               candidate.stored_layout->second == json_string_array(indexed.entry_order);
  candidate.stored_layout.reset();
  const StoredEntryRows& rows = *candidate.rows;
  KnownFileEntries known;
  known.unchanged.assign(indexed.entries.size(), false);
  std::string attributes;
  const auto same = [&](const StoredEntryRow& row, const IndexedEntry& entry) {
    if (row.raw_body != entry.raw_body || row.comment != entry.comment) return false;
    attributes.clear();
    append_attributes_json(attributes, entry.attributes);
    return row.attributes_json == attributes;
  };
  // Rows that name the entries one for one: row i is entry i's, nothing is lost or repeated.
  if (earlier.empty() && rows_match_entries(rows, indexed)) {
    for (std::size_t i = 0; i < rows.size(); ++i) known.unchanged[i] = same(rows[i], indexed.entries[i]);
    candidate.known_entries = std::move(known);
    return;
  }
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> by_key;
  by_key.reserve(indexed.entries.size());
  for (std::size_t i = 0; i < indexed.entries.size(); ++i) {
    const IndexedEntry& entry = indexed.entries[i];
    auto [slot, added] = by_key.try_emplace({entry.entry_kind, entry.entry_key}, i);
    if (!added) slot->second = static_cast<std::size_t>(-1);  // defined twice
  }
  for (const StoredEntryRow& row : rows) {
    const auto found = by_key.find({row.kind, row.key});
    if (found == by_key.end()) {
      (row.kind == "term" ? known.lost_terms : known.lost_messages).emplace_back(row.key);
      continue;
    }
    if (found->second == static_cast<std::size_t>(-1) || earlier.contains(found->first)) continue;
    if (same(row, indexed.entries[found->second])) known.unchanged[found->second] = true;
  }
  candidate.known_entries = std::move(known);
}

// The lowest and highest row id of the locale's entries; none when it has none.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> entry_id_span(Connection& connection,
                                                                            std::int64_t project_id,
                                                                            const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto span, connection.prepare_cached(
                                     "SELECT (SELECT id FROM entries WHERE project_id = ?1 AND locale = ?2 ORDER BY "
                                     "id LIMIT 1), (SELECT id FROM entries WHERE project_id = ?1 AND locale = ?2 "
                                     "ORDER BY id DESC LIMIT 1)"));
  span.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool found, span.step());
  std::optional<std::pair<std::int64_t, std::int64_t>> ids;
  if (found && !span.column_is_null(0)) ids.emplace(span.column_int(0), span.column_int(1));
  span.reset();
  return ids;
}

// Gives every row of the files (at most `rows` of them) whose id lies in [from, to] the change's
// hash and the time, and lists their ids in `stamped` when asked. The locale's rows mostly lie in
// one run of row ids, which a rowid range walks in page order; looked up through the (project,
// locale) index instead, each row costs a seek. Both statements select the same rows, as every
// row of the locale lies in the range; the range is taken only while it is not much wider than
// the rows stamped.
Result<void> stamp_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                const std::vector<std::int64_t>& file_ids, std::uint64_t rows,
                                const std::optional<crdt::ChangeHash>& change,
                                std::int64_t from = std::numeric_limits<std::int64_t>::min(),
                                std::int64_t to = std::numeric_limits<std::int64_t>::max(),
                                std::vector<std::int64_t>* stamped = nullptr) {
  std::string ids = "[";
  for (const std::int64_t file_id : file_ids) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(file_id);
  }
  ids += ']';
  LINGROVE_TRY_ASSIGN(const auto span, entry_id_span(connection, project_id, locale));
  if (!span) return {};  // the locale has no rows
  const auto [low, high] = *span;
  const bool by_range = static_cast<std::uint64_t>(high - low) < 2 * rows + 64;
  std::string sql =
      by_range ? "UPDATE OR FAIL entries SET last_change_hash = ?1, updated_at = ?2 WHERE id BETWEEN ?6 AND ?7 "
                 "AND +project_id = ?3 AND +locale = ?4 AND file_id IN (SELECT value FROM json_each(?5))"
               : "UPDATE OR FAIL entries SET last_change_hash = ?1, updated_at = ?2 WHERE project_id = ?3 AND "
                 "locale = ?4 AND id BETWEEN ?6 AND ?7 AND file_id IN (SELECT value FROM json_each(?5))";
  if (stamped != nullptr) sql += " RETURNING id";
  LINGROVE_TRY_ASSIGN(auto stamp, connection.prepare_cached(sql));
  if (change) {
    stamp.bind_blob(1, *change);
  } else {
    stamp.bind_null(1);
  }
  stamp.bind(2, now_ms()).bind(3, project_id).bind(4, locale).bind(5, ids);
  stamp.bind(6, std::max(low, from)).bind(7, std::min(high, to));
  if (stamped == nullptr) return stamp.run();
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, stamp.step());
    if (!row) break;
    stamped->push_back(stamp.column_int(0));
  }
  return {};
}

// Writes the change's hash over the hash-sized value that the rows' `last_change_hash` holds, in
// place, row after row: the rows keep their size and every other column, so nothing but those
// bytes is rebuilt, where an update would read and write each row whole.
Result<void> overwrite_change_hash(Connection& connection, const std::vector<std::int64_t>& row_ids,
                                   const crdt::ChangeHash& change) {
  if (row_ids.empty()) return {};
  sqlite3_blob* blob = nullptr;
  const auto failed = [&](const char* what) {
    CoreError error = connection.error(what);
    if (blob != nullptr) sqlite3_blob_close(blob);
    return error;
  };
  if (sqlite3_blob_open(connection.raw(), "main", "entries", "last_change_hash", row_ids.front(), 1, &blob) !=
      SQLITE_OK) {
    return failed("writing change hashes");
  }
  const int size = static_cast<int>(change.size());
  for (std::size_t i = 0; i < row_ids.size(); ++i) {
    if (i > 0 && sqlite3_blob_reopen(blob, row_ids[i]) != SQLITE_OK) return failed("writing change hashes");
    if (sqlite3_blob_bytes(blob) != size) {
      sqlite3_blob_close(blob);
      return CoreError::database("writing change hashes: a row's change hash has another size");
    }
    if (sqlite3_blob_write(blob, change.data(), size, 0) != SQLITE_OK) return failed("writing change hashes");
  }
  if (sqlite3_blob_close(blob) != SQLITE_OK) return CoreError::database(connection.error_text());
  return {};
}

}  // namespace

std::pair<std::string, bool> relative_source_path(const fs::path& source_dir, const std::string& locale,
                                                  const fs::path& path) {
  const fs::path locale_dir = source_dir / locale;
  auto dir_part = locale_dir.begin();
  auto path_part = path.begin();
  while (dir_part != locale_dir.end() && path_part != path.end() && *dir_part == *path_part) {
    ++dir_part;
    ++path_part;
  }
  // A trailing empty component ("dir/") matches anything.
  if (dir_part != locale_dir.end() && dir_part->empty() && std::next(dir_part) == locale_dir.end()) {
    dir_part = locale_dir.end();
  }
  if (dir_part == locale_dir.end() && path_part != path.end()) {
    std::string rel;
    for (; path_part != path.end(); ++path_part) {
      if (!rel.empty()) rel += '/';
      rel += to_utf8_lossy(path_part->native());
    }
    return {std::move(rel), false};
  }
  return {to_utf8_lossy(path.filename().native()), true};
}

std::int64_t file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return mtime_ms(st);
}

Result<KnownSourceFiles> known_source_files(Connection& connection, std::int64_t project_id,
                                            const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, rel_path, disk_hash, disk_mtime_ms FROM source_files WHERE "
                                       "project_id = ?1 AND locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  KnownSourceFiles known;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    known.emplace(select.column_text(1),
                  KnownSourceFile{select.column_int(0), select.column_optional_int(2), select.column_optional_int(3)});
  }
  return known;
}

Result<std::int64_t> upsert_source_file(Connection& connection, std::int64_t project_id, const std::string& locale,
                                        const ChangedSourceFile& file, const IndexedFile& indexed) {
  LINGROVE_TRY_ASSIGN(
      auto upsert,
      connection.prepare_cached(
          "INSERT INTO source_files (project_id, locale, rel_path, is_flat_file, resource_comments_json, "
          "entry_order_json, disk_hash, disk_mtime_ms, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
          "ON CONFLICT (project_id, locale, rel_path) DO UPDATE SET is_flat_file = excluded.is_flat_file, "
          "resource_comments_json = excluded.resource_comments_json, entry_order_json = excluded.entry_order_json, "
          "disk_hash = excluded.disk_hash, disk_mtime_ms = excluded.disk_mtime_ms, updated_at = excluded.updated_at "
          "RETURNING id"));
  upsert.bind(1, project_id)
      .bind(2, locale)
      .bind(3, file.rel_path)
      .bind(4, std::int64_t{file.is_flat_file ? 1 : 0})
      .bind(5, json_string_array(indexed.resource_comments))
      .bind(6, json_string_array(indexed.entry_order))
      .bind(7, static_cast<std::int64_t>(file.disk_hash))
      .bind(8, file.disk_mtime_ms)
      .bind(9, now_ms());
  LINGROVE_TRY_ASSIGN(const bool row, upsert.step());
  if (!row) return CoreError::database("no row");
  const std::int64_t id = upsert.column_int(0);
  LINGROVE_TRY(upsert.run());
  return id;
}

Result<std::vector<EntryRef>> file_entry_refs(Connection& connection, std::int64_t project_id,
                                              std::int64_t file_id) {
  // The file's locale lets the (project_id, locale) index narrow the rows; entries have no index
  // on file_id.
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, entry_kind, entry_key FROM entries WHERE project_id = ?1 AND "
                                       "locale = (SELECT locale FROM source_files WHERE id = ?2) AND "
                                       "file_id = ?2"));
  select.bind(1, project_id).bind(2, file_id);
  std::vector<EntryRef> rows;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    rows.push_back({select.column_int(0), select.column_text(1), select.column_text(2)});
  }
  return rows;
}

Result<void> delete_source_file_rows(Connection& connection, std::int64_t project_id, std::int64_t file_id) {
  LINGROVE_TRY_ASSIGN(const std::vector<EntryRef> rows, file_entry_refs(connection, project_id, file_id));
  for (const EntryRef& row : rows) LINGROVE_TRY(delete_entry_search_docs(connection, project_id, row.id));
  LINGROVE_TRY_ASSIGN(auto remove_entries,
                      connection.prepare_cached(
                          "DELETE FROM entries WHERE project_id = ?2 AND locale = (SELECT locale FROM source_files "
                          "WHERE id = ?1) AND file_id = ?1"));
  remove_entries.bind(1, file_id).bind(2, project_id);
  LINGROVE_TRY(remove_entries.run());
  LINGROVE_TRY(delete_search_doc(connection, project_id, SearchDocType::ResourceComment,
                                 "file_rc:" + std::to_string(file_id)));
  LINGROVE_TRY_ASSIGN(auto remove_file, connection.prepare_cached("DELETE FROM source_files WHERE id = ?1"));
  remove_file.bind(1, file_id);
  return remove_file.run();
}

Result<void> delete_source_file(Connection& connection, CatalogDocument& doc, std::int64_t project_id,
                                std::int64_t file_id) {
  LINGROVE_TRY_ASSIGN(const std::vector<EntryRef> rows, file_entry_refs(connection, project_id, file_id));
  std::string rel_path;
  {
    LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached("SELECT rel_path FROM source_files WHERE id = ?1"));
    select.bind(1, file_id);
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (row) rel_path = select.column_text(0);
  }
  for (const EntryRef& row : rows) {
    LINGROVE_TRY(delete_doc_entry_of_file(doc, row.kind == "term" ? "terms" : "messages", row.key, rel_path));
  }
  return delete_source_file_rows(connection, project_id, file_id);
}

Result<void> upsert_resource_comment_search_doc(Connection& connection, std::int64_t project_id,
                                                const std::string& locale, std::int64_t file_id,
                                                const std::vector<std::string>& resource_comments) {
  std::string joined;
  for (std::size_t i = 0; i < resource_comments.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += resource_comments[i];
  }
  return upsert_search_doc(connection, project_id, locale, SearchDocType::ResourceComment, "",
                           "file_rc:" + std::to_string(file_id), joined);
}

EarlyWriteback::EarlyWriteback(Connection& connection) {
  // The log alone, never the database file: SQLite holds POSIX locks on the database file, and
  // closing any other descriptor of that file in this process would drop them while the
  // connection still counts on them (another process could then take the database for its own
  // and delete the log under us). The log carries no lock of SQLite's.
  const sqlite3_filename name = sqlite3_db_filename(connection.raw(), "main");
  if (name == nullptr || *name == '\0') return;
  const char* log = sqlite3_filename_wal(name);
  if (log == nullptr || *log == '\0') return;
  log_ = ::open(log, O_RDONLY | O_CLOEXEC);
  if (log_ < 0) return;
  thread_ = std::thread([this] { run(); });
}

EarlyWriteback::~EarlyWriteback() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  if (log_ >= 0) ::close(log_);
}

void EarlyWriteback::run() {
  constexpr std::chrono::milliseconds kPeriod{4};
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kPeriod, [this] { return stop_; })) {
    (void)::sync_file_range(log_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

Result<SyncReport> sync_project_from_disk(TranslationDatabase& db, const fs::path& root,
                                          const LingroveConfig& config) {
  Connection& connection = db.connection();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(const ProjectRow project, upsert_project_row(db, root, config));
  LINGROVE_TRY_ASSIGN(const SourceSet sources, discover_sources(root, config.project));
  const fs::path source_dir = root / config.project.source_dir;
  const std::string source_locale = canonical_locale_text(project.source_locale);
  const SourceFormat format = project.source_format;

  SyncReport report;
  report.project_id = project.id;
  // The database's file, for a connection that reads beside this one (none in memory).
  const char* database_file = sqlite3_db_filename(connection.raw(), "main");
  const std::string database_path = database_file != nullptr ? database_file : "";

  std::vector<LocalePlan> plans;
  plans.reserve(sources.size());
  for (const auto& [locale_id, paths] : sources) {
    LocalePlan& plan = plans.emplace_back();
    plan.locale = locale_id.to_string();
    LINGROVE_TRY_ASSIGN(plan.known, known_source_files(connection, project.id, plan.locale));
    std::set<std::string, std::less<>> seen;
    for (const fs::path& path : paths) {
      auto [rel_path, is_flat] = relative_source_path(source_dir, plan.locale, path);
      struct stat st {};
      const bool stated = ::stat(path.c_str(), &st) == 0;
      const std::int64_t mtime = stated ? mtime_ms(st) : 0;
      ++report.files_checked;
      const auto known = plan.known.find(rel_path);
      seen.insert(rel_path);
      if (known != plan.known.end() && known->second.disk_mtime_ms == mtime && known->second.disk_hash) continue;
      Candidate& candidate = plan.candidates.emplace_back();
      candidate.file.path = path;
      candidate.file.rel_path = std::move(rel_path);
      candidate.file.is_flat_file = is_flat;
      candidate.file.disk_mtime_ms = mtime;
      if (stated && st.st_size > 0) plan.candidate_bytes += static_cast<std::uint64_t>(st.st_size);
      if (known != plan.known.end()) {
        candidate.known_hash = known->second.disk_hash;
        candidate.known_id = known->second.id;
      }
    }
    for (const auto& [rel_path, known] : plan.known) {
      if (!seen.contains(rel_path)) plan.vanished.emplace_back(known.id, rel_path);
    }
  }

  std::vector<std::unique_ptr<LocaleJob>> jobs;
  std::uint64_t ingest_bytes = 0;
  for (LocalePlan& plan : plans) {
    if (plan.candidates.empty() && plan.vanished.empty()) continue;
    jobs.push_back(std::make_unique<LocaleJob>());
    jobs.back()->plan = &plan;
    ingest_bytes += plan.candidate_bytes;
  }
  // The index buffers are restored before the commit (a sync that fails rolls them back with
  // everything else), the page cache when the sync ends.
  std::optional<WidenedIndexBuffers> widened_index_buffers;
  std::optional<LargeWriteCache> cache;
  ListChecksOff list_checks_off;
  std::optional<DeferredSearchIndex> deferred_index;
  // Before the first rows of a changed file: a sync whose files only moved in time writes nothing.
  auto prepare_large_write = [&]() -> Result<void> {
    if (ingest_bytes < kLargeWriteBytes || widened_index_buffers) return {};
    LINGROVE_TRY_ASSIGN(widened_index_buffers, widen_full_text_buffers(connection, kLargeWriteFullTextBuffer));
    auto deferred = DeferredSearchIndex::begin(connection);
    if (!deferred) return std::move(deferred).error();
    if (*deferred) deferred_index.emplace(std::move(**deferred));
    auto raised = LargeWriteCache::raise(connection, ingest_bytes);
    if (!raised) return std::move(raised).error();
    cache.emplace(std::move(*raised));
    return list_checks_off.turn_off(connection);
  };
  // The pool's work refers to the jobs: an early return waits for whatever is still running.
  struct Drain {
    std::vector<std::unique_ptr<LocaleJob>>& jobs;
    std::vector<std::future<void>> frees;
    ~Drain() {
      for (auto& job : jobs) {
        if (!job) continue;
        if (job->edit_started) job->release_compare(true);
        if (job->indexed.valid()) job->indexed.wait();
        if (job->edited.valid()) job->edited.wait();
        if (job->freed.valid()) job->freed.wait();
      }
      for (auto& freed : frees) freed.wait();
    }
  } drain{jobs, {}};

  // On the connection's thread: the locale's stored document, read while its files are still
  // being hashed (the thread would wait for them otherwise), so that its load can start the
  // moment they turn out changed.
  auto read_doc = [&](LocaleJob& job) -> Result<void> {
    if (job.doc_read) return {};
    job.doc_read = true;
    LINGROVE_TRY_ASSIGN(job.stored, read_locale_doc(connection, project.id, job.plan->locale, true));
    return {};
  };

  // On the connection's thread, once a locale's files are hashed: when any changed or vanished,
  // its stored document is read and starts loading on the pool while the files are indexed.
  auto request_doc = [&](LocaleJob& job) -> Result<void> {
    if (job.doc_requested) return {};
    job.doc_requested = true;
    const LocalePlan& plan = *job.plan;
    bool changed = !plan.vanished.empty();
    for (const Candidate& candidate : plan.candidates) {
      if (candidate.error) return {};  // the sync ends with it once the locale is prepared
      changed = changed || !candidate.touched_only;
    }
    if (!changed) {
      job.stored.reset();
      return {};
    }
    LINGROVE_TRY(read_doc(job));
    if (!job.stored) return {};
    job.doc_id = job.stored->doc_id;
    job.change_count = job.stored->change_count;
    job.stored_size = job.stored->size();
    // Its edits wait until the files are indexed and compared with their rows.
    job.compared_ready = job.compared.get_future().share();
    job.edit_started = true;
    job.edited = spawn_blocking([&job] {
      if (auto done = edit_locale_doc(job); !done) job.error = std::move(done).error();
    });
    return {};
  };
  auto request_hashed_docs = [&](std::size_t from, std::size_t to) -> Result<void> {
    for (std::size_t j = from; j < to; ++j) {
      LocaleJob& job = *jobs[j];
      if (!job.doc_requested && is_ready(job.hashed_ready)) LINGROVE_TRY(request_doc(job));
    }
    return {};
  };

  // On the connection's thread, once a locale's files are indexed: the fingerprint-only updates,
  // the rows the document work needs, and the start of that work.
  auto prepare = [&](LocaleJob& job) -> Result<void> {
    job.hashed_ready.wait();
    LINGROVE_TRY(request_doc(job));
    LocalePlan& plan = *job.plan;
    if (job.edit_started) {
      // A large file that is its locale's only one has every entry document of the locale
      // rewritten with the time, whatever its new text: that goes now, while it is being indexed,
      // instead of after. Its changed, new and lost entries' documents are written once it is.
      Candidate* large = nullptr;
      if (plan.candidates.size() == 1 && plan.vanished.empty()) {
        Candidate& candidate = plan.candidates.front();
        if (!candidate.error && !candidate.touched_only && candidate.known_id &&
            plan.candidate_bytes >= kLargeWriteBytes) {
          large = &candidate;
        }
      }
      // Its rows are read meanwhile on a connection of their own. This one has held the write lock
      // since the sync began, so nothing is committed in between, and it has written nothing of
      // the locale's entries and files yet: the other connection reads what this one would.
      struct ReadBeside {
        std::future<Result<bool>> read;
        ~ReadBeside() {
          if (read.valid()) read.wait();
        }
      } beside;
      if (large != nullptr && !database_path.empty()) {
        beside.read = spawn_blocking([&project, &plan, large, &database_path]() -> Result<bool> {
          auto reader = Connection::open(database_path, OpenOptions{.create = false});
          if (!reader) return false;  // read on the sync's own connection instead
          LINGROVE_TRY(read_known_rows(*reader, project.id, plan.locale, *large->known_id, *large));
          return true;
        });
      } else {
        for (Candidate& candidate : plan.candidates) {
          if (candidate.error || candidate.touched_only || !candidate.known_id) continue;
          LINGROVE_TRY(read_known_rows(connection, project.id, plan.locale, *candidate.known_id, candidate));
        }
      }
      if (large != nullptr) {
        LINGROVE_TRY(prepare_large_write());
        LINGROVE_TRY_ASSIGN(large->entry_docs_touched, touch_only_file_entry_docs(connection, project.id, plan.locale,
                                                                                  *large->known_id, now_ms()));
      }
      if (beside.read.valid()) {
        LINGROVE_TRY_ASSIGN(const bool read, beside.read.get());
        if (!read) LINGROVE_TRY(read_known_rows(connection, project.id, plan.locale, *large->known_id, *large));
      }
    }
    job.indexed.get();
    for (Candidate& candidate : plan.candidates) {
      if (candidate.error) return std::move(*candidate.error);
      if (!candidate.touched_only) {
        job.changed.push_back(&candidate);
        continue;
      }
      LINGROVE_TRY_ASSIGN(auto touch,
                          connection.prepare_cached("UPDATE source_files SET disk_mtime_ms = ?1 WHERE id = ?2"));
      touch.bind(1, candidate.file.disk_mtime_ms).bind(2, *candidate.known_id);
      LINGROVE_TRY(touch.run());
    }
    if (job.changed.empty() && plan.vanished.empty()) return {};
    for (const auto& [file_id, rel_path] : plan.vanished) {
      LINGROVE_TRY_ASSIGN(std::vector<EntryRef> rows, file_entry_refs(connection, project.id, file_id));
      job.vanished_entries.push_back({rel_path, std::move(rows)});
    }
    job.message = fmt::format("Sync {} file(s) from disk ({})", job.changed.size(), plan.locale);
    if (job.edit_started) {
      // The stored document is loading on the pool meanwhile; an early return leaves the release
      // (which ends its work) to the drain.
      KeySet earlier;
      for (Candidate* candidate : job.changed) {
        if (candidate->known_id) compare_with_rows(*candidate, earlier);
        if (candidate != job.changed.back()) {
          for (const IndexedEntry& entry : candidate->indexed.entries) {
            earlier.emplace(entry.entry_kind, entry.entry_key);
          }
        }
      }
      job.release_compare(false);
      return {};
    }
    LINGROVE_TRY_ASSIGN(CatalogDocument doc, write_catalog_doc(format == SourceFormat::Fluent));
    LINGROVE_TRY_ASSIGN(job.doc_id, insert_locale_doc(connection, project.id, plan.locale, doc));
    job.stored_size.snapshot_bytes = 0;
    job.doc.emplace(std::move(doc));
    job.new_doc = true;
    job.edited = spawn_blocking([&job] {
      if (auto done = edit_locale_doc(job); !done) job.error = std::move(done).error();
    });
    return {};
  };

  // The SQL side of one locale's files, in two steps around the logging of its change: first the
  // files' rows, their resource-comment documents and the vanished files' rows (`change` null),
  // then the entries with the change's hash. With `change` pointing at no hash the entries go in
  // at once, without one, while the document work runs; the hash follows in `write`.
  auto write_rows = [&](LocaleJob& job, const std::optional<crdt::ChangeHash>* change,
                        bool stamp_unchanged = true) -> Result<void> {
    const LocalePlan& plan = *job.plan;
    if (!job.files_written) {
      if (!job.changed.empty()) LINGROVE_TRY(prepare_large_write());
      job.files_written = true;
      job.file_ids.reserve(job.changed.size());
      for (const Candidate* candidate : job.changed) {
        LINGROVE_TRY_ASSIGN(const std::int64_t file_id, upsert_source_file(connection, project.id, plan.locale,
                                                                           candidate->file, candidate->indexed));
        ++report.files_ingested;
        LINGROVE_TRY(upsert_resource_comment_search_doc(connection, project.id, plan.locale, file_id,
                                                        candidate->indexed.resource_comments));
        job.file_ids.push_back(file_id);
      }
      for (const auto& [file_id, rel_path] : plan.vanished) {
        LINGROVE_TRY(delete_source_file_rows(connection, project.id, file_id));
      }
      if (change == nullptr) return {};
    }
    // The documents of the locale's new files go in together, once their rows are all written.
    SearchDocBatch pending;
    for (std::size_t f = 0; f < job.changed.size(); ++f) {
      Candidate& candidate = *job.changed[f];
      std::uint64_t written = 0;
      // The first file's rows are as read; a later file's may have been taken over by an earlier
      // one (a key that moved between them) and are read again. A file new to the database has
      // none: its id is new, and ids are never reused.
      std::optional<StoredEntryRows> rows;
      if (!candidate.known_id) {
        rows.emplace();
      } else if (f == 0) {
        rows = std::move(candidate.rows);
      }
      candidate.rows.reset();
      LINGROVE_TRY_ASSIGN(written, replace_file_entries(connection, project.id, plan.locale, job.file_ids[f],
                                                        candidate.indexed, *change, std::move(rows),
                                                        stamp_unchanged, pending, candidate.entry_docs_touched));
      report.entries_upserted += written;
    }
    return pending.write(connection, project.id, plan.locale);
  };

  std::set<std::string> changed_locales;
  bool source_changed = false;
  // On the connection's thread, locale after locale: the rows of one locale.
  auto write = [&](LocaleJob& job) -> Result<void> {
    if (!job.edited.valid()) return {};  // only fingerprints moved
    job.edited.get();
    if (job.missing_deferred) {
      job.error.reset();
      job.missing_deferred = false;
      LINGROVE_TRY_ASSIGN(job.stored, read_locale_doc(connection, project.id, job.plan->locale));
      if (auto done = edit_locale_doc(job); !done) job.error = std::move(done).error();
    }
    if (job.error) return std::move(*job.error);
    const LocalePlan& plan = *job.plan;
    if (!job.rows_written) {
      LINGROVE_TRY(write_rows(job, nullptr));
    }
    std::optional<crdt::ChangeHash> change;
    if (job.change) {
      LINGROVE_TRY(write_locale_doc_change(connection, job.doc_id, job.change_count, *job.change, job.snapshot,
                                           db.local_person().id, std::string("disk-sync"), job.message));
      change = job.change->change_hash;
    }
    if (!job.rows_written) {
      LINGROVE_TRY(write_rows(job, &change));
    } else if (!job.file_ids.empty()) {
      // Rows written before the change existed carry no hash yet, and those that came out the
      // same kept their old one: every row of the files takes the change's hash (or none).
      // One pass over the locale's rows for all its files: entries have no index on file_id.
      std::int64_t from = std::numeric_limits<std::int64_t>::min();
      if (job.stand_in_through && change) {
        LINGROVE_TRY(overwrite_change_hash(connection, job.stamped_rows, *change));
        from = *job.stand_in_through + 1;
      }
      LINGROVE_TRY(
          stamp_file_entries(connection, project.id, plan.locale, job.file_ids, changed_rows(job), change, from));
    }
    ++report.locales_changed;
    changed_locales.insert(plan.locale);
    if (plan.locale == source_locale) source_changed = true;
    return {};
  };

  std::size_t started = 0, prepared = 0, written = 0;
  std::uint64_t bytes_in_flight = 0;
  while (written < jobs.size()) {
    while (started < jobs.size() && started < written + kLocalesInFlight &&
           (started == written || bytes_in_flight + jobs[started]->plan->candidate_bytes <= kSourceBytesInFlight)) {
      bytes_in_flight += jobs[started]->plan->candidate_bytes;
      LocaleJob& job = *jobs[started++];
      job.hashed_ready = job.hashed.get_future();
      job.indexed = spawn_blocking([&job, format] { index_locale(*job.plan, format, job.hashed); });
    }
    // The next locale's document is read while its files are hashed.
    if (prepared < started && !is_ready(jobs[prepared]->hashed_ready)) LINGROVE_TRY(read_doc(*jobs[prepared]));
    LINGROVE_TRY(request_hashed_docs(prepared, started));
    // Every locale whose files are indexed starts its document work before this thread writes
    // the next one's rows.
    while (prepared > written && prepared < started && is_ready(jobs[prepared]->indexed)) {
      LINGROVE_TRY(prepare(*jobs[prepared++]));
    }
    // The next locale to write needs its document work started; later ones start theirs as soon
    // as their files are indexed, while this thread writes.
    if (prepared == written) {
      LINGROVE_TRY(prepare(*jobs[prepared++]));
      continue;
    }
    LocaleJob& next = *jobs[written];
    while (next.edited.valid() && !is_ready(next.edited)) {
      LINGROVE_TRY(request_hashed_docs(prepared, started));
      if (prepared < started && is_ready(jobs[prepared]->indexed)) {
        LINGROVE_TRY(prepare(*jobs[prepared++]));
      } else if (!next.rows_written) {
        // Rather than wait for the document, write the rows now and stamp them once it is logged.
        static const std::optional<crdt::ChangeHash> kNoChange;
        LINGROVE_TRY(write_rows(next, nullptr));
        LINGROVE_TRY(write_rows(next, &kNoChange, false));
        next.rows_written = true;
        // A first import (its index built in one pass) has its rows stamped once the change is
        // logged, as before; its waits go to building that index.
        if (!next.file_ids.empty() && !deferred_index) {
          LINGROVE_TRY_ASSIGN(const auto span, entry_id_span(connection, project.id, next.plan->locale));
          if (span) {
            next.stand_in_active = true;
            next.stand_in_from = span->first;
            next.stand_in_high = span->second;
            next.stamped_rows.reserve(changed_rows(next));
          }
        }
      } else if (next.stand_in_active) {
        // Still waiting: a run of rows takes its time now and a stand-in of the hash's size, so
        // that once the change is logged only the hash's bytes are left to write in each.
        static const std::optional<crdt::ChangeHash> kStandIn = crdt::ChangeHash{};
        const std::int64_t through = next.stand_in_high - next.stand_in_from < kStandInRun
                                         ? next.stand_in_high
                                         : next.stand_in_from + kStandInRun - 1;
        LINGROVE_TRY(stamp_file_entries(connection, project.id, next.plan->locale, next.file_ids,
                                        changed_rows(next), kStandIn, next.stand_in_from, through,
                                        &next.stamped_rows));
        next.stand_in_through = through;
        next.stand_in_active = through < next.stand_in_high;
        next.stand_in_from = through + 1;
      } else if (written + 1 == jobs.size() && deferred_index) {
        // The last locale's search documents are written and its catalogue document is still
        // being committed or saved: nothing writes a search document after them, so the index
        // is built from them meanwhile.
        if (widened_index_buffers) {
          LINGROVE_TRY(
              resize_widened_full_text_buffers(connection, *widened_index_buffers, kRebuildFullTextBuffer));
        }
        LINGROVE_TRY(deferred_index->build_search_index());
        next.edited.wait();
      } else {
        next.edited.wait_for(std::chrono::milliseconds(2));
      }
    }
    LINGROVE_TRY(write(next));
    bytes_in_flight -= next.plan->candidate_bytes;
    // Its files and indexed entries go now, on the pool; the document went when its work ended.
    drain.frees.push_back(spawn_blocking(
        [files = std::make_unique<std::vector<Candidate>>(std::move(jobs[written]->plan->candidates))]() mutable {
          files.reset();
        }));
    jobs[written]->plan->candidates.clear();
    if (jobs[written]->freed.valid()) drain.frees.push_back(std::move(jobs[written]->freed));
    jobs[written].reset();
    ++written;
  }

  // Every row is written and every locale's document and files freed: the indexes built in one
  // pass below may take a larger buffer than the rows' writes could.
  if (deferred_index && widened_index_buffers) {
    LINGROVE_TRY(resize_widened_full_text_buffers(connection, *widened_index_buffers, kRebuildFullTextBuffer));
  }
  if (deferred_index) LINGROVE_TRY(deferred_index->before_memory_writes());
  if (!changed_locales.empty() || source_changed) {
    std::optional<std::set<std::string>> filter;
    if (!source_changed) filter = std::move(changed_locales);
    LINGROVE_TRY_ASSIGN(report.stale_entries, recompute_translation_state(connection, project, filter));
  }
  if (deferred_index) {
    LINGROVE_TRY(deferred_index->finish());
    deferred_index.reset();
  }
  if (widened_index_buffers) LINGROVE_TRY(restore_full_text_buffers(connection, *widened_index_buffers));
  {
    std::optional<EarlyWriteback> writeback;
    if (cache) writeback.emplace(connection);
    LINGROVE_TRY(transaction.commit());
  }
  return report;
}

// The page cache of a large write, per source byte and at most. Re-ingesting a file rewrites every
// page of its entries rows and search documents (each takes the change's hash or the time), about
// ten times its source bytes: a cache that holds them all writes each page to the log once, at
// the commit, instead of spilling it and reading it back.
constexpr std::uint64_t kCacheBytesPerSourceByte = 16;
constexpr std::uint64_t kLargeWriteCacheKiB = 512 * 1024;

Result<LargeWriteCache> LargeWriteCache::raise(Connection& connection, std::uint64_t source_bytes) {
  LINGROVE_TRY_ASSIGN(auto read, connection.prepare("PRAGMA cache_size"));
  LINGROVE_TRY_ASSIGN(const bool row, read.step());
  const std::int64_t before = row ? read.column_int(0) : 0;
  const std::uint64_t kib = std::min(source_bytes * kCacheBytesPerSourceByte / 1024, kLargeWriteCacheKiB);
  const std::int64_t wanted = -static_cast<std::int64_t>(kib);
  if (before < 0 && before <= wanted) return LargeWriteCache(nullptr, before);
  LINGROVE_TRY(connection.execute(fmt::format("PRAGMA cache_size = {}", wanted)));
  return LargeWriteCache(&connection, before);
}

LargeWriteCache::~LargeWriteCache() {
  if (connection_ != nullptr) (void)connection_->execute(fmt::format("PRAGMA cache_size = {}", before_));
}

}  // namespace lingrove::db

