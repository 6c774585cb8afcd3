/*
 * Pins down the exact text and warnings the MessageFormat 2 writer gives for small patterns. A
 * table of cases drives one parameterized test, which writes each pattern into a fresh string,
 * then behind existing text, and, where it holds only texts and variables, once more through the
 * function that takes no entry. Two further tests look at what the table leaves out: the fields of
 * a diagnostic besides its message, and the smaller write functions called by themselves.
 */
#include "emitters/icu_fluent/mf2_writer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "emitters/test_patterns.h"

namespace lingrove {
namespace {

using namespace test_patterns;

struct Written {
  std::string text;
  std::vector<Diagnostic> diagnostics;
};

// Writes with the entry, locale and target that the warnings are expected to name: 'msg' appears
// in their text, while "fr" and "icu" are checked as fields. The sink writes straight into `w`,
// which starts empty, so a warning found there belongs to this call.
Written write(const Pattern& pattern) {
  Written w;
  w.text = write_mf2_message(pattern, entry("msg"), "fr", target(TargetFormat::IcuV2, "icu"), w.diagnostics);
  return w;
}

// Keeps the order and any repeats, so comparing the result with a list also checks how many
// warnings came and in which order.
std::vector<std::string> messages(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> result;
  for (const Diagnostic& d : diagnostics) result.push_back(d.message);
  return result;
}

PatternElement count_select() {
  return select(call("NUMBER", {var_expr("count")}),
                {variant("one", {text("one item")}), default_variant("other", {var("count"), text(" items")})});
}

// A row of the table. The name ends up in the test's full name, where GoogleTest wants it unique
// and made of letters, digits and underscores.
struct WriteCase {
  std::string name;
  Pattern pattern;
  std::string expected;
  // Left out by rows that expect no warning; the comparison still runs, so an unexpected warning
  // fails them.
  std::vector<std::string> warnings = {};

  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

// The rows in the list are written out by hand; the two long ones after it build pattern and
// expected text side by side in a loop. In the rows with one selection, a bare variable is
// declared :number when the keys are numbers or plural categories, such as "one" and "few", and
// :string for keys such as "male". In the rows with several selectors it is :string even beside
// the key "one".
std::vector<WriteCase> write_cases() {
  // How keys read in the selection rows: a default variant is written as "*", so with "many" as
  // the default a plain "other" stays "other". Without a default the last variant is written again
  // under "*", as "few {{b}}" followed by "* {{b}}". With several selectors "other" becomes "*"
  // even in a row that is not the default, and a row with too few keys is filled up: the one key
  // "few" for two selectors gives "few *".
  std::vector<WriteCase> cases = {
      // Simple messages.
      {"Empty", {}, ""},
      {"TextAndVariable", {text("Hello "), var("name"), text("!")}, "Hello {$name}!"},
      {"EscapesBracesAndBackslash", {text("Use {braces} a\\b | c")}, "Use \\{braces\\} a\\\\b | c"},
      // Escapes on both sides of the sixteen-byte steps of the scan, and next to each other.
      {"EscapesAtEveryStep",
       {text("{123456789abcde}{23456789abcdef\\}0123456789abcd{}"), var("v"), text("0123456789abcdef\\")},
       "\\{123456789abcde\\}\\{23456789abcdef\\\\\\}0123456789abcd\\{\\}{$v}0123456789abcdef\\\\"},
      {"LiteralPlaceholders", {StringLiteral{"{x} |y|"}, NumberLiteral{"42"}, StringLiteral{"ok"}},
       "{|{x} \\|y\\||}{42}{ok}"},
      {"LeadingLiteralNeedsNoQuotedPattern", {StringLiteral{"  "}, text("x")}, "{|  |}x"},
      {"ReferencesAsVariables",
       {MessageReference{"other", "title"}, TermReference{"brand", std::nullopt, {{"case", str_expr("gen")}}}},
       "{$other}{$brand}"},
      {"Markup",
       {markup("link", MarkupKind::Open, {{"href", var_expr("url")}, {"rel", str_expr("no follow")},
                                          {"n", num_expr("2")}, {"x", Expression{call("F")}}}),
        text("go"), markup("link", MarkupKind::Close), markup("br", MarkupKind::Standalone)},
       "{#link href=$url rel=|no follow| n=2}go{/link}{#br /}"},
      // Function placeholders.
      {"NumberWithLiteralOptions",
       {call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}, {"minimumFractionDigits", num_expr("2")}})},
       "{$n :number style=percent minimumFractionDigits=2}"},
      {"NonLiteralOptionDropped",
       {call_el("NUMBER", {var_expr("n")}, {{"minimumFractionDigits", var_expr("d")}})},
       "{$n :number}",
       {"non-literal option 'minimumFractionDigits' in 'NUMBER()' for 'msg' dropped in ICU MF2"}},
      {"CallsWithoutArgumentKeepNoOperand",
       {call_el("DATETIME"), call_el("NUMBER", {}, {{"style", str_expr("percent")}}), call_el("UPPER")},
       "{:datetime}{:number style=percent}{:upper}",
       {"custom Fluent function 'UPPER()' in 'msg' emitted as ':UPPER' in ICU MF2"}},
      {"ReferenceArgumentGivesValue", {call_el("NUMBER", {Expression{MessageReference{"m", std::nullopt}}})},
       "{$value :number}"},
      {"CustomFunctionLowered",
       {text("a "), call_el("UPPER", {var_expr("name"), var_expr("x")}, {{"k", str_expr("v")}}), text(" b")},
       "a {$name :upper} b",
       {"custom Fluent function 'UPPER()' in 'msg' emitted as ':UPPER' in ICU MF2"}},
      {"OptionValuesQuotedWhenNeeded",
       {call_el("NUMBER", {var_expr("n")},
                {{"a", str_expr("two words")}, {"b", str_expr("")}, {"c", str_expr("x|y\\z")}, {"d", str_expr("007")},
                 {"e", num_expr("-1.5e+3")}, {"f", str_expr("caf\xC3\xA9")}, {"g", str_expr("a.b-c_d")}})},
       "{$n :number a=|two words| b=|| c=|x\\|y\\\\z| d=|007| e=-1.5e+3 f=|caf\xC3\xA9| g=a.b-c_d}"},
      {"LiteralOperandKept",
       {call_el("NUMBER", {num_expr("5")}), call_el("DATETIME", {str_expr("2024-01-01")}),
        call_el("NUMBER", {str_expr("1 000")})},
       "{5 :number}{|2024-01-01| :datetime}{|1 000| :number}"},
      // Simple messages that would not read back as written.
      {"LeadingDotQuoted", {text(".hidden")}, "{{.hidden}}"},
      {"LeadingSpaceQuoted", {text("  padded")}, "{{  padded}}"},
      {"TrailingSpaceQuoted", {var("x"), text(" ")}, "{{{$x} }}"},
      {"TrailingLineFeedQuoted", {text("a\n")}, "{{a\n}}"},
      {"LeadingNoBreakSpaceQuoted", {text("\xC2\xA0x")}, "{{\xC2\xA0x}}"},
      {"LeadingBidiMarkQuoted", {text("\xE2\x80\x8Fx")}, "{{\xE2\x80\x8Fx}}"},
      {"InnerDotAndSpaceStay", {text("a . b")}, "a . b"},
      // Selections.
      {"PluralSelect", {count_select()}, ".input {$count :number}\n.match $count\none {{one item}}\n* {{{$count} items}}"},
      {"StringSelect",
       {select(var_expr("gender"),
               {variant("male", {text("he")}), variant("female", {text("she")}), default_variant("other", {text("they")})})},
       ".input {$gender :string}\n.match $gender\nmale {{he}}\nfemale {{she}}\n* {{they}}"},
      {"NumberSelectorWithOtherKeys",
       {select(call("NUMBER", {var_expr("n")}), {variant("male", {text("he")}), default_variant("other", {text("x")})})},
       ".input {$n :number}\n.match $n\nmale {{he}}\n* {{x}}"},
      {"CustomFunctionSelector",
       {select(call("GENDER", {var_expr("p")}), {variant("m", {text("a")}), default_variant("other", {text("b")})})},
       ".input {$p :gender}\n.match $p\nm {{a}}\n* {{b}}"},
      {"NumberKeysAndKeptOther",
       {select(var_expr("n"), {variant("0", {text("none")}), variant("other", {text("o")}),
                               default_variant("many", {text("m")})})},
       ".input {$n :number}\n.match $n\n0 {{none}}\nother {{o}}\n* {{m}}"},
      {"MissingDefaultAddsCatchAll",
       {select(var_expr("n"), {variant("one", {text("a")}), variant("few", {text("b")})})},
       ".input {$n :number}\n.match $n\none {{a}}\nfew {{b}}\n* {{b}}"},
      {"SelectLiftedOutOfText",
       {text("You have "), count_select(), text(" left.")},
       ".input {$count :number}\n.match $count\none {{You have one item left.}}\n"
       "* {{You have {$count} items left.}}"},
      {"NestedSelectFlattened",
       {select(var_expr("n"),
               {variant("one", {select(var_expr("g"), {variant("m", {text("m")}), variant("other", {text("o")})})}),
                default_variant("other", {text("x")})})},
       ".input {$n :number}\n.match $n\none {{o}}\n* {{x}}",
       {"nested select expression in 'msg' flattened to default branch inside ICU MF2 matcher"}},
      {"LaterSelectReducedInsideLiftedVariants",
       {count_select(), text(" / "),
        select(var_expr("g"), {variant("m", {text("m")}), variant("f", {text("f")})})},
       ".input {$count :number}\n.match $count\none {{one item / f}}\n* {{{$count} items / f}}",
       {"nested select expression in 'msg' flattened to default branch inside ICU MF2 matcher",
        "nested select expression in 'msg' flattened to default branch inside ICU MF2 matcher"}},
      {"KeysQuotedWhenNeeded",
       {select(var_expr("k"), {variant("two words", {text("a")}), variant("*", {text("b")}), variant("", {text("c")}),
                               default_variant("other", {text("d")})})},
       ".input {$k :string}\n.match $k\n|two words| {{a}}\n|*| {{b}}\n|| {{c}}\n* {{d}}"},
      {"SelectorOptionsDeclared",
       {select(call("NUMBER", {var_expr("pos")}, {{"select", str_expr("ordinal")}, {"x", var_expr("y")}}),
               {variant("one", {text("st")}), default_variant("other", {text("th")})})},
       ".input {$pos :number select=ordinal}\n.match $pos\none {{st}}\n* {{th}}",
       {"non-literal option 'x' in 'NUMBER()' for 'msg' dropped in ICU MF2"}},
      {"RepeatedKeyWrittenOnce",
       {select(var_expr("n"), {variant("one", {text("a")}), variant("one", {text("b")}),
                               default_variant("other", {text("c")})})},
       ".input {$n :number}\n.match $n\none {{a}}\n* {{c}}"},
      {"SelectWithoutVariantsWritesAroundIt", {text("a"), select(var_expr("n"), {}), text("b")}, "ab"},
      // Several selectors.
      {"MatchOverTwoSelectors",
       {match({var_expr("a"), var_expr("b")},
              {match_variant({"one", "other"}, {text("x")}), match_variant({"other", "other"}, {text("y")}, true)})},
       ".input {$a :string}\n.input {$b :string}\n.match $a $b\none * {{x}}\n* * {{y}}"},
      {"MatchDeclaresFunctions",
       {match({Expression{call("NUMBER", {var_expr("a")})}, Expression{call("string", {var_expr("b")})}},
              {match_variant({"1", "m"}, {var("a")}), match_variant({"other", "other"}, {}, true)})},
       ".input {$a :number}\n.input {$b :string}\n.match $a $b\n1 m {{{$a}}}\n* * {{}}"},
      {"MatchWithoutCatchAllGetsOne",
       {match({var_expr("a"), var_expr("a")},
              {match_variant({"one", "two"}, {text("x")}), match_variant({"few"}, {text("y")})})},
       ".input {$a :string}\n.match $a $a\none two {{x}}\nfew * {{y}}\n* * {{y}}"},
  };
  // Long selections, where a key repeated after many others is still dropped.
  WriteCase many{"ManyKeysOneRepeated", {}, ".input {$k :string}\n.match $k"};
  // The second key is "x" in all the numbered rows, so a row counts as repeated only when the
  // whole list of keys matches, not one key.
  WriteCase matched{"ManyKeyRowsOneRepeated", {}, ".input {$a :string}\n.input {$b :string}\n.match $a $b"};
  std::vector<Variant> variants;
  std::vector<MatchVariant> rows;
  // For i = 3 this adds the variant k3 with the text "3", expected as "k3 {{3}}", and the row of
  // k3 and x, expected as "k3 x {{3}}".
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    variants.push_back(variant("k" + n, {text(n)}));
    rows.push_back(match_variant({"k" + n, "x"}, {text(n)}));
    many.expected += "\nk" + n + " {{" + n + "}}";
    matched.expected += "\nk" + n + " x {{" + n + "}}";
  }
  // No line is added to the expected text for this repeat: "k3 {{3}}" was written first and stays,
  // and "again" must not appear anywhere.
  variants.push_back(variant("k3", {text("again")}));
  variants.push_back(default_variant("other", {text("d")}));
  rows.push_back(match_variant({"k3", "x"}, {text("again")}));
  rows.push_back(match_variant({"other", "other"}, {text("d")}, true));
  many.expected += "\n* {{d}}";
  matched.expected += "\n* * {{d}}";
  many.pattern = {select(var_expr("k"), std::move(variants))};
  matched.pattern = {match({var_expr("a"), var_expr("b")}, std::move(rows))};
  cases.push_back(std::move(many));
  cases.push_back(std::move(matched));
  return cases;
}

