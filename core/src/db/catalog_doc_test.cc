/*
 * Tests the catalogue document through its public writers and readers, and checks the stored
 * structure with plain document lookups. The usual path is to write, commit, write the same thing
 * again and ask whether any operation is pending, which shows that the comparing writers found
 * nothing to change. Comparing object ids tells an edit made in place from a newly made object,
 * and the size or bytes of an incremental save show what an edit costs. The order of commits and
 * saves matters, because each sets the point from which the next check measures. No test shares a
 * document with another.
 */
#include "db/catalog_doc.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "db/indexing.h"

namespace lingrove::db {
namespace {

using crdt::kRoot;
using crdt::ObjType;

// Commits the freshly made layout so that a later check for pending operations sees the test's own
// writes alone. The check on the result is an EXPECT because a fatal ASSERT can't be used in a
// function that returns a value.
CatalogDocument new_doc() {
  auto doc = write_catalog_doc(true);
  EXPECT_TRUE(doc.ok());
  doc->commit();
  return std::move(*doc);
}

// Looks up the section under the root, then the key in it, without checking what either lookup
// finds. The caller must know that both hold objects.
crdt::ObjId entry_of(const CatalogDocument& doc, std::string_view section, std::string_view key) {
  return doc.get(doc.get(kRoot, section).object, key).object;
}

// An element that is no string becomes a marker instead of being skipped, so the result keeps the
// list's length and a comparison fails at the right index.
std::vector<std::string> list_strings(const CatalogDocument& doc, crdt::ObjId list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < doc.length(list); ++i) {
    const auto value = doc.get(list, i);
    out.push_back(value.string() ? *value.string() : "<not a string>");
  }
  return out;
}

DocEntry entry(std::string file, std::string body, std::optional<std::string> comment = std::nullopt,
               TextMap attributes = {}) {
  return DocEntry{std::move(file), std::move(body), std::move(comment), std::move(attributes)};
}

TEST(CatalogDoc, NewDocumentLayout) {
  auto doc = write_catalog_doc(false);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->keys(kRoot), (std::vector<std::string>{"annotations", "files", "messages", "schema_version",
                                                        "source_format", "terms"}));
  // `std::get` throws when the scalar holds another alternative, so this checks that the version
  // is stored as unsigned as well as that it is 1.
  EXPECT_EQ(std::get<std::uint64_t>(doc->get(kRoot, "schema_version").scalar), 1u);
  const auto source_format = doc->get(kRoot, "source_format");
  EXPECT_EQ(*source_format.string(), "icu_v2");
  for (const char* key : {"files", "messages", "terms", "annotations"}) {
    const auto value = doc->get(kRoot, key);
    // Has to be fatal, as the next line uses `value.object`, which means something only for an
    // object.
    ASSERT_TRUE(value.is_object(ObjType::Map)) << key;
    EXPECT_TRUE(doc->keys(value.object).empty());
  }
}

