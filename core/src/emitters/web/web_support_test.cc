#include "emitters/web/web_support.h"

#include <gtest/gtest.h>

#include <deque>

#include "emitters/key_tree.h"
#include "emitters/test_projects.h"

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

TEST(SplitLocaleKeyPath, NestsByTheLocalesOwnKeysAsTheKeySetDoes) {
  using namespace test_projects;
  // Ids and attribute names that hold dots, a message without a value, an attribute key that is
  // also a message id.
  const LocaleSources sources = locale(
      "en", {message("a", Pattern{text("A")}), message("b.c", Pattern{text("BC")}),
             message("novalue", std::nullopt, {{"x", Pattern{text("X")}}, {"y.z", Pattern{text("YZ")}}}),
             message("m", Pattern{text("M")}, {{"t", Pattern{text("T")}}}), message("m.t", Pattern{text("MT")}),
             message("d.e.f", Pattern{text("DEF")})});
  std::deque<std::string> owned;
  const KeySet keys = locale_key_set(sources, ".", owned);
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true},          {"a.b", false},     {"b", false},        {"b.c", true},    {"b.c.d", false},
      {"novalue", false},   {"novalue.x", true}, {"novalue.y", false}, {"novalue.y.z", true},
      {"novalue.x.q", false}, {"m.t", true},    {"m.t.u", false},    {"d.e", false},   {"d.e.f", true},
      {"", false},          {".", false},       {"a..b", false},
  };
  for (const auto& [key, is_key] : cases) {
    EXPECT_EQ(is_locale_entry_key(sources, ".", key), is_key) << key;
    EXPECT_EQ(is_locale_entry_key(sources, ".", key), keys.contains(key)) << key;
    std::vector<std::string_view> want;
    std::vector<std::string_view> got;
    split_key_path(key, keys, want);
    split_locale_key_path(key, sources, got);
    EXPECT_EQ(got, want) << key;
  }
  EXPECT_EQ(locale_entry_count(sources), 8u);
}

}  // namespace
}  // namespace lingrove
