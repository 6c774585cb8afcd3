// A vector one pointer wide, for the sequences the model holds by the million (the elements of
// every pattern). std::vector keeps three pointers in its owner; this one keeps its size and
// capacity in the block that holds the elements, in front of them, and nothing at all while it
// has never held anything. A message, a select variant and an attribute each hold a pattern, so
// the two words saved are paid back in every one of them; the header rides in what the allocator
// rounds a block up to anyway for the common lengths (one element of 40 bytes takes a 48-byte
// block either way).
//
// Reads and writes like std::vector: the same members, iterators that are pointers, the same
// growth (capacity doubles, copies and reserve are exact), and it converts to and from
// std::vector, so code written against the vector compiles unchanged. The element type may be
// incomplete where the vector is declared, as it may for std::vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace lingrove {

template <class T>
class CompactVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  CompactVector() noexcept = default;
  explicit CompactVector(size_type count) {
    reserve(count);
    for (size_type i = 0; i < count; ++i) emplace_back();
  }
  CompactVector(size_type count, const T& value) { assign(count, value); }
  template <std::input_iterator It>
  CompactVector(It first, It last) {
    append_range(first, last);
  }
  CompactVector(std::initializer_list<T> init) { append_range(init.begin(), init.end()); }
  CompactVector(const std::vector<T>& elements) { append_range(elements.begin(), elements.end()); }  // NOLINT
  CompactVector(std::vector<T>&& elements) {  // NOLINT: takes the elements, as a vector's move does
    append_range(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    elements.clear();
  }
  CompactVector(const CompactVector& other) { append_range(other.begin(), other.end()); }
  // GCC 12 takes the move out of an engaged std::optional for a read of its unset payload.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
#pragma GCC diagnostic pop
  // A moved-from or empty vector holds no block: tested here, where it is nearly free, rather than
  // in a call of release, which the compiler keeps out of line (elements hold vectors themselves).
  // GCC 12 takes the test in a disengaged std::optional's destructor for a read of its payload.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  ~CompactVector() {
    if (block_ != nullptr) release(block_);
  }
