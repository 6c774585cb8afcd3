#include "db/crdt/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "db/crdt/columns.h"
#include "db/sha256.h"

namespace lingrove::db::crdt {
namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex_of(ByteView bytes) { return to_hex(bytes); }

template <class T>
T take(Outcome<T> outcome) {
  if (auto* error = std::get_if<Error>(&outcome)) {
    ADD_FAILURE() << error->text;
    return T{};
  }
  return std::move(std::get<T>(outcome));
}

// Bytes written by the reference implementation for the same edits.
constexpr std::string_view kReferenceChange =
    "856f4a83debfe2ef01600004aabbccdd01010000000a0104020411041305151a34024206560757047002000302000003020300047f0000"
    "037e00047d0e736368656d615f76657273696f6e0566696c65730174000203027d01000402017f1302007e16260168c3a90500";
constexpr std::string_view kReferenceSave =
    "856f4a83a629169300a2010104aabbccdd01debfe2ef0c2da639c82896f08bf9f32151c868b78716415eeda12c06a7dd2a910601020302"
    "13022302400256020c0104020411041305151a2102230634024206560657048001027f007f017f057f007f007f070003020000030203"
    "00047f0000037e00047d0566696c65730e736368656d615f76657273696f6e0174000205007d027f02020103027d00010402017b0013"
    "0016260168c3a9050000";

Document reference_edits() {
  Document doc;
  doc.set_actor(from_hex("aabbccdd"));
  EXPECT_FALSE(doc.put(kRoot, "schema_version", std::uint64_t{1}));
  EXPECT_TRUE(std::holds_alternative<ObjId>(doc.put_object(kRoot, "files", ObjType::Map)));
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  EXPECT_FALSE(doc.update_text(text, "hé"));
  return doc;
}

TEST(CrdtDocument, ChangeAndSaveBytesMatchTheReference) {
  Document doc = reference_edits();
  const auto hash = doc.commit();
  ASSERT_TRUE(hash);
  EXPECT_EQ(hex_of(*hash), "debfe2ef0c2da639c82896f08bf9f32151c868b78716415eeda12c06a7dd2a91");
  EXPECT_EQ(hex_of(*doc.change_bytes(*hash)), kReferenceChange);
  // An incremental save hands the new chunk over; asked for again, the change gives the same bytes.
  EXPECT_EQ(hex_of(doc.save_incremental()), kReferenceChange);
  EXPECT_TRUE(doc.save_incremental().empty());
  EXPECT_EQ(hex_of(*doc.change_bytes(*hash)), kReferenceChange);
  EXPECT_EQ(hex_of(doc.save()), kReferenceSave);
}

TEST(CrdtDocument, LoadsReferenceBytes) {
  for (std::string_view bytes : {kReferenceSave, kReferenceChange}) {
    const Bytes data = from_hex(bytes);
    Document doc = take(Document::load(data));
    EXPECT_EQ(std::get<std::uint64_t>(doc.get(kRoot, "schema_version").scalar), 1u);
    const Value text = doc.get(kRoot, "t");
    ASSERT_TRUE(text.is_object(ObjType::Text));
    EXPECT_EQ(doc.text(text.object), "hé");
    ASSERT_EQ(doc.heads().size(), 1u);
    EXPECT_EQ(hex_of(doc.heads()[0]), "debfe2ef0c2da639c82896f08bf9f32151c868b78716415eeda12c06a7dd2a91");
    // A loaded document saves to the same bytes, and its incremental save is empty.
    EXPECT_TRUE(doc.save_incremental().empty());
    EXPECT_EQ(hex_of(doc.save()), kReferenceSave);
  }
}

// Three actors edit one document concurrently, then one merges and edits again: the saved bytes
// and the merged values must be those of the reference implementation.
constexpr std::string_view kConcurrentSave =
    "856f4a834e30739300ee010301aa01bb01cc019923df2155880fd333550e5fc37cd7fba416e59e90e9457eaf4a5ee4d81067be0801050306"
    "1305230435074006430656020e0107020a11061309150a210d230c34024209560857068001098101028301047c010002017f0102007f01"
    "7c0403000203007f0500037f036d73677f0002017f03020002017f7e0407000207017e00020002030103027f03020600060201000300"
    "057c0003007d02007e016c016d03016b000602017e000202017b020001000275027f0400037b03007e030005067e0200030103040301"
    "020003140300031601020378797a020002017e0001050003017d08000103";

TEST(CrdtDocument, ConcurrentEditsMergeAsTheReference) {
  Document doc = take(Document::load(from_hex(kConcurrentSave)));
  const Value m = doc.get(kRoot, "m");
  ASSERT_TRUE(m.is_object(ObjType::Map));
  EXPECT_EQ(std::get<std::int64_t>(doc.get(m.object, "k").scalar), 3);
  const Value l = doc.get(kRoot, "l");
  ASSERT_TRUE(l.is_object(ObjType::List));
  ASSERT_EQ(doc.length(l.object), 2u);
  // "z" by cc and "y" by aa were inserted after the same element: the greater actor comes first.
  EXPECT_EQ(doc.text(doc.get(l.object, std::size_t{0}).object), "z");
  EXPECT_EQ(doc.text(doc.get(l.object, std::size_t{1}).object), "y");
  EXPECT_EQ(doc.change_count(), 4u);
  EXPECT_EQ(hex_of(doc.save()), kConcurrentSave);
}

// Objects inserted into a list, and a key with concurrent values, edited after a load: the loaded
// document finds them, and its save loads back to the same state and bytes.
TEST(CrdtDocument, LoadedListObjectsAndConcurrentValuesTakeEdits) {
  Document doc = take(Document::load(from_hex(kConcurrentSave)));
  doc.set_actor(Bytes{0xdd});
  const ObjId m = doc.get(kRoot, "m").object;
  const ObjId l = doc.get(kRoot, "l").object;
  const ObjId z = doc.get(l, std::size_t{0}).object;
  ASSERT_FALSE(doc.splice_text(z, 1, 0, "!"));
  ASSERT_FALSE(doc.put(m, "k", std::int64_t{4}));
  const ObjId added = take(doc.insert_object(l, 1, ObjType::Map));
  ASSERT_FALSE(doc.put(added, "name", std::string("x")));
  doc.commit();
  ASSERT_FALSE(doc.update_text(doc.get(l, std::size_t{2}).object, "yy"));
  const Bytes saved = doc.save();

  Document loaded = take(Document::load(saved));
  EXPECT_EQ(std::get<std::int64_t>(loaded.get(m, "k").scalar), 4);
  ASSERT_EQ(loaded.length(l), 3u);
  EXPECT_EQ(loaded.text(loaded.get(l, std::size_t{0}).object), "z!");
  EXPECT_EQ(std::get<std::string>(loaded.get(loaded.get(l, std::size_t{1}).object, "name").scalar), "x");
  EXPECT_EQ(loaded.text(loaded.get(l, std::size_t{2}).object), "yy");
  EXPECT_EQ(hex_of(loaded.save()), hex_of(saved));
}

// The reference implementation's save of three changes, the second one empty (no operations).
constexpr std::string_view kEmptyChangeSave =
    "856f4a8375aecdc700b1010104aabbccdd01fce8e4c70fabc7b9107dfa7bfefd50b1a217d33aea08e3193e79031a92588a3e08010203"
    "0213042302350d4004430356020e01040204110413061507210223063402420456055704800104810102830102030003017d04000203"
    "0000017f076e6f7468696e6700017f0002017e0001030700020300000203010003020000027d0002017e01610162000305007d01047d"
    "020102037f0404017e00130316026f6e657f0104007f007f0602";

TEST(CrdtDocument, LoadsAnEmptyChange) {
  Document doc = take(Document::load(from_hex(kEmptyChangeSave)));
  EXPECT_EQ(doc.change_count(), 3u);
  EXPECT_EQ(doc.keys(kRoot), std::vector<std::string>{"b"});
  EXPECT_EQ(std::get<std::uint64_t>(doc.get(kRoot, "b").scalar), 2u);
  ASSERT_EQ(doc.heads().size(), 1u);
  EXPECT_EQ(hex_of(doc.heads()[0]), "fce8e4c70fabc7b9107dfa7bfefd50b1a217d33aea08e3193e79031a92588a3e");
  const Bytes saved = doc.save();
  EXPECT_EQ(hex_of(take(Document::load(saved)).save()), hex_of(saved));
}

TEST(CrdtDocument, NoOpEditsMakeNoChange) {
  Document doc;
  ASSERT_FALSE(doc.put(kRoot, "a", std::string("x")));
  ASSERT_TRUE(doc.commit());
  ASSERT_FALSE(doc.put(kRoot, "a", std::string("x")));    // equal to the visible value
  ASSERT_FALSE(doc.delete_key(kRoot, "missing"));          // nothing to delete
  EXPECT_FALSE(doc.has_pending_ops());
  EXPECT_FALSE(doc.commit());
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  ASSERT_FALSE(doc.update_text(text, "abc"));
  ASSERT_TRUE(doc.commit());
  ASSERT_FALSE(doc.update_text(text, "abc"));
  EXPECT_FALSE(doc.commit());
}

// Edits open when the actor changes stay the old actor's: each actor's edits make a change of its
// own, and they save and load back as made.
TEST(CrdtDocument, OpenEditsStayWithTheActorThatMadeThem) {
  Document doc;
  doc.set_actor(from_hex("0a"));
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  ASSERT_FALSE(doc.update_text(text, "first"));
  doc.set_actor(from_hex("0b"));
  ASSERT_FALSE(doc.update_text(text, "first, then second"));
  ASSERT_FALSE(doc.put(kRoot, "k", std::string("v")));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(doc.change_count(), 2u);
  const Bytes saved = doc.save();
  Document loaded = take(Document::load(saved));
  EXPECT_EQ(loaded.text(text), "first, then second");
  EXPECT_EQ(loaded.change_count(), 2u);
  EXPECT_EQ(loaded.save(), saved);
}

TEST(CrdtDocument, TextUpdatesReplaceChangedClustersOnly) {
  Document doc;
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  for (const std::string wanted : {"Hello world", "Hello brave world", "Hallo", "", "e\u0301 🇩🇪 ok", "e\u0300 🇫🇷 ok",
                                   "👩‍👩‍👧 family", "family"}) {
    ASSERT_FALSE(doc.update_text(text, wanted));
    EXPECT_EQ(doc.text(text), wanted);
  }
  // One changed cluster in a long text writes only that cluster's scalars.
  const std::string base(2000, 'a');
  ASSERT_FALSE(doc.update_text(text, base));
  doc.commit();
  (void)doc.save_incremental();
  ASSERT_FALSE(doc.update_text(text, base.substr(0, 1000) + "b" + base.substr(1001)));
  doc.commit();
  EXPECT_LT(doc.save_incremental().size(), 200u);
}

// Random concurrent edits of several actors, exchanged in different orders, converge.
TEST(CrdtDocument, ConcurrentRandomEditsConverge) {
  std::mt19937 random(7);
  Document base;
  base.set_actor(from_hex("01"));
  const ObjId text = take(base.put_object(kRoot, "text", ObjType::Text));
  const ObjId list = take(base.put_object(kRoot, "list", ObjType::List));
  ASSERT_FALSE(base.update_text(text, "start"));
  const Bytes base_bytes = base.save();

  std::vector<Document> peers;
  std::vector<Bytes> edits;
  for (int p = 0; p < 4; ++p) {
    Document peer = take(Document::load(base_bytes));
    peer.set_actor(Bytes{static_cast<std::uint8_t>(0x10 + p)});
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 5; ++i) {
        const std::string key = std::string(1, static_cast<char>('a' + random() % 4));
        switch (random() % 5) {
          case 0:
            ASSERT_FALSE(peer.put(kRoot, key, static_cast<std::int64_t>(random() % 100)));
            break;
          case 1:
            ASSERT_FALSE(peer.delete_key(kRoot, key));
            break;
          case 2: {
            const std::size_t n = peer.length(text);
            ASSERT_FALSE(peer.splice_text(text, random() % (n + 1), 0, "é😀x"));
            break;
          }
          case 3: {
            const std::size_t n = peer.length(text);
            if (n > 0) {
              ASSERT_FALSE(peer.splice_text(text, random() % n, 1, ""));
            }
            break;
          }
          default:
            ASSERT_FALSE(peer.insert(list, random() % (peer.length(list) + 1), std::string(key)));
            break;
        }
      }
      peer.commit(std::string("round ") + std::to_string(round), 1000 + round);
    }
    edits.push_back(peer.save_incremental());
    peers.push_back(std::move(peer));
  }
  // Every peer takes the others' changes, in a different order each.
  std::vector<Bytes> saves;
  for (std::size_t p = 0; p < peers.size(); ++p) {
    std::vector<std::size_t> order(peers.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(p)));
    for (const std::size_t other : order) {
      ASSERT_FALSE(peers[p].load_incremental(edits[other]));  // its own changes are skipped
    }
    saves.push_back(peers[p].save());
  }
  for (std::size_t p = 1; p < peers.size(); ++p) {
    EXPECT_EQ(peers[p].text(text), peers[0].text(text));
    EXPECT_EQ(peers[p].keys(kRoot), peers[0].keys(kRoot));
    EXPECT_EQ(peers[p].heads(), peers[0].heads());
    EXPECT_EQ(hex_of(saves[p]), hex_of(saves[0]));
  }
  // Save, load, save gives the same bytes; applying everything again changes nothing.
  Document reloaded = take(Document::load(saves[0]));
  EXPECT_EQ(hex_of(reloaded.save()), hex_of(saves[0]));
  for (const Bytes& e : edits) ASSERT_FALSE(reloaded.load_incremental(e));
  EXPECT_EQ(hex_of(reloaded.save()), hex_of(saves[0]));
}

