/*
 * Pins down, by input and expected output, how literal angles in ICU message text are quoted and
 * how comments split into lines.
 */
#include "emitters/web_support.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(QuoteIcuAngles, QuotesEveryLiteralAngleAndMergesNeighbouringQuotes) {
  // Touching quoted runs must merge, because two apostrophes in a row read as a literal one: '{'<
  // has to give '{<' and not '{''<'.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"no angle", "no angle"},
      {"<b>bold</b>", "'<'b>bold'<'/b>"},
      {"'{'<", "'{<'"},              // a quoted brace just before
      {"<'{'", "'<{'"},              // a quoted brace just after
      {"<''x", "'<'''x"},            // a literal apostrophe after
      {"it''s <x", "it''s '<'x"},
      {"{n} <{m}", "{n} '<'{m}"},
      {"'{<}'", "'{<}'"},            // already quoted
      {"<<", "'<<'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote_icu_angles(in), want) << in;
}

TEST(QuoteIcuAngles, QuotesHashOnlyWhenAsked) {
  EXPECT_EQ(quote_icu_angles("# of <"), "# of '<'");
  std::string out;
  append_icu_quoting_angles(out, "# of <", true);
  EXPECT_EQ(out, "'#' of '<'");
}

TEST(CommentLinesAnyBreak, SplitsAtLfCrAndCrlf) {
  using V = std::vector<std::string_view>;
  // CRLF counts as one break, or an empty line would appear between c and d.
  EXPECT_EQ(comment_lines_any_break("a\rb\nc\r\nd"), (V{"a", "b", "c", "d"}));
  // An empty line in the middle is kept, but a final break opens no further line.
  EXPECT_EQ(comment_lines_any_break("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(comment_lines_any_break(""), V{});
  EXPECT_EQ(comment_lines_any_break("\r\n"), (V{""}));
}

}  // namespace
}  // namespace lingrove
