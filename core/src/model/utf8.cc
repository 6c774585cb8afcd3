/*
 * Validates, decodes, encodes and trims UTF-8 held in plain byte strings. The sequence check at
 * the top is the single judge of what is well formed: decoding, searching for errors and lossy
 * conversion all rely on its length, where 0 means invalid. Callers walk the text by adding that
 * length to a byte position, and step over or stop at a bad byte themselves.
 */
#include "model/utf8.h"

#include <cstring>

namespace lingrove {

// Returns the byte length of the sequence at pos, or 0 if it is malformed or cut short. pos must
// be below text.size(), because the lead byte is read without a check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t n = text.size();
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  // Lead bytes C0 and C1 are left out since they could only encode values below 0x80, which must
  // take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return (pos + 1 < n && (byte(pos + 1) & 0xC0) == 0x80) ? 2 : 0;
  }
  // Two lead bytes narrow the range of the second: E0 80 AF would be a long spelling of U+002F,
  // and ED A0 80 would be U+D800.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (pos + 2 >= n) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;           // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;           // surrogate
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (pos + 3 >= n) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;           // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;           // above U+10FFFF
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80 || (byte(pos + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

// Joins the payload bits of the sequence and moves pos past it: E2 82 AC gives 0x2000 + 0x80 +
// 0x2C = U+20AC.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  const std::size_t len = utf8_sequence_length(text, pos);
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  char32_t c;
  switch (len) {
    case 1: c = byte(0); break;
    case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    case 4:
      c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      break;
    // Moving one byte on failure guarantees that a loop over the text makes progress.
    default: ++pos; return std::nullopt;
  }
  pos += len;
  return c;
}

// Returns the offset of the first malformed sequence's lead position, or nothing when the text,
// even an empty one, is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Fast path over ASCII, eight bytes at a time.
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      // memcpy avoids an unaligned read. The mask tests the top bit of all eight bytes, so byte
      // order doesn't matter.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    if (pos >= text.size()) break;
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len == 0) return pos;
    pos += len;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len == 0) {
      // Each rejected byte gets its own replacement, so a text ending in the cut-off pair E2 82
      // yields two.
      append_utf8(out, kReplacementCharacter);
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

// Picks the shortest form: U+00E9 becomes C3 A9. c must be a scalar value; surrogates are not
// filtered here, and their output would fail utf8_sequence_length.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns a view into the given text, empty if it is all white space. Malformed bytes count as
// content and stop the trimming.
std::string_view trim_unicode_white_space(std::string_view text) {
  // ASCII bytes, by far the most common at either end, are told apart without decoding.
  const auto ascii_space = [](unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); };
  std::size_t start = 0;
  while (start < text.size()) {
    const auto first = static_cast<unsigned char>(text[start]);
    if (first < 0x80) {
      if (!ascii_space(first)) break;
      ++start;
      continue;
    }
    std::size_t pos = start;
    auto c = decode_utf8(text, pos);
    if (!c || !is_unicode_white_space(*c)) break;
    start = pos;
  }
  std::size_t end = text.size();
  while (end > start) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!ascii_space(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last scalar.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t pos = begin;
    auto c = decode_utf8(text, pos);
    // The decoded scalar must end exactly at end. In C2 A0 80 the step back reaches C2, but the
    // no-break space ends one byte early, so nothing is cut.
    if (!c || pos != end || !is_unicode_white_space(*c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// Counts the bytes that are not continuation bytes, without validating: C3 A9 counts as one, a
// stray 80 as none.
std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace lingrove
