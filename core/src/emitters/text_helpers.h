// Small text operations shared by emitters: XML comment safety, two-character escapes, XML writer
// failures as core errors, XLIFF placeholder numbering, plural category names and identifier
// characters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/core_error.h"
#include "model/ordered_map.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lingrove {

// The text made safe inside <!-- -->: no "--" anywhere and no "-" at the end.
std::string sanitize_xml_comment(std::string_view text);
// The same, appended to `out`.
void append_sanitized_xml_comment(std::string& out, std::string_view text);

// The text with every `c` replaced by `replacement`.
std::string replace_char_with(std::string_view text, char c, std::string_view replacement);

// CoreError Xml carrying the XML writer's failure text.
CoreError xml_write_error(std::string_view error_text);
// CoreError Xml for written XML bytes that are not valid UTF-8 from `offset` on.
CoreError xml_text_error(std::size_t offset);

// A piece of an XLIFF source or target: a text run or a placeholder.
struct XliffPlaceholder {
  std::string key;           // what it stands for: "var:name", "fn:NAME1", "ref:id", ...
  std::string source_text;   // its text in the source syntax, such as {$name}
  std::string display_text;  // what translators see
  friend bool operator==(const XliffPlaceholder&, const XliffPlaceholder&) = default;
};
using XliffPiece = std::variant<std::string, XliffPlaceholder>;

struct XliffMappedPlaceholder {
  std::string id;
  std::string data_ref;
  std::string source_text;
  std::string display_text;
  friend bool operator==(const XliffMappedPlaceholder&, const XliffMappedPlaceholder&) = default;
};
using XliffMappedPiece = std::variant<std::string, XliffMappedPlaceholder>;

// Numbering state of one XLIFF unit, shared by its source and its target so both number alike.
struct XliffPlaceholderState {
  std::vector<std::pair<std::string, std::string>> data_entries;  // (data id, source text)
  OrderedMap<std::string> data_ids;                               // source text -> data id
  OrderedMap<std::vector<std::string>> ids_by_key;                // key -> ids given so far
  std::uint64_t last_id = 0;
};

// Gives every placeholder an id (the n-th one of a key reuses the key's n-th id) and a data id
// (one per distinct source text).
std::vector<XliffMappedPiece> xliff_placeholder_map(XliffPlaceholderState& state,
                                                    const std::vector<XliffPiece>& pieces);
// The same, taking the pieces' texts over instead of copying them.
std::vector<XliffMappedPiece> xliff_placeholder_map(XliffPlaceholderState& state, std::vector<XliffPiece>&& pieces);

// zero, one, two, few, many or other, byte for byte.
bool is_plural_category(std::string_view text);

// Appends the text with every character other than an ASCII letter or digit replaced by one "_".
void push_identifier_chars(std::string_view text, std::string& out);

// Whether every byte of the text is ASCII. Eight bytes at a time: the ICU targets and shared
// flattening look at every key, name and text.
inline bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// The position of the first byte at or after `pos` that is no printable ASCII character (below
// 0x20, 0x7F or beyond ASCII) or is one of `kStops`; text.size() when there is none. Sixteen bytes
// at a time: the quoting and comment writers of the text formats copy runs of plain text and look
// closer only at what this stops at.
template <char... kStops>
std::size_t find_non_printable_ascii(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const char* const data = text.data();
#if defined(__SSE2__)
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    // Signed, the bytes beyond ASCII are below 0x20 too.
    __m128i hits = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(kStops)))), ...);
    if (const auto m = static_cast<unsigned>(_mm_movemask_epi8(hits)); m != 0) {
      return pos + static_cast<std::size_t>(std::countr_zero(m));
    }
    pos += 16;
  }
#endif
  while (pos < n) {
    const auto c = static_cast<unsigned char>(data[pos]);
    if (c < 0x20 || c >= 0x7F || ((data[pos] == kStops) || ...)) return pos;
    ++pos;
  }
  return n;
}

}  // namespace lingrove
