/*
 * Feeds small Fluent texts to the parser and compares the messages, terms, comments and
 * diagnostics that come back with values written out by hand. Most tests go through one helper
 * that fixes the path and locale, then look entries up by key and check content, order and source
 * position. Lines and columns count from 1, so the expected numbers depend on the exact line
 * breaks and spaces of the literals. One test reads the same texts in runs of several sizes and
 * requires equal results. The parameterised suites at the end check two position functions
 * directly, without parsing.
 */
#include "parser/fluent_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/source_parser.h"

namespace lingrove {
namespace {

// The path and locale given here reappear in the expected messages, duplicate records and
// diagnostics below, so changing either means changing those too.
ParseOutput parse(std::string_view text) { return parse_fluent_resource(text, "locales/fr/main.ftl", "fr"); }

Pattern text_pattern(std::string text) { return Pattern{Text{std::move(text)}}; }

// Collects the keys in iteration order, so one comparison with a vector checks the order and also
// that no unexpected entry is present.
std::vector<std::string> keys(const OrderedMap<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& [key, message] : messages) out.emplace_back(key);
  return out;
}

TEST(FluentResource, MessageFieldsAndAttachedComment) {
  const ParseOutput out = parse("### Resource\n# Shown on the home page\ngreeting = Hello\n    .title = Hi\n");
  ASSERT_TRUE(out.diagnostics.empty());
  const Message* greeting = out.resource.messages.find("greeting");
  // Must stop the test on failure, because the pointer is dereferenced below.
  ASSERT_NE(greeting, nullptr);
  const Message expected{"greeting", "Shown on the home page", text_pattern("Hello"),
                         OrderedMap<Pattern>{{"title", text_pattern("Hi")}}, "locales/fr/main.ftl", 3, 1};
  EXPECT_EQ(*greeting, expected);
  EXPECT_EQ(out.resource.resource_comments, std::vector<std::string>{"Resource"});

  // The empty line separates the end of the comment from the start of the message, which is enough
  // to leave the message without one.
  const ParseOutput detached = parse("# Shown on the home page\n\ngreeting = Hello\n");
  EXPECT_EQ(detached.resource.messages.find("greeting")->comment, std::nullopt);
}

// Comments of one, two and empty lines, and multi-line texts one after another (a long one, then
// shorter ones, then one between placeables), each with exactly its own text.
TEST(FluentResource, CommentLinesAndMultiLineTextsOneAfterAnother) {
  // The lines of `d` are indented by 4, 4 and 6 spaces. The common 4 are removed, so the last line
  // keeps 2, and the break before the first line is dropped. In `f` the space after "part"
  // survives because a placeable follows it; only spaces at the very end of a pattern are trimmed.
  const ParseOutput out = parse(
      "# One line\na = A\n"
      "# First\n#\n# Third\nb = B\n"
      "#\nc = C\n"
      "d =\n    A rather long first line\n    and a second line\n      indented more\n"
      "e =\n    Short\n    pair\n"
      "f = { $x }\n    middle\n    part { $y }\n    tail\n");
  ASSERT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(out.resource.messages.find("a")->comment, "One line");
  // A bare "#" adds an empty line to the block instead of ending it.
  EXPECT_EQ(out.resource.messages.find("b")->comment, "First\n\nThird");
  // A comment that is present but empty is not the same as no comment: std::nullopt would compare
  // unequal to "" here.
  EXPECT_EQ(out.resource.messages.find("c")->comment, "");
  EXPECT_EQ(out.resource.messages.find("d")->value,
            text_pattern("A rather long first line\nand a second line\n  indented more"));
  EXPECT_EQ(out.resource.messages.find("e")->value, text_pattern("Short\npair"));
  EXPECT_EQ(out.resource.messages.find("f")->value,
            (Pattern{Variable{"x"}, Text{"\nmiddle\npart "}, Variable{"y"}, Text{"\ntail"}}));
}

TEST(FluentResource, CommentsOfOtherLevels) {
  // "## Group" and "### Two" each stand directly above a message, yet neither attaches, since only
  // a single "#" does. Adjacent "###" lines join into one resource comment, while "### Two",
  // further down, starts another.
  const ParseOutput out = parse("### One\n### block\n## Group\na = A\n# standalone\n\n### Two\nb = B\n");
  EXPECT_EQ(out.resource.resource_comments, (std::vector<std::string>{"One\nblock", "Two"}));
  EXPECT_EQ(out.resource.messages.find("a")->comment, std::nullopt);
  EXPECT_EQ(out.resource.messages.find("b")->comment, std::nullopt);
  EXPECT_EQ(out.resource.messages.size(), 2u);
}

TEST(FluentResource, MessageWithAttributesOnlyHasNoValue) {
  const ParseOutput out = parse("login =\n    .placeholder = Name\n    .placeholder = Login name\n    .aria = A\n");
  const Message* login = out.resource.messages.find("login");
  ASSERT_NE(login, nullptr);
  // A message may lack a value as long as it has an attribute, so code that reads `value` has to
  // check it first.
  EXPECT_FALSE(login->value.has_value());
  // A repeated attribute keeps its first place and takes the later pattern.
  EXPECT_EQ(login->attributes,
            (OrderedMap<Pattern>{{"placeholder", text_pattern("Login name")}, {"aria", text_pattern("A")}}));
}

// The attribute line without "=" used to turn the whole entry into junk, losing key07.
TEST(FluentResource, ABrokenAttributeEndsTheMessageBeforeIt) {
  // The third line has 4 spaces, a dot and 9 letters, so the missing "=" is noticed at column 15,
  // where the line ends.
  const ParseOutput out = parse("key07 = Value\n    .ok = Fine\n    .Continued\n\nnext = N\n");
  EXPECT_EQ(keys(out.resource.messages), (std::vector<std::string>{"key07", "next"}));
  const Message* key07 = out.resource.messages.find("key07");
  ASSERT_NE(key07, nullptr);
  EXPECT_EQ(key07->value, text_pattern("Value"));
  EXPECT_EQ(key07->attributes, (OrderedMap<Pattern>{{"ok", text_pattern("Fine")}}));
  // The leftover line cannot start an entry either, but it is reported once, with the attribute's
  // own error.
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].display(),
            "error[E001][fr]: Fluent syntax error: expected '=' after the attribute name at locales/fr/main.ftl:3:15");
}

