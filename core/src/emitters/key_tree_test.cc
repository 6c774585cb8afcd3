#include "emitters/key_tree.h"

#include <gtest/gtest.h>

#include "emitters/locale_files.h"
#include "emitters/web/web_test_support.h"
#include "writers/json_writer.h"

namespace lingrove {
namespace {

using namespace web_test;

std::vector<std::string> path_of(std::string_view key, std::vector<std::string_view> keys) {
  KeySet set(keys.begin(), keys.end());
  std::vector<std::string_view> path;
  split_key_path(key, set, path);
  return {path.begin(), path.end()};
}

TEST(SplitKeyPath, NestsUnlessAProperPrefixIsAKey) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_of("menu.file.open", {"menu.file.open"}), (V{"menu", "file", "open"}));
  EXPECT_EQ(path_of("menu.file", {"menu", "menu.file"}), (V{"menu.file"}));
  EXPECT_EQ(path_of("a.b.c", {"a.b.c", "a.b"}), (V{"a.b.c"}));
  EXPECT_EQ(path_of("a..b", {"a..b"}), (V{"a", "", "b"}));
  EXPECT_EQ(path_of("a.", {"a."}), (V{"a", ""}));
  EXPECT_EQ(path_of(".a", {".a"}), (V{"", "a"}));
  EXPECT_EQ(path_of(".a", {".a", ""}), (V{".a"}));
  EXPECT_EQ(path_of("plain", {"plain"}), (V{"plain"}));
}

// The tree of the keys in order, each value its key, as the JSON file's text after the header.
std::string tree_json(std::vector<std::string> keys) {
  KeySet set(keys.begin(), keys.end());
  KeyTree tree;
  std::vector<std::string_view> path;
  for (const std::string& key : keys) {
    split_key_path(key, set, path);
    tree.insert(key, path, "v:" + key);
  }
  return nested_json_file(tree, "H", "en").contents;
}

TEST(KeyTree, BranchesStayWhereTheirFirstKeyPutThem) {
  EXPECT_EQ(tree_json({"menu.file", "title", "menu.edit"}),
            "{\n  \"$comment\": \"H\",\n  \"menu\": {\n    \"file\": \"v:menu.file\",\n    \"edit\": \"v:menu.edit\"\n"
            "  },\n  \"title\": \"v:title\"\n}\n");
  EXPECT_EQ(tree_json({"menu.file", "menu"}),
            "{\n  \"$comment\": \"H\",\n  \"menu.file\": \"v:menu.file\",\n  \"menu\": \"v:menu\"\n}\n");
  EXPECT_EQ(tree_json({"a.b.c", "a.b"}),
            "{\n  \"$comment\": \"H\",\n  \"a.b.c\": \"v:a.b.c\",\n  \"a\": {\n    \"b\": \"v:a.b\"\n  }\n}\n");
  EXPECT_EQ(tree_json({"x", "x"}), "{\n  \"$comment\": \"H\",\n  \"x\": \"v:x\"\n}\n");
  EXPECT_EQ(tree_json({"a."}), "{\n  \"$comment\": \"H\",\n  \"a\": {\n    \"\": \"v:a.\"\n  }\n}\n");
  EXPECT_EQ(tree_json({}), "{\n  \"$comment\": \"H\"\n}\n");
}

TEST(KeyTree, AKeyNamedCommentReplacesTheHeaderInPlace) {
  EXPECT_EQ(tree_json({"z", "$comment"}), "{\n  \"$comment\": \"v:$comment\",\n  \"z\": \"v:z\"\n}\n");
}