// Two peers taking turns: each one's ops come between the other's, so neither actor's ops are
// one unbroken run of the document's. Every change stays findable by its ops: both peers give
// back the same change bytes and saves, and a load of the whole history saves the same.
TEST(CrdtDocument, InterleavedActorsKeepEveryChange) {
  Document a, b;
  a.set_actor(from_hex("0a"));
  b.set_actor(from_hex("0b"));
  const ObjId text = take(a.put_object(kRoot, "t", ObjType::Text));
  ASSERT_FALSE(a.update_text(text, "start"));
  a.commit();
  ASSERT_FALSE(b.load_incremental(a.save_incremental()));
  std::vector<Bytes> history{a.change_bytes(a.heads()[0]).value()};
  for (int round = 0; round < 6; ++round) {
    Document& writer = round % 2 == 0 ? b : a;
    Document& reader = round % 2 == 0 ? a : b;
    const std::string word = " w" + std::to_string(round);
    ASSERT_FALSE(writer.splice_text(text, writer.length(text), 0, word));
    ASSERT_FALSE(writer.put(kRoot, "round", static_cast<std::int64_t>(round)));
    if (round > 1) {
      ASSERT_FALSE(writer.splice_text(text, 1, 2, ""));
    }
    const ChangeHash hash = writer.commit().value();
    history.push_back(writer.change_bytes(hash).value());
    ASSERT_FALSE(reader.load_incremental(writer.save_incremental()));
  }
  EXPECT_EQ(a.text(text), b.text(text));
  EXPECT_EQ(hex_of(a.save()), hex_of(b.save()));
  for (const Bytes& change : history) {
    const ChangeHash hash = read_chunk(change).chunk->hash;
    EXPECT_EQ(hex_of(a.change_bytes(hash).value()), hex_of(change));
    EXPECT_EQ(hex_of(b.change_bytes(hash).value()), hex_of(change));
  }
  Bytes all;
  for (const Bytes& change : history) all.insert(all.end(), change.begin(), change.end());
  Document replayed = take(Document::load(all));
  EXPECT_EQ(hex_of(replayed.save()), hex_of(a.save()));
  // Edits after the interleaving still take the next ids of their actor.
  ASSERT_FALSE(a.splice_text(text, 0, 0, ">"));
  a.commit();
  Document reloaded = take(Document::load(a.save()));
  EXPECT_EQ(reloaded.text(reloaded.get(kRoot, "t").object), a.text(text));
}