TEST(FluentResource, RepeatedMessageIsRecordedAndReplacedInPlace) {
  const ParseOutput out = parse("# one\ngreeting = First\nother = O\n\n\n\n\n\ngreeting = Second\n");
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(keys(out.resource.messages), (std::vector<std::string>{"greeting", "other"}));
  const Message* greeting = out.resource.messages.find("greeting");
  EXPECT_EQ(greeting->value, text_pattern("Second"));
  // The replacement is complete: "one" belonged to the first definition and is not carried over.
  EXPECT_EQ(greeting->comment, std::nullopt);
  EXPECT_EQ(greeting->line, 9u);
  ASSERT_EQ(out.resource.duplicates.size(), 1u);
  // The record holds the earlier place first (2:1), then the place of the repeat (9:1).
  EXPECT_EQ(out.resource.duplicates[0],
            (DuplicateEntry{"greeting", "locales/fr/main.ftl", 2, 1, "locales/fr/main.ftl", 9, 1}));
}

TEST(FluentResource, RepeatedTermReplacesWithoutRecord) {
  const ParseOutput out = parse("-brand = One\n-other = O\n-brand = Two\nbrand = message\n");
  EXPECT_TRUE(out.resource.duplicates.empty());
  ASSERT_EQ(out.resource.terms.size(), 2u);
  // Terms are stored without their leading "-", which is why the separate maps for terms and
  // messages matter below.
  EXPECT_EQ(out.resource.terms.entry(0).first, "brand");
  EXPECT_EQ(out.resource.terms.entry(0).second.value, text_pattern("Two"));
  EXPECT_EQ(out.resource.terms.entry(0).second.line, 3u);
  // A message and a term of the same name live apart.
  EXPECT_EQ(out.resource.messages.find("brand")->line, 4u);
}

