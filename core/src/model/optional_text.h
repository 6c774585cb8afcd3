// An optional text one pointer wide: std::optional<std::string> takes forty bytes, and every message
// and term of a catalogue holds one, though most have no comment. A present text is one heap block
// of exactly its length (four bytes), its bytes and a terminating NUL, so an absent one costs the
// pointer alone and a present one a single allocation.
//
// Reads like std::optional<std::string>, except that the text it holds is read as a
// std::string_view: `*text`, `text->size()`, `text.value()` view the held bytes, and a text is
// changed by assigning a new one. It converts to the optional implicitly only when moved from; a
// copy is asked for explicitly, so no copy of the text is made unseen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lingrove {

class OptionalText {
 public:
  using value_type = std::string;

  OptionalText() noexcept = default;
  OptionalText(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
  // From any text: a string, a view, a literal, a compact string.
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalText> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             std::is_convertible_v<Source &&, std::string_view>)
  OptionalText(Source&& text)  // NOLINT: as std::optional's converting constructor
      : block_(make(std::string_view(std::forward<Source>(text)))) {}
  OptionalText(const std::optional<std::string>& text)  // NOLINT
      : block_(text ? make(*text) : nullptr) {}
  OptionalText(const std::optional<std::string_view>& text)  // NOLINT
      : block_(text ? make(*text) : nullptr) {}

  OptionalText(const OptionalText& other) : block_(other.block_ ? make(*other) : nullptr) {}
  OptionalText(OptionalText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) replace(other.view());
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalText> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             std::is_convertible_v<Source &&, std::string_view>)
  OptionalText& operator=(Source&& text) {
    replace(std::string_view(std::forward<Source>(text)));
    return *this;
  }
  OptionalText& operator=(const std::optional<std::string>& text) {
    replace(text ? std::optional<std::string_view>(*text) : std::nullopt);
    return *this;
  }
  OptionalText& operator=(const std::optional<std::string_view>& text) {
    replace(text);
    return *this;
  }
  ~OptionalText() { release(); }

  bool has_value() const noexcept { return block_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  // The held text; the optional must hold one.
  std::string_view operator*() const noexcept { return {block_ + kHead, stored_size()}; }
  // Reads the held text's members, as `text->size()`.
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const noexcept { return &text; }
  };
  Arrow operator->() const noexcept { return {**this}; }

  std::string_view value() const {
    if (!block_) throw std::bad_optional_access();
    return **this;
  }
  template <class Fallback>
  std::string value_or(Fallback&& fallback) const {
    return block_ ? std::string(**this) : static_cast<std::string>(std::forward<Fallback>(fallback));
  }

  void reset() noexcept {
    release();
    block_ = nullptr;
  }
  // Holds a text made from `args` as a std::string is (a text, or a count and a character).
  template <class... Args>
  std::string_view emplace(Args&&... args) {
    if constexpr (sizeof...(Args) == 1 && (std::is_convertible_v<Args &&, std::string_view> && ...)) {
      replace(std::string_view(std::forward<Args>(args)...));
    } else {
      replace(std::string_view(std::string(std::forward<Args>(args)...)));
    }
    return **this;
  }
  void swap(OptionalText& other) noexcept { std::swap(block_, other.block_); }

  // The text without copying it, or absent.
  std::optional<std::string_view> view() const noexcept {
    if (!block_) return std::nullopt;
    return **this;
  }

  operator std::optional<std::string>() && {  // NOLINT: the text goes into the optional
    if (!block_) return std::nullopt;
    std::optional<std::string> out(std::in_place, **this);
    reset();
    return out;
  }
  explicit operator std::optional<std::string>() const& {
    if (!block_) return std::nullopt;
    return std::string(**this);
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.block_; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
    return a.block_ ? b && *a == std::string_view(*b) : !b;
  }
  // Against a text: equal when present and the same.
  template <class Text>
    requires(!std::is_same_v<Text, OptionalText> && !std::is_same_v<Text, std::optional<std::string>> &&
             std::is_convertible_v<const Text&, std::string_view>)
  friend bool operator==(const OptionalText& a, const Text& b) noexcept {
    return a.block_ && *a == std::string_view(b);
  }

 private:
  // The length ahead of the bytes.
  static constexpr std::size_t kHead = sizeof(std::uint32_t);

  static char* make(std::string_view text) {
    if (text.size() > UINT32_MAX) throw std::length_error("OptionalText: text too long");
    char* block = static_cast<char*>(::operator new(kHead + text.size() + 1));
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(block, &size, kHead);
    if (!text.empty()) std::memcpy(block + kHead, text.data(), text.size());
    block[kHead + text.size()] = '\0';
    return block;
  }
  std::size_t stored_size() const noexcept {
    std::uint32_t size;
    std::memcpy(&size, block_, kHead);
    return size;
  }
  // Holds `text` (absent when not given), which may view the text held now.
  void replace(std::optional<std::string_view> text) {
    char* made = text ? make(*text) : nullptr;
    release();
    block_ = made;
  }
  void release() noexcept {
    if (block_) ::operator delete(block_);
  }

  char* block_ = nullptr;
};

static_assert(sizeof(OptionalText) == sizeof(void*), "an optional text is one pointer");

}  // namespace lingrove
