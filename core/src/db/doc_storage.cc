#include "db/doc_storage.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/sha256.h"

namespace lingrove::db {

std::string hex_lower(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

std::int64_t stored_change_count(std::int64_t column_value) {
  if (column_value < 0 || column_value > kChangesPerSnapshot) return kChangesPerSnapshot;
  return column_value;
}

bool snapshot_due(std::int64_t change_count) { return stored_change_count(change_count) >= kChangesPerSnapshot; }

std::vector<std::uint8_t> heads_blob(const crdt::Document& doc) {
  std::vector<std::uint8_t> blob;
  for (const auto& head : doc.heads()) blob.insert(blob.end(), head.begin(), head.end());  // heads() is ascending
  return blob;
}

DocSnapshot save_doc_snapshot(crdt::Document& doc) {
  DocSnapshot snapshot;
  snapshot.doc_snapshot = doc.save();
  snapshot.heads = heads_blob(doc);
  return snapshot;
}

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

Result<LocaleDoc> load_or_create_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                            bool source_is_fluent) {
  // Looking up and creating the row in one immediate transaction: two processes syncing a new
  // locale at once get one document row.
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, doc_snapshot, change_count FROM automerge_docs "
                                       "WHERE project_id = ?1 AND locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool found, select.step());
  if (found) {
    const std::int64_t doc_id = select.column_int(0);
    const auto snapshot = select.column_blob(1);
    const std::int64_t change_count = stored_change_count(select.column_int(2));
    select.reset();
    std::vector<std::vector<std::uint8_t>> changes;
    LINGROVE_TRY_ASSIGN(auto rows, connection.prepare_cached(
                                       "SELECT change_bytes FROM automerge_changes WHERE doc_id = ?1 ORDER BY id"));
    rows.bind(1, doc_id);
    for (;;) {
      LINGROVE_TRY_ASSIGN(const bool row, rows.step());
      if (!row) break;
      changes.push_back(rows.column_blob(0));
    }
    auto doc = load_doc_with_changes(snapshot, changes);
    if (!doc) {
      return CoreError::storage(
          fmt::format("{} (document {} of locale '{}')", doc.error().text(), doc_id, locale));
    }
    LINGROVE_TRY(transaction.commit());
    return LocaleDoc{std::move(*doc), doc_id, change_count};
  }
  select.reset();
  LINGROVE_TRY_ASSIGN(CatalogDocument doc, write_catalog_doc(source_is_fluent));
  const DocSnapshot snapshot = save_doc_snapshot(doc);
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO automerge_docs (project_id, locale, doc_snapshot, heads, "
                                       "change_count, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5)"));
  insert.bind(1, project_id).bind(2, locale).bind_blob(3, snapshot.doc_snapshot).bind_blob(4, snapshot.heads).bind(5, now_ms());
  LINGROVE_TRY(insert.run());
  const std::int64_t doc_id = connection.last_insert_rowid();
  LINGROVE_TRY(transaction.commit());
  return LocaleDoc{std::move(doc), doc_id, 0};
}

Result<std::optional<crdt::ChangeHash>> persist_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                                  crdt::Document& doc, std::int64_t change_count,
                                                                  const std::optional<std::string>& author_person_id,
                                                                  const std::optional<std::string>& author_label,
                                                                  const std::optional<std::string>& message) {
  const std::optional<DocChange> change = commit_doc_change(doc, message);
  if (!change) return std::optional<crdt::ChangeHash>();
  return log_locale_doc_change(connection, doc_id, doc, change_count, *change, author_person_id, author_label,
                               message);
}

Result<std::optional<crdt::ChangeHash>> log_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                              crdt::Document& doc, std::int64_t change_count,
                                                              const DocChange& change,
                                                              const std::optional<std::string>& author_person_id,
                                                              const std::optional<std::string>& author_label,
                                                              const std::optional<std::string>& message) {
  const std::int64_t now = now_ms();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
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
  const std::int64_t count = stored_change_count(change_count);
  if (snapshot_due(count)) {
    const DocSnapshot snapshot = save_doc_snapshot(doc);
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE automerge_docs SET doc_snapshot = ?2, heads = ?3, change_count = 0, "
                                         "updated_at = ?4 WHERE id = ?1"));
    update.bind(1, doc_id).bind_blob(2, snapshot.doc_snapshot).bind_blob(3, snapshot.heads).bind(4, now);
    LINGROVE_TRY(update.run());
  } else {
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE automerge_docs SET heads = ?2, change_count = ?3, updated_at = ?4 "
                                         "WHERE id = ?1"));
    update.bind(1, doc_id).bind_blob(2, change.heads).bind(3, count + 1).bind(4, now);
    LINGROVE_TRY(update.run());
  }
  LINGROVE_TRY(transaction.commit());
  return std::optional<crdt::ChangeHash>(change.change_hash);
}

}  // namespace lingrove::db