TEST(KeyTree, ALeafMetOnTheWayKeepsTheRestOfTheKeyWhole) {
  KeyTree tree;
  const std::string leaf = "a";
  const std::string deeper = "a.b.c";
  std::vector<std::string_view> path{leaf};
  tree.insert(leaf, path, "leaf");
  path = {std::string_view(deeper).substr(0, 1), std::string_view(deeper).substr(2, 1),
          std::string_view(deeper).substr(4, 1)};
  tree.insert(deeper, path, "deep");
  EXPECT_EQ(nested_json_file(tree, "H", "en").contents,
            "{\n  \"$comment\": \"H\",\n  \"a\": \"leaf\",\n  \"a.b.c\": \"deep\"\n}\n");
}

// A branch turned into a leaf loses its children: they are no longer found under it, and a new
// branch of a name already there takes that node's place among its siblings.
TEST(KeyTree, ReplacedNodesLeaveTheTree) {
  KeyTree tree;
  const std::uint32_t menu = tree.add_branch(0, "menu");
  tree.set_leaf(menu, "file", "F");
  const std::uint32_t edit = tree.add_branch(menu, "edit");
  tree.set_leaf(edit, "undo", "U");
  tree.set_leaf(0, "title", "T");
  ASSERT_EQ(tree.child(menu, "edit"), edit);
  tree.set_leaf(0, "menu", "M");
  EXPECT_EQ(tree.child(0, "menu"), menu);
  EXPECT_FALSE(tree.child(menu, "file"));
  EXPECT_FALSE(tree.child(menu, "edit"));
  EXPECT_FALSE(tree.child(edit, "undo"));
  const std::uint32_t again = tree.add_branch(0, "title");
  tree.set_leaf(again, "short", "S");
  // Enough nodes that the table grows past the nodes left out.
  for (int i = 0; i < 100; ++i) tree.set_leaf(0, "k" + std::to_string(i), "v");
  EXPECT_EQ(tree.child(0, "title"), again);
  EXPECT_FALSE(tree.child(menu, "file"));
  const std::string json = nested_json_file(tree, "H", "en").contents;
  EXPECT_TRUE(json.starts_with("{\n  \"$comment\": \"H\",\n  \"menu\": \"M\",\n  \"title\": {\n    \"short\": \"S\"\n  },\n"
                               "  \"k0\": \"v\",\n"))
      << json;
}

// A leaf placed again takes the new text and comment (or none), whatever the old ones were; a
// leaf put where a branch stands, by set_leaf_unless_branch, leaves the branch and its leaves.
TEST(KeyTree, ALeafPlacedAgainKeepsOnlyTheNewTextAndComment) {
  KeyTree tree;
  const std::string long_text(300, 'x');
  const struct {
    std::string_view text;
    std::optional<std::string_view> comment;
  } placements[] = {{"first", "note"}, {"", std::nullopt}, {long_text, "again"}, {"short", ""}, {"last", std::nullopt}};
  for (const auto& [text, comment] : placements) {
    tree.set_leaf(0, "k", text, comment);
    const KeyTreeNode& node = tree.node(*tree.child(0, "k"));
    EXPECT_TRUE(node.is_leaf);
    EXPECT_EQ(tree.text(node), text);
    EXPECT_EQ(tree.comment(node), comment);
  }
  const std::uint32_t menu = tree.add_branch(0, "menu");
  tree.set_leaf(menu, "file", "F", "c");
  EXPECT_EQ(tree.set_leaf_unless_branch(0, "menu", "M"), menu);
  EXPECT_EQ(tree.set_leaf_unless_branch(0, "k", "K"), std::nullopt);
  EXPECT_EQ(tree.set_leaf_unless_branch(0, "new", "N"), std::nullopt);
  EXPECT_EQ(tree.comment(tree.node(*tree.child(menu, "file"))), "c");
  EXPECT_EQ(tree.comment(tree.node(*tree.child(0, "k"))), std::nullopt);
  EXPECT_EQ(nested_json_file(tree, "H", "en").contents,
            "{\n  \"$comment\": \"H\",\n  \"k\": \"K\",\n  \"menu\": {\n    \"file\": \"F\"\n  },\n"
            "  \"new\": \"N\"\n}\n");
}