class Mf2WriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(Mf2WriteTest, WritesMessage) {
  const WriteCase& c = GetParam();
  const Written w = write(c.pattern);
  EXPECT_EQ(w.text, c.expected);
  // Compares the whole lists, so a missing, extra or reordered warning fails as well as a changed
  // one.
  EXPECT_EQ(messages(w.diagnostics), c.warnings);

  // Appended behind text already written, which stays as it is and does not change how the
  // message is written (a leading "." there is not the message's).
  std::string out = ".x {{";
  // A sink of its own, since the warnings of the first write would otherwise be counted twice.
  std::vector<Diagnostic> diagnostics;
  append_mf2_message(out, c.pattern, entry("msg"), "fr", target(TargetFormat::IcuV2, "icu"), diagnostics);
  EXPECT_EQ(out, ".x {{" + c.expected);
  EXPECT_EQ(messages(diagnostics), c.warnings);
  // A pattern of texts and variables alone is written the same without an entry.
  const bool plain = std::all_of(c.pattern.begin(), c.pattern.end(), [](const PatternElement& element) {
    return element.kind() == PatternElement::kText || element.kind() == PatternElement::kVariable;
  });
  // An empty pattern passes all_of, so the "Empty" row takes this path too and must leave `out` as
  // it was.
  if (plain) {
    out = ".x {{";
    append_mf2_plain_message(out, c.pattern);
    EXPECT_EQ(out, ".x {{" + c.expected);
  }
}

