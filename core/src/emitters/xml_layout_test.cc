/*
 * Checks the XML layout against output obtained another way: the unindented XmlWriter, literal
 * strings, or a text rebuilt with find_xml_forbidden and escape_xml_text. The first test sends the
 * same events to both writers and compares the bytes at the end. The others cover starting over
 * after take() and the marking of forbidden characters, where a callback writes its mark into the
 * same layout in place of the character.
 */
#include "emitters/xml_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace lingrove {
namespace {

// The layout writes what the unindented XML writer writes for the same events, whatever the
// room reserved beforehand.
TEST(XmlLayout, WritesWhatTheUnindentedWriterWrites) {
  const std::string long_text(200'000, 'x');
  const std::string long_escaped = std::string(70'000, 'a') + "<&>\r\"'" + std::string(70'000, 'b');
  // The views own no bytes: long_text and long_escaped are declared first so that they outlive the
  // cases.
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view attribute;
    std::size_t reserved;
  };
  // Even the largest reservation is outgrown: long_escaped has 140,006 bytes and is written five
  // times in each of three rounds, over 2 million bytes against the 1,048,576 reserved.
  const Case cases[] = {
      {"plain", "Hello", "value", 0},
      {"empty-text", "", "", 16},
      {"escapes", "a & b < c > 'd' \"e\"\r\n\tf", "x&y<z>'\"\t\n\r", 4},
      {"beyond-the-room", long_text, long_text, 100},
      {"escaped-and-long", long_escaped, long_escaped, 1 << 20},
      {"non-ascii", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 ]]>", "\xE2\x80\x94", 8},
      {"escape-first-and-last", "'0123456789abcdef0123456789abcdef&", "<", 0},
      {"only-escapes", "&&<<>>''\"\"\r\r", "&", 2},
      {"escape-at-16", "0123456789abcdef'0123456789abcde\"", "q", 0},
  };
  for (const Case& c : cases) {
    XmlLayout layout;
    layout.reserve(c.reserved);
    XmlWriter writer;
    layout.declaration();
    writer.declaration();
    layout.newline();
    writer.text("\n");
    layout.comment(" generated ");
    writer.comment(" generated ");
    layout.doctype("TS");
    writer.doctype("TS");
    for (int i = 0; i < 3; ++i) {
      // A level of indent is two spaces: 20 levels must equal the writer's 40 spaces, and level 0
      // must write nothing.
      layout.indent(static_cast<std::size_t>(i) * 20);
      writer.text(std::string(static_cast<std::size_t>(i) * 40, ' '));
      // An attribute whose third field is false must vanish, so the writer's list goes without it.
      layout.start("unit", {{"id", c.attribute}, {"left-out", "x", false}, {"n", "1"}});
      writer.start_element("unit", {{"id", c.attribute}, {"n", "1"}});
      layout.text(c.text);
      writer.escaped_text(c.text);
      // A refusal must leave the layout untouched, since text() then writes the whole text; either
      // way the result has to match one escaped_text() of the writer.
      if (!layout.try_plain_text(c.text)) layout.text(c.text);
      writer.escaped_text(c.text);
      layout.escaped_text(c.text);
      writer.escaped_text(c.text);
      layout.empty("ph", {{"id", "1"}, {"equiv", c.attribute}});
      writer.empty_element("ph", {{"id", "1"}, {"equiv", c.attribute}});
      layout.end("unit");
      writer.end_element("unit");
      layout.newline();
      writer.text("\n");
    }
    // The size is compared first because take() empties the layout.
    EXPECT_EQ(layout.size(), writer.buffer().size()) << c.name;
    EXPECT_EQ(layout.take(), writer.take()) << c.name;
  }
}

// What is handed on goes on where it stopped, and the layout starts over empty.
TEST(XmlLayout, TakeStartsOver) {
  XmlLayout layout;
  layout.reserve(8);
  layout.start("a");
  EXPECT_EQ(layout.take(), "<a>");
  EXPECT_EQ(layout.size(), 0u);
  EXPECT_EQ(layout.take(), "");
  // One such element is 10 bytes, so the layout must grow from the 8 bytes reserved to hold
  // 100,000.
  for (int i = 0; i < 10'000; ++i) layout.empty("b", {{"c", "d"}});
  const std::string first = layout.take();
  EXPECT_EQ(first.size(), 10'000u * 10);
  layout.end("a");
  EXPECT_EQ(layout.take(), "</a>");
}

TEST(XmlLayout, ForbiddenCharactersAreMarkedAndTheRestEscaped) {
  const auto mark = [](XmlLayout& w, char32_t c) { w.empty("cp", {{"hex", c == 1 ? "0001" : "FFFF"}}); };
  XmlLayout layout;
  layout.text_marking_forbidden("a\x01<b\xEF\xBF\xBF", mark);
  layout.text_marking_forbidden("plain", mark);
  EXPECT_EQ(layout.take(), "a<cp hex=\"0001\"/>&lt;b<cp hex=\"FFFF\"/>plain");
}

// The marking pass against the texts it must give: the text cut at each forbidden character found
// by find_xml_forbidden, each piece escaped as element text, each character marked.
TEST(XmlLayout, MarkingMatchesEscapingBetweenTheForbiddenCharacters) {
  const auto mark = [](XmlLayout& w, char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
    w.empty("cp", {{"hex", hex}});
  };
  // The offset found counts from the start of the whole text, hence the subtraction. For "a",
  // U+0001, "b" the piece "a" and the mark are written, from becomes 2, and "b" is left to the
  // last raw().
  const auto expected = [&](std::string_view text) {
    XmlLayout w;
    std::size_t from = 0;
    for (auto found = find_xml_forbidden(text); found; found = find_xml_forbidden(text, from)) {
      w.raw(escape_xml_text(text.substr(from, found->offset - from)));
      mark(w, found->code_point);
      from = found->offset + found->length;
    }
    w.raw(escape_xml_text(text.substr(from)));
    return w.take();
  };
  // Length 13 keeps the NUL inside the last text and takes in the literal's terminator as well, so
  // that case holds two forbidden characters.
  const std::vector<std::string> cases = {
      "",
      "\x01",
      "\t\n\r",
      "a\tb\nc\rd",
      "\x1F\x01\x0B<&>'\"",
      "\xEF",
      "\xEF\xBF",
      "ab\xEF\xBF",
      "\xEF\xBF\xBE",
      "\xEF\xBF\xBD end",  // U+FFFD is allowed
      "\xEF\xEF\xBF\xBF",
      "\xEF\xBF\xBF\xEF\xBF\xBE\x02",
      "caf\xC3\xA9 \xE2\x80\x94 \xEF\xBC\x81",
      "sixteen bytes ok \x01 and then more than sixteen & one < at the end>",
      "It's plain text number 12 in de",
      std::string("nul \0 inside", 13),
  };
  for (const std::string& text : cases) {
    XmlLayout w;
    w.text_marking_forbidden(text, mark);
    EXPECT_EQ(w.take(), expected(text)) << text;
  }
  // Random texts of the bytes that matter, of every length around the scan's block sizes.
  const char alphabet[] = {'a', ' ', '\t', '\n', '\r', '\x01', '\x1F', '&', '<', '>', '\'', '"',
                           '\xEF', '\xBF', '\xBE', '\xBD', '\xC3', '\xA9', '\0'};
  // The fixed seed gives the same texts on each run, so the round number printed on failure is
  // enough to find the text again.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    XmlLayout w;
    w.text_marking_forbidden(text, mark);
    ASSERT_EQ(w.take(), expected(text)) << round;
  }
}

}  // namespace
}  // namespace lingrove
