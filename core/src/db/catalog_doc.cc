/*
 * Keeps a catalogue in an Automerge document whose root holds the maps files, messages, terms and
 * annotations. An entry is a map in messages or terms with its file, body, attributes and comment;
 * a file's map holds its flag, resource comments and entry order. Texts, comments and orders are
 * read before they are written and left alone when equal, so syncing an unchanged file adds few or
 * no operations to the history. The sync functions first delete the entries a file has lost and
 * then write the ones it has. A failing step returns at once, and the operations before it stay in
 * the document.
 */
#include "db/catalog_doc.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lingrove::db {

namespace {

using crdt::ObjId;
using crdt::ObjType;
using crdt::Value;

// Turns the outcome of a document call into a storage error, so that LINGROVE_TRY can pass it on;
// no error means success.
Result<void> check(std::optional<crdt::Error> error) {
  if (error) return automerge_storage_error(*error);
  return {};
}

// The same for calls that return either a value or an error; the value is moved out of the
// outcome.
template <class T>
Result<T> check(crdt::Outcome<T> outcome) {
  if (auto* error = std::get_if<crdt::Error>(&outcome)) return automerge_storage_error(*error);
  return std::move(std::get<T>(outcome));
}

// A new list object at `entry_order` holding the strings of `order`.
Result<void> write_fresh_list(CatalogDocument& doc, ObjId file, const std::vector<std::string>& order) {
  // Where the key already holds a list, the new object takes its place, so nothing of the old
  // order has to be deleted first.
  LINGROVE_TRY_ASSIGN(const ObjId list, check(doc.put_object(file, "entry_order", ObjType::List)));
  for (std::size_t i = 0; i < order.size(); ++i) LINGROVE_TRY(check(doc.insert(list, i, order[i])));
  return {};
}

// A text object at `key` holding `text`, made new.
Result<void> put_new_text(CatalogDocument& doc, ObjId object, std::string_view key, std::string_view text) {
  LINGROVE_TRY_ASSIGN(const ObjId made, check(doc.put_object(object, key, ObjType::Text)));
  // A new text object is already empty, so an empty text needs no further operation.
  if (text.empty()) return {};
  return check(doc.update_text(made, text));
}

// An entry the section does not hold yet, written in one pass without reading anything back:
// the same operations, in the same order, as the comparing writers make on an absent entry.
Result<void> write_new_doc_entry(CatalogDocument& doc, ObjId section_map, std::string_view key, const DocEntry& entry) {
  LINGROVE_TRY_ASSIGN(const ObjId map, check(doc.put_object(section_map, key, ObjType::Map)));
  LINGROVE_TRY(check(doc.put(map, "file", entry.file)));
  LINGROVE_TRY(put_new_text(doc, map, "body", entry.body));
  LINGROVE_TRY_ASSIGN(const ObjId attributes, check(doc.put_object(map, "attributes", ObjType::Map)));
  for (const auto& [name, text] : entry.attributes) LINGROVE_TRY(put_new_text(doc, attributes, name, text));
  if (entry.comment) return put_new_text(doc, map, "comment", *entry.comment);
  // An absent comment is stored as an explicit null, the state that put_doc_comment recognises
  // later and leaves alone.
  return check(doc.put(map, "comment", std::monostate{}));
}

// Deletes the section's entries whose `file` is `rel_path` and whose key `keep` lacks. Only the
// `file` of each entry is read; bodies, attributes and comments are never decoded.
Result<void> delete_entries_of_file(CatalogDocument& doc, std::string_view section, std::string_view rel_path,
                                    const std::unordered_set<std::string_view>& keep) {
  const Value section_value = doc.get(crdt::kRoot, section);
  if (!section_value.is_object(ObjType::Map)) return {};
  for (const std::string& key : doc.keys(section_value.object)) {
    if (keep.contains(key)) continue;
    const Value value = doc.get(section_value.object, key);
    // An entry without a string in `file` counts as belonging to the empty path, so it survives
    // unless `rel_path` is empty too.
    if (!value.is_object(ObjType::Map) || read_doc_entry_file(doc, value.object).value_or("") != rel_path) continue;
    LINGROVE_TRY(check(doc.delete_key(section_value.object, key)));
  }
  return {};
}

}  // namespace

