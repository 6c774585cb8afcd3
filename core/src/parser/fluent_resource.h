// Reading a Fluent catalogue into the message model: parse_fluent_resource (declared with the
// other source readers in source_parser.h) and the position helpers it shares with other readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/model.h"
#include "parser/fluent_syntax.h"

namespace lingrove {

// A 1-based line and column.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The first line, from line number `start_line` on (0-based; 0 is the first line), that after
// leading white space begins with `search_key` followed by optional white space and "=". The
// column counts the bytes of that leading white space. (1, 1) when no line matches. A textual
// search: a line inside an earlier message's multi-line text can match too.
// A large catalogue is read in runs of about this many bytes on the blocking pool, each starting
// at a message after an empty line, and folded together in order: the result is the one a
// reading from the top gives. Smaller catalogues are read in one run on the calling thread.
inline constexpr std::size_t kFluentRunBytes = 256 * 1024;

// parse_fluent_resource with runs of `run_bytes`; the tests compare small runs with one.
ParseOutput parse_fluent_resource_in_runs(std::string_view text, std::string_view path, std::string_view locale,
                                          std::size_t run_bytes);

TextPosition find_entry_position(std::string_view text, std::string_view search_key, std::uint64_t start_line);

// The line and column (in characters) of a byte offset; an offset past the end is clamped and an
// offset inside a multi-byte character moves back to the character's start.
TextPosition position_of_offset(std::string_view text, std::size_t offset);

// A Fluent pattern in the model's shape. String literals keep their escapes as written; a
// nested placeable becomes its inner expression.
Pattern pattern_from_fluent(const fluent::Pattern& pattern);

// The string literals read from Fluent (which keep their escapes as written) decoded in place into
// the text a Fluent runtime prints for them: in the element or expression itself, in the
// arguments and options of calls, and in selectors and variants. A literal without a backslash is
// not touched, and none is ever reallocated.
void decode_string_literals(Pattern& pattern);
void decode_string_literals(PatternElement& element);
void decode_string_literals(Expression& expression);

}  // namespace lingrove