TEST(CatalogDoc, UnchangedEntriesWriteNothing) {
  CatalogDocument doc = new_doc();
  TextMap attributes;
  attributes.insert_or_assign("title", "Title");
  attributes.insert_or_assign("label", "Label");
  ASSERT_TRUE(put_doc_entry(doc, "messages", "hello", entry("main.ftl", "Hello", std::nullopt, attributes)).ok());
  ASSERT_TRUE(doc.get(entry_of(doc, "messages", "hello"), "comment").is_null());
  // Without this commit the operations of the first write would still be pending, and the check
  // after the second write could not tell the two apart.
  ASSERT_TRUE(doc.commit());
  ASSERT_TRUE(put_doc_entry(doc, "messages", "hello", entry("main.ftl", "Hello", std::nullopt, attributes)).ok());
  EXPECT_FALSE(doc.has_pending_ops());

  // A comment appears, then goes away again; one attribute is removed.
  ASSERT_TRUE(put_doc_entry(doc, "messages", "hello", entry("main.ftl", "Hello", "note", attributes)).ok());
  // The comment is a Text object, not a scalar string, so its type is checked as well as its
  // presence.
  EXPECT_TRUE(doc.get(entry_of(doc, "messages", "hello"), "comment").is_object(ObjType::Text));
  TextMap fewer;
  fewer.insert_or_assign("label", "Label");
  ASSERT_TRUE(put_doc_entry(doc, "messages", "hello", entry("main.ftl", "Hello", std::nullopt, fewer)).ok());
  // Read without a commit in between: the pending operations of the two writes above must already
  // be visible to the reader.
  auto entries = read_doc_entries(doc, "messages");
  ASSERT_TRUE(entries.ok());
  const DocEntry* hello = entries->find("hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_FALSE(hello->comment.has_value());
  EXPECT_EQ(hello->attributes.size(), 1u);
  EXPECT_EQ(*hello->attributes.find("label"), "Label");
  EXPECT_EQ(hello->body, "Hello");
  EXPECT_EQ(hello->file, "main.ftl");
}

// A new entry is written in one pass without reading back; what it writes is exactly what the
// comparing writer finds unchanged afterwards, whatever parts are empty or missing.
TEST(CatalogDoc, NewEntriesWrittenInOnePassReadBackUnchanged) {
  TextMap attributes;
  attributes.insert_or_assign("title", "Title");
  attributes.insert_or_assign("empty", "");
  // The cases cover an empty body, an empty attribute value and an empty comment. An empty comment
  // is not a missing one: in the third case `has_value()` is true, so the document must hold
  // something non-null at `comment` and read it back as an empty string.
  const DocEntry cases[] = {
      entry("main.ftl", "Hello"),
      entry("main.ftl", "", std::nullopt, attributes),
      entry("main.ftl", "Body", "", {}),
      entry("main.ftl", "Body", "A comment", attributes),
  };
  for (const DocEntry& wanted : cases) {
    // A new document for each case makes `k` a new entry every time, so the first write takes the
    // path for new entries and the second the comparing one.
    CatalogDocument doc = new_doc();
    ASSERT_TRUE(put_doc_entry(doc, "messages", "k", wanted).ok());
    ASSERT_TRUE(doc.commit());
    ASSERT_TRUE(put_doc_entry(doc, "messages", "k", wanted).ok());
    EXPECT_FALSE(doc.has_pending_ops()) << wanted.body;
    auto entries = read_doc_entries(doc, "messages");
    ASSERT_TRUE(entries.ok());
    const DocEntry* read = entries->find("k");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->file, wanted.file);
    EXPECT_EQ(read->body, wanted.body);
    EXPECT_EQ(read->comment, wanted.comment);
    // Compares the number of attributes; that their values match too follows from the second write
    // above, which found nothing to change.
    EXPECT_EQ(read->attributes.size(), wanted.attributes.size());
    const auto map = entry_of(doc, "messages", "k");
    EXPECT_TRUE(doc.get(map, "body").is_object(ObjType::Text));
    EXPECT_EQ(doc.get(map, "comment").is_null(), !wanted.comment.has_value());
  }
}

TEST(CatalogDoc, FilesAndEntryOrder) {
  CatalogDocument doc = new_doc();
  ASSERT_TRUE(put_doc_file(doc, "empty.ftl", DocFile{{}, {}, true}).ok());
  const auto files = doc.get(kRoot, "files").object;
  const auto empty = doc.get(files, "empty.ftl").object;
  // A file seen for the first time with no resource comments and no entries gets neither list,
  // just the flag.
  EXPECT_EQ(doc.keys(empty), std::vector<std::string>{"is_flat_file"});

  ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{"## Section"}, {"a", "b", "-t"}, false}).ok());
  doc.commit();
  ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{"## Section"}, {"a", "b", "-t"}, false}).ok());
  // Only is_flat_file is written again, with its unchanged value: no operation.
  EXPECT_FALSE(doc.has_pending_ops());
  const auto main = doc.get(files, "main.ftl").object;
  const auto old_order = doc.get(main, "entry_order").object;
  // Swapping the first two of three keys keeps `a` and `-t`: `b` is removed at index 1 and
  // inserted again at index 0, giving `b`, `a`, `-t` in the same list object.
  ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{"## Section"}, {"b", "a", "-t"}, false}).ok());
  const auto new_order = doc.get(main, "entry_order").object;
  EXPECT_TRUE(new_order == old_order);  // spliced in place
  EXPECT_EQ(list_strings(doc, new_order), (std::vector<std::string>{"b", "a", "-t"}));
  // An order that shares almost nothing with the stored one is written as a new list.
  ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{"## Section"}, {"x", "y", "z", "w"}, false}).ok());
  const auto replaced = doc.get(main, "entry_order").object;
  EXPECT_FALSE(replaced == old_order);
  EXPECT_EQ(list_strings(doc, replaced), (std::vector<std::string>{"x", "y", "z", "w"}));
}

