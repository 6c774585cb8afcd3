/*
 * Checks the readers that turn PHP array files and Laravel JSON files into translation entries,
 * and the parser for Laravel's plural and placeholder syntax. Reader tests pass a source text to
 * run_reader and compare the entries, rendered one per line as a dotted key, the value's parts
 * and, after '#', the attached comment. In a rendered value, quoted parts are literal text, $name
 * is a placeholder and a braced list is a plural selection whose default form carries '*'. Parser
 * cases skip the reader and render the parsed message with describe, so both kinds share one
 * notation.
 */
#include <gtest/gtest.h>

#include "importers/conversions.h"
#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"

namespace lingrove {
namespace {

using text_import_testing::describe;
using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

// The keyword matches in any case, and an array assigned before it yields nothing. Numbers, calls
// and constants are passed over without an error. The keyless inner array adds no key segment, so
// its member is named just "keyless", and the stray ']' inside array( ) does not end "long", as
// long.e shows.
TEST(ImportPhpArray, ReadsTheReturnedArrayLiteral) {
  const std::string text =
      "<?php\n"
      "// file header\n"
      "$unused = ['x' => 'not returned'];\n"
      "RETURN [\n"
      "    // Greeting\n"
      "    // shown first\n"
      "    'a' => 'It\\'s :name',\n"
      "    /* dropped with the nested array */\n"
      "    'nested' => [\n"
      "        \"b\" => \"Line\\n\", # after b\n"
      "        'c' => 'one' . 'two' . \"three\",\n"
      "    ],\n"
      "    'num' => 42,\n"
      "    'call' => trans('x', ['y' => 'z']),\n"
      "    'const' => SOME_CONSTANT,\n"
      "    'long' => array(\n"
      "        'd' => 'D', ] 'e' => 'return inside a string',\n"
      "    ),\n"
      "    'plural' => '{0} None|{1} One|[2,*] :count many',\n"
      "    ['keyless' => 'joins the outer array'],\n"
      "    'after' => 'ends'\n"
      "];\n";
  auto run = run_reader(import_php_array, text);
  ASSERT_TRUE(run.result);
  // Comment lines before a member are joined by a line feed. One that follows a comma belongs to
  // the next member even when it stands on the previous member's line: "# after b" lands on
  // nested.c.
  EXPECT_EQ(run.lines(), (Lines{"a = \"It's \" $name # Greeting\nshown first", "nested.b = \"Line\n\"",
                                "nested.c = \"onetwothree\" # after b", "long.d = \"D\"",
                                "long.e = \"return inside a string\"",
                                "plural = {$count: zero => \"None\"; one => \"One\"; *other => $count \" many\";}",
                                "keyless = \"joins the outer array\""}));
}

// A string with escapes is decoded into the lexer's one buffer, which the next string takes over:
// each value must be whole whatever is lexed after it.
TEST(ImportPhpArray, EscapedStringsNextToOtherStrings) {
  struct Case {
    std::string_view members;
    std::string_view expected;
  };
  // Two strings without a dot between them do not join, so the second case keeps only "x\ty"
  // although "next\n" is lexed after it. With a constant after the dot, the value is the string
  // part read so far, "q's".
  const Case cases[] = {
      {"'a' => \"x\\ty\" . \"z\\n\"", "a = \"x\tyz\n\""},
      {"'a' => \"x\\ty\" \"next\\n\", 'b' => 'c'", "a = \"x\ty\""},
      {"'a' => \"x\\$\" /* c */ . /* d */ 'w\\'s'", "a = \"x$w's\""},
      {"'a' => 'q\\'s' . SOME_CONSTANT", "a = \"q's\""},
      {"\"k\\t\" => \"v\\r\"", "k\t = \"v\r\""},
      {"'a' => \"e\\n\", 'b' => \"f\\t\"", "a = \"e\n\""},
  };
  for (const Case& c : cases) {
    auto run = run_reader(import_php_array, "<?php return [" + std::string(c.members) + "];");
    ASSERT_TRUE(run.result);
    // Guards the [0] below, which would be out of range on an empty list.
    ASSERT_FALSE(run.lines().empty()) << c.members;
    EXPECT_EQ(run.lines()[0], c.expected) << c.members;
  }
  // The loop compares only the first entry, so this repeats one input to check that the second
  // escaped string is whole too.
  auto run = run_reader(import_php_array, "<?php return ['a' => \"e\\n\", 'b' => \"f\\t\"];");
  EXPECT_EQ(run.lines(), (Lines{"a = \"e\n\"", "b = \"f\t\""}));
}

// The closure holds returns at two brace depths, and its ['in' => 'closure'] would be taken if
// depth were ignored. The arrow function under 'diff' is no string and gives no entry.
TEST(ImportPhpArray, AReturnInsideAFunctionIsNotTheFiles) {
  const std::string text =
      "<?php\n$t = function ($x) { if ($x) { return strtr($x, ['a' => 'b']); } return ['in' => 'closure']; };\n"
      "return ['diff' => fn ($n) => $n, 'ago' => ':time ago', \"{braced}\" => 'x'];\n";
  auto run = run_reader(import_php_array, text);
  EXPECT_EQ(run.lines(), (Lines{"ago = $time \" ago\"", "{braced} = \"x\""}));
}

// Operators that start no token ('/', '<', '=' alone), braces before the return, comments of each
// kind and values that are no strings, between the members that are.
TEST(ImportPhpArray, OperatorsAndOtherValuesArePassedOver) {
  // The '{' inside the string must not count as a brace, or the block would never close and the
  // return would be missed. Strings inside a larger expression, such as 'v', 'x' and 'y', are not
  // values. "# hash" goes with the skipped 'e' instead of moving on to 'f', and "mid", standing
  // inside a concatenation, is attached to nothing.
  const std::string text =
      "<?php\n$x = 1 / 2; $y = $a < $b; $z = $a = 3; /* block */ { $w = '{'; }\nreturn [\n"
      "  'a' => 1 / 2, 'b' => 'B', 'c' => $p <=> $q, 'd' => 'D', # hash\n"
      "  'e' => $k == 'v' ? 'x' : 'y', 'f' => 'F', // slash\n"
      "  'g' => 'G' . /* mid */ 'H', 'i' => [1, 2], 'j' => 'J',\n];\n";
  auto run = run_reader(import_php_array, text);
  EXPECT_EQ(run.lines(), (Lines{"b = \"B\"", "d = \"D\"", "f = \"F\"", "g = \"GH\" # slash", "j = \"J\""}));
}

// None of these is an error: the reader succeeds with no entries, even for empty input and an
// unterminated string.
TEST(ImportPhpArray, NothingWithoutAReturnedLiteral) {
  for (std::string_view text : {"<?php $a = ['k' => 'v']; return $a;", "<?php // return ['k' => 'v'];",
                                "<?php return ['plain', 'strings'];", "<?php return array_replace_recursive(['k' => 'v']);",
                                "", "<?php return ['unterminated => 'x"}) {
    auto run = run_reader(import_php_array, text);
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.lines().empty()) << text;
  }
}

// The depth is far past the bound, so recursing once per level without a limit would risk
// exhausting the stack. The skipped part counts as one array, and 'shallow' shows that reading
// resumes at the right bracket after it.
TEST(ImportPhpArray, NestingPastTheBoundIsPassedOverWithAWarning) {
  std::string text = "<?php return [";
  for (int i = 0; i < 100000; ++i) text += "'k' => [";
  text += "'deep' => 'x'";
  for (int i = 0; i < 100000; ++i) text += "]";
  text += ", 'shallow' => 'y'];";
  auto run = run_reader(import_php_array, text);
  EXPECT_EQ(run.lines(), (Lines{"shallow = \"y\""}));
  ASSERT_EQ(run.warnings.size(), 1u);
  EXPECT_EQ(run.warnings[0].message, "1 array nested deeper than 256 levels passed over");
}

// Two unlabelled forms become one and other; three become zero, one and other. {0} and {1} map to
// zero and one, another exact number such as {5} stays "=5", and an open range becomes other. The
// last form is the default whatever its label, hence "*one". A colon before a digit or slash, or a
// doubled one, starts no placeholder, and a placeholder's letter case is kept.
TEST(ParseLaravelMessage, FormsAndPlaceholders) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{0} None|{1} One|[2,*] Many", "{$count: zero => \"None\"; one => \"One\"; *other => \"Many\";}"},
      {"apple|apples", "{$count: one => \"apple\"; *other => \"apples\";}"},
      {"a|b|c|d", "{$count: zero => \"a\"; one => \"b\"; one => \"c\"; *other => \"d\";}"},
      {"{0} zero|{1} one", "{$count: zero => \"zero\"; *one => \"one\";}"},
      {"{5} five|[6,*] more", "{$count: =5 => \"five\"; *other => \"more\";}"},
      {"At 10:30 :Name and :NAME", "\"At 10:30 \" $Name \" and \" $NAME"},
      {":name first", "$name \" first\""},
      {"a::b http://x", "\"a::b http://x\""},
      // Empty forms at either end and placeholders inside the forms.
      {"a|", "{$count: one => \"a\"; *other => ;}"},
      {"|b|", "{$count: zero => ; one => \"b\"; *other => ;}"},
      {"{1} :n item|[2,*] :n items", "{$count: one => $n \" item\"; *other => $n \" items\";}"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(parse_laravel_message(text)), expected) << text;
  EXPECT_FALSE(has_laravel_placeholders("http://example.com"));
  EXPECT_TRUE(has_laravel_placeholders("Hello :name"));
}

