/*
 * Checks how patterns turn into format text, and which warnings that raises, first for one plain
 * renderer and then for its sibling renderers. The tests build small patterns by hand, render them
 * against a single target and compare both the text and the diagnostics, whose order counts. Tests
 * of the plain renderer go through a helper that returns the two results together. Behaviour
 * common to the siblings runs as one parameterized test over a table, in which lambdas hide the
 * renderers' differing signatures. The last tests cover brace doubling in gettext and rendering
 * only a slice of a pattern.
 */
#include "emitters/renderers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "emitters/test_patterns.h"

namespace lingrove {
namespace {

using namespace test_patterns;

struct Rendered {
  std::string text;
  std::vector<Diagnostic> diagnostics;

  std::vector<DiagnosticCode> codes() const {
    std::vector<DiagnosticCode> result;
    for (const Diagnostic& d : diagnostics) result.push_back(d.code);
    return result;
  }
};

// Each call starts with an empty diagnostics list, so the codes and counts a test checks come from
// that one render. The fixed locale "de" and key "key" are what the warning's fields are compared
// with below.
Rendered plain(const Pattern& pattern) {
  Rendered r;
  r.text = render_pattern_plain(pattern, target(TargetFormat::WindowsRc), "de", entry("key"), r.diagnostics);
  return r;
}

// The default sits between two other variants, so taking the first or the last by mistake would
// show as "he" or "x" instead of "they".
PatternElement gender_select() {
  return select(var_expr("gender"),
                {variant("male", {text("he")}), default_variant("other", {text("they")}), variant("x", {text("x")})});
}

// Addresses are compared, not contents: the result must point into the caller's own vector. The
// flagged default at index 2 wins over "other" at index 1; without a flag "other" wins over the
// later "few"; with neither the last is taken, and an empty list gives null.
TEST(PickDefaultVariantTest, DefaultThenOtherThenLast) {
  const std::vector<Variant> with_default = {variant("one", {}), variant("other", {}), default_variant("many", {})};
  EXPECT_EQ(pick_default_variant(with_default), &with_default[2]);
  const std::vector<Variant> with_other = {variant("one", {}), variant("other", {}), variant("few", {})};
  EXPECT_EQ(pick_default_variant(with_other), &with_other[1]);
  const std::vector<Variant> neither = {variant("one", {}), variant("few", {})};
  EXPECT_EQ(pick_default_variant(neither), &neither[1]);
  EXPECT_EQ(pick_default_variant({}), nullptr);
}

TEST(RenderPatternTest, TextAndLiteralsPassUnescaped) {
  EXPECT_EQ(plain({}).text, "");
  // Only the variable gains braces. The percent sign and the braces inside text and string literal
  // stay single, and the number keeps its spelling, leading zero included.
  const Rendered r = plain({text("100% { "), var("count"), text(" "), StringLiteral{"\"q\"}"}, NumberLiteral{"-07"}});
  EXPECT_EQ(r.text, "100% { {count} \"q\"}-07");
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(plain({markup("b", MarkupKind::Open), markup("b", MarkupKind::Close)}).text, "");
}

TEST(RenderPatternTest, SelectReducesToDefaultVariantWithWarning) {
  const Rendered r = plain({text("<"), gender_select(), text(">")});
  EXPECT_EQ(r.text, "<they>");
  // A wrong count must end the test here, as the next line indexes the list.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const Diagnostic& d = r.diagnostics[0];
  EXPECT_EQ(d.code, DiagnosticCode::NestedSelector);
  EXPECT_EQ(d.message,
            "nested or inline select expression in 'key' cannot be represented in Windows RC (.rc); using default "
            "variant");
  EXPECT_EQ(d.target_id, "out");
  EXPECT_EQ(d.target_format, TargetFormat::WindowsRc);
  EXPECT_EQ(d.locale, "de");
  EXPECT_EQ(d.message_id, "key");
  EXPECT_EQ(d.file, std::filesystem::path("locales/en.ftl"));
  EXPECT_EQ(d.line, 3u);
  EXPECT_EQ(d.column, 1u);

  // Neither a flagged default nor an "other" key exists, so the last variant is written.
  EXPECT_EQ(plain({select(var_expr("n"), {variant("one", {text("1")}), variant("few", {text("few")})})}).text, "few");
  // A select without variants still warns, and writes nothing.
  const Rendered empty = plain({select(var_expr("n"), {})});
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.codes(), std::vector<DiagnosticCode>{DiagnosticCode::NestedSelector});
}

TEST(RenderPatternTest, WarningsFollowRenderingOrder) {
  // The outer select warns before its variant's own call and nested select are rendered.
  const Rendered r = plain({call_el("UPPER", {var_expr("a")}),
                            select(var_expr("n"), {default_variant("other", {call_el("NUMBER", {var_expr("n")}),
                                                                             gender_select()})})});
  EXPECT_EQ(r.text, "{a}{n}they");
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  // In order, the codes belong to UPPER, the outer select, NUMBER and the gender select.
  EXPECT_EQ(r.codes(), (std::vector<DiagnosticCode>{DiagnosticCode::LossyFunctionCall, DiagnosticCode::NestedSelector,
                                                    DiagnosticCode::LossyFunctionCall,
                                                    DiagnosticCode::NestedSelector}));
}

TEST(RenderPatternTest, MatchRendersDefaultOrLastVariant) {
  const Rendered r = plain({match({var_expr("a"), var_expr("b")},
                                  {match_variant({"one", "one"}, {text("first")}),
                                   match_variant({"other", "other"}, {text("second")}, true)})});
  EXPECT_EQ(r.text, "second");
  // One warning stands for the whole match, however many selectors and variants it has.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].code, DiagnosticCode::UnsupportedMultiSelector);
  EXPECT_EQ(r.diagnostics[0].message_id, "key");

  // With no variant flagged as default the last one is taken, without looking at its keys.
  EXPECT_EQ(plain({match({var_expr("a"), var_expr("b")}, {match_variant({"one", "one"}, {text("1")}),
                                                          match_variant({"few", "one"}, {text("2")})})})
                .text,
            "2");
}

// Every renderer shares the walk: the same select reduces the same way and names its own format.
struct FamilyCase {
  std::string name;
  TargetFormat format;
  // The common signature every renderer is wrapped into; locale, entry and any extra data are
  // already bound.
  std::function<std::string(const Pattern&, const TargetConfig&, std::vector<Diagnostic>&)> render;
  std::string expected;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
  // instead of its raw bytes.
  friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<FamilyCase> family_cases() {
  // These are static because the wrapped renderers keep references to them and run long after this
  // function has returned. "n" comes first, so it is argument 0 for Xaml and argument 1 in the
  // numbered Apple and Android forms.
  static const std::vector<std::string> kVariables = {"n", "gender"};
  static const AppleRenderData kApple{true, number_variables(kVariables), std::nullopt};
  static const VariablePositions kPositions = number_variables(kVariables);
  // Here "n" is also named on its own, and the Qt case expects it as %n rather than as a numbered
  // argument.
  static const QtRenderData kQt{std::string("n"), number_variables(kVariables)};
  const auto without_data = [](auto render) {
    return [render](const Pattern& p, const TargetConfig& t, std::vector<Diagnostic>& d) {
      return render(p, t, "en", entry("key"), d);
    };
  };
  // The renderer is copied but the data is captured by reference, so pass only objects that
  // outlive the returned cases; a temporary would dangle.
  const auto with_data = [](auto render, const auto& data) {
    return [render, &data](const Pattern& p, const TargetConfig& t, std::vector<Diagnostic>& d) {
      return render(p, t, "en", entry("key"), d, data);
    };
  };
  return {
      {"Plain", TargetFormat::WindowsResjson, without_data(render_pattern_plain), "{n}:they"},
      {"Wix", TargetFormat::WixWxl, without_data(render_pattern_wix), "[n]:they"},
      {"Resx", TargetFormat::WindowsResw, without_data(render_pattern_resx), "{n}:they"},
      {"Xaml", TargetFormat::WpfXaml, with_data(render_pattern_xaml, kVariables), "{0}:they"},
      {"Apple", TargetFormat::AppleXcstrings, with_data(render_pattern_apple, kApple), "%1$@:they"},
      {"AppleFormat", TargetFormat::AppleXcloc, with_data(render_pattern_apple_format, kVariables), "%1$@:they"},
      {"Qt", TargetFormat::QtTsId, with_data(render_pattern_qt, kQt), "%n:they"},
      {"Android", TargetFormat::AndroidXml, with_data(render_pattern_android, kPositions), "%1$s:they"},
      {"Gettext", TargetFormat::GettextPo, without_data(render_pattern_gettext), "{n}:they"},
      {"Go", TargetFormat::GoI18nToml, without_data(render_pattern_go), "{{.n}}:they"},
      {"I18next", TargetFormat::I18next, without_data(render_pattern_i18next), "{{n}}:they"},
      {"Csv", TargetFormat::Csv, without_data(render_pattern_csv), "{n}:they"},
      {"Vue", TargetFormat::VueI18nYaml, without_data(render_pattern_vue), "{n}:they"},
  };
}

class FamilyRenderTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyRenderTest, ReducesSelectionsAndMatches) {
  const FamilyCase& c = GetParam();
  std::vector<Diagnostic> diagnostics;
  // Of the five elements only the first three write text. The markup adds nothing and raises
  // nothing, while the match has no variants and so adds only a warning, which makes two
  // diagnostics in all.
  const Pattern pattern = {var("n"), text(":"), gender_select(), markup("br", MarkupKind::Standalone),
                           match({var_expr("a"), var_expr("b")}, {})};
  EXPECT_EQ(c.render(pattern, target(c.format), diagnostics), c.expected);
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].message,
            fmt::format("nested or inline select expression in 'key' cannot be represented in {}; using default "
                        "variant",
                        target_format_display_name(c.format)));
  EXPECT_EQ(diagnostics[1].code, DiagnosticCode::UnsupportedMultiSelector);
  EXPECT_EQ(diagnostics[1].target_format, c.format);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllFamilies, FamilyRenderTest, testing::ValuesIn(family_cases()),
                         [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// Literal braces of a gettext text are doubled, wherever they fall against the scan's blocks.
TEST(GettextRenderTest, LiteralBracesAreDoubled) {
  // Twenty characters push a brace well away from the start: the cases below put braces at offsets
  // 0, 20, 21, 40, 42 and 43.
  const std::string run(20, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"no braces", "no braces"},
      {"{", "{{"},
      {"}{", "}}{{"},
      {"a {b} c", "a {{b}} c"},
      {run + "{" + run, run + "{{" + run},
      {run + run + "}", run + run + "}}"},
      {"{" + run + "}" + run + "{{", "{{" + run + "}}" + run + "{{{{"},
  };
  for (const auto& [literal, want] : cases) {
    std::vector<Diagnostic> diagnostics;
    // The variable after the literal shows that a placeholder's own braces stay single while those
    // of the text are doubled.
    const Pattern pattern = {text(literal), var("n")};
    EXPECT_EQ(render_pattern_gettext(pattern, target(TargetFormat::GettextPo), "en", entry("key"), diagnostics),
              want + "{n}")
        << literal;
  }
}

TEST(RenderOwnedPatternTest, RendersJustTheRun) {
  const Pattern pattern = {text("a "), var("x"), gender_select(), text(" b")};
  // The span stops before the select. Were the walk to run past it, "they" would appear in the
  // text and a warning in the list. It only views the pattern, which must stay alive.
  const std::span<const PatternElement> run = std::span(pattern).first(2);
  // "x" is second here, so it becomes {1} where counting starts at zero and %2$@ where it starts
  // at one.
  const std::vector<std::string> variables = {"y", "x"};
  std::vector<Diagnostic> diagnostics;
  const TargetConfig t = target(TargetFormat::WixWxl);
  EXPECT_EQ(render_owned_pattern_wix(run, t, "en", entry(), diagnostics), "a [x]");
  EXPECT_EQ(render_owned_pattern_xaml(run, t, "en", entry(), diagnostics, variables), "a {1}");
  EXPECT_EQ(render_owned_pattern_apple_format(run, t, "en", entry(), diagnostics, variables), "a %2$@");
  EXPECT_TRUE(diagnostics.empty());
}

}  // namespace
}  // namespace lingrove
