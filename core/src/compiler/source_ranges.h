// Reading one large source file in ranges on the blocking pool.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "compiler/source_parser.h"
#include "model/model.h"

namespace lingrove {

// Files from this size up are read in ranges of about this many bytes side by side, where the
// source syntax allows it (SourceParser::next_range_start); smaller ones are read whole.
inline constexpr std::size_t kParseRangeBytes = 64 * 1024;

// One file's parse, as the parser gives it for the whole text; a text of at least twice
// `range_bytes` is read in ranges of about that size on the blocking pool and joined in order.
ParseOutput parse_source_text(const SourceParser& parser, std::string_view text, std::string_view path,
                              std::string_view locale, std::size_t range_bytes = kParseRangeBytes);

// One file to parse, and the locale it belongs to.
struct SourceText {
  std::string_view text;
  std::string_view path;
  std::string_view locale;
};

// Told, on whichever thread finishes it, that text `index` is read to its end and its output is
// complete; nothing reads the text again but what `output` views (ParseOutput::defined).
using TextParsed = std::function<void(std::size_t index, const ParseOutput& output)>;

// How parse_source_texts treats the texts it reads.
struct TextReading {
  // The caller has checked every text (reading a whole text that is not valid UTF-8 is what
  // reports it).
  bool known_valid_utf8 = false;
  // Each text is thrown away once read, so the memory of a range of it is handed back to the
  // system as soon as the range is read (the whole pages within it, which read as zeros after):
  // a large file's text then shrinks while its model grows. The caller frees the rest when told.
  bool discard_read_ranges = false;
  // If set, called once per text.
  TextParsed parsed;
};

// parse_source_text of every text, in their order. The ranges of all of them are read in one loop
// on the pool, so that the threads stay busy until the last range, however the bytes are spread
// over the files.
std::vector<ParseOutput> parse_source_texts(const SourceParser& parser, std::span<const SourceText> texts,
                                            std::size_t range_bytes, const TextReading& reading);
std::vector<ParseOutput> parse_source_texts(const SourceParser& parser, std::span<const SourceText> texts,
                                            std::size_t range_bytes = kParseRangeBytes,
                                            bool known_valid_utf8 = false);

}  // namespace lingrove
