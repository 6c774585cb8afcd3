/*
 * Rebuilds a locale's CRDT document from its database rows and writes each new change back. A load
 * runs from `read_locale_doc` to `load_stored_doc`, which starts from the snapshot and applies the
 * rows it is not known to hold. A save runs from `commit_doc_change` through
 * `log_locale_doc_change`, which decides whether a full save is due, to `write_locale_doc_change`.
 * Both directions share `change_count`: a load takes it as the number of last rows logged after
 * the snapshot, so a caller hands back the count it was loaded with.
 */
#include "db/doc_storage.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/database.h"
#include "db/sha256.h"

namespace lingrove::db {

std::string hex_lower(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

std::int64_t stored_change_count(std::int64_t column_value) {
  // The result stays within 0..63, which lets the rest of the code cast it to an unsigned size and
  // add 1 to it without a range check of its own.
  if (column_value < 0 || column_value > kChangesPerSnapshot) return kChangesPerSnapshot;
  return column_value;
}

// A count of 62 is not due: the change is logged and the count becomes 63. A count of 63 is due,
// so the 64th change brings the snapshot. The clamp makes -1 or 1000 read as 63, and so due as
// well.
bool snapshot_due(std::int64_t change_count) { return stored_change_count(change_count) >= kChangesPerSnapshot; }

bool snapshot_due(std::int64_t change_count, const StoredDocSize& stored, std::size_t change_bytes) {
  if (snapshot_due(change_count)) return true;
  // Both limits must be passed strictly. With 98,304 bytes to replay, a snapshot of 1,000 bytes is
  // due for a rewrite and one of 200,000 bytes is not; exactly 65,536 bytes are not enough
  // whatever the snapshot's size.
  const std::size_t replayed = stored.recent_change_bytes + change_bytes;
  return replayed > kEarlySnapshotChangeBytes && replayed > stored.snapshot_bytes;
}

// Equal sets of heads give equal blobs because of the fixed order, so two blobs can be compared
// byte for byte. A document without heads gives an empty blob.
std::vector<std::uint8_t> heads_blob(const crdt::Document& doc) {
  std::vector<std::uint8_t> blob;
  for (const auto& head : doc.heads()) blob.insert(blob.end(), head.begin(), head.end());  // heads() is ascending
  return blob;
}

// The heads are read after the save and with no edit in between, so that the two columns written
// from this describe the same state of the document.
DocSnapshot save_doc_snapshot(crdt::Document& doc) {
  DocSnapshot snapshot;
  snapshot.doc_snapshot = doc.save();
  snapshot.heads = heads_blob(doc);
  return snapshot;
}

// The order matters: the commit closes the change, `save_incremental` then returns what was added
// since the last save, and the heads read last include the new change. With nothing to commit it
// returns before saving anything, and callers take the empty result as "write no row".
std::optional<DocChange> commit_doc_change(crdt::Document& doc, const std::optional<std::string>& message) {
  const auto hash = doc.commit(message);
  if (!hash) return std::nullopt;
  DocChange change;
  change.change_hash = *hash;
  change.change_bytes = doc.save_incremental();
  change.heads = heads_blob(doc);
  change.actor_id = hex_lower(doc.actor());
  return change;
}

// Hands every blob to the document in the given order, without the hash lookups of
// `load_stored_doc`, so it needs no hashes. The first blob that is refused ends the load with an
// error, and the partly built document is dropped.
Result<crdt::Document> load_doc_with_changes(const std::vector<std::uint8_t>& snapshot,
                                             const std::vector<std::vector<std::uint8_t>>& changes) {
  auto loaded = crdt::Document::load(snapshot);
  if (auto* error = std::get_if<crdt::Error>(&loaded)) return automerge_storage_error(*error);
  crdt::Document doc = std::move(std::get<crdt::Document>(loaded));
  for (const auto& blob : changes) {
    if (auto error = doc.load_incremental(blob)) return automerge_storage_error(*error);
  }
  return doc;
}

StoredDocSize StoredDoc::size() const {
  StoredDocSize size;
  size.snapshot_bytes = snapshot.size();
  // The minimum keeps the start index below from wrapping when the count claims more rows than
  // there are. With 5 rows and a count of 2 the loop adds rows 3 and 4; with 1 row and a count of
  // 62 it adds that one row.
  const std::size_t recent = std::min(changes.size(), static_cast<std::size_t>(change_count));
  for (std::size_t i = changes.size() - recent; i < changes.size(); ++i) size.recent_change_bytes += changes[i].bytes.size();
  return size;
}

namespace {

// Whether the snapshot was saved with the first `count` rows, as far as is known without hashing
// the changes of a loaded document: a snapshot is written in the transaction that logs its last
// change, read with every row before it, so that change is its head and it holds at least as many
// changes as there are rows. A change count that claims too few rows names a later row last; one
// that claims too many leaves a row it holds to be applied, which skips it.
bool saved_with_rows(const crdt::Document& doc, const std::vector<StoredChangeRow>& rows, std::size_t count) {
  // Zero is refused before `rows[count - 1]` is read; the caller then starts at row 0, which is
  // where it would start anyway. More rows than the document has changes means that it lacks at
  // least one: 3 rows against 2 changes.
  if (count == 0 || count > doc.change_count()) return false;
  const std::vector<std::uint8_t>& last = rows[count - 1].hash;
  const std::vector<crdt::ChangeHash> heads = doc.heads();
  return std::any_of(heads.begin(), heads.end(), [&](const crdt::ChangeHash& head) {
    // Comparing with both ends given also compares the lengths, so a stored hash that is not 32
    // bytes long simply matches no head.
    return std::equal(last.begin(), last.end(), head.begin(), head.end());
  });
}

}  // namespace

// Traced with 5 rows and a count of 2: `older` is 3. If the hash of row 2 is a head of the
// snapshot, the loop starts at row 3 and applies rows 3 and 4 without a lookup. If it is not, the
// loop starts at row 0, looks up rows 0 to 2, applies those the document lacks, and then applies
// rows 3 and 4.
Result<crdt::Document> load_stored_doc(const StoredDoc& stored, bool* missing_deferred) {
  auto loaded = crdt::Document::load(stored.snapshot);
  if (auto* error = std::get_if<crdt::Error>(&loaded)) return automerge_storage_error(*error);
  crdt::Document doc = std::move(std::get<crdt::Document>(loaded));
  crdt::ChangeHash hash{};
  // The last `change_count` rows were logged after the snapshot was saved: the snapshot does not
  // hold them, and asking it would make a loaded document hash every change it has. Applying them
  // skips any it holds all the same.
  const std::size_t recent = std::min(stored.changes.size(), static_cast<std::size_t>(stored.change_count));
  // Cannot wrap, as `recent` is at most the number of rows. A count larger than that makes `older`
  // 0, and every row is then taken as logged after the snapshot.
  const std::size_t older = stored.changes.size() - recent;
  // The rows before those are the snapshot's own when it was saved with the last of them: each
  // is looked up only otherwise (a lookup hashes every change of the loaded document, the whole
  // history with its first import, on every load once a snapshot follows its first changes).
  const std::size_t from = saved_with_rows(doc, stored.changes, older) ? older : 0;
  for (std::size_t i = from; i < stored.changes.size(); ++i) {
    const StoredChangeRow& row = stored.changes[i];
    // A deferred row is looked up even among the last rows: it has no bytes to apply, so the only
    // way past it is that the document holds its change.
    const bool after_snapshot = i >= older && !row.deferred;
    // The length is checked because the copy goes into an array of fixed size. A row with a hash
    // of another length cannot be looked up and goes on to have its bytes applied.
    if (!after_snapshot && row.hash.size() == hash.size()) {
      std::copy(row.hash.begin(), row.hash.end(), hash.begin());
      if (doc.has_change(hash)) continue;
    }
    if (row.deferred) {
      // The flag is set here and never cleared, so the caller starts it at false. It tells this
      // failure, which a full read can cure, from bytes the library refuses.
      if (missing_deferred != nullptr) *missing_deferred = true;
      return CoreError::storage("automerge error: a change older than the snapshot is missing from it");
    }
    if (auto error = doc.load_incremental(row.bytes)) return automerge_storage_error(*error);
  }
  return doc;
}

Result<std::optional<StoredDoc>> read_locale_doc(Connection& connection, std::int64_t project_id,
                                                 const std::string& locale, bool defer_snapshotted) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, doc_snapshot, change_count FROM automerge_docs "
                                       "WHERE project_id = ?1 AND locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool found, select.step());
  // No row is a normal answer, an empty optional inside a successful result; only a database
  // failure is an error.
  if (!found) return std::optional<StoredDoc>();
  StoredDoc stored;
  stored.doc_id = select.column_int(0);
  stored.snapshot = select.column_blob(1);
  stored.change_count = stored_change_count(select.column_int(2));
  // The columns are copied out before this, since a reset statement has no current row. Without
  // the reset the cached statement would stay active in SQLite while the next ones run.
  select.reset();
  if (defer_snapshotted) {
    // Two passes: which rows are the recent ones is counted from the end, so the ids and hashes of
    // all rows are read first and the bytes are fetched afterwards, by id, for the rows that need
    // them.
    LINGROVE_TRY_ASSIGN(auto rows, connection.prepare_cached(
                                       "SELECT id, change_hash FROM automerge_changes WHERE doc_id = ?1 ORDER BY id"));
    rows.bind(1, stored.doc_id);
    std::vector<std::int64_t> ids;
    for (;;) {
      LINGROVE_TRY_ASSIGN(const bool row, rows.step());
      if (!row) break;
      ids.push_back(rows.column_int(0));
      stored.changes.push_back(StoredChangeRow{rows.column_blob(1), {}, true});
    }
    const std::size_t recent = std::min(ids.size(), static_cast<std::size_t>(stored.change_count));
    LINGROVE_TRY_ASSIGN(auto bytes, connection.prepare_cached(
                                        "SELECT change_bytes FROM automerge_changes WHERE id = ?1"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      StoredChangeRow& change = stored.changes[i];
      // With 100 rows and a count of 3, rows 0 to 96 stay deferred and rows 97 to 99 are read. An
      // older row whose hash has another length is read too, because `load_stored_doc` can only
      // apply it, not look it up.
      if (i < ids.size() - recent && change.hash.size() == crdt::ChangeHash{}.size()) continue;
      bytes.bind(1, ids[i]);
      LINGROVE_TRY_ASSIGN(const bool row, bytes.step());
      if (row) change.bytes = bytes.column_blob(0);
      // SQLite refuses to bind a statement that is still on a row, so the reset has to come before
      // the next id.
      bytes.reset();
      change.deferred = false;
    }
    return std::optional<StoredDoc>(std::move(stored));
  }
  LINGROVE_TRY_ASSIGN(auto rows, connection.prepare_cached(
                                     "SELECT change_hash, change_bytes FROM automerge_changes WHERE doc_id = ?1 "
                                     "ORDER BY id"));
  rows.bind(1, stored.doc_id);
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, rows.step());
    if (!row) break;
    stored.changes.push_back(StoredChangeRow{rows.column_blob(0), rows.column_blob(1)});
  }
  return std::optional<StoredDoc>(std::move(stored));
}