TEST(FluentResource, SyntaxErrorKeepsNeighboursAndHasAPosition) {
  const ParseOutput out = parse("before = B\nbroken = { $x\n\nafter = A\n-t = {\n");
  EXPECT_EQ(keys(out.resource.messages), (std::vector<std::string>{"before", "after"}));
  ASSERT_EQ(out.diagnostics.size(), 2u);
  const Diagnostic& first = out.diagnostics[0];
  EXPECT_EQ(first.severity, Severity::Error);
  EXPECT_EQ(first.code, DiagnosticCode::SyntaxError);
  EXPECT_EQ(first.message, "Fluent syntax error: expected '}' to close the placeable");
  EXPECT_EQ(first.locale, "fr");
  EXPECT_EQ(first.file, std::filesystem::path("locales/fr/main.ftl"));
  EXPECT_EQ(first.line, 4u);
  EXPECT_EQ(first.column, 1u);
  EXPECT_EQ(first.message_id, std::nullopt);
  EXPECT_EQ(out.diagnostics[1].line, 6u);
  EXPECT_EQ(out.diagnostics[1].column, 1u);
}

TEST(FluentResource, ErrorPositionsThatStepBackWithinALine) {
  // `a` fails at "d"; the next entry starts on that line and fails earlier, at ".".
  std::string text;
  // Each copy is two lines and gives two errors on its second line: `{ b.c` wants "}" at column 5,
  // then `b` read as a message wants "=" at column 2. Positions therefore cannot be found by only
  // counting forward from the previous error.
  for (int i = 0; i < 2000; ++i) text += "a = {\nb.c d\n";
  const ParseOutput out = parse(text);
  ASSERT_EQ(out.diagnostics.size(), 4000u);
  for (std::size_t i = 0; i < out.diagnostics.size(); i += 2) {
    const std::uint64_t line = i + 2;
    ASSERT_EQ(out.diagnostics[i].line, line);
    ASSERT_EQ(out.diagnostics[i].column, 5u);
    ASSERT_EQ(out.diagnostics[i + 1].line, line);
    ASSERT_EQ(out.diagnostics[i + 1].column, 2u);
  }
}

TEST(FluentResource, ExpressionsMapToTheModel) {
  // Some detail is lost on the way to the model: the positional argument of `-brand("pos")` is
  // dropped, and the extra braces around `$nested` disappear. Numbers stay text, so "-1.5" is kept
  // as written.
  const ParseOutput out = parse(
      "k = {-brand(case: \"gen\")}{-brand(\"pos\")}{NUMBER($n, minimumFractionDigits: 2)}"
      "{msg.attr}{\"\\u0041\"}{-1.5}{{$nested}}{F({$s ->\n *[a] A\n})}\n");
  // The streamed message is evaluated only when the assertion fails, so indexing the first
  // diagnostic is fine when the list is empty.
  ASSERT_TRUE(out.diagnostics.empty()) << out.diagnostics[0].message;
  FunctionCall number{"NUMBER", {Variable{"n"}}, {{"minimumFractionDigits", NumberLiteral{"2"}}}};
  const Pattern expected{
      TermReference{"brand", std::nullopt, {{"case", StringLiteral{"gen"}}}},
      TermReference{"brand", std::nullopt, {}},
      number,
      MessageReference{"msg", "attr"},
      StringLiteral{"\\u0041"},
      NumberLiteral{"-1.5"},
      Variable{"nested"},
      // An expression cannot hold a selection: only the selector is kept.
      FunctionCall{"F", {Variable{"s"}}, {}},
  };
  EXPECT_EQ(out.resource.messages.find("k")->value, expected);
}

