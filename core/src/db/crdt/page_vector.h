// A growable array of trivially copyable values for the largest tables of a document (its ops,
// its op index). Past a small size it lives in its own anonymous mapping: growing remaps the
// pages instead of copying them, so no second copy is alive while it grows and room reserved
// ahead costs address space only, never memory, until it is written. Elements past the size are
// never read, so a mapping may be reused as it was left.
#pragma once

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace lingrove::db::crdt {

// Resizes a mapping, moving it where it must. The thread sanitizer does not follow mremap (pages
// moved there keep the shadow of what was mapped at their new address before, and it reports
// races on them), so its builds move a mapping by copying into a fresh one.
inline void* remap_pages(void* data, std::size_t length, std::size_t wanted, bool keep_content) {
#if defined(__SANITIZE_THREAD__)
  void* fresh = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return MAP_FAILED;
  if (keep_content) std::memcpy(fresh, data, std::min(length, wanted));
  munmap(data, length);
  return fresh;
#else
  (void)keep_content;
  return mremap(data, length, wanted, MREMAP_MAYMOVE);
#endif
}

// The mappings of released arrays, kept for the next ones: the kernel zeroes a fresh page on its
// first touch, which costs about as much as writing it, and a process often loads documents one
// after another (each locale of a sync). A kept mapping's pages are given back lazily
// (MADV_FREE), so the kernel may still reclaim them under memory pressure; only a few are kept.
class MappingCache {
 public:
  // A kept mapping resized to `length` bytes, or null when none is kept.
  static void* take(std::size_t length) {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return nullptr;
    // The smallest that is large enough, else the largest (grown in place where it can be).
    std::size_t best = 0;
    for (std::size_t i = 1; i < count_; ++i) {
      const bool fits = entries_[i].length >= length, best_fits = entries_[best].length >= length;
      if (fits != best_fits ? fits : (fits ? entries_[i].length < entries_[best].length
                                           : entries_[i].length > entries_[best].length)) {
        best = i;
      }
    }
    const Entry entry = entries_[best];
    entries_[best] = entries_[--count_];
    total_ -= entry.length;
    void* data = entry.length == length ? entry.data : remap_pages(entry.data, entry.length, length, false);
    if (data == MAP_FAILED) {
      munmap(entry.data, entry.length);
      return nullptr;
    }
    return data;
  }
  // Keeps a released mapping, or unmaps it when enough are kept.
  static void put(void* data, std::size_t length) {
    {
      std::lock_guard lock(mutex_);
      if (count_ < kEntries && total_ + length <= kMaxTotal) {
        (void)madvise(data, length, MADV_FREE);
        entries_[count_++] = Entry{data, length};
        total_ += length;
        return;
      }
    }
    munmap(data, length);
  }

 private:
  struct Entry {
    void* data;
    std::size_t length;
  };
  // Kept pages count in the resident set until the kernel takes them: a bound on what that adds,
  // enough for the arrays of a 100,000-entry catalogue.
  static constexpr std::size_t kEntries = 8;
  static constexpr std::size_t kMaxTotal = std::size_t{256} << 20;
  static inline std::mutex mutex_;
  static inline std::array<Entry, kEntries> entries_{};
  static inline std::size_t count_ = 0;
  static inline std::size_t total_ = 0;
};

template <class T>
class PageVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PageVector() = default;
  PageVector(const PageVector&) = delete;
  PageVector& operator=(const PageVector&) = delete;
  PageVector(PageVector&& other) noexcept { swap(other); }
  PageVector& operator=(PageVector&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }
  ~PageVector() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // Inline: decoding a document pushes every op.
  [[gnu::always_inline]] void push_back(const T& value) {
    if (size_ == capacity_) {
      push_back_growing(value);
      return;
    }
    std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
    ++size_;
  }
  // As push_back, but past the caches when it can (a whole array written once and read back
  // much later: reading each line in before writing it would only cost bandwidth). Readers of
  // the array must wait for `end_streaming`.
  [[gnu::always_inline]] void push_back_streaming(const T& value) {
    if constexpr (sizeof(T) % 16 == 0 && alignof(T) <= 16) {
      if (size_ < capacity_ && mapped_ != 0) {
        const auto* from = reinterpret_cast<const __m128i*>(&value);
        auto* to = reinterpret_cast<__m128i*>(data_ + size_);
        for (std::size_t k = 0; k < sizeof(T) / 16; ++k) _mm_stream_si128(to + k, _mm_loadu_si128(from + k));
        ++size_;
        return;
      }
    }
    push_back(value);
  }
  // Writes element `i`, below the size, as push_back_streaming writes: for arrays whose parts
  // several threads fill at once (each thread calls `end_streaming` when done).
  [[gnu::always_inline]] void store_streaming(std::size_t i, const T& value) {
    if constexpr (sizeof(T) % 16 == 0 && alignof(T) <= 16) {
      if (mapped_ != 0) {
        const auto* from = reinterpret_cast<const __m128i*>(&value);
        auto* to = reinterpret_cast<__m128i*>(data_ + i);
        for (std::size_t k = 0; k < sizeof(T) / 16; ++k) _mm_stream_si128(to + k, _mm_loadu_si128(from + k));
        return;
      }
    }
    std::memcpy(static_cast<void*>(data_ + i), &value, sizeof(T));
  }
  static void end_streaming() { _mm_sfence(); }
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // Grows with fresh values; shrinks by dropping the last ones.
  void resize(std::size_t n, const T value = T()) {
    if (n > capacity_) grow(n);
    for (std::size_t i = size_; i < n; ++i) std::memcpy(static_cast<void*>(data_ + i), &value, sizeof(T));
    size_ = n;
  }
  // Grows to `n` elements left as they are (never read before they are written): room for
  // writers that fill parts of it out of order.
  void resize_for_overwrite(std::size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
  }
  void assign(std::size_t n, const T& value) {
    size_ = 0;
    resize(n, value);
  }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void push_back_growing(const T& value) {
    const T copy = value;  // `value` may be one of ours
    grow(size_ + 1);
    std::memcpy(static_cast<void*>(data_ + size_), &copy, sizeof(T));
    ++size_;
  }

  // Below this many bytes the heap serves: a mapping costs a system call and a page at least.
  static constexpr std::size_t kMapBytes = std::size_t{1} << 20;

  void grow(std::size_t wanted) { reallocate(std::max(wanted, capacity_ < 16 ? 16 : capacity_ * 2)); }

  static std::size_t rounded(std::size_t bytes) {
    const std::size_t page = 4096;
    return (bytes + page - 1) / page * page;
  }

  void reallocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapBytes) {
      T* fresh = static_cast<T*>(std::malloc(bytes));
      if (fresh == nullptr) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
      std::free(data_);  // never mapped: a mapping only grows
      data_ = fresh;
      capacity_ = n;
      return;
    }
    const std::size_t length = rounded(bytes);
    void* fresh = MAP_FAILED;
    if (mapped_ != 0) {
      fresh = remap_pages(data_, mapped_, length, true);
      if (fresh == MAP_FAILED) throw std::bad_alloc();
    } else if (void* kept = MappingCache::take(length); kept != nullptr) {
      fresh = kept;
      if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(T));
      std::free(data_);
    } else {
      fresh = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh == MAP_FAILED) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(T));
      std::free(data_);
    }
    data_ = static_cast<T*>(fresh);
    mapped_ = length;
    capacity_ = length / sizeof(T);
  }

  void release() {
    if (mapped_ != 0) {
      MappingCache::put(data_, mapped_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
  }

  void swap(PageVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes of the mapping; 0 while on the heap
};

}  // namespace lingrove::db::crdt