// The changes a new document starts with are in its snapshot alone and get no change row, which is
// why the count begins at 0. The row id is read straight after the insert, before another insert
// on this connection can replace it.
Result<std::int64_t> insert_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                       crdt::Document& doc) {
  const DocSnapshot snapshot = save_doc_snapshot(doc);
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO automerge_docs (project_id, locale, doc_snapshot, heads, "
                                       "change_count, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5)"));
  insert.bind(1, project_id).bind(2, locale).bind_blob(3, snapshot.doc_snapshot).bind_blob(4, snapshot.heads).bind(5, now_ms());
  LINGROVE_TRY(insert.run());
  return connection.last_insert_rowid();
}

Result<LocaleDoc> load_or_create_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                            bool source_is_fluent) {
  // Looking up and creating the row in one immediate transaction: two processes syncing a new
  // locale at once get one document row.
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(auto stored, read_locale_doc(connection, project_id, locale));
  if (stored) {
    // The rows were read with their bytes, so this load cannot fail for a deferred row. On failure
    // the function returns without committing, and the error gains the document id and the locale,
    // which the library's text lacks.
    auto doc = load_stored_doc(*stored);
    if (!doc) {
      return CoreError::storage(
          fmt::format("{} (document {} of locale '{}')", doc.error().text(), stored->doc_id, locale));
    }
    LINGROVE_TRY(transaction.commit());
    return LocaleDoc{std::move(*doc), stored->doc_id, stored->change_count, stored->size()};
  }
  LINGROVE_TRY_ASSIGN(CatalogDocument doc, write_catalog_doc(source_is_fluent));
  LINGROVE_TRY_ASSIGN(const std::int64_t doc_id, insert_locale_doc(connection, project_id, locale, doc));
  LINGROVE_TRY(transaction.commit());
  return LocaleDoc{std::move(doc), doc_id, 0, {}};
}

