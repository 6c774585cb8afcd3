// An owning string two words wide, for the texts the model holds by the million (every text run,
// variable and literal of every pattern). std::string takes four words; with this one a pattern
// element is three words instead of five, so a short message's elements fit in a cache line.
//
// Up to 15 bytes are kept inline. A longer text is one heap block of its own holding exactly its
// bytes and a terminating NUL; the owner keeps the pointer and the length. A block grown by
// appending (the builders that merge text runs) doubles instead, so appends stay amortised
// constant; a text made whole from a view or a string is exact, as most are.
//
// Reads like std::string for what the model's users do: size, empty, data, c_str, iteration,
// find, comparisons with any text, appends. It converts to std::string_view implicitly and to
// std::string only when asked, so no copy is made unseen.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/byte_scan.h"

namespace lingrove {

class CompactString {
 public:
  using value_type = char;
  using size_type = std::size_t;
  using traits_type = std::char_traits<char>;
  using iterator = char*;
  using const_iterator = const char*;
  static constexpr size_type npos = std::string_view::npos;
  // The longest text kept inline.
  static constexpr size_type kInline = 15;

  CompactString() noexcept { set_inline_size(0); }
  CompactString(const char* text) : CompactString(std::string_view(text)) {}  // NOLINT: as std::string
  CompactString(const char* text, size_type size) : CompactString(std::string_view(text, size)) {}
  CompactString(std::string_view text) { init(text.data(), text.size()); }  // NOLINT
  CompactString(const std::string& text) : CompactString(std::string_view(text)) {}  // NOLINT
  // Anything else that reads as a text, such as a view wrapper.
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, CompactString> &&
             !std::is_convertible_v<Source &&, const char*> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::string> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::string_view> &&
             std::is_convertible_v<Source &&, std::string_view>)
  CompactString(Source&& text)  // NOLINT
      : CompactString(static_cast<std::string_view>(std::forward<Source>(text))) {}
  CompactString(size_type count, char c) {
    char* out = init(nullptr, count);
    std::memset(out, c, count);
  }

  CompactString(const CompactString& other) {
    if (other.is_inline()) {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    } else {
      init(other.heap_ptr(), other.heap_size());
    }
  }
  CompactString(CompactString&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_inline_size(0);
  }
  CompactString& operator=(const CompactString& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  CompactString& operator=(CompactString&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_inline_size(0);
    }
    return *this;
  }
  CompactString& operator=(std::string_view text) {
    assign(text.data(), text.size());
    return *this;
  }
  CompactString& operator=(const std::string& text) { return *this = std::string_view(text); }
  CompactString& operator=(const char* text) { return *this = std::string_view(text); }
  CompactString& assign(std::string_view text) { return *this = text; }
  ~CompactString() { release(); }

  bool is_inline() const noexcept { return (tag() & kHeapTag) == 0; }
  size_type size() const noexcept { return is_inline() ? kInline - tag() : heap_size(); }
  size_type length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  size_type capacity() const noexcept {
    if (is_inline()) return kInline;
    const unsigned log = tag() & kLogMask;
    return log == 0 ? heap_size() : (size_type{1} << log) - 1;
  }