// Long lists under random edits of every kind agree with a plain vector, through save and load;
// two peers editing a long text concurrently converge in either merge order.
TEST(CrdtDocument, LongSequencesFollowAPlainModel) {
  std::mt19937 random(11);
  Document doc;
  const ObjId list = take(doc.put_object(kRoot, "list", ObjType::List));
  std::vector<std::string> model;
  const auto check = [&](const Document& d) {
    ASSERT_EQ(d.length(list), model.size());
    std::vector<std::string> seen;
    d.for_each(list, [&](const Value& v) { seen.push_back(*v.string()); });
    EXPECT_EQ(seen, model);
    const std::vector<Value> values = d.values(list);
    ASSERT_EQ(values.size(), model.size());
    for (std::size_t probe = 0; probe < 20 && !model.empty(); ++probe) {
      const std::size_t i = random() % model.size();
      const Value got = d.get(list, i);
      EXPECT_EQ(*got.string(), model[i]) << i;
      EXPECT_EQ(*values[i].string(), model[i]);
    }
  };
  int next = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t at = random() % (model.size() + 1);
    switch (random() % 4) {
      case 0: {  // a run of up to 300 elements
        std::vector<ScalarValue> run;
        for (std::size_t k = random() % 300; k > 0; --k) run.emplace_back(std::to_string(next++));
        ASSERT_FALSE(doc.insert_all(list, at, run));
        for (std::size_t k = 0; k < run.size(); ++k) model.insert(model.begin() + at + k, std::get<std::string>(run[k]));
        break;
      }
      case 1: {
        const std::size_t n = std::min<std::size_t>(random() % 80, model.size() - std::min(at, model.size()));
        ASSERT_FALSE(doc.delete_range(list, at, n));
        model.erase(model.begin() + at, model.begin() + at + n);
        break;
      }
      case 2: {
        const std::size_t n = std::min<std::size_t>(random() % 10, model.size() - at);
        const std::vector<ScalarValue> run{std::string("s") + std::to_string(next++), std::string("t")};
        ASSERT_FALSE(doc.splice(list, at, n, run));
        model.erase(model.begin() + at, model.begin() + at + n);
        model.insert(model.begin() + at, {"s" + std::to_string(next - 1), "t"});
        break;
      }
      default:
        ASSERT_FALSE(doc.insert(list, at, std::to_string(next++)));
        model.insert(model.begin() + at, std::to_string(next - 1));
        break;
    }
    if (round % 7 == 0) doc.commit();
  }
  ASSERT_GT(model.size(), 1500u);  // several blocks
  check(doc);
  // Out-of-range deletes and inserts fail and change nothing.
  EXPECT_TRUE(doc.delete_range(list, model.size() - 1, 2));
  EXPECT_TRUE(doc.insert(list, model.size() + 1, std::string("x")));
  check(doc);
  const Bytes saved = doc.save();
  Document loaded = take(Document::load(saved));
  check(loaded);
  EXPECT_EQ(hex_of(loaded.save()), hex_of(saved));

  // Concurrent edits of a long text.
  Document base;
  base.set_actor(from_hex("01"));
  const ObjId text = take(base.put_object(kRoot, "text", ObjType::Text));
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += static_cast<char>('a' + i % 26);
  ASSERT_FALSE(base.update_text(text, long_text));
  const Bytes base_bytes = base.save();
  std::vector<Document> peers;
  std::vector<Bytes> edits;
  for (int p = 0; p < 2; ++p) {
    Document peer = take(Document::load(base_bytes));
    peer.set_actor(Bytes{static_cast<std::uint8_t>(0x20 + p)});
    for (int i = 0; i < 40; ++i) {
      const std::size_t n = peer.length(text);
      ASSERT_FALSE(peer.splice_text(text, random() % n, random() % 3, p == 0 ? "XY" : "é"));
    }
    edits.push_back(peer.save_incremental());
    peers.push_back(std::move(peer));
  }
  ASSERT_FALSE(peers[0].load_incremental(edits[1]));
  ASSERT_FALSE(peers[1].load_incremental(edits[0]));
  EXPECT_EQ(peers[0].text(text), peers[1].text(text));
  EXPECT_EQ(hex_of(peers[0].save()), hex_of(peers[1].save()));
  Document reloaded = take(Document::load(peers[0].save()));
  EXPECT_EQ(reloaded.text(text), peers[0].text(text));
}

// A saved document restores deleted ops from the successors of the ops they deleted; those and
// the ops still held, of the same actor and interleaved in counter order, load back as they were.
TEST(CrdtDocument, DeletionsAndOverwritesOfOneActorLoadBack) {
  Document doc;
  const ObjId text = take(doc.put_object(kRoot, "text", ObjType::Text));
  const ObjId map = take(doc.put_object(kRoot, "map", ObjType::Map));
  ASSERT_FALSE(doc.update_text(text, std::string(300, 'x')));
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(doc.splice_text(text, static_cast<std::size_t>(i), 1, "y"));
    ASSERT_FALSE(doc.put(map, "k" + std::to_string(i % 7), std::int64_t{i}));
    if (i % 3 == 0) {
      ASSERT_FALSE(doc.delete_key(map, "k" + std::to_string((i + 1) % 7)));
    }
    if (i % 50 == 49) doc.commit();
  }
  const Bytes saved = doc.save();
  Document loaded = take(Document::load(saved));
  EXPECT_EQ(loaded.text(text), doc.text(text));
  EXPECT_EQ(loaded.keys(map), doc.keys(map));
  EXPECT_EQ(hex_of(loaded.save()), hex_of(saved));
}

