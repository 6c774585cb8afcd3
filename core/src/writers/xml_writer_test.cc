/*
 * Compares the writer's output, byte for byte, with strings written out by hand, with a second
 * writer that takes the longer way, or with a simple loop. The layout tests feed a fixed run of
 * events and check the whole result through take, which also empties the writer for its next use.
 * The last test puts each byte value at each of 40 positions, so that an error tied to a single
 * offset shows.
 */
#include "writers/xml_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace lingrove {
namespace {

TEST(EscapeXmlText, EscapesMarkupQuotesAndCarriageReturnButKeepsTabAndLineFeed) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Input is never taken as escaped already: the ampersand that starts an entity is escaped again.
  // The two bytes of the UTF-8 letter pass through, and only the last character of ]]> changes.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;"},
      {"a\tb\nc\rd", "a\tb\nc&#13;d"},
      {"&amp;", "&amp;amp;"},
      {"\xC3\xA9]]>", "\xC3\xA9]]&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml_text(c.in), c.out) << c.in;
}

TEST(XmlWriter, AttributeValuesEscapeWhiteSpaceControlsAsReferences) {
  XmlWriter w;
  // One value that needs escaping sends the whole tag down the appending path of tag, so the empty
  // b is written there too.
  w.empty_element("e", {{"a", "x&y<z>'\"\t\n\r"}, {"b", ""}});
  EXPECT_EQ(w.take(), "<e a=\"x&amp;y&lt;z&gt;&apos;&quot;&#9;&#10;&#13;\" b=\"\"/>");
}

TEST(XmlWriter, IndentedLayoutKeepsEndTagOnTextLine) {
  XmlWriter w(' ', 4);
  w.declaration();
  w.comment(" header ");
  w.start_element("resources");
  w.start_element("string", {{"name", "a"}});
  w.text("Hello");
  w.end_element("string");
  w.start_element("string", {{"name", "empty"}});
  // Adds no bytes but still counts as a text event, so the end tag stays on this line.
  w.text("");
  w.end_element("string");
  w.start_element("plurals", {{"name", "n"}});
  w.start_element("item", {{"quantity", "other"}});
  // No text event came since the start tag, so the end tag gets its own line, at 2 open elements x
  // 4 spaces = 8.
  w.end_element("item");
  w.empty_element("br");
  w.end_element("plurals");
  w.end_element("resources");
  EXPECT_EQ(w.take(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!-- header -->\n"
            "<resources>\n"
            "    <string name=\"a\">Hello</string>\n"
            "    <string name=\"empty\"></string>\n"
            "    <plurals name=\"n\">\n"
            "        <item quantity=\"other\">\n"
            "        </item>\n"
            "        <br/>\n"
            "    </plurals>\n"
            "</resources>");
}

TEST(XmlWriter, IndentCharacterAndWidthAreTheCallers) {
  XmlWriter w('\t', 1);
  w.start_element("a");
  w.start_element("b");
  // Two elements are open, so the comment sits behind 2 x 1 tabs.
  w.comment("c");
  w.end_element("b");
  w.end_element("a");
  EXPECT_EQ(w.take(), "<a>\n\t<b>\n\t\t<!--c-->\n\t</b>\n</a>");
}

TEST(XmlWriter, WithoutIndentationAddsNoWhiteSpace) {
  XmlWriter w;
  w.declaration();
  w.doctype("TS");
  // The sole line break in the result comes from this text.
  w.text("\n");
  w.start_element("root", {{"v", "1"}});
  w.start_element("x");
  w.end_element("x");
  w.empty_element("y");
  w.comment("note");
  w.text("t");
  w.end_element("root");
  EXPECT_EQ(w.take(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS>\n<root v=\"1\"><x></x><y/><!--note-->t</root>");
}

// An element laid out by the caller in one step lands where start tag, text and end tag would:
// first in the document, after a text, nested, before an end tag, indented or not.
TEST(XmlWriter, ElementMarkupPlacedAsStartTextAndEnd) {
  enum Step { kOpen, kClose, kElement, kElementEmptyText, kText, kComment };
  // In open, text, element, close the element must clear the mark left by the text; otherwise the
  // last end tag would stay on the element's line in the indented layout.
  const std::vector<std::vector<Step>> sequences = {
      {kElement},
      {kElement, kElement},
      {kOpen, kElement, kClose},
      {kOpen, kElementEmptyText, kElement, kClose},
      {kOpen, kOpen, kElement, kClose, kElement, kClose},
      {kOpen, kText, kElement, kClose},
      {kOpen, kElement, kText, kClose},
      {kComment, kOpen, kElement, kComment, kElement, kClose},
      {kText, kElement, kText},
  };
  for (const bool indented : {true, false}) {
    for (std::size_t n = 0; n < sequences.size(); ++n) {
      XmlWriter expected = indented ? XmlWriter(' ', 4) : XmlWriter();
      XmlWriter actual = indented ? XmlWriter(' ', 4) : XmlWriter();
      for (const Step step : sequences[n]) {
        switch (step) {
          case kOpen:
            expected.start_element("r");
            actual.start_element("r");
            break;
          case kClose:
            expected.end_element("r");
            actual.end_element("r");
            break;
          case kElement:
          case kElementEmptyText: {
            // Escaped beforehand, since neither text nor element_markup escapes what it is given.
            const std::string_view text = step == kElement ? "a &amp; b" : "";
            expected.start_element("string", {{"name", "k"}});
            expected.text(text);
            expected.end_element("string");
            actual.element_markup({"<string name=\"", "k", "\">", text, "</string>"});
            break;
          }
          case kText:
            expected.text("t");
            actual.text("t");
            break;
          case kComment:
            expected.comment("c");
            actual.comment("c");
            break;
        }
      }
      EXPECT_EQ(actual.take(), expected.take()) << "sequence " << n << (indented ? " indented" : "");
    }
  }
}

TEST(XmlWriter, TakeStartsOver) {
  XmlWriter w(' ', 2);
  w.start_element("a");
  w.end_element("a");
  EXPECT_EQ(w.take(), "<a>\n</a>");
  // Were the started state kept by take, this tag would begin with a line break.
  w.start_element("b");
  w.end_element("b");
  EXPECT_EQ(w.take(), "<b>\n</b>");
}

// Every byte value at every offset of a 40-byte text, as element text, as attribute value and as a
// text event, against a byte-by-byte escaper.
TEST(EscapeXmlText, EveryByteAtEveryOffsetEscapesLikeAPlainLoop) {
  const auto reference = [](std::string_view text, bool attribute) {
    std::string out;
    for (const char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        default: out += c;
      }
    }
    return out;
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 40; ++at) {
      // Built with a length and compared by length, so byte 0 in the middle counts like the
      // others.
      std::string text(40, 'x');
      text[at] = static_cast<char>(byte);
      // ASSERT ends the test at the first mismatch instead of reporting one for each of the 256 x
      // 40 = 10240 texts.
      ASSERT_EQ(escape_xml_text(text), reference(text, false)) << "byte " << byte << " at " << at;
      std::string attribute = "=";
      append_escaped_xml_attribute(attribute, text);
      ASSERT_EQ(attribute, "=" + reference(text, true)) << "byte " << byte << " at " << at;
      XmlWriter w;
      // Bytes that need escaping take tag's appending path and the rest its one-step copy, so both
      // are held to the same loop.
      w.empty_element("e", {{"a", text}, {"b", ""}, {"c", "plain"}});
      ASSERT_EQ(w.take(), "<e a=\"" + reference(text, true) + "\" b=\"\" c=\"plain\"/>") << "byte " << byte << " at " << at;
      w.start_element("e");
      w.escaped_text(text);
      w.end_element("e");
      ASSERT_EQ(w.take(), "<e>" + reference(text, false) + "</e>") << "byte " << byte << " at " << at;
    }
  }
}

}  // namespace
}  // namespace lingrove
