/*
 * Builds, edits, loads and stores the automerge document that holds one glossary. The root has the
 * glossary's own fields and a map of terms by id, and each term has a map of translations by
 * locale. A stored glossary is a snapshot row plus change rows: load_glossary_doc joins them and
 * also returns the change count, which commit_glossary_doc needs later. Committing reads the
 * stored sizes, prepares the change and perhaps a snapshot, then writes the rows in one
 * transaction. Failures from the document library or the shared db helpers are reworded to name a
 * glossary.
 */
#include "glossary/glossary_doc.h"

#include <algorithm>

#include "db/catalog_doc.h"
#include "db/database.h"
#include "db/doc_storage.h"
#include "glossary/glossary_rows.h"
#include "runtime/runtime.h"

namespace lingrove::glossary {
namespace {

using db::crdt::ObjId;
using db::crdt::ObjType;
using db::crdt::Value;

// Must match the start of the shared helpers' messages exactly; as_glossary_error recognises their
// failures by it and cuts it off.
constexpr std::string_view kCatalogPrefix = "automerge error: ";

// Turns the library's optional error, where empty means success, into a Result that the
// LINGROVE_TRY macros can pass on.
Result<void> check(std::optional<db::crdt::Error> error) {
  if (error) return automerge_glossary_error(*error);
  return {};
}

// The same for calls that yield a value or an error: the value is moved out once the error case is
// ruled out.
template <class T>
Result<T> check(db::crdt::Outcome<T> outcome) {
  if (auto* error = std::get_if<db::crdt::Error>(&outcome)) return automerge_glossary_error(*error);
  return std::move(std::get<T>(outcome));
}

// The shared document helpers name catalogue documents in their failures; a glossary's failure
// says whose document it was.
CoreError as_glossary_error(CoreError error) {
  // "automerge error: bad chunk" becomes "automerge glossary error: bad chunk". An error of
  // another kind, or without the prefix, passes through unchanged, so a database failure keeps its
  // own message.
  if (error.kind() != CoreErrorKind::Storage || !error.text().starts_with(kCatalogPrefix)) return error;
  return automerge_glossary_error(db::crdt::Error{error.text().substr(kCatalogPrefix.size())});
}

// A new text object holding the text: its characters go in as one run of inserts, which is what
// the diffing update makes of an empty text, without reading the empty text or cutting either
// into grapheme clusters.
Result<void> put_new_text(GlossaryDocument& doc, ObjId object, std::string_view key, std::string_view text) {
  LINGROVE_TRY_ASSIGN(const ObjId made, check(doc.put_object(object, key, ObjType::Text)));
  // An empty text still leaves a text object under the key, so later edits find an object to work
  // on and not a missing key.
  if (text.empty()) return {};
  return check(doc.splice_text(made, 0, 0, text));
}

// Keeps absent and empty apart: no value is stored as null, while an empty string becomes an empty
// text object.
Result<void> put_new_optional_text(GlossaryDocument& doc, ObjId object, std::string_view key,
                                   const std::optional<std::string>& text) {
  if (text) return put_new_text(doc, object, key, *text);
  return check(doc.put(object, key, std::monostate{}));
}

}  // namespace

// The operations of the comparing writer on an absent term, in its order, without reading
// anything back.
Result<void> write_new_glossary_term_doc(GlossaryDocument& doc, ObjId terms, const GlossaryTerm& term) {
  // Precondition: the id holds no term map yet. Since nothing is read or compared here, calling
  // this for an existing term would put a new object under its id instead of editing the old one;
  // write_glossary_term_doc checks that first.
  LINGROVE_TRY_ASSIGN(const ObjId map, check(doc.put_object(terms, term.id, ObjType::Map)));
  LINGROVE_TRY(put_new_text(doc, map, "term", term.term));
  LINGROVE_TRY(check(doc.put(map, "case_sensitive", term.case_sensitive)));
  LINGROVE_TRY(check(doc.put(map, "exact_match", term.exact_match)));
  if (term.part_of_speech) {
    LINGROVE_TRY(check(doc.put(map, "part_of_speech", *term.part_of_speech)));
  } else {
    // A missing value is written as null, so the key is present in the term's map either way.
    LINGROVE_TRY(check(doc.put(map, "part_of_speech", std::monostate{})));
  }
  LINGROVE_TRY(put_new_optional_text(doc, map, "definition", term.definition));
  LINGROVE_TRY(put_new_optional_text(doc, map, "notes", term.notes));
  LINGROVE_TRY(put_new_optional_text(doc, map, "replacement", term.replacement));
  // Made even when the term has no translations, so a new term has the map that the comparing
  // writer later asks for.
  LINGROVE_TRY_ASSIGN(const ObjId translations, check(doc.put_object(map, "translations", ObjType::Map)));
  for (const auto& [locale, translation] : term.translations) {
    LINGROVE_TRY_ASSIGN(const ObjId entry, check(doc.put_object(translations, locale, ObjType::Map)));
    LINGROVE_TRY(put_new_text(doc, entry, "translation", translation.translation));
    LINGROVE_TRY(put_new_optional_text(doc, entry, "notes", translation.notes));
  }
  return {};
}


// The one place where the glossary prefix is added, used for direct library failures as well as
// reworded ones.
CoreError automerge_glossary_error(const db::crdt::Error& error) {
  return CoreError::storage("automerge glossary error: " + error.text);
}

Result<db::StoredDocSize> stored_glossary_doc_size(db::Connection& connection, std::string_view glossary_id,
                                                   std::int64_t change_count) {
  // The outer SELECT has no FROM clause, so it yields one row even for a glossary with no document
  // row.
  LINGROVE_TRY_ASSIGN(auto select,
                      connection.prepare_cached(
                          "SELECT (SELECT length(doc_snapshot) FROM glossary_automerge_docs WHERE glossary_id = ?1), "
                          "CASE WHEN ?2 < 0 THEN 0 ELSE (SELECT COALESCE(SUM(length(change_bytes)), 0) "
                          "FROM glossary_automerge_changes WHERE glossary_id = ?1 AND id > COALESCE((SELECT id FROM "
                          "glossary_automerge_changes WHERE glossary_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2), 0)) "
                          "END"));
  select.bind(1, glossary_id).bind(2, change_count - 1);
  LINGROVE_TRY_ASSIGN(const bool row, select.step());
  db::StoredDocSize size;
  if (row) {
    // Clamped before the cast, as a negative number would turn into a huge unsigned size.
    size.snapshot_bytes = static_cast<std::size_t>(std::max<std::int64_t>(select.column_int(0), 0));
    size.recent_change_bytes = static_cast<std::size_t>(std::max<std::int64_t>(select.column_int(1), 0));
  }
  return size;
}

// Wraps the shared helper just to reword its failure. The calls in this code go through these
// wrappers so that a message about a glossary does not name a catalogue.
Result<ObjId> glossary_doc_map_at(GlossaryDocument& doc, ObjId parent, std::string_view key) {
  auto map = db::doc_map_at(doc, parent, key);
  if (!map) return as_glossary_error(std::move(map).error());
  return *map;
}

// For texts that may already exist: the shared helper updates what is there, where put_new_text
// puts a fresh object under the key.
Result<void> put_glossary_doc_text(GlossaryDocument& doc, ObjId object, std::string_view key, std::string_view text) {
  auto done = db::put_doc_text(doc, object, key, text);
  if (!done) return as_glossary_error(std::move(done).error());
  return {};
}

Result<void> put_doc_optional_text(GlossaryDocument& doc, ObjId object, std::string_view key,
                                   const std::optional<std::string>& text) {
  if (text) return put_glossary_doc_text(doc, object, key, *text);
  // A null already in place is left alone, so saving a term whose optional text is still absent
  // adds no operation to the document. Without this, an unchanged term would be recorded as edited
  // at this key.
  if (doc.get(object, key).is_null()) return {};
  return check(doc.put(object, key, std::monostate{}));
}

Result<GlossaryDocument> write_glossary_doc(std::string_view name, GlossaryKind kind, std::string_view source_locale,
                                            const std::optional<std::string>& description, bool is_global,
                                            const std::optional<std::string>& workspace_root) {
  GlossaryDocument doc;
  LINGROVE_TRY(write_glossary_doc_into(doc, name, kind, source_locale, description, is_global, workspace_root));
  return doc;
}

// Expects a document without these fields, since the texts and the terms map are put as new
// objects. Name and description become text objects that can be edited piece by piece; kind and
// source locale are plain strings, replaced as a whole.
Result<void> write_glossary_doc_into(GlossaryDocument& doc, std::string_view name, GlossaryKind kind,
                                     std::string_view source_locale, const std::optional<std::string>& description,
                                     bool is_global, const std::optional<std::string>& workspace_root) {
  using db::crdt::kRoot;
  LINGROVE_TRY(check(doc.put(kRoot, "schema_version", std::uint64_t{1})));
  LINGROVE_TRY(put_new_text(doc, kRoot, "name", name));
  LINGROVE_TRY(check(doc.put(kRoot, "kind", std::string(glossary_kind_text(kind)))));
  LINGROVE_TRY(check(doc.put(kRoot, "source_locale", std::string(source_locale))));
  LINGROVE_TRY(put_new_optional_text(doc, kRoot, "description", description));
  LINGROVE_TRY(write_glossary_scope_doc(doc, is_global, workspace_root));
  // Creates the empty map in which write_glossary_term_doc later looks up terms by id.
  LINGROVE_TRY(check(doc.put_object(kRoot, "terms", ObjType::Map)));
  return {};
}

Result<void> write_glossary_scope_doc(GlossaryDocument& doc, bool is_global,
                                      const std::optional<std::string>& workspace_root) {
  // Both keys are written on each call, so moving a glossary from a workspace to no workspace
  // overwrites the old root with null instead of leaving it behind.
  LINGROVE_TRY(check(doc.put(db::crdt::kRoot, "is_global", is_global)));
  if (workspace_root) return check(doc.put(db::crdt::kRoot, "workspace_root", *workspace_root));
  return check(doc.put(db::crdt::kRoot, "workspace_root", std::monostate{}));
}

// Brings one term in the document to the given state. An id without a map goes to
// write_new_glossary_term_doc; an existing term is edited in place, so its text objects are
// updated and not replaced.
Result<void> write_glossary_term_doc(GlossaryDocument& doc, const GlossaryTerm& term) {
  LINGROVE_TRY_ASSIGN(const ObjId terms, glossary_doc_map_at(doc, db::crdt::kRoot, "terms"));
  if (!doc.get(terms, term.id).is_object(ObjType::Map)) return write_new_glossary_term_doc(doc, terms, term);
  LINGROVE_TRY_ASSIGN(const ObjId map, glossary_doc_map_at(doc, terms, term.id));
  LINGROVE_TRY(put_glossary_doc_text(doc, map, "term", term.term));
  LINGROVE_TRY(check(doc.put(map, "case_sensitive", term.case_sensitive)));
  LINGROVE_TRY(check(doc.put(map, "exact_match", term.exact_match)));
  if (term.part_of_speech) {
    LINGROVE_TRY(check(doc.put(map, "part_of_speech", *term.part_of_speech)));
  } else {
    LINGROVE_TRY(check(doc.put(map, "part_of_speech", std::monostate{})));
  }
  LINGROVE_TRY(put_doc_optional_text(doc, map, "definition", term.definition));
  LINGROVE_TRY(put_doc_optional_text(doc, map, "notes", term.notes));
  LINGROVE_TRY(put_doc_optional_text(doc, map, "replacement", term.replacement));
  LINGROVE_TRY_ASSIGN(const ObjId translations, glossary_doc_map_at(doc, map, "translations"));
  // Locales the term no longer has are removed before the rest are written. With de and fr in the
  // document and fr and it in the term, de is deleted, then fr and it are written.
  for (const std::string& locale : doc.keys(translations)) {
    if (!term.translations.contains(locale)) LINGROVE_TRY(check(doc.delete_key(translations, locale)));
  }
  for (const auto& [locale, translation] : term.translations) {
    LINGROVE_TRY_ASSIGN(const ObjId entry, glossary_doc_map_at(doc, translations, locale));
    LINGROVE_TRY(put_glossary_doc_text(doc, entry, "translation", translation.translation));
    LINGROVE_TRY(put_doc_optional_text(doc, entry, "notes", translation.notes));
  }
  return {};
}

// For callers that already hold the bytes: it needs no connection, and load_glossary_doc is the
// variant that reads the rows itself.
Result<GlossaryDocument> load_glossary_doc_with_changes(const std::vector<std::uint8_t>& snapshot,
                                                        const std::vector<std::vector<std::uint8_t>>& changes) {
  auto doc = db::load_doc_with_changes(snapshot, changes);
  if (!doc) return as_glossary_error(std::move(doc).error());
  return std::move(*doc);
}

Result<LoadedGlossaryDoc> load_glossary_doc(db::Connection& connection, std::string_view glossary_id) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT doc_snapshot, change_count FROM glossary_automerge_docs "
                                       "WHERE glossary_id = ?1"));
  select.bind(1, glossary_id);
  LINGROVE_TRY_ASSIGN(const bool found, select.step());
  // A glossary without a document row is an error, not an empty document.
  if (!found) {
    return CoreError::database("no document row for glossary '" + std::string(glossary_id) + "'");
  }
  db::StoredDoc stored;
  stored.snapshot = select.column_blob(0);
  stored.change_count = db::stored_change_count(select.column_int(1));
  // Both columns are read before the reset, because SQLite column values do not outlast it.
  // Resetting here also ends this read before the change rows are queried.
  select.reset();
  // Ordered by id so that the changes reach the loader in the order their rows were added. The
  // query takes the glossary's change rows without regard to the count.
  LINGROVE_TRY_ASSIGN(auto rows, connection.prepare_cached(
                                     "SELECT change_hash, change_bytes FROM glossary_automerge_changes "
                                     "WHERE glossary_id = ?1 ORDER BY id"));
  rows.bind(1, glossary_id);
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, rows.step());
    if (!row) break;
    stored.changes.push_back(db::StoredChangeRow{rows.column_blob(0), rows.column_blob(1)});
  }
  auto doc = db::load_stored_doc(stored);
  if (!doc) return as_glossary_error(std::move(doc).error());
  // The count goes back with the document because the commit needs it to decide on a snapshot and
  // to write the next count.
  return LoadedGlossaryDoc{std::move(*doc), stored.change_count};
}

