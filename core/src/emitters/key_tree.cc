#include "emitters/key_tree.h"

#include <utility>

#include "emitters/locale_files.h"
#include "writers/json_writer.h"

namespace lingrove {

void KeyTree::set_leaf(std::uint32_t parent, std::string_view name, std::string text,
                       std::optional<std::string> comment) {
  std::uint32_t index;
  if (const std::uint32_t* found = nodes_[parent].children.find(name)) {
    index = *found;
  } else {
    index = add_branch(parent, name);
  }
  KeyTreeNode& node = nodes_[index];
  node.is_leaf = true;
  node.text = std::move(text);
  node.comment = std::move(comment);
  node.children.clear();
}

std::uint32_t KeyTree::add_branch(std::uint32_t parent, std::string_view name) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.emplace_back();
  nodes_[parent].children.insert_or_assign(std::string(name), index);
  return index;
}

void KeyTree::insert(std::string_view key, std::span<const std::string_view> path, std::string text,
                     std::optional<std::string> comment) {
  std::uint32_t current = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string_view segment = path[i];
    if (i + 1 == path.size()) {
      set_leaf(current, segment, std::move(text), std::move(comment));
      return;
    }
    const std::uint32_t* found = nodes_[current].children.find(segment);
    if (found == nullptr) {
      current = add_branch(current, segment);
      continue;
    }
    if (nodes_[*found].is_leaf) {
      // Segments are contiguous in the key, so the rest joined by dots is the key's tail.
      set_leaf(current, key.substr(static_cast<std::size_t>(segment.data() - key.data())), std::move(text),
               std::move(comment));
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

void write_node(PrettyJsonWriter& writer, const KeyTree& tree, const KeyTreeNode& node, PieceFile& file) {
  if (node.is_leaf) {
    writer.string_value(node.text);
    // What is written stays written: the writer's state is apart from its text.
    if (file.streams() && writer.buffer().size() >= PieceFile::kFlushBytes) {
      file.add(writer.buffer());
      writer.buffer().clear();
    }
    return;
  }
  writer.begin_object();
  for (const auto& [name, child] : node.children) {
    writer.key(name);
    write_node(writer, tree, tree.node(child), file);
  }
  writer.end_object();
}

}  // namespace

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale) {
  return nested_json_file(tree, header, locale, nullptr, 0);
}

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale,
                             LocaleFileSink* sink, std::size_t locale_index) {
  PieceFile file(sink, locale_index, std::string(locale) + ".json");
  PrettyJsonWriter writer;
  if (file.streams()) writer.buffer().reserve(PieceFile::kFlushBytes + PieceFile::kFlushBytes / 4);
  writer.begin_object();
  writer.key("$comment");
  const KeyTreeNode& root = tree.root();
  if (const std::uint32_t* own = root.children.find(std::string_view("$comment"))) {
    write_node(writer, tree, tree.node(*own), file);
  } else {
    writer.string_value(header);
  }
  for (const auto& [name, child] : root.children) {
    if (name == "$comment") continue;
    writer.key(name);
    write_node(writer, tree, tree.node(child), file);
  }
  writer.end_object();
  std::string text = writer.take();
  text += '\n';
  file.adopt(std::move(text));
  return file.finish();
}

}  // namespace lingrove
