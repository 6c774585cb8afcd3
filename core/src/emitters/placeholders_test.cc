/*
 * Checks the exact placeholder text and warnings of each family, mostly through a table of cases.
 * Each case renders a whole pattern through its family's render_pattern function, wrapped as a
 * Render so that functions with different extra arguments fit one table. The parameterized test
 * then compares the output, the warning texts in order and the fields of each diagnostic. Separate
 * tests cover the single-element forms, Qt's choice of argument number and the numbering of
 * variables.
 */
#include "emitters/placeholders.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "emitters/xliff_qt/qt_placeholder.h"
#include "emitters/renderers.h"
#include "emitters/test_patterns.h"

namespace lingrove {
namespace {

using namespace test_patterns;

using Render = std::function<std::string(const Pattern&, const TargetConfig&, const FlatEntry&,
                                         std::vector<Diagnostic>&)>;

// Wraps a renderer that needs no extra argument. The locale is fixed to "en" here, and the
// parameterized test expects that same text in every diagnostic.
template <class F>
Render plain_family(F render) {
  return [render](const Pattern& p, const TargetConfig& t, const FlatEntry& e, std::vector<Diagnostic>& d) {
    return render(p, t, "en", e, d);
  };
}

// Wraps a renderer that takes one more argument, such as a variable list or the Qt data. The
// argument is captured by value, so the Render stays usable after the object passed in is gone, as
// with the temporaries built in the table.
template <class F, class Data>
Render data_family(F render, Data data) {
  return [render, data](const Pattern& p, const TargetConfig& t, const FlatEntry& e, std::vector<Diagnostic>& d) {
    return render(p, t, "en", e, d, data);
  };
}

// Order matters in these lists, since the XAML and Apple format families number a variable by its
// place: count is {1} in XAML with this list.
const std::vector<std::string> kNameCount = {"name", "count"};
// A single name, for the case where Apple format specifiers carry no number.
const std::vector<std::string> kCountOnly = {"count"};
// Two names, so that Apple format specifiers become numbered: a is 1 and count is 2.
const std::vector<std::string> kACount = {"a", "count"};

// Gives name position 1 and n position 2. No count variable is set, so a bare n is written as an
// object, and only NUMBER makes it an integer.
AppleRenderData apple(bool positional) {
  return AppleRenderData{positional, number_variables(std::vector<std::string>{"name", "n"}), std::nullopt};
}

// n is the plural operand and has no entry in the order, while name has number 2. That lets one
// pattern reach all three outcomes: %n for n, %2 for name and %1 for a name found in neither
// place.
QtRenderData qt_with_operand_n() {
  QtRenderData data;
  data.plural_operand = "n";
  data.variable_order.insert_or_assign("name", 2);
  return data;
}

// Whether a case's warnings carry the entry's file, line and column, or only its key as for
// gettext and CSV.
enum class Position : std::uint8_t { Entry, None };

// One row of the table. `name` also becomes the test's name, so it must be unique and made of
// letters, digits or underscores, as GoogleTest requires.
struct PlaceholderCase {
  std::string name;
  TargetFormat format;
  Render render;
  Pattern pattern;
  std::string expected;
  std::vector<std::string> warnings;  // LossyFunctionCall texts, in order
  Position position = Position::Entry;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name on failure;
  // otherwise it would dump the object's bytes.
  friend void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }
};

// The expected texts spell out the entry key greeting, which is the key the parameterized test
// gives its entry.
std::vector<PlaceholderCase> placeholder_cases() {
  const Render plain = plain_family(render_pattern_plain);
  const Render i18next = plain_family(render_pattern_i18next);
  const Render qt = data_family(render_pattern_qt, qt_with_operand_n());
  // Here count is argument 1 and name is argument 2, the opposite of the order in kNameCount.
  const Render android =
      data_family(render_pattern_android, number_variables(std::vector<std::string>{"count", "name"}));
  // "function 'F(...)' in 'greeting' is not natively supported by <display>; emitting <what>"
  const auto unsupported = [](std::string_view fn, TargetFormat format, std::string_view what) {
    return fmt::format("function '{}(...)' in 'greeting' is not natively supported by {}; emitting {}", fn,
                       target_format_display_name(format), what);
  };
  // The display name is that of QtTsContext, so a case using this helper must have that format.
  const auto qt_mapped = [](std::string_view fn) {
    return fmt::format("function '{}()' in 'greeting' is unsupported in {}; mapped to Qt placeholder", fn,
                       target_format_display_name(TargetFormat::QtTsContext));
  };
  // Likewise tied to WindowsRc, the format of the plain cases.
  const auto plain_warning = [&](std::string_view fn) {
    return unsupported(fn, TargetFormat::WindowsRc, "plain placeholder");
  };
  // Besides the ordinary output, the rows pin down the edges: calls without arguments, names
  // missing from the list, references that most families leave out, and options that are kept,
  // dropped or only reported. In XamlIndexFromZero, for example, count, missing and name give
  // {1}{0}{0}: the unknown name falls back to the same index as the first variable.
  // AppleFormatPositional shows that a lower-case number still gives lld, and
  // I18nextOptionsKeptAndDropped that parentheses vanish once no option is left.
  return {
      {"PlainVariable", TargetFormat::WindowsRc, plain, {var("name")}, "{name}", {}},
      {"PlainCallWithOptions", TargetFormat::WindowsRc, plain,
       {call_el("NUMBER", {var_expr("count")}, {{"minimumFractionDigits", num_expr("2")}})}, "{count}",
       {plain_warning("NUMBER")}},
      {"PlainCallWithoutArguments", TargetFormat::WindowsRc, plain, {call_el("NUMBER")}, "{value}",
       {plain_warning("NUMBER")}},
      {"PlainCallOnNestedCall", TargetFormat::WindowsRc, plain,
       {call_el("UPPER", {Expression{call("LOWER", {str_expr("x"), var_expr("inner")})}})}, "{inner}",
       {plain_warning("UPPER")}},
      {"PlainReferencesWriteNothing", TargetFormat::WindowsRc, plain,
       {MessageReference{"other", std::nullopt}, TermReference{"brand", std::nullopt, {}}}, "", {}},
      {"WixBrackets", TargetFormat::WixWxl, plain_family(render_pattern_wix),
       {var("user"), call_el("NUMBER", {var_expr("n")})}, "[user][n]",
       {unsupported("NUMBER", TargetFormat::WixWxl, "plain placeholder")}},
      {"VueNamed", TargetFormat::VueI18nJson, plain_family(render_pattern_vue),
       {var("a"), call_el("DATETIME", {var_expr("d")})}, "{a}{d}",
       {unsupported("DATETIME", TargetFormat::VueI18nJson, "named placeholder")}},
      {"GoTemplate", TargetFormat::GoI18nJson, plain_family(render_pattern_go), {var("name"), call_el("UPPER")},
       "{{.name}}{{.value}}",
       {"function 'UPPER(...)' in 'greeting' is not natively supported by Go go-i18n (.json); emitting Go "
        "template placeholder"}},
      {"ResxNeverWarns", TargetFormat::DotnetResx, plain_family(render_pattern_resx),
       {var("a"), call_el("UPPER", {var_expr("x")}), call_el("NUMBER")}, "{a}{x}{value}", {}},
      {"GettextWarnsWithoutPosition", TargetFormat::GettextPot, plain_family(render_pattern_gettext),
       {var("a"), call_el("NUMBER", {var_expr("n")}), MessageReference{"other", std::nullopt}}, "{a}{n}",
       {"Fluent function 'NUMBER()' in 'greeting' is unsupported in gettext .po; mapped to placeholder"},
       Position::None},
      {"CsvPlainCallIsSilent", TargetFormat::Csv, plain_family(render_pattern_csv),
       {call_el("NUMBER", {var_expr("n")})}, "{n}", {}},
      {"CsvWarnsOnOptionsWithoutPosition", TargetFormat::Tsv, plain_family(render_pattern_csv),
       {call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}})}, "{n}",
       {"function 'NUMBER()' options in 'greeting' were simplified for " +
        std::string(target_format_display_name(TargetFormat::Tsv))},
       Position::None},
      {"XamlIndexFromZero", TargetFormat::WpfXaml, data_family(render_pattern_xaml, kNameCount),
       {var("count"), var("missing"), var("name")}, "{1}{0}{0}", {}},
      {"XamlCall", TargetFormat::WpfXaml, data_family(render_pattern_xaml, kNameCount),
       {call_el("NUMBER", {var_expr("count")}), call_el("NUMBER")}, "{1}{0}",
       {unsupported("NUMBER", TargetFormat::WpfXaml, "positional placeholder"),
        unsupported("NUMBER", TargetFormat::WpfXaml, "positional placeholder")}},
      {"AppleUnnumbered", TargetFormat::AppleStrings, data_family(render_pattern_apple, apple(false)),
       {var("name"), text(" "), call_el("NUMBER", {var_expr("n")})}, "%@ %lld", {}},
      {"ApplePositional", TargetFormat::AppleStrings, data_family(render_pattern_apple, apple(true)),
       {var("name"), call_el("NUMBER", {var_expr("n")}), var("missing"), call_el("NUMBER")}, "%1$@%2$lld%1$@%1$lld",
       {}},
      {"AppleOtherFunctionNumberedWithTheOthers", TargetFormat::AppleStrings,
       data_family(render_pattern_apple, apple(true)), {call_el("DATETIME", {var_expr("n")})}, "%2$@",
       {"Fluent function 'DATETIME()' in 'greeting' is unsupported in " +
        std::string(target_format_display_name(TargetFormat::AppleStrings)) + "; falling back to '%@'"}},
      {"AppleNumberOptions", TargetFormat::ApplePlist, data_family(render_pattern_apple, apple(false)),
       {call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}})}, "%lld",
       {"NUMBER() options in 'greeting' cannot be represented in Apple string unit; emitting integer/numeric "
        "placeholder"}},
      {"AppleFormatSingleVariable", TargetFormat::AppleXcloc, data_family(render_pattern_apple_format, kCountOnly),
       {var("count"), call_el("NUMBER", {var_expr("count")})}, "%@%lld",
       {unsupported("NUMBER", TargetFormat::AppleXcloc, "Apple format specifier")}},
      {"AppleFormatPositional", TargetFormat::AppleXcloc, data_family(render_pattern_apple_format, kACount),
       {var("a"), call_el("number", {var_expr("count")}), call_el("DATETIME", {var_expr("a")}), call_el("NUMBER")},
       "%1$@%2$lld%1$@%1$lld",
       {unsupported("number", TargetFormat::AppleXcloc, "Apple format specifier"),
        unsupported("DATETIME", TargetFormat::AppleXcloc, "Apple format specifier"),
        unsupported("NUMBER", TargetFormat::AppleXcloc, "Apple format specifier")}},
      {"I18nextNumberAndDatetime", TargetFormat::I18next, i18next,
       {call_el("NUMBER", {var_expr("n")}), call_el("DATETIME"),
        call_el("DATETIME", {var_expr("d")}, {{"month", str_expr("long")}, {"day", num_expr("2")}})},
       "{{n, number}}{{value, datetime}}{{d, datetime(month: long; day: 2)}}", {}},
      {"I18nextOptionsKeptAndDropped", TargetFormat::I18next, i18next,
       {call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}, {"digits", var_expr("d")}}),
        call_el("NUMBER", {var_expr("n")}, {{"minimumFractionDigits", var_expr("digits")}})},
       "{{n, number(style: percent)}}{{n, number}}",
       {"non-literal option 'digits' in 'NUMBER()' for 'greeting' dropped in i18next",
        "non-literal option 'minimumFractionDigits' in 'NUMBER()' for 'greeting' dropped in i18next"}},
      {"I18nextCustomFunctionAndReferences", TargetFormat::I18next, i18next,
       {call_el("UPPER", {var_expr("s")}), var("v"), MessageReference{"other", "title"},
        TermReference{"brand", std::nullopt, {}}},
       "{{s}}{{v}}{{other}}{{brand}}",
       {"custom function 'UPPER()' in 'greeting' is unsupported in i18next; emitted as '{{s}}'"}},
      {"QtPluralOperand", TargetFormat::QtTsId, qt,
       {var("n"), call_el("NUMBER", {var_expr("n")}), call_el("number", {var_expr("n")}), var("name"),
        var("missing")},
       "%n%n%n%2%1", {}},
      {"QtLossyCalls", TargetFormat::QtTsContext, qt,
       {call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}}), call_el("UPPER", {var_expr("missing")}),
        call_el("NUMBER")},
       "%n%1%1",
       {qt_mapped("NUMBER"), qt_mapped("UPPER"), qt_mapped("NUMBER")}},
      {"QtReferencesInBraces", TargetFormat::QtTsId, qt,
       {MessageReference{"other", std::nullopt}, TermReference{"brand", "short", {}}}, "{other}{brand}", {}},
      {"AndroidPositions", TargetFormat::AndroidXml, android,
       {var("name"), call_el("NUMBER", {var_expr("count")}), var("missing"), call_el("NUMBER")}, "%2$s%1$d%1$s%1$d",
       {}},
      {"AndroidOtherFunction", TargetFormat::ComposeResources, android,
       {call_el("DATETIME", {var_expr("name")}), call_el("DATETIME", {var_expr("d")})}, "%2$s%1$s",
       {"Fluent function 'DATETIME()' in 'greeting' is unsupported in Android <plurals> mode; falling back to "
        "'%2$s'",
        "Fluent function 'DATETIME()' in 'greeting' is unsupported in Android <plurals> mode; falling back to "
        "'%1$s'"}},
  };
}

