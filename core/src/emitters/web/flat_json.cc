#include "emitters/web/flat_json.h"

#include <algorithm>
#include <functional>

#include "writers/json_writer.h"

namespace lingrove {
namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t tag_of(std::uint64_t hash) { return hash & 0xFFFF'FFFF'0000'0000ull; }

// About what one member of the flat formats takes in the file, so that the text is not copied
// again and again as it grows.
constexpr std::size_t kBytesPerMember = 80;

void append_indented(std::string& out, std::string_view json) {
  std::size_t start = 0;
  for (std::size_t nl = json.find('\n'); nl != std::string_view::npos; nl = json.find('\n', start)) {
    out.append(json.substr(start, nl + 1 - start));
    out += "  ";
    start = nl + 1;
  }
  out.append(json.substr(start));
}

}  // namespace

FlatJsonObject::FlatJsonObject(std::size_t expected_members) {
  out_.reserve(1 + expected_members * kBytesPerMember);
  out_ = "{";
  members_.reserve(expected_members);
  std::size_t capacity = 16;
  while (capacity < 2 * expected_members) capacity *= 2;
  table_.assign(capacity, 0);
}

std::int64_t FlatJsonObject::find(std::string_view escaped_key, std::uint64_t hash) const {
  const std::size_t mask = table_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = table_[slot];
    if (entry == 0) return -1;
    if (tag_of(entry) != tag) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(entry) - 1;
    const Member& member = members_[index];
    if (std::string_view(out_).substr(member.key_at, member.key_size) == escaped_key) return index;
  }
}

void FlatJsonObject::grow_table() {
  std::vector<std::uint64_t> table(table_.size() * 2, 0);
  const std::size_t mask = table.size() - 1;
  for (std::uint32_t i = 0; i < looked_up_; ++i) {
    const std::uint64_t hash = members_[i].hash;
    std::size_t slot = hash & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = tag_of(hash) | (i + 1);
  }
  table_ = std::move(table);
}

void FlatJsonObject::begin_member(std::string_view key) {
  if (members_.size() - looked_up_ == kLookahead) look_up_next();
  if (2 * (members_.size() + 1) > table_.size()) grow_table();
  // The member is written in place, its key escaped into the text, as if it were new; its lookup
  // waits until the slot is fetched.
  out_ += members_.empty() ? "\n  " : ",\n  ";
  const std::size_t key_at = out_.size();
  append_json_string(out_, key);
  const std::uint64_t hash = hash_of(std::string_view(out_).substr(key_at));
  __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
  const auto key_size = static_cast<std::uint32_t>(out_.size() - key_at);
  out_ += ": ";
  members_.push_back(Member{key_at, out_.size(), 0, hash, key_size});
}

void FlatJsonObject::look_up_next() {
  const Member& member = members_[looked_up_];
  const std::string_view escaped = std::string_view(out_).substr(member.key_at, member.key_size);
  const std::uint64_t tag = tag_of(member.hash);
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = member.hash & mask;
  for (; table_[slot] != 0; slot = (slot + 1) & mask) {
    if (tag_of(table_[slot]) != tag) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(table_[slot]) - 1;
    const Member& earlier = members_[index];
    if (std::string_view(out_).substr(earlier.key_at, earlier.key_size) != escaped) continue;
    // A key seen before: the earlier member takes the value, and this member's text, from the
    // comma before it (it is never the first) to the end of its value, leaves the file. Only
    // members not looked up yet follow it.
    replaced_.emplace_back(index, out_.substr(member.value_at, member.value_size));
    const std::size_t begin = member.key_at - 4;
    const std::size_t size = member.value_at + member.value_size - begin;
    out_.erase(begin, size);
    for (std::size_t i = looked_up_ + 1; i < members_.size(); ++i) {
      members_[i].key_at -= size;
      members_[i].value_at -= size;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(looked_up_));
    return;
  }
  table_[slot] = tag | (looked_up_ + 1);
  ++looked_up_;
}

void FlatJsonObject::add_string(std::string_view key, std::string_view text) {
  begin_member(key);
  append_json_string(out_, text);
  end_member();
}

void FlatJsonObject::add_object(std::string_view key, std::string_view json) {
  begin_member(key);
  append_indented(out_, json);
  end_member();
}

std::string& FlatJsonObject::begin_value(std::string_view key) {
  begin_member(key);
  return out_;
}

bool FlatJsonObject::contains(std::string_view key) {
  look_up_all();
  key_.clear();
  append_json_string(key_, key);
  return find(key_, hash_of(key_)) >= 0;
}

std::string FlatJsonObject::take_file() {
  look_up_all();
  if (!replaced_.empty()) {
    // The last value given for a member wins; the text is rebuilt once.
    std::vector<const std::string*> latest(members_.size(), nullptr);
    for (const auto& [index, value] : replaced_) latest[index] = &value;
    std::string rebuilt;
    rebuilt.reserve(out_.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (latest[i] == nullptr) continue;
      rebuilt.append(out_, copied, members_[i].value_at - copied);
      rebuilt += *latest[i];
      copied = members_[i].value_at + members_[i].value_size;
    }
    rebuilt.append(out_, copied, std::string::npos);
    out_ = std::move(rebuilt);
  }
  out_ += members_.empty() ? "}\n" : "\n}\n";
  std::string file = std::move(out_);
  out_ = "{";
  members_.clear();
  looked_up_ = 0;
  std::fill(table_.begin(), table_.end(), 0);
  replaced_.clear();
  return file;
}

}  // namespace lingrove
