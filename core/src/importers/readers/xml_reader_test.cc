/*
 * These tests run the pull reader over small documents written in place and compare what it
 * reports, event by event, with what was written. Most go through one helper, which turns each
 * event into a line of text, so a whole reading can be compared as a list or ends as the first
 * error's message. The others hold the reader itself, because they look at attribute views, at one
 * event object filled repeatedly, or at the state after an error. The views point into the
 * document text, which therefore has to outlive the reader and its events. No time limit is set:
 * the large inputs are sized so that work growing faster than the text would show as a very slow
 * run.
 */
#include "importers/readers/xml_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lingrove {
namespace {

// The events as one line each: "start a x=1", "text ...", "ref amp", ...
Result<std::vector<std::string>, std::string> events(std::string_view text) {
  std::vector<std::string> out;
  XmlPullReader reader(text);
  while (true) {
    auto event = reader.next();
    // An error drops the lines gathered so far, so a caller sees either the full list or the
    // message alone.
    if (!event) return event.error();
    std::string line;
    switch (event->kind) {
      case XmlEventKind::StartTag: line = "start " + std::string(event->name); break;
      case XmlEventKind::EmptyTag: line = "empty " + std::string(event->name); break;
      case XmlEventKind::EndTag: line = "end " + std::string(event->name); break;
      case XmlEventKind::Text: line = "text " + std::string(event->raw); break;
      case XmlEventKind::CData: line = "cdata " + std::string(event->raw); break;
      case XmlEventKind::Comment: line = "comment " + std::string(event->raw); break;
      case XmlEventKind::Declaration: line = "decl"; break;
      case XmlEventKind::ProcessingInstruction: line = "pi " + std::string(event->name); break;
      case XmlEventKind::Doctype: line = "doctype"; break;
      case XmlEventKind::Reference: line = "ref " + std::string(event->name); break;
      case XmlEventKind::EndOfInput: return out;
    }
    // Events other than start and empty-element tags carry no attributes, so this adds nothing to
    // their lines.
    for (const XmlTagAttribute& attribute : event->attributes) {
      line += " " + std::string(attribute.name) + "=" + std::string(attribute.raw_value) +
              (attribute.duplicate ? "(dup)" : "");
    }
    out.push_back(std::move(line));
  }
}

TEST(XmlPullReader, DeliversEveryEventAsWritten) {
  // The input packs in the places where a simple search would stop too early: the '>' inside the
  // quoted entity value and the "]" and '>' inside the doctype's comment do not end the doctype,
  // and the "--" inside the later comment does not end that one. The undeclared &nbsp; is an event
  // like any other, not an error.
  auto got = events(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x>y\"> <!-- ] > -->]>"
      "<r a='1' b=\"&amp;\"><s/><s></s>t &amp;&#x41;&nbsp;<![CDATA[<b>&amp;</b>]]><!-- -- c --><?pi body?></r>");
  ASSERT_TRUE(got) << got.error();
  // The list starts with "decl" because the byte-order mark yields no event. Text ends where a
  // reference begins, so "t " and each reference are lines of their own.
  const std::vector<std::string> expected = {
      "decl", "text \n", "doctype", "start r a=1 b=&amp;", "empty s", "start s", "end s", "text t ", "ref amp",
      "ref #x41", "ref nbsp", "cdata <b>&amp;</b>", "comment  -- c ", "pi pi", "end r"};
  EXPECT_EQ(*got, expected);
}

TEST(XmlPullReader, ReportsMalformedMarkupWithLineAndColumn) {
  // The position is that of the construct at fault, not always of the offending character: '<' in
  // a value is reported at the opening quote, column 6, although it stands in column 7. An element
  // left open is reported at the end of the text. Columns count characters: in the line with "ö"
  // the quote is in column 6 but is the seventh byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<a>\n  </b>", "mismatched end tag: expected </a>, found </b> at line 2, column 3"},
      {"</a>", "end tag </a> without an open element at line 1, column 1"},
      {"<a>", "unexpected end of input: <a> is not closed at line 1, column 4"},
      {"<a>x &amp", "unterminated reference at line 1, column 6"},
      {"<a>& b;</a>", "malformed reference at line 1, column 4"},
      {"<a><!-- x", "unterminated comment at line 1, column 4"},
      {"<a><![CDATA[x", "unterminated CDATA section at line 1, column 4"},
      {"<!DOCTYPE a [ <!ENTITY", "unterminated document type declaration at line 1, column 1"},
      {"<a b='1' c>", "expected '=' after an attribute name at line 1, column 11"},
      {"<a b='1'c='2'/>", "malformed attribute at line 1, column 9"},
      {"<a b='<'/>", "'<' in an attribute value at line 1, column 6"},
      {"<a b='x/>", "unterminated attribute value at line 1, column 6"},
      {"<ä>\n<ö x=\"", "unterminated attribute value at line 2, column 6"},
      {"< a/>", "malformed tag at line 1, column 1"},
  };
  for (const auto& [text, error] : cases) {
    auto got = events(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(XmlPullReader, NormalisesTextAndAttributes) {
  std::string text;
  append_xml_text(text, "a\r\nb\rc\n\r\n");
  EXPECT_EQ(text, "a\nb\nc\n\n");
  EXPECT_EQ(normalize_attribute_value("a\tb\r\nc\rd&lt;&#233;&#x1F600;"), "a b c d<\xC3\xA9\xF0\x9F\x98\x80");
  // Normalising gives up on the whole value here, whereas entity_reference_text keeps what it
  // cannot resolve as written.
  EXPECT_EQ(normalize_attribute_value("&nbsp;"), std::nullopt);
  EXPECT_EQ(normalize_attribute_value("a & b"), std::nullopt);
  // Each of these is refused for its own reason: zero is no XML character, D800 is a surrogate,
  // 110000 is one past the last code point, and "12a" is not a decimal number.
  EXPECT_EQ(entity_reference_text("#0"), "&#0;");
  EXPECT_EQ(entity_reference_text("#xD800"), "&#xD800;");
  EXPECT_EQ(entity_reference_text("#x110000"), "&#x110000;");
  EXPECT_EQ(entity_reference_text("#12a"), "&#12a;");
  EXPECT_EQ(entity_reference_text("quot"), "\"");
  EXPECT_EQ(xml_local_name("x:Key"), "Key");

  XmlPullReader reader("<a n='1' x:k='&amp;' n='2' bad='&zz;'/>");
  auto tag = reader.next();
  ASSERT_TRUE(tag);
  // The first of the two n attributes wins. Names are compared whole, so "k" below does not find
  // "x:k".
  EXPECT_EQ(element_attribute(*tag, "n"), "1");
  EXPECT_EQ(element_attribute(*tag, "x:k"), "&");
  EXPECT_EQ(element_attribute(*tag, "k"), std::nullopt);
  EXPECT_EQ(element_attribute(*tag, "bad"), std::nullopt);
}

// The view form gives what element_attribute gives, a view of the tag's own text when nothing in
// the value is replaced and of the scratch buffer when something is, and none for a value that
// cannot be normalised (the scratch left half-written then must not leak into a later value).
TEST(XmlPullReader, AttributeViewsMatchTheNormalisedValues) {
  const std::string text =
      "<a plain='screen_12_title' empty='' amp='a&amp;b' tab='a\tb' crlf='a\r\nb' ref='&#233;x' bad='ab&zz;'"
      " half='abc&' dup='1' dup='2' last='tail'/>";
  XmlPullReader reader(text);
  auto tag = reader.next();
  ASSERT_TRUE(tag);
  struct Case {
    std::string_view name;
    std::optional<std::string_view> value;
    bool in_text;
  };
  const Case cases[] = {
      {"plain", "screen_12_title", true}, {"empty", "", true},          {"amp", "a&b", false},
      {"tab", "a b", false},              {"crlf", "a b", false},       {"ref", "\xC3\xA9x", false},
      {"bad", std::nullopt, false},       {"half", std::nullopt, false}, {"dup", "1", true},
      {"last", "tail", true},             {"missing", std::nullopt, false},
  };
  // One buffer serves all cases, and their order matters: "bad" and "half" fail after some plain
  // characters, and the cases after them must not pick those up.
  std::string scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::optional<std::string_view> value = element_attribute_view(*tag, c.name, scratch);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(value.has_value(), element_attribute(*tag, c.name).has_value());
    if (value) {
      EXPECT_EQ(*value, *element_attribute(*tag, c.name));
    }
    // An empty value has no byte whose place could be checked, so in_text has no effect for
    // "empty".
    if (value && !value->empty()) {
      const bool in_text = value->data() >= text.data() && value->data() < text.data() + text.size();
      EXPECT_EQ(in_text, c.in_text);
    }
  }
}

// The loop of large readers: one event filled again and again, each time holding only what it
// is (no name or attributes left over from a tag), and an error that stays.
TEST(XmlPullReader, ReadRefillsOneEvent) {
  XmlPullReader reader("<a x='1'>t&lt;</b>");
  XmlEvent event;
  ASSERT_TRUE(reader.read(event));
  EXPECT_EQ(event.kind, XmlEventKind::StartTag);
  ASSERT_EQ(event.attributes.size(), 1u);
  ASSERT_TRUE(reader.read(event));
  EXPECT_EQ(event.kind, XmlEventKind::Text);
  EXPECT_EQ(event.raw, "t");
  EXPECT_TRUE(event.name.empty());
  EXPECT_TRUE(event.attributes.empty());
  ASSERT_TRUE(reader.read(event));
  EXPECT_EQ(event.kind, XmlEventKind::Reference);
  EXPECT_EQ(event.name, "lt");
  EXPECT_TRUE(event.raw.empty());
  EXPECT_FALSE(reader.read(event));
  // error() dereferences an optional, so it may be called only once a read has failed.
  EXPECT_EQ(reader.error(), "mismatched end tag: expected </a>, found </b> at line 1, column 15");
  EXPECT_FALSE(reader.read(event));
  auto again = reader.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), reader.error());