// A document whose ops have no successors keeps no room for them: the first successor may come
// to any op, old or just made, in a document written here or loaded (on threads, when large),
// and each reads, saves and loads back as it was.
TEST(CrdtDocument, FirstSuccessorsComeToAnyOp) {
  struct Case {
    const char* name;
    bool reload_first;       // the edits go to a loaded copy of the document
    std::size_t characters;  // of the text written first, without successors
  };
  for (const Case& c : {Case{"small, in place", false, 200}, Case{"small, loaded", true, 200},
                        Case{"large, in place", false, 150000}, Case{"large, loaded on threads", true, 150000}}) {
    SCOPED_TRACE(c.name);
    Document doc;
    doc.set_actor(from_hex("0a0b"));
    const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
    const ObjId map = take(doc.put_object(kRoot, "m", ObjType::Map));
    std::string body(c.characters, 'a');
    for (std::size_t i = 0; i < body.size(); i += 37) body[i] = 'b';
    ASSERT_FALSE(doc.update_text(text, body));
    ASSERT_FALSE(doc.put(map, "k", std::int64_t{1}));
    doc.commit();
    Document edited = c.reload_first ? take(Document::load(doc.save())) : std::move(doc);
    edited.set_actor(from_hex("0c0d"));
    // The first character, one in the middle and the last; then ops made after them, overwritten.
    std::string wanted = body;
    for (const std::size_t at : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
      ASSERT_FALSE(edited.splice_text(text, at, 1, "Z"));
      wanted[at] = 'Z';
    }
    ASSERT_FALSE(edited.put(map, "k", std::int64_t{2}));
    ASSERT_FALSE(edited.splice_text(text, 1, 0, "new"));
    ASSERT_FALSE(edited.put(map, "later", std::string("x")));
    edited.commit();
    ASSERT_FALSE(edited.splice_text(text, 1, 3, "NEW"));
    ASSERT_FALSE(edited.put(map, "later", std::string("y")));
    ASSERT_FALSE(edited.delete_key(map, "k"));
    wanted.insert(1, "NEW");
    EXPECT_EQ(edited.text(text), wanted);
    EXPECT_EQ(edited.keys(map), std::vector<std::string>{"later"});
    const Bytes saved = edited.save();
    Document loaded = take(Document::load(saved));
    EXPECT_EQ(loaded.text(text), wanted);
    const Value later = loaded.get(map, "later");
    ASSERT_NE(later.string(), nullptr);
    EXPECT_EQ(*later.string(), "y");
    EXPECT_EQ(loaded.get(map, "k").kind, Value::Kind::Absent);
    EXPECT_EQ(hex_of(loaded.save()), hex_of(saved));
    // Successors for the loaded copy's ops too, then back again.
    ASSERT_FALSE(loaded.splice_text(text, 0, 2, ""));
    Document again = take(Document::load(loaded.save()));
    // Looked up again: an object id names its actor by the document's own numbering, and the
    // loaded copy's random actor may sort before the others.
    EXPECT_EQ(again.text(again.get(kRoot, "t").object), wanted.substr(2));
  }
}

// A long text goes in as one run: its scalars follow each other, and they save and load as they
// were written.
TEST(CrdtDocument, LongTextGoesInWhole) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += i % 100 == 0 ? "é😀" : "x";
  Document doc;
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  ASSERT_FALSE(doc.update_text(text, body));
  EXPECT_EQ(doc.text(text), body);
  EXPECT_EQ(doc.length(text), 20000u + 200u);
  ASSERT_FALSE(doc.splice_text(text, 10000, 5, "middle"));
  Document loaded = take(Document::load(doc.save()));
  EXPECT_EQ(loaded.text(text), doc.text(text));
  EXPECT_TRUE(doc.splice_text(text, 0, 0, "\xff"));
}

// A loaded document chunk hands back each change it holds, byte for byte, and takes the same
// changes again as repeats, on their own or beside the chunk.
TEST(CrdtDocument, LoadedHistoryGivesBackItsChanges) {
  Document doc;
  doc.set_actor(from_hex("aabbccdd"));
  std::vector<ChangeHash> hashes;
  std::vector<Bytes> chunks;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(doc.put(kRoot, "k" + std::to_string(i), std::int64_t{i}));
    hashes.push_back(*doc.commit(std::string("change ") + std::to_string(i), 1000 + i));
    chunks.push_back(*doc.change_bytes(hashes.back()));
  }
  const Bytes saved = doc.save();
  const auto concat = [](std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* name;
    Bytes bytes;
  } loads[] = {
      {"the document alone", saved},
      {"with its first changes again", concat({saved, chunks[0], chunks[1]})},
      {"after its changes", concat({chunks[2], chunks[0], saved, chunks[1]})},
      {"its changes alone", concat({chunks[1], chunks[2], chunks[0]})},
  };
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    Document loaded = take(Document::load(load.bytes));
    EXPECT_EQ(loaded.change_count(), 3u);
    EXPECT_EQ(loaded.heads(), std::vector<ChangeHash>{hashes[2]});
    EXPECT_EQ(hex_of(loaded.save()), hex_of(saved));
    for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hex_of(*loaded.change_bytes(hashes[i])), hex_of(chunks[i]));
    // The head asked first: its chunk still names its dependency by its hash.
    const Document head_first = take(Document::load(load.bytes));
    EXPECT_EQ(hex_of(*head_first.change_bytes(hashes[2])), hex_of(chunks[2]));
    // Asked first, before anything else needs the hashes.
    const Document fresh = take(Document::load(load.bytes));
    EXPECT_TRUE(fresh.has_change(hashes[0]));
    EXPECT_FALSE(fresh.has_change(ChangeHash{}));
    // A repeat applied later is skipped too, and new edits build on the loaded heads.
    Document again = take(Document::load(saved));
    ASSERT_FALSE(again.load_incremental(chunks[1]));
    EXPECT_EQ(again.change_count(), 3u);
    ASSERT_FALSE(again.put(kRoot, "k3", std::int64_t{3}));
    const Bytes next = again.save_incremental();
    Document merged = take(Document::load(concat({load.bytes, next})));
    EXPECT_EQ(std::get<std::int64_t>(merged.get(kRoot, "k3").scalar), 3);
    EXPECT_EQ(merged.change_count(), 4u);
  }

  // Without the heads' indexes after its columns a document chunk is checked against its heads
  // by hashing every change; a head that no change has is refused.
  const Chunk chunk = *read_chunk(saved).chunk;
  Bytes body(chunk.body.begin(), chunk.body.end() - 1);  // one head, its index one byte
  Document unindexed = take(Document::load(frame_chunk(ChunkType::Document, body)));
  EXPECT_EQ(unindexed.heads(), std::vector<ChangeHash>{hashes[2]});
  EXPECT_EQ(hex_of(unindexed.save()), hex_of(saved));
  body[7] ^= 1;  // the head's first byte, after the one four-byte actor
  auto wrong = Document::load(frame_chunk(ChunkType::Document, body));
  ASSERT_TRUE(std::holds_alternative<Error>(wrong));
  EXPECT_EQ(std::get<Error>(wrong).text, "the document's changes do not match its heads");
}

// Documents whose columns are large enough to be packed in parallel save and load back whole.
TEST(CrdtDocument, LargeDocumentsSaveAndLoadBack) {
  std::mt19937 random(5);
  std::string body;
  for (int i = 0; i < 100000; ++i) body += static_cast<char>('a' + random() % 26);
  Document doc;
  const ObjId text = take(doc.put_object(kRoot, "t", ObjType::Text));
  const ObjId map = take(doc.put_object(kRoot, "m", ObjType::Map));
  ASSERT_FALSE(doc.update_text(text, body));
  for (int i = 0; i < 20000; ++i) ASSERT_FALSE(doc.put(map, "key-" + std::to_string(i * 7919 % 20000), std::int64_t{i}));
  const Bytes saved = doc.save();
  for (int round = 0; round < 3; ++round) {
    Document loaded = take(Document::load(saved));
    EXPECT_EQ(loaded.text(text), body);
    EXPECT_EQ(loaded.keys(map).size(), 20000u);
    EXPECT_EQ(std::get<std::int64_t>(loaded.get(map, "key-7919").scalar), 1);
    EXPECT_EQ(loaded.save(), saved);
  }
}

