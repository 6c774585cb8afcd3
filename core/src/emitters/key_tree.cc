#include "emitters/key_tree.h"

#include <utility>

#include "emitters/locale_files.h"
#include "writers/json_writer.h"

namespace lingrove {

namespace {

std::uint64_t tag_of(std::uint64_t hash) { return hash & 0xFFFF'FFFF'0000'0000ull; }

}  // namespace

KeyTree::KeyTree() {
  nodes_.emplace_back();
  table_.assign(16, 0);
}

void KeyTree::reserve(std::size_t count) {
  nodes_.reserve(count + 1);
  std::size_t capacity = table_.size();
  while (capacity < 2 * (count + 1)) capacity *= 2;
  if (capacity > table_.size()) {
    table_.assign(capacity, 0);
    placed_ = 0;
    for (std::uint32_t i = 1; i < nodes_.size(); ++i) {
      const KeyTreeNode& node = nodes_[i];
      if (node.parent == KeyTreeNode::kNoParent) continue;
      const std::uint64_t hash = hash_of(node.parent, name(i));
      table_[slot_of(node.parent, name(i), hash)] = tag_of(hash) | (i + 1);
      ++placed_;
    }
  }
}

std::uint64_t KeyTree::hash_of(std::uint32_t parent, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15ull);
}

std::size_t KeyTree::slot_of(std::uint32_t parent, std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = table_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = table_[slot];
    if (entry == 0) return slot;
    if (tag_of(entry) != tag) continue;
    const auto index = static_cast<std::uint32_t>(entry) - 1;
    if (nodes_[index].parent == parent && this->name(index) == name) return slot;
  }
}

void KeyTree::grow_table() {
  std::vector<std::uint64_t> old = std::move(table_);
  table_.assign(old.size() * 2, 0);
  placed_ = 0;
  const std::size_t mask = table_.size() - 1;
  for (const std::uint64_t entry : old) {
    if (entry == 0) continue;
    const auto index = static_cast<std::uint32_t>(entry) - 1;
    const KeyTreeNode& node = nodes_[index];
    // Nodes taken out of the tree are left behind.
    if (node.parent == KeyTreeNode::kNoParent) continue;
    std::size_t slot = hash_of(node.parent, name(index)) & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = entry;
    ++placed_;
  }
}

std::optional<std::uint32_t> KeyTree::child(std::uint32_t parent, std::string_view name) const {
  const std::uint64_t entry = table_[slot_of(parent, name, hash_of(parent, name))];
  if (entry == 0) return std::nullopt;
  return static_cast<std::uint32_t>(entry) - 1;
}

void KeyTree::drop_children(std::uint32_t index) {
  std::vector<std::uint32_t> children = std::move(nodes_[index].children);
  nodes_[index].children.clear();
  for (const std::uint32_t child : children) {
    nodes_[child].parent = KeyTreeNode::kNoParent;
    drop_children(child);
  }
}

std::uint32_t KeyTree::append_node(std::uint32_t parent, std::string_view name, std::uint64_t hash,
                                   std::size_t slot) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  KeyTreeNode& node = nodes_.emplace_back();
  node.parent = parent;
  node.name_at = static_cast<std::uint32_t>(names_.size());
  node.name_size = static_cast<std::uint32_t>(name.size());
  names_.append(name);
  std::vector<std::uint32_t>& siblings = nodes_[parent].children;
  if (table_[slot] != 0) {
    // A node of that name is there: the new one takes its place.
    const auto old = static_cast<std::uint32_t>(table_[slot]) - 1;
    nodes_[old].parent = KeyTreeNode::kNoParent;
    drop_children(old);
    for (std::uint32_t& sibling : siblings) {
      if (sibling == old) sibling = index;
    }
  } else {
    siblings.push_back(index);
    ++placed_;
  }
  table_[slot] = tag_of(hash) | (index + 1);
  return index;
}

std::uint32_t KeyTree::add_branch(std::uint32_t parent, std::string_view name) {
  if (2 * (placed_ + 1) > table_.size()) grow_table();
  const std::uint64_t hash = hash_of(parent, name);
  return append_node(parent, name, hash, slot_of(parent, name, hash));
}

void KeyTree::make_leaf(KeyTreeNode& node, std::string_view text, std::optional<std::string_view> comment) {
  node.is_leaf = true;
  node.text_at = texts_.size();
  node.text_size = static_cast<std::uint32_t>(text.size());
  texts_.append(text);
  node.has_comment = comment.has_value();
  if (comment) {
    node.comment_at = texts_.size();
    node.comment_size = static_cast<std::uint32_t>(comment->size());
    texts_.append(*comment);
  }
}

