// The read model of synced catalogues: `entries` rows of an ingested file and the documents of the
// trigram search index over entry keys and texts. Search documents go in multi-row statements: the
// index triggers dominate the cost of a sync, and a document whose key and content did not change
// is only touched (its `updated_at`), so the triggers leave it alone.
//
// Updates that touch many rows at once say OR FAIL: the values they set (a time, a change hash)
// cannot break a constraint, so the outcome is that of the default ABORT, but SQLite then keeps no
// statement journal, which would copy every page the statement rewrites into a temporary file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/crdt/document.h"
#include "db/indexed_file.h"
#include "db/sqlite.h"
#include "model/result.h"
#include "model/text_blocks.h"

namespace lingrove::db {

enum class SearchDocType : std::uint8_t {
  Message,
  Term,
  Attribute,
  Comment,
  ResourceComment,
  Annotation,
  GlossaryTerm,
};

std::string_view search_doc_type_name(SearchDocType type);

// The `attributes_json` column of an entry: a compact JSON object, names in their order.
std::string attributes_json(const TextMap& attributes);
// The same, appended to `out` (which keeps its capacity from one entry to the next).
void append_attributes_json(std::string& out, const TextMap& attributes);

// One stored `entries` row of a file, every column that an ingest compares. The texts and bytes
// are views into the `StoredEntryRows` that read them.
struct StoredEntryRow {
  std::int64_t id = 0;
  std::string_view kind;
  std::string_view key;
  std::string_view raw_body;
  std::string_view attributes_json;
  std::optional<std::string_view> comment;
  std::int64_t semantic_hash = 0;
  std::string_view preview;
  std::int64_t is_empty = 0;
  std::optional<std::span<const std::uint8_t>> ir_postcard;
  std::string_view diagnostics_json;
};

// The rows of one file with their column values copied into a few large blocks: a file of many
// entries is read without an allocation per value. Moving the rows keeps the views valid.
class StoredEntryRows {
 public:
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const StoredEntryRow& operator[](std::size_t index) const { return rows_[index]; }
  std::vector<StoredEntryRow>::const_iterator begin() const { return rows_.begin(); }
  std::vector<StoredEntryRow>::const_iterator end() const { return rows_.end(); }

  void reserve(std::size_t rows) { rows_.reserve(rows); }
  // Appends a row, copying the values its views point at (a statement's, say).
  StoredEntryRow& add(const StoredEntryRow& row);

 private:
  std::string_view copy(std::string_view bytes) { return texts_.copy(bytes); }

  std::vector<StoredEntryRow> rows_;
  TextBlocks texts_;
};

// The rows of one file, in one query.
Result<StoredEntryRows> read_file_entry_rows(Connection& connection, std::int64_t project_id,
                                             const std::string& locale, std::int64_t file_id);

// Whether the rows, as read, name the file's entries one for one in the same order (a re-ingest of
// a file whose keys did not change): row i is then the row of entry i, and no entry is new, lost
// or repeated, so no key needs looking up.
bool rows_match_entries(const StoredEntryRows& rows, const IndexedFile& file);

// Search documents written together, in one statement for the upserts and one for the deletes.
// The statements read the batch's rows in place, through a table-valued function over the row list
// bound as a pointer, with no text encoding and parsing between. Every statement that writes the
// index while it holds buffered terms writes them out as a segment of their own, so fewer, larger
// batches also mean fewer segments to merge.
class SearchDocBatch {
 public:
  // A blank content (after trimming) deletes the document instead.
  void upsert(SearchDocType type, std::string_view entry_key, std::string_view source_ref, std::string_view content);
  void remove(SearchDocType type, std::string_view source_ref);
  bool empty() const { return upserts_.empty() && deletes_.empty(); }
  // The deletes, then the upserts, with this moment as their time; the batch is empty afterwards.
  Result<void> write(Connection& connection, std::int64_t project_id, const std::string& locale);

  // One document of the batch, its texts in the batch's blocks (a delete has no key or content).
  struct Row {
    std::string_view doc_type;
    std::string_view entry_key;
    std::string_view source_ref;
    std::string_view content;
  };

 private:
  std::vector<Row> upserts_;
  std::vector<Row> deletes_;
  std::unique_ptr<TextBlocks> texts_ = std::make_unique<TextBlocks>();
};

// Replaces the rows of one ingested file; returns the number of entries written. Entries that are
// still present keep their row ids.
Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash);
// The same with the file's rows as `read_file_entry_rows` read them, when nothing has written
// them since (none: read them here). Without `stamp_unchanged` the rows whose columns are all the
// same are left as they are, for a caller that sets every row's change hash and time afterwards.
Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash,
                                           std::optional<StoredEntryRows> existing,
                                           bool stamp_unchanged = true);
