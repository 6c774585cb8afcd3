#include "parser/icu_mf2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lingrove {
namespace {

ParseOutput parse(std::string_view text) { return parse_mf2_resource(text, "locales/fr.mf2", "fr"); }

std::string show(const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const Diagnostic& d : diagnostics) text += d.display() + "\n";
  return text;
}

const Pattern& value_of(const ParseOutput& out, std::string_view key) {
  const Message* message = out.resource.messages.find(key);
  EXPECT_NE(message, nullptr) << key;
  static const Pattern kEmpty;
  return message && message->value ? *message->value : kEmpty;
}

Pattern lower(std::string_view body) {
  mf2::ParseResult parsed = mf2::parse_message(body);
  EXPECT_TRUE(parsed.message.has_value()) << body;
  if (!parsed.message) return {};
  Mf2Lowering lowering;
  return lower_mf2_message(std::move(*parsed.message), lowering);
}

Expression call(std::string name, std::vector<Expression> args, OrderedMap<Expression> options = {}) {
  return FunctionCall{std::move(name), std::move(args), std::move(options)};
}

PatternElement call_element(std::string name, std::vector<Expression> args, OrderedMap<Expression> options = {}) {
  return FunctionCall{std::move(name), std::move(args), std::move(options)};
}

// ---- the catalogue ----

TEST(Mf2Catalogue, SingleEntry) {
  const ParseOutput out = parse("greeting = Hello");
  EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
  ASSERT_EQ(out.resource.messages.size(), 1u);
  const Message& m = *out.resource.messages.find("greeting");
  EXPECT_EQ(m.id, "greeting");
  EXPECT_EQ(m.value, Pattern{Text{"Hello"}});
  EXPECT_EQ(m.file, std::filesystem::path("locales/fr.mf2"));
  EXPECT_EQ(m.line, 1u);
  EXPECT_EQ(m.column, 1u);
  EXPECT_FALSE(m.comment.has_value());
  EXPECT_TRUE(m.attributes.empty());
  EXPECT_TRUE(out.resource.terms.empty());
}

TEST(Mf2Catalogue, EmptyFileAndLineEndings) {
  const ParseOutput empty = parse("");
  EXPECT_TRUE(empty.resource.messages.empty());
  EXPECT_TRUE(empty.diagnostics.empty());

  const std::string lf = "# note\na = One\nb =\n  two\n\n  lines\nc = {$x}\n";
  const ParseOutput reference = parse(lf);
  EXPECT_TRUE(reference.diagnostics.empty()) << show(reference.diagnostics);
  EXPECT_EQ(value_of(reference, "b"), Pattern{Text{"two\n\nlines"}});
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse(crlf).resource, reference.resource);
  EXPECT_EQ(parse(lf.substr(0, lf.size() - 1)).resource, reference.resource);
}