// A large document of many objects (maps of overwritten and deleted keys, texts, a list of texts
// with deleted and overwritten elements), whose objects load on several threads, saves back to
// the bytes it was loaded from, and reads back the same.
TEST(CrdtDocument, LargeDocumentsOfManyObjectsLoadBackWhole) {
  std::mt19937 random(7);
  Document doc;
  doc.set_actor(Bytes{0x07});
  const ObjId entries = take(doc.put_object(kRoot, "entries", ObjType::Map));
  const ObjId list = take(doc.put_object(kRoot, "list", ObjType::List));
  std::vector<ObjId> maps;
  for (int i = 0; i < 6000; ++i) {
    const ObjId entry = take(doc.put_object(entries, "e" + std::to_string(i), ObjType::Map));
    maps.push_back(entry);
    const ObjId body = take(doc.put_object(entry, "body", ObjType::Text));
    ASSERT_FALSE(doc.update_text(body, "Body of entry " + std::to_string(i)));
    ASSERT_FALSE(doc.put(entry, "n", std::int64_t{i}));
    const ObjId item = take(doc.insert_object(list, doc.length(list), ObjType::Text));
    ASSERT_FALSE(doc.update_text(item, "item " + std::to_string(i)));
  }
  doc.commit();
  // A second actor overwrites keys and elements, deletes some, and edits texts in the middle.
  Document other = take(Document::load(doc.save()));
  other.set_actor(Bytes{0x09});
  for (int i = 0; i < 3000; ++i) {
    const auto n = static_cast<std::uint32_t>(random());
    const ObjId entry = maps[n % maps.size()];
    switch (n % 4) {
      case 0:
        ASSERT_FALSE(other.put(entry, "n", std::int64_t{n % 100}));
        break;
      case 1:
        ASSERT_FALSE(other.delete_key(entry, "n"));
        break;
      case 2:
        ASSERT_FALSE(other.update_text(other.get(entry, "body").object, "Changed " + std::to_string(n)));
        break;
      default:
        if (other.length(list) > 1) {
          ASSERT_FALSE(other.delete_index(list, n % other.length(list)));
        }
    }
  }
  ASSERT_FALSE(other.put(kRoot, "list", std::string("gone")));
  ASSERT_FALSE(doc.put(entries, "e5", std::int64_t{5}));  // concurrent with the other's edits of e5
  doc.commit();
  ASSERT_FALSE(doc.load_incremental(other.save_incremental()));
  const Bytes saved = doc.save();
  Document loaded = take(Document::load(saved));
  EXPECT_EQ(loaded.save(), saved);
  EXPECT_EQ(loaded.keys(entries), doc.keys(entries));
  for (std::size_t i = 0; i < maps.size(); i += 97) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded.text(loaded.get(maps[i], "body").object), doc.text(doc.get(maps[i], "body").object));
    EXPECT_EQ(loaded.get(maps[i], "n").scalar, doc.get(maps[i], "n").scalar);
  }
  EXPECT_EQ(loaded.length(list), doc.length(list));
  const Value replaced = loaded.get(kRoot, "list");
  ASSERT_NE(replaced.string(), nullptr);
  EXPECT_EQ(*replaced.string(), "gone");
}

// A large loaded document reads, takes changes and makes them exactly as the document it was saved
// from: its texts and lists (some with deleted or overwritten elements, some edited by a change
// applied after the load) are looked up only when asked for, in any order. Each edit, made by the
// same actor on both, makes the same change bytes, and both save the same bytes after it.
TEST(CrdtDocument, LargeLoadedDocumentsEditAsTheirOriginal) {
  Document doc;
  doc.set_actor(Bytes{0x03});
  const ObjId entries = take(doc.put_object(kRoot, "entries", ObjType::Map));
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    keys.push_back("e" + std::to_string(i));
    const ObjId entry = take(doc.put_object(entries, keys.back(), ObjType::Map));
    ASSERT_FALSE(doc.update_text(take(doc.put_object(entry, "body", ObjType::Text)),
                                 "Body number " + std::to_string(i) + " of the file"));
    ASSERT_FALSE(doc.update_text(take(doc.put_object(entry, "note", ObjType::Text)), "Note " + std::to_string(i)));
  }
  const ObjId order = take(doc.put_object(kRoot, "order", ObjType::List));
  std::vector<ScalarValue> names(keys.begin(), keys.end());
  ASSERT_FALSE(doc.insert_all(order, 0, names));
  doc.commit();
  const auto body_of = [&](Document& d, int i) { return d.get(d.get(entries, keys[i]).object, "body").object; };
  // Another actor deletes and overwrites elements before the save: its texts and list carry
  // successors in the saved bytes.
  Document other = take(Document::load(doc.save()));
  other.set_actor(Bytes{0x05});
  for (int i = 0; i < 3000; i += 7) ASSERT_FALSE(other.update_text(body_of(other, i), "Body " + std::to_string(i)));
  ASSERT_FALSE(other.delete_range(order, 100, 50));
  ASSERT_FALSE(other.insert(order, 10, std::string("moved")));
  ASSERT_FALSE(doc.load_incremental(other.save_incremental()));
  const Bytes saved = doc.save();
  // A change logged after the save, as storage applies it on top of the snapshot.
  other.set_actor(Bytes{0x06});
  for (int i = 1; i < 3000; i += 11) ASSERT_FALSE(other.update_text(body_of(other, i), "Later " + std::to_string(i)));
  ASSERT_FALSE(other.delete_index(order, 2000));
  const Bytes later = other.save_incremental();
  ASSERT_FALSE(doc.load_incremental(later));

  Document loaded = take(Document::load(saved));
  ASSERT_FALSE(loaded.load_incremental(later));
  struct Edit {
    const char* name;
    std::function<void(Document&)> apply;
  };
  const std::vector<Edit> edits = {
      {"a text never read before", [&](Document& d) { ASSERT_FALSE(d.update_text(body_of(d, 2999), "Last one")); }},
      {"a text the later change edited",
       [&](Document& d) { ASSERT_FALSE(d.update_text(body_of(d, 12), "Body number 12 changed")); }},
      {"a text with deleted characters",
       [&](Document& d) { ASSERT_FALSE(d.splice_text(body_of(d, 14), 2, 1, "XY")); }},
      {"the list, spliced", [&](Document& d) {
         const std::vector<ScalarValue> added{std::string("a"), std::string("b")};
         ASSERT_FALSE(d.splice(order, 1500, 3, added));
       }},
      {"a new entry beside them", [&](Document& d) {
         const ObjId entry = take(d.put_object(entries, "fresh", ObjType::Map));
         ASSERT_FALSE(d.update_text(take(d.put_object(entry, "body", ObjType::Text)), "Fresh"));
       }},
  };
  for (std::size_t k = 0; k < edits.size(); ++k) {
    SCOPED_TRACE(edits[k].name);
    for (Document* d : {&doc, &loaded}) {
      d->set_actor(Bytes{0x10, static_cast<std::uint8_t>(k)});
      edits[k].apply(*d);
    }
    const auto made = doc.commit(std::string("edit"), 1000 + static_cast<std::int64_t>(k));
    ASSERT_TRUE(made);
    EXPECT_EQ(loaded.commit(std::string("edit"), 1000 + static_cast<std::int64_t>(k)), made);
    EXPECT_EQ(loaded.save_incremental(), doc.save_incremental());
  }
  for (int i = 0; i < 3000; i += 13) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded.text(body_of(loaded, i)), doc.text(body_of(doc, i)));
  }
  EXPECT_EQ(loaded.length(order), doc.length(order));
  EXPECT_EQ(loaded.get(order, 1500).scalar, doc.get(order, 1500).scalar);
  EXPECT_EQ(loaded.save(), doc.save());
}

