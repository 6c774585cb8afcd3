// An insertion-ordered map: iteration follows the order in which keys were first inserted;
// assigning to a key that is present replaces its value in place. Lookups go through an
// open-addressing index of positions, so both lookup and insertion are O(1) on average and
// the keys are stored only once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lingrove {

// Hashes std::string, std::string_view and C strings alike, so string-keyed maps can be
// searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<>>
class InsertionOrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(std::initializer_list<value_type> init) {
    for (const auto& entry : init) insert_or_assign(entry.first, entry.second);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // The entry at a position, in insertion order.
  value_type& entry(std::size_t index) { return entries_[index]; }
  const value_type& entry(std::size_t index) const { return entries_[index]; }

  template <class Q>
  std::optional<std::size_t> index_of(const Q& key) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = Hash{}(key) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t stored = slots_[slot];
      if (stored == 0) return std::nullopt;
      if (Eq{}(entries_[stored - 1].first, key)) return stored - 1;
    }
  }

  template <class Q>
  V* find(const Q& key) {
    auto index = index_of(key);
    return index ? &entries_[*index].second : nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto index = index_of(key);
    return index ? &entries_[*index].second : nullptr;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_of(key).has_value(); }

  // Inserts the key at the end, or replaces the value of a present key where it stands.
  // Returns the entry's position and whether the key was new.
  std::pair<std::size_t, bool> insert_or_assign(K key, V value) {
    if (auto index = index_of(key)) {
      entries_[*index].second = std::move(value);
      return {*index, false};
    }
    grow_for(entries_.size() + 1);
    entries_.emplace_back(std::move(key), std::move(value));
    place(entries_.size() - 1);
    return {entries_.size() - 1, true};
  }

  // The value of a key and whether this call inserted it (default-constructed, at the end). One
  // lookup where find followed by insert_or_assign takes two.
  std::pair<V&, bool> try_emplace(K key) {
    if (auto index = index_of(key)) return {entries_[*index].second, false};
    grow_for(entries_.size() + 1);
    entries_.emplace_back(std::move(key), V{});
    place(entries_.size() - 1);
    return {entries_.back().second, true};
  }

  // The value of a key, inserted default-constructed at the end when it is missing.
  V& operator[](const K& key) {
    if (auto index = index_of(key)) return entries_[*index].second;
    grow_for(entries_.size() + 1);
    entries_.emplace_back(key, V{});
    place(entries_.size() - 1);
    return entries_.back().second;
  }

  // Removes a key, keeping the order of the others. Linear in the size of the map.
  template <class Q>
  bool erase(const Q& key) {
    auto index = index_of(key);
    if (!index) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*index));
    rebuild(slots_.size());
    return true;
  }

  void reserve(std::size_t count) {
    entries_.reserve(count);
    grow_for(count);
  }

  void clear() {
    entries_.clear();
    slots_.clear();
  }

  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  // Keeps the load factor at or below one half.
  void grow_for(std::size_t count) {
    if (count * 2 <= slots_.size()) return;
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (count * 2 > capacity) capacity *= 2;
    rebuild(capacity);
  }

  void rebuild(std::size_t capacity) {
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = Hash{}(entries_[index].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
  }

  std::vector<value_type> entries_;
  std::vector<std::uint32_t> slots_;
};

// The common case: text keys, searchable with string_view.
template <class V>
using OrderedMap = InsertionOrderedMap<std::string, V, StringHash>;

}  // namespace lingrove