TEST(Mf2Catalogue, ContinuationLinesBuildTheBody) {
  struct Case {
    std::string text;
    Pattern expected;
  };
  const std::vector<Case> cases = {
      {"k =\n    Hello\n    world\n", {Text{"Hello\nworld"}}},
      {"k = first\n  second\n", {Text{"first\nsecond"}}},
      {"k =\n    a\n  b\n", {Text{"  a\nb"}}},           // de-indented by the smallest indent
      {"k =\n\n  a\n", {Text{"a"}}},                       // blank lines before the text add nothing
      {"k =\n  a\n\n\n  b\n", {Text{"a\n\n\nb"}}},         // blank lines between texts stay
      {"k =\n  a\n  \n  b\n", {Text{"a\n\nb"}}},           // so does a line of spaces
      {"k =\n  a  \n", {Text{"a  "}}},                     // trailing white space stays
      {"k = a\n\n", {Text{"a"}}},
      {"k = {\n  $x\n  }\n", {Variable{"x"}}},
      {"k =\t  tabbed\n", {Text{"tabbed"}}},
      // Lines of spaces after the last text, before a blank line or not, are not part of it.
      {"k = a\n  \n", {Text{"a"}}},
      {"k = a\n\n  \n\t\n", {Text{"a"}}},
      {"k = a\n  \n\n  b\n \n", {Text{"a\n\n\nb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseOutput out = parse(c.text);
    EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
    EXPECT_EQ(value_of(out, "k"), c.expected);
  }

  // A blank line after the last indented line ends the entry; the next line is an entry again,
  // after blank lines and lines of spaces alike.
  for (const std::string gap : {"\n", "\n  \n", "  \n", "\t\n\n", " \n\n  \n"}) {
    SCOPED_TRACE(gap);
    const ParseOutput out = parse("k =\n  a\n" + gap + "next = b\n  c\n" + gap + "last = d\n");
    EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
    EXPECT_EQ(value_of(out, "k"), Pattern{Text{"a"}});
    EXPECT_EQ(value_of(out, "next"), Pattern{Text{"b\nc"}});
    EXPECT_EQ(value_of(out, "last"), Pattern{Text{"d"}});
    const auto gap_lines = static_cast<std::uint64_t>(std::count(gap.begin(), gap.end(), '\n'));
    EXPECT_EQ(out.resource.messages.find("next")->line, 3 + gap_lines);
    EXPECT_EQ(out.resource.messages.find("last")->line, 5 + 2 * gap_lines);
  }
}

// Indentation of every width up to past a word, of spaces and tabs in any order, on lines that
// end anywhere, the last lines of the file included (where fewer bytes than a word are left).
TEST(Mf2Catalogue, IndentationOfEveryWidth) {
  for (std::size_t width = 1; width <= 19; ++width) {
    for (const std::size_t tab_at : {std::size_t{99}, std::size_t{0}, width / 2, width - 1}) {
      std::string indent(width, ' ');
      if (tab_at < width) indent[tab_at] = '\t';
      for (const std::string last : {"b", "b\n", "bb\r\n", "\n"}) {
        const std::string text = "k =\n" + indent + "a\n" + indent + last;
        SCOPED_TRACE(testing::Message() << width << " " << tab_at << " " << last.size());
        const ParseOutput out = parse(text);
        EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
        const std::string body = last == "\n" ? "a" : last.starts_with("bb") ? "a\nbb" : "a\nb";
        EXPECT_EQ(value_of(out, "k"), Pattern{Text{body}});
        // Deeper lines keep what is beyond the smallest indent.
        const ParseOutput deeper = parse("k =\n" + indent + "a\n" + indent + "  b\nnext = c\n");
        EXPECT_EQ(value_of(deeper, "k"), Pattern{Text{"a\n  b"}});
        EXPECT_EQ(value_of(deeper, "next"), Pattern{Text{"c"}});
      }
    }
  }
}

// A NUL or an ill-formed byte anywhere in the text, at every offset of the blocks the text is looked
// over in and in the bytes after the last whole block, is found and reported in its place.
TEST(Mf2Catalogue, BadBytesAreFoundAtEveryOffset) {
  std::string text;
  for (int i = 0; text.size() < 300; ++i) text += "key" + std::to_string(i) + " = text of entry " + std::to_string(i) + "\n";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n' || text.compare(at, 3, "key") == 0 || text[at] == '=' || text[at] == ' ') continue;
    // Only bytes inside a body: the text of an entry after its "= ".
    const std::size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::size_t equals = text.find('=', line_start);
    if (at < equals + 2) continue;
    for (const char bad : {'\0', '\xFF'}) {
      std::string changed = text;
      changed[at] = bad;
      SCOPED_TRACE(testing::Message() << at << " " << int(bad));
      const ParseOutput out = parse(changed);
      ASSERT_EQ(out.diagnostics.size(), 1u) << show(out.diagnostics);
      const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
      EXPECT_EQ(out.diagnostics[0].line, line);
      EXPECT_EQ(out.diagnostics[0].column, at - line_start + 1);
      EXPECT_EQ(out.diagnostics[0].message_id.has_value(), bad == '\0');
    }
  }
}

// A range is read knowing its text is valid UTF-8, so only a NUL is looked for in it; text beyond
// ASCII, with and without a NUL, placeholders and selections among it, reads as the whole file does.
TEST(Mf2Catalogue, RangesOfTextBeyondAsciiReadAsTheWholeText) {
  const std::string nul(1, '\0');
  const std::vector<std::string> texts = {
      "a = caf\u00E9\nb = \u65E5\u672C {$x}\n",
      "a = caf\u00E9\nb = \u65E5\u672C " + nul + " {$x}\nc = fin\n",
      "# \u00FCber\nk =\n    .input {$n :number}\n    .match $n\n    one {{ein\u00A0Ding" + nul +
          "}}\n    * {{{$n} Dinge}}\nz = {$y} \u00E0\n",
      "\u00E9 = not a key\nk = \u2028{$x}\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const ParseOutput whole = parse(text);
    const RangeParseOutput range = parse_mf2_range(text, "locales/fr.mf2", "fr", 1);
    EXPECT_EQ(show(range.output.diagnostics), show(whole.diagnostics));
    EXPECT_EQ(range.output.resource, whole.resource);
    // Further into its file, every position moves by as many lines, and nothing else changes.
    const RangeParseOutput later = parse_mf2_range(text + "dup = twice\ndup = {$again}\n", "locales/fr.mf2", "fr", 7);
    const ParseOutput top = parse(text + "dup = twice\ndup = {$again}\n");
    ASSERT_EQ(later.output.diagnostics.size(), top.diagnostics.size());
    for (std::size_t i = 0; i < top.diagnostics.size(); ++i) {
      Diagnostic moved = top.diagnostics[i];
      if (moved.line) *moved.line += 6;
      EXPECT_EQ(later.output.diagnostics[i].display(), moved.display());
    }
    ASSERT_EQ(later.output.resource.messages.size(), top.resource.messages.size());
    for (std::size_t i = 0; i < top.resource.messages.size(); ++i) {
      EXPECT_EQ(later.output.resource.messages.entry(i).second.line, *top.resource.messages.entry(i).second.line + 6);
    }
    ASSERT_EQ(later.output.resource.duplicates.size(), top.resource.duplicates.size());
    ASSERT_FALSE(top.resource.duplicates.empty());
    for (std::size_t i = 0; i < top.resource.duplicates.size(); ++i) {
      EXPECT_EQ(later.output.resource.duplicates[i].first_line, *top.resource.duplicates[i].first_line + 6);
      EXPECT_EQ(later.output.resource.duplicates[i].second_line, *top.resource.duplicates[i].second_line + 6);
    }
  }
}

// The reader takes plain text without the full parse; every body must still read as the parser
// and the lowering make it.
TEST(Mf2Catalogue, ValuesReadAsTheParserReadsThem) {
  const std::vector<std::string> bodies = {
      "Hello",        "a.b @x |y| *",      "tab\there  ",  "\u200Eleading mark", "{$x} and {$y :number}",
      "\\{escaped\\}", ".local $x = {1} {{{$x}}}", "\u200E.local $x = {1} {{{$x}}}", "{{quoted}}",
      // Literals with escapes, as operands, option values and keys.
      "{|a\\|b| :string} {|x\\\\y\\{z\\}|} {$v :f o=|p\\}q| n=|12|} {|7|} {||}",
      ".input {$x :f} .match $x |a\\|b| {{a}} |a\\\\b| {{b}} * {{c}}",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const ParseOutput out = parse("k = " + body);
    EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
    EXPECT_EQ(value_of(out, "k"), lower(body));
  }
  // A "." after white space makes a complex message, which this is not.
  const ParseOutput complex = parse("k =\n    .5 apples\n  and pears\n");
  ASSERT_EQ(complex.diagnostics.size(), 1u) << show(complex.diagnostics);
  EXPECT_EQ(complex.diagnostics[0].message, "MF2 error in 'k': unknown declaration keyword (expected .input, .local, or .match)");
}

TEST(Mf2Catalogue, ProblemsAreMappedToFilePositions) {
  struct Case {
    std::string text;
    std::uint64_t line;
    std::uint64_t column;
  };
  const std::vector<Case> cases = {
      {"k = Hello }", 1, 11},
      {"k =\n    Hello\n    }world\n", 3, 5},
      {"k = {\n  $x\n", 1, 5},          // a missing "}" points at the brace
      {"k   =   Hi {$x", 1, 12},
      {"k =\n\n  }\n", 2, 1},           // the empty first segment takes offset 0
      {"k =\n  a\n\n  }\n", 4, 3},
      {"k =\n  \u00E9t\u00E9 }\n", 2, 7},  // columns count characters, not bytes
      {"a_long_key_name =\u3000\u3000Hi }", 1, 23},  // wide white space before the value
      {"# c\n\n\nk = .local $x = {1}\n", 4, 20},
      {"k = .input {$x :f} .match $x\n  1 {{one}}\n", 1, 20},  // data-model problems too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseOutput out = parse(c.text);
    ASSERT_EQ(out.diagnostics.size(), 1u) << show(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].line, c.line) << show(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].column, c.column) << show(out.diagnostics);
  }
}