// Finds which stored elements to remove and which wanted ones to insert so that as many as
// possible stay in place. For stored a b c d and wanted b a c d, the matches are the stored
// positions 1 0 2 3; the longest ascending run is 0 2 3, so a, c and d stay. The result is removed
// = {1} and inserted = {0}: taking out b leaves a c d, and inserting b at 0 gives the wanted
// order.
OrderSplice plan_order_splice(const std::vector<std::optional<std::string>>& stored,
                              const std::vector<std::string>& wanted) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Each wanted string takes the earliest unclaimed stored element with the same text: a chain of
  // stored positions per text, consumed from the front.
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(stored.size());
  std::vector<std::size_t> next(stored.size(), kNone);
  // Walking from the back leaves the earliest position at the head of each chain. For stored x y
  // x, the head for x ends up as 0 and next[0] is 2, so two wanted x take 0 and then 2.
  for (std::size_t i = stored.size(); i-- > 0;) {
    if (!stored[i]) continue;
    auto [slot, added] = first.try_emplace(*stored[i], i);
    if (!added) {
      next[i] = slot->second;
      slot->second = i;
    }
  }
  std::vector<std::size_t> match(wanted.size(), kNone);
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    auto slot = first.find(wanted[j]);
    // Either the text was never stored, or all its stored copies are claimed already; both kinds
    // of element end up inserted.
    if (slot == first.end() || slot->second == kNone) continue;
    match[j] = slot->second;
    slot->second = next[slot->second];
  }
  // The longest run of matches whose stored positions ascend stays in place (patience sorting,
  // O(n log n)); every other element is removed or inserted.
  std::vector<std::size_t> tails;  // wanted index ending the best run of each length
  std::vector<std::size_t> back(wanted.size(), kNone);
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    if (match[j] == kNone) continue;
    // The positions matched by `tails` ascend and no position is claimed twice, so the binary
    // search finds the one run length that this match can extend or improve.
    const auto at = std::lower_bound(tails.begin(), tails.end(), match[j],
                                     [&](std::size_t t, std::size_t position) { return match[t] < position; });
    if (at != tails.begin()) back[j] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(j);
    } else {
      *at = j;
    }
  }
  std::vector<bool> kept_stored(stored.size(), false);
  std::vector<bool> kept_wanted(wanted.size(), false);
  // Follows the links from the end of the longest run to its start, where `back` is kNone; without
  // any match the loop does not run.
  for (std::size_t j = tails.empty() ? kNone : tails.back(); j != kNone; j = back[j]) {
    kept_wanted[j] = true;
    kept_stored[match[j]] = true;
  }
  // Both lists come out ascending: `removed` holds indices into `stored`, `inserted` indices into
  // `wanted`. put_doc_entry_order relies on that order when it applies them.
  OrderSplice splice;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (!kept_stored[i]) splice.removed.push_back(i);
  }
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    if (!kept_wanted[j]) splice.inserted.push_back(j);
  }
  return splice;
}

CoreError automerge_storage_error(const crdt::Error& error) { return CoreError::storage("automerge error: " + error.text); }

// Starts a document with its version, its source format and the four root maps, all empty.
Result<CatalogDocument> write_catalog_doc(bool source_is_fluent) {
  CatalogDocument doc;
  LINGROVE_TRY(check(doc.put(crdt::kRoot, "schema_version", std::uint64_t{1})));
  LINGROVE_TRY(check(doc.put(crdt::kRoot, "source_format", std::string(source_is_fluent ? "fluent" : "icu_v2"))));
  for (const char* key : {"files", "messages", "terms", "annotations"}) {
    LINGROVE_TRY(check(doc.put_object(crdt::kRoot, key, ObjType::Map)));
  }
  return doc;
}