// The model keeps a literal as written; decode_string_literals gives what a Fluent runtime prints.
// An escape that names no character is an error at its place, and its message is still read.
TEST(FluentResource, StringLiteralsKeepTheirEscapesAndDecodeToTheirText) {
  struct Case {
    std::string_view raw;      // between the quotes of k = a{"..."}b
    std::string_view decoded;  // what the literal stands for
    // Each entry is "line:column message", the form built in the loop below.
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"plain", "plain", {}},
      {"", "", {}},
      {R"(say \"hi\")", "say \"hi\"", {}},
      {R"(a\\b)", "a\\b", {}},
      {R"(\\u0041)", "\\u0041", {}},
      {R"(\u00A0)", "\xC2\xA0", {}},
      {R"(\u00a0\u0041)", "\xC2\xA0" "A", {}},
      {R"(\U01F600)", "\xF0\x9F\x98\x80", {}},
      {R"(\u2068)", "\xE2\x81\xA8", {}},
      {R"(\u004100)", "A00", {}},
      {R"(x\uD800y)", "x\xEF\xBF\xBDy",
       {"1:9 Fluent syntax error: invalid Unicode escape: '\\uD800' is not a Unicode scalar value"}},
      {R"(\uD83D\uDE02)", "\xEF\xBF\xBD\xEF\xBF\xBD",
       {"1:8 Fluent syntax error: invalid Unicode escape: '\\uD83D' is not a Unicode scalar value",
        "1:14 Fluent syntax error: invalid Unicode escape: '\\uDE02' is not a Unicode scalar value"}},
      {R"(\U110000)", "\xEF\xBF\xBD",
       {"1:8 Fluent syntax error: invalid Unicode escape: '\\U110000' is not a Unicode scalar value"}},
      {R"(\U10FFFF)", "\xF4\x8F\xBF\xBF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw));
    // The source string is a temporary that is gone after this statement, so the checks below rely
    // on the output owning its strings.
    const ParseOutput out = parse("k = a{\"" + std::string(c.raw) + "\"}b\n");
    std::vector<std::string> errors;
    for (const Diagnostic& d : out.diagnostics) {
      EXPECT_EQ(d.severity, Severity::Error);
      errors.push_back(std::to_string(*d.line) + ":" + std::to_string(*d.column) + " " + d.message);
    }
    EXPECT_EQ(errors, c.errors);
    const Message* k = out.resource.messages.find("k");
    // An escape that names no character gives an error but does not cost the entry, unlike the
    // unknown escape at the end of this test.
    ASSERT_NE(k, nullptr);
    // Decoding changes the pattern in place and `out` is const, so it works on a copy, compared
    // once before and once after.
    Pattern value = *k->value;
    EXPECT_EQ(value, (Pattern{Text{"a"}, StringLiteral{std::string(c.raw)}, Text{"b"}}));
    decode_string_literals(value);
    EXPECT_EQ(value, (Pattern{Text{"a"}, StringLiteral{std::string(c.decoded)}, Text{"b"}}));
  }
  // Escapes the grammar does not know are syntax errors that lose the entry, as before.
  const ParseOutput unknown = parse("k = {\"\\x41\"}\nl = L\n");
  ASSERT_EQ(unknown.diagnostics.size(), 1u);
  EXPECT_EQ(unknown.diagnostics[0].message, "Fluent syntax error: unknown escape sequence '\\x'");
  // Reading resumes at the next line that can start an entry, so only `k` is lost.
  EXPECT_EQ(keys(unknown.resource.messages), std::vector<std::string>{"l"});
}