// A large document of three actors' concurrent edits (texts, lists of objects, overwritten and
// deleted keys, deleted elements) saves to the same bytes as it always has, and loads back to them.
TEST(CrdtDocument, LargeMixedDocumentSavesToKnownBytes) {
  std::mt19937 random(11);
  Document base;
  base.set_actor(Bytes{0x01});
  const ObjId list = take(base.put_object(kRoot, "list", ObjType::List));
  const ObjId map = take(base.put_object(kRoot, "map", ObjType::Map));
  base.commit();
  std::vector<Document> peers;
  for (std::uint8_t a = 2; a <= 4; ++a) {
    peers.push_back(take(Document::load(base.save())));
    peers.back().set_actor(Bytes{a, 0x10});
  }
  for (int round = 0; round < 6; ++round) {
    for (std::size_t p = 0; p < peers.size(); ++p) {
      Document& doc = peers[p];
      for (int i = 0; i < 400; ++i) {
        const auto n = static_cast<std::uint32_t>(random());
        const std::string key = "k" + std::to_string(n % 500);
        switch (n % 6) {
          case 0: {
            const ObjId text = take(doc.insert_object(list, doc.length(list) == 0 ? 0 : n % doc.length(list), ObjType::Text));
            const std::string words = "text " + std::to_string(n) + " of peer " + std::to_string(p) + ". ";
            ASSERT_FALSE(doc.update_text(text, words + words + words));
            break;
          }
          case 1:
            if (doc.length(list) > 0) {
              ASSERT_FALSE(doc.delete_index(list, n % doc.length(list)));
            }
            break;
          case 2:
            ASSERT_FALSE(doc.delete_key(map, key));
            break;
          case 3:
            ASSERT_FALSE(doc.put(map, key, std::string(n % 7, 'v')));
            break;
          default:
            ASSERT_FALSE(doc.put(map, key, std::int64_t{n % 1000}));
        }
      }
      doc.commit();
    }
    std::vector<Bytes> news;
    for (Document& doc : peers) news.push_back(doc.save_incremental());
    for (std::size_t p = 0; p < peers.size(); ++p) {
      for (std::size_t q = 0; q < peers.size(); ++q) {
        if (p != q) {
          ASSERT_FALSE(peers[p].load_incremental(news[q]));
        }
      }
    }
  }
  const Bytes saved = peers[0].save();
  EXPECT_EQ(saved, peers[2].save());
  EXPECT_GT(saved.size(), 50000u);
  EXPECT_EQ(to_hex(sha256(saved)), "9231e7ba359b5f8e9289857402f5a7d33ad23eb734775f8635b05a6cdf2543fb");
  Document loaded = take(Document::load(saved));
  EXPECT_EQ(loaded.save(), saved);
}

// Operation counters far beyond any real history still load and save exactly, up to the limit the
// compact ids hold; past it a change is refused, and so is a local edit, rather than given a wrong id.
TEST(CrdtDocument, LargeCountersLoadExactlyOrAreRefused) {
  Document doc;
  doc.set_actor(from_hex("aabbccdd"));
  ASSERT_FALSE(doc.put(kRoot, "k", std::int64_t{5}));
  ASSERT_FALSE(doc.put(kRoot, "j", std::int64_t{6}));
  const Bytes change = *doc.change_bytes(*doc.commit());
  const Chunk chunk = *read_chunk(change).chunk;
  // The first change has no deps: a zero count, the four-byte actor, seq 1, then its start op.
  const ByteView body = chunk.body;
  ASSERT_EQ(body[0], 0);
  ASSERT_EQ(body[6], 1);
  ASSERT_EQ(body[7], 1);
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 40) - 1;
  const struct {
    std::uint64_t start_op;
    bool loads;
    bool editable;
  } cases[] = {
      {1, true, true},
      {std::uint64_t{1} << 32, true, true},
      {kLimit - 3, true, true},   // one more op fits
      {kLimit - 2, true, false},  // its last op is the last id that fits
      {kLimit - 1, false, false},
      {kLimit + 1, false, false},
      {std::uint64_t{1} << 62, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_op);
    Bytes moved(body.begin(), body.begin() + 7);
    append_uleb(moved, c.start_op);
    moved.insert(moved.end(), body.begin() + 8, body.end());
    const Bytes bytes = frame_chunk(ChunkType::Change, moved);
    auto loaded = Document::load(bytes);
    ASSERT_EQ(std::holds_alternative<Document>(loaded), c.loads);
    if (!c.loads) {
      EXPECT_EQ(std::get<Error>(loaded).text, "operation counter out of range");
      continue;
    }
    // Saved and loaded again, the change comes back byte for byte: no id was cut short.
    Document again = take(Document::load(std::get<Document>(loaded).save()));
    EXPECT_EQ(std::get<std::int64_t>(again.get(kRoot, "j").scalar), 6);
    EXPECT_EQ(hex_of(*again.change_bytes(again.heads()[0])), hex_of(bytes));
    const auto edit = again.put(kRoot, "after", std::int64_t{7});
    ASSERT_EQ(!edit, c.editable);
    if (!c.editable) {
      EXPECT_EQ(edit->text, "operation counter out of range");
      EXPECT_FALSE(again.has_pending_ops());
      continue;
    }
    Document edited = take(Document::load(again.save()));
    EXPECT_EQ(std::get<std::int64_t>(edited.get(kRoot, "after").scalar), 7);
  }
}

// A document chunk of one text of `count` characters, its columns written plainly; `fault` bends
// one column at op `at`.
enum class Fault {
  None,
  UnknownAction,
  ShortKeyColumn,
  LongInsertColumn,
  ShortIdColumn,
  HugeMeta,
  MissingElement,
  KeyOnInsert,       // a map key on a character
  ShortSuccessors,   // two successors counted, one in the successor columns
  SuccessorActor,    // a successor of an actor the document does not have
  LongSuccessors,    // a successor in the columns that no op counts
  RepeatedId,        // the id of the op before
  InsertSucceeds,    // a character named as the successor of the one before it
};
Bytes text_document(std::size_t count, Fault fault, std::size_t at) {
  RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, id_actor, action, meta, succ_group, succ_actor;
  RleEncoder<std::string_view> key_str;
  DeltaEncoder key_ctr, id_ctr, succ_ctr;
  BoolEncoder insert;
  Bytes raw;
  for (std::size_t i = 0; i < count; ++i) {
    const bool make = i == 0;
    if (make) {
      obj_actor.append(std::nullopt);
      obj_ctr.append(std::nullopt);
      key_actor.append(std::nullopt);
      key_ctr.append(std::nullopt);
      key_str.append(std::string_view("t"));
    } else {
      obj_actor.append(0);
      obj_ctr.append(1);
      if (!(fault == Fault::ShortKeyColumn && i == at)) {
        key_actor.append(i == 1 ? std::optional<std::uint64_t>() : 0);
        const std::size_t after = fault == Fault::MissingElement && i == at ? count + 5 : i == 1 ? 0 : i;
        key_ctr.append(static_cast<std::int64_t>(after));
      }
      key_str.append(fault == Fault::KeyOnInsert && i == at ? std::optional<std::string_view>("k") : std::nullopt);
    }
    const bool succeeded = i == at && (fault == Fault::ShortSuccessors || fault == Fault::SuccessorActor ||
                                       fault == Fault::InsertSucceeds);
    succ_group.append(!succeeded ? 0 : fault == Fault::ShortSuccessors ? 2 : 1);
    if (succeeded) {
      succ_actor.append(fault == Fault::SuccessorActor ? 7 : 0);
      succ_ctr.append(static_cast<std::int64_t>(fault == Fault::InsertSucceeds ? i + 2 : count + 5));
    }
    if (fault == Fault::LongSuccessors && i == at) {
      succ_actor.append(0);
      succ_ctr.append(static_cast<std::int64_t>(count + 5));
    }
    if (!(fault == Fault::ShortIdColumn && i == at)) {
      id_actor.append(0);
      id_ctr.append(static_cast<std::int64_t>(fault == Fault::RepeatedId && i == at ? i : i + 1));
    }
    insert.append(!make);
    if (fault == Fault::LongInsertColumn && i == at) insert.append(true);
    action.append(fault == Fault::UnknownAction && i == at ? 9 : make ? 4 : 1);
    meta.append(fault == Fault::HugeMeta && i == at ? ~std::uint64_t{0} : make ? 0 : (1 << 4) | 6);
    if (!make) raw.push_back('a');
  }
  std::vector<Column> ops;
  add_column(ops, col::kObjActor, obj_actor.finish());
  add_column(ops, col::kObjCtr, obj_ctr.finish());
  add_column(ops, col::kKeyActor, key_actor.finish());
  add_column(ops, col::kKeyCtr, key_ctr.finish());
  add_column(ops, col::kKeyStr, key_str.finish());
  add_column(ops, col::kIdActor, id_actor.finish());
  add_column(ops, col::kIdCtr, id_ctr.finish());
  add_column(ops, col::kInsert, insert.finish());
  add_column(ops, col::kAction, action.finish());
  add_column(ops, col::kValMeta, meta.finish());
  add_column(ops, col::kValRaw, std::move(raw));
  if (fault == Fault::ShortSuccessors || fault == Fault::SuccessorActor || fault == Fault::LongSuccessors ||
      fault == Fault::InsertSucceeds) {
    add_column(ops, col::kSuccGroup, succ_group.finish());
    add_column(ops, col::kSuccActor, succ_actor.finish());
    add_column(ops, col::kSuccCtr, succ_ctr.finish());
  }
  RleEncoder<std::uint64_t> ch_actor;
  DeltaEncoder ch_seq, ch_max_op;
  ch_actor.append(0);
  ch_seq.append(1);
  ch_max_op.append(static_cast<std::int64_t>(count));
  std::vector<Column> changes;
  add_column(changes, col::kChActor, ch_actor.finish());
  add_column(changes, col::kChSeq, ch_seq.finish());
  add_column(changes, col::kChMaxOp, ch_max_op.finish());
  Bytes body;
  append_uleb(body, 1);
  append_uleb(body, 4);
  for (std::uint8_t b : from_hex("aabbccdd")) body.push_back(b);
  append_uleb(body, 1);  // one head, named by its change's index after the columns
  body.insert(body.end(), 32, 0x5a);
  write_column_metadata(body, changes);
  write_column_metadata(body, ops);
  write_column_data(body, changes);
  write_column_data(body, ops);
  append_uleb(body, 0);
  return frame_chunk(ChunkType::Document, body);
}

