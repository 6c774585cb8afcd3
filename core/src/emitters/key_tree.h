// The nested key tree of the formats that turn dotted message keys into nested objects (Angular
// Translate, Vue I18n, PHP arrays): the rule that decides whether a key is nested or kept whole,
// placing a leaf under its path, and the JSON file of a locale's tree.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/compiled_project.h"
#include "model/ordered_map.h"

namespace lingrove {
class LocaleFileSink;
}  // namespace lingrove

namespace lingrove {

// The keys of one locale's entries; views into the entries, which outlive it.
using KeySet = std::unordered_set<std::string_view>;

// A branch (children by key segment, in first-insertion order) or a leaf (text and comment).
struct KeyTreeNode {
  bool is_leaf = false;
  std::string text;
  std::optional<std::string> comment;
  // Child nodes by segment, as indices into the tree.
  OrderedMap<std::uint32_t> children;
};

// A locale's tree. Nodes live in one vector and refer to their children by index, so placing a
// leaf costs one lookup per segment of its path and never walks a node's siblings.
class KeyTree {
 public:
  KeyTree() { nodes_.emplace_back(); }

  // Places a leaf under `path`, whose segments are views into `key`. A node already there is
  // replaced in place, and so is a leaf met on the way: the rest of the key, from the segment that
  // met it, becomes one key beside that leaf.
  void insert(std::string_view key, std::span<const std::string_view> path, std::string text,
              std::optional<std::string> comment = std::nullopt);

  const KeyTreeNode& root() const { return nodes_.front(); }
  const KeyTreeNode& node(std::uint32_t index) const { return nodes_[index]; }
  void reserve(std::size_t count) { nodes_.reserve(count + 1); }

  // For placements of their own: the node under `name` in a branch (the root is 0), a new empty
  // branch appended there, or a leaf put there in place of whatever node it holds.
  const std::uint32_t* child(std::uint32_t parent, std::string_view name) const {
    return nodes_[parent].children.find(name);
  }
  std::uint32_t add_branch(std::uint32_t parent, std::string_view name);
  void set_leaf(std::uint32_t parent, std::string_view name, std::string text,
                std::optional<std::string> comment = std::nullopt);

 private:

  std::vector<KeyTreeNode> nodes_;
};

// The keys the locale's flat entries will have (a message with a value by its id, each attribute
// as id + separator + name), known before the first entry is placed. Attribute keys are kept in
// `owned`; the others are views into the sources.
KeySet locale_key_set(const LocaleSources& sources, std::string_view separator, std::deque<std::string>& owned);

// The key's path: its segments between dots (empty ones included), or the whole key when it has
// no dot or when one of its proper dotted prefixes is itself a key of the locale.
void split_key_path(std::string_view key, const KeySet& keys, std::vector<std::string_view>& path);

// The locale's file "{locale}.json": "$comment" with the header first (a root key "$comment"
// takes its place), then the tree as nested objects of strings, and a final line feed.
EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale);
// The same, handed in pieces to `sink` (if any) as the file of the locale at `locale_index`.
EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale,
                             LocaleFileSink* sink, std::size_t locale_index);

}  // namespace lingrove
