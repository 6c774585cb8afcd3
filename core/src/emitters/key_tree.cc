#include "emitters/key_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "emitters/locale_files.h"
#include "model/byte_scan.h"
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
  // Eight bytes at a time, each word mixed in by a multiply; the tail is read as one short word.
  // Names are mostly short, and a general string hash costs more than the rest of a lookup.
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = (std::uint64_t{parent} + 1) * kMix ^ name.size();
  const char* at = name.data();
  std::size_t left = name.size();
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * kMix;
    hash ^= hash >> 29;
  }
  if (left != 0) {
    std::uint64_t word = 0;
    if (left >= 4) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, at, 4);
      std::memcpy(&high, at + left - 4, 4);
      word = low | (std::uint64_t{high} << 32);
    } else {
      word = static_cast<unsigned char>(at[0]) | (std::uint64_t{static_cast<unsigned char>(at[left / 2])} << 8) |
             (std::uint64_t{static_cast<unsigned char>(at[left - 1])} << 16);
    }
    hash = (hash ^ word) * kMix;
  }
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ull;
  return hash ^ (hash >> 28);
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

std::uint32_t KeyTree::find_or_append(std::uint32_t parent, std::string_view name, bool& existed) {
  if (2 * (placed_ + 1) > table_.size()) grow_table();
  const std::uint64_t hash = hash_of(parent, name);
  const std::size_t slot = slot_of(parent, name, hash);
  existed = table_[slot] != 0;
  return existed ? static_cast<std::uint32_t>(table_[slot]) - 1 : append_node(parent, name, hash, slot);
}

void KeyTree::set_leaf(std::uint32_t parent, std::string_view name, std::string_view text,
                       std::optional<std::string_view> comment) {
  bool existed = false;
  const std::uint32_t index = find_or_append(parent, name, existed);
  make_leaf(nodes_[index], text, comment);
  if (!nodes_[index].children.empty()) drop_children(index);
}

std::optional<std::uint32_t> KeyTree::set_leaf_unless_branch(std::uint32_t parent, std::string_view name,
                                                              std::string_view text) {
  bool existed = false;
  const std::uint32_t index = find_or_append(parent, name, existed);
  if (existed && !nodes_[index].is_leaf) return index;
  make_leaf(nodes_[index], text, std::nullopt);
  return std::nullopt;
}

void KeyTree::make_written_leaf(KeyTreeNode& node, std::size_t text_at) {
  node.is_leaf = true;
  node.text_at = text_at;
  node.text_size = static_cast<std::uint32_t>(texts_.size() - text_at);
  node.has_comment = false;
}

void KeyTree::set_written_leaf(std::uint32_t parent, std::string_view name, std::size_t text_at) {
  bool existed = false;
  const std::uint32_t index = find_or_append(parent, name, existed);
  make_written_leaf(nodes_[index], text_at);
  if (!nodes_[index].children.empty()) drop_children(index);
}

std::optional<std::uint32_t> KeyTree::set_written_leaf_unless_branch(std::uint32_t parent, std::string_view name,
                                                                      std::size_t text_at) {
  bool existed = false;
  const std::uint32_t index = find_or_append(parent, name, existed);
  if (existed && !nodes_[index].is_leaf) return index;
  make_written_leaf(nodes_[index], text_at);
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

char* put_run(char* to, const char* from, std::size_t size) {
  copy_short_run(to, from, size);
  return to + size;
}

// The JSON escape of a control byte, '"' or '\\' at `to`; returns the end of it. Room for 6 bytes.
char* put_escape(char* to, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20) {
    to[0] = '\\';
    to[1] = c;
    return to + 2;
  }
  std::memcpy(to, kJsonControlEscapes.text[byte], 6);
  return to + kJsonControlEscapes.size[byte];
}

// The text as a JSON string, quotes included, at `to`, which has room for 6 bytes a byte and 2 more;
// returns the end of it.
char* put_json_string(char* to, std::string_view text) {
  *to++ = '"';
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time are copied and checked together; the copy runs ahead of an escaped
  // byte, whose escape then overwrites it.
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (found == 0) {
      pos += 16;
      to += 16;
      continue;
    }
    const auto skip = static_cast<std::size_t>(std::countr_zero(found));
    to = put_escape(to + skip, data[pos + skip]);
    pos += skip + 1;
  }