Result<std::optional<crdt::ChangeHash>> persist_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                                  crdt::Document& doc, std::int64_t change_count,
                                                                  const std::optional<std::string>& author_person_id,
                                                                  const std::optional<std::string>& author_label,
                                                                  const std::optional<std::string>& message) {
  // When the edit left nothing to commit, neither table is touched, and `updated_at` keeps its old
  // value.
  const std::optional<DocChange> change = commit_doc_change(doc, message);
  if (!change) return std::optional<crdt::ChangeHash>();
  return log_locale_doc_change(connection, doc_id, doc, change_count, *change, author_person_id, author_label,
                               message);
}

Result<StoredDocSize> stored_locale_doc_size(Connection& connection, std::int64_t doc_id, std::int64_t change_count) {
  // length() of a blob column is read from the record header, without the blob's pages.
  LINGROVE_TRY_ASSIGN(auto select,
                      connection.prepare_cached(
                          "SELECT (SELECT length(doc_snapshot) FROM automerge_docs WHERE id = ?1), "
                          "CASE WHEN ?2 < 0 THEN 0 ELSE (SELECT COALESCE(SUM(length(change_bytes)), 0) "
                          "FROM automerge_changes WHERE doc_id = ?1 AND id > COALESCE((SELECT id FROM "
                          "automerge_changes WHERE doc_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2), 0)) END"));
  select.bind(1, doc_id).bind(2, stored_change_count(change_count) - 1);
  LINGROVE_TRY_ASSIGN(const bool row, select.step());
  StoredDocSize size;
  if (row) {
    // The floor at 0 keeps a negative number from turning into a huge unsigned size, which would
    // distort the early-snapshot rule.
    size.snapshot_bytes = static_cast<std::size_t>(std::max<std::int64_t>(select.column_int(0), 0));
    size.recent_change_bytes = static_cast<std::size_t>(std::max<std::int64_t>(select.column_int(1), 0));
  }
  return size;
}