TEST(FluentResource, DecodingReachesEveryLiteralOfAPattern) {
  // Places a literal in a positional argument, a named argument, a term argument, a selector, a
  // variant, a doubly braced variant and an attribute, so a walk that misses one of these leaves
  // an escape behind.
  const ParseOutput out = parse(
      "k = {NUMBER(\"\\u0031\", style: \"\\\"p\\\"\")} {-t(case: \"\\\\\")} { \"\\u0061\" ->\n"
      "    [a] {\"\\u00E9\"}\n   *[b] {{\"\\U01F600\"}}\n}\n"
      "    .attr = {F({\"\\u0041\" ->\n *[x] {\"\\uD800\"}\n})}\n");
  // The select nested in a call argument keeps only its selector, but its variants were read.
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].line, 6u);
  EXPECT_EQ(out.diagnostics[0].column, 9u);
  Message k = *out.resource.messages.find("k");
  decode_string_literals(*k.value);
  // Attributes are patterns of their own, so decoding the value does not touch them.
  for (auto& [name, pattern] : k.attributes) decode_string_literals(pattern);
  const Pattern value{
      FunctionCall{"NUMBER", {StringLiteral{"1"}}, {{"style", StringLiteral{"\"p\""}}}},
      Text{" "},
      TermReference{"t", std::nullopt, {{"case", StringLiteral{"\\"}}}},
      Text{" "},
      Select{StringLiteral{"a"},
             {Variant{VariantKey::identifier("a"), false, Pattern{StringLiteral{"\xC3\xA9"}}},
              Variant{VariantKey::identifier("b"), true, Pattern{StringLiteral{"\xF0\x9F\x98\x80"}}}}},
  };
  EXPECT_EQ(*k.value, value);
  EXPECT_EQ(*k.attributes.find("attr"), (Pattern{FunctionCall{"F", {StringLiteral{"A"}}, {}}}));
}

TEST(FluentResource, SelectKeepsVariantOrderAndKeys) {
  // The default variant is third of four and must stay there, with its flag set, rather than move
  // to an end.
  const ParseOutput out = parse(
      "k = { $n ->\n    [one] One\n    [few] Few\n   *[other] {$n} items\n    [0] None\n}\n"
      "nested = {{ $g ->\n *[x] X\n}}\n");
  // The key `0` has to come back as a number key, distinct from an identifier, with its digits
  // kept as text.
  const Select expected{Variable{"n"},
                        {Variant{VariantKey::identifier("one"), false, text_pattern("One")},
                         Variant{VariantKey::identifier("few"), false, text_pattern("Few")},
                         Variant{VariantKey::identifier("other"), true, Pattern{Variable{"n"}, Text{" items"}}},
                         Variant{VariantKey::number("0"), false, text_pattern("None")}}};
  EXPECT_EQ(out.resource.messages.find("k")->value, Pattern{expected});
  // Extra braces around a select do not cost its variants.
  const Select nested{Variable{"g"}, {Variant{VariantKey::identifier("x"), true, text_pattern("X")}}};
  EXPECT_EQ(out.resource.messages.find("nested")->value, Pattern{nested});
}

TEST(FluentResource, DefinitionsAreLocatedWhereTheyAre) {
  // The second line of `intro` looks like a definition of `help`; the real one is on line 4.
  const ParseOutput out = parse("intro =\n    help = is what this text says\n\nhelp = Help\n-t =\n    -t = x\n");
  EXPECT_EQ(out.resource.messages.find("help")->line, 4u);
  EXPECT_EQ(out.resource.terms.find("t")->line, 5u);
}

TEST(FluentResource, ByteOrderMarkAndCrlfPositions) {
  const ParseOutput out = parse("\xEF\xBB\xBF" "a = A\r\nb = {\r\nc = C\r\n");
  EXPECT_EQ(out.resource.messages.find("a")->column, 1u);
  EXPECT_EQ(out.resource.messages.find("c")->line, 3u);
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].line, 3u);
  EXPECT_EQ(out.diagnostics[0].column, 3u);

  const ParseOutput bad_first_line = parse("\xEF\xBB\xBFk v\n");
  ASSERT_EQ(bad_first_line.diagnostics.size(), 1u);
  EXPECT_EQ(bad_first_line.diagnostics[0].column, 3u);

  // Only a leading mark is skipped; a second one is content that does not parse.
  const ParseOutput twice = parse("\xEF\xBB\xBF\xEF\xBB\xBFk = v\n");
  ASSERT_EQ(twice.diagnostics.size(), 1u);
  // The first mark is skipped without being counted, so the second one, where the error lies, is
  // at column 1.
  EXPECT_EQ(twice.diagnostics[0].column, 1u);
  EXPECT_TRUE(twice.resource.messages.empty());
}