  // Text without any element around it is accepted, and the end of input can be read repeatedly.
  XmlPullReader plain("text only");
  ASSERT_TRUE(plain.read(event));
  EXPECT_EQ(event.raw, "text only");
  ASSERT_TRUE(plain.read(event));
  EXPECT_EQ(event.kind, XmlEventKind::EndOfInput);
  ASSERT_TRUE(plain.read(event));
  EXPECT_EQ(event.kind, XmlEventKind::EndOfInput);
}

// Hostile documents end in an error or read without expanding anything: no entity is replaced,
// no file is opened, memory and time stay linear.
TEST(XmlPullReader, HostileDocuments) {
  const std::filesystem::path marker = std::filesystem::temp_directory_path() / "lingrove-xxe-marker.txt";
  { std::ofstream(marker) << "SECRET-MARKER"; }
  // Each level refers ten times to the one before, so lol9 would expand to 10^9 copies of "lol",
  // about 3 GB.
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  const std::string xxe = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + marker.string() + "\">]><r a=\"&x;\">&x;</r>";
  const std::string external_dtd = "<!DOCTYPE r SYSTEM \"" + marker.string() + "\"><r>&x;</r>";

  for (const std::string& text : {laughs, xxe, external_dtd}) {
    XmlPullReader reader(text);
    std::string collected;
    while (true) {
      auto event = reader.next();
      ASSERT_TRUE(event) << event.error();
      if (event->kind == XmlEventKind::EndOfInput) break;
      if (event->kind == XmlEventKind::Reference) append_entity_reference_text(collected, event->name);
      if (event->kind == XmlEventKind::Text) collected += event->raw;
      if (event->kind == XmlEventKind::StartTag) {
        // Only the second document has this attribute, and its &x; counts as undeclared because
        // the doctype is passed over unread.
        EXPECT_FALSE(element_attribute(*event, "a").has_value());
      }
    }
    // What remains is the reference as written: "&lol9;" is 6 bytes and "&x;" is 3.
    EXPECT_LE(collected.size(), 8u) << collected;
    EXPECT_EQ(collected.find("SECRET"), std::string::npos);
  }
  std::filesystem::remove(marker);

  {
    std::string deep;
    for (int i = 0; i < 1'000'000; ++i) deep += "<a>";
    auto got = events(deep);
    ASSERT_FALSE(got);
    // The 1024 allowed tags take 3 bytes each, 3072 in all, so the refused one starts in column
    // 3073.
    EXPECT_EQ(got.error(), "more than 1024 nested elements at line 1, column 3073");
  }
  {
    std::string nested;
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) nested += "<a>";
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) nested += "</a>";
    EXPECT_TRUE(events(nested));
  }
  {
    // A 10 MB attribute value and 200,000 attributes of one name.
    std::string huge = "<r v=\"" + std::string(10u << 20, 'x') + "\"";
    for (int i = 0; i < 200'000; ++i) huge += " d=\"1\"";
    huge += "/>";
    XmlPullReader reader(huge);
    auto tag = reader.next();
    ASSERT_TRUE(tag) << tag.error();
    // The value v comes first, so index 1 is the first d and index 200,000 the last. The assertion
    // also guards those two accesses.
    ASSERT_EQ(tag->attributes.size(), 200'001u);
    EXPECT_EQ(element_attribute(*tag, "v")->size(), 10u << 20);
    EXPECT_FALSE(tag->attributes[1].duplicate);
    EXPECT_TRUE(tag->attributes[200'000].duplicate);
  }
  {
    // Text broken up by a million references before the one end tag: each piece of text must not
    // be searched for markup to the end of the document again.
    std::string pieces = "<r>";
    for (int i = 0; i < 1'000'000; ++i) pieces += "x&amp;";
    pieces += "</r>";
    auto got = events(pieces);
    ASSERT_TRUE(got) << got.error();
    // One start tag, a million texts, a million references and one end tag; the end of input adds
    // no line.
    EXPECT_EQ(got->size(), 2'000'002u);
    EXPECT_EQ(got->at(1), "text x");
    EXPECT_EQ(got->at(2), "ref amp");
  }
  {
    // Many references that no semicolon closes.
    std::string amps = "<r>" + std::string(1'000'000, '&');
    EXPECT_FALSE(events(amps));
  }
}

}  // namespace
}  // namespace lingrove
