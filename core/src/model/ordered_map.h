// An insertion-ordered map: iteration follows the order in which keys were first inserted;
// assigning to a key that is present replaces its value in place. Lookups go through an
// open-addressing index of positions, so both lookup and insertion are O(1) on average and
// the keys are stored only once.
//
// The message model holds a great many of these maps and most of them are empty or hold a few
// entries (options, attributes, term arguments), so the map is one pointer wide, allocates
// nothing while empty, keeps its entries in the same allocation as its bookkeeping, and builds
// its index only once it outgrows a short linear search. Messages and terms carry their own id:
// their map (EntryMap) keeps the values alone, keyed by that id, so no id is stored twice.
#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// The hash messages and terms are kept under by their ids: eight bytes at a time, each word
// folded in with one multiply, then mixed so that every byte reaches the low bits the index
// reads. Ids are a few dozen bytes, and the standard hash cost several times this for each. The
// maps keep their entries in insertion order, so the hash never shows in what is read from them.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = static_cast<std::uint64_t>(n) * kMul;
    const auto fold = [&h](std::uint64_t word) {
      h = (h ^ word) * kMul;
      h ^= h >> 29;
    };
    if (n >= 8) {
      for (; n > 8; p += 8, n -= 8) fold(load(p, 8));
      // The last eight bytes, overlapping the word before when the size is no multiple of eight.
      fold(load(p + n - 8, 8));
    } else if (n >= 4) {
      fold(load(p, 4) | load(p + n - 4, 4) << 32);
    } else if (n > 0) {
      fold(static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }

 private:
  static std::uint64_t load(const char* p, std::size_t bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, bytes);
    return word;
  }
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

namespace ordered_map_detail {

// The storage both maps share: the entries in insertion order in one block behind one pointer,
// and the index over them. `KeyOf` reads an entry's key.
template <class Stored, class KeyOf, class Hash, class Eq>
class Table {
 public:
  Table() = default;
  Table(const Table& other) {
    if (other.empty()) return;
    block_.reset(allocate(other.size()));
    for (const Stored& entry : other.span()) {
      new (block_->entries() + block_->size) Stored(entry);
      ++block_->size;
    }
    block_->slots = other.block_->slots;
  }
  Table(Table&&) noexcept = default;
  Table& operator=(const Table& other) {
    if (this != &other) {
      Table copy(other);
      block_ = std::move(copy.block_);
    }
    return *this;
  }
  Table& operator=(Table&&) noexcept = default;
  ~Table() = default;

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }

  template <class Q>
  std::optional<std::size_t> index_of(const Q& key) const {
    return probe(key).index;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_of(key).has_value(); }

  // Starts loading the part of the index a lookup of `key` reads first, for a caller that has
  // other work to do before the lookup: in a large map that read is a cache miss.
  template <class Q>
  void prefetch(const Q& key) const {
    if (!block_ || block_->slots.empty()) return;
    prefetch_hashed(hash_of(key));
  }

  // The hash the index files `key` under. A caller that prefetches a key and looks it up later
  // hashes it once: prefetch_hashed, then a lookup given the hash (EntryMap::try_emplace_view_hashed).
  template <class Q>
  static std::uint32_t hash_of(const Q& key) {
    return static_cast<std::uint32_t>(Hash{}(key));
  }
  void prefetch_hashed(std::uint32_t hash) const {
    if (!block_ || block_->slots.empty()) return;
    const std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
  }