// Returns the map at `key`, making one where it is absent. A value of another type there is
// replaced by an empty map. Callers that only mean to delete can therefore still add an empty
// section.
Result<ObjId> doc_map_at(CatalogDocument& doc, ObjId parent, std::string_view key) {
  const Value value = doc.get(parent, key);
  if (value.is_object(ObjType::Map)) return value.object;
  return check(doc.put_object(parent, key, ObjType::Map));
}

// Edits the text object in place when there is one, so that it keeps its identity and history; a
// plain string or any other value is first replaced by a new text object.
Result<void> put_doc_text(CatalogDocument& doc, ObjId object, std::string_view key, std::string_view text) {
  const Value value = doc.get(object, key);
  ObjId target;
  if (value.is_object(ObjType::Text)) {
    target = value.object;
  } else {
    LINGROVE_TRY_ASSIGN(target, check(doc.put_object(object, key, ObjType::Text)));
  }
  // Also covers a new object with an empty text, which already reads as equal.
  if (doc.text(target) == text) return {};
  return check(doc.update_text(target, text));
}

// Removing a comment overwrites it with null and keeps the key; a comment that is null already
// causes no write.
Result<void> put_doc_comment(CatalogDocument& doc, ObjId entry, const std::optional<std::string>& comment) {
  if (comment) return put_doc_text(doc, entry, "comment", *comment);
  if (doc.get(entry, "comment").is_null()) return {};
  return check(doc.put(entry, "comment", std::monostate{}));
}

Result<void> put_doc_entry_order(CatalogDocument& doc, ObjId file, const std::vector<std::string>& order) {
  const Value value = doc.get(file, "entry_order");
  if (!value.is_object(ObjType::List)) {
    // An empty order is not worth a list of its own, so a file without entries gets none.
    if (order.empty()) return {};
    return write_fresh_list(doc, file, order);
  }
  // The stored elements, read once; non-string elements stay as holes that the comparison skips
  // and the splice removes.
  const ObjId list = value.object;
  std::vector<std::optional<std::string>> stored;
  stored.reserve(order.size());
  bool equal = true;
  std::size_t strings = 0;
  doc.for_each(list, [&](const Value& element) {
    if (const std::string* s = element.string()) {
      // The bound comes before the index because the stored list may be longer than `order`.
      equal = equal && strings < order.size() && *s == order[strings];
      ++strings;
      stored.emplace_back(*s);
    } else {
      stored.emplace_back();
    }
  });
  // Holes do not count here: a stored list of "a", a number and "b" equals the order a b and stays
  // as it is, number included.
  if (equal && strings == order.size()) return {};

  const OrderSplice splice = plan_order_splice(stored, order);
  // A splice that would take more operations than a new list (most of the order changed) is
  // written as a new list.
  if (splice.removed.size() + splice.inserted.size() > order.size() + 1) return write_fresh_list(doc, file, order);
  // Removing from the back keeps the lower indices valid; what stays is then the kept subsequence
  // of `order`, and every inserted string goes to its final index in ascending order.
  for (auto it = splice.removed.rbegin(); it != splice.removed.rend(); ++it) {
    LINGROVE_TRY(check(doc.delete_index(list, *it)));
  }
  for (const std::size_t j : splice.inserted) LINGROVE_TRY(check(doc.insert(list, j, order[j])));
  return {};
}

// Sets the flag alone and leaves the file's comments and entry order as they are, unlike
// put_doc_file.
Result<void> put_doc_file_flag(CatalogDocument& doc, std::string_view rel_path, bool is_flat_file) {
  LINGROVE_TRY_ASSIGN(const ObjId files, doc_map_at(doc, crdt::kRoot, "files"));
  LINGROVE_TRY_ASSIGN(const ObjId map, doc_map_at(doc, files, rel_path));
  return check(doc.put(map, "is_flat_file", is_flat_file));
}