TEST(CatalogDoc, OrderSplicePlans) {
  using Stored = std::vector<std::optional<std::string>>;
  using Wanted = std::vector<std::string>;
  using Indices = std::vector<std::size_t>;
  // `removed` counts positions in `stored`, `inserted` positions in `wanted`. Taking the removals
  // out first and then inserting in ascending order puts each string at its final place: `a b c`
  // without index 1 is `a c`, and `x` inserted at 1 gives `a x c`.
  struct Case {
    Stored stored;
    Wanted wanted;
    Indices removed;
    Indices inserted;
  };
  // Where several longest runs exist, the expected indices also fix which one is kept. For `c b a`
  // turned into `a b c` any one string could stay; the plan keeps `c`, removes stored 1 and 2, and
  // inserts `a` and `b` before it. A change of tie-breaking therefore fails here even if the plan
  // is just as short.
  const Case cases[] = {
      {{"a", "b", "c"}, {"a", "x", "c"}, {1}, {1}},       // one renamed entry
      {{"a", "b", "c"}, {"b", "a", "c"}, {1}, {0}},       // one moved entry
      {{"a", "b"}, {"a", "b", "c"}, {}, {2}},             // appended
      {{"a", "b", "c"}, {"b", "c"}, {0}, {}},             // removed at the front
      {{"a", std::nullopt, "b"}, {"a", "b"}, {1}, {}},    // a non-string element goes
      {{"a", "a", "b"}, {"a", "b"}, {1}, {}},             // a repeated string keeps its first place
      {{"a", "b"}, {"a", "b", "a"}, {}, {2}},
      {{}, {"a", "b"}, {}, {0, 1}},
      {{"a", "b"}, {}, {0, 1}, {}},
      {{"c", "b", "a"}, {"a", "b", "c"}, {1, 2}, {0, 1}},  // reversed: one stays
  };
  for (const Case& c : cases) {
    const OrderSplice splice = plan_order_splice(c.stored, c.wanted);
    EXPECT_EQ(splice.removed, c.removed) << ::testing::PrintToString(c.wanted);
    EXPECT_EQ(splice.inserted, c.inserted) << ::testing::PrintToString(c.wanted);
  }
}

// Random orders over a few repeated keys, spliced into a real list: the list always ends as the
// wanted order.
TEST(CatalogDoc, SplicedOrdersReadBackAsWanted) {
  // The fixed seed gives the same sequence on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(7);
  // One document serves all rounds, so each order is spliced over what the round before left
  // behind.
  CatalogDocument doc = new_doc();
  std::vector<std::string> previous;
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 11 over five letters, so an order of six or more must repeat a key.
    std::vector<std::string> order(random() % 12);
    for (std::string& key : order) key = std::string(1, static_cast<char>('a' + random() % 5));
    ASSERT_TRUE(put_doc_file(doc, "f.ftl", DocFile{{}, order, false}).ok());
    const auto file = doc.get(doc.get(kRoot, "files").object, "f.ftl").object;
    const auto list = doc.get(file, "entry_order");
    // No list exists until the first non-empty order, since an empty one doesn't create it. Once a
    // non-empty order has been read back, a missing list fails the check below.
    if (!list.is_object(ObjType::List)) {
      EXPECT_TRUE(order.empty() && previous.empty());
      continue;
    }
    ASSERT_EQ(list_strings(doc, list.object), order) << round;
    previous = order;
    // Committing in rounds 0, 7, 14 and so on makes splices run over both committed and still
    // pending list elements.
    if (round % 7 == 0) doc.commit();
  }
}