// Unlike nested PHP arrays, a nested object is not flattened into dotted keys but skipped, as are
// numbers and the "$comment" key. A top-level array yields no entries, while truncated JSON is an
// error.
TEST(ImportLaravelJson, FlatStringsOnly) {
  auto run = run_reader(import_laravel_json,
                        "{\"$comment\": \"skip\", \"Welcome, :name\": \"Willkommen, :name\", \"n\": 3, "
                        "\"nested\": {\"a\": \"b\"}, \"apples\": \"Apfel|Äpfel\"}",
                        "de");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"Welcome, :name = \"Willkommen, \" $name",
                                "apples = {$count: one => \"Apfel\"; *other => \"Äpfel\";}"}));
  EXPECT_TRUE(run_reader(import_laravel_json, "[\"a\"]").lines().empty());
  auto broken = run_reader(import_laravel_json, "{\"a\": ");
  ASSERT_FALSE(broken.result);
  EXPECT_EQ(broken.result.error().kind(), CoreErrorKind::Json);
}

// An object of plain strings is read without the JSON document; the same object read through it
// (an escape in a skipped member takes it there) gives the same entries, and every text that
// is no such object gets the document's result or error.
TEST(ImportLaravelJson, PlainObjectsReadAsTheDocumentReads) {
  // A repeated key keeps its first position and takes its last value, so "a" still precedes "b"
  // but reads "z :n". An empty string still makes an entry, with nothing after the '='.
  const std::pair<std::string_view, Lines> plain[] = {
      {"{\"a\": \"x\", \"b\": \"y\", \"a\": \"z :n\"}", {"a = \"z \" $n", "b = \"y\""}},
      {"\n\t{ \"a\" :\"1|2\" ,\r\n\"b\":\"\"}\n", {"a = {$count: one => \"1\"; *other => \"2\";}", "b = "}},
      {"{\"ä\": \"ö\", \"$comment\": \"skip\"}", {"ä = \"ö\""}},
      {"{}", {}},
  };
  for (const auto& [text, expected] : plain) {
    auto direct = run_reader(import_laravel_json, text, "de");
    ASSERT_TRUE(direct.result) << text;
    EXPECT_EQ(direct.lines(), expected) << text;
    std::string escaped(text);
    const std::size_t open = escaped.find('{');
    // The comma is left out for "{}", where it would be a trailing one. Emptiness is judged by the
    // expected entries, so a new case whose members are all skipped would get broken JSON here.
    escaped.insert(open + 1, expected.empty() ? "\"$comment\": \"\\u0041\"" : "\"$comment\": \"\\u0041\", ");
    auto documented = run_reader(import_laravel_json, escaped, "de");
    ASSERT_TRUE(documented.result) << escaped;
    EXPECT_EQ(documented.lines(), expected) << escaped;
  }
  // In order: trailing comma, text after the object, raw control character, invalid UTF-8, missing
  // colon, unclosed object. A C++ \x escape takes in every hex digit that follows, so the
  // character after one must not be a hex digit.
  const std::string_view broken[] = {"{\"a\": \"x\",}", "{\"a\": \"x\"} x", "{\"a\": \"x\x01\"}",
                                     "{\"a\": \"\xff\"}", "{\"a\" \"x\"}", "{\"a\": \"x\""};
  for (std::string_view text : broken) {
    auto run = run_reader(import_laravel_json, text, "de");
    ASSERT_FALSE(run.result) << text;
    EXPECT_EQ(run.result.error().kind(), CoreErrorKind::Json) << text;
  }
}

}  // namespace
}  // namespace lingrove
