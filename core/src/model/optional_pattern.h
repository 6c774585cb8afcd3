// An optional pattern in the size of the pattern alone: std::optional<std::vector<...>> adds a
// word for its flag, and every message of a catalogue holds one. A live vector never starts with
// a word of all ones (its first word is a pointer into the heap, or null, or a size), so that
// bit pattern in the vector's place means "absent".
//
// Reads and writes like std::optional<Pattern> and converts to and from it, so code written
// against the optional compiles unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace lingrove {

template <class P>
class BasicOptionalPattern {
 public:
  using value_type = P;

  BasicOptionalPattern() noexcept { mark_absent(); }
  BasicOptionalPattern(std::nullopt_t) noexcept { mark_absent(); }  // NOLINT: as std::optional
  BasicOptionalPattern(const P& pattern) { new (&pattern_) P(pattern); }  // NOLINT
  BasicOptionalPattern(P&& pattern) noexcept { new (&pattern_) P(std::move(pattern)); }  // NOLINT
  template <class... Args>
  explicit BasicOptionalPattern(std::in_place_t, Args&&... args) {
    new (&pattern_) P(std::forward<Args>(args)...);
  }
  BasicOptionalPattern(const std::optional<P>& pattern) {  // NOLINT
    if (pattern) {
      new (&pattern_) P(*pattern);
    } else {
      mark_absent();
    }
  }
  BasicOptionalPattern(std::optional<P>&& pattern) noexcept {  // NOLINT
    if (pattern) {
      new (&pattern_) P(std::move(*pattern));
    } else {
      mark_absent();
    }
  }
  BasicOptionalPattern(const BasicOptionalPattern& other) {
    if (other.has_value()) {
      new (&pattern_) P(other.pattern_);
    } else {
      mark_absent();
    }
  }
  BasicOptionalPattern(BasicOptionalPattern&& other) noexcept {
    if (other.has_value()) {
      new (&pattern_) P(std::move(other.pattern_));
    } else {
      mark_absent();
    }
  }
  ~BasicOptionalPattern() {
    if (has_value()) pattern_.~P();
  }

  BasicOptionalPattern& operator=(const BasicOptionalPattern& other) {
    if (this == &other) return *this;
    if (other.has_value()) {
      assign(other.pattern_);
    } else {
      reset();
    }
    return *this;
  }
  BasicOptionalPattern& operator=(BasicOptionalPattern&& other) noexcept {
    if (this == &other) return *this;
    if (other.has_value()) {
      assign(std::move(other.pattern_));
    } else {
      reset();
    }
    return *this;
  }
  BasicOptionalPattern& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  BasicOptionalPattern& operator=(const P& pattern) {
    assign(pattern);
    return *this;
  }
  BasicOptionalPattern& operator=(P&& pattern) noexcept {
    assign(std::move(pattern));
    return *this;
  }
  BasicOptionalPattern& operator=(const std::optional<P>& pattern) {
    if (pattern) {
      assign(*pattern);
    } else {
      reset();
    }
    return *this;
  }
  BasicOptionalPattern& operator=(std::optional<P>&& pattern) noexcept {
    if (pattern) {
      assign(std::move(*pattern));
    } else {
      reset();
    }
    return *this;
  }

  bool has_value() const noexcept {
    std::uintptr_t first;
    std::memcpy(&first, static_cast<const void*>(&pattern_), sizeof first);
    return first != kAbsent;
  }
  explicit operator bool() const noexcept { return has_value(); }

  P& operator*() & noexcept { return pattern_; }
  const P& operator*() const& noexcept { return pattern_; }
  P&& operator*() && noexcept { return std::move(pattern_); }
  P* operator->() noexcept { return &pattern_; }
  const P* operator->() const noexcept { return &pattern_; }
  P& value() & { return checked(), pattern_; }
  const P& value() const& { return checked(), pattern_; }
  P&& value() && { return checked(), std::move(pattern_); }
  template <class Fallback>
  P value_or(Fallback&& fallback) const& {
    return has_value() ? pattern_ : static_cast<P>(std::forward<Fallback>(fallback));
  }
  template <class Fallback>
  P value_or(Fallback&& fallback) && {
    return has_value() ? std::move(pattern_) : static_cast<P>(std::forward<Fallback>(fallback));
  }

  void reset() noexcept {
    if (!has_value()) return;
    pattern_.~P();
    mark_absent();
  }
  template <class... Args>
  P& emplace(Args&&... args) {
    reset();
    new (&pattern_) P(std::forward<Args>(args)...);
    return pattern_;
  }
  void swap(BasicOptionalPattern& other) noexcept {
    BasicOptionalPattern kept(std::move(other));
    other = std::move(*this);
    *this = std::move(kept);
  }

  operator std::optional<P>() const& {  // NOLINT: as the optional it stands for
    if (!has_value()) return std::nullopt;
    return pattern_;
  }
  operator std::optional<P>() && {  // NOLINT: the pattern moves into the optional
    if (!has_value()) return std::nullopt;
    return std::move(pattern_);
  }

  friend bool operator==(const BasicOptionalPattern& a, const BasicOptionalPattern& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || a.pattern_ == b.pattern_;
  }
  friend bool operator==(const BasicOptionalPattern& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const BasicOptionalPattern& a, const std::optional<P>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || a.pattern_ == *b;
  }
  friend bool operator==(const BasicOptionalPattern& a, const P& b) { return a.has_value() && a.pattern_ == b; }

 private:
  static constexpr std::uintptr_t kAbsent = ~std::uintptr_t{0};
  static_assert(sizeof(P) >= sizeof(std::uintptr_t));

  // Every byte set, so that no part of an absent value is left undefined.
  void mark_absent() noexcept { std::memset(static_cast<void*>(&pattern_), 0xFF, sizeof(P)); }
  void checked() const {
    if (!has_value()) throw std::bad_optional_access();
  }
  template <class Source>
  void assign(Source&& pattern) {
    if (has_value()) {
      pattern_ = std::forward<Source>(pattern);
    } else {
      new (&pattern_) P(std::forward<Source>(pattern));
    }
  }

  union {
    P pattern_;
  };
};

}  // namespace lingrove