TEST(Mf2Catalogue, DiagnosticTextsAndCodes) {
  const ParseOutput out = parse("a = ok\nbad = {$x\nmodel = .input {$n :number} .match $n one {{x}}\n");
  ASSERT_EQ(out.diagnostics.size(), 2u) << show(out.diagnostics);
  EXPECT_EQ(out.diagnostics[0].display(),
            "error[E001][fr] (bad): MF2 error in 'bad': placeholder is missing closing '}' at locales/fr.mf2:2:7");
  EXPECT_EQ(out.diagnostics[1].display(),
            "error[W017][fr] (model): MF2 error in 'model': missing catch-all '*' fallback variant at "
            "locales/fr.mf2:3:29");
  EXPECT_EQ(out.diagnostics[1].severity, Severity::Error);
  EXPECT_FALSE(out.diagnostics[1].target_id.has_value());
  // The body with a syntax error is left out; the one with a data-model error stays.
  EXPECT_FALSE(out.resource.messages.contains("bad"));
  ASSERT_TRUE(out.resource.messages.contains("model"));
  EXPECT_EQ(out.resource.messages.size(), 2u);
}

TEST(Mf2Catalogue, Comments) {
  const ParseOutput out = parse(
      "### Resource\n## group\n### comment\n\n### second\n"
      "# about greeting\n#\n#note\ngreeting = Hi\n"
      "# dropped by the blank line\n\nplain = x\n"
      "# dropped by a group\n## group\nafter_group = y\n"
      "###\n");
  EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
  EXPECT_EQ(out.resource.resource_comments, (std::vector<std::string>{"Resource\ncomment", "second", ""}));
  EXPECT_EQ(out.resource.messages.find("greeting")->comment, "about greeting\n\nnote");
  EXPECT_FALSE(out.resource.messages.find("plain")->comment.has_value());
  EXPECT_FALSE(out.resource.messages.find("after_group")->comment.has_value());

  // A message comment closes the resource-comment block.
  const ParseOutput closed = parse("### a\n# b\n### c\nk = v\n");
  EXPECT_EQ(closed.resource.resource_comments, (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(closed.resource.messages.find("k")->comment.has_value());
}

TEST(Mf2Catalogue, UnparseableLinesComeFirst) {
  const ParseOutput out = parse(
      "bad_body = {\n"
      "1key = x\n"
      "-key = x\n"
      "my key = x\n"
      "key. = x\n"
      "no equals sign\n"
      "= x\n"
      "\t  indented = x\n"
      "k\u00E9y = x\n"
      "ok.key-2_x = fine\n"
      "_under = fine\n");
  ASSERT_EQ(out.diagnostics.size(), 9u) << show(out.diagnostics);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"1key = x", 1}, {"-key = x", 1}, {"my key = x", 1}, {"key. = x", 1}, {"no equals sign", 1},
      {"= x", 1},      {"indented = x", 4}, {"k\u00E9y = x", 1},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Diagnostic& d = out.diagnostics[i];
    EXPECT_EQ(d.message, "unparseable .mf2 entry: " + expected[i].first);
    EXPECT_EQ(d.code, DiagnosticCode::SyntaxError);
    EXPECT_EQ(d.line, i + 2);
    EXPECT_EQ(d.column, expected[i].second);
    EXPECT_FALSE(d.message_id.has_value());
    EXPECT_EQ(d.locale, "fr");
  }
  // The entry's own problem comes after them although its line is first.
  EXPECT_EQ(out.diagnostics[8].message_id, "bad_body");
  EXPECT_EQ(out.diagnostics[8].line, 1u);
  EXPECT_TRUE(out.resource.messages.contains("ok.key-2_x"));
  EXPECT_TRUE(out.resource.messages.contains("_under"));
  // A comment before an unparseable line is not carried over to the next entry.
  EXPECT_FALSE(parse("# c\n1bad = x\nk = v\n").resource.messages.find("k")->comment.has_value());
}