TEST(FluentResource, EmptyTextGivesEmptyResource) {
  // Empty text, blank lines alone and a lone byte order mark must all be accepted without a
  // diagnostic.
  for (std::string_view text : {"", "\n\n   \n", "\xEF\xBB\xBF"}) {
    const ParseOutput out = parse(text);
    EXPECT_EQ(out.resource, Resource{});
    EXPECT_TRUE(out.diagnostics.empty());
  }
}

// A large catalogue is read in runs side by side; wherever the runs start, the result must be the
// one a reading from the top gives, including when an entry runs across a run's start.
TEST(FluentResource, RunsReadAsOneReadingFromTheTop) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The checks after the loop pick cases 0 and 1 by index, so new cases belong at the end.
  const std::vector<Case> cases = {
      {"CommentsTermsAndRepeats",
       "### Resource\n\n## Group\n\n# Attached\na = A\n    .title = T\n\n# Detached\n\nb = B { -brand }\n\n"
       "-brand = Brand\n\na = Again\n\n-brand = Other\n\nc = { $n ->\n\n[one] One\n   *[other] Many\n}\n\n"
       "### Trailing\n\nd =\n    First\n\n    Second\n"},
      {"CallArgumentsAcrossAnEmptyLine",
       "a = A\n\nb = { NUMBER($n,\n\nminimumFractionDigits: 2) } left\n\nc = C\n\nd = { DATETIME(\n\ndateStyle: \"long\") }\n"},
      {"JunkAndErrors",
       "a = A\n\nb = { $x\n\nc = C\n\nd = }\n\ne = E\n    .broken\n\nf = F\n\n  g = indented\n\nh = \"\\uD800\" { \"\\uD800\" }\n"},
      {"ByteOrderMarkAndCrlf", "\xEF\xBB\xBF" "a = A\r\n\r\nb = B\n\nc = { \"\\UFFFFFF\" }\n\nd = \xFF\n\ne = E\n"},
      {"RepeatsBackToBackAndLast",
       "a = A1\na = A2\n\n-t = T\n\nb = B\n    .t = T\n\n## Group\n\nc =\n    .only = O\n\n# note\nb = B2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest std::size_t is a run length none of these texts reaches, which makes this the
    // reference reading.
    const ParseOutput whole = parse_fluent_resource_in_runs(c.text, "locales/fr/main.ftl", "fr", std::size_t(-1));
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{20}}) {
      SCOPED_TRACE(run_bytes);
      const ParseOutput runs = parse_fluent_resource_in_runs(c.text, "locales/fr/main.ftl", "fr", run_bytes);
      EXPECT_EQ(runs.resource, whole.resource);
      // Has to be an assertion, because the loop below uses the same index for both lists.
      ASSERT_EQ(runs.diagnostics.size(), whole.diagnostics.size());
      for (std::size_t i = 0; i < runs.diagnostics.size(); ++i) {
        EXPECT_EQ(runs.diagnostics[i].display(), whole.diagnostics[i].display());
        EXPECT_EQ(runs.diagnostics[i].line, whole.diagnostics[i].line);
        EXPECT_EQ(runs.diagnostics[i].column, whole.diagnostics[i].column);
      }
    }
  }
  // The call's argument at the start of its own line is read as part of "b", not as an entry.
  const ParseOutput out = parse_fluent_resource_in_runs(cases[1].text, "locales/fr/main.ftl", "fr", 1);
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(keys(out.resource.messages), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(out.resource.messages.find("c")->line, 7u);
  const ParseOutput repeats = parse_fluent_resource_in_runs(cases[0].text, "locales/fr/main.ftl", "fr", 1);
  // Two names repeat in this case, but only the message `a` leaves a record; the repeated term
  // `-brand` does not.
  EXPECT_EQ(repeats.resource.duplicates.size(), 1u);
  EXPECT_EQ(repeats.resource.messages.find("a")->line, 15u);
  EXPECT_EQ(repeats.resource.resource_comments, (std::vector<std::string>{"Resource", "Trailing"}));
}