  // Removes a key, keeping the order of the others. Linear in the size of the map.
  template <class Q>
  bool erase(const Q& key) {
    auto index = index_of(key);
    if (!index) return false;
    Stored* entries = block_->entries();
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

 protected:
  struct Span {
    Stored* first;
    Stored* last;
    Stored* begin() const { return first; }
    Stored* end() const { return last; }
  };
  struct ConstSpan {
    const Stored* first;
    const Stored* last;
    const Stored* begin() const { return first; }
    const Stored* end() const { return last; }
  };
  Span span() { return {data(), data() + size()}; }
  ConstSpan span() const { return {data(), data() + size()}; }
  Stored* data() { return block_ ? block_->entries() : nullptr; }
  const Stored* data() const { return block_ ? block_->entries() : nullptr; }
  Stored& at(std::size_t index) { return block_->entries()[index]; }
  const Stored& at(std::size_t index) const { return block_->entries()[index]; }

  struct Probe {
    std::optional<std::size_t> index;
    std::uint32_t hash = 0;  // meaningful only when the map is indexed
  };

  template <class Q>
  Probe probe(const Q& key) const {
    return probe_with(key, [&key] { return hash_of(key); });
  }
  // probe for a key whose hash_of is known.
  template <class Q>
  Probe probe_hashed(const Q& key, std::uint32_t hash) const {
    return probe_with(key, [hash] { return hash; });
  }

  // probe, with `hash()` giving the key's hash if the index needs it.
  template <class Q, class HashOf>
  Probe probe_with(const Q& key, HashOf&& hash_of_key) const {
    if (!block_) return {};
    const Stored* entries = block_->entries();
    const std::vector<std::uint64_t, IndexAllocator<std::uint64_t>>& slots = block_->slots;
    if (slots.empty()) {
      for (std::size_t i = 0; i < block_->size; ++i) {
        if (Eq{}(KeyOf{}(entries[i]), key)) return {i, 0};
      }
      return {};
    }
    const std::uint32_t hash = hash_of_key();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t stored = slots[slot];
      if (stored == 0) return {std::nullopt, hash};
      if (static_cast<std::uint32_t>(stored >> 32) == hash) {
        const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
        if (Eq{}(KeyOf{}(entries[index]), key)) return {index, hash};
      }
    }
  }

  // Whether the next append moves the entries to a larger block.
  bool full() const { return size() == capacity(); }
  // Whether `object` lives in one of the entries, so that growing would move it.
  bool holds(const void* object) const {
    if (!block_) return false;
    const auto* first = reinterpret_cast<const unsigned char*>(block_->entries());
    const auto* last = first + block_->size * sizeof(Stored);
    const auto* at = static_cast<const unsigned char*>(object);
    return !std::less<>{}(at, first) && std::less<>{}(at, last);
  }

  // Makes the entry at the end from `args`. `hash` is the key's hash when the map is indexed (as
  // probe computed it). `args` must not refer into the entries, which growing may move.
  template <class... Args>
  Stored& append(std::uint32_t hash, Args&&... args) {
    return append_then(hash, [](Stored&) {}, std::forward<Args>(args)...);
  }

  // append, with `finish` called on the new entry before the index reads its key.
  template <class Finish, class... Args>
  Stored& append_then(std::uint32_t hash, Finish&& finish, Args&&... args) {
    const std::size_t index = size();
    if (index == capacity()) grow_to(std::max<std::size_t>(1, 2 * index));
    // An aggregate made from its leading fields (a message from its id) leaves the rest to their
    // defaults on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    new (block_->entries() + index) Stored(std::forward<Args>(args)...);
#pragma GCC diagnostic pop
    ++block_->size;
    finish(block_->entries()[index]);
    if (block_->slots.empty()) {
      if (block_->size > kLinearLimit) build_index(capacity_for(block_->size));
    } else {
      if (block_->size * 2 > block_->slots.size()) rehash(capacity_for(block_->size));
      place(hash, index);
    }
    return block_->entries()[index];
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
      return (sizeof(Block) + alignof(Stored) - 1) / alignof(Stored) * alignof(Stored);
    }
    Stored* entries() {
      return reinterpret_cast<Stored*>(reinterpret_cast<unsigned char*>(this) + entries_offset());
    }
    const Stored* entries() const {
      return reinterpret_cast<const Stored*>(reinterpret_cast<const unsigned char*>(this) + entries_offset());
    }
  };

  static constexpr bool over_aligned() { return alignof(Stored) > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

  static Block* allocate(std::size_t capacity) {
    const std::size_t bytes = Block::entries_offset() + capacity * sizeof(Stored);
    void* memory = over_aligned() ? ::operator new(bytes, std::align_val_t{alignof(Stored)}) : ::operator new(bytes);
    Block* block = new (memory) Block;
    block->capacity = capacity;
    return block;
  }

  struct Release {
    void operator()(Block* block) const {
      std::destroy(block->entries(), block->entries() + block->size);
      block->~Block();
      if constexpr (over_aligned()) {
        ::operator delete(static_cast<void*>(block), std::align_val_t{alignof(Stored)});
      } else {
        ::operator delete(static_cast<void*>(block));
      }
    }
  };

  std::size_t capacity() const { return block_ ? block_->capacity : 0; }

  // Moves the entries and the index into a block with room for `count` entries.
  void grow_to(std::size_t count) {
    std::unique_ptr<Block, Release> grown(allocate(count));
    if (block_) {
      Stored* from = block_->entries();
      Stored* to = grown->entries();
      for (std::size_t i = 0; i < block_->size; ++i) {
        new (to + i) Stored(std::move_if_noexcept(from[i]));
        ++grown->size;
      }
      grown->slots = std::move(block_->slots);
    }
    block_ = std::move(grown);
  }

  // The smallest table that keeps `count` entries at or below half full.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (count * 2 > capacity) capacity *= 2;
    return capacity;
  }

  void build_index(std::size_t capacity) {
    block_->slots.assign(capacity, 0);
    const Stored* entries = block_->entries();
    for (std::size_t i = 0; i < block_->size; ++i) place(static_cast<std::uint32_t>(Hash{}(KeyOf{}(entries[i]))), i);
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

struct FirstOf {
  template <class Pair>
  const auto& operator()(const Pair& pair) const {
    return pair.first;
  }
};

struct IdOf {
  template <class Entry>
  const auto& operator()(const Entry& entry) const {
    return entry.id;
  }
};

}  // namespace ordered_map_detail

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<>>
class InsertionOrderedMap : public ordered_map_detail::Table<std::pair<K, V>, ordered_map_detail::FirstOf, Hash, Eq> {
  using Base = ordered_map_detail::Table<std::pair<K, V>, ordered_map_detail::FirstOf, Hash, Eq>;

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

