/*
 * Checks the text views of a pattern, mostly through tables of a pattern and the exact string
 * expected for it. The plain rendering is tested first, one element kind after another, because
 * the truncated preview is the same rendering with white space collapsed and the length limited.
 * The later tables therefore concentrate on the limit, on blanks at its edge and on Fluent
 * escapes. The last test covers the text-only value, which is absent as soon as a placeholder
 * appears.
 */
#include "status/preview.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lingrove {
namespace {

Pattern text(std::string value) { return {Text{std::move(value)}}; }

Variant variant(std::string key, Pattern value, bool is_default = false) {
  return {VariantKey::identifier(std::move(key)), is_default, std::move(value)};
}

Pattern select_of(int count) {
  std::vector<Variant> variants;
  // Numbered keys and values make the expected string show both the stored order and where the
  // list stops.
  for (int i = 0; i < count; ++i) variants.push_back(variant("k" + std::to_string(i), text("v" + std::to_string(i))));
  return {Select{Expression(Variable{"n"}), std::move(variants)}};
}

Pattern match_of(int count) {
  std::vector<MatchVariant> variants;
  for (int i = 0; i < count; ++i) {
    // The blanks around each value must disappear in "[a0 0] v0", which shows that variant values
    // are trimmed even in the untruncated rendering. The two keys are of different kinds and are
    // printed alike.
    variants.push_back({{VariantKey::identifier("a" + std::to_string(i)), VariantKey::number(std::to_string(i))},
                        false, text(" v" + std::to_string(i) + " ")});
  }
  return {Match{{Expression(Variable{"x"}), Expression(Variable{"y"})}, std::move(variants)}};
}

std::string render(const Pattern& pattern) {
  std::string out = "> ";  // appends, never replaces
  render_preview(pattern, out);
  return out;
}

TEST(RenderPreview, EveryElementKind) {
  const Expression string_arg = StringLiteral{"s"};
  const Expression var_n = Variable{"n"};
  struct Case {
    const char* name;
    Pattern pattern;
    std::string expected;
  };
  // The empty variant leaves two blanks in a row, one after its bracket and one that begins the
  // separator, since this rendering collapses nothing. In the nested select, " x " loses only its
  // leading blank: the trim applies to the whole value " x [z] deep", where the other blank is an
  // inner one.
  const std::vector<Case> cases = {
      {"text unchanged", text("  a\n b "), ">   a\n b "},
      {"variable and literals", {Variable{"name"}, StringLiteral{"lit"}, NumberLiteral{"1.50"}}, "> {$name}lit1.50"},
      {"call on a variable", {FunctionCall{"NUMBER", {var_n}, {}}}, "> {$n}"},
      {"call on a nested call", {FunctionCall{"NUMBER", {Expression(FunctionCall{"DATETIME", {var_n}, {}})}, {}}},
       "> {$n}"},
      {"call without arguments", {FunctionCall{"NUMBER", {}, {}}}, "> {NUMBER()}"},
      {"variable only in the second argument", {FunctionCall{"F", {string_arg, var_n}, {}}}, "> {F()}"},
      {"references",
       {MessageReference{"m", std::nullopt}, MessageReference{"m", "title"}, TermReference{"brand", std::nullopt, {}},
        TermReference{"brand", "short", {}}},
       "> {m}{m.title}{-brand}{-brand.short}"},
      {"markup", {Markup{"b", MarkupKind::Open, {}}, Markup{"img", MarkupKind::Standalone, {}},
                  Markup{"b", MarkupKind::Close, {}}},
       "> <b><img/></b>"},
      {"select of three", select_of(3), "> [k0] v0 \u00b7 [k1] v1 \u00b7 [k2] v2"},
      {"select of four", select_of(4), "> [k0] v0 \u00b7 [k1] v1 \u00b7 [k2] v2 \u00b7 \u2026"},
      {"match of two", match_of(2), "> [a0 0] v0 \u00b7 [a1 1] v1"},
      {"match of three", match_of(3), "> [a0 0] v0 \u00b7 [a1 1] v1 \u00b7 \u2026"},
      {"empty variant value",
       {Select{var_n, {variant("one", {}), variant("other", text("x"), true)}}}, "> [one]  \u00b7 [other] x"},
      {"nested select inline",
       {Text{"A "}, Select{var_n, {variant("one", {Text{" x "}, Select{var_n, {variant("z", text("deep"))}}})}}},
       "> A [one] x [z] deep"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.pattern), c.expected) << c.name;
}

TEST(TruncatedPreview, CollapsesAndCutsByCodePoints) {
  struct Case {
    const char* name;
    Pattern pattern;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts code points after collapsing and leaves out the ellipsis, so "abcdef" cut at
  // 5 comes back as six. A limit of 0 still gives the ellipsis when there is something to show,
  // but white space alone gives an empty string. In the last row two ill-formed bytes become two
  // replacement characters; with "a" they fill the limit of 3, so the blank no longer fits.
  const std::vector<Case> cases = {
      {"collapse runs and line breaks", text("\n  a \t\u00a0b\r\n c  "), 120, "a b c"},
      {"exactly the limit", text("abcde"), 5, "abcde"},
      {"one over the limit", text("abcdef"), 5, "abcde\u2026"},
      {"trailing white space does not count", text("abcde   "), 5, "abcde"},
      {"a blank can be the last kept character", text("abcd  ef"), 5, "abcd \u2026"},
      {"counts code points, not bytes", text("\u00e9\u00e9\u00e9\U0001F600x"), 4, "\u00e9\u00e9\u00e9\U0001F600\u2026"},
      {"cut inside a placeholder", {Text{"Hi "}, Variable{"name"}}, 5, "Hi {$\u2026"},
      {"white space only", text(" \n\u3000 "), 10, ""},
      {"empty pattern", {}, 10, ""},
      {"zero limit", text("a"), 0, "\u2026"},
      {"empty variant merged with separator",
       {Select{Expression(Variable{"n"}), {variant("one", {}), variant("other", text("x"))}}}, 120,
       "[one] \u00b7 [other] x"},
      {"empty last variant loses its blank", {Select{Expression(Variable{"n"}), {variant("one", {})}}}, 120, "[one]"},
      {"ill-formed bytes become replacement characters", text("a\xff\xfe b"), 3, "a\ufffd\ufffd\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncated_preview(c.pattern, c.limit), c.expected) << c.name;
}

// The model keeps Fluent literals as written; a preview of a Fluent source shows their text, in
// variants too, and the decoded text is what is collapsed and counted.
TEST(TruncatedPreview, FluentLiteralsShowTheirText) {
  const Expression var_n = Variable{"n"};
  // The raw strings keep their backslashes, so the model holds the escapes just as a Fluent source
  // writes them.
  const Pattern pattern{Text{"say "}, StringLiteral{R"(\"hi\")"}, Text{" a"}, StringLiteral{R"(\u00A0)"},
                        Text{"b "}, Select{var_n, {variant("one", {StringLiteral{R"(\U01F600\\)"}})}}};
  // The decoded no-break space counts as white space and becomes the one blank between "a" and
  // "b", so decoding has to come before collapsing.
  EXPECT_EQ(truncated_preview(pattern, 120, SourceFormat::Fluent), "say \"hi\" a b [one] \U0001F600\\");
  // The ten code points kept are those of say "hi" a, with the quotes counted and the backslashes
  // gone. No room is left for the blank that follows, so the ellipsis touches the "a".
  EXPECT_EQ(truncated_preview(pattern, 10, SourceFormat::Fluent), "say \"hi\" a\u2026");
  // MessageFormat 2 literals are text already, and the form without a syntax shows them as stored.
  const std::string as_stored = R"(say \"hi\" a\u00A0b [one] \U01F600\\)";
  // Undecoded, the no-break space is six visible characters, and no blank appears between "a" and
  // "b".
  EXPECT_EQ(truncated_preview(pattern, 120, SourceFormat::IcuV2), as_stored);
  EXPECT_EQ(truncated_preview(pattern, 120), as_stored);
}

TEST(PlainTextValue, OnlyForPureText) {
  struct Case {
    const char* name;
    Pattern pattern;
    std::optional<std::string> expected;
  };
  // The joined row keeps two blanks inside, as this function trims the ends but does not collapse.
  // U+2028 counts as white space, so the row holding it is absent, not an empty string. A string
  // literal is refused although it renders as text.
  const std::vector<Case> cases = {
      {"trimmed text", text("  Save \n"), "Save"},
      {"adjacent texts joined", {Text{"a"}, Text{"b"}}, "ab"},
      {"joined then trimmed", {Text{" a "}, Text{" b "}}, "a  b"},
      {"empty pattern", {}, std::nullopt},
      {"white space only", {Text{" "}, Text{"\u2028"}}, std::nullopt},
      {"any placeholder", {Text{"a long text "}, Variable{"x"}}, std::nullopt},
      {"a literal is not text", {StringLiteral{"x"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text_value(c.pattern), c.expected) << c.name;
}

}  // namespace
}  // namespace lingrove