class PlaceholderTest : public testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderTest, RendersFamilyPlaceholders) {
  const PlaceholderCase& c = GetParam();
  const TargetConfig t = target(c.format, "tgt");
  const FlatEntry e = entry("greeting");
  std::vector<Diagnostic> diagnostics;
  // Rendering also fills `diagnostics`, so it has to come before the checks below.
  EXPECT_EQ(c.render(c.pattern, t, e, diagnostics), c.expected);

  // The texts are gathered and compared as one list at the end, which catches missing, extra and
  // reordered warnings alike.
  std::vector<std::string> texts;
  for (const Diagnostic& d : diagnostics) {
    texts.push_back(d.message);
    EXPECT_EQ(d.code, DiagnosticCode::LossyFunctionCall);
    EXPECT_EQ(d.severity, Severity::Warning);
    EXPECT_EQ(d.target_id, "tgt");
    EXPECT_EQ(d.target_format, c.format);
    EXPECT_EQ(d.locale, "en");
    EXPECT_EQ(d.message_id, "greeting");
    // The expected position is read from the entry itself, so these checks hold for whatever
    // position the entry helper sets.
    if (c.position == Position::Entry) {
      EXPECT_EQ(d.file, e.file);
      EXPECT_EQ(d.line, e.line);
      EXPECT_EQ(d.column, e.column);
    } else {
      // All three must be unset; a single one present fails the case.
      EXPECT_FALSE(d.file || d.line || d.column);
    }
  }
  // This also covers the silent cases: their expected list is empty, so any diagnostic at all
  // fails them.
  EXPECT_EQ(texts, c.warnings);
}