  iterator begin() { return this->data(); }
  iterator end() { return begin() + this->size(); }
  const_iterator begin() const { return this->data(); }
  const_iterator end() const { return begin() + this->size(); }

  // The entry at a position, in insertion order.
  value_type& entry(std::size_t index) { return this->at(index); }
  const value_type& entry(std::size_t index) const { return this->at(index); }

  template <class Q>
  V* find(const Q& key) {
    auto index = this->index_of(key);
    return index ? &entry(*index).second : nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto index = this->index_of(key);
    return index ? &entry(*index).second : nullptr;
  }

  // Inserts the key at the end, or replaces the value of a present key where it stands.
  // Returns the entry's position and whether the key was new.
  std::pair<std::size_t, bool> insert_or_assign(K key, V value) {
    const auto found = this->probe(key);
    if (found.index) {
      entry(*found.index).second = std::move(value);
      return {*found.index, false};
    }
    append(found.hash, std::move(key), std::move(value));
    return {this->size() - 1, true};
  }

  // The value of a key and whether this call inserted it, at the end, made from `args` (default-
  // constructed without them). A present key leaves `args` untouched. One lookup where find
  // followed by insert_or_assign takes two.
  template <class... Args>
  std::pair<V&, bool> try_emplace(K key, Args&&... args) {
    const auto found = this->probe(key);
    if (found.index) return {entry(*found.index).second, false};
    return {append(found.hash, std::move(key), V(std::forward<Args>(args)...)).second, true};
  }

  // try_emplace for a key given as a view (any type the key compares and hashes with): the key
  // and the value are made in their place, only when the key is new, so a present key costs no
  // copy of it and a new one no move of either. `args` must not refer into this map, which may
  // grow before the value is made.
  template <class Q, class... Args>
  std::pair<V&, bool> try_emplace_view(const Q& key, Args&&... args) {
    const auto found = this->probe(key);
    if (found.index) return {entry(*found.index).second, false};
    return {append(found.hash, key, std::forward<Args>(args)...).second, true};
  }

  // The value of a key, inserted default-constructed at the end when it is missing.
  V& operator[](const K& key) {
    const auto found = this->probe(key);
    if (found.index) return entry(*found.index).second;
    K copy(key);  // `key` might live in an entry that growing moves
    return append(found.hash, std::move(copy), V{}).second;
  }

  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  template <class Key, class... Args>
  value_type& append(std::uint32_t hash, Key&& key, Args&&... value) {
    return Base::append(hash, std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<Args>(value)...));
  }
};

