/*
 * Turns a comment into "#" lines, each indented, trimmed and closed with a line feed.
 * append_hash_comment splits the text and passes each non-empty line to append_line, which filters
 * it by the caller's character rule. is_yaml_printable decides for the Printable rule and is open
 * to other emitters too.
 */
#include "emitters/text/hash_comments.h"

#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_toml_comment_char(char32_t c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

void append_line(std::string& out, std::string_view line, CommentCharacters allowed) {
  if (allowed == CommentCharacters::Any) {
    out += line;
    return;
  }
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Printable ASCII is kept by every rule: it is copied in runs.
    const std::size_t run = find_non_printable_ascii<>(line, pos);
    out.append(line.data() + pos, run - pos);
    pos = run;
    if (pos == line.size()) break;
    const std::size_t start = pos;
    const auto c = decode_utf8(line, pos);
    // Decoding resumes one byte after start, wherever the decoder left pos, so each ill-formed
    // byte gets its own U+FFFD: "bad\xC3 \xFF" gives two, with the space kept between them.
    if (!c) {
      out += kReplacement;
      pos = start + 1;
      continue;
    }
    const bool keep = allowed == CommentCharacters::NoControl ? is_toml_comment_char(*c) : is_yaml_printable(*c);
    if (keep) {
      out += line.substr(start, pos - start);
    } else {
      out += kReplacement;
    }
  }
}

}  // namespace

bool is_yaml_printable(char32_t c) {
  if (c < 0x80) return c == '\t' || (c >= 0x20 && c != 0x7F);
  if (c < 0xA0) return false;  // C1, NEL among them
  if (c == 0x2028 || c == 0x2029) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

void append_hash_comment(std::string& out, std::string_view indent, std::string_view comment,
                         CommentCharacters allowed) {
  for_each_comment_line_scanned(comment, false, [&](std::string_view line) {
    // Trimming comes before the empty test, so a line of blanks also becomes a bare "#".
    line = trim_unicode_white_space(line);
    out += indent;
    if (line.empty()) {
      out.append("#\n", 2);
      return;
    }
    out.append("# ", 2);
    append_line(out, line, allowed);
    out += '\n';
  });
}

}  // namespace lingrove
