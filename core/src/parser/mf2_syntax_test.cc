/*
 * Pins down what callers of parse_message and problem_text can observe: which bodies parse, what
 * tree they give, and which codes, offsets and kinds come back. The table tests feed each body to
 * a separate parse_message call, so rows share no state and their order does not matter. Syntax
 * rows expect no message and exactly one problem, while data-model rows expect a message together
 * with its full list of problems. The structure tests compare whole parts through the defaulted
 * equality of the syntax types, so a field added to those types takes part in these comparisons
 * too. On failure, SCOPED_TRACE names the body and describe prints what the parser returned.
 */
#include "parser/mf2_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lingrove::mf2 {
namespace {

// An expected problem, written code first: {7, 3} means code 7 at byte 3. The kind is left out
// because each table checks it separately.
struct ProblemAt {
  std::uint16_t code;
  std::size_t offset;
};

// Renders a result on one line for failure output, for example "no message [7@3]" for a missing
// space at byte 3. A problem without an offset shows "-" in place of the number, so it cannot be
// mistaken for offset 0.
std::string describe(const ParseResult& result) {
  std::string text = result.message ? "message" : "no message";
  for (const Problem& p : result.problems) {
    text += " [" + std::to_string(p.code) + "@" + (p.offset ? std::to_string(*p.offset) : "-") + "]";
  }
  return text;
}

// Each body breaks the grammar, and parsing must stop at the first error: no message and a single
// problem. In "{$x:number}" the brace, "$" and "x" take bytes 0 to 2, so the missing space is
// reported at the ":" on byte 3.
TEST(Mf2Syntax, EachSyntaxRuleHasItsCodeAndOffset) {
  struct Case {
    // A std::string rather than a C string, because the NUL rows need an explicit length. "text
    // past a word" has 16 characters, so length 17 keeps the NUL at offset 16.
    std::string body;
    ProblemAt expected;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), {1, 1}},
      {std::string("text past a word\0", 17), {1, 16}},
      {"Hello }", {2, 6}},
      {"{{a}b}}", {2, 3}},
      {"trailing \\", {3, 9}},
      {"bad \\n escape", {3, 4}},
      {"{|a\\x|}", {3, 3}},
      {"Hi {$x", {4, 3}},             // reported at the opening brace
      {"Hi {$x :f opt=1", {4, 3}},
      {"{{ {$x :f", {4, 3}},
      {"Hello { }", {5, 6}},
      {"{}", {5, 0}},
      {"{!x}", {6, 1}},
      {"{|foo| #markup}", {6, 7}},
      {"{$x option}", {6, 4}},
      {"{#b/ }", {6, 3}},             // "/" belongs right before "}"
      {"{/b/}", {6, 3}},              // a close cannot be standalone
      {"{$x @a :f}", {6, 7}},         // the function comes before attributes
      {"{$x:number}", {7, 3}},
      {"{42:func}", {7, 3}},
      {"{|foo|@bar}", {7, 6}},
      {"{:func@bar}", {7, 6}},
      {"{$x @a@b}", {7, 6}},
      {".local$x = {1} {{}}", {7, 6}},
      {".input {$x :f} .match$x * {{}}", {7, 21}},
      {".input {$x :f} .match $x* {{}}", {7, 24}},
      {".input {$x :f} .input {$y :f} .match $x $y ** {{}}", {7, 44}},
      {"{$}", {8, 2}},
      {"{:} x", {8, 2}},
      {"{:ns:}", {8, 5}},
      {"{::f}", {8, 2}},
      {"{:f :opt=x}", {8, 4}},
      {"{#}", {8, 2}},
      {"{:f opt}", {9, 7}},
      {"{|42| :number minimumFractionDigits 2}", {9, 36}},
      {".local $x {1} {{}}", {9, 10}},
      {"{:f opt=}", {10, 8}},
      {"{:f opt=:g}", {10, 8}},
      {"{$x @a=$y}", {11, 7}},
      {"{$x @a=}", {11, 7}},
      {"{|open", {12, 1}},
      {"{|literal} end", {12, 1}},
      {".", {13, 0}},
      {".inputx {$x} {{}}", {13, 0}},
      {".Input {$x} {{}}", {13, 0}},  // keywords are case-sensitive
      {"  .5 apples", {13, 2}},       // "." after leading white space starts a complex message
      {".local $x = x {{}}", {14, 12}},
      {".local $x = |x| {{}}", {14, 12}},
      {".input $x {{}}", {15, 7}},
      {".input {|lit| :f} {{}}", {15, 8}},
      {".input {:f} {{}}", {15, 8}},
      {".local x = {1} {{}}", {16, 7}},
      {".local {1} {{}}", {16, 7}},
      {".local $x = {1}", {17, 15}},
      {".local $x = {1} hello", {17, 16}},
      {".input {$x} {$x}", {17, 12}},
      {"{{body}} more", {18, 9}},
      {"{{}}}", {18, 4}},
      {".input {$x :f} .match $x * {{a}} }", {18, 33}},
      {"{{body", {19, 0}},
      {"{{missing end brace}", {19, 0}},
      {".input {$x :f} .match $x * {{a}", {19, 27}},
      {".match", {20, 6}},
      {".match * {{}}", {20, 7}},
      {".match {$x :f} * {{}}", {20, 7}},
      {".input {$x :f} .match $x", {21, 24}},
      {".input {$x :f} .match $x {{a}}", {22, 25}},
      {".input {$x :f} .match $x * {{a}} {{b}}", {22, 33}},
      {".input {$x :f} .match $x *", {23, 26}},
      {".input {$x :f} .match $x * a {{b}} * b", {23, 38}},
      {".input {$x :f} .match $x * {$x} {{}}", {23, 27}},
      {".input {#b} {{}}", {24, 8}},
      {".local $x = {/b} {{}}", {24, 13}},
      {"{@a}", {25, 1}},
      {"{ @misplaced = attribute }", {25, 2}},
      // Bidi marks are not white space where white space is required.
      {".local $x = {1 :number}.match $x\u061C1 {{one}}* {{other}}", {7, 34}},
      // Bidi marks may wrap a name but not sit inside one.
      {".local $foo\u200Ebar = {5} {{}}", {9, 14}},
      // Ill-formed UTF-8 is one unexpected character.
      {"caf\xC3", {6, 3}},
      {"ok {|\xFF|}", {6, 5}},
      {"a longer text, then caf\xC3", {6, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ParseResult result = parse_message(c.body);
    EXPECT_FALSE(result.message.has_value()) << describe(result);
    // Must be fatal, since the checks below index problems[0]. A failure here ends the whole test,
    // so later rows do not run.
    ASSERT_EQ(result.problems.size(), 1u) << describe(result);
    EXPECT_EQ(result.problems[0].code, c.expected.code) << describe(result);
    EXPECT_EQ(result.problems[0].kind, ProblemKind::Syntax);
    // The parser's offset is optional and the expected one is a plain number, so an absent offset
    // compares unequal and fails too.
    EXPECT_EQ(result.problems[0].offset, c.expected.offset) << describe(result);
  }
}

// The counterpart of the error table: each body must give a message and no problems at all.
TEST(Mf2Syntax, AcceptsWhatTheGrammarAllows) {
  // Many rows sit right beside a rejected form. "{#a/}" is accepted while "{#b/ }" is not, and
  // ".input{$x}{{}}" shows that no space is needed before "{", whereas ".local$x" fails for lack
  // of one. Rows with a matcher also need annotated selectors, a catch-all variant and distinct
  // keys, or they would parse but still list data-model problems.
  const std::vector<std::string> bodies = {
      "",
      "   ",
      "Hello, world.",
      "@user | pipe . dot",
      "\\\\ \\{ \\} \\|",
      "hello {world} {|quoted world|} {$place-.} {0E-1} {-0} {+1} {.5}",
      "{a :f} {a :u:f} {$x :ns:func option=value ns:option=$v} {:f} {:f k = v}",
      "{ a } {a @c} {a @c = d} {:f @c} {$x @a=|b| @c}",
      "{#tag} {#tag foo=bar @a} {#img alt=|Cancel| /} {#a/} {/tag foo=bar} { /a }",
      "{||} {|a\\\\|} {|\\|pipe\\|| } {|{braces}|}",
      "{{}}",
      "  {{  padded  }}  ",
      ".input{$x}{{}}",
      ".input{$x}.input{$y}{{}}",
      ".local $x ={a}.input{$y}{{}}",
      ".local $x= {a}{{}}",
      ".local $foo = { |horse| }\n{{You have a {$foo}!}}",
      ".input {$count :number}\n.match $count\none {{You have {$count} notification.}}\n*   {{You have "
      "{$count} notifications.}}",
      ".local $os = {:platform} .match $os windows {{Settings}} * {{Preferences}}",
      ".input {$x :n}.match $x\n1{{a}}*{{b}}",
      ".input {$v :string} .match $v |*| {{star}} * {{other}}",
      ".input {$a :number} .input {$b :number} .match $a $b 0 0 {{}} 0 one {{}} one * {{}} * * {{}}",
      ".input {$x :number} .local $y = {$x} .match $y 1 {{one}} * {{other}}",
      // Bidi marks and isolates wherever optional white space may go, and around names.
      "  \u061C Hello world!",
      "\u200E .local $x = {1} {{ {$x}}}",
      ".local $x = {1} \u200F {{ {$x}}} \u2066",
      ".input \u2067 {$x :number} {{hello}}",
      ".local $x \u2068 = \u2069 {1} {{hello}}",
      ".local\u2067 $x = {1} {{hello}}",
      ".local $x = {1 :number}.match $x \u061C1 {{one}}* {{other}}",
      ".local $x = {1 :number} .local $y = {$x :number}.match $x $y\n1\u200E 1 {{one}}* * {{other}}",
      "{\u200E hello \u200F} {1 \u200E :number \u200F} {\u200F #b \u200E } {\u200F /b \u200E }",
      "{1 :number minimumFractionDigits\u200F=\u200E1 } {1 :number @locale\u200F=\u200Een }",
      ".local $\u200Efoo\u200F = {3} {{{$\u200Efoo\u200F}}}",
      // The wide name alphabet, and white space beyond ASCII.
      "{$café :ns:función ünï=ßß}\u3000{\u3000$x\u3000}",
      "text\twith\r\ncontrol \x01 characters",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const ParseResult result = parse_message(body);
    EXPECT_TRUE(result.message.has_value()) << describe(result);
    // Checking the message alone would not be enough, because a body that breaks data-model rules
    // still returns one.
    EXPECT_TRUE(result.problems.empty()) << describe(result);
  }
}

// White space at both ends of a simple message is content and must survive. An escape does not
// split a run either: "  a \{b\} " becomes the single part "  a {b} ".
TEST(Mf2Syntax, SimpleMessageKeepsItsWhiteSpaceAndMergesTextRuns) {
  const ParseResult result = parse_message("  a \\{b\\} {$x} c\\\\d  ");
  ASSERT_TRUE(result.message);
  // The empty braces in Expression stand for no function and no attributes.
  const Pattern expected = {Text{"  a {b} "}, Expression{VariableRef{"x"}, {}, {}}, Text{" c\\d  "}};
  EXPECT_EQ(std::get<Pattern>(result.message->body), expected);

  // An empty body is well-formed and gives a pattern with no parts, not one part holding empty
  // text.
  const ParseResult empty = parse_message("");
  ASSERT_TRUE(empty.message);
  EXPECT_TRUE(std::get<Pattern>(empty.message->body).empty());
}

// Builds one body that uses both declaration kinds, a matcher and all three markup kinds, then
// compares the tree piece by piece. In "{{{#b" the first two braces open the quoted pattern and
// the third opens the placeholder.
TEST(Mf2Syntax, ComplexMessageStructure) {
  const ParseResult result = parse_message(
      " .input {$n :number minimumFractionDigits=2 @dev=note}\n"
      ".local $who = {|Ann \\| Bo| @a}\n"
      ".match $n\n"
      "0 {{none}}\n"
      "|one| {{{#b href=$who}{$who}{/b}}}\n"
      "* {{{#br/}{:datetime}}}\n");
  ASSERT_TRUE(result.message) << describe(result);
  EXPECT_TRUE(result.problems.empty()) << describe(result);
  const Message& m = *result.message;

  // Fatal, because the elements are indexed below. The same holds for the variant count further
  // down.
  ASSERT_EQ(m.declarations.size(), 2u);
  // An input declaration holds its variable twice, as the declared name and as the operand of its
  // expression.
  const Declaration input{Declaration::Kind::Input, "n",
                          Expression{VariableRef{"n"},
                                     FunctionRef{"number", {Option{"minimumFractionDigits", Literal{"2", false}}}},
                                     {Attribute{"dev", Literal{"note", false}}}}};
  EXPECT_EQ(m.declarations[0], input);
  // The value is stored with its escape resolved, "Ann \| Bo" becoming "Ann | Bo", and the quoted
  // flag records the pipes. "@a" has no "=", so its value is absent rather than empty.
  const Declaration local{Declaration::Kind::Local, "who",
                          Expression{Literal{"Ann | Bo", true}, std::nullopt, {Attribute{"a", std::nullopt}}}};
  EXPECT_EQ(m.declarations[1], local);

  const Matcher& matcher = std::get<Matcher>(m.body);
  EXPECT_EQ(matcher.selectors, std::vector<std::string>{"n"});
  ASSERT_EQ(matcher.variants.size(), 3u);
  EXPECT_EQ(matcher.variants[0].keys, (std::vector<Key>{Literal{"0", false}}));
  EXPECT_EQ(matcher.variants[0].value, Pattern{Text{"none"}});
  // Literal equality includes the quoted flag, so this key must be marked quoted and the plain 0
  // above must not.
  EXPECT_EQ(matcher.variants[1].keys, (std::vector<Key>{Literal{"one", true}}));
  // The placeholders touch each other, so no text parts appear between them.
  const Pattern second = {Markup{MarkupKind::Open, "b", {Option{"href", VariableRef{"who"}}}, {}},
                          Expression{VariableRef{"who"}, {}, {}}, Markup{MarkupKind::Close, "b", {}, {}}};
  EXPECT_EQ(matcher.variants[1].value, second);
  EXPECT_EQ(matcher.variants[2].keys, std::vector<Key>{CatchAll{}});
  const Pattern third = {Markup{MarkupKind::Standalone, "br", {}, {}},
                         Expression{std::nullopt, FunctionRef{"datetime", {}}, {}}};
  EXPECT_EQ(matcher.variants[2].value, third);
}

// The declaration writes the name composed, the reference writes it decomposed and wrapped in
// direction marks, and both must come out as the same string.
TEST(Mf2Syntax, NamesDropTheirBidiMarksAndCompareInNfc) {
  // "e" + combining acute is the decomposed form of "é".
  const ParseResult result = parse_message(".local $caf\u00E9 = {1 :f} {{{$\u200Ecafe\u0301\u200F :ns:g}}}");
  ASSERT_TRUE(result.message) << describe(result);
  EXPECT_EQ(result.message->declarations[0].name, "caf\u00E9");
  const auto& part = std::get<Expression>(std::get<Pattern>(result.message->body)[0]);
  EXPECT_EQ(std::get<VariableRef>(*part.operand).name, "caf\u00E9");
  EXPECT_EQ(part.function->name, "ns:g");

  // Literals keep their code points, but keys compare by canonical equivalence.
  const ParseResult keys = parse_message(".input {$x :string} .match $x |cafe\u0301| {{a}} caf\u00E9 {{b}} * {{c}}");
  ASSERT_TRUE(keys.message);
  EXPECT_EQ(std::get<Literal>(std::get<Matcher>(keys.message->body).variants[0].keys[0]).value, "cafe\u0301");
  ASSERT_EQ(keys.problems.size(), 1u) << describe(keys);
  // The first key is quoted and the second is not, so quoting does not keep equivalent keys apart
  // either.
  EXPECT_EQ(keys.problems[0].code, kDuplicateVariant);
}

// These bodies are well-formed, so the message must come back along with every broken rule. An
// empty expected list marks a body that looks close to an error but breaks no rule.
TEST(Mf2Syntax, DataModelErrorsAreAllReportedInSourceOrder) {
  struct Case {
    std::string body;
    std::vector<ProblemAt> expected;
  };
  // Offsets point at the offending item: the first key of a bad variant, ".match" when the
  // fallback is missing, the selector without an annotation, the second declaration's variable,
  // the self-reference, or the repeated option name. A fallback needs "*" in every position, so "1
  // *" plus "* 1" still gives 102. In the last row two selectors meet one key per variant, giving
  // 101 at 60 and 67; the second variant also repeats the first, so 107 follows 101 at the same
  // offset 67.
  const std::vector<Case> cases = {
      {".input {$x :f} .match $x 1 2 {{}} * {{}}", {{101, 25}}},
      {".input {$a :f} .input {$b :f} .match $a $b 1 {{}} * * {{}}", {{101, 43}}},
      {".input {$x :f} .match $x 1 {{}} 2 {{}}", {{102, 15}}},
      {".input {$a :f} .input {$b :f} .match $a $b 1 * {{}} * 1 {{}}", {{102, 30}}},
      {".match $x 1 {{}} * {{}}", {{103, 7}}},
      {".input {$x} .match $x * {{}}", {{103, 19}}},
      {".local $x = {|lit|} .match $x * {{}}", {{103, 27}}},
      {".local $y = {$x} .match $y * {{}}", {{103, 24}}},
      {".input {$x :f} .local $y = {$x} .local $z = {$y} .match $z * {{}}", {}},  // annotated through a chain
      {".input {$x} .input {$x} {{}}", {{104, 20}}},
      {".local $x = {1} .input {$x} {{}}", {{104, 24}}},
      {".input {$x} .local $x = {1} {{}}", {{104, 19}}},
      {".local $a = {$b} .local $b = {1} {{}}", {{104, 24}}},  // $b was used, so declared, before
      {".input {$a :f o=$b} .input {$b :f} {{}}", {{104, 28}}},
      {".local $x = {$x} {{}}", {{105, 13}}},
      {".local $x = {1 :f o=$x} {{}}", {{105, 20}}},
      {".input {$x :f o=$x} {{}}", {{105, 16}}},
      {"{:f a=1 b=2 a=3}", {{106, 12}}},
      {"{#b ns:a=1 ns:a=2}", {{106, 11}}},
      {".input {$x :f} .match $x * {{}} * {{}}", {{107, 32}}},
      {".input {$x :f} .match $x 1 {{}} |1| {{}} * {{}}", {{107, 32}}},
      {".input {$x :f} .match $x |*| {{}} * {{}}", {}},  // a quoted "*" is not the catch-all
      // Several problems come back together, ordered by where they are.
      {".input {$x :f o=$x} .local $y = {1 :g p=1 p=2} .match $x $z 1 {{}} 1 {{}}",
       {{105, 16}, {106, 42}, {102, 47}, {103, 57}, {101, 60}, {101, 67}, {107, 67}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ParseResult result = parse_message(c.body);
    ASSERT_TRUE(result.message.has_value()) << describe(result);
    // Guards the indexing below and also catches surplus problems, which the loop over expected
    // entries would never visit.
    ASSERT_EQ(result.problems.size(), c.expected.size()) << describe(result);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(result.problems[i].code, c.expected[i].code) << describe(result);
      EXPECT_EQ(result.problems[i].offset, c.expected[i].offset) << describe(result);
      EXPECT_NE(result.problems[i].kind, ProblemKind::Syntax);
    }
  }
}

// Past a handful of names, options or variants the checks switch to hashing; the rules stay.
TEST(Mf2Syntax, LargeMessagesFollowTheSameRules) {
  // Declares $v0 to $v39, then breaks three rules once each: $v7 is declared again, |12| repeats
  // the key 12, and o3 is given twice.
  std::string body;
  for (int i = 0; i < 40; ++i) body += ".input {$v" + std::to_string(i) + " :f} ";
  // $chain has no function of its own and gets its annotation through $late, so no selector
  // problem may appear.
  body += ".local $v7 = {1} .local $late = {$v39 :f} .local $chain = {$late} .match $chain";
  for (int i = 0; i < 40; ++i) body += " " + std::to_string(i) + " {{}}";
  // The "*" variant supplies the fallback. Its pattern and placeholder stay open while the options
  // are appended, and the final "}}}" closes both.
  body += " |12| {{}} * {{{:f";
  for (int i = 0; i < 40; ++i) body += " o" + std::to_string(i) + "=1";
  body += " o3=2}}}";
  const ParseResult result = parse_message(body);
  ASSERT_TRUE(result.message) << describe(result);
  std::vector<std::uint16_t> codes;
  for (const Problem& p : result.problems) codes.push_back(p.code);
  // Only codes are compared, but their order still matters because problems come in source order:
  // declaration, then variant, then option.
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{kDuplicateDeclaration, kDuplicateVariant, kDuplicateOptionName}))
      << describe(result);
}