Result<void> put_doc_file(CatalogDocument& doc, std::string_view rel_path, const DocFile& file) {
  LINGROVE_TRY_ASSIGN(const ObjId files, doc_map_at(doc, crdt::kRoot, "files"));
  LINGROVE_TRY_ASSIGN(const ObjId map, doc_map_at(doc, files, rel_path));
  LINGROVE_TRY(check(doc.put(map, "is_flat_file", file.is_flat_file)));
  const Value value = doc.get(map, "resource_comments");
  std::vector<std::string> stored;
  if (value.is_object(ObjType::List)) {
    for (const Value& element : doc.values(value.object)) {
      // Elements that are not text objects are ignored, so a list of plain strings reads as empty
      // and is rewritten if the file has comments.
      if (element.is_object(ObjType::Text)) stored.push_back(doc.text(element.object));
    }
  }
  // The comments are replaced as a whole, without a splice like that of the entry order. A file
  // without comments and without a stored list compares equal, so no empty list is made.
  if (stored != file.resource_comments) {
    LINGROVE_TRY_ASSIGN(const ObjId list, check(doc.put_object(map, "resource_comments", ObjType::List)));
    for (std::size_t i = 0; i < file.resource_comments.size(); ++i) {
      LINGROVE_TRY_ASSIGN(const ObjId text, check(doc.insert_object(list, i, ObjType::Text)));
      LINGROVE_TRY(check(doc.update_text(text, file.resource_comments[i])));
    }
  }
  return put_doc_entry_order(doc, map, file.entry_order);
}

// Writes one entry by comparing it part by part with what is stored. Keys are unique within a
// section and not within a file, so an entry that another file holds under the same key is taken
// over, `file` included.
Result<void> put_doc_entry(CatalogDocument& doc, std::string_view section, std::string_view key, const DocEntry& entry) {
  LINGROVE_TRY_ASSIGN(const ObjId section_map, doc_map_at(doc, crdt::kRoot, section));
  const Value existing = doc.get(section_map, key);
  if (!existing.is_object(ObjType::Map)) return write_new_doc_entry(doc, section_map, key, entry);
  const ObjId map = existing.object;
  // A missing or non-string `file` reads as nullopt, which differs from any string and so is
  // written.
  if (read_doc_entry_file(doc, map) != entry.file) LINGROVE_TRY(check(doc.put(map, "file", entry.file)));
  LINGROVE_TRY(put_doc_text(doc, map, "body", entry.body));
  LINGROVE_TRY_ASSIGN(const ObjId attributes, doc_map_at(doc, map, "attributes"));
  // Attributes the entry no longer has go first; the loop after this one only adds or updates.
  for (const std::string& name : doc.keys(attributes)) {
    if (!entry.attributes.contains(name)) LINGROVE_TRY(check(doc.delete_key(attributes, name)));
  }
  for (const auto& [name, text] : entry.attributes) LINGROVE_TRY(put_doc_text(doc, attributes, name, text));
  return put_doc_comment(doc, map, entry.comment);
}

// Deletes by key alone, whichever file the message belongs to; delete_doc_entry_of_file is the
// variant that checks.
Result<void> delete_doc_message(CatalogDocument& doc, std::string_view key) {
  LINGROVE_TRY_ASSIGN(const ObjId messages, doc_map_at(doc, crdt::kRoot, "messages"));
  return check(doc.delete_key(messages, key));
}

Result<void> delete_doc_term(CatalogDocument& doc, std::string_view key) {
  LINGROVE_TRY_ASSIGN(const ObjId terms, doc_map_at(doc, crdt::kRoot, "terms"));
  return check(doc.delete_key(terms, key));
}

// Leaves the entry alone when its map names another file, for example because the key has moved
// there in the meantime. A value that is not a map names no file and goes on to the delete.
Result<void> delete_doc_entry_of_file(CatalogDocument& doc, std::string_view section, std::string_view key,
                                      std::string_view rel_path) {
  LINGROVE_TRY_ASSIGN(const ObjId map, doc_map_at(doc, crdt::kRoot, section));
  const Value value = doc.get(map, key);
  if (value.is_object(ObjType::Map) && read_doc_entry_file(doc, value.object).value_or("") != rel_path) return {};
  return check(doc.delete_key(map, key));
}