// An insertion-ordered map of values that carry their own key as `id` (messages and terms): each
// entry is the value itself, so the id is stored once, and the map keeps it equal to the key.
// Every way of inserting gives the entry the key it was inserted under; a value whose own id is
// the key given moves in with it, uncopied. Iterating yields (first: id, second: value) pairs of
// references, so code written for a map of pairs reads it unchanged; the id is read-only there.
// The id of a held value is its identity: assign a held value only from one with the same id.
template <class V>
class EntryMap : public ordered_map_detail::Table<V, ordered_map_detail::IdOf, IdHash, std::equal_to<>> {
  using Base = ordered_map_detail::Table<V, ordered_map_detail::IdOf, IdHash, std::equal_to<>>;

 public:
  // The type of a value's id.
  using Id = std::remove_cvref_t<decltype(std::declval<const V&>().id)>;

  template <class Value>
  struct Ref {
    const decltype(std::declval<const V&>().id)& first;
    Value& second;
  };

  template <class Value>
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Ref<Value>;
    // Const, so that `auto&` binds it as it binds an entry of a map of pairs.
    using reference = const Ref<Value>;
    using difference_type = std::ptrdiff_t;
    struct pointer {
      Ref<Value> ref;
      const Ref<Value>* operator->() const { return &ref; }
    };

    Iterator() = default;
    explicit Iterator(Value* at) : at_(at) {}
    operator Iterator<const Value>() const  // NOLINT: as pointers convert
      requires(!std::is_const_v<Value>)
    {
      return Iterator<const Value>(at_);
    }

    reference operator*() const { return {at_->id, *at_}; }
    pointer operator->() const { return {**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }

    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(at_++); }
    Iterator& operator--() {
      --at_;
      return *this;
    }
    Iterator operator--(int) { return Iterator(at_--); }
    Iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(Iterator a, Iterator b) { return a.at_ - b.at_; }
    friend bool operator==(Iterator a, Iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(Iterator a, Iterator b) { return std::compare_three_way{}(a.at_, b.at_); }

   private:
    Value* at_ = nullptr;
  };

  using key_type = std::string;
  using mapped_type = V;
  using value_type = Ref<V>;
  using iterator = Iterator<V>;
  using const_iterator = Iterator<const V>;

  EntryMap() = default;
  EntryMap(std::initializer_list<std::pair<std::string, V>> init) {
    for (const auto& entry : init) insert_or_assign(entry.first, entry.second);
  }

  iterator begin() { return iterator(this->data()); }
  iterator end() { return begin() + static_cast<std::ptrdiff_t>(this->size()); }
  const_iterator begin() const { return const_iterator(this->data()); }
  const_iterator end() const { return begin() + static_cast<std::ptrdiff_t>(this->size()); }

  // The entry at a position, in insertion order.
  const Ref<V> entry(std::size_t index) { return *(begin() + static_cast<std::ptrdiff_t>(index)); }
  const Ref<const V> entry(std::size_t index) const { return *(begin() + static_cast<std::ptrdiff_t>(index)); }

  template <class Q>
  V* find(const Q& key) {
    auto index = this->index_of(key);
    return index ? &this->at(*index) : nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto index = this->index_of(key);
    return index ? &this->at(*index) : nullptr;
  }

  // Inserts the value under the key at the end, or replaces the value of a present key where it
  // stands. Either way the entry's id is the key. Returns its position and whether it was new.
  template <class Key, class Value>
    requires std::is_convertible_v<const Key&, std::string_view> && std::is_constructible_v<V, Value&&>
  std::pair<std::size_t, bool> insert_or_assign(Key&& key, Value&& value) {
    const auto found = this->probe(key);
    if (found.index) {
      V& held = this->at(*found.index);
      if (is_own_id(key, value)) {
        held = std::forward<Value>(value);
      } else {
        auto id = std::move(held.id);
        held = std::forward<Value>(value);
        held.id = std::move(id);
      }
      return {*found.index, false};
    }
    if (is_own_id(key, value)) {
      append_value(found.hash, std::forward<Value>(value));
    } else {
      Id id{std::string_view(key)};
      append_value(found.hash, std::forward<Value>(value), &id);
    }
    return {this->size() - 1, true};
  }

  // The value of a key and whether this call inserted it, at the end, made from `args` (default-
  // constructed without them) and given the key as its id. A present key leaves `args` untouched.
  template <class Key, class... Args>
    requires std::is_convertible_v<const Key&, std::string_view>
  std::pair<V&, bool> try_emplace(Key&& key, Args&&... args) {
    const auto found = this->probe(key);
    if (found.index) return {this->at(*found.index), false};
    if constexpr (sizeof...(Args) == 1) {
      if (is_own_id(key, args...)) return {append_value(found.hash, std::forward<Args>(args)...), true};
    }
    Id id{std::string_view(key)};
    return {append_value(found.hash, V(std::forward<Args>(args)...), &id), true};
  }

