// ASCII character classes and case folding for the importers' text rules: every name, key and
// marker test there is defined on ASCII bytes, whatever the text around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lingrove::import_text {

// The value of a hexadecimal digit, -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number that `count` (at most 8) hexadecimal digits at `at` write; none when the text ends
// before them or one of them is no hexadecimal digit.
inline std::optional<std::uint32_t> parse_hex_digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at > text.size() || count > text.size() - at) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
// An ASCII letter, digit, '-' or '_' (the characters of bare keys and plain names): one look in
// a table, as these are tested on every byte of runs of them.
inline bool is_name_char(char c) {
  static constexpr auto kNameChars = [] {
    struct Table {
      bool at[256]{};
    } table;
    for (int byte = 0; byte < 256; ++byte) {
      const char k = static_cast<char>(byte);
      table.at[byte] = is_alnum(k) || k == '-' || k == '_';
    }
    return table;
  }();
  return kNameChars.at[static_cast<unsigned char>(c)];
}
inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Space, tab, line feed, form feed and carriage return (and vertical tab).
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace lingrove::import_text
