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
#include <utility>
#include <vector>

#include "model/compiled_project.h"
#include "model/ordered_map.h"

namespace lingrove {
class LocaleFileSink;
}  // namespace lingrove

namespace lingrove {

// How many messages ahead of the one placed a locale's loop prefetches with KeyTree::prefetch_top.
inline constexpr std::size_t kKeyTreeLookahead = 4;

// The keys of one locale's entries; views into the entries, which outlive it.
using KeySet = std::unordered_set<std::string_view>;

// A branch (children in first-insertion order) or a leaf (text and comment). Its name, its text
// and comment and its place among its parent's children are kept by the tree.
struct KeyTreeNode {
  bool is_leaf = false;

 private:
  friend class KeyTree;
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
  bool has_comment = false;
  std::uint32_t parent = kNoParent;  // kNoParent for the root and for nodes no longer in the tree
  std::uint32_t name_at = 0;
  std::uint32_t name_size = 0;
  std::uint32_t text_size = 0;
  std::uint32_t comment_size = 0;
  std::size_t text_at = 0;
  std::size_t comment_at = 0;
  std::vector<std::uint32_t> children;
};

// A locale's tree. Nodes live in one vector and refer to their children by index; every node is
// found by its parent and name in one table for the whole tree, and names, texts and comments are
// kept in one buffer each, so placing a leaf costs one lookup per segment of its path and
// allocates nothing per leaf.
class KeyTree {
 public:
  // A branch's children in order, each as (name, node index).
  class Children {
   public:
    class Iterator {
     public:
      Iterator(const KeyTree* tree, const std::uint32_t* at) : tree_(tree), at_(at) {}
      std::pair<std::string_view, std::uint32_t> operator*() const { return {tree_->name(*at_), *at_}; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

     private:
      const KeyTree* tree_;
      const std::uint32_t* at_;
    };
    Children(const KeyTree* tree, std::span<const std::uint32_t> children) : tree_(tree), children_(children) {}
    Iterator begin() const { return {tree_, children_.data()}; }
    Iterator end() const { return {tree_, children_.data() + children_.size()}; }
    bool empty() const { return children_.empty(); }

   private:
    const KeyTree* tree_;
    std::span<const std::uint32_t> children_;
  };

  KeyTree();

  // Places a leaf under `path`, whose segments are views into `key`. A node already there is
  // replaced in place, and so is a leaf met on the way: the rest of the key, from the segment that
  // met it, becomes one key beside that leaf.
  void insert(std::string_view key, std::span<const std::string_view> path, std::string_view text,
              std::optional<std::string_view> comment = std::nullopt);

  const KeyTreeNode& root() const { return nodes_.front(); }
  const KeyTreeNode& node(std::uint32_t index) const { return nodes_[index]; }
  std::string_view name(std::uint32_t index) const {
    return std::string_view(names_).substr(nodes_[index].name_at, nodes_[index].name_size);
  }
  // A leaf's text and comment.
  std::string_view text(const KeyTreeNode& node) const {
    return std::string_view(texts_).substr(node.text_at, node.text_size);
  }
  std::optional<std::string_view> comment(const KeyTreeNode& node) const {
    if (!node.has_comment) return std::nullopt;
    return std::string_view(texts_).substr(node.comment_at, node.comment_size);
  }
  Children children(const KeyTreeNode& node) const { return {this, node.children}; }
  void reserve(std::size_t count);
  // Room for this many bytes of leaf texts and comments.
  void reserve_texts(std::size_t bytes) { texts_.reserve(bytes); }
  // About the bytes the tree takes written out (escapes and deep indentation aside).
  std::size_t written_size() const { return texts_.size() + names_.size() + 12 * nodes_.size(); }

  // Starts fetching the slot where the key's first segment (up to its first dot) is found under
  // the root. The table of a large locale is larger than the caches: the loops that place a
  // locale's keys call it for the message a few places ahead (kKeyTreeLookahead).
  void prefetch_top(std::string_view key) const {
    __builtin_prefetch(&table_[hash_of(0, key.substr(0, key.find('.'))) & (table_.size() - 1)]);
  }

  // For placements of their own: the node under `name` in a branch (the root is 0), a new empty
  // branch put there (in place of a node of that name, if any), or a leaf put there in place of
  // whatever node it holds.
  std::optional<std::uint32_t> child(std::uint32_t parent, std::string_view name) const;
  std::uint32_t add_branch(std::uint32_t parent, std::string_view name);
  void set_leaf(std::uint32_t parent, std::string_view name, std::string_view text,
                std::optional<std::string_view> comment = std::nullopt);
  // The same in one lookup, unless a branch of that name is there: that branch is then left as it
  // is and its index returned.
  std::optional<std::uint32_t> set_leaf_unless_branch(std::uint32_t parent, std::string_view name,
                                                      std::string_view text);

  // For texts made in place: the buffer of leaf texts, at whose end a text can be written and then
  // placed, from `text_at` to the end, by the `written` forms of set_leaf and set_leaf_unless_branch
  // (nothing else may be appended in between). A text that is not placed is to be cut off again.
  std::string& text_buffer() { return texts_; }
  void set_written_leaf(std::uint32_t parent, std::string_view name, std::size_t text_at);
  std::optional<std::uint32_t> set_written_leaf_unless_branch(std::uint32_t parent, std::string_view name,
                                                              std::size_t text_at);

 private:
  static std::uint64_t hash_of(std::uint32_t parent, std::string_view name);
  // The slot that holds the node, or the free slot where it would go.
  std::size_t slot_of(std::uint32_t parent, std::string_view name, std::uint64_t hash) const;
  void grow_table();
  // A new node under `parent` at `slot` (as slot_of found it for the name and its hash), in place
  // of the node the slot holds, if any.
  std::uint32_t append_node(std::uint32_t parent, std::string_view name, std::uint64_t hash, std::size_t slot);
  // The node of that name under `parent`, made when there is none (`existed` says which).
  std::uint32_t find_or_append(std::uint32_t parent, std::string_view name, bool& existed);
  // Takes the node's children, and theirs, out of the tree.
  void drop_children(std::uint32_t index);
  // Makes the node a leaf of that text and comment, kept in texts_.
  void make_leaf(KeyTreeNode& node, std::string_view text, std::optional<std::string_view> comment);
  // Makes the node a leaf of the text at the end of texts_ from `text_at` on, without a comment.
  void make_written_leaf(KeyTreeNode& node, std::size_t text_at);

  std::vector<KeyTreeNode> nodes_;
  std::string names_;
  std::string texts_;
  // Open addressing over node indices (+1; 0 is free) in the low half of a slot, hashed on the
  // parent and the name; the high half holds the hash's own high half.
  std::vector<std::uint64_t> table_;
  std::size_t placed_ = 0;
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
