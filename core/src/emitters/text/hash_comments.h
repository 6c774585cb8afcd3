// Translator comments as "#" lines, shared by the line-based formats (properties, TOML, YAML and
// NEON): one line per line of the comment, trimmed, "# text" or a bare "#" for an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lingrove {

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