struct OffsetCase {
  const char* name;
  std::string text;
  // A byte offset from 0, while the expected position counts from 1 and its column counts
  // characters.
  std::size_t offset;
  TextPosition position;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type. Failures then show the case name instead of a raw dump of the object.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class PositionOfOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(PositionOfOffset, CountsLinesAndCharacters) {
  // In "é😀x", offset 6 is past 2 + 4 bytes, so `x` is in column 3. An offset inside a character
  // gives that character's position, and one past the end gives the end: 99 in "ab\nc" is 2:2.
  EXPECT_EQ(position_of_offset(GetParam().text, GetParam().offset), GetParam().position);
}

// The last argument names each test after its case, so the names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Fluent, PositionOfOffset,
                         testing::Values(OffsetCase{"Start", "abc", 0, {1, 1}},
                                         OffsetCase{"AfterLineFeeds", "a\nb\r\ncd", 7, {3, 3}},
                                         OffsetCase{"AtLineFeed", "ab\ncd", 2, {1, 3}},
                                         OffsetCase{"CharactersNotBytes", "é😀x", 6, {1, 3}},
                                         OffsetCase{"InsideMultiByteCharacter", "a\n😀x", 4, {2, 1}},
                                         OffsetCase{"PastTheEnd", "ab\nc", 99, {2, 2}}),
                         [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

struct SearchCase {
  const char* name;
  std::string text;
  // Written as in the source, so a term is searched for with its leading "-", unlike the keys of
  // the parsed terms.
  std::string key;
  std::uint64_t start;
  // 1:1 is also the answer when nothing is found, so it cannot be told apart from a match at the
  // very start.
  TextPosition position;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class FindEntryPosition : public testing::TestWithParam<SearchCase> {};

TEST_P(FindEntryPosition, FindsTheDefinitionLine) {
  // This works on lines of text and not on parsed entries, so an indented look-alike counts as a
  // match, at 2:5. Its column counts bytes: a two-byte no-break space and a space put `key` in
  // column 4, whereas position_of_offset would count characters.
  EXPECT_EQ(find_entry_position(GetParam().text, GetParam().key, GetParam().start), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Fluent, FindEntryPosition,
    testing::Values(SearchCase{"FirstLine", "k = v\n", "k", 0, {1, 1}},
                    SearchCase{"SpacesAroundEquals", "# c\nkey\t=v", "key", 0, {2, 1}},
                    SearchCase{"LongerIdIsNoMatch", "key-two = a\nkey = b", "key", 0, {2, 1}},
                    SearchCase{"LeadingWhiteSpaceCountsBytes", "x = 1\n\xC2\xA0 key = 2", "key", 0, {2, 4}},
                    SearchCase{"RepeatSearchStartsAfterLastFind", "k = 1\nk = 2\n", "k", 1, {2, 1}},
                    SearchCase{"TermKey", "t = 1\n-t = 2", "-t", 0, {2, 1}},
                    SearchCase{"LookAlikeInsideTextMatches", "a =\n    k = text\nk = real", "k", 0, {2, 5}},
                    SearchCase{"CrlfLines", "a = 1\r\nk = 2\r\n", "k", 0, {2, 1}},
                    SearchCase{"NotFound", "a = 1\nb = 2", "k", 0, {1, 1}},
                    SearchCase{"NotFoundAfterStart", "k = 1\nb = 2", "k", 1, {1, 1}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lingrove