// The key, the "=" and the white space around them, in every form a line may take: the value is
// the same text, and a problem at its first byte is reported at its column.
TEST(Mf2Catalogue, KeyAndEqualsSign) {
  struct Case {
    std::string line;  // up to the value
    std::string key;
    std::uint64_t column;
  };
  const std::vector<Case> cases = {
      {"k=", "k", 3},
      {"k\t=\t", "k", 5},
      {"k  =   ", "k", 8},
      {"a-b_c.d9 = ", "a-b_c.d9", 12},
      {"k \u3000= ", "k", 6},   // white space beyond ASCII before the "="
      {"k =\u3000", "k", 5},    // and after it
      {"k =\v", "k", 5},
      {"k\u00E9 = ", "", 0},    // a key beyond ASCII
      {"k.=", "", 0},
      {"k x = ", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutput text = parse(c.line + "v=w\n");
    const ParseOutput bad = parse(c.line + "}\n");
    if (c.key.empty()) {
      EXPECT_TRUE(text.resource.messages.empty());
      ASSERT_EQ(text.diagnostics.size(), 1u);
      EXPECT_EQ(text.diagnostics[0].message.rfind("unparseable .mf2 entry: ", 0), 0u);
      continue;
    }
    EXPECT_TRUE(text.diagnostics.empty()) << show(text.diagnostics);
    EXPECT_EQ(value_of(text, c.key), lower("v=w"));
    ASSERT_EQ(bad.diagnostics.size(), 1u) << show(bad.diagnostics);
    EXPECT_EQ(bad.diagnostics[0].message_id, c.key);
    EXPECT_EQ(bad.diagnostics[0].column, c.column);
  }
}

TEST(Mf2Catalogue, DuplicatesKeepTheFirstPositionAndTheLaterDefinition) {
  const ParseOutput out = parse("a = 1\ngreeting = first\nb = 2\n\n\n\ngreeting = second\n");
  EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
  ASSERT_EQ(out.resource.messages.size(), 3u);
  EXPECT_EQ(out.resource.messages.entry(1).first, "greeting");
  const Message& m = out.resource.messages.entry(1).second;
  EXPECT_EQ(m.value, Pattern{Text{"second"}});
  EXPECT_EQ(m.line, 7u);
  ASSERT_EQ(out.resource.duplicates.size(), 1u);
  const DuplicateEntry expected{"greeting", std::filesystem::path("locales/fr.mf2"), 2u, 1u,
                                std::filesystem::path("locales/fr.mf2"), 7u, 1u};
  EXPECT_EQ(out.resource.duplicates[0], expected);
}

// However far apart the two definitions stand (the reader enters messages a few entries after it
// has read them), the map holds the later one, with its comment, at the first one's place.
TEST(Mf2Catalogue, DuplicatesAtAnyDistanceKeepTheirPlaceAndOrder) {
  for (const int distance : {1, 2, 7, 8, 9, 16, 17, 40}) {
    SCOPED_TRACE(distance);
    std::string text = "# first\ndup = first\n";
    for (int i = 1; i < distance; ++i) text += "k" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    text += "# second\ndup = second {$x}\ntail = end\n";
    const ParseOutput out = parse(text);
    ASSERT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
    const OrderedMap<Message>& messages = out.resource.messages;
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(distance) + 1);
    EXPECT_EQ(messages.entry(0).first, "dup");
    EXPECT_EQ(messages.entry(0).second.id, "dup");
    EXPECT_EQ(messages.entry(0).second.comment, "second");
    EXPECT_EQ(messages.entry(0).second.value, (Pattern{Text{"second "}, Variable{"x"}}));
    EXPECT_EQ(messages.entry(0).second.line, static_cast<std::uint64_t>(distance) + 3);
    for (int i = 1; i < distance; ++i) {
      EXPECT_EQ(messages.entry(i).first, "k" + std::to_string(i));
      EXPECT_EQ(messages.entry(i).second.comment, std::nullopt);
    }
    EXPECT_EQ(messages.entry(static_cast<std::size_t>(distance)).first, "tail");
    ASSERT_EQ(out.resource.duplicates.size(), 1u);
    EXPECT_EQ(out.resource.duplicates[0].first_line, 2u);
    EXPECT_EQ(out.resource.duplicates[0].second_line, static_cast<std::uint64_t>(distance) + 3);
  }
}

TEST(Mf2Catalogue, ByteOrderMarkIsSkipped) {
  const ParseOutput out = parse("\xEF\xBB\xBFgreeting = Hello {\n");
  EXPECT_TRUE(out.resource.messages.empty());
  ASSERT_EQ(out.diagnostics.size(), 1u) << show(out.diagnostics);
  EXPECT_EQ(out.diagnostics[0].message_id, "greeting");
  EXPECT_EQ(out.diagnostics[0].column, 18u);  // as without the mark
  EXPECT_EQ(value_of(parse("\xEF\xBB\xBFk = v"), "k"), Pattern{Text{"v"}});
}