  const char* data() const noexcept { return is_inline() ? bytes_ : heap_ptr(); }
  char* data() noexcept { return is_inline() ? bytes_ : heap_ptr(); }
  const char* c_str() const noexcept { return data(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char* begin() noexcept { return data(); }
  char* end() noexcept { return data() + size(); }
  const char* cbegin() const noexcept { return begin(); }
  const char* cend() const noexcept { return end(); }
  char operator[](size_type i) const noexcept { return data()[i]; }
  char& operator[](size_type i) noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  char& front() noexcept { return data()[0]; }
  char& back() noexcept { return data()[size() - 1]; }

  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  size_type find(std::string_view text, size_type from = 0) const noexcept { return view().find(text, from); }
  size_type find(char c, size_type from = 0) const noexcept { return view().find(c, from); }
  size_type rfind(std::string_view text, size_type from = npos) const noexcept { return view().rfind(text, from); }
  size_type rfind(char c, size_type from = npos) const noexcept { return view().rfind(c, from); }
  size_type find_first_of(std::string_view set, size_type from = 0) const noexcept {
    return view().find_first_of(set, from);
  }
  size_type find_first_not_of(std::string_view set, size_type from = 0) const noexcept {
    return view().find_first_not_of(set, from);
  }
  size_type find_last_not_of(std::string_view set, size_type from = npos) const noexcept {
    return view().find_last_not_of(set, from);
  }
  bool starts_with(std::string_view text) const noexcept { return view().starts_with(text); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view text) const noexcept { return view().ends_with(text); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  // A piece of the text, as a view of it (std::string's copy is asked for with std::string(...)).
  std::string_view substr(size_type from, size_type count = npos) const { return view().substr(from, count); }
  int compare(std::string_view text) const noexcept { return view().compare(text); }

  CompactString& append(std::string_view text) {
    const size_type old = size();
    // The text may lie inside this one: copy it before a reallocation could free it.
    if (old + text.size() > capacity() && text.data() >= data() && text.data() < data() + old) {
      const std::string copy(text);
      return append(std::string_view(copy));
    }
    char* out = grow_to(old + text.size());
    if (!text.empty()) std::memcpy(out + old, text.data(), text.size());
    return *this;
  }
  CompactString& append(const char* text, size_type count) { return append(std::string_view(text, count)); }
  CompactString& append(size_type count, char c) {
    const size_type old = size();
    char* out = grow_to(old + count);
    std::memset(out + old, c, count);
    return *this;
  }
  CompactString& operator+=(std::string_view text) { return append(text); }
  CompactString& operator+=(const CompactString& text) { return append(text.view()); }
  CompactString& operator+=(const std::string& text) { return append(std::string_view(text)); }
  CompactString& operator+=(const char* text) { return append(std::string_view(text)); }
  CompactString& operator+=(char c) {
    push_back(c);
    return *this;
  }
  void push_back(char c) {
    const size_type old = size();
    grow_to(old + 1)[old] = c;
  }
  void pop_back() noexcept { set_size(size() - 1); }
  void clear() noexcept { set_size(0); }
  // Shortens the text, or lengthens it with `c`.
  void resize(size_type count, char c = '\0') {
    const size_type old = size();
    if (count <= old) {
      set_size(count);
    } else {
      append(count - old, c);
    }
  }
  CompactString& erase(size_type from, size_type count = npos) {
    const size_type old = size();
    if (from > old) throw std::out_of_range("CompactString::erase");
    count = std::min(count, old - from);
    char* text = data();
    std::memmove(text + from, text + from + count, old - from - count);
    set_size(old - count);
    return *this;
  }
  void reserve(size_type count) {
    if (count > capacity()) {
      const size_type old = size();
      grow_to(count);
      set_size(old);
    }
  }
  // Gives back what appending left spare: the text is inline or in an exact block afterwards.
  void shrink_to_fit() {
    if (is_inline() || (tag() & kLogMask) == 0) return;
    CompactString exact(view());
    swap(exact);
  }
  void swap(CompactString& other) noexcept {
    char held[sizeof bytes_];
    std::memcpy(held, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, held, sizeof bytes_);
  }

  friend bool operator==(const CompactString& a, const CompactString& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const CompactString& a, const CompactString& b) noexcept {
    return a.view() <=> b.view();
  }
  // Against any other text: a std::string, a view, a literal.
  template <class Other>
    requires(!std::is_same_v<Other, CompactString> && std::is_convertible_v<const Other&, std::string_view>)
  friend bool operator==(const CompactString& a, const Other& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <class Other>
    requires(!std::is_same_v<Other, CompactString> && std::is_convertible_v<const Other&, std::string_view>)
  friend std::strong_ordering operator<=>(const CompactString& a, const Other& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  // Joining makes a std::string, as joining std::strings does.
  friend std::string operator+(const CompactString& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a.view()).append(b);
    return out;
  }
  friend std::string operator+(std::string a, const CompactString& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const CompactString& a, char b) { return std::move(std::string(a.view()) += b); }
  friend std::string operator+(char a, const CompactString& b) { return std::move(std::string(1, a).append(b.view())); }

  // Removes every `c`, as std::erase does for a std::string; returns how many went.
  friend size_type erase(CompactString& text, char c) noexcept {
    char* const first = text.data();
    char* const last = first + text.size();
    char* const kept = std::remove(first, last, c);
    const auto removed = static_cast<size_type>(last - kept);
    text.set_size(text.size() - removed);
    return removed;
  }

  friend std::ostream& operator<<(std::ostream& out, const CompactString& text) { return out << text.view(); }

 private:
  friend class OptionalString;
  static constexpr unsigned char kHeapTag = 0x80;
  // A tag no text has (an inline text's is at most 15, a heap one's has kHeapTag): marks the
  // absent value of an OptionalString, which holds no block.
  static constexpr unsigned char kAbsentTag = 0x40;
  struct Absent {};
  explicit CompactString(Absent) noexcept { make_absent(); }
  bool absent() const noexcept { return tag() == kAbsentTag; }
  void make_absent() noexcept {
    bytes_[0] = '\0';
    bytes_[15] = static_cast<char>(kAbsentTag);
  }
  static constexpr unsigned char kLogMask = 0x3f;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;

  unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[15]); }
  char* heap_ptr() const noexcept {
    char* ptr;
    std::memcpy(&ptr, bytes_, sizeof ptr);
    return ptr;
  }
  size_type heap_size() const noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes_ + 8, sizeof word);
    return static_cast<size_type>(word & kSizeMask);
  }
  void set_inline_size(size_type size) noexcept {
    bytes_[size] = '\0';
    bytes_[15] = static_cast<char>(kInline - size);
  }
  // `log` is 0 for a block of exactly size + 1 bytes, otherwise the block is 2^log bytes.
  void set_heap(char* ptr, size_type size, unsigned log) noexcept {
    std::memcpy(bytes_, &ptr, sizeof ptr);
    const std::uint64_t word = (static_cast<std::uint64_t>(size) & kSizeMask) |
                               (static_cast<std::uint64_t>(kHeapTag | log) << 56);
    std::memcpy(bytes_ + 8, &word, sizeof word);
  }
  void set_heap_size(size_type size) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes_ + 8, sizeof word);
    word = (word & ~kSizeMask) | (static_cast<std::uint64_t>(size) & kSizeMask);
    std::memcpy(bytes_ + 8, &word, sizeof word);
  }
  // Sets a length no greater than the capacity, and terminates the text there.
  void set_size(size_type size) noexcept {
    if (is_inline()) {
      set_inline_size(size);
    } else {
      set_heap_size(size);
      heap_ptr()[size] = '\0';
    }
  }
  // Makes this (holding nothing) a text of `size` bytes, copied from `text` when given; returns
  // where the bytes go.
  char* init(const char* text, size_type size) {
    if (size <= kInline) {
      if (text != nullptr) copy_short(bytes_, text, size);
      set_inline_size(size);
      return bytes_;
    }
    if (size > kSizeMask - 1) throw std::length_error("CompactString: text too long");
    char* out = static_cast<char*>(::operator new(size + 1));
    out[size] = '\0';
    set_heap(out, size, 0);
    if (text != nullptr) std::memcpy(out, text, size);
    return out;
  }
  // Copies a text of at most kInline bytes without a library call (see model/byte_scan.h).
  static void copy_short(char* out, const char* text, size_type size) noexcept { copy_up_to_16(out, text, size); }

  void assign(const char* text, size_type size) {
    if (is_inline() && size <= kInline) {
      copy_short(bytes_, text, size);
      set_inline_size(size);
      return;
    }
    if (size <= capacity() && (is_inline() || (tag() & kLogMask) != 0 || size == heap_size())) {
      char* out = data();
      if (size != 0) std::memmove(out, text, size);
      set_size(size);
      return;
    }
    CompactString copy(std::string_view(text, size));
    swap(copy);
  }
  // Makes room for `size` bytes, keeping the current ones, and sets the length to it; returns the
  // bytes.
  char* grow_to(size_type size) {
    if (size <= capacity()) {
      set_size(size);
      return data();
    }
    if (size > kSizeMask - 1) throw std::length_error("CompactString: text too long");
    const unsigned log = static_cast<unsigned>(std::bit_width(std::max<size_type>(size, 31)));
    const size_type block = size_type{1} << log;
    char* out = static_cast<char*>(::operator new(block));
    const size_type old = this->size();
    std::memcpy(out, data(), old);
    release();
    out[size] = '\0';
    set_heap(out, size, log);
    return out;
  }
  void release() noexcept {
    if (!is_inline()) ::operator delete(heap_ptr());
  }

  // Inline: the bytes, then in the last byte 15 minus the length (so a full inline text ends in
  // its NUL). On the heap: the block's address, then the length in the low 56 bits of the second
  // word and in its top byte the heap flag with the block's size class.
  alignas(8) char bytes_[16];
};

