// Bringing the translation database in step with a project's source catalogues on disk. One run is
// one write transaction: it either lands whole (fingerprints, documents, entries, search documents,
// translation state) or leaves the database as it was, so an interrupted or failed run is simply
// redone by the next one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config.h"
#include "db/catalog_doc.h"
#include "db/database.h"
#include "db/indexed_file.h"

namespace lingrove::db {

struct SyncReport {
  std::int64_t project_id = 0;
  std::uint64_t files_checked = 0;
  std::uint64_t files_ingested = 0;
  std::uint64_t locales_changed = 0;
  std::uint64_t entries_upserted = 0;
  std::uint64_t stale_entries = 0;
};

struct KnownSourceFile {
  std::int64_t id = 0;
  std::optional<std::int64_t> disk_hash;
  std::optional<std::int64_t> disk_mtime_ms;
};

using KnownSourceFiles = std::unordered_map<std::string, KnownSourceFile>;

struct ChangedSourceFile {
  std::filesystem::path path;
  std::string rel_path;
  bool is_flat_file = false;
  std::string text;
  std::uint64_t disk_hash = 0;
  std::int64_t disk_mtime_ms = 0;
};

// Call from a thread outside the blocking pool: the locales' reading, indexing and document work
// is handed to the pool while this thread writes the rows, waiting on the pool's results.
Result<SyncReport> sync_project_from_disk(TranslationDatabase& db, const std::filesystem::path& root,
                                          const LingroveConfig& config);

// (rel_path, is_flat_file): the path below the locale's directory with '/' between components, or
// the file name of a flat file in the source directory.
std::pair<std::string, bool> relative_source_path(const std::filesystem::path& source_dir, const std::string& locale,
                                                  const std::filesystem::path& path);

// The modification time in milliseconds since the epoch; 0 when unknown or before 1970.
std::int64_t file_mtime_ms(const std::filesystem::path& path);

Result<KnownSourceFiles> known_source_files(Connection& connection, std::int64_t project_id,
                                            const std::string& locale);
Result<std::int64_t> upsert_source_file(Connection& connection, std::int64_t project_id, const std::string& locale,
                                        const ChangedSourceFile& file, const IndexedFile& indexed);
// One entries row of a file: id, entry_kind, entry_key.
struct EntryRef {
  std::int64_t id = 0;
  std::string kind;
  std::string key;
};

Result<std::vector<EntryRef>> file_entry_refs(Connection& connection, std::int64_t project_id,
                                              std::int64_t file_id);
// The rows of a vanished file: its entries with their search documents, its resource-comment
// document and its source_files row. The document side is left to the caller.
Result<void> delete_source_file_rows(Connection& connection, std::int64_t project_id, std::int64_t file_id);
Result<void> delete_source_file(Connection& connection, CatalogDocument& doc, std::int64_t project_id,
                                std::int64_t file_id);
Result<void> upsert_resource_comment_search_doc(Connection& connection, std::int64_t project_id,
                                                const std::string& locale, std::int64_t file_id,
                                                const std::vector<std::string>& resource_comments);

// A write of at least this many source bytes (a sync's first import or large change, a large
// glossary import) writes its search documents and memory rows with the full-text indexes' term
// buffers raised to kLargeWriteFullTextBuffer: with the default 1 MB an index writes and merges a
// new segment many times per catalogue file.
inline constexpr std::uint64_t kLargeWriteBytes = 1u << 20;

// While a large commit writes its pages to the log, the kernel is asked every few milliseconds to
// start writing out what has been written so far. The commit then syncs the log as before, but
// finds most of it on the disk already instead of starting all of it at once. Nothing SQLite does
// or guarantees changes; a log that cannot be opened is simply left to the sync. Held around the
// commit of a large write.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(Connection& connection);
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;
  ~EarlyWriteback();

 private:
  void run();
  int log_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// Raises the connection's page cache for one large write, in proportion to its source bytes and
// up to a bound, and sets it back however the write ends: the indexes with scattered keys (search
// documents by reference, translation state by key) outgrow the connection's cache, and every page
// evicted before the commit is written to the log again each time it is changed. A cache already
// as large stays as it is.
class LargeWriteCache {
 public:
  static Result<LargeWriteCache> raise(Connection& connection, std::uint64_t source_bytes);
  LargeWriteCache(LargeWriteCache&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), before_(other.before_) {}
  LargeWriteCache& operator=(LargeWriteCache&&) = delete;
  ~LargeWriteCache();

 private:
  LargeWriteCache(Connection* connection, std::int64_t before) : connection_(connection), before_(before) {}
  Connection* connection_;
  std::int64_t before_;
};

}  // namespace lingrove::db