// A one-message change in a long file costs a small change, on the first edit as on the last.
TEST(CatalogDoc, OneChangedKeyInALongOrderMakesASmallChange) {
  CatalogDocument doc = new_doc();
  std::vector<std::string> order;
  for (int i = 0; i < 3000; ++i) order.push_back("message-" + std::to_string(i));
  ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{}, order, false}).ok());
  doc.commit();
  // Takes the 3000 initial keys out of the incremental output, so that the first size measured
  // below covers one rename and not the whole list.
  doc.save_incremental();
  for (int edit = 0; edit < 5; ++edit) {
    // Renames the entries at 100, 600, 1100, 1600 and 2100, so the cost is measured at several
    // depths of the list.
    order[static_cast<std::size_t>(100 + edit * 500)] = "renamed-" + std::to_string(edit);
    ASSERT_TRUE(put_doc_file(doc, "main.ftl", DocFile{{}, order, false}).ok());
    ASSERT_TRUE(doc.commit());
    EXPECT_LT(doc.save_incremental().size(), 300u) << edit;
  }
  const auto file = doc.get(doc.get(kRoot, "files").object, "main.ftl").object;
  EXPECT_EQ(list_strings(doc, doc.get(file, "entry_order").object), order);
}

// Leaves the attributes and the other fields at their defaults. The kind is "message" or "term"
// and decides the section the entry goes to.
IndexedEntry indexed(std::string kind, std::string key, std::string body, std::optional<std::string> comment = {}) {
  IndexedEntry e;
  e.entry_kind = std::move(kind);
  e.entry_key = std::move(key);
  e.raw_body = std::move(body);
  e.comment = std::move(comment);
  return e;
}

TEST(CatalogDoc, SyncDeletesOnlyThisFilesEntries) {
  CatalogDocument doc = new_doc();
  IndexedFile a;
  a.entries.push_back(indexed("message", "moved", "From a"));
  a.entries.push_back(indexed("message", "only-a", "A"));
  a.entries.push_back(indexed("term", "brand", "Lingrove"));
  ASSERT_TRUE(sync_file_entries_to_doc(doc, "a.ftl", a).ok());
  IndexedFile b;
  b.entries.push_back(indexed("message", "moved", "From b", "now here"));
  // Writing `moved` from b.ftl also replaces its `file`, and that value is what decides below
  // whether the sync of a.ftl may delete it.
  ASSERT_TRUE(sync_file_entries_to_doc(doc, "b.ftl", b).ok());
  // a loses every entry; "moved" now belongs to b and stays.
  ASSERT_TRUE(sync_file_entries_to_doc(doc, "a.ftl", IndexedFile{}).ok());
  auto messages = read_doc_entries(doc, "messages");
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ(messages->find("moved")->file, "b.ftl");
  EXPECT_EQ(messages->find("moved")->body, "From b");
  EXPECT_TRUE(read_doc_entries(doc, "terms")->empty());
}

