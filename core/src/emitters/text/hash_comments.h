// Translator comments as "#" lines, shared by the line-based formats (properties, TOML, YAML and
// NEON): one line per line of the comment, trimmed, "# text" or a bare "#" for an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/byte_scan.h"

namespace lingrove {

// The lines of a comment as for_each_comment_line_at_any_break (emitters/shared.h) hands them to
// `visit`: CR, LF and CRLF each end a line, and with `final_break_starts_line` a break at the very
// end gives one more, empty, line. The breaks are found sixteen bytes at a time.
template <class Visit>
void for_each_comment_line_scanned(std::string_view comment, bool final_break_starts_line, const Visit& visit) {
  std::size_t start = 0;
  while (start < comment.size()) {
    const std::size_t end = find_stop_byte<false, '\r', '\n'>(comment, start);
    visit(comment.substr(start, end - start));
    if (end == comment.size()) return;
    start = end + 1;
    if (comment[end] == '\r' && start < comment.size() && comment[start] == '\n') ++start;
  }
  if (final_break_starts_line && !comment.empty()) visit(std::string_view());
}

// What a format's readers accept inside a comment line; characters outside it are written as
// U+FFFD, so that the comment neither breaks the file nor ends early.
enum class CommentCharacters : std::uint8_t {
  Any,        // properties: only CR and LF end a line, and those split the comment anyway
  NoControl,  // TOML: no control character but the tab
  Printable,  // YAML: printable characters only, and none that YAML reads as a line break
};

// Appends the comment's lines, split at CR, LF and CRLF (a final break starts no further line),
// each trimmed of white space and preceded by `indent`.
void append_hash_comment(std::string& out, std::string_view indent, std::string_view comment,
                         CommentCharacters allowed);

// Whether YAML (and NEON) can hold the character as it is in a quoted scalar or a comment: the
// printable set without the characters YAML reads as line breaks (NEL, LS, PS).
bool is_yaml_printable(char32_t c);

}  // namespace lingrove