std::optional<std::string> read_doc_entry_file(const CatalogDocument& doc, ObjId entry) {
  const Value value = doc.get(entry, "file");
  if (const std::string* s = value.string()) return *s;
  return std::nullopt;
}

// Accepts a plain string as well as a text object, although the writers here make only text
// objects; anything else, null included, gives nullopt.
Result<std::optional<std::string>> read_doc_text(const CatalogDocument& doc, ObjId object, std::string_view key) {
  const Value value = doc.get(object, key);
  if (value.is_object(ObjType::Text)) return std::optional<std::string>(doc.text(value.object));
  if (const std::string* s = value.string()) return std::optional<std::string>(*s);
  return std::optional<std::string>();
}

// Reads a section leniently: a missing section gives no entries, and values that are not maps are
// skipped. A missing body becomes an empty string, while a missing comment stays nullopt, so the
// two states of a comment survive a round trip.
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

// Makes the sections match one file by walking every stored key. A key that changed from message
// to term is absent from the `messages` set, so it is deleted there and written under terms. The
// sets hold views into `file`, which must stay unchanged meanwhile. The file's own map, with its
// order and comments, is not touched.
Result<void> sync_file_entries_to_doc(CatalogDocument& doc, std::string_view rel_path, const IndexedFile& file) {
  std::unordered_set<std::string_view> messages, terms;
  // Any kind other than "term" counts as a message, here and in the loop that writes.
  for (const IndexedEntry& e : file.entries) (e.entry_kind == "term" ? terms : messages).insert(e.entry_key);
  LINGROVE_TRY(delete_entries_of_file(doc, "messages", rel_path, messages));
  LINGROVE_TRY(delete_entries_of_file(doc, "terms", rel_path, terms));
  DocEntry entry;
  entry.file = std::string(rel_path);
  for (const IndexedEntry& e : file.entries) {
    entry.body = e.raw_body;
    entry.attributes = e.attributes;
    entry.comment = e.comment;
    LINGROVE_TRY(put_doc_entry(doc, e.entry_kind == "term" ? "terms" : "messages", e.entry_key, entry));
  }
  return {};
}

// Does the work of sync_file_entries_to_doc without the walk, using what the caller already knows:
// the keys the file has lost and, by index, which entries are unchanged. An entry wrongly marked
// unchanged keeps its old content in the document.
Result<void> sync_known_file_entries_to_doc(CatalogDocument& doc, std::string_view rel_path, const IndexedFile& file,
                                            const KnownFileEntries& known) {
  for (const auto& [section, keys] : {std::pair{"messages", &known.lost_messages}, {"terms", &known.lost_terms}}) {
    if (keys->empty()) continue;
    const Value section_value = doc.get(crdt::kRoot, section);
    if (!section_value.is_object(ObjType::Map)) continue;
    // In the section's key order, as a walk over the whole section would delete them.
    std::vector<std::string_view> ordered(keys->begin(), keys->end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    for (const std::string_view key : ordered) {
      const Value value = doc.get(section_value.object, key);
      // The lost keys are not taken on trust: one that another file holds by now is kept, as in
      // the full walk.
      if (!value.is_object(ObjType::Map) || read_doc_entry_file(doc, value.object).value_or("") != rel_path) continue;
      LINGROVE_TRY(check(doc.delete_key(section_value.object, key)));
    }
  }
  DocEntry entry;
  entry.file = std::string(rel_path);
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    // Flags are matched to entries by position, and entries past the end of `unchanged` count as
    // changed: with two flags and three entries the third is always written. An empty vector
    // therefore writes them all.
    if (i < known.unchanged.size() && known.unchanged[i]) continue;
    const IndexedEntry& e = file.entries[i];
    entry.body = e.raw_body;
    entry.attributes = e.attributes;
    entry.comment = e.comment;
    LINGROVE_TRY(put_doc_entry(doc, e.entry_kind == "term" ? "terms" : "messages", e.entry_key, entry));
  }
  return {};
}

}  // namespace lingrove::db
