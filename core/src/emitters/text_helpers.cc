/*
 * Makes text fit for XML comments and identifiers, wraps XML failures as core errors, and numbers
 * XLIFF placeholders. The text functions keep nothing between calls and either return a new string
 * or add to the end of the caller's. Only the placeholder mapping carries state: the caller passes
 * one state object for both sides of a unit, and whichever side is mapped first fixes the ids the
 * other reuses.
 */
#include "emitters/text_helpers.h"

#include <string>

namespace lingrove {

std::string sanitize_xml_comment(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  append_sanitized_xml_comment(out, text);
  return out;
}

// Only `text` is examined, so `out` must not already end in a dash when `text` starts with one.
void append_sanitized_xml_comment(std::string& out, std::string_view text) {
  // Splitting every pair of dashes in one pass can still leave "--" inside a longer run, so each
  // dash that follows a dash gets a space before it; a final dash gets one after it, since a
  // comment may not end in "--->".
  std::size_t start = 0;
  // Searching again from `pair + 1` finds overlapping pairs: "---" matches at 0 and 1 and, with
  // the final space, becomes "- - - ".
  for (std::size_t pair = text.find("--"); pair != std::string_view::npos; pair = text.find("--", pair + 1)) {
    out.append(text, start, pair + 1 - start);
    out += ' ';
    start = pair + 1;
  }
  out.append(text, start);
  if (!text.empty() && text.back() == '-') out += ' ';
}

std::string replace_char_with(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  // The search resumes behind the match in `text`, so a replacement may itself contain `c`, as
  // when a quote is doubled.
  for (std::size_t pos = text.find(c); pos != std::string_view::npos; pos = text.find(c, start)) {
    out.append(text.substr(start, pos - start));
    out.append(replacement);
    start = pos + 1;
  }
  out.append(text.substr(start));
  return out;
}

CoreError xml_write_error(std::string_view error_text) { return CoreError::xml(std::string(error_text)); }

CoreError xml_text_error(std::size_t offset) {
  return CoreError::xml("invalid utf-8 sequence from index " + std::to_string(offset));
}

std::vector<XliffMappedPiece> xliff_placeholder_map(XliffPlaceholderState& state,
                                                    const std::vector<XliffPiece>& pieces) {
  // The copy is a temporary, which selects the overload below and leaves the caller's pieces
  // intact.
  return xliff_placeholder_map(state, std::vector<XliffPiece>(pieces));
}

std::vector<XliffMappedPiece> xliff_placeholder_map(XliffPlaceholderState& state, std::vector<XliffPiece>&& pieces) {
  std::vector<XliffMappedPiece> out;
  out.reserve(pieces.size());
  // Counts each key's occurrences in this call only, while `ids_by_key` outlives it. A source with
  // keys a, b, a gets ids 1, 2, 3; a target with b, a, a then gets 2, 1, 3, and a further a gets
  // 4.
  OrderedMap<std::size_t> seen_in_call;
  for (XliffPiece& piece : pieces) {
    if (auto* text = std::get_if<std::string>(&piece)) {
      out.emplace_back(std::move(*text));
      continue;
    }
    auto& placeholder = std::get<XliffPlaceholder>(piece);
    std::string data_ref;
    if (const std::string* known = state.data_ids.find(placeholder.source_text)) {
      data_ref = *known;
    } else {
      data_ref = "d" + std::to_string(state.data_entries.size() + 1);
      // Copied here because the text is moved into the result only at the end of the loop.
      state.data_entries.emplace_back(data_ref, placeholder.source_text);
      state.data_ids.insert_or_assign(placeholder.source_text, data_ref);
    }
    std::size_t& occurrence = seen_in_call[placeholder.key];
    std::vector<std::string>& ids = state.ids_by_key[placeholder.key];
    std::string id;
    if (occurrence < ids.size()) {
      id = ids[occurrence];
    } else {
      id = std::to_string(++state.last_id);
      ids.push_back(id);
    }
    ++occurrence;
    out.emplace_back(XliffMappedPlaceholder{std::move(id), std::move(data_ref), std::move(placeholder.source_text),
                                            std::move(placeholder.display_text)});
  }
  return out;
}

bool is_plural_category(std::string_view text) {
  return text == "zero" || text == "one" || text == "two" || text == "few" || text == "many" ||
         text == "other";
}

// Different texts can give the same result, "a-b" and "a.b" both "a_b", and a leading digit stays.
void push_identifier_chars(std::string_view text, std::string& out) {
  const auto is_kept = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // Letters and digits are copied in runs.
    const std::size_t run = i;
    while (i < text.size() && is_kept(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.data() + run, i - run);
    // Without this stop, text ending in a letter or digit would gain a stray "_".
    if (i == text.size()) break;
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte sequence.
    while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    ++i;
  }
}

}  // namespace lingrove
