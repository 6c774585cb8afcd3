// UTF-8 helpers shared by the parsers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace lingrove {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the scalar value starting at `pos` and advances `pos` past it. An ill-formed sequence
// yields nullopt and advances `pos` by one byte, so callers can always make progress.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// The byte length of the first well-formed sequence at `pos`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Byte offset of the first ill-formed sequence, or nullopt when the whole text is valid UTF-8.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !find_invalid_utf8(text).has_value(); }

// Byte offset of the first NUL or ill-formed sequence, or nullopt when the text has neither.
// Inline: the MF2 parser runs it over every message body.
inline std::optional<std::size_t> find_nul_or_invalid_utf8(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t pos = 0; pos < n;) {
    // Eight bytes at a time while they are ASCII and not NUL.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      const std::uint64_t has_zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
      if (((word & 0x8080808080808080ULL) | has_zero) != 0) break;
      pos += 8;
    }
    if (pos >= n) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == 0) return pos;
    if (byte < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Number of Unicode scalar values (not bytes) in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

}  // namespace lingrove