// Names each test after its row, so one case can be picked with a filter such as
// Cases/Mf2WriteTest.WritesMessage/Markup.
INSTANTIATE_TEST_SUITE_P(Cases, Mf2WriteTest, testing::ValuesIn(write_cases()),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(Mf2WriterTest, WarningsCarryTargetLocaleKeyAndTheirPosition) {
  // The call stands before the selection and is therefore lifted into the variant. The inner
  // selection has no variants at all, yet reducing it still warns. Its warning comes first
  // although the call is first in the pattern, which the indexes below rely on.
  const Written w = write({call_el("UPPER", {var_expr("a")}),
                           select(var_expr("n"), {default_variant("other", {select(var_expr("g"), {})})})});
  // An assertion rather than an expectation: with fewer than two diagnostics the indexing below
  // would read past the end.
  ASSERT_EQ(w.diagnostics.size(), 2u);
  for (const Diagnostic& d : w.diagnostics) {
    EXPECT_EQ(d.severity, Severity::Warning);
    EXPECT_EQ(d.target_id, "icu");
    EXPECT_EQ(d.target_format, TargetFormat::IcuV2);
    EXPECT_EQ(d.locale, "fr");
    EXPECT_EQ(d.message_id, "msg");
  }
  // The nested-selector warning carries the entry's position; function warnings carry none.
  EXPECT_EQ(w.diagnostics[0].code, DiagnosticCode::NestedSelector);
  EXPECT_EQ(w.diagnostics[0].file, std::filesystem::path("locales/en.ftl"));
  EXPECT_EQ(w.diagnostics[0].line, 3u);
  EXPECT_EQ(w.diagnostics[1].code, DiagnosticCode::LossyFunctionCall);
  // One condition over all three, so a single position field that is set fails it.
  EXPECT_FALSE(w.diagnostics[1].file || w.diagnostics[1].line || w.diagnostics[1].column);
}

// Calls the functions that write a part of a message. They share one sink, which is looked at only
// at the end, so no call in between may warn.
TEST(Mf2WriterTest, PartsWriteTheirOwnPieces) {
  std::vector<Diagnostic> diagnostics;
  const FlatEntry e = entry("msg");
  const TargetConfig t = target(TargetFormat::IcuV2);
  EXPECT_EQ(escape_mf2_text("a\\b{c}"), "a\\\\b\\{c\\}");
  EXPECT_EQ(write_mf2_literal("one"), "one");
  EXPECT_EQ(write_mf2_literal("a|b"), "|a\\|b|");

  // A selection between two texts and a match without a default row, to show how each function
  // treats a selection that is not the whole pattern.
  const Pattern nested = {text("<"), count_select(), text(">"),
                          match({var_expr("a"), var_expr("b")}, {match_variant({"x", "y"}, {text("m")})})};
  // The selection gives its default branch, "{$count} items", and the match gives its only row,
  // "m". Unlike a selection nested in a variant, this reduction adds no warning.
  EXPECT_EQ(write_mf2_flat_pattern(nested, e, "en", t, diagnostics), "<{$count} items>m");
  EXPECT_EQ(write_mf2_elements(nested, e, "en", t, diagnostics), "<>");
  // Written alone, a leading dot is not protected: only whole simple messages are.
  EXPECT_EQ(write_mf2_elements(Pattern{text(".x ")}, e, "en", t, diagnostics), ".x ");
  const PatternElement element = count_select();
  const Select& s = element.as<Select>();
  EXPECT_EQ(write_mf2_select(s.selector, s.variants, e, "en", t, diagnostics),
            ".input {$count :number}\n.match $count\none {{one item}}\n* {{{$count} items}}");
  EXPECT_TRUE(diagnostics.empty());
}

}  // namespace
}  // namespace lingrove