TEST(Mf2Catalogue, InvalidUtf8IsReportedAndReplaced) {
  const ParseOutput out = parse("a = fine\nb = caf\xC3 au lait\n  \xFF\xFE more\n");
  ASSERT_EQ(out.diagnostics.size(), 2u) << show(out.diagnostics);
  EXPECT_EQ(out.diagnostics[0].message, "invalid UTF-8 in .mf2 file (replaced by U+FFFD)");
  EXPECT_EQ(out.diagnostics[0].severity, Severity::Error);
  EXPECT_EQ(out.diagnostics[0].line, 2u);
  EXPECT_EQ(out.diagnostics[0].column, 8u);
  EXPECT_EQ(out.diagnostics[1].line, 3u);
  EXPECT_EQ(out.diagnostics[1].column, 3u);
  EXPECT_EQ(value_of(out, "b"), Pattern{Text{"caf\uFFFD au lait\n\uFFFD\uFFFD more"}});
  EXPECT_EQ(value_of(out, "a"), Pattern{Text{"fine"}});
}

// A NUL is looked for once over the whole text; a text that has one, alone or beside ill-formed
// UTF-8, still has every body searched, and only the bodies holding one are refused.
TEST(Mf2Catalogue, NulCharactersAreFoundInTheirBodies) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;  // the diagnostics, as displayed
    std::vector<std::string> kept;      // the messages read
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"a = one\nb = t" + nul + "wo {$x}\nc = three\n",
       {"error[E001][fr] (b): MF2 error in 'b': U+0000 is not allowed in MF2 source at locales/fr.mf2:2:6"},
       {"a", "c"}},
      {"a = one\nb =\n    .input {$n :number}\n    {{n" + nul + "}}\nc = {$y}\n",
       {"error[E001][fr] (b): MF2 error in 'b': U+0000 is not allowed in MF2 source at locales/fr.mf2:4:8"},
       {"a", "c"}},
      {"a = caf\xC3 x\nb = {$x}" + nul + "\nc = {$y}\n",
       {"error[E001][fr]: invalid UTF-8 in .mf2 file (replaced by U+FFFD) at locales/fr.mf2:1:8",
        "error[E001][fr] (b): MF2 error in 'b': U+0000 is not allowed in MF2 source at locales/fr.mf2:2:9"},
       {"a", "c"}},
      {"a = {$x} " + nul + "\n", {"error[E001][fr] (a): MF2 error in 'a': U+0000 is not allowed in MF2 source at locales/fr.mf2:1:10"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseOutput out = parse(c.text);
    std::vector<std::string> shown;
    for (const Diagnostic& d : out.diagnostics) shown.push_back(d.display());
    EXPECT_EQ(shown, c.expected);
    std::vector<std::string> kept;
    for (const auto& [id, message] : out.resource.messages) kept.emplace_back(id);
    EXPECT_EQ(kept, c.kept);
  }
}

// Each declaration doubles what it refers to; inlining all of it would need 2^40 nodes.
// A large catalogue is read in runs side by side; the smallest runs must give what one reading
// from the top gives: the same messages in the same places, duplicates, comments and diagnostics
// in the same order.
// Entries, blank lines and comment lines of every length, so that line ends fall at every offset of
// a sixteen-byte block (and a CR and its LF on either side of a block's end), file ends included.
TEST(Mf2Catalogue, LineEndsAtEveryOffset) {
  for (const std::string eol : {"\n", "\r\n"}) {
    for (const bool final_line_end : {true, false}) {
      std::string text;
      std::uint64_t line = 1;
      struct Expected {
        std::string key;
        std::string value;
        std::uint64_t line;
        std::optional<std::string> comment;
      };
      std::vector<Expected> expected;
      std::optional<std::string> comment;
      for (int i = 0; i < 48; ++i) {
        if (i % 7 == 3) {
          comment = "note " + std::string(static_cast<std::size_t>(i % 5), 'c');
          text += "# " + *comment + eol;
          ++line;
        }
        const std::string key = "k" + std::to_string(i);
        const std::string value = std::string(static_cast<std::size_t>(i % 19), 'v') + "!";
        text += key + " = " + value + eol;
        expected.push_back({key, value, line++, std::exchange(comment, std::nullopt)});
        if (i % 4 == 1) {
          text += eol;
          ++line;
        }
      }
      if (!final_line_end) text.resize(text.size() - eol.size());
      for (const std::size_t prefix : {std::size_t{0}, std::size_t{5}, std::size_t{11}}) {
        // Shifted, so the lines meet the blocks at other offsets too.
        const ParseOutput out = parse(std::string(prefix, '\n') + text);
        EXPECT_TRUE(out.diagnostics.empty()) << show(out.diagnostics);
        ASSERT_EQ(out.resource.messages.size(), expected.size());
        for (const Expected& e : expected) {
          const Message* m = out.resource.messages.find(e.key);
          ASSERT_NE(m, nullptr) << e.key;
          EXPECT_EQ(m->value, Pattern{Text{e.value}}) << e.key;
          EXPECT_EQ(m->line, e.line + prefix) << e.key;
          EXPECT_EQ(m->comment, e.comment) << e.key;
        }
      }
    }
  }
}

