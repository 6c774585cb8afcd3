// An optional text one pointer wide: std::optional<std::string> takes forty bytes, and every message
// and term of a catalogue holds one, though most have no comment. The text lives out of line, so an
// absent one costs the pointer alone.
//
// Reads and writes like std::optional<std::string>, so code written against the optional compiles
// unchanged. It converts to the optional implicitly only when moved from (the text moves with it);
// a copy is asked for explicitly, so no copy of the text is made unseen.
#pragma once

#include <memory>
#include <optional>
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
  // From a string or anything a string is made from.
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalText> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::optional<std::string>> &&
             std::is_constructible_v<std::string, Source &&>)
  OptionalText(Source&& text)  // NOLINT: as std::optional's converting constructor
      : text_(std::make_unique<std::string>(std::forward<Source>(text))) {}
  OptionalText(const std::optional<std::string>& text)  // NOLINT
      : text_(text ? std::make_unique<std::string>(*text) : nullptr) {}
  OptionalText(std::optional<std::string>&& text)  // NOLINT
      : text_(text ? std::make_unique<std::string>(std::move(*text)) : nullptr) {}

  OptionalText(const OptionalText& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) assign_from(other.text_.get());
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::nullopt_t) noexcept {
    text_.reset();
    return *this;
  }
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, OptionalText> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<Source>, std::optional<std::string>> &&
             std::is_assignable_v<std::string&, Source &&> && std::is_constructible_v<std::string, Source &&>)
  OptionalText& operator=(Source&& text) {
    if (text_) {
      *text_ = std::forward<Source>(text);
    } else {
      text_ = std::make_unique<std::string>(std::forward<Source>(text));
    }
    return *this;
  }
  OptionalText& operator=(const std::optional<std::string>& text) {
    assign_from(text ? &*text : nullptr);
    return *this;
  }
  OptionalText& operator=(std::optional<std::string>&& text) {
    if (!text) {
      text_.reset();
    } else {
      *this = std::move(*text);
    }
    return *this;
  }
  ~OptionalText() = default;

  bool has_value() const noexcept { return text_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  std::string& operator*() & noexcept { return *text_; }
  const std::string& operator*() const& noexcept { return *text_; }
  std::string&& operator*() && noexcept { return std::move(*text_); }
  std::string* operator->() noexcept { return text_.get(); }
  const std::string* operator->() const noexcept { return text_.get(); }

  std::string& value() & { return *checked(); }
  const std::string& value() const& { return *checked(); }
  std::string&& value() && { return std::move(*checked()); }
  template <class Fallback>
  std::string value_or(Fallback&& fallback) const& {
    return text_ ? *text_ : static_cast<std::string>(std::forward<Fallback>(fallback));
  }
  template <class Fallback>
  std::string value_or(Fallback&& fallback) && {
    return text_ ? std::move(*text_) : static_cast<std::string>(std::forward<Fallback>(fallback));
  }

  void reset() noexcept { text_.reset(); }
  template <class... Args>
  std::string& emplace(Args&&... args) {
    text_ = std::make_unique<std::string>(std::forward<Args>(args)...);
    return *text_;
  }
  void swap(OptionalText& other) noexcept { text_.swap(other.text_); }

  // The text without copying it, or absent.
  std::optional<std::string_view> view() const noexcept {
    if (!text_) return std::nullopt;
    return std::string_view(*text_);
  }

  operator std::optional<std::string>() && {  // NOLINT: the text moves into the optional
    if (!text_) return std::nullopt;
    return std::move(*text_);
  }
  explicit operator std::optional<std::string>() const& {
    if (!text_) return std::nullopt;
    return *text_;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
    return a.text_ ? b.text_ && *a.text_ == *b.text_ : !b.text_;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.text_; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
    return a.text_ ? b && *a.text_ == *b : !b;
  }
  // Against a text: equal when present and the same.
  template <class Text>
    requires(!std::is_same_v<Text, OptionalText> && !std::is_same_v<Text, std::optional<std::string>> &&
             std::is_convertible_v<const Text&, std::string_view>)
  friend bool operator==(const OptionalText& a, const Text& b) noexcept {
    return a.text_ && std::string_view(*a.text_) == std::string_view(b);
  }

 private:
  const std::unique_ptr<std::string>& checked() const {
    if (!text_) throw std::bad_optional_access();
    return text_;
  }
  void assign_from(const std::string* text) {
    if (!text) {
      text_.reset();
    } else if (text_) {
      *text_ = *text;
    } else {
      text_ = std::make_unique<std::string>(*text);
    }
  }

  std::unique_ptr<std::string> text_;
};

static_assert(sizeof(OptionalText) == sizeof(void*), "an optional text is one pointer");

}  // namespace lingrove