TEST(KeyTree, EscapesControlsAndKeepsNonAscii) {
  KeyTree tree;
  const std::string key = "k";
  std::vector<std::string_view> path{key};
  tree.insert(key, path, "a\tb\x1b\xc3\xbc/\"\\");
  EXPECT_EQ(nested_json_file(tree, "H", "de").contents,
            "{\n  \"$comment\": \"H\",\n  \"k\": \"a\\tb\\u001b\xc3\xbc/\\\"\\\\\"\n}\n");
  EXPECT_EQ(nested_json_file(tree, "H", "de").path, "de.json");
}

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Each byte that is escaped, and some that are not, at every place of texts from 1 to 40 bytes
// (the file is scanned sixteen bytes at a time, with a shorter tail), as a key and as a text, at
// the top and one level down: the file is as the JSON writer escapes them.
TEST(KeyTree, EscapesEveryByteWhereverItStands) {
  const char bytes[] = {'\0', '\x01', '\b', '\t', '\n', '\x0b', '\f', '\r', '\x1f', '"', '\\', ' ', '\x7f', '\xc3'};
  for (const char byte : bytes) {
    for (std::size_t size = 1; size <= 40; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'a' + static_cast<char>(at % 26));
        text[at] = byte;
        if (at + 1 < size) text[size - 1] = byte;
        KeyTree tree;
        tree.set_leaf(0, text, text);
        tree.set_leaf(tree.add_branch(0, "b"), text, text);
        const std::string member = json_quoted(text) + ": " + json_quoted(text);
        ASSERT_EQ(nested_json_file(tree, "H", "en").contents,
                  "{\n  \"$comment\": \"H\",\n  " + member + ",\n  \"b\": {\n    " + member + "\n  }\n}\n")
            << "byte " << static_cast<int>(static_cast<unsigned char>(byte)) << ", size " << size << ", at " << at;
      }
    }
  }
}

struct CollectedPieces : FilePieces {
  explicit CollectedPieces(std::string& into) : into(into) {}
  void write(std::string_view piece) override {
    into += piece;
    ++count;
  }
  void finish() override {}
  std::string& into;
  int count = 0;
};

struct CollectingSink : LocaleFileSink {
  std::unique_ptr<FilePieces> open_pieces(std::size_t, const std::filesystem::path&) override {
    return std::make_unique<CollectedPieces>(pieces);
  }
  void locale_files(std::size_t, std::span<EmittedFile>) override {}
  std::string pieces;
};

// Texts that grow sixfold when escaped outgrow the size the file was given at first, and a file of
// several megabytes handed on in pieces comes out as the gathered one.
TEST(KeyTree, LargeAndEscapedFilesComeOutWhole) {
  KeyTree tree;
  std::string expected = "{\n  \"$comment\": \"H\"";
  const std::uint32_t branch = tree.add_branch(0, "all");
  expected += ",\n  \"all\": {";
  for (int i = 0; i < 4000; ++i) {
    std::string text(1000, static_cast<char>('a' + i % 26));
    if (i % 2 == 0) std::fill(text.begin() + 100, text.end(), '\x01');
    const std::string name = "k" + std::to_string(i);
    tree.set_leaf(branch, name, text);
    expected += (i == 0 ? "\n    " : ",\n    ") + json_quoted(name) + ": " + json_quoted(text);
  }
  expected += "\n  }\n}\n";
  const EmittedFile gathered = nested_json_file(tree, "H", "en");
  EXPECT_TRUE(gathered.contents == expected);
  CollectingSink sink;
  const EmittedFile streamed = nested_json_file(tree, "H", "en", &sink, 0);
  EXPECT_TRUE(streamed.contents.empty());
  EXPECT_EQ(sink.pieces.size(), expected.size());
  EXPECT_TRUE(sink.pieces == expected);
}

}  // namespace
}  // namespace lingrove