// `doc` must still be in the state that `change` was committed in: a snapshot taken here saves the
// document as it is now, and a later edit would enter it without a change row.
Result<std::optional<crdt::ChangeHash>> log_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                              crdt::Document& doc, std::int64_t change_count,
                                                              const DocChange& change,
                                                              const std::optional<std::string>& author_person_id,
                                                              const std::optional<std::string>& author_label,
                                                              const std::optional<std::string>& message) {
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  // The size is read before the new row is inserted, so the bytes of the new change are passed to
  // `snapshot_due` separately. The transaction is already open, which ties this reading to the
  // write that is based on it.
  LINGROVE_TRY_ASSIGN(const StoredDocSize size, stored_locale_doc_size(connection, doc_id, change_count));
  std::optional<DocSnapshot> snapshot;
  if (snapshot_due(change_count, size, change.change_bytes.size())) snapshot = save_doc_snapshot(doc);
  LINGROVE_TRY(write_locale_doc_change(connection, doc_id, change_count, change, snapshot, author_person_id,
                                       author_label, message));
  LINGROVE_TRY(transaction.commit());
  return std::optional<crdt::ChangeHash>(change.change_hash);
}

Result<void> write_locale_doc_change(Connection& connection, std::int64_t doc_id, std::int64_t change_count,
                                     const DocChange& change, const std::optional<DocSnapshot>& snapshot,
                                     const std::optional<std::string>& author_person_id,
                                     const std::optional<std::string>& author_label,
                                     const std::optional<std::string>& message) {
  // Taken once, so that the change row and the document row carry the same time.
  const std::int64_t now = now_ms();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  // `OR IGNORE` lets an insert that breaks a uniqueness constraint pass without an error and
  // without a row. The document row is updated all the same, so the count can run ahead of the
  // rows, which the minimum in the load allows for.
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT OR IGNORE INTO automerge_changes (doc_id, change_hash, change_bytes, "
                                       "actor_id, author_person_id, author_label, message, created_at) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  insert.bind(1, doc_id)
      .bind_blob(2, change.change_hash)
      .bind_blob(3, change.change_bytes)
      .bind(4, change.actor_id)
      .bind(5, author_person_id)
      .bind(6, author_label)
      .bind(7, message)
      .bind(8, now);
  LINGROVE_TRY(insert.run());
  if (snapshot) {
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE automerge_docs SET doc_snapshot = ?2, heads = ?3, change_count = 0, "
                                         "updated_at = ?4 WHERE id = ?1"));
    update.bind(1, doc_id).bind_blob(2, snapshot->doc_snapshot).bind_blob(3, snapshot->heads).bind(4, now);
    LINGROVE_TRY(update.run());
  } else {
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE automerge_docs SET heads = ?2, change_count = ?3, updated_at = ?4 "
                                         "WHERE id = ?1"));
    // Called from `log_locale_doc_change`, this branch sees a count of at most 62 and so writes at
    // most 63; a count of 63 or one out of range has already led to a snapshot.
    update.bind(1, doc_id).bind_blob(2, change.heads).bind(3, stored_change_count(change_count) + 1).bind(4, now);
    LINGROVE_TRY(update.run());
  }
  // The result of the commit is the result of the function, so a commit that fails is not reported
  // as a logged change.
  return transaction.commit();
}

}  // namespace lingrove::db