// Large documents are read a batch of ops at a time and applied on threads: a fault at any op,
// early, in a middle batch or in the last one, ends the load with the error text the exact reader
// gives, as in a small document.
TEST(CrdtDocument, FaultsAnywhereInALargeDocumentNameThemselves) {
  const struct {
    std::size_t count;
    Fault fault;
    std::size_t at;
    std::string_view error;  // empty: loads
  } cases[] = {
      {200000, Fault::None, 0, ""},
      {300, Fault::None, 0, ""},
      {200000, Fault::UnknownAction, 5, "unsupported operation kind 9"},
      {200000, Fault::UnknownAction, 100000, "unsupported operation kind 9"},
      {200000, Fault::UnknownAction, 199999, "unsupported operation kind 9"},
      {300, Fault::UnknownAction, 150, "unsupported operation kind 9"},
      {200000, Fault::ShortKeyColumn, 3, "a column does not cover every operation"},
      {200000, Fault::ShortKeyColumn, 150000, "a column does not cover every operation"},
      {200000, Fault::LongInsertColumn, 7, "a column does not cover every operation"},
      {200000, Fault::LongInsertColumn, 199999, "a column does not cover every operation"},
      {200000, Fault::ShortIdColumn, 120000, "a column does not cover every operation"},
      {300, Fault::ShortIdColumn, 299, "a column does not cover every operation"},
      {200000, Fault::HugeMeta, 50000, "value is longer than the value column"},
      {200000, Fault::HugeMeta, 199990, "value is longer than the value column"},
      {200000, Fault::MissingElement, 90000, "operation 90001: insert after a missing element"},
      {300, Fault::MissingElement, 200, "operation 201: insert after a missing element"},
      {200000, Fault::KeyOnInsert, 150001, "insert into a map"},
      {200000, Fault::KeyOnInsert, 2, "insert into a map"},
      {200000, Fault::ShortSuccessors, 10, "group columns disagree"},
      {200000, Fault::ShortSuccessors, 170000, "group columns disagree"},
      {200000, Fault::SuccessorActor, 99999, "malformed group"},
      {200000, Fault::SuccessorActor, 199999, "malformed group"},
      {200000, Fault::LongSuccessors, 60000, "group columns disagree"},
      {300, Fault::SuccessorActor, 20, "malformed group"},
      {200000, Fault::RepeatedId, 150000, "operation id repeated"},
      {200000, Fault::RepeatedId, 1, "operation id repeated"},
      {300, Fault::RepeatedId, 100, "operation id repeated"},
      // An insert makes a new element: nothing can precede it.
      {200000, Fault::InsertSucceeds, 5, "insert with a predecessor"},
      {200000, Fault::InsertSucceeds, 180000, "insert with a predecessor"},
      {300, Fault::InsertSucceeds, 298, "insert with a predecessor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " ops, fault " << static_cast<int>(c.fault) << " at " << c.at);
    auto loaded = Document::load(text_document(c.count, c.fault, c.at));
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Document>(loaded)) << std::get<Error>(loaded).text;
      Document& doc = std::get<Document>(loaded);
      const Value text = doc.get(kRoot, "t");
      ASSERT_TRUE(text.is_object(ObjType::Text));
      EXPECT_EQ(doc.text(text.object), std::string(c.count - 1, 'a'));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Error>(loaded));
    EXPECT_EQ(std::get<Error>(loaded).text, c.error);
  }
}

// A document chunk of one list of `count` elements, each inserted as "a" and then set to "b" (its
// insert op succeeded by the set), its columns written plainly.
Bytes set_list_document(std::size_t count) {
  RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, id_actor, action, meta, succ_group, succ_actor;
  RleEncoder<std::string_view> key_str;
  DeltaEncoder key_ctr, id_ctr, succ_ctr;
  BoolEncoder insert;
  Bytes raw;
  // The make op, id 1; element k's insert has id k + 2 and its set id count + k + 2.
  obj_actor.append(std::nullopt);
  obj_ctr.append(std::nullopt);
  key_actor.append(std::nullopt);
  key_ctr.append(std::nullopt);
  key_str.append(std::string_view("l"));
  id_actor.append(0);
  id_ctr.append(1);
  insert.append(false);
  action.append(2);
  meta.append(0);
  succ_group.append(0);
  for (std::size_t k = 0; k < count; ++k) {
    const auto element = static_cast<std::int64_t>(k + 2);
    for (const bool is_insert : {true, false}) {
      obj_actor.append(0);
      obj_ctr.append(1);
      key_str.append(std::nullopt);
      if (is_insert) {
        key_actor.append(k == 0 ? std::nullopt : std::optional<std::uint64_t>(0));
        key_ctr.append(k == 0 ? 0 : element - 1);
      } else {
        key_actor.append(0);
        key_ctr.append(element);
      }
      id_actor.append(0);
      id_ctr.append(is_insert ? element : static_cast<std::int64_t>(count) + element);
      insert.append(is_insert);
      action.append(1);
      meta.append((1 << 4) | 6);
      raw.push_back(is_insert ? 'a' : 'b');
      succ_group.append(is_insert ? 1 : 0);
      if (is_insert) {
        succ_actor.append(0);
        succ_ctr.append(static_cast<std::int64_t>(count) + element);
      }
    }
  }
  std::vector<Column> ops;
  add_column(ops, col::kObjActor, obj_actor.finish());
  add_column(ops, col::kObjCtr, obj_ctr.finish());
  add_column(ops, col::kKeyActor, key_actor.finish());
  add_column(ops, col::kKeyCtr, key_ctr.finish());
  add_column(ops, col::kKeyStr, key_str.finish());
  add_column(ops, col::kIdActor, id_actor.finish());
  add_column(ops, col::kIdCtr, id_ctr.finish());
  add_column(ops, col::kInsert, insert.finish());
  add_column(ops, col::kAction, action.finish());
  add_column(ops, col::kValMeta, meta.finish());
  add_column(ops, col::kValRaw, std::move(raw));
  add_column(ops, col::kSuccGroup, succ_group.finish());
  add_column(ops, col::kSuccActor, succ_actor.finish());
  add_column(ops, col::kSuccCtr, succ_ctr.finish());
  RleEncoder<std::uint64_t> ch_actor;
  DeltaEncoder ch_seq, ch_max_op;
  ch_actor.append(0);
  ch_seq.append(1);
  ch_max_op.append(static_cast<std::int64_t>(2 * count + 1));
  std::vector<Column> changes;
  add_column(changes, col::kChActor, ch_actor.finish());
  add_column(changes, col::kChSeq, ch_seq.finish());
  add_column(changes, col::kChMaxOp, ch_max_op.finish());
  Bytes body;
  append_uleb(body, 1);
  append_uleb(body, 4);
  for (std::uint8_t b : from_hex("aabbccdd")) body.push_back(b);
  append_uleb(body, 1);
  body.insert(body.end(), 32, 0x5a);
  write_column_metadata(body, changes);
  write_column_metadata(body, ops);
  write_column_data(body, changes);
  write_column_data(body, ops);
  append_uleb(body, 0);
  return frame_chunk(ChunkType::Document, body);
}