#pragma GCC diagnostic pop

  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      Block* const old = std::exchange(block_, std::exchange(other.block_, nullptr));
      if (old != nullptr) release(old);
    }
    return *this;
  }
  CompactVector& operator=(std::initializer_list<T> init) {
    assign(init.begin(), init.end());
    return *this;
  }
  CompactVector& operator=(const std::vector<T>& elements) {
    assign(elements.begin(), elements.end());
    return *this;
  }
  CompactVector& operator=(std::vector<T>&& elements) {
    CompactVector taken(std::move(elements));
    swap(taken);
    return *this;
  }

  // As std::vector's assign: what this holds is dropped first, its room kept.
  template <std::input_iterator It>
  void assign(It first, It last) {
    if constexpr (kCounted<It>) {
      // A range within this vector is copied out before the room is reused.
      if (!empty() && overlaps(first, last)) {
        CompactVector copy(first, last);
        swap(copy);
        return;
      }
      const size_type count = count_of(first, last);
      clear();
      if (count > capacity()) reallocate(count);
    } else {
      clear();
    }
    append_range(first, last);
  }
  void assign(size_type count, const T& value) {
    const T kept(value);  // `value` may be one of the elements
    clear();
    reserve(count);
    for (size_type i = 0; i < count; ++i) emplace_back(kept);
  }
  void assign(std::initializer_list<T> init) { assign(init.begin(), init.end()); }

  // A copy is asked for explicitly, so that none is made unseen; a move converts implicitly.
  explicit operator std::vector<T>() const& { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() && {  // NOLINT
    std::vector<T> elements(std::make_move_iterator(begin()), std::make_move_iterator(end()));
    clear();
    return elements;
  }

  iterator begin() noexcept { return data(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator cbegin() const noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator crbegin() const noexcept { return rbegin(); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  const_reverse_iterator crend() const noexcept { return rend(); }

  size_type size() const noexcept { return block_ ? block_->size : 0; }
  size_type capacity() const noexcept { return block_ ? block_->capacity : 0; }
  bool empty() const noexcept { return size() == 0; }
  static constexpr size_type max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }

  T* data() noexcept { return block_ ? elements(block_) : nullptr; }
  const T* data() const noexcept { return block_ ? elements(block_) : nullptr; }
  T& operator[](size_type index) noexcept { return data()[index]; }
  const T& operator[](size_type index) const noexcept { return data()[index]; }
  T& at(size_type index) { return data()[checked(index)]; }
  const T& at(size_type index) const { return data()[checked(index)]; }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size() - 1]; }
  const T& back() const noexcept { return data()[size() - 1]; }

  void reserve(size_type count) {
    if (count > capacity()) reallocate(count);
  }
  void shrink_to_fit() {
    if (size() == capacity()) return;
    if (empty()) {
      release(std::exchange(block_, nullptr));
    } else {
      reallocate(size());
    }
  }

  void clear() noexcept {
    if (!block_) return;
    std::destroy_n(elements(block_), block_->size);
    block_->size = 0;
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    const size_type count = size();
    if (count == capacity()) {
      // Made in the new block before the old one's elements move, since `args` may refer to them.
      Block* grown = allocate(grown_capacity(1));
      T* slot = elements(grown) + count;
      try {
        new (slot) T(std::forward<Args>(args)...);
      } catch (...) {
        ::operator delete(static_cast<void*>(grown));
        throw;
      }
      move_into(grown);
      grown->size = static_cast<std::uint32_t>(count + 1);
      release(std::exchange(block_, grown));
      return *slot;
    }
    T* slot = elements(block_) + count;
    new (slot) T(std::forward<Args>(args)...);
    ++block_->size;
    return *slot;
  }
  void pop_back() noexcept {
    std::destroy_at(elements(block_) + block_->size - 1);
    --block_->size;
  }

  template <class... Args>
  iterator emplace(const_iterator position, Args&&... args) {
    const auto index = static_cast<size_type>(position - begin());
    emplace_back(std::forward<Args>(args)...);
    std::rotate(begin() + index, end() - 1, end());
    return begin() + index;
  }
  iterator insert(const_iterator position, const T& value) { return emplace(position, value); }
  iterator insert(const_iterator position, T&& value) { return emplace(position, std::move(value)); }
  iterator insert(const_iterator position, size_type count, const T& value) {
    const auto index = static_cast<size_type>(position - begin());
    const T kept(value);  // `value` may be one of the elements
    reserve(size() + count);
    for (size_type i = 0; i < count; ++i) emplace_back(kept);
    std::rotate(begin() + index, end() - count, end());
    return begin() + index;
  }
  // Appends the range and turns it into place. A range within this vector stays readable while it
  // is appended: growing makes the new block before the old one is freed, and appending in place
  // writes only behind the elements.
  template <std::input_iterator It>
  iterator insert(const_iterator position, It first, It last) {
    const auto index = static_cast<size_type>(position - begin());
    const size_type before = size();
    if constexpr (kCounted<It>) {
      const size_type count = count_of(first, last);
      if (before + count > capacity()) {
        Block* grown = allocate(std::max(before + count, grown_capacity(count)));
        T* to = elements(grown) + before;
        size_type made = 0;
        try {
          for (; first != last; ++first, ++made) new (to + made) T(*first);
        } catch (...) {
          std::destroy_n(to, made);
          ::operator delete(static_cast<void*>(grown));
          throw;
        }
        move_into(grown);
        grown->size = static_cast<std::uint32_t>(before + count);
        release(std::exchange(block_, grown));
      } else {
        append_range(first, last);
      }
    } else {
      append_range(first, last);
    }
    std::rotate(begin() + index, begin() + before, end());
    return begin() + index;
  }
  iterator insert(const_iterator position, std::initializer_list<T> init) {
    return insert(position, init.begin(), init.end());
  }

  iterator erase(const_iterator position) { return erase(position, position + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = begin() + (first - begin());
    const auto removed = static_cast<size_type>(last - first);
    if (removed == 0) return from;
    T* kept_end = std::move(from + removed, end(), from);
    std::destroy(kept_end, end());
    block_->size -= static_cast<std::uint32_t>(removed);
    return from;
  }

  void resize(size_type count) {
    if (count < size()) {
      erase(begin() + count, end());
      return;
    }
    reserve(count);
    while (size() < count) emplace_back();
  }
  void resize(size_type count, const T& value) {
    if (count < size()) {
      erase(begin() + count, end());
      return;
    }
    insert(end(), count - size(), value);
  }

  void swap(CompactVector& other) noexcept { std::swap(block_, other.block_); }
  friend void swap(CompactVector& a, CompactVector& b) noexcept { a.swap(b); }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The head of the one allocation; the elements follow it.
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };

  static constexpr std::size_t elements_offset() {
    return (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  }
  static T* elements(Block* block) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + elements_offset());
  }
  static const T* elements(const Block* block) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(block) + elements_offset());
  }

  static Block* allocate(size_type capacity) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned elements are not supported");
    if (capacity > max_size()) throw std::length_error("CompactVector: too many elements");
    void* memory = ::operator new(elements_offset() + capacity * sizeof(T));
    Block* block = new (memory) Block;
    block->size = 0;
    block->capacity = static_cast<std::uint32_t>(capacity);
    return block;
  }
  static void release(Block* block) noexcept {
    if (block == nullptr) return;
    std::destroy_n(elements(block), block->size);
    ::operator delete(static_cast<void*>(block));
  }

  // The capacity to grow to for `more` elements: double, as std::vector grows.
  size_type grown_capacity(size_type more) const {
    const size_type count = size();
    if (more > max_size() - count) throw std::length_error("CompactVector: too many elements");
    return std::min<size_type>(count + std::max(count, more), max_size());
  }

  // Moves every element into `grown` (whose size the caller sets), leaving this block's elements
  // destroyed and its size zero.
  void move_into(Block* grown) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");
    if (!block_) return;
    T* from = elements(block_);
    std::uninitialized_move_n(from, block_->size, elements(grown));
    std::destroy_n(from, block_->size);
    block_->size = 0;
  }
  void reallocate(size_type capacity) {
    Block* grown = allocate(capacity);
    const size_type count = size();
    move_into(grown);
    grown->size = static_cast<std::uint32_t>(count);
    release(std::exchange(block_, grown));
  }

  // Appends in order; a forward range is counted first, so that the room is made once, exactly.
  template <class It>
  void append_range(It first, It last) {
    if constexpr (kCounted<It>) {
      const size_type count = count_of(first, last);
      if (count == 0) return;
      if (size() + count > capacity()) {
        if (overlaps(first, last)) {
          insert(end(), first, last);
          return;
        }
        reallocate(grown_capacity(count));
      }
      T* to = elements(block_) + block_->size;
      for (; first != last; ++first, ++to) {
        new (to) T(*first);
        ++block_->size;
      }
    } else {
      for (; first != last; ++first) emplace_back(*first);
    }
  }

  // A range whose length is known before it is read: a forward range, or one whose ends subtract
  // (moving iterators over a vector, which C++20 counts as single-pass only).
  template <class It>
  static constexpr bool kCounted = std::forward_iterator<It> || std::sized_sentinel_for<It, It>;
  template <class It>
  static size_type count_of(It first, It last) {
    if constexpr (std::sized_sentinel_for<It, It>) {
      return static_cast<size_type>(last - first);
    } else {
      return static_cast<size_type>(std::distance(first, last));
    }
  }

  // Whether a range's iterators point into this vector's elements.
  template <class It>
  bool overlaps(It first, It last) const {
    if constexpr (std::contiguous_iterator<It>) {
      if (first == last || !block_) return false;
      const auto* at = reinterpret_cast<const unsigned char*>(std::to_address(first));
      const auto* from = reinterpret_cast<const unsigned char*>(elements(block_));
      const auto* to = reinterpret_cast<const unsigned char*>(elements(block_) + block_->size);
      return !std::less<>{}(at, from) && std::less<>{}(at, to);
    } else {
      return false;
    }
  }

  size_type checked(size_type index) const {
    if (index >= size()) throw std::out_of_range("CompactVector::at");
    return index;
  }

  Block* block_ = nullptr;
};

}  // namespace lingrove
