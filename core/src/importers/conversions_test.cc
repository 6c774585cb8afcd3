#include "importers/conversions.h"

#include <gtest/gtest.h>

#include "importers/import_test_support.h"

namespace lingrove {
namespace {

using import_testing::describe;

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(ImportConversions, SanitizesVariableNames) {
  const Case cases[] = {{"userName", "userName"}, {"0", "arg0"},         {"_id", "argid"},   {"-", "arg"},
                        {"", "arg"},              {"first name", "first_name"}, {"a.b", "a_b"}, {"ключ", "arg___"},
                        {"é", "arg"}};
  for (const Case& c : cases) EXPECT_EQ(sanitize_variable_name(c.input), c.expected) << c.input;
}

TEST(ImportConversions, ReadsSingleBraces) {
  const Case cases[] = {
      {"Hello {name}!", R"("Hello " $name "!")"},
      {"{ count }", "$count"},
      {"{0}", "$arg0"},
      {"{{literal}}", R"("{literal}")"},
      {"{a b}", R"("{a b}")"},
      {"{}", R"("{}")"},
      {"{a{b}", R"("{a" $b)"},
      {"open {", R"("open {")"},
      {"", ""},
      // Names that need cleaning, and text runs joined across escaped and lone braces.
      {"{_b} {-a} {1x} {x-1}", R"($argb " " $arga " " $arg1x " " $x-1)"},
      {"a}}b{{c}d", R"("a}b{c}d")"},
      {"{x}}}{{{y}", R"($x "}{" $y)"},
      {"\u00a0{ n }\u3000", "\"\u00a0\" $n \"\u3000\""},
      // White space beyond ASCII inside the braces, mixed with ASCII; a character that is none ends
      // the candidate.
      {"{\u00a0n\u3000}{ \u2003\tm\u00a0 }", "$n $m"},
      {"{\u00a0\u00e9}", "\"{\u00a0\u00e9}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_brace_placeholders(c.input)), c.expected) << c.input;
}

// However many placeholders and joined runs a text holds, each element comes out whole and in
// order (long texts are read another way than short ones).
TEST(ImportConversions, ReadsPlaceholdersInLongTexts) {
  struct Syntax {
    Pattern (*convert)(std::string_view);
    // The input and the description of one run of text and one placeholder, numbered `n`.
    std::string (*input)(const std::string& n);
    std::string (*expected)(const std::string& n);
  };
  const Syntax syntaxes[] = {
      {parse_brace_placeholders, [](const std::string& n) { return "t" + n + "}}{{x {v" + n + "}"; },
       [](const std::string& n) { return "\"t" + n + "}{x \" $v" + n + " "; }},
      {[](std::string_view text) { return parse_yaml_value(text, true); },
       [](const std::string& n) { return "t" + n + "% {{x %{v" + n + "}"; },
       [](const std::string& n) { return "\"t" + n + "% {{x \" $v" + n + " "; }},
      {parse_printf_placeholders, [](const std::string& n) { return "t" + n + "%% 100% x%" + n + "$d"; },
       [](const std::string& n) { return "\"t" + n + "% 100% x\" NUMBER($arg" + n + ") "; }},
      {parse_double_brace_placeholders,
       [](const std::string& n) { return "t" + n + "{{\"{\\\"\"}}x {{.V" + n + ", number}}"; },
       [](const std::string& n) { return "\"t" + n + "{\"x \" NUMBER($V" + n + ") "; }},
  };
  for (const Syntax& syntax : syntaxes) {
    for (const std::size_t count : {1, 2, 4, 5, 8, 40}) {
      std::string input;
      std::string expected;
      for (std::size_t i = 0; i < count; ++i) {
        input += syntax.input(std::to_string(i));
        expected += syntax.expected(std::to_string(i));
      }
      input += "end";
      expected += "\"end\"";
      EXPECT_EQ(describe(syntax.convert(input)), expected) << input;
    }
  }
}

TEST(ImportConversions, ReadsPrintfConversions) {
  const Case cases[] = {
      {"%s and %s", R"($arg1 " and " $arg2)"},
      {"%2$s %1$s", R"($arg2 " " $arg1)"},
      {"%s %1$s %s", R"($arg1 " " $arg1 " " $arg2)"},
      {"%ld", "NUMBER($arg1)"},
      {"%.2f", "NUMBER($arg1)"},
      {"%5d", "NUMBER($arg1)"},
      {"%@", "$arg1"},
      {"%-10s", "$arg1"},
      {"%x", "$arg1"},
      {"%e %p %o %n", R"("%e %p %o %n")"},
      {"100%", R"("100%")"},
      {"%%", R"("%")"},
      // A percent sign before a space is prose: "% d" would otherwise eat the "d" of "discount".
      {"50% discount", R"("50% discount")"},
      {"%(count)d", "NUMBER($count)"},
      {"%(name)s", "$name"},
      {"%(name)", R"x("%(name)")x"},
      {"%(name", R"("%(name")"},
      {"%()s", "$arg"},
      // Flags, width, precision and length only in that order: a strftime-like "%h   li" is text.
      {"%h   liczba", R"("%h   liczba")"},
      {"%l%u", R"("%l" NUMBER($arg1))"},
      {"%lld %hhu %zu", R"(NUMBER($arg1) " " NUMBER($arg2) " " NUMBER($arg3))"},
      {"%-08.3lf", "NUMBER($arg1)"},
      {"%.2.3f", R"("%.2.3f")"},
      // The short shapes at the ends of a text, side by side and with every conversion letter; a
      // position of one digit, zero among them, and one of two digits, read alike.
      {"%s", "$arg1"},
      {"%d%s", R"(NUMBER($arg1) $arg2)"},
      {"a%S%X%c%x%@", R"("a" $arg1 $arg2 $arg3 $arg4 $arg5)"},
      {"%d%i%u%f%F%g%G", "NUMBER($arg1) NUMBER($arg2) NUMBER($arg3) NUMBER($arg4) NUMBER($arg5) NUMBER($arg6) "
                         "NUMBER($arg7)"},
      {"%0$s %9$d %10$s", R"($arg0 " " NUMBER($arg9) " " $arg10)"},
      {"%1$s%s", "$arg1 $arg1"},
      {"%3$s %s %2$d %s", R"($arg3 " " $arg1 " " NUMBER($arg2) " " $arg2)"},
      {"%1$-5s|%1$.2f", R"($arg1 "|" NUMBER($arg1))"},
      {"%1$", R"("%1$")"},
      {"x %1", R"("x %1")"},
      {"%1$%", R"("%1$%")"},
      {"%1$ d", "NUMBER($arg1)"},
      {"%1$e", R"("%1$e")"},
      {"%1s", "$arg1"},
      {"%$s", R"("%$s")"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_printf_placeholders(c.input)), c.expected) << c.input;
}

TEST(ImportConversions, ReadsDoubleBraces) {
  const Case cases[] = {
      {"Hi {{name}}", R"("Hi " $name)"},
      {"{{ .Count }}", "$Count"},
      {"{{count, NUMBER}}", "NUMBER($count)"},
      {"{{when, datetime}}", "$when"},
      {"a{{}}b{{ , number}}c", R"("abc")"},
      {"{{a}", R"("{{a}")"},
      // i18next's unescaped interpolation names the same variable.
      {"{{- name}}", "$name"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_double_brace_placeholders(c.input)), c.expected) << c.input;
}

TEST(ImportConversions, TurnsGettextPluralFormsIntoVariants) {
  auto keys = [](const std::vector<Variant>& variants) {
    std::string out;
    for (const Variant& v : variants) out += (v.is_default ? "*" : "") + v.key.value + " ";
    return out;
  };
  EXPECT_EQ(keys(po_plural_variants({"a", "b"})), "one *other ");
  EXPECT_EQ(keys(po_plural_variants({"a", "b", "c"})), "zero one *two ");
  EXPECT_EQ(keys(po_plural_variants({"a", "b", "c", "d", "e", "f"})), "zero one two few many *other ");
  EXPECT_EQ(keys(po_plural_variants({"a"})), "*zero ");
}

TEST(ImportConversions, ReadsIcuMessageFormat1) {
  const Case cases[] = {
      {"Hello {name}!", R"("Hello " $name "!")"},
      {"{ 0 }", "$arg0"},
      {"{}", R"("{}")"},
      {"{count, plural, one {# item} other {# items}}",
       R"({NUMBER($count): one => $count " item"; *other => $count " items";})"},
      {"{count, plural, =0 {none} other {#}}", R"({NUMBER($count): =0 => "none"; *other => $count;})"},
      {"{n, plural, offset:1 one {x} other {y}}", R"({NUMBER($n): one => "x"; *other => "y";})"},
      {"{place, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}",
       R"({NUMBER($place): one => $place "st"; two => $place "nd"; few => $place "rd"; *other => $place "th";})"},
      {"{g, select, male {he} female {she}}", R"({$g: male => "he"; *female => "she";})"},
      {"{g, select, * {x}}", R"({$g: *other => "x";})"},
      {"{n, plural, other {{g, select, x {# a} other {# b}}}}",
       R"({NUMBER($n): *other => {$g: x => "# a"; *other => "# b";};})"},
      {"It''s", R"("It's")"},
      {"Use '{braces}' here", R"("Use {braces} here")"},
      {"l'ami", R"("l'ami")"},
      {"{price, number, currency}", "NUMBER($price)"},
      {"{d, date, short} {t, time}", R"(DATETIME($d) " " DATETIME($t))"},
      {"{n, spellout} {n, plural}", R"($n " " $n)"},
      {"a { b", R"("a { b")"},
      {"Click <b>here</b>", R"("Click <b>here</b>")"},
      // Quotes and braces next to or inside an argument: where it closes depends on them.
      {"'{'{name}", R"("{" $name)"},
      {"'{ {name}", R"("{ {name}")"},
      {"{a}}", R"($a "}")"},
      {"{n, plural, one {'{'#'}'} other {#}}", R"({NUMBER($n): one => "{" $n "}"; *other => $n;})"},
      {"{n, plural, one {it''s #} other {x}}", R"({NUMBER($n): one => "it's " $n; *other => "x";})"},
      {"{g, select, a {x} b {'}'}}", R"({$g: a => "x"; *b => "}";})"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_icu_v1_pattern(c.input)), c.expected) << c.input;
}

// Most messages are text with simple arguments and are read by a shorter way than the full
// parser, which takes the rest, also from the middle of a message. Both give the same pattern.
TEST(ImportConversions, ReadsIcuMessagesAsTheFullParserDoes) {
  std::string many;  // more pieces than the shorter way keeps
  for (int i = 0; i < 20; ++i) many += "t" + std::to_string(i) + " {v" + std::to_string(i) + "} '' ";
  const std::string texts[] = {
      "Hello {name}!", "{n}", "# {n} #", "It's {n}", "trailing '", "'", "''", "a''b{n}''", "",
      "{ }", "{}", "{a b}", "{\u00e9}", "{1x}", "{\u00a0n\u3000}", "x {n, number} y",
      "{n} then {d, date}", "{,}", "{a b,}", "{a,{b}}",
      "{n, plural, one {#} other {# x}}", "'{n}'", "'#' and '}'", "{n} it'{s}", "{n}}", "a { b", "{a{b}}",
      "<b>{n}</b> <br/>", "'<b>'", "a < b {n}", "{n}<", "a run of text longer than sixteen bytes {n} and ''more'' #",
      many, std::string(40, '\''), std::string(3, '{'),
  };
  for (const bool markup : {false, true}) {
    for (const std::string& text : texts) {
      std::vector<PatternElement> full;
      parse_icu_v1_message(text, std::nullopt, markup, full);
      const Pattern expected = build_import_pattern(std::move(full));
      const Pattern read = parse_icu_v1_pattern(text, markup);
      EXPECT_EQ(read.size(), expected.size()) << text;
      EXPECT_EQ(describe(read), describe(expected)) << text << (markup ? " (markup)" : "");
    }
  }
}

TEST(ImportConversions, ReadsIcuMarkupWhenAsked) {
  const Case cases[] = {
      {"Click <b>here</b>", R"("Click " <b> "here" </b>)"},
      {"<br/>", "<br/>"},
      {"< b >", "<b>"},
      {"<a href=x>", R"("<a href=x>")"},
      {"'<b>' stays", R"("<b> stays")"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_icu_v1_pattern(c.input, true)), c.expected) << c.input;
}

TEST(ImportConversions, KeepsIcuArgumentsNestedTooDeeplyAsText) {
  std::string text;
  for (std::size_t i = 0; i < kMaxIcuV1Nesting + 1; ++i) text += "{g, select, other {";
  text += "x";
  for (std::size_t i = 0; i < kMaxIcuV1Nesting + 1; ++i) text += "}}";
  const Pattern pattern = parse_icu_v1_pattern(text);
  // 64 selects deep, then the rest as written.
  const Pattern* level = &pattern;
  for (std::size_t i = 0; i < kMaxIcuV1Nesting; ++i) {
    ASSERT_EQ(level->size(), 1u) << i;
    ASSERT_EQ((*level)[0].kind(), PatternElement::kSelect) << i;
    level = &(*level)[0].as<Select>().variants[0].value;
  }
  EXPECT_EQ(describe(*level), R"("{g, select, other {x}}")");
}

// Inputs that a rescan per unmatched brace, tag or name would take minutes over.
TEST(ImportConversions, HostileInputTakesLinearTime) {
  const std::string braces(400'000, '{');
  EXPECT_EQ(parse_brace_placeholders(braces).size(), 1u);
  EXPECT_EQ(parse_icu_v1_pattern(braces).size(), 1u);
  EXPECT_EQ(parse_icu_v1_pattern(std::string(200'000, '<'), true).size(), 1u);
  std::string parens;
  for (int i = 0; i < 200'000; ++i) parens += "%(";
  EXPECT_EQ(parse_printf_placeholders(parens).size(), 1u);
  std::string ruby;
  for (int i = 0; i < 200'000; ++i) ruby += "%{a";
  EXPECT_EQ(parse_yaml_value(ruby, true).size(), 1u);
  std::string nested;
  for (int i = 0; i < 100'000; ++i) nested += "{a, select, other {";
  EXPECT_FALSE(parse_icu_v1_pattern(nested).empty());
}

// Literal text around and between placeholders comes out as one text element, whatever mix of
// escapes, unmatched openers and quotes it was written with.
TEST(ImportConversions, JoinsLiteralTextAcrossEscapesAndUnmatchedSyntax) {
  const std::pair<Pattern (*)(std::string_view), std::vector<Case>> tables[] = {
      {parse_brace_placeholders,
       {{"}}{{", R"("}{")"}, {"a}b{", R"("a}b{")"}, {"x{{y}}z{n}", R"("x{y}z" $n)"}, {"{ n }{{", R"($n "{")"}}},
      {parse_printf_placeholders,
       {{"%%d", R"("%d")"}, {"a%", R"("a%")"}, {"%1$s%%%2$d", R"($arg1 "%" NUMBER($arg2))"}, {"", ""},
        {"x %y %% z", R"("x %y % z")"}}},
      {parse_double_brace_placeholders,
       {{R"(a{{"{"}}b)", R"("a{b")"}, {R"({{"q\"\\"}})", R"("q"\")"}, {R"({{"x\"}})", R"("x\")"},
        {"{{a}}{{", R"($a "{{")"}, {"}}", R"("}}")"},
        // Lone braces before and inside a pair.
        {"{ {{a}} }", R"("{ " $a " }")"}, {"a}}}{{{b}}}", R"("a}}}" $argb "}")"}}},
      {[](std::string_view text) { return parse_icu_v1_pattern(text); },
       {{"'{'", R"("{")"},
        {"'{a''b}' c", R"("{a'b} c")"},
        {"x '{ never closed", R"("x { never closed")"},
        {"it's '#' #", R"("it's # #")"},
        {"a''{n}''", R"("a'" $n "'")"},
        {"{n, plural, one {'#' #} other {# '{'x'}'}}", R"({NUMBER($n): one => "# " $n; *other => $n " {x}";})"},
        {"{a, plural, other {{b, plural, one {#} other {x#}}}}",
         R"({NUMBER($a): *other => {NUMBER($b): one => $b; *other => "x" $b;};})"},
        {"{n, select, }", R"($n)"},
        {"", ""}}},
      {parse_vue_message,
       {{"{''}", R"("")"},
        {"{n}{''}", R"($n "")"},
        {"a{'{'}b{n}", R"("a{b" $n)"},
        {"x{'|'}y | z", R"({NUMBER($count): one => "x|y"; *other => "z";})"},
        {"{'open", R"("{'open")"},
        {" | ", R"({NUMBER($count): one => ; *other => ;})"},
        // Only a bar with a space on either side parts the forms.
        {"|a | b|", R"({NUMBER($count): one => "|a"; *other => "b|";})"},
        {"a|b || c | d", R"({NUMBER($count): one => "a|b || c"; *other => "d";})"},
        {"a || b", R"("a || b")"},
        {"a | | b", R"({NUMBER($count): one => "a"; *other => "| b";})"},
        {"a  |  b", R"({NUMBER($count): one => "a"; *other => "b";})"},
        {"a |b| c", R"("a |b| c")"},
        {"}{n}", R"("}" $n)"},
        {"x{'a'}{n}", R"("xa" $n)"}}},
      {[](std::string_view text) { return parse_yaml_value(text, true); },
       {{"%{name", R"("%{name")"}, {"100% %% %{1a} {1a}", R"("100% %% %{1a} {1a}")"},
        {"%a%%{b}{c}", R"($a $b $c)"}, {"{{x}}", R"("{" $x "}")"},
        // A name starts with a letter or '_'; an empty one is none.
        {"%{_a-1} {-a} %{} {} {_}", R"($_a-1 " {-a} %{} {} " $_)"}}},
      // Outside Rails files: a brace before the first '%', a '%' after the braces, no '%' at all.
      {[](std::string_view text) { return parse_yaml_value(text, false); },
       {{"} 50% {x}", R"("} 50% " $x)"}, {"{x} 5%", R"($x " 5%")"}, {"a}b", R"("a}b")"}, {"%n% {m}", R"($n " " $m)"},
        {"", ""}}},
  };
  for (const auto& [convert, cases] : tables) {
    for (const Case& c : cases) EXPECT_EQ(describe(convert(c.input)), c.expected) << c.input;
  }
}

TEST(ImportConversions, JoinsOnlyTheTextItWrites) {
  // An ICU message appended to elements a reader already holds leaves them as they were.
  std::vector<PatternElement> elements = {Text{"before "}};
  parse_icu_v1_message("after {n}", std::nullopt, false, elements);
  EXPECT_EQ(describe(elements), R"("before " "after " $n)");
  // Adjacent text elements join; an empty one alone stays.
  EXPECT_EQ(describe(build_import_pattern({Text{"a"}, Text{""}, Text{"b"}, Variable{"x"}, Text{"c"}})),
            R"("ab" $x "c")");
  EXPECT_EQ(describe(build_import_pattern({Variable{"x"}, Text{""}})), R"($x "")");
}

TEST(ImportConversions, SpotsLaravelPlaceholders) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Hi :name", true},        {"{0} none|[1,*] some", true}, {"a|[2,*] b", true}, {"http://x", false},
      {"time 10:30", false},      {"a:b", false},               {":path/x", false},  {"plain", false},
      {"{:x}", false},            {"Welcome, :user_name!", true}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_laravel_placeholders(text), expected) << text;
}

TEST(ImportConversions, ReadsVueAndYamlValues) {
  EXPECT_EQ(describe(parse_vue_message("no apples | one apple | {count} apples")),
            R"({NUMBER($count): zero => "no apples"; one => "one apple"; *other => $count " apples";})");
  EXPECT_EQ(describe(parse_vue_message("car | cars")), R"({NUMBER($count): one => "car"; *other => "cars";})");
  EXPECT_EQ(describe(parse_vue_message("a | b | c | d")), R"("a | b | c | d")");
  EXPECT_EQ(describe(parse_vue_message("Hi {name}")), R"("Hi " $name)");
  EXPECT_EQ(describe(parse_yaml_value("Hi %{name}", true)), R"("Hi " $name)");
  EXPECT_EQ(describe(parse_yaml_value("%count% left, {x}", true)), R"($count " left, " $x)");
  EXPECT_EQ(describe(parse_yaml_value("50% off {item}", false)), R"("50% off " $item)");
  EXPECT_EQ(describe(parse_yaml_value("Hi {name}", false)), R"("Hi " $name)");
  EXPECT_TRUE(is_ruby_placeholder_name("_a-1"));
  EXPECT_FALSE(is_ruby_placeholder_name("1a"));
  EXPECT_FALSE(is_ruby_placeholder_name(""));
}

}  // namespace
}  // namespace lingrove