#endif
  // The rest: under sixteen bytes, unless the scan has none.
  while (pos < n) {
    const std::size_t stop = find_escape_byte<0x20, '"', '\\'>(text, pos);
    to = put_run(to, data + pos, stop - pos);
    if (stop == n) break;
    to = put_escape(to, data[stop]);
    pos = stop + 1;
  }
  *to++ = '"';
  return to;
}

// The file's text, written through a cursor into a string kept larger than what is written, so
// that each piece costs one check for room. `finish` cuts the string to what was written.
class NestedJsonOut {
 public:
  NestedJsonOut(std::string& text, std::size_t expected) : text_(text) {
    text_.resize(expected);
    at_ = text_.data();
    end_ = at_ + text_.size();
  }

  std::size_t size() const { return static_cast<std::size_t>(at_ - text_.data()); }
  void finish() { text_.resize(size()); }
  // Hands what was written to `file` and starts again at the front.
  void hand_to(PieceFile& file) {
    file.add(std::string_view(text_.data(), size()));
    at_ = text_.data();
  }

  // Room for `bytes` more; returns the cursor, which `advance` moves on to the end of what was written.
  char* room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) grow(bytes);
    return at_;
  }
  void advance(char* to) { at_ = to; }

  void string(std::string_view text) { at_ = put_json_string(room(6 * text.size() + 2), text); }

 private:
  void grow(std::size_t bytes) {
    const std::size_t used = size();
    text_.resize(std::max(used + bytes, text_.size() + text_.size() / 2));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// A member's key on a line of its own at `depth`, as the pretty JSON writer lays it out.
void put_member_key(NestedJsonOut& out, std::string_view name, std::size_t depth, bool& first) {
  char* to = out.room(2 + 2 * depth + 6 * name.size() + 2 + 2);
  if (!first) *to++ = ',';
  *to++ = '\n';
  first = false;
  std::memset(to, ' ', 2 * depth);
  to = put_json_string(to + 2 * depth, name);
  to[0] = ':';
  to[1] = ' ';
  out.advance(to + 2);
}

void write_node(NestedJsonOut& out, const KeyTree& tree, const KeyTreeNode& node, std::size_t depth,
                PieceFile& file) {
  if (node.is_leaf) {
    out.string(tree.text(node));
    // What is written stays written: the layout depends on the depth alone.
    if (file.streams() && out.size() >= PieceFile::kFlushBytes) out.hand_to(file);
    return;
  }
  *out.room(1) = '{';
  out.advance(out.room(1) + 1);
  bool first = true;
  for (const auto& [name, child] : tree.children(node)) {
    put_member_key(out, name, depth + 1, first);
    write_node(out, tree, tree.node(child), depth + 1, file);
  }
  char* to = out.room(1 + 2 * depth + 1);
  if (!first) {
    *to++ = '\n';
    std::memset(to, ' ', 2 * depth);
    to += 2 * depth;
  }
  *to++ = '}';
  out.advance(to);
}

}  // namespace

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale) {
  return nested_json_file(tree, header, locale, nullptr, 0);
}

EmittedFile nested_json_file(const KeyTree& tree, std::string_view header, std::string_view locale,
                             LocaleFileSink* sink, std::size_t locale_index) {
  PieceFile file(sink, locale_index, std::string(locale) + ".json");
  // Laid out as the pretty JSON writer lays out nested objects: two spaces a level. Sized at once,
  // so that a large file is not copied again each time its buffer grows.
  std::string text;
  NestedJsonOut out(text, file.streams() ? PieceFile::kFlushBytes + PieceFile::kFlushBytes / 4
                                         : header.size() + 64 + tree.written_size());
  out.advance(out.room(1) + 1);
  text[0] = '{';
  bool first = true;
  put_member_key(out, "$comment", 1, first);
  const KeyTreeNode& root = tree.root();
  if (const std::optional<std::uint32_t> own = tree.child(0, "$comment")) {
    write_node(out, tree, tree.node(*own), 1, file);
  } else {
    out.string(header);
  }
  for (const auto& [name, child] : tree.children(root)) {
    if (name == "$comment") continue;
    put_member_key(out, name, 1, first);
    write_node(out, tree, tree.node(child), 1, file);
  }
  char* const end = out.room(3);
  std::memcpy(end, "\n}\n", 3);
  out.advance(end + 3);
  out.finish();
  file.adopt(std::move(text));
  return file.finish();
}

}  // namespace lingrove
