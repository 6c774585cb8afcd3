#include "emitters/text/hash_comments.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "emitters/shared.h"

namespace lingrove {
namespace {

// What each rule keeps and replaces, the character alone and amid plain text longer than the
// writer's blocks, at every offset: a character outside the rule becomes U+FFFD, ill-formed UTF-8
// one U+FFFD per byte.
TEST(HashComment, EachRuleKeepsItsCharactersAtAnyOffset) {
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view text;
    CommentCharacters allowed;
    std::string want;
  };
  const Case cases[] = {
      {"tab\there", CommentCharacters::NoControl, "tab\there"},
      {"tab\there", CommentCharacters::Printable, "tab\there"},
      {"bell\x07 del\x7F", CommentCharacters::NoControl, std::string("bell") + std::string(kFffd) + " del" + std::string(kFffd)},
      {"bell\x07 del\x7F", CommentCharacters::Printable, std::string("bell") + std::string(kFffd) + " del" + std::string(kFffd)},
      {"bell\x07 del\x7F", CommentCharacters::Any, "bell\x07 del\x7F"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", CommentCharacters::NoControl, "nel\xC2\x85 ls\xE2\x80\xA8"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", CommentCharacters::Printable,
       std::string("nel") + std::string(kFffd) + " ls" + std::string(kFffd)},
      {"caf\xC3\xA9 \xE6\x97\xA5", CommentCharacters::Printable, "caf\xC3\xA9 \xE6\x97\xA5"},
      {"bad\xC3 \xFF", CommentCharacters::NoControl, std::string("bad") + std::string(kFffd) + " " + std::string(kFffd)},
  };
  for (std::size_t before = 0; before < 20; ++before) {
    const std::string lead = "a" + std::string(before, 'x');
    const std::string tail = " and some plain text after it";
    for (const Case& c : cases) {
      std::string out = "> ";
      append_hash_comment(out, "  ", lead + std::string(c.text) + tail, c.allowed);
      EXPECT_EQ(out, "> " + std::string("  # ") + lead + c.want + tail + "\n") << before << " " << c.text;
    }
  }
}

// Every break (CR, LF, CRLF) ends a line, CRLF once; a break at the very end gives no empty line;
// each line is trimmed, and an empty one is a bare "#".
TEST(HashComment, LinesEndAtEveryBreak) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"one", "  # one\n"},
      {"one\n", "  # one\n"},
      {"one\r\n", "  # one\n"},
      {"one\r", "  # one\n"},
      {"\n", "  #\n"},
      {"\r\n\r\n", "  #\n  #\n"},
      {"\n\r", "  #\n  #\n"},
      {"a\rb\nc\r\nd", "  # a\n  # b\n  # c\n  # d\n"},
      {"a\r\r\nb", "  # a\n  #\n  # b\n"},
      {"  a  \n \t \n\xC2\xA0" "b\xE3\x80\x80", "  # a\n  #\n  # b\n"},
      {"a long first line of plain text\nand a second line of plain text\n",
       "  # a long first line of plain text\n  # and a second line of plain text\n"},
  };
  for (const auto& [comment, want] : cases) {
    std::string out;
    append_hash_comment(out, "  ", comment, CommentCharacters::Printable);
    EXPECT_EQ(out, want) << comment;
  }
}

// The scanned line split gives what the shared one gives, with and without a final empty line,
// over random texts of letters, blanks and breaks (runs longer than the scanner's blocks too).
TEST(HashComment, ScannedLinesAreTheSharedSplit) {
  std::mt19937 random(7);
  const std::string_view pieces[] = {"a", " ", "\r", "\n", "\r\n", "plain text longer than sixteen bytes"};
  for (int round = 0; round < 2000; ++round) {
    std::string comment;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) comment += pieces[random() % std::size(pieces)];
    for (const bool final_break : {false, true}) {
      std::vector<std::string_view> want;
      std::vector<std::string_view> got;
      for_each_comment_line_at_any_break(comment, final_break, [&](std::string_view line) { want.push_back(line); });
      for_each_comment_line_scanned(comment, final_break, [&](std::string_view line) { got.push_back(line); });
      EXPECT_EQ(got, want) << comment;
    }
  }
}

}  // namespace
}  // namespace lingrove
