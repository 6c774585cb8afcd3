// White-space scanning for the hash and preview walks, which run over every message: ASCII is
// settled inline and only other bytes go through the UTF-8 decoder. Ill-formed bytes count as
// ordinary characters.
#pragma once

#include <cstddef>
#include <string_view>

#include "model/utf8.h"

namespace lingrove::status_text {

inline bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The length of the white-space character at `pos`, or 0 when the character there is not white
// space.
inline std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return is_ascii_white_space(byte) ? 1 : 0;
  std::size_t next = pos;
  const auto c = decode_utf8(text, next);
  return c && is_unicode_white_space(*c) ? next - pos : 0;
}

inline std::string_view trim_leading(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = white_space_length_at(text, start);
    if (length == 0) break;
    start += length;
  }
  return text.substr(start);
}

inline std::string_view trim_trailing(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence (at most four bytes).
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    if (begin + utf8_sequence_length(text, begin) != end || white_space_length_at(text, begin) == 0) break;
    end = begin;
  }
  return text.substr(0, end);
}

inline std::string_view trim(std::string_view text) { return trim_trailing(trim_leading(text)); }

inline bool is_white_space_only(std::string_view text) { return trim_leading(text).empty(); }

}  // namespace lingrove::status_text