// A file synced with what the database knows of its entries makes, byte for byte, the change that
// comparing every entry with the document makes.
TEST(CatalogDoc, KnownEntriesMakeTheChangeOfAFullComparison) {
  const std::string before =
      "### Res\n\nzeta = Z\nalpha = A\n    .title = T\n# Note\nmid = M\nkeep = K\n-brand = B\n-old = O\n";
  // In the second case the lost messages stand in the file as zeta, alpha, mid, which is not their
  // sorted order. As the changes are compared as bytes, both ways of syncing must delete in the
  // same order. The third case leaves the bodies alone and changes just comments and attributes.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"one body",
       "### Res\n\nzeta = Z\nalpha = A\n    .title = T\n# Note\nmid = M2\nkeep = K\n-brand = B\n-old = O\n"},
      {"keys lost out of key order", "### Res\n\nkeep = K\n-brand = B\n"},
      {"attribute and comment moved",
       "### Res\n\nzeta = Z\n# New\nalpha = A\nmid = M\n    .title = T\nkeep = K\n-brand = B\n-old = O\n"},
      {"key twice and a new one", "### Res\n\nzeta = Z\nzeta = Y\nalpha = A\n    .title = T\nnew = N\n-old = O2\n"},
      {"nothing", before},
  };
  const IndexedFile stored = index_source_file(SourceFormat::Fluent, "en", "a.ftl", before);
  CatalogDocument base = new_doc();
  ASSERT_TRUE(sync_file_entries_to_doc(base, "a.ftl", stored).ok());
  const crdt::Bytes saved = base.save();
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const IndexedFile wanted = index_source_file(SourceFormat::Fluent, "en", "a.ftl", text);
    // What the rows of the stored file say, worked out here entry by entry.
    KnownFileEntries known;
    // A multiset, because a key defined twice must count as two further down. The kind is part of
    // the element, so a message and a term with equal keys stay apart.
    std::multiset<std::pair<std::string, std::string>> now;
    for (const IndexedEntry& e : wanted.entries) now.emplace(e.entry_kind, e.entry_key);
    for (const IndexedEntry& e : stored.entries) {
      if (!now.contains({e.entry_kind, e.entry_key})) {
        (e.entry_kind == "term" ? known.lost_terms : known.lost_messages).push_back(e.entry_key);
      }
    }
    for (const IndexedEntry& e : wanted.entries) {
      bool same = false;
      for (const IndexedEntry& old : stored.entries) {
        same = same || (old.entry_kind == e.entry_kind && old.entry_key == e.entry_key &&
                        old.raw_body == e.raw_body && old.comment == e.comment && old.attributes == e.attributes);
      }
      // A key that occurs twice is never marked unchanged, even where one occurrence equals the
      // stored entry. With zeta stored as Z and the file defining Y and then Z, the second matches
      // the stored entry, but by then the document holds Y, so skipping it would leave the wrong
      // body.
      known.unchanged.push_back(same && now.count({e.entry_kind, e.entry_key}) == 1);
    }
    std::vector<crdt::Bytes> changes;
    for (const bool use_known : {false, true}) {
      auto loaded = crdt::Document::load(saved);
      ASSERT_TRUE(std::holds_alternative<crdt::Document>(loaded));
      CatalogDocument doc = std::move(std::get<crdt::Document>(loaded));
      // The actor, the commit message and the time are encoded in a change, so they must be equal
      // in both runs for the bytes to be comparable.
      doc.set_actor(crdt::ActorId(16, 0x5a));
      ASSERT_TRUE((use_known ? sync_known_file_entries_to_doc(doc, "a.ftl", wanted, known)
                             : sync_file_entries_to_doc(doc, "a.ftl", wanted))
                      .ok());
      doc.commit(std::string("sync"), 1000);
      changes.push_back(doc.save_incremental());
    }
    EXPECT_EQ(changes[0], changes[1]);
    // Keeps the equality above from passing on two empty changes: an edited file must produce
    // bytes, and the unchanged one none.
    EXPECT_EQ(changes[0].empty(), what == "nothing");
  }
}

TEST(CatalogDoc, UnexpectedValuesAreReplacedOrSkipped) {
  CatalogDocument doc = new_doc();
  const auto messages = doc.get(kRoot, "messages").object;
  // `put` returns an error value that tests false on success, hence the ASSERT_FALSE around these
  // writes.
  ASSERT_FALSE(doc.put(messages, "scalar", std::string("not a map")));
  const auto odd = std::get<crdt::ObjId>(doc.put_object(messages, "odd", ObjType::Map));
  ASSERT_FALSE(doc.put(odd, "body", std::string("plain")));
  ASSERT_FALSE(doc.put(odd, "attributes", std::int64_t{3}));
  auto entries = read_doc_entries(doc, "messages");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 1u);  // the scalar is skipped
  // The reader accepts a body stored as a scalar string, although the writer stores Text.
  EXPECT_EQ(entries->find("odd")->body, "plain");
  ASSERT_TRUE(put_doc_entry(doc, "messages", "odd", entry("x.ftl", "plain")).ok());
  // The body already read as "plain", but equal words are not enough: the writer also replaces a
  // value of the wrong type. The lookups go through the old `odd` id, so they show that the
  // entry's map was kept and its children replaced.
  EXPECT_TRUE(doc.get(odd, "body").is_object(ObjType::Text));
  EXPECT_TRUE(doc.get(odd, "attributes").is_object(ObjType::Map));
  // A section that is no map is made a map again by a writer.
  ASSERT_FALSE(doc.put(kRoot, "terms", std::int64_t{1}));
  // Reading a section that is no map gives an empty result, not an error, and repairs nothing;
  // that is left to the next write.
  EXPECT_TRUE(read_doc_entries(doc, "terms")->empty());
  ASSERT_TRUE(put_doc_entry(doc, "terms", "t", entry("x.ftl", "T")).ok());
  EXPECT_EQ(read_doc_entries(doc, "terms")->size(), 1u);
}

}  // namespace
}  // namespace lingrove::db