// List elements set after their insert (which the document API never writes, but other peers do)
// read as their last value, in small documents and in those applied on threads, and take
// deletions and saves.
TEST(CrdtDocument, ListElementsSetAgainReadTheirLastValue) {
  for (const std::size_t count : {std::size_t{300}, std::size_t{70000}}) {
    SCOPED_TRACE(count);
    Document doc = take(Document::load(set_list_document(count)));
    const ObjId list = doc.get(kRoot, "l").object;
    ASSERT_EQ(doc.length(list), count);
    std::size_t b = 0;
    doc.for_each(list, [&](const Value& v) { b += *v.string() == "b"; });
    EXPECT_EQ(b, count);
    EXPECT_EQ(std::get<std::string>(doc.get(list, count - 1).scalar), "b");
    ASSERT_FALSE(doc.delete_index(list, 1));
    ASSERT_FALSE(doc.insert(list, 1, std::string("c")));
    const Bytes saved = doc.save();
    Document again = take(Document::load(saved));
    const ObjId loaded = again.get(kRoot, "l").object;
    ASSERT_EQ(again.length(loaded), count);
    EXPECT_EQ(std::get<std::string>(again.get(loaded, 0).scalar), "b");
    EXPECT_EQ(std::get<std::string>(again.get(loaded, 1).scalar), "c");
    EXPECT_EQ(std::get<std::string>(again.get(loaded, 2).scalar), "b");
    EXPECT_EQ(hex_of(again.save()), hex_of(saved));
  }
}

// A change that makes a text and writes `count` characters into it, its columns written plainly;
// the character at `at` (when below `count`) names the text's make op as its predecessor.
Bytes text_change(std::size_t count, std::size_t at) {
  RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, action, meta, pred_group, pred_actor;
  RleEncoder<std::string_view> key_str;
  DeltaEncoder key_ctr, pred_ctr;
  BoolEncoder insert;
  Bytes raw;
  for (std::size_t i = 0; i <= count; ++i) {
    const bool make = i == 0;
    obj_actor.append(make ? std::nullopt : std::optional<std::uint64_t>(0));
    obj_ctr.append(make ? std::nullopt : std::optional<std::uint64_t>(1));
    key_actor.append(i <= 1 ? std::nullopt : std::optional<std::uint64_t>(0));
    key_ctr.append(make ? std::nullopt : std::optional<std::int64_t>(i == 1 ? 0 : static_cast<std::int64_t>(i)));
    key_str.append(make ? std::optional<std::string_view>("t") : std::nullopt);
    insert.append(!make);
    action.append(make ? 4 : 1);
    meta.append(make ? 0 : (1 << 4) | 6);
    if (!make) raw.push_back('a');
    const bool preceded = i == at + 1;
    pred_group.append(preceded ? 1 : 0);
    if (preceded) {
      pred_actor.append(0);
      pred_ctr.append(1);
    }
  }
  std::vector<Column> ops;
  add_column(ops, col::kObjActor, obj_actor.finish());
  add_column(ops, col::kObjCtr, obj_ctr.finish());
  add_column(ops, col::kKeyActor, key_actor.finish());
  add_column(ops, col::kKeyCtr, key_ctr.finish());
  add_column(ops, col::kKeyStr, key_str.finish());
  add_column(ops, col::kInsert, insert.finish());
  add_column(ops, col::kAction, action.finish());
  add_column(ops, col::kValMeta, meta.finish());
  add_column(ops, col::kValRaw, std::move(raw));
  add_column(ops, col::kPredGroup, pred_group.finish());
  if (at < count) {
    add_column(ops, col::kPredActor, pred_actor.finish());
    add_column(ops, col::kPredCtr, pred_ctr.finish());
  }
  Bytes body;
  append_uleb(body, 0);  // no deps
  append_uleb(body, 4);
  for (std::uint8_t b : from_hex("aabbccdd")) body.push_back(b);
  append_uleb(body, 1);  // seq
  append_uleb(body, 1);  // start op
  append_sleb(body, 0);  // time
  append_uleb(body, 0);  // no message
  append_uleb(body, 0);  // no other actors
  write_column_metadata(body, ops);
  write_column_data(body, ops);
  return frame_chunk(ChunkType::Change, body);
}

// An insert makes a new element, so nothing can precede it: a change that says otherwise is
// refused, whether its ops are read a batch at a time or on threads.
TEST(CrdtDocument, ChangesWithAPrecededInsertAreRefused) {
  const struct {
    std::size_t count;
    std::size_t at;
    std::string_view error;  // empty: loads
  } cases[] = {
      {3, 3, ""},
      {200000, 200000, ""},
      {3, 0, "insert with a predecessor"},
      {3, 2, "insert with a predecessor"},
      {200000, 150000, "insert with a predecessor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " characters, preceded at " << c.at);
    auto loaded = Document::load(text_change(c.count, c.at));
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Document>(loaded)) << std::get<Error>(loaded).text;
      Document& doc = std::get<Document>(loaded);
      EXPECT_EQ(doc.text(doc.get(kRoot, "t").object), std::string(c.count, 'a'));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Error>(loaded));
    EXPECT_EQ(std::get<Error>(loaded).text, c.error);
  }
}

TEST(CrdtDocument, RejectedInputsNameTheirFault) {
  Document doc = reference_edits();
  const Bytes change = *doc.change_bytes(*doc.commit());
  // A change whose dependency never arrives.
  doc.put(kRoot, "x", std::int64_t{1});
  const Bytes second = *doc.change_bytes(*doc.commit());
  auto missing = Document::load(second);
  ASSERT_TRUE(std::holds_alternative<Error>(missing));
  EXPECT_EQ(std::get<Error>(missing).text.rfind("missing dependencies of change ", 0), 0u);
  // In any order with its dependency it loads.
  Bytes both = second;
  both.insert(both.end(), change.begin(), change.end());
  EXPECT_TRUE(std::holds_alternative<Document>(Document::load(both)));

  Bytes corrupt = change;
  corrupt[20] ^= 0x55;
  EXPECT_TRUE(std::holds_alternative<Error>(Document::load(corrupt)));
  // Every truncation and every single-byte change of a saved document fails cleanly or loads.
  const Bytes saved = doc.save();
  for (std::size_t n = 0; n < saved.size(); ++n) (void)Document::load(ByteView(saved).first(n));
  std::mt19937 random(3);
  for (int i = 0; i < 3000; ++i) {
    Bytes mutated = saved;
    mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
    (void)Document::load(mutated);
  }
}

}  // namespace
}  // namespace lingrove::db::crdt
