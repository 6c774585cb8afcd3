// An insertion-ordered map: iteration follows the order in which keys were first inserted;
// assigning to a key that is present replaces its value in place. Lookups go through an
// open-addressing index of positions, so both lookup and insertion are O(1) on average and
// the keys are stored only once.
//
// The message model holds a great many of these maps and most of them are empty or hold a few
// entries (options, attributes, term arguments), so the map is one pointer wide, allocates
// nothing while empty, keeps its entries in the same allocation as its bookkeeping, and builds
// its index only once it outgrows a short linear search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace lingrove {

// Hashes std::string, std::string_view and C strings alike, so string-keyed maps can be
// searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The allocator of a map's index. The index of a large map is probed at random, which in small
// pages misses the address translation cache on nearly every lookup: a large index asks the
// system for huge pages (only a hint; without them it works all the same).
template <class T>
struct IndexAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  IndexAllocator() = default;
  template <class U>
  IndexAllocator(const IndexAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    void* memory = ::operator new(rounded(bytes), std::align_val_t{kHugePage});
#ifdef MADV_HUGEPAGE
    ::madvise(memory, rounded(bytes), MADV_HUGEPAGE);
#endif
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t n) {
    if (n * sizeof(T) < kHugePage) {
      ::operator delete(memory);
    } else {
      ::operator delete(memory, std::align_val_t{kHugePage});
    }
  }
  friend bool operator==(const IndexAllocator&, const IndexAllocator&) { return true; }

 private:
  static std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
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
  InsertionOrderedMap(const InsertionOrderedMap& other) {
    if (other.empty()) return;
    block_.reset(allocate(other.size()));
    for (const value_type& entry : other) {
      new (block_->entries() + block_->size) value_type(entry);
      ++block_->size;
    }
    block_->slots = other.block_->slots;
  }
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
    if (this != &other) {
      InsertionOrderedMap copy(other);
      block_ = std::move(copy.block_);
    }
    return *this;
  }
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;
  ~InsertionOrderedMap() = default;

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }

  iterator begin() { return block_ ? block_->entries() : nullptr; }
  iterator end() { return begin() + size(); }
  const_iterator begin() const { return block_ ? block_->entries() : nullptr; }
  const_iterator end() const { return begin() + size(); }

  // The entry at a position, in insertion order.
  value_type& entry(std::size_t index) { return block_->entries()[index]; }
  const value_type& entry(std::size_t index) const { return block_->entries()[index]; }

  template <class Q>
  std::optional<std::size_t> index_of(const Q& key) const {
    return probe(key).index;
  }

  template <class Q>
  V* find(const Q& key) {
    auto index = index_of(key);
    return index ? &entry(*index).second : nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto index = index_of(key);
    return index ? &entry(*index).second : nullptr;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_of(key).has_value(); }

  // Inserts the key at the end, or replaces the value of a present key where it stands.
  // Returns the entry's position and whether the key was new.
  std::pair<std::size_t, bool> insert_or_assign(K key, V value) {
    const Probe found = probe(key);
    if (found.index) {
      entry(*found.index).second = std::move(value);
      return {*found.index, false};
    }
    append(found.hash, std::move(key), std::move(value));
    return {size() - 1, true};
  }

  // The value of a key and whether this call inserted it, at the end, made from `args` (default-
  // constructed without them). A present key leaves `args` untouched. One lookup where find
  // followed by insert_or_assign takes two.
  template <class... Args>
  std::pair<V&, bool> try_emplace(K key, Args&&... args) {
    const Probe found = probe(key);
    if (found.index) return {entry(*found.index).second, false};
    return {append(found.hash, std::move(key), V(std::forward<Args>(args)...)).second, true};
  }

  // try_emplace for a key given as a view (any type the key compares and hashes with): the key
  // and the value are made in their place, only when the key is new, so a present key costs no
  // copy of it and a new one no move of either. `args` must not refer into this map, which may
  // grow before the value is made.
  template <class Q, class... Args>
  std::pair<V&, bool> try_emplace_view(const Q& key, Args&&... args) {
    const Probe found = probe(key);
    if (found.index) return {entry(*found.index).second, false};
    return {append(found.hash, key, std::forward<Args>(args)...).second, true};
  }

  // The value of a key, inserted default-constructed at the end when it is missing.
  V& operator[](const K& key) {
    const Probe found = probe(key);
    if (found.index) return entry(*found.index).second;
    K copy(key);  // `key` might live in an entry that growing moves
    return append(found.hash, std::move(copy), V{}).second;
  }

  // Starts loading the part of the index a lookup of `key` reads first, for a caller that has
  // other work to do before the lookup: in a large map that read is a cache miss.
  template <class Q>
  void prefetch(const Q& key) const {
    if (!block_ || block_->slots.empty()) return;
    const std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    __builtin_prefetch(&slots[static_cast<std::uint32_t>(Hash{}(key)) & (slots.size() - 1)]);
  }

  // Removes a key, keeping the order of the others. Linear in the size of the map.
  template <class Q>
  bool erase(const Q& key) {
    auto index = index_of(key);
    if (!index) return false;
    value_type* entries = block_->entries();
    std::move(entries + *index + 1, entries + block_->size, entries + *index);
    std::destroy_at(entries + block_->size - 1);
    --block_->size;
    if (!block_->slots.empty()) rehash(block_->slots.size(), *index);
    return true;
  }

  void reserve(std::size_t count) {
    if (count == 0) return;
    if (count > capacity()) grow_to(count);
    if (count <= kLinearLimit) return;
    if (block_->slots.empty()) {
      build_index(capacity_for(count));
    } else if (count * 2 > block_->slots.size()) {
      rehash(capacity_for(count));
    }
  }

  void clear() {
    if (!block_) return;
    std::destroy(block_->entries(), block_->entries() + block_->size);
    block_->size = 0;
    block_->slots.clear();
  }

  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Up to this many entries a map is searched from the front, which for so few beats hashing.
  static constexpr std::size_t kLinearLimit = 8;
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  // The head of the one allocation; the entries follow it.
  struct Block {
    std::size_t size = 0;
    std::size_t capacity = 0;
    // Empty while the map is searched linearly. Otherwise a power-of-two table at most half
    // full; each used slot holds the low 32 bits of its key's hash above its position + 1, so
    // probing and rehashing compare hashes without touching the entries.
    std::vector<std::uint64_t, IndexAllocator<std::uint64_t>> slots;

    static constexpr std::size_t entries_offset() {
      return (sizeof(Block) + alignof(value_type) - 1) / alignof(value_type) * alignof(value_type);
    }
    value_type* entries() {
      return reinterpret_cast<value_type*>(reinterpret_cast<unsigned char*>(this) + entries_offset());
    }
    const value_type* entries() const {
      return reinterpret_cast<const value_type*>(reinterpret_cast<const unsigned char*>(this) + entries_offset());
    }
  };

  static constexpr bool over_aligned() { return alignof(value_type) > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

  static Block* allocate(std::size_t capacity) {
    const std::size_t bytes = Block::entries_offset() + capacity * sizeof(value_type);
    void* memory = over_aligned() ? ::operator new(bytes, std::align_val_t{alignof(value_type)}) : ::operator new(bytes);
    Block* block = new (memory) Block;
    block->capacity = capacity;
    return block;
  }

  struct Release {
    void operator()(Block* block) const {
      std::destroy(block->entries(), block->entries() + block->size);
      block->~Block();
      if constexpr (over_aligned()) {
        ::operator delete(static_cast<void*>(block), std::align_val_t{alignof(value_type)});
      } else {
        ::operator delete(static_cast<void*>(block));
      }
    }
  };

  struct Probe {
    std::optional<std::size_t> index;
    std::uint32_t hash = 0;  // meaningful only when the map is indexed
  };

  std::size_t capacity() const { return block_ ? block_->capacity : 0; }

  // Moves the entries and the index into a block with room for `count` entries.
  void grow_to(std::size_t count) {
    std::unique_ptr<Block, Release> grown(allocate(count));
    if (block_) {
      value_type* from = block_->entries();
      value_type* to = grown->entries();
      for (std::size_t i = 0; i < block_->size; ++i) {
        new (to + i) value_type(std::move_if_noexcept(from[i]));
        ++grown->size;
      }
      grown->slots = std::move(block_->slots);
    }
    block_ = std::move(grown);
  }

  template <class Q>
  Probe probe(const Q& key) const {
    if (!block_) return {};
    const value_type* entries = block_->entries();
    const std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    if (slots.empty()) {
      for (std::size_t i = 0; i < block_->size; ++i) {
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

  // `hash` is the key's hash when the map is indexed (as probe computed it).
  template <class Key, class... Args>
  value_type& append(std::uint32_t hash, Key&& key, Args&&... value) {
    const std::size_t index = size();
    if (index == capacity()) grow_to(std::max<std::size_t>(1, 2 * index));
    new (block_->entries() + index) value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                                               std::forward_as_tuple(std::forward<Args>(value)...));
    ++block_->size;
    if (block_->slots.empty()) {
      if (block_->size > kLinearLimit) build_index(capacity_for(block_->size));
    } else {
      if (block_->size * 2 > block_->slots.size()) rehash(capacity_for(block_->size));
      place(hash, index);
    }
    return block_->entries()[index];
  }

  // The smallest table that keeps `count` entries at or below half full.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (count * 2 > capacity) capacity *= 2;
    return capacity;
  }

  void build_index(std::size_t capacity) {
    block_->slots.assign(capacity, 0);
    const value_type* entries = block_->entries();
    for (std::size_t i = 0; i < block_->size; ++i) place(static_cast<std::uint32_t>(Hash{}(entries[i].first)), i);
  }

  // Moves the index to a table of `capacity` slots, from the hashes it holds. Leaves out the
  // entry at `erased` and moves the positions after it down by one.
  void rehash(std::size_t capacity, std::size_t erased = kNoPosition) {
    std::vector<std::uint64_t, IndexAllocator<std::uint64_t>> old = std::move(block_->slots);
    std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::uint64_t stored : old) {
      if (stored == 0) continue;
      const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
      if (index == erased) continue;
      if (erased != kNoPosition && index > erased) --stored;
      std::size_t slot = (stored >> 32) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = stored;
    }
  }

  void place(std::uint32_t hash, std::size_t index) {
    std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(index + 1);
  }

  std::unique_ptr<Block, Release> block_;
};

// The common case: text keys, searchable with string_view.
template <class V>
using OrderedMap = InsertionOrderedMap<std::string, V, StringHash>;

}  // namespace lingrove
