// The CRDT document of one glossary: its metadata, scope and terms (keyed by term id), kept as a
// snapshot plus a change log so that edits stay attributed and mergeable. The SQLite tables are
// the working data; nothing reads records back out of the document.
//
// Root keys, in the order they are made: `schema_version` (unsigned 1), `name` (text), `kind`,
// `source_locale`, `description` (text or null), `is_global`, `workspace_root` (string or null),
// `terms` (map: term id -> term map).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/crdt/document.h"
#include "db/doc_storage.h"
#include "db/sqlite.h"
#include "glossary/glossary_store.h"
#include "model/result.h"

namespace lingrove::glossary {

using GlossaryDocument = db::crdt::Document;

struct LoadedGlossaryDoc {
  GlossaryDocument doc;
  std::int64_t change_count = 0;
};

// "automerge glossary error: {text}" as a Storage error.
CoreError automerge_glossary_error(const db::crdt::Error& error);

Result<GlossaryDocument> write_glossary_doc(std::string_view name, GlossaryKind kind, std::string_view source_locale,
                                            const std::optional<std::string>& description, bool is_global,
                                            const std::optional<std::string>& workspace_root);
// The same keys, into a document made by the caller (one whose actor it chose).
Result<void> write_glossary_doc_into(GlossaryDocument& doc, std::string_view name, GlossaryKind kind,
                                     std::string_view source_locale, const std::optional<std::string>& description,
                                     bool is_global, const std::optional<std::string>& workspace_root);
Result<void> write_glossary_term_doc(GlossaryDocument& doc, const GlossaryTerm& term);
// A term the document does not hold (its id was made for this write), into the `terms` map.
Result<void> write_new_glossary_term_doc(GlossaryDocument& doc, db::crdt::ObjId terms, const GlossaryTerm& term);
Result<void> write_glossary_scope_doc(GlossaryDocument& doc, bool is_global,
                                      const std::optional<std::string>& workspace_root);

Result<db::crdt::ObjId> glossary_doc_map_at(GlossaryDocument& doc, db::crdt::ObjId parent, std::string_view key);
Result<void> put_glossary_doc_text(GlossaryDocument& doc, db::crdt::ObjId object, std::string_view key,
                                   std::string_view text);
// A text object with the text, or a null scalar (left alone when it is one already).
Result<void> put_doc_optional_text(GlossaryDocument& doc, db::crdt::ObjId object, std::string_view key,
                                   const std::optional<std::string>& text);

Result<GlossaryDocument> load_glossary_doc_with_changes(const std::vector<std::uint8_t>& snapshot,
                                                        const std::vector<std::vector<std::uint8_t>>& changes);
// The stored document: its snapshot with every logged change applied. A glossary without a
// document row is a Database error.
Result<LoadedGlossaryDoc> load_glossary_doc(db::Connection& connection, std::string_view glossary_id);

// Frees the document on the blocking pool, so that the caller goes on with its rows meanwhile:
// a large glossary's document takes seconds to free. The pool finishes the work before the
// process ends.
void release_glossary_doc(GlossaryDocument doc);

// What the early-snapshot rule weighs: the stored snapshot and the changes logged since it.
Result<db::StoredDocSize> stored_glossary_doc_size(db::Connection& connection, std::string_view glossary_id,
                                                   std::int64_t change_count);

// The document's half of a commit: the change of its open transaction (none when nothing
// changed) and, when the change makes one due, the snapshot. It touches no connection, so it can
// run beside the rows of the same operation.
struct PreparedGlossaryChange {
  std::optional<db::DocChange> change;
  std::optional<db::DocSnapshot> snapshot;
};
PreparedGlossaryChange prepare_glossary_doc_change(GlossaryDocument& doc, std::string_view message,
                                                   std::int64_t change_count, const db::StoredDocSize& stored);
// The rows' half in its two steps: the change's row in the log, and the document row (the new
// heads and count, or the snapshot). `now` is the time both rows carry.
Result<void> store_glossary_change_row(db::Connection& connection, std::string_view glossary_id,
                                       const db::DocChange& change, const std::optional<std::string>& author_person_id,
                                       const std::optional<std::string>& author_label, std::string_view message,
                                       std::int64_t now);
Result<void> store_glossary_doc_row(db::Connection& connection, std::string_view glossary_id, std::int64_t change_count,
                                    const db::DocChange& change, const std::optional<db::DocSnapshot>& snapshot,
                                    std::int64_t now);
// Both steps: logs the change and updates the document row (nothing without a change).
Result<void> store_glossary_doc_change(db::Connection& connection, std::string_view glossary_id,
                                       std::int64_t change_count, const PreparedGlossaryChange& prepared,
                                       const std::optional<std::string>& author_person_id,
                                       const std::optional<std::string>& author_label, std::string_view message);

// Commits the document's open transaction and logs the change; nothing is stored when nothing
// changed. Every 64th change since the last snapshot writes a new snapshot.
Result<void> commit_glossary_doc(db::Connection& connection, std::string_view glossary_id, GlossaryDocument& doc,
                                 std::int64_t change_count, const std::optional<std::string>& author_person_id,
                                 const std::optional<std::string>& author_label, std::string_view message);

}  // namespace lingrove::glossary