// Each body triggers exactly one problem, so its kind is unambiguous. Codes and kinds are not one
// to one: a self-reference, code 105, shares DuplicateDeclaration with code 104. The option row
// repeats the same value, showing that equal values do not excuse a repeated name.
TEST(Mf2Syntax, ProblemKindsFollowTheirCodes) {
  const std::vector<std::pair<std::string, ProblemKind>> cases = {
      {".input {$x :f} .match $x 1 2 {{}} * {{}}", ProblemKind::VariantKeyMismatch},
      {".input {$x :f} .match $x 1 {{}}", ProblemKind::MissingFallbackVariant},
      {".match $x * {{}}", ProblemKind::MissingSelectorAnnotation},
      {".input {$x} .input {$x} {{}}", ProblemKind::DuplicateDeclaration},
      {".local $x = {$x} {{}}", ProblemKind::DuplicateDeclaration},
      {"{:f a=1 a=1}", ProblemKind::DuplicateOptionName},
      {".input {$x :f} .match $x * {{}} * {{}}", ProblemKind::DuplicateVariant},
  };
  for (const auto& [body, kind] : cases) {
    SCOPED_TRACE(body);
    const ParseResult result = parse_message(body);
    ASSERT_EQ(result.problems.size(), 1u) << describe(result);
    EXPECT_EQ(result.problems[0].kind, kind);
  }
}

