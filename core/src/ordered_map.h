// An insertion-ordered map: iteration follows the order in which keys were first inserted;
// assigning to a key that is present replaces its value in place. Lookups go through an
// open-addressing index of positions, so both lookup and insertion are O(1) on average and
// the keys are stored only once.
//
// The message model holds a great many of these maps and most of them are empty or hold a few
// entries (options, attributes, term arguments), so the map is one pointer wide, allocates
// nothing while empty, and builds its index only once it outgrows a short linear search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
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
  using iterator = value_type*;
  using const_iterator = const value_type*;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(std::initializer_list<value_type> init) {
    for (const auto& entry : init) insert_or_assign(entry.first, entry.second);
  }
  InsertionOrderedMap(const InsertionOrderedMap& other)
      : body_(other.body_ ? std::make_unique<Body>(*other.body_) : nullptr) {}
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
    if (this != &other) body_ = other.body_ ? std::make_unique<Body>(*other.body_) : nullptr;
    return *this;
  }
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;
  ~InsertionOrderedMap() = default;

  std::size_t size() const { return body_ ? body_->entries.size() : 0; }
  bool empty() const { return size() == 0; }

  iterator begin() { return body_ ? body_->entries.data() : nullptr; }
  iterator end() { return begin() + size(); }
  const_iterator begin() const { return body_ ? body_->entries.data() : nullptr; }
  const_iterator end() const { return begin() + size(); }

  // The entry at a position, in insertion order.
  value_type& entry(std::size_t index) { return body_->entries[index]; }
  const value_type& entry(std::size_t index) const { return body_->entries[index]; }

  template <class Q>
  std::optional<std::size_t> index_of(const Q& key) const {
    return probe(key).index;
  }

  template <class Q>
  V* find(const Q& key) {
    auto index = index_of(key);
    return index ? &body_->entries[*index].second : nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto index = index_of(key);
    return index ? &body_->entries[*index].second : nullptr;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_of(key).has_value(); }

  // Inserts the key at the end, or replaces the value of a present key where it stands.
  // Returns the entry's position and whether the key was new.
  std::pair<std::size_t, bool> insert_or_assign(K key, V value) {
    const Probe found = probe(key);
    if (found.index) {
      body_->entries[*found.index].second = std::move(value);
      return {*found.index, false};
    }
    append(found.hash, std::move(key), std::move(value));
    return {body_->entries.size() - 1, true};
  }

  // The value of a key and whether this call inserted it (default-constructed, at the end). One
  // lookup where find followed by insert_or_assign takes two.
  std::pair<V&, bool> try_emplace(K key) {
    const Probe found = probe(key);
    if (found.index) return {body_->entries[*found.index].second, false};
    return {append(found.hash, std::move(key), V{}).second, true};
  }

  // The value of a key, inserted default-constructed at the end when it is missing.
  V& operator[](const K& key) {
    const Probe found = probe(key);
    if (found.index) return body_->entries[*found.index].second;
    return append(found.hash, key, V{}).second;
  }

  // Removes a key, keeping the order of the others. Linear in the size of the map.
  template <class Q>
  bool erase(const Q& key) {
    auto index = index_of(key);
    if (!index) return false;
    body_->entries.erase(body_->entries.begin() + static_cast<std::ptrdiff_t>(*index));
    if (!body_->slots.empty()) rehash(body_->slots.size(), *index);
    return true;
  }

  void reserve(std::size_t count) {
    if (count == 0) return;
    Body& body = ensure_body();
    body.entries.reserve(count);
    if (count <= kLinearLimit) return;
    if (body.slots.empty()) {
      build_index(capacity_for(count));
    } else if (count * 2 > body.slots.size()) {
      rehash(capacity_for(count));
    }
  }

  void clear() {
    if (!body_) return;
    body_->entries.clear();
    body_->slots.clear();
  }

  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Up to this many entries a map is searched from the front, which for so few beats hashing.
  static constexpr std::size_t kLinearLimit = 8;
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  struct Body {
    std::vector<value_type> entries;
    // Empty while the map is searched linearly. Otherwise a power-of-two table at most half full;
    // each used slot holds the low 32 bits of its key's hash above its position + 1, so probing
    // and rehashing compare hashes without touching the entries.
    std::vector<std::uint64_t> slots;
  };

  struct Probe {
    std::optional<std::size_t> index;
    std::uint32_t hash = 0;  // meaningful only when the map is indexed
  };

  template <class Q>
  Probe probe(const Q& key) const {
    if (!body_) return {};
    const std::vector<value_type>& entries = body_->entries;
    const std::vector<std::uint64_t>& slots = body_->slots;
    if (slots.empty()) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Eq{}(entries[i].first, key)) return {i, 0};
      }
      return {};
    }
    const auto hash = static_cast<std::uint32_t>(Hash{}(key));
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t stored = slots[slot];
      if (stored == 0) return {std::nullopt, hash};
      if (static_cast<std::uint32_t>(stored >> 32) == hash) {
        const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
        if (Eq{}(entries[index].first, key)) return {index, hash};
      }
    }
  }

  Body& ensure_body() {
    if (!body_) body_ = std::make_unique<Body>();
    return *body_;
  }

  // `hash` is the key's hash when the map is indexed (as probe computed it).
  template <class Key>
  value_type& append(std::uint32_t hash, Key&& key, V&& value) {
    Body& body = ensure_body();
    body.entries.emplace_back(std::forward<Key>(key), std::move(value));
    const std::size_t index = body.entries.size() - 1;
    if (body.slots.empty()) {
      if (body.entries.size() > kLinearLimit) build_index(capacity_for(body.entries.size()));
    } else {
      if (body.entries.size() * 2 > body.slots.size()) rehash(capacity_for(body.entries.size()));
      place(hash, index);
    }
    return body.entries[index];
  }

  // The smallest table that keeps `count` entries at or below half full.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (count * 2 > capacity) capacity *= 2;
    return capacity;
  }

  void build_index(std::size_t capacity) {
    Body& body = *body_;
    body.slots.assign(capacity, 0);
    for (std::size_t i = 0; i < body.entries.size(); ++i) {
      place(static_cast<std::uint32_t>(Hash{}(body.entries[i].first)), i);
    }
  }

  // Moves the index to a table of `capacity` slots, from the hashes it holds. Leaves out the
  // entry at `erased` and moves the positions after it down by one.
  void rehash(std::size_t capacity, std::size_t erased = kNoPosition) {
    std::vector<std::uint64_t> old = std::move(body_->slots);
    body_->slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::uint64_t stored : old) {
      if (stored == 0) continue;
      const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
      if (index == erased) continue;
      if (erased != kNoPosition && index > erased) --stored;
      std::size_t slot = (stored >> 32) & mask;
      while (body_->slots[slot] != 0) slot = (slot + 1) & mask;
      body_->slots[slot] = stored;
    }
  }

  void place(std::uint32_t hash, std::size_t index) {
    std::vector<std::uint64_t>& slots = body_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(index + 1);
  }

  std::unique_ptr<Body> body_;
};

// The common case: text keys, searchable with string_view.
template <class V>
using OrderedMap = InsertionOrderedMap<std::string, V, StringHash>;

}  // namespace lingrove