TEST(Mf2Catalogue, ReadingInRunsGivesTheSameResult) {
  const std::string catalogue =
      "\xEF\xBB\xBF### Resource comment\n### second line\n\n"
      "# About greeting\ngreeting = Hello {$name}\n\n"
      "farewell = Bye\n"
      "  indented junk\n\n"
      "multi =\n    .input {$n :number}\n    .match $n\n\n    one {{One}}\n    * {{Many}}\n\n"
      "### Another block\n\n"
      "greeting = Hello again\n\n"
      "broken = {$\n\n"
      "no equals sign here\n\n"
      "bad\xFF" "byte = Text\n\n"
      "# Pending comment dropped by the blank\n\n"
      "farewell = Bye again\nfarewell = Third bye\n\n"
      "# About last\n# second line\nlast = {#b}bold{/b}\n"
      "# Attached comment\nnext = One\nnext2 = Two\n## Group\nnext3 = Three\n### Block\nnext4 = Four\n"
      "next5 =\n    {{Quoted}}\n\n\n    \nnext = Replaced\n# Trailing comment\n### Trailing block";
  std::string large;
  for (int i = 0; i < 50; ++i) large += "k" + std::to_string(i) + " = Value {$v} " + std::to_string(i) + "\n\n";
  for (const std::string& text : {catalogue, catalogue + large + catalogue}) {
    const ParseOutput whole = parse_mf2_resource_in_runs(text, "locales/fr.mf2", "fr", std::size_t(-1));
    const ParseOutput runs = parse_mf2_resource_in_runs(text, "locales/fr.mf2", "fr", 1);
    EXPECT_EQ(runs.resource, whole.resource);
    EXPECT_EQ(show(runs.diagnostics), show(whole.diagnostics));
    EXPECT_EQ(parse(text).resource, whole.resource);
  }
  const ParseOutput out = parse_mf2_resource_in_runs(catalogue, "locales/fr.mf2", "fr", 1);
  EXPECT_EQ(out.resource.messages.size(), 9u);
  EXPECT_EQ(out.resource.duplicates.size(), 4u);
  EXPECT_EQ(out.resource.resource_comments,
            (std::vector<std::string>{"Resource comment\nsecond line", "Another block", "Block", "Trailing block"}));
  EXPECT_EQ(out.resource.messages.find("next")->comment, std::nullopt);
  EXPECT_EQ(out.resource.messages.find("next2")->comment, std::nullopt);
  EXPECT_EQ(out.resource.messages.find("last")->comment, "About last\nsecond line");
  EXPECT_EQ(out.diagnostics.size(), 4u) << show(out.diagnostics);
}

TEST(Mf2Catalogue, DeclarationExpansionStaysBounded) {
  std::string body = ".local $a0 = {:f x=$v y=$v}";
  for (int i = 1; i <= 40; ++i) {
    const std::string prev = "$a" + std::to_string(i - 1);
    body += " .local $a" + std::to_string(i) + " = {:f x=" + prev + " y=" + prev + "}";
  }
  body += " {{{$a40} {$a40}}}";
  std::string deep = ".local $d0 = {$v :f}";
  for (int i = 1; i <= 200; ++i) {
    deep += " .local $d" + std::to_string(i) + " = {:f x=$d" + std::to_string(i - 1) + "}";
  }
  deep += " {{{$d200}}}";

  const std::function<std::size_t(const Expression&, std::size_t&)> walk = [&](const Expression& e,
                                                                                std::size_t& depth) {
    std::size_t nodes = 1;
    std::size_t deepest = 0;
    if (const auto* f = e.get_if<FunctionCall>()) {
      for (const auto& [name, value] : f->options) {
        std::size_t d = 0;
        nodes += walk(value, d);
        deepest = std::max(deepest, d);
      }
    }
    depth = deepest + 1;
    return nodes;
  };
  for (const std::string& text : {"k = " + body, "k = " + deep}) {
    const ParseOutput out = parse(text);
    ASSERT_EQ(out.diagnostics.size(), 1u) << show(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].code, DiagnosticCode::InvalidDeclaration);
    EXPECT_EQ(out.diagnostics[0].message,
              "MF2 error in 'k': declarations expand too far to be inlined; some variables are kept as they are");
    std::size_t nodes = 0;
    for (const PatternElement& element : value_of(out, "k")) {
      if (const auto* f = element.get_if<FunctionCall>()) {
        std::size_t depth = 0;
        nodes += walk(Expression(*f), depth);
        EXPECT_LE(depth, Mf2Lowering::kMaxInlineDepth + 1);
      }
    }
    EXPECT_LE(nodes, 4096 + 4 * text.size());
  }
}

// ---- lowering ----

