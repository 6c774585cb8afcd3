// Reading one large source file in ranges on the blocking pool.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace lingrove