void KeyTree::set_leaf(std::uint32_t parent, std::string_view name, std::string_view text,
                       std::optional<std::string_view> comment) {
  if (2 * (placed_ + 1) > table_.size()) grow_table();
  const std::uint64_t hash = hash_of(parent, name);
  const std::size_t slot = slot_of(parent, name, hash);
  const std::uint32_t index =
      table_[slot] != 0 ? static_cast<std::uint32_t>(table_[slot]) - 1 : append_node(parent, name, hash, slot);
  make_leaf(nodes_[index], text, comment);
  if (!nodes_[index].children.empty()) drop_children(index);
}

std::optional<std::uint32_t> KeyTree::set_leaf_unless_branch(std::uint32_t parent, std::string_view name,
                                                              std::string_view text) {
  if (2 * (placed_ + 1) > table_.size()) grow_table();
  const std::uint64_t hash = hash_of(parent, name);
  const std::size_t slot = slot_of(parent, name, hash);
  std::uint32_t index;
  if (table_[slot] != 0) {
    index = static_cast<std::uint32_t>(table_[slot]) - 1;
    if (!nodes_[index].is_leaf) return index;
  } else {
    index = append_node(parent, name, hash, slot);
  }
  make_leaf(nodes_[index], text, std::nullopt);
  return std::nullopt;
}

void KeyTree::insert(std::string_view key, std::span<const std::string_view> path, std::string_view text,
                     std::optional<std::string_view> comment) {
  std::uint32_t current = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string_view segment = path[i];
    if (i + 1 == path.size()) {
      set_leaf(current, segment, text, comment);
      return;
    }
    const std::optional<std::uint32_t> found = child(current, segment);
    if (!found) {
      current = add_branch(current, segment);
      continue;
    }
    if (nodes_[*found].is_leaf) {
      // Segments are contiguous in the key, so the rest joined by dots is the key's tail.
      set_leaf(current, key.substr(static_cast<std::size_t>(segment.data() - key.data())), text, comment);
      return;
    }
    current = *found;
  }
}

KeySet locale_key_set(const LocaleSources& sources, std::string_view separator, std::deque<std::string>& owned) {
  KeySet keys;
  keys.reserve(sources.messages.size());
  for (const auto& [id, message] : sources.messages) {
    if (message.value) keys.insert(id);
    for (const auto& [name, pattern] : message.attributes) {
      std::string& key = owned.emplace_back(id);
      key.append(separator).append(name);
      keys.insert(key);
    }
  }
  return keys;
}

void split_key_path(std::string_view key, const KeySet& keys, std::vector<std::string_view>& path) {
  path.clear();
  std::size_t start = 0;
  for (std::size_t dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', start)) {
    if (keys.contains(key.substr(0, dot))) {
      path.assign(1, key);
      return;
    }
    path.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  path.push_back(key.substr(start));
}

namespace {

// A member's key on a line of its own at `depth`, as the pretty JSON writer lays it out.
void append_member_key(std::string& out, std::string_view name, std::size_t depth, bool& first) {
  out += first ? "\n" : ",\n";
  first = false;
  out.append(2 * depth, ' ');
  append_json_string(out, name);
  out += ": ";
}

void write_node(std::string& out, const KeyTree& tree, const KeyTreeNode& node, std::size_t depth, PieceFile& file) {
  if (node.is_leaf) {
    append_json_string(out, tree.text(node));
    // What is written stays written: the layout depends on the depth alone.
    if (file.streams() && out.size() >= PieceFile::kFlushBytes) {
      file.add(out);
      out.clear();
    }
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [name, child] : tree.children(node)) {
    append_member_key(out, name, depth + 1, first);
    write_node(out, tree, tree.node(child), depth + 1, file);
  }
  if (!first) {
    out += '\n';
    out.append(2 * depth, ' ');
  }
  out += '}';
}

}  // namespace

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale) {
  return nested_json_file(tree, header, locale, nullptr, 0);
}

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale,
                             LocaleFileSink* sink, std::size_t locale_index) {
  PieceFile file(sink, locale_index, std::string(locale) + ".json");
  // Laid out as the pretty JSON writer lays out nested objects: two spaces a level.
  std::string text;
  // Reserved at once, so that a large file is not copied again each time its buffer grows.
  text.reserve(file.streams() ? PieceFile::kFlushBytes + PieceFile::kFlushBytes / 4
                              : header.size() + 64 + tree.written_size());
  text += '{';
  bool first = true;
  append_member_key(text, "$comment", 1, first);
  const KeyTreeNode& root = tree.root();
  if (const std::optional<std::uint32_t> own = tree.child(0, "$comment")) {
    write_node(text, tree, tree.node(*own), 1, file);
  } else {
    append_json_string(text, header);
  }
  for (const auto& [name, child] : tree.children(root)) {
    if (name == "$comment") continue;
    append_member_key(text, name, 1, first);
    write_node(text, tree, tree.node(child), 1, file);
  }
  text += "\n}\n";
  file.adopt(std::move(text));
  return file.finish();
}

}  // namespace lingrove