// The same, where the search documents of a file that had no rows yet join `pending` for the
// caller to write once its files are done (with their locale as given here), rather than being
// written per file. Whatever `pending` holds is written first when this file's rows could share
// documents with it. With `entry_docs_touched`, `touch_only_file_entry_docs` has given the
// documents of the file, its locale's only one, their time in this transaction already.
Result<std::uint64_t> replace_file_entries(Connection& connection, std::int64_t project_id, const std::string& locale,
                                           std::int64_t file_id, const IndexedFile& file,
                                           const std::optional<crdt::ChangeHash>& change_hash,
                                           std::optional<StoredEntryRows> existing, bool stamp_unchanged,
                                           SearchDocBatch& pending, bool entry_docs_touched = false);

// When the file is its locale's only one: gives every entry document of the locale (message, term,
// comment and attribute) the time `now`, as its re-ingest does to the documents of its unchanged
// entries, and says so. It needs nothing of the file's new text, so a caller may do it while the
// file is still being indexed (or its rows read); the changed, new and lost entries' documents are
// written by the re-ingest after.
Result<bool> touch_only_file_entry_docs(Connection& connection, std::int64_t project_id, const std::string& locale,
                                        std::int64_t file_id, std::int64_t now);

Result<void> delete_entry_search_docs(Connection& connection, std::int64_t project_id, std::int64_t entry_id);

// A blank content (after trimming) deletes the document instead.
Result<void> upsert_search_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                               SearchDocType type, std::string_view entry_key, std::string_view source_ref,
                               std::string_view content);

Result<void> delete_search_doc(Connection& connection, std::int64_t project_id, SearchDocType type,
                               std::string_view source_ref);

}  // namespace lingrove::db

namespace lingrove::db {

// A full-text index keeps the terms of new documents in memory and writes them out as a new
// segment whenever that buffer passes its size (1 MB unless configured), merging segments as they
// pile up; a larger buffer makes fewer, larger segments and less merging. A writer of many
// documents raises the buffer of both indexes (search documents, translation memory) for its
// transaction and restores them before it commits, so the stored configuration stays as the schema
// made it; an index whose buffer is configured in the database is left alone. Query results do
// not depend on the buffer.
inline constexpr std::int64_t kFullTextDefaultBuffer = 1024 * 1024;
inline constexpr std::int64_t kLargeWriteFullTextBuffer = 64 << 20;
using WidenedIndexBuffers = std::array<bool, 2>;
Result<WidenedIndexBuffers> widen_full_text_buffers(Connection& connection, std::int64_t bytes);
Result<void> restore_full_text_buffers(Connection& connection, const WidenedIndexBuffers& widened);
// Sets the buffers this writer widened to `bytes` (restored the same way); a configured one stays.
Result<void> resize_widened_full_text_buffers(Connection& connection, const WidenedIndexBuffers& widened,
                                              std::int64_t bytes);
// The buffer of a one-pass rebuild of an index (see DeferredSearchIndex): it runs once the rows
// are written and their documents freed, when memory allows a buffer that holds most of an index
// of a million documents, so that its segments are few and seldom merged.
inline constexpr std::int64_t kRebuildFullTextBuffer = 256 << 20;

// A large write into an empty search-document table builds the index in one pass at its end
// instead of row by row through the triggers: while this is held the connection's triggers are
// off, and `finish` turns them on again and rebuilds the index from the table, in rowid order,
// in the same transaction. Trigger by trigger, every statement that writes the index leaves its
// terms as a segment of their own, and the segments are merged again and again as they pile up;
// the rebuild writes each term list once. The translation memory's index, kept by triggers too,
// is built the same way when its table was empty as well; otherwise `before_memory_writes` turns
// the triggers on (and builds the search index) before the memory is written. Dropped
// unfinished (a write that failed and is rolled back), it only turns the triggers on again.
class DeferredSearchIndex {
 public:
  // None when the search table holds documents already (or the connection's triggers are off).
  static Result<std::optional<DeferredSearchIndex>> begin(Connection& connection);
  DeferredSearchIndex(DeferredSearchIndex&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)),
        memory_too_(other.memory_too_),
        search_built_(other.search_built_) {}
  DeferredSearchIndex& operator=(DeferredSearchIndex&&) = delete;
  ~DeferredSearchIndex();

  Result<void> before_memory_writes();
  // Builds the search index now, with the triggers still off, once no search document is left to
  // write; `finish` then only builds the memory's index.
  Result<void> build_search_index();
  Result<void> finish();

 private:
  DeferredSearchIndex(Connection* connection, bool memory_too) : connection_(connection), memory_too_(memory_too) {}
  Connection* connection_;  // null once finished
  bool memory_too_;
  bool search_built_ = false;
};

}  // namespace lingrove::db
