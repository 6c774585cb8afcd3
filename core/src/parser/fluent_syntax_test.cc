/*
 * Checks the Fluent parser by turning its tree back into a compact string and comparing that with
 * an expected one. A family of dump overloads does the rendering, calling one another down from
 * the resource through patterns and placeables to single expressions, with one output line per
 * entry. Two parameterized suites feed it: valid inputs must give the expected tree and no error,
 * invalid ones must give exactly one error of a given kind and offset plus the expected junk. The
 * tests after them cover what a table row cannot show well, such as spans, nesting limits, moved
 * resources and the decoding of string escapes.
 */
#include "parser/fluent_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lingrove::fluent {
namespace {

// A compact rendering of the tree, so that a case reads as input and expected structure.
std::string quote(std::string_view text) {
  // Line feeds are written as a backslash and n, so one entry stays on one line of the dump.
  // Backslashes, carriage returns and bytes above ASCII pass through unchanged, which is why the
  // expected string of LoneCarriageReturnIsText holds a raw \r.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Patterns, placeables, call arguments and inline expressions contain one another, so the
// overloads are mutually recursive. These two are used before they are defined.
std::string dump(const Pattern& pattern);
std::string dump(const InlineExpression& expression);

std::string dump(const CallArguments& arguments) {
  std::string out = "(";
  // The flag is shared by both loops, so the comma between the last positional and the first named
  // argument comes out right. A trailing comma in the source leaves no trace: F(1,) is rendered as
  // F(1).
  bool first = true;
  for (const auto& argument : arguments.positional) {
    if (!first) out += ", ";
    out += dump(argument);
    first = false;
  }
  for (const auto& argument : arguments.named) {
    if (!first) out += ", ";
    out += std::string(argument.name) + ": " + dump(argument.value);
    first = false;
  }
  return out + ")";
}

// A select becomes {$n -> [one] "One" *[other] "Other"}, with the variants in source order and the
// star on the default one. Other placeables are the expression in braces, so a nested one shows
// double braces, as in {{$x}}.
std::string dump(const Placeable& placeable) {
  if (const auto* select = std::get_if<SelectExpression>(&placeable.expression)) {
    std::string out = "{" + dump(select->selector) + " ->";
    for (const auto& variant : select->variants) {
      out += variant.is_default ? " *[" : " [";
      // The mark tells a number key from an identifier key: [0] in the source is rendered as [#0].
      out += variant.key.kind == VariantKey::Kind::Number ? "#" : "";
      out += std::string(variant.key.value) + "] " + dump(variant.value);
    }
    return out + "}";
  }
  return "{" + dump(std::get<InlineExpression>(placeable.expression)) + "}";
}

// String literals are shown raw and in single quotes, so escapes stay undecoded and a literal
// cannot be mistaken for a text element, which gets double quotes.
std::string dump(const InlineExpression& expression) {
  if (const auto* e = std::get_if<StringLiteral>(&expression)) return "'" + std::string(e->raw) + "'";
  if (const auto* e = std::get_if<NumberLiteral>(&expression)) return std::string(e->value);
  if (const auto* e = std::get_if<FunctionReference>(&expression)) return std::string(e->id) + dump(e->arguments);
  if (const auto* e = std::get_if<MessageReference>(&expression)) {
    return std::string(e->id) + (e->attribute ? "." + std::string(*e->attribute) : "");
  }
  if (const auto* e = std::get_if<TermReference>(&expression)) {
    // Absent arguments give no parentheses, while an empty list that is present gives (), so the
    // two forms stay distinct in the dump.
    return "-" + std::string(e->id) + (e->attribute ? "." + std::string(*e->attribute) : "") +
           (e->arguments ? dump(*e->arguments) : "");
  }
  if (const auto* e = std::get_if<VariableReference>(&expression)) return "$" + std::string(e->id);
  // What remains is a nested placeable, whose own dump adds the inner pair of braces. std::get
  // throws if a new alternative is added to the expression without a branch above.
  return dump(*std::get<Box<Placeable>>(expression));
}

// The space between elements belongs to the dump, not to the value. Spaces of the text itself are
// inside its quotes, so A {"b"} is rendered as "A " {'b'}.
std::string dump(const Pattern& pattern) {
  std::string out;
  for (const auto& element : pattern.elements) {
    if (!out.empty()) out += ' ';
    if (const auto* text = std::get_if<TextElement>(&element)) {
      out += quote(text->value);
    } else {
      out += dump(std::get<Placeable>(element));
    }
  }
  return out;
}

// Each attribute starts with a space, so the result can be appended to an entry directly, and no
// attributes add nothing.
std::string dump_attributes(const std::vector<Attribute>& attributes) {
  std::string out;
  for (const auto& attribute : attributes) out += " ." + std::string(attribute.id) + "=" + dump(attribute.value);
  return out;
}

std::string dump_comment(const std::optional<Comment>& comment) {
  return comment ? " #" + quote(comment->text()) : "";
}

// A message without a value has no equals sign after its name, so attributes alone read as k
// .a="A". An attached comment is put after the entry, although it stands before it in the source.
std::string dump(const Resource& resource) {
  std::string out;
  for (const Entry& entry : resource.body) {
    if (!out.empty()) out += '\n';
    if (const auto* m = std::get_if<Message>(&entry.value)) {
      out += std::string(m->id) + (m->value ? " = " + dump(*m->value) : "") + dump_attributes(m->attributes) +
             dump_comment(m->comment);
    } else if (const auto* t = std::get_if<Term>(&entry.value)) {
      out += "-" + std::string(t->id) + " = " + dump(t->value) + dump_attributes(t->attributes) + dump_comment(t->comment);
    } else if (const auto* c = std::get_if<Comment>(&entry.value)) {
      // The level is used as an index, so the enumerators of the comment level must keep the
      // values 0, 1 and 2 in the order of one, two and three hashes.
      static constexpr const char* kLevel[] = {"#", "##", "###"};
      out += std::string(kLevel[static_cast<int>(c->level)]) + quote(c->text());
    } else {
      out += "junk " + quote(std::get<Junk>(entry.value).content);
    }
  }
  return out;
}

struct TreeCase {
  // Becomes part of the test name, so it has to be unique within its suite and made of letters,
  // digits and underscores.
  const char* name;
  std::string input;
  std::string tree;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class FluentSyntaxTree : public testing::TestWithParam<TreeCase> {};

TEST_P(FluentSyntaxTree, ParsesToExpectedTree) {
  const Resource resource = parse(GetParam().input);
  EXPECT_EQ(dump(resource), GetParam().tree);
  // The streamed part is evaluated only when the check fails, and then there is at least one
  // error, so front() is valid.
  EXPECT_TRUE(resource.errors.empty()) << resource.errors.front().message;
}

// Several rows pin how the common indent is removed. In BlockStartAndCommonIndent the lines are
// indented by 6, 4 and 8 spaces; the smallest, 4, is taken off each, which leaves 2, 0 and 4. Text
// on the line of the equals sign does not take part, nor does a line of spaces alone, which
// becomes an empty line. A placeable in the first column does take part and sets the common indent
// to 0, so four keeps its 4 spaces. A tab is text, not indent. Trailing spaces go at the end of a
// value but stay before a line break inside it.
INSTANTIATE_TEST_SUITE_P(
    Valid, FluentSyntaxTree,
    testing::Values(
        TreeCase{"SimpleMessages", "hello = Hello, world!\nbye=Bye\n  \nempty-ok = x", "hello = \"Hello, world!\"\nbye = \"Bye\"\nempty-ok = \"x\""},
        TreeCase{"SpecialCharactersInline", "a = .Value\nb = *Value [x]\nc = \\u0041 \\ x", "a = \".Value\"\nb = \"*Value [x]\"\nc = \"\\u0041 \\ x\""},
        TreeCase{"TrailingSpacesTrimmedInnerKept", "k =   lead and trail   \nm = a   \n    b   ", "k = \"lead and trail\"\nm = \"a   \\nb\""},
        TreeCase{"MultilineWithBlankLine", "k = A multiline value\n    continued\n\n    and here.\n", "k = \"A multiline value\\ncontinued\\n\\nand here.\""},
        TreeCase{"BlockStartAndCommonIndent", "k =\n      two\n    zero\n        four\n", "k = \"  two\\nzero\\n    four\""},
        TreeCase{"BlankLinesWithSpacesDoNotCountAsIndent", "k =\n\n    a\n  \n    b\n", "k = \"a\\n\\nb\""},
        TreeCase{"UnindentedPlaceableContinuesAndSetsIndentZero",
                 "k =\n{\".\"}\n    four\nl =\n    four\n{\".\"}", "k = {'.'} \"\\n    four\"\nl = \"    four\\n\" {'.'}"},
        TreeCase{"PlaceablesAtLineStarts", "k =\n    A {\"b\"}\n    {\"c\"} d\n    {\"e\"}{\".\"}",
                 "k = \"A \" {'b'} \"\\n\" {'c'} \" d\\n\" {'e'} {'.'}"},
        TreeCase{"TabIsTextNotIndent", "k = a\n    \tb\n", "k = \"a\\n\tb\""},
        TreeCase{"AttributesAnywhere", "k =\n    .a = A\n\n.b = B\n  .c = {$x}", "k .a=\"A\" .b=\"B\" .c={$x}"},
        TreeCase{"ValueAndMultilineAttribute", "k = V\n    .title =\n        Long\n        title\n", "k = \"V\" .title=\"Long\\ntitle\""},
        TreeCase{"Terms", "-brand = Firefox\n    .gender = masculine\n-t = {$a ->\n   *[k] V\n}\n",
                 "-brand = \"Firefox\" .gender=\"masculine\"\n-t = {$a -> *[k] \"V\"}"},
        TreeCase{"Literals", "k = {\"a \\\" b\"}{-3.14}{0}{\"\\U01F602\"}", "k = {'a \\\" b'} {-3.14} {0} {'\\U01F602'}"},
        TreeCase{"References", "k = {msg}{msg.attr}{-term}{$var}{-term(case: \"gen\")}",
                 "k = {msg} {msg.attr} {-term} {$var} {-term(case: 'gen')}"},
        TreeCase{"FunctionCalls",
                 "k = {NUMBER($n, minimumFractionDigits: 2)}{F()}{F(1,)}{F-2_X(\n  \"a\"\n  , msg\n,x: -1\n)}{F ( 1 )}",
                 "k = {NUMBER($n, minimumFractionDigits: 2)} {F()} {F(1)} {F-2_X('a', msg, x: -1)} {F(1)}"},
        TreeCase{"TermWithPositionalAndNamed", "k = { -t(\"p\", a: 1, b: \"x\") }", "k = {-t('p', a: 1, b: 'x')}"},
        TreeCase{"NestedPlaceables", "k = {{$x}}{ { \"y\" } }", "k = {{$x}} {{'y'}}"},
        TreeCase{"BlankInsidePlaceablesIncludesLineEnds", "k = {\n$x\n}\nnext = n", "k = {$x}\nnext = \"n\""},
        TreeCase{"Select",
                 "k = { $n ->\n    [one] One\n    [few] Few\n   *[other] Other {$n}\n    [0] Zero\n}",
                 "k = {$n -> [one] \"One\" [few] \"Few\" *[other] \"Other \" {$n} [#0] \"Zero\"}"},
        TreeCase{"SelectVariantForms",
                 "k =\n    { NUMBER($n) ->\n        [ -1.5 ] a\n       *[x]\n            multi\n            line\n        [y]{\"\"}\n    } tail",
                 "k = {NUMBER($n) -> [#-1.5] \"a\" *[x] \"multi\\nline\" [y] {''}} \" tail\""},
        TreeCase{"SelectorsAllowed", "k = {-t.case ->\n *[a] A\n}{\"s\" ->\n*[b] B\n}{1->\n*[c] C\n}",
                 "k = {-t.case -> *[a] \"A\"} {'s' -> *[b] \"B\"} {1 -> *[c] \"C\"}"},
        TreeCase{"NestedSelect", "k = { 1 ->\n   *[one] { 2 ->\n      *[two] Value\n   }\n}",
                 "k = {1 -> *[one] {2 -> *[two] \"Value\"}}"},
        TreeCase{"Comments",
                 "### Res 1\n### Res 2\n\n## Group\n# Standalone\n\n# Attached 1\n#\n# Attached 3\nk = v\n# Not attached\n## G\nj = w",
                 "###\"Res 1\\nRes 2\"\n##\"Group\"\n#\"Standalone\"\nk = \"v\" #\"Attached 1\\n\\nAttached 3\"\n#\"Not attached\"\n##\"G\"\nj = \"w\""},
        TreeCase{"CommentKeepsSpacesAfterTheFirst", "#   indented\n-t = T", "-t = \"T\" #\"  indented\""},
        TreeCase{"CrlfReadsAsLf", "# c\r\nk = a\r\n    b\r\n\r\n    c\r\n  .at = x\r\nl = {\r\n  $y\r\n}\r\n",
                 "k = \"a\\nb\\n\\nc\" .at=\"x\" #\"c\"\nl = {$y}"},
        TreeCase{"LoneCarriageReturnIsText", "k = a\rb\n", "k = \"a\rb\""},
        TreeCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFk = v", "k = \"v\""},
        TreeCase{"NonAsciiText", "k = Grüße, 世界 😀\n# ça\nl = {\"é\"}", "k = \"Grüße, 世界 😀\"\nl = {'é'} #\"ça\""},
        TreeCase{"EmptyAndBlank", "\n   \n\n", ""}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string input;
  ErrorKind kind;
  // Counted in bytes from the start of the whole input, not of the broken entry. In MissingEquals
  // the first line takes 6 bytes, then key and a space take 4, so the v found in place of the
  // equals sign is at 10.
  std::size_t offset;
  std::string tree;  // junk and the neighbours that survive
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FluentSyntaxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(FluentSyntaxError, BecomesJunkWithOneError) {
  const Resource resource = parse(GetParam().input);
  // Has to stop the test, because the lines below index the first error. The dump shows what the
  // parser made of the input.
  ASSERT_EQ(resource.errors.size(), 1u) << dump(resource);
  EXPECT_EQ(resource.errors[0].kind, GetParam().kind) << resource.errors[0].message;
  EXPECT_EQ(resource.errors[0].offset, GetParam().offset) << resource.errors[0].message;
  EXPECT_FALSE(resource.errors[0].message.empty());
  EXPECT_EQ(dump(resource), GetParam().tree);
}

// The offset depends on the kind of error. A wrong token is reported where it stands, but a
// missing value at the start of the entry, an unterminated string at its opening quote and a bad
// escape at its backslash. TwoDefaults points at the second star, 20, and DuplicateNamed at the
// second name, 13. The junk runs up to the next line that can begin an entry: in
// ErrorLaterInEntryKeepsItsLines the line with $a cannot, so it stays in the junk. In
// UnclosedPlaceableKeepsNextMessage the error is at 15, the first byte of the next message, and
// that message still survives.
INSTANTIATE_TEST_SUITE_P(
    Invalid, FluentSyntaxError,
    testing::Values(
        ErrorCase{"MissingEquals", "a = 1\nkey value\nb = 2", ErrorKind::ExpectedToken, 10, "a = \"1\"\njunk \"key value\\n\"\nb = \"2\""},
        ErrorCase{"IndentedEntry", "  k = v\n\n# c\nk = v", ErrorKind::ExpectedEntryStart, 0, "junk \"  k = v\\n\\n\"\nk = \"v\" #\"c\""},
        ErrorCase{"NonAsciiIdentifierAndFollowers", "ą=x\nć=y\n\nk = v", ErrorKind::ExpectedEntryStart, 0, "junk \"ą=x\\nć=y\\n\\n\"\nk = \"v\""},
        ErrorCase{"NoValue", "k =\nl = v", ErrorKind::ExpectedMessageValue, 0, "junk \"k =\\n\"\nl = \"v\""},
        ErrorCase{"TermWithoutValue", "-t =\n    .a = x\n", ErrorKind::ExpectedTermValue, 0, "junk \"-t =\\n    .a = x\\n\""},
        // An attribute that fails ends the message before it; only its line is junk.
        ErrorCase{"AttributeWithoutValue", "k = v\n    .a =\nl = w", ErrorKind::ExpectedValue, 14, "k = \"v\"\njunk \"    .a =\\n\"\nl = \"w\""},
        ErrorCase{"AttributeWithoutEquals", "-t = v\n    .a = x\n    .Continued\n", ErrorKind::ExpectedToken, 32, "-t = \"v\" .a=\"x\"\njunk \"    .Continued\\n\""},
        ErrorCase{"DotLineIsNotText", "k =\n    .Value\n", ErrorKind::ExpectedToken, 14, "junk \"k =\\n    .Value\\n\""},
        ErrorCase{"CommentWithoutSpace", "#no space\nk = v", ErrorKind::ExpectedCommentSpace, 1, "junk \"#no space\\n\"\nk = \"v\""},
        ErrorCase{"FourHashes", "#### x\n", ErrorKind::ExpectedCommentSpace, 3, "junk \"#### x\\n\""},
        ErrorCase{"ClosingBraceInText", "k = a } b\n", ErrorKind::UnbalancedClosingBrace, 6, "junk \"k = a } b\\n\""},
        ErrorCase{"UnclosedPlaceableKeepsNextMessage", "k = Hi { $name\nnext = ok", ErrorKind::ExpectedToken, 15,
                  "junk \"k = Hi { $name\\n\"\nnext = \"ok\""},
        ErrorCase{"ErrorLaterInEntryKeepsItsLines", "k = {FOO(\n$a\n  b)}\nl = v", ErrorKind::ExpectedToken, 15,
                  "junk \"k = {FOO(\\n$a\\n  b)}\\n\"\nl = \"v\""},
        ErrorCase{"EmptyPlaceable", "k = {}", ErrorKind::ExpectedExpression, 5, "junk \"k = {}\""},
        ErrorCase{"LowerCaseFunction", "k = {number($n)}", ErrorKind::LowerCaseFunctionName, 5, "junk \"k = {number($n)}\""},
        ErrorCase{"MessageAttributeCalled", "k = {m.a()}", ErrorKind::ExpectedToken, 8, "junk \"k = {m.a()}\""},
        ErrorCase{"TermAttributeAsPlaceable", "k = {-t.a}", ErrorKind::TermAttributeAsPlaceable, 5, "junk \"k = {-t.a}\""},
        ErrorCase{"MessageAsSelector", "k = {m ->\n *[a] A\n}", ErrorKind::MessageReferenceAsSelector, 5, "junk \"k = {m ->\\n *[a] A\\n}\""},
        ErrorCase{"MessageAttributeAsSelector", "k = {m.x ->\n *[a] A\n}", ErrorKind::MessageAttributeAsSelector, 5,
                  "junk \"k = {m.x ->\\n *[a] A\\n}\""},
        ErrorCase{"TermAsSelector", "k = {-t ->\n *[a] A\n}", ErrorKind::TermReferenceAsSelector, 5, "junk \"k = {-t ->\\n *[a] A\\n}\""},
        ErrorCase{"PlaceableAsSelector", "k = {{$x} ->\n *[a] A\n}", ErrorKind::PlaceableAsSelector, 5,
                  "junk \"k = {{$x} ->\\n *[a] A\\n}\""},
        ErrorCase{"VariantsOnSameLine", "k = {$x -> *[a] A}", ErrorKind::ExpectedLineEndAfterArrow, 11, "junk \"k = {$x -> *[a] A}\""},
        ErrorCase{"NoVariants", "k = {$x ->\n}", ErrorKind::ExpectedVariant, 11, "junk \"k = {$x ->\\n}\""},
        ErrorCase{"NoDefault", "k = {$x ->\n [a] A\n}", ErrorKind::MissingDefaultVariant, 12, "junk \"k = {$x ->\\n [a] A\\n}\""},
        ErrorCase{"TwoDefaults", "k = {$x ->\n *[a] A\n *[b] B\n}", ErrorKind::MultipleDefaultVariants, 20,
                  "junk \"k = {$x ->\\n *[a] A\\n *[b] B\\n}\""},
        ErrorCase{"VariantWithoutValue", "k = {$x ->\n *[a]\n}", ErrorKind::ExpectedValue, 16, "junk \"k = {$x ->\\n *[a]\\n}\""},
        ErrorCase{"BadVariantKey", "k = {$x ->\n *[\"a\"] A\n}", ErrorKind::ExpectedVariantKey, 14, "junk \"k = {$x ->\\n *[\\\"a\\\"] A\\n}\""},
        ErrorCase{"BraceOnVariantLine", "k = {$x ->\n *[a] A}", ErrorKind::ExpectedLineEndBeforeBrace, 18, "junk \"k = {$x ->\\n *[a] A}\""},
        ErrorCase{"ArrowWithoutSpace", "k = {$x->\n *[a] A\n}", ErrorKind::ExpectedToken, 8, "junk \"k = {$x->\\n *[a] A\\n}\""},
        ErrorCase{"PositionalAfterNamed", "k = {F(a: 1, $b)}", ErrorKind::PositionalAfterNamedArgument, 13, "junk \"k = {F(a: 1, $b)}\""},
        ErrorCase{"DuplicateNamed", "k = {F(a: 1, a: 2)}", ErrorKind::DuplicateNamedArgument, 13, "junk \"k = {F(a: 1, a: 2)}\""},
        ErrorCase{"NamedNeedsLiteral", "k = {F(a: $b)}", ErrorKind::ExpectedLiteral, 10, "junk \"k = {F(a: $b)}\""},
        ErrorCase{"DoubleComma", "k = {F(1,,)}", ErrorKind::ExpectedExpression, 9, "junk \"k = {F(1,,)}\""},
        ErrorCase{"NumberWithoutFraction", "k = {1.}", ErrorKind::ExpectedDigit, 7, "junk \"k = {1.}\""},
        ErrorCase{"UnterminatedString", "k = {\"abc\n}", ErrorKind::UnterminatedString, 5, "junk \"k = {\\\"abc\\n}\""},
        ErrorCase{"UnknownEscape", "k = {\"\\n\"}", ErrorKind::UnknownEscape, 6, "junk \"k = {\\\"\\n\\\"}\""},
        ErrorCase{"ShortUnicodeEscape", "k = {\"\\u41\"}", ErrorKind::InvalidUnicodeEscape, 6, "junk \"k = {\\\"\\u41\\\"}\""},
        ErrorCase{"ShortLongUnicodeEscape", "k = {\"\\U1F602\"}", ErrorKind::InvalidUnicodeEscape, 6, "junk \"k = {\\\"\\U1F602\\\"}\""},
        ErrorCase{"InvalidUtf8InText", "k = a\xC3(b\nl = v", ErrorKind::InvalidUtf8, 5, "junk \"k = a\xC3(b\\n\"\nl = \"v\""},
        ErrorCase{"InvalidUtf8InComment", "# \xFF\nl = v", ErrorKind::InvalidUtf8, 2, "junk \"# \xFF\\n\"\nl = \"v\""},
        ErrorCase{"InvalidUtf8InString", "k = {\"\xED\xA0\x80\"}", ErrorKind::InvalidUtf8, 6, "junk \"k = {\\\"\xED\xA0\x80\\\"}\""},
        ErrorCase{"TermNeedsName", "- x = y\nk = v", ErrorKind::ExpectedIdentifier, 1, "junk \"- x = y\\n\"\nk = \"v\""},
        ErrorCase{"JunkDetachesComment", "# about k\nk = {\n", ErrorKind::ExpectedExpression, 16, "#\"about k\"\njunk \"k = {\\n\""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The open brace of b must not swallow the line of c, and the comment after the broken d still
// attaches to e. Errors come in source order, so their offsets increase.
TEST(FluentSyntax, EveryBrokenEntryGetsItsOwnErrorAndNeighboursSurvive) {
  const std::string text = "a = 1\nb = {\nc = 3\nd = }\n# x\ne = 5\n";
  const Resource resource = parse(text);
  EXPECT_EQ(dump(resource), "a = \"1\"\njunk \"b = {\\n\"\nc = \"3\"\njunk \"d = }\\n\"\ne = \"5\" #\"x\"");
  ASSERT_EQ(resource.errors.size(), 2u);
  EXPECT_LT(resource.errors[0].offset, resource.errors[1].offset);
}

TEST(FluentSyntax, RepeatedNamedArgumentAmongMany) {
  std::string call = "k = {F(";
  for (int i = 0; i < 40; ++i) call += "a" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  // The names a0 to a39 are all different, though a3 is a prefix of a30 to a39, so this also shows
  // that whole names are compared. The comma left by the loop before the closing parenthesis is
  // allowed.
  EXPECT_TRUE(parse(call + ")}").errors.empty());
  // Repeats a name from early in the list and the very last one, so the search for duplicates has
  // to cover the full list.
  for (const char* repeated : {"a3", "a39"}) {
    const Resource resource = parse(call + repeated + ": 1)}");
    ASSERT_EQ(resource.errors.size(), 1u) << repeated;
    EXPECT_EQ(resource.errors[0].kind, ErrorKind::DuplicateNamedArgument);
    // The repeated name is appended directly to call, so it begins at the offset equal to the
    // length of call.
    EXPECT_EQ(resource.errors[0].offset, call.size());
  }
}

// The end of a span is exclusive and takes in the line end. The comment fills bytes 0 to 3 and k =
// v with its line feed bytes 4 to 9; the empty line at byte 10 belongs to neither entry, so the
// term starts at 11.
TEST(FluentSyntax, SpansLocateEntries) {
  const std::string text = "# c\nk = v\n\n-t = x\n    y\n";
  const Resource resource = parse(text);
  ASSERT_EQ(resource.body.size(), 2u);
  EXPECT_EQ(resource.body[0].span, (Span{4, 10}));  // the message, not its comment
  EXPECT_EQ(resource.body[1].span, (Span{11, text.size()}));
}

TEST(FluentSyntax, DeepNestingIsAnErrorNotACrash) {
  // These are three routes into recursion: placeables, call arguments and variant values. Without
  // a depth limit, 100000 levels could exhaust the stack.
  for (const std::string& open : {std::string("{"), std::string("{F("), std::string("{$x ->\n*[a] ")}) {
    std::string text = "k = ";
    for (int i = 0; i < 100000; ++i) text += open;
    text += "\nnext = v\n";
    const Resource resource = parse(text);
    ASSERT_EQ(resource.errors.size(), 1u) << open;
    EXPECT_EQ(resource.errors[0].kind, ErrorKind::NestingTooDeep) << open;
    // Line feeds inside junk are escaped by quote, so the last real one separates the junk from
    // the entry after it. That entry must survive the failed nesting.
    EXPECT_EQ(dump(resource).substr(dump(resource).rfind('\n') + 1), "next = \"v\"") << open;
  }
  // Nesting up to the limit is fine.
  std::string text = "k = ";
  // Exactly kMaxNestingDepth braces are accepted, so the limit is inclusive. Moving the check in
  // the parser by one level would fail here.
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i) text += "{";
  text += "$x";
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i) text += "}";
  EXPECT_TRUE(parse(text).errors.empty());
}

// The value joins two lines with the indent taken out, so this text appears nowhere in the input
// and cannot be a plain slice of it. It has to stay valid when the resource is returned from the
// lambda and when the growing vector relocates its elements.
TEST(FluentSyntax, TreeOutlivesMovesOfTheResource) {
  const std::string text = "k =\n    line one\n    line two\n";
  Resource moved = [&] {
    Resource resource = parse(text);
    return resource;
  }();
  std::vector<Resource> many;
  for (int i = 0; i < 3; ++i) many.push_back(parse(text));
  EXPECT_EQ(dump(moved), "k = \"line one\\nline two\"");
  EXPECT_EQ(dump(many[0]), dump(moved));
}

TEST(FluentSyntax, UnescapeStringLiteral) {
  EXPECT_EQ(unescape_string_literal(R"(a\"b\\c)"), "a\"b\\c");
  EXPECT_EQ(unescape_string_literal(R"(\u0041\u00e9\U01F602)"), "Aé😂");
  // The short form takes exactly four hex digits, so the two zeros after 0041 are ordinary text.
  EXPECT_EQ(unescape_string_literal(R"(\u004100)"), "A00");
  // A surrogate and a number above 10FFFF name no character; each becomes U+FFFD, the three bytes
  // EF BF BD.
  EXPECT_EQ(unescape_string_literal(R"(\uD800|\U110000)"), "\xEF\xBF\xBD|\xEF\xBF\xBD");
  EXPECT_EQ(unescape_string_literal("plain {"), "plain {");
  EXPECT_EQ(unescape_string_literal(R"(\)"), "\\");
  EXPECT_EQ(unescape_string_literal(R"(\u12)"), "\\u12");
}

TEST(FluentSyntax, UnescapeInPlaceFromAnOffset) {
  std::string text = R"(keep \" then \"\u00e9\\)";
  const char* buffer = text.data();
  unescape_string_literal_in_place(text, 7);
  EXPECT_EQ(text, "keep \\\" then \"\xC3\xA9\\");
  EXPECT_EQ(text.data(), buffer);
}

TEST(FluentSyntax, FindsEscapesThatNameNoCharacter) {
  // These are the valid neighbours of the gaps: the last code point before the surrogates, the
  // first after them and the highest one there is.
  EXPECT_EQ(find_non_scalar_escape(R"(\uD7FF\uE000\U10FFFF)"), std::string_view::npos);
  EXPECT_EQ(find_non_scalar_escape(R"(ab\uD800)"), 2u);
  // The search starts past the first backslash, so it skips the escape at 0 and finds the one at
  // 6. The result counts from the start of the string, not from the starting offset, and the two
  // halves are not joined into a pair.
  EXPECT_EQ(find_non_scalar_escape(R"(\uDBFF\uDC00)", 1), 6u);
  EXPECT_EQ(find_non_scalar_escape(R"(\U110000)"), 0u);
  // An escaped backslash is not the start of an escape.
  EXPECT_EQ(find_non_scalar_escape(R"(\\uD800)"), std::string_view::npos);
  // The escaped quote takes two bytes, and the search goes on right after it.
  EXPECT_EQ(find_non_scalar_escape(R"(\"\uD800)"), 2u);
}

}  // namespace
}  // namespace lingrove::fluent
