#include "emitters/web/web_support.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(QuoteIcuAngles, QuotesEveryLiteralAngleAndMergesNeighbouringQuotes) {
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

}  // namespace
}  // namespace lingrove
