// The catalogue document of one project and locale: a CRDT document mirroring the locale's
// source files (their resource comments and entry order) and every message and term (raw body,
// attributes, comment). Writers compare before they write, so an unchanged entry adds nothing to
// the history.
//
// Root keys, made with the document and never removed: `schema_version` (unsigned 1),
// `source_format` ("fluent" or "icu_v2"), and the maps `files`, `messages`, `terms`, `annotations`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/crdt/document.h"
#include "db/indexed_file.h"
#include "model/result.h"

namespace lingrove::db {

using CatalogDocument = crdt::Document;

struct DocEntry {
  std::string file;
  std::string body;
  std::optional<std::string> comment;
  TextMap attributes;
};

struct DocFile {
  std::vector<std::string> resource_comments;
  std::vector<std::string> entry_order;
  bool is_flat_file = false;
};

using DocEntries = InsertionOrderedMap<std::string, DocEntry, StringHash>;

// "automerge error: {text}" as a Storage error.
CoreError automerge_storage_error(const crdt::Error& error);

Result<CatalogDocument> write_catalog_doc(bool source_is_fluent);

// The map at `key`, made (replacing whatever else is there) when the key holds no map.
Result<crdt::ObjId> doc_map_at(CatalogDocument& doc, crdt::ObjId parent, std::string_view key);
Result<void> put_doc_text(CatalogDocument& doc, crdt::ObjId object, std::string_view key, std::string_view text);
Result<void> put_doc_comment(CatalogDocument& doc, crdt::ObjId entry, const std::optional<std::string>& comment);
// Makes the file's `entry_order` list hold exactly `order`. An unchanged order writes nothing; a
// changed one is spliced in place: the longest run of stored strings that keeps its relative
// order stays, everything else is removed or inserted, so one moved or renamed entry costs two
// operations whatever the length of the list.
Result<void> put_doc_entry_order(CatalogDocument& doc, crdt::ObjId file, const std::vector<std::string>& order);

// The edit that turns `stored` (a list's elements, none for a non-string element) into `wanted`:
// the stored indices to remove and the wanted indices to insert, both ascending. Every string kept
// keeps its place relative to the others, and as many as possible are kept.
struct OrderSplice {
  std::vector<std::size_t> removed;
  std::vector<std::size_t> inserted;
};
OrderSplice plan_order_splice(const std::vector<std::optional<std::string>>& stored,
                              const std::vector<std::string>& wanted);
Result<void> put_doc_file(CatalogDocument& doc, std::string_view rel_path, const DocFile& file);
// The first step of `put_doc_file` alone, for a file whose resource comments and entry order are
// known to be stored already: the file map with its `is_flat_file`.
Result<void> put_doc_file_flag(CatalogDocument& doc, std::string_view rel_path, bool is_flat_file);
// `section` is "messages" or "terms".
Result<void> put_doc_entry(CatalogDocument& doc, std::string_view section, std::string_view key, const DocEntry& entry);
Result<void> delete_doc_message(CatalogDocument& doc, std::string_view key);
Result<void> delete_doc_term(CatalogDocument& doc, std::string_view key);
// Deletes the entry at `key` of `section` when its `file` is `rel_path`: a file that went away
// takes only the entries that still belong to it, not those another file has taken over.
Result<void> delete_doc_entry_of_file(CatalogDocument& doc, std::string_view section, std::string_view key,
                                      std::string_view rel_path);

std::optional<std::string> read_doc_entry_file(const CatalogDocument& doc, crdt::ObjId entry);
Result<std::optional<std::string>> read_doc_text(const CatalogDocument& doc, crdt::ObjId object, std::string_view key);
Result<DocEntries> read_doc_entries(const CatalogDocument& doc, std::string_view section);

// Brings `messages` and `terms` in line with one indexed source file: entries this file defined
// before and no longer defines are deleted, its entries written (compared first).
Result<void> sync_file_entries_to_doc(CatalogDocument& doc, std::string_view rel_path, const IndexedFile& file);

// What the database already knows of one file's entries in the document, so that a sync of a
// large file touches only the entries that changed.
struct KnownFileEntries {
  // Keys the file defined at its last sync and no longer defines, per section; each is deleted
  // when the document's entry still names the file.
  std::vector<std::string> lost_messages;
  std::vector<std::string> lost_terms;
  // Per entry of the indexed file: the document is known to hold it exactly as indexed.
  std::vector<bool> unchanged;
};

// `sync_file_entries_to_doc` for a file whose stored entries are known: the same edits in the
// same order, without reading the entries that did not change.
Result<void> sync_known_file_entries_to_doc(CatalogDocument& doc, std::string_view rel_path, const IndexedFile& file,
                                            const KnownFileEntries& known);

}  // namespace lingrove::db