// A known code decides the text even when its kind has one of its own, as the self-reference case
// shows.
TEST(Mf2Syntax, ProblemTexts) {
  EXPECT_EQ(problem_text(kUnescapedCloseBrace, ProblemKind::Syntax), "literal '}' must be escaped as '\\}'");
  EXPECT_EQ(problem_text(kBadEscape, ProblemKind::Syntax), "'\\' must escape '\\', '{', '|' or '}'");
  EXPECT_EQ(problem_text(kSelfReference, ProblemKind::DuplicateDeclaration),
            "declaration references itself before initialization");
  // Codes outside the table fall back to their kind.
  EXPECT_EQ(problem_text(42, ProblemKind::Syntax), "syntax error");
  // Zero is the default code of a Problem, so one that only has its kind set still gets a useful
  // text.
  EXPECT_EQ(problem_text(0, ProblemKind::MissingFallbackVariant), "missing fallback variant '*'");
  EXPECT_EQ(problem_text(999, ProblemKind::DuplicateVariant), "duplicate variant");
  // The value 7 lies just past the last enumerator. The cast is well defined because the enum has
  // a fixed underlying type, and such a kind gets the generic text.
  EXPECT_EQ(problem_text(999, static_cast<ProblemKind>(7)), "invalid MF2 message");
}

}  // namespace
}  // namespace lingrove::mf2