// Moves the freeing of a document off the calling thread. The task moves the document into a
// local, so it is destroyed while the task runs and not whenever the closure itself goes away; the
// lambda is mutable because it gives up its capture.
void release_glossary_doc(GlossaryDocument doc) {
  // The task's future is let go: nobody waits for a free.
  static_cast<void>(spawn_blocking([held = std::move(doc)]() mutable { GlossaryDocument gone = std::move(held); }));
}

// Works on the document without touching the database. If the commit yields no change, the result
// holds neither change nor snapshot, and store_glossary_doc_change then writes nothing.
PreparedGlossaryChange prepare_glossary_doc_change(GlossaryDocument& doc, std::string_view message,
                                                   std::int64_t change_count, const db::StoredDocSize& stored) {
  PreparedGlossaryChange prepared;
  // Committing comes first: the snapshot test needs the size of the new change, and a snapshot
  // saved afterwards includes that change.
  prepared.change = db::commit_doc_change(doc, std::string(message));
  if (prepared.change && db::snapshot_due(change_count, stored, prepared.change->change_bytes.size())) {
    prepared.snapshot = db::save_doc_snapshot(doc);
  }
  return prepared;
}

// From this size a change's bytes are written into its stored row after the row goes in.
constexpr std::size_t kLargeChangeBytes = 1u << 20;

