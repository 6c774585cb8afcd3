#include "emitters/key_tree.h"

#include <gtest/gtest.h>

#include "emitters/web/web_test_support.h"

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

}  // namespace
}  // namespace lingrove