TEST(Mf2Lowering, Patterns) {
  OrderedMap<Expression> opt_v;
  opt_v.insert_or_assign("opt", Expression(Variable{"v"}));
  OrderedMap<Expression> numbers;
  numbers.insert_or_assign("a", Expression(NumberLiteral{"2"}));
  numbers.insert_or_assign("b", Expression(NumberLiteral{"-2"}));
  numbers.insert_or_assign("c", Expression(StringLiteral{"2.0"}));
  OrderedMap<Expression> repeated;
  repeated.insert_or_assign("a", Expression(NumberLiteral{"3"}));
  repeated.insert_or_assign("b", Expression(NumberLiteral{"2"}));
  OrderedMap<Expression> resolved_option;
  resolved_option.insert_or_assign("o", call("NUMBER", {Variable{"n"}}));

  struct Case {
    std::string body;
    Pattern expected;
  };
  const std::vector<Case> cases = {
      {"Hello {$name}!", {Text{"Hello "}, Variable{"name"}, Text{"!"}}},
      {"", {}},
      {".input {$count :number} {{You have {$count} items}}",
       {Text{"You have "}, call_element("NUMBER", {Variable{"count"}}), Text{" items"}}},
      // The placeholder's annotation replaces the declaration's, options and all.
      {".input {$n :number minimumFractionDigits=2} {{{$n :integer}}}", {call_element("NUMBER", {Variable{"n"}})}},
      {".local $x = {$y :string} {{{$x}}}", {call_element("string", {Variable{"y"}})}},
      {".input {$x} {{{$x}}}", {Variable{"x"}}},
      {".local $a = {1} .local $b = {$a} {{{$b}}}", {NumberLiteral{"1"}}},
      {".local $a = {|1.5|} .local $b = {$a} {{{$b}}}", {StringLiteral{"1.5"}}},
      {"{|-7|} {007} {x} {|x y|}",
       {NumberLiteral{"-7"}, Text{" "}, NumberLiteral{"007"}, Text{" "}, StringLiteral{"x"}, Text{" "},
        StringLiteral{"x y"}}},
      {"{|x| :test:fmt opt=$v}", {call_element("test:fmt", {StringLiteral{"x"}}, opt_v)}},
      {"{:datetime}", {call_element("DATETIME", {})}},
      {"{$d :date} {$t :time} {$n :integer @dev=x}",
       {call_element("DATETIME", {Variable{"d"}}), Text{" "}, call_element("DATETIME", {Variable{"t"}}), Text{" "},
        call_element("NUMBER", {Variable{"n"}})}},
      {"{:f a=2 b=-2 c=2.0}", {call_element("f", {}, numbers)}},
      {"{:f a=1 b=2 a=3}", {call_element("f", {}, repeated)}},  // later value, first position
      {".input {$n :number} {{{:f o=$n}}}", {call_element("f", {}, resolved_option)}},
      {"{#b}bold{/b}{#br/}",
       {Markup{"b", MarkupKind::Open, {}}, Text{"bold"}, Markup{"b", MarkupKind::Close, {}},
        Markup{"br", MarkupKind::Standalone, {}}}},
      {"{#a href=$v}", {Markup{"a", MarkupKind::Open, [] {
                                 OrderedMap<Expression> m;
                                 m.insert_or_assign("href", Expression(Variable{"v"}));
                                 return m;
                               }()}}},
      // A declaration sees only those before it; a name declared twice keeps the later one.
      {".input {$x :number} .local $x = {$x :string} {{{$x}}}", {call_element("string", {Variable{"x"}})}},
      {".local $u = {1} {{x}}", {Text{"x"}}},  // unused declarations leave no trace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(lower(c.body), c.expected);
  }
}

TEST(Mf2Lowering, Matchers) {
  const Pattern single = lower(".input {$count :number} .match $count 0 {{none}} one {{one}} * {{many}}");
  const Select expected_select{
      call("NUMBER", {Variable{"count"}}),
      {Variant{VariantKey::number("0"), false, {Text{"none"}}}, Variant{VariantKey::identifier("one"), false, {Text{"one"}}},
       Variant{VariantKey::identifier("other"), true, {Text{"many"}}}}};
  EXPECT_EQ(single, Pattern{expected_select});

  const Pattern multi = lower(".input {$a :number} .local $b = {$c :string} .match $a $b one * {{x}} * * {{y}}");
  const Match expected_match{
      {call("NUMBER", {Variable{"a"}}), call("string", {Variable{"c"}})},
      {MatchVariant{{VariantKey::identifier("one"), VariantKey::identifier("other")}, false, {Text{"x"}}},
       MatchVariant{{VariantKey::identifier("other"), VariantKey::identifier("other")}, true, {Text{"y"}}}}};
  EXPECT_EQ(multi, Pattern{expected_match});

  // Faulty matchers are lowered as far as they go: no default without a catch-all, extra keys of
  // a one-selector variant ignored, a selector without declaration kept as a variable.
  const Pattern faulty = lower(".match $x 1 {{a}} |-2| 3 {{b}}");
  const Select expected_faulty{Variable{"x"},
                               {Variant{VariantKey::number("1"), false, {Text{"a"}}},
                                Variant{VariantKey::number("-2"), false, {Text{"b"}}}}};
  EXPECT_EQ(faulty, Pattern{expected_faulty});
}

// A declared call is held once however often the message uses it: the selector and every use in
// the variants share it, by either lowering. A use that differs (another annotation) is its own.
TEST(Mf2Lowering, UsesOfADeclarationShareItsCall) {
  const auto calls_of = [](const Pattern& pattern) {
    std::vector<const FunctionCall*> calls;
    const Select& select = pattern.at(0).as<Select>();
    calls.push_back(select.selector.get_if<FunctionCall>());
    for (const Variant& variant : select.variants) {
      for (const PatternElement& element : variant.value) {
        if (const auto* call = element.get_if<FunctionCall>()) calls.push_back(call);
      }
    }
    return calls;
  };
  const std::string body =
      ".input {$count :number}\n.match $count\none {{{$count} file}}\n* {{{$count} files, {$count :integer}}}";
  const ParseOutput read = parse(
      "k =\n    .input {$count :number}\n    .match $count\n    one {{{$count} file}}\n"
      "    * {{{$count} files, {$count :integer}}}\n");
  ASSERT_TRUE(read.diagnostics.empty()) << show(read.diagnostics);
  const Pattern lowered = lower(body);
  EXPECT_EQ(lowered, value_of(read, "k"));
  for (const Pattern* pattern : {&value_of(read, "k"), &lowered}) {
    const std::vector<const FunctionCall*> calls = calls_of(*pattern);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_EQ(calls[2], calls[0]);
    EXPECT_NE(calls[3], calls[0]);
    EXPECT_EQ(calls[3]->name, "NUMBER");
  }
}