Result<void> store_glossary_change_row(db::Connection& connection, std::string_view glossary_id,
                                       const db::DocChange& change, const std::optional<std::string>& author_person_id,
                                       const std::optional<std::string>& author_label, std::string_view message,
                                       std::int64_t now) {
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT OR IGNORE INTO glossary_automerge_changes (glossary_id, change_hash, "
                                       "change_bytes, actor_id, author_person_id, author_label, message, created_at) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // The limit itself counts as large: 1,048,576 bytes take the two-step path, 1,048,575 are bound
  // directly.
  const bool large = change.change_bytes.size() >= kLargeChangeBytes;
  insert.bind(1, glossary_id)
      .bind_blob(2, change.change_hash)
      .bind(4, change.actor_id)
      .bind(5, author_person_id)
      .bind(6, author_label)
      .bind(7, message)
      .bind(8, now);
  if (large) {
    // Reserves a blob of the final length, filled in below. The length must match the change, as
    // SQLite cannot resize a blob through incremental writes.
    LINGROVE_TRY(bind_zero_blob(connection, insert, 3, change.change_bytes.size()));
  } else {
    insert.bind_blob(3, change.change_bytes);
  }
  LINGROVE_TRY(insert.run());
  // A change already stored for the glossary is not stored again.
  if (!large || connection.changes() == 0) return {};
  // Reached only if a row was really inserted. For an ignored duplicate last_insert_rowid() would
  // still name an earlier insert, and the bytes would land in the wrong row.
  return write_stored_blob(connection, "glossary_automerge_changes", "change_bytes", connection.last_insert_rowid(),
                           change.change_bytes);
}

Result<void> store_glossary_doc_row(db::Connection& connection, std::string_view glossary_id, std::int64_t change_count,
                                    const db::DocChange& change, const std::optional<db::DocSnapshot>& snapshot,
                                    std::int64_t now) {
  // A new snapshot already includes the change, so the count goes back to 0 and the heads come
  // from the snapshot. Without one, the old snapshot stays, the heads move to those of the change
  // and the count grows by one.
  if (snapshot) {
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE glossary_automerge_docs SET doc_snapshot = ?2, heads = ?3, "
                                         "change_count = 0, updated_at = ?4 WHERE glossary_id = ?1"));
    update.bind(1, glossary_id).bind_blob(2, snapshot->doc_snapshot).bind_blob(3, snapshot->heads).bind(4, now);
    return update.run();
  }
  LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                       "UPDATE glossary_automerge_docs SET heads = ?2, change_count = ?3, "
                                       "updated_at = ?4 WHERE glossary_id = ?1"));
  update.bind(1, glossary_id)
      .bind_blob(2, change.heads)
      .bind(3, db::stored_change_count(change_count) + 1)
      .bind(4, now);
  return update.run();
}

