// Storing CRDT documents in the translation database: a snapshot (full save) per document plus a
// log of changes, one row per committed change. The snapshot is rewritten on every 64th logged
// change; change rows are never deleted, and loading applies them all on top of the snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog_doc.h"
#include "db/sqlite.h"
#include "model/result.h"

namespace lingrove::db {

// The sizes behind the early-snapshot rule, as stored when the document was read.
struct StoredDocSize {
  std::size_t snapshot_bytes = 0;
  // The change rows logged since the snapshot (the last `change_count` rows): what a load
  // decodes on top of the snapshot.
  std::size_t recent_change_bytes = 0;
};

struct LocaleDoc {
  CatalogDocument doc;
  std::int64_t doc_id = 0;
  std::int64_t change_count = 0;
  StoredDocSize stored;
};

// One change row as a load reads it.
struct StoredChangeRow {
  std::vector<std::uint8_t> hash;
  std::vector<std::uint8_t> bytes;
  bool deferred = false;  // bytes not read: the snapshot is expected to hold the change
};

// The stored form of one document: its snapshot and its change rows in log order.
struct StoredDoc {
  std::int64_t doc_id = 0;
  std::int64_t change_count = 0;  // through `stored_change_count`
  std::vector<std::uint8_t> snapshot;
  std::vector<StoredChangeRow> changes;
  StoredDocSize size() const;
};

struct DocSnapshot {
  std::vector<std::uint8_t> doc_snapshot;
  std::vector<std::uint8_t> heads;  // 32 bytes per head, ascending, no separator
};

struct DocChange {
  crdt::ChangeHash change_hash{};
  std::vector<std::uint8_t> change_bytes;  // exactly the new change chunk
  std::vector<std::uint8_t> heads;
  std::string actor_id;  // lower-case hexadecimal
};

// A snapshot is rewritten when the count of changes logged since the last one would pass this.
inline constexpr std::int64_t kChangesPerSnapshot = 63;

// A `change_count` as read from a document row. The column is only ever written as 0..63; any
// other value (a damaged or foreign row) reads as 63, so the next logged change writes a fresh
// snapshot and the count starts again from 0 instead of overflowing.
std::int64_t stored_change_count(std::int64_t column_value);
// Whether logging one more change after `change_count` rewrites the snapshot.
bool snapshot_due(std::int64_t change_count);

// The snapshot is also rewritten early, when the changes a load would decode on top of it (the
// new one included) pass both this size and the snapshot's own: after a first import or a sync
// that rewrote much of a catalogue, loads then decode one document chunk instead of replaying the
// whole history, while small edits keep the every-64th-change rhythm.
inline constexpr std::size_t kEarlySnapshotChangeBytes = 64 * 1024;
bool snapshot_due(std::int64_t change_count, const StoredDocSize& stored, std::size_t change_bytes);

Result<LocaleDoc> load_or_create_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                            bool source_is_fluent);

// Commits the document's open transaction and logs it; none when there was nothing to commit.
// The change row and the document row are written in one transaction.
Result<std::optional<crdt::ChangeHash>> persist_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                                  crdt::Document& doc, std::int64_t change_count,
                                                                  const std::optional<std::string>& author_person_id,
                                                                  const std::optional<std::string>& author_label,
                                                                  const std::optional<std::string>& message);

// The logging half of `persist_locale_doc_change`, for a change committed earlier (documents of
// several locales can be edited and committed at once, off the connection's thread).
Result<std::optional<crdt::ChangeHash>> log_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                              crdt::Document& doc, std::int64_t change_count,
                                                              const DocChange& change,
                                                              const std::optional<std::string>& author_person_id,
                                                              const std::optional<std::string>& author_label,
                                                              const std::optional<std::string>& message);

DocSnapshot save_doc_snapshot(crdt::Document& doc);
std::optional<DocChange> commit_doc_change(crdt::Document& doc, const std::optional<std::string>& message);
Result<crdt::Document> load_doc_with_changes(const std::vector<std::uint8_t>& snapshot,
                                             const std::vector<std::vector<std::uint8_t>>& changes);
// The snapshot with the change rows it does not hold yet applied in log order. A row whose hash
// the document already holds repeats that change and is not decoded again (the library would
// skip it after decoding): a document whose snapshot is current loads in one decoding pass.
//
// A row read without its bytes (see `read_locale_doc`) whose change the snapshot turns out not to
// hold fails the load; with `missing_deferred` given, that failure sets it, and reading the rows
// whole and loading again gives the document.
Result<crdt::Document> load_stored_doc(const StoredDoc& stored, bool* missing_deferred = nullptr);

// The row of (project, locale) with its change rows; none when the locale has no document yet.
// With `defer_snapshotted`, only the changes logged since the snapshot was written (and rows with a
// hash of another length) are read with their bytes: every older one was logged before the
// snapshot, by a sync that held it, so a large first import is not read again on every sync.
Result<std::optional<StoredDoc>> read_locale_doc(Connection& connection, std::int64_t project_id,
                                                 const std::string& locale, bool defer_snapshotted = false);
// Inserts the row of a new document (its snapshot, count 0) and returns its id.
Result<std::int64_t> insert_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                       crdt::Document& doc);

// Writes a change committed earlier: its row, then the document row's heads and count, or a new
// snapshot when `snapshot` (the full save taken right after the commit) is given.
Result<void> write_locale_doc_change(Connection& connection, std::int64_t doc_id, std::int64_t change_count,
                                     const DocChange& change, const std::optional<DocSnapshot>& snapshot,
                                     const std::optional<std::string>& author_person_id,
                                     const std::optional<std::string>& author_label,
                                     const std::optional<std::string>& message);
// The stored sizes of a document row, read back from the database.
Result<StoredDocSize> stored_locale_doc_size(Connection& connection, std::int64_t doc_id, std::int64_t change_count);

std::vector<std::uint8_t> heads_blob(const crdt::Document& doc);
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace lingrove::db
