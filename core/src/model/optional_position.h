// An optional line or column in eight bytes: std::optional<std::uint64_t> takes sixteen, and every
// message and term of a catalogue holds two of them. Positions count from 1, so the largest value
// is free to mean "absent"; it is the only value this type cannot hold (storing it leaves the
// position absent), and no text has that many lines or columns.
//
// Reads and writes like std::optional<std::uint64_t> and converts to and from it, so code written
// against the optional compiles unchanged.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace lingrove {

class OptionalPosition {
 public:
  using value_type = std::uint64_t;

  constexpr OptionalPosition() noexcept = default;
  constexpr OptionalPosition(std::nullopt_t) noexcept {}              // NOLINT: as std::optional
  constexpr OptionalPosition(std::uint64_t value) noexcept : value_(value) {}  // NOLINT
  constexpr OptionalPosition(const std::optional<std::uint64_t>& value) noexcept  // NOLINT
      : value_(value ? *value : kAbsent) {}

  constexpr bool has_value() const noexcept { return value_ != kAbsent; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr std::uint64_t& operator*() noexcept { return value_; }
  constexpr const std::uint64_t& operator*() const noexcept { return value_; }
  constexpr std::uint64_t* operator->() noexcept { return &value_; }
  constexpr const std::uint64_t* operator->() const noexcept { return &value_; }

  constexpr std::uint64_t& value() {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr const std::uint64_t& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr std::uint64_t value_or(std::uint64_t fallback) const noexcept { return has_value() ? value_ : fallback; }

  constexpr void reset() noexcept { value_ = kAbsent; }
  constexpr std::uint64_t& emplace(std::uint64_t value) noexcept { return value_ = value; }

  constexpr operator std::optional<std::uint64_t>() const noexcept {  // NOLINT: as the optional it stands for
    if (!has_value()) return std::nullopt;
    return value_;
  }

  // Ordered as std::optional orders: absent before every value.
  friend constexpr bool operator==(OptionalPosition a, OptionalPosition b) noexcept { return a.value_ == b.value_; }
  friend constexpr std::strong_ordering operator<=>(OptionalPosition a, OptionalPosition b) noexcept {
    if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    return a.value_ <=> b.value_;
  }
  friend constexpr bool operator==(OptionalPosition a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend constexpr std::strong_ordering operator<=>(OptionalPosition a, std::nullopt_t) noexcept {
    return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  friend constexpr bool operator==(OptionalPosition a, std::uint64_t b) noexcept {
    return a.has_value() && a.value_ == b;
  }
  friend constexpr std::strong_ordering operator<=>(OptionalPosition a, std::uint64_t b) noexcept {
    if (!a.has_value()) return std::strong_ordering::less;
    return a.value_ <=> b;
  }
  friend constexpr bool operator==(OptionalPosition a, const std::optional<std::uint64_t>& b) noexcept {
    return a == OptionalPosition(b);
  }
  friend constexpr std::strong_ordering operator<=>(OptionalPosition a, const std::optional<std::uint64_t>& b) noexcept {
    return a <=> OptionalPosition(b);
  }

 private:
  static constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value_ = kAbsent;
};

static_assert(sizeof(OptionalPosition) == sizeof(std::uint64_t));

}  // namespace lingrove