// The reader lowers the shapes catalogues are made of without the syntax tree, and must make of
// them what the full lowering makes; it hands everything else to the parser, which reports it.
TEST(Mf2Lowering, DirectLoweringTakesTheCommonShapesOnly) {
  const std::vector<std::string> taken = {
      "",
      "  plain text, caf\u00E9 and \\{braces\\}  ",
      "\u00C0 bient\u00F4t {$name}",
      "Hello {$name}, {$count :number minimumFractionDigits=2} {|lit| :string u:id=x} {42} {-1.5}",
      "{#b}bold{/b} {#img src=|a\\|b.png| alt=$alt/} {:datetime style=long}",
      "{{quoted {$x}}}",
      ".input {$n :integer} .local $m = {$n} .local $o = {|x| :f a=$m} {{{$m} {$o}}}",
      ".input {$count :number}\n.match $count\n0 {{none}}\none {{{$count} item}}\n* {{{$count} items}}",
      ".input {$g :string} .input {$c :number} .match $g $c\nfemale one {{a}} |male| * {{b}} * * {{c}}",
      // A declared variable used many times, last in an option, a later declaration, a selector
      // or a variant; names that extend another and texts that only look like a use.
      ".input {$x :number} {{{$x} {:f opt=$x}}}",
      ".input {$n :number} .local $m = {$n :integer} .local $nn = {$n} .match $m\n"
      "one {{{$n} {$nn} $m {$m} {|$n|}}}\n* {{{$n :number x=$m} {$nn} {$nn :f}}}",
      ".input {$a :number} .input {$b :number} .match $a $b\none * {{{$a}{$b}}} * * {{{$b} $a}}",
      ".input {$x :number} .local $y = {$x} {{{$y} {$y :integer} $x}}",
      ".input {$x :number} {{{$x :integer} and {$x}}}",
      ".input {$x :number} .match $x\none {{a}}\n* {{b $x}}",
      // Literals quoted, empty, numeric and with escapes.
      "{|a\\|b| :string} {|x\\\\y\\{z\\}|} {$v :f o=|p\\}q| n=|12| e=||} {|7|} {|-3| :number}",
      ".input {$x :f} .match $x |one| {{a}} |12| {{b}} * {{c}}",
      // Calls and markup closed right after their name, after white space, and at the body's end.
      "{$x :number }{#b }a{/b\t}{#br /} {$y :integer\n}{:f}",
      ".input {$x :number } .local $y = {$x :integer\t} {{{$y :f }{#i}{/i }}}",
  };
  for (const std::string& body : taken) {
    SCOPED_TRACE(body);
    Mf2Lowering lowering = Mf2Lowering::for_source(body.size());
    const std::optional<Pattern> direct = lower_mf2_body(body, lowering);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, lower(body));
  }
  const std::vector<std::string> declined = {
      "{$x @attribute}",                                      // attributes
      "{$caf\u00E9}",                                          // names beyond ASCII
      "{\u200E$x}",                                          // bidi marks
      "\u200E.local $x = {1} {{{$x}}}",                      // a bidi mark before a complex body
      "{$x :f a=1 a=2}",                                      // a duplicate option
      ".local $x = {1} .local $x = {2} {{}}",                 // a duplicate declaration
      ".local $x = {$x} {{}}",                                // a self reference
      ".local $x = {1} .match $x * {{a}}",                    // a selector without a function
      ".input {$x :f} .match $x 1 {{a}}",                     // no fallback
      ".input {$x :f} .match $x 1 2 {{a}} * {{b}}",           // a key too many
      ".input {$x :f} .match $x 1 {{a}} |1| {{b}} * {{c}}",   // a duplicate variant
      ".input {$x :f} .match $x |\u00E9| {{a}} * {{b}}",      // keys beyond ASCII
      ".input {$x :f} .match $x |a\\|b| {{a}} * {{b}}",      // a key with an escape
      "Hello {$x",                                            // a syntax error
      "{$x :number",                                          // a call left open
      "{#b",                                                  // markup left open
      "{#b /",                                                // standalone markup left open
      std::string("a\0b", 3),                                // NUL
  };
  for (const std::string& body : declined) {
    SCOPED_TRACE(body);
    Mf2Lowering lowering = Mf2Lowering::for_source(body.size());
    EXPECT_FALSE(lower_mf2_body(body, lowering).has_value());
  }
}

TEST(Mf2Lowering, FunctionNamesAndNumbers) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"date", "DATETIME"},   {"time", "DATETIME"}, {"datetime", "DATETIME"}, {"DATETIME", "DATETIME"},
      {":datetime", "DATETIME"}, {"number", "NUMBER"}, {"NUMBER", "NUMBER"},     {"integer", "NUMBER"},
      {"INTEGER", "INTEGER"}, {"DATE", "DATE"},     {"string", "string"},       {"ns:number", "ns:number"},
      {"", ""},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(mf2_function_to_fluent(name), expected) << name;

  for (const char* numeric : {"42", "-7", "007", "0"}) EXPECT_TRUE(is_mf2_numeric(numeric)) << numeric;
  for (const char* other : {"1.5", "1e3", "+1", "-", "", "--1", "1-"}) EXPECT_FALSE(is_mf2_numeric(other)) << other;
}

}  // namespace
}  // namespace lingrove