// The last argument names each test after its case instead of by a running index, so a single case
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Families, PlaceholderTest, testing::ValuesIn(placeholder_cases()),
                         [](const testing::TestParamInfo<PlaceholderCase>& info) { return info.param.name; });

// Feeds mostly variables to the forms that return a string. A variable is written without
// consulting the target or raising a warning, so one target serves all the families here.
TEST(RenderFunctionTest, SingleElementFormsMatchTheRenderers) {
  const TargetConfig t = target(TargetFormat::MozillaDtd);
  const FlatEntry e = entry();
  std::vector<Diagnostic> diagnostics;
  EXPECT_EQ(render_function_plain(var("a"), t, "en", e, diagnostics), "{a}");
  EXPECT_EQ(render_function_wix(var("a"), t, "en", e, diagnostics), "[a]");
  EXPECT_EQ(render_function_go(var("a"), t, "en", e, diagnostics), "{{.a}}");
  EXPECT_EQ(render_function_vue(var("a"), t, "en", e, diagnostics), "{a}");
  EXPECT_EQ(render_function_i18next(var("a"), t, "en", e, diagnostics), "{{a}}");
  EXPECT_EQ(render_function_xaml(var("count"), t, "en", e, diagnostics, kNameCount), "{1}");
  // n is second in the apple helper's numbering, and as a bare variable it is an object: %2$@.
  EXPECT_EQ(render_function_apple(var("n"), t, "en", e, diagnostics, apple(true)), "%2$@");
  EXPECT_EQ(render_function_apple_format(var("count"), t, "en", e, diagnostics, kACount), "%2$@");
  // Text is not a placeholder, so the result is empty.
  EXPECT_EQ(render_function_plain(text("x"), t, "en", e, diagnostics), "");
  EXPECT_TRUE(diagnostics.empty());
}

// Fixes the order of choice: the plural operand wins even over a number of its own, then comes the
// number in the order, then 1. So n, numbered 2, is %n while it is the operand and %2 when there
// is none. The last check shows that names are compared with exact case.
TEST(QtPlaceholderTest, PluralOperandThenOrderThenFirst) {
  VariablePositions order;
  order.insert_or_assign("name", 3);
  order.insert_or_assign("n", 2);
  EXPECT_EQ(qt_placeholder("n", "n", order), "%n");
  EXPECT_EQ(qt_placeholder("name", "n", order), "%3");
  EXPECT_EQ(qt_placeholder("n", std::nullopt, order), "%2");
  EXPECT_EQ(qt_placeholder("missing", std::nullopt, order), "%1");
  EXPECT_EQ(qt_placeholder("N", "n", {}), "%1");
}

// The second "b" must neither move the first nor use up a number, and numbering starts at the
// value passed, here 0 instead of the default 1.
TEST(NumberVariablesTest, NumbersDistinctNamesInOrder) {
  const VariablePositions positions = number_variables(std::vector<std::string>{"b", "a", "b"}, 0);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(*positions.find("b"), 0u);
  EXPECT_EQ(*positions.find("a"), 1u);
}

}  // namespace
}  // namespace lingrove