static_assert(sizeof(CompactString) == 16, "a compact string is two words");

// A compact string that may be absent, in the size of one: absence is a tag no text has. Reads
// like std::optional<CompactString> (absent differs from empty), and compares with the
// std::optional<std::string> it stands for.
class OptionalString {
 public:
  using value_type = CompactString;

  OptionalString() noexcept : text_(CompactString::Absent{}) {}
  OptionalString(std::nullopt_t) noexcept : OptionalString() {}  // NOLINT: as std::optional
  // From any text.
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalString> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             std::is_constructible_v<CompactString, Source &&>)
  OptionalString(Source&& text) : text_(std::forward<Source>(text)) {}  // NOLINT: as std::optional
  OptionalString(const std::optional<std::string>& text) : OptionalString() {  // NOLINT
    if (text) text_ = CompactString(*text);
  }
  OptionalString(const std::optional<std::string_view>& text) : OptionalString() {  // NOLINT
    if (text) text_ = CompactString(*text);
  }
  OptionalString(const OptionalString& other) : OptionalString() {
    if (other) text_ = CompactString(other.text_.view());
  }
  OptionalString(OptionalString&& other) noexcept : text_(std::move(other.text_)) { other.text_.make_absent(); }
  OptionalString& operator=(const OptionalString& other) {
    if (this != &other) {
      if (other) {
        emplace(other.text_.view());
      } else {
        reset();
      }
    }
    return *this;
  }
  OptionalString& operator=(OptionalString&& other) noexcept {
    if (this != &other) {
      reset();
      std::memcpy(text_.bytes_, other.text_.bytes_, sizeof text_.bytes_);
      other.text_.make_absent();
    }
    return *this;
  }
  OptionalString& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalString> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             std::is_constructible_v<CompactString, Source &&>)
  OptionalString& operator=(Source&& text) {
    CompactString made(std::forward<Source>(text));
    reset();
    std::memcpy(text_.bytes_, made.bytes_, sizeof text_.bytes_);
    made.set_inline_size(0);
    return *this;
  }
  OptionalString& operator=(const std::optional<std::string>& text) {
    if (text) return *this = std::string_view(*text);
    reset();
    return *this;
  }
  ~OptionalString() = default;

  bool has_value() const noexcept { return !text_.absent(); }
  explicit operator bool() const noexcept { return has_value(); }
  const CompactString& operator*() const noexcept { return text_; }
  CompactString& operator*() noexcept { return text_; }
  const CompactString* operator->() const noexcept { return &text_; }
  CompactString* operator->() noexcept { return &text_; }
  const CompactString& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return text_;
  }
  template <class Fallback>
  std::string value_or(Fallback&& fallback) const {
    return has_value() ? text_.str() : static_cast<std::string>(std::forward<Fallback>(fallback));
  }
  // The text without copying it, or absent.
  std::optional<std::string_view> view() const noexcept {
    if (!has_value()) return std::nullopt;
    return text_.view();
  }
  void reset() noexcept {
    if (!has_value()) return;
    text_.release();
    text_.make_absent();
  }
  CompactString& emplace(std::string_view text) {
    *this = text;
    return text_;
  }
  explicit operator std::optional<std::string>() const {
    if (!has_value()) return std::nullopt;
    return text_.str();
  }
  operator std::optional<std::string_view>() const noexcept { return view(); }  // NOLINT: as the text is

  friend bool operator==(const OptionalString& a, const OptionalString& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const OptionalString& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OptionalString& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() ? b && a.text_ == *b : !b;
  }
  // Against a text: equal when present and the same.
  template <class Text>
    requires(!std::is_same_v<Text, OptionalString> && !std::is_same_v<Text, std::optional<std::string>> &&
             !std::is_same_v<Text, std::nullopt_t> && std::is_convertible_v<const Text&, std::string_view>)
  friend bool operator==(const OptionalString& a, const Text& b) noexcept {
    return a.has_value() && a.text_ == std::string_view(b);
  }

 private:
  CompactString text_;
};

static_assert(sizeof(OptionalString) == sizeof(CompactString), "an optional string is a compact string's size");

}  // namespace lingrove

template <>
struct std::hash<lingrove::CompactString> {
  std::size_t operator()(const lingrove::CompactString& text) const noexcept {
    return std::hash<std::string_view>()(text.view());
  }
};
