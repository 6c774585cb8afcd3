#include "db/catalog_doc.h"

#include <unordered_set>

namespace lingrove::db {

namespace {

using crdt::ObjId;
using crdt::ObjType;
using crdt::Value;

Result<void> check(std::optional<crdt::Error> error) {
  if (error) return automerge_storage_error(*error);
  return {};
}

template <class T>
Result<T> check(crdt::Outcome<T> outcome) {
  if (auto* error = std::get_if<crdt::Error>(&outcome)) return automerge_storage_error(*error);
  return std::move(std::get<T>(outcome));
}

}  // namespace

CoreError automerge_storage_error(const crdt::Error& error) { return CoreError::storage("automerge error: " + error.text); }

Result<CatalogDocument> write_catalog_doc(bool source_is_fluent) {
  CatalogDocument doc;
  LINGROVE_TRY(check(doc.put(crdt::kRoot, "schema_version", std::uint64_t{1})));
  LINGROVE_TRY(check(doc.put(crdt::kRoot, "source_format", std::string(source_is_fluent ? "fluent" : "icu_v2"))));
  for (const char* key : {"files", "messages", "terms", "annotations"}) {
    LINGROVE_TRY(check(doc.put_object(crdt::kRoot, key, ObjType::Map)));
  }
  return doc;
}

Result<ObjId> doc_map_at(CatalogDocument& doc, ObjId parent, std::string_view key) {
  const Value value = doc.get(parent, key);
  if (value.is_object(ObjType::Map)) return value.object;
  return check(doc.put_object(parent, key, ObjType::Map));
}

Result<void> put_doc_text(CatalogDocument& doc, ObjId object, std::string_view key, std::string_view text) {
  const Value value = doc.get(object, key);
  ObjId target;
  if (value.is_object(ObjType::Text)) {
    target = value.object;
  } else {
    LINGROVE_TRY_ASSIGN(target, check(doc.put_object(object, key, ObjType::Text)));
  }
  if (doc.text(target) == text) return {};
  return check(doc.update_text(target, text));
}

Result<void> put_doc_comment(CatalogDocument& doc, ObjId entry, const std::optional<std::string>& comment) {
  if (comment) return put_doc_text(doc, entry, "comment", *comment);
  if (doc.get(entry, "comment").is_null()) return {};
  return check(doc.put(entry, "comment", std::monostate{}));
}

Result<void> put_doc_entry_order(CatalogDocument& doc, ObjId file, const std::vector<std::string>& order) {
  const Value value = doc.get(file, "entry_order");
  std::vector<std::string> stored;
  if (value.is_object(ObjType::List)) {
    const std::size_t n = doc.length(value.object);
    for (std::size_t i = 0; i < n; ++i) {
      const Value element = doc.get(value.object, i);
      if (const std::string* s = element.string()) stored.push_back(*s);
    }
  }
  if (stored == order) return {};
  LINGROVE_TRY_ASSIGN(const ObjId list, check(doc.put_object(file, "entry_order", ObjType::List)));
  for (std::size_t i = 0; i < order.size(); ++i) LINGROVE_TRY(check(doc.insert(list, i, order[i])));
  return {};
}

Result<void> put_doc_file(CatalogDocument& doc, std::string_view rel_path, const DocFile& file) {
  LINGROVE_TRY_ASSIGN(const ObjId files, doc_map_at(doc, crdt::kRoot, "files"));
  LINGROVE_TRY_ASSIGN(const ObjId map, doc_map_at(doc, files, rel_path));
  LINGROVE_TRY(check(doc.put(map, "is_flat_file", file.is_flat_file)));
  const Value value = doc.get(map, "resource_comments");
  std::vector<std::string> stored;
  if (value.is_object(ObjType::List)) {
    const std::size_t n = doc.length(value.object);
    for (std::size_t i = 0; i < n; ++i) {
      const Value element = doc.get(value.object, i);
      if (element.is_object(ObjType::Text)) stored.push_back(doc.text(element.object));
    }
  }
  if (stored != file.resource_comments) {
    LINGROVE_TRY_ASSIGN(const ObjId list, check(doc.put_object(map, "resource_comments", ObjType::List)));
    for (std::size_t i = 0; i < file.resource_comments.size(); ++i) {
      LINGROVE_TRY_ASSIGN(const ObjId text, check(doc.insert_object(list, i, ObjType::Text)));
      LINGROVE_TRY(check(doc.update_text(text, file.resource_comments[i])));
    }
  }
  return put_doc_entry_order(doc, map, file.entry_order);
}

Result<void> put_doc_entry(CatalogDocument& doc, std::string_view section, std::string_view key, const DocEntry& entry) {
  LINGROVE_TRY_ASSIGN(const ObjId section_map, doc_map_at(doc, crdt::kRoot, section));
  LINGROVE_TRY_ASSIGN(const ObjId map, doc_map_at(doc, section_map, key));
  if (read_doc_entry_file(doc, map) != entry.file) LINGROVE_TRY(check(doc.put(map, "file", entry.file)));
  LINGROVE_TRY(put_doc_text(doc, map, "body", entry.body));
  LINGROVE_TRY_ASSIGN(const ObjId attributes, doc_map_at(doc, map, "attributes"));
  for (const std::string& name : doc.keys(attributes)) {
    if (!entry.attributes.contains(name)) LINGROVE_TRY(check(doc.delete_key(attributes, name)));
  }
  for (const auto& [name, text] : entry.attributes) LINGROVE_TRY(put_doc_text(doc, attributes, name, text));
  return put_doc_comment(doc, map, entry.comment);
}

Result<void> delete_doc_message(CatalogDocument& doc, std::string_view key) {
  LINGROVE_TRY_ASSIGN(const ObjId messages, doc_map_at(doc, crdt::kRoot, "messages"));
  return check(doc.delete_key(messages, key));
}

Result<void> delete_doc_term(CatalogDocument& doc, std::string_view key) {
  LINGROVE_TRY_ASSIGN(const ObjId terms, doc_map_at(doc, crdt::kRoot, "terms"));
  return check(doc.delete_key(terms, key));
}

std::optional<std::string> read_doc_entry_file(const CatalogDocument& doc, ObjId entry) {
  const Value value = doc.get(entry, "file");
  if (const std::string* s = value.string()) return *s;
  return std::nullopt;
}

Result<std::optional<std::string>> read_doc_text(const CatalogDocument& doc, ObjId object, std::string_view key) {
  const Value value = doc.get(object, key);
  if (value.is_object(ObjType::Text)) return std::optional<std::string>(doc.text(value.object));
  if (const std::string* s = value.string()) return std::optional<std::string>(*s);
  return std::optional<std::string>();
}

Result<DocEntries> read_doc_entries(const CatalogDocument& doc, std::string_view section) {
  DocEntries out;
  const Value section_value = doc.get(crdt::kRoot, section);
  if (!section_value.is_object(ObjType::Map)) return out;
  for (const std::string& key : doc.keys(section_value.object)) {
    const Value value = doc.get(section_value.object, key);
    if (!value.is_object(ObjType::Map)) continue;
    DocEntry entry;
    entry.file = read_doc_entry_file(doc, value.object).value_or("");
    LINGROVE_TRY_ASSIGN(auto body, read_doc_text(doc, value.object, "body"));
    entry.body = body.value_or("");
    LINGROVE_TRY_ASSIGN(entry.comment, read_doc_text(doc, value.object, "comment"));
    const Value attributes = doc.get(value.object, "attributes");
    if (attributes.is_object(ObjType::Map)) {
      for (const std::string& name : doc.keys(attributes.object)) {
        LINGROVE_TRY_ASSIGN(auto text, read_doc_text(doc, attributes.object, name));
        if (text) entry.attributes.insert_or_assign(name, std::move(*text));
      }
    }
    out.insert_or_assign(key, std::move(entry));
  }
  return out;
}

Result<void> sync_file_entries_to_doc(CatalogDocument& doc, std::string_view rel_path, const IndexedFile& file) {
  std::unordered_set<std::string_view> messages, terms;
  for (const IndexedEntry& e : file.entries) (e.entry_kind == "term" ? terms : messages).insert(e.entry_key);
  LINGROVE_TRY_ASSIGN(const DocEntries stored_messages, read_doc_entries(doc, "messages"));
  for (const auto& [key, entry] : stored_messages) {
    if (entry.file == rel_path && !messages.contains(key)) LINGROVE_TRY(delete_doc_message(doc, key));
  }
  LINGROVE_TRY_ASSIGN(const DocEntries stored_terms, read_doc_entries(doc, "terms"));
  for (const auto& [key, entry] : stored_terms) {
    if (entry.file == rel_path && !terms.contains(key)) LINGROVE_TRY(delete_doc_term(doc, key));
  }
  for (const IndexedEntry& e : file.entries) {
    DocEntry entry;
    entry.file = std::string(rel_path);
    entry.body = e.raw_body;
    entry.attributes = e.attributes;
    entry.comment = e.comment;
    LINGROVE_TRY(put_doc_entry(doc, e.entry_kind == "term" ? "terms" : "messages", e.entry_key, entry));
  }
  return {};
}

}  // namespace lingrove::db