Result<void> store_glossary_doc_change(db::Connection& connection, std::string_view glossary_id,
                                       std::int64_t change_count, const PreparedGlossaryChange& prepared,
                                       const std::optional<std::string>& author_person_id,
                                       const std::optional<std::string>& author_label, std::string_view message) {
  // With nothing to store, no transaction is opened and the document row keeps its old update
  // time.
  if (!prepared.change) return {};
  // Read once, so the change row and the document row carry the same time.
  const std::int64_t now = db::now_ms();
  // Covers both rows and the later filling of a large blob. The commit is reached only when each
  // step has succeeded, so a change row is not committed without the matching heads and count.
  LINGROVE_TRY_ASSIGN(auto transaction, db::Transaction::begin(connection));
  LINGROVE_TRY(store_glossary_change_row(connection, glossary_id, *prepared.change, author_person_id, author_label,
                                         message, now));
  LINGROVE_TRY(store_glossary_doc_row(connection, glossary_id, change_count, *prepared.change, prepared.snapshot, now));
  return transaction.commit();
}

Result<void> commit_glossary_doc(db::Connection& connection, std::string_view glossary_id, GlossaryDocument& doc,
                                 std::int64_t change_count, const std::optional<std::string>& author_person_id,
                                 const std::optional<std::string>& author_label, std::string_view message) {
  const std::int64_t count = db::stored_change_count(change_count);
  // Read before the new change is stored, so the sizes cover what is already in the database; the
  // new change's size goes into the snapshot decision separately.
  LINGROVE_TRY_ASSIGN(const db::StoredDocSize size, stored_glossary_doc_size(connection, glossary_id, count));
  const PreparedGlossaryChange prepared = prepare_glossary_doc_change(doc, message, count, size);
  return store_glossary_doc_change(connection, glossary_id, count, prepared, author_person_id, author_label, message);
}

}  // namespace lingrove::glossary