  // try_emplace for a key given as a view: the value is made in its place, only when the key is
  // new. Its id is made from the key unless `args` already gave it that id, so a value made with
  // its id costs no second copy of it. `args` must not refer into this map, which may grow before
  // the value is made, and `key` must stay readable while `args` are moved from (a view of the id
  // of a value moved in is recognised).
  template <class Q, class... Args>
  std::pair<V&, bool> try_emplace_view(const Q& key, Args&&... args) {
    return emplace_found(this->probe(key), key, std::forward<Args>(args)...);
  }
  // try_emplace_view for a key whose hash is `hash_of(key)`, computed once for a prefetch too.
  template <class Q, class... Args>
  std::pair<V&, bool> try_emplace_view_hashed(std::uint32_t hash, const Q& key, Args&&... args) {
    return emplace_found(this->probe_hashed(key, hash), key, std::forward<Args>(args)...);
  }
  // try_emplace_view_hashed for `args` that make the value with `key` as its id already (the
  // first of them makes the id from the key): the new entry's id is not compared with the key again.
  template <class Q, class... Args>
  std::pair<V&, bool> try_emplace_with_id_hashed(std::uint32_t hash, const Q& key, Args&&... args) {
    const auto found = this->probe_hashed(key, hash);
    if (found.index) return {this->at(*found.index), false};
    const auto checked = [&key]([[maybe_unused]] V& made) { assert(made.id == std::string_view(key)); };
    return {this->append_then(found.hash, checked, std::forward<Args>(args)...), true};
  }

 private:
  template <class Q, class... Args>
  std::pair<V&, bool> emplace_found(const typename Base::Probe& found, const Q& key, Args&&... args) {
    if (found.index) return {this->at(*found.index), false};
    bool own = false;
    if constexpr (sizeof...(Args) == 1) own = is_own_id(key, args...);
    const auto keyed = [&](V& made) {
      if (!own && made.id != std::string_view(key)) made.id = key;
    };
    return {this->append_then(found.hash, keyed, std::forward<Args>(args)...), true};
  }

 public:
  // The value of a key, inserted default-constructed with the key as its id when it is missing.
  template <class Key>
    requires std::is_convertible_v<const Key&, std::string_view>
  V& operator[](const Key& key) {
    const auto found = this->probe(key);
    if (found.index) return this->at(*found.index);
    Id id{std::string_view(key)};  // `key` might be an entry's id, which growing moves
    return this->append_then(found.hash, [&](V& made) { made.id = std::move(id); });
  }

  friend bool operator==(const EntryMap& a, const EntryMap& b) {
    return a.size() == b.size() && std::equal(a.span().begin(), a.span().end(), b.span().begin());
  }

 private:
  // Whether `key` is the very id of `value`, which moves in with the value.
  template <class Q, class Value>
  static bool is_own_id(const Q& key, const Value& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Value>, V>) {
      const std::string_view text(key);
      return text.data() == value.id.data() && text.size() == value.id.size();
    } else {
      return false;
    }
  }

  // Appends a value, with `id` (when given) moved in as its id before the index reads it; a value
  // that is one of the entries is first taken out of them when growing would move it.
  template <class Value>
  V& append_value(std::uint32_t hash, Value&& value, Id* id = nullptr) {
    const auto keyed = [id](V& made) {
      if (id != nullptr) made.id = std::move(*id);
    };
    if (this->full() && this->holds(std::addressof(value))) {
      V kept(std::forward<Value>(value));
      return this->append_then(hash, keyed, std::move(kept));
    }
    return this->append_then(hash, keyed, std::forward<Value>(value));
  }
};

// The map a model type is kept in under a text key: an insertion-ordered map of pairs, or for a
// type that carries its own id, a map of the values keyed by it.
template <class V>
struct OrderedMapFor {
  using type = InsertionOrderedMap<std::string, V, StringHash>;
};

// A class rather than an alias of the chosen map, so that function templates over
// OrderedMap<V> still deduce V.
template <class V>
class OrderedMap : public OrderedMapFor<V>::type {
 public:
  using OrderedMapFor<V>::type::type;
};

}  // namespace lingrove
