/*
 * Tests the dropping of characters XML forbids at three levels: fixed inputs for
 * drop_xml_forbidden_chars, the per-entry warnings of XmlEntryCleaner, and a sweep that compares
 * dropping and find_xml_forbidden with a simple loop. Dropping edits the string in place, so the
 * tests keep a copy of the input wherever they need it afterwards.
 */
#include "emitters/xml_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "emitters/shared.h"
#include "emitters/xml_layout.h"

namespace lingrove {
namespace {

TEST(DropXmlForbiddenChars, RemovesControlsAndNoncharactersOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
    char32_t first;
  };
  // The literal "a\x01" "b" is split because a hex escape would otherwise swallow the b. The s
  // suffix keeps the leading NUL, which a plain C string would end at.
  const Case cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text", 0},
      {"a\x01" "b", "ab", 0x01},
      {"\0x"s, "x", 0x00},
      {"\x08\x0B\x0C\x0E\x1F!", "!", 0x08},
      {"v\x7F\xC2\x85", "v\x7F\xC2\x85", 0},  // DEL and C1 controls are allowed
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz", 0xFFFE},
      {"\xEF\xBF\xBF", "", 0xFFFF},
      {"\xEF\xBF\xBD\xEF\xBB\xBF", "\xEF\xBF\xBD\xEF\xBB\xBF", 0},  // U+FFFD and U+FEFF stay
      {"\xEF\xBF", "\xEF\xBF", 0},
      // Beyond the first eight bytes, after allowed controls and other EF sequences.
      {"0123456789\t\nabcdef\x01xyz", "0123456789\t\nabcdefxyz", 0x01},
      {"long text, nothing forbidden \xEF\xBF\xBD \xEF\xBB\xBF\r\n at all", "long text, nothing forbidden \xEF\xBF\xBD \xEF\xBB\xBF\r\n at all", 0},
      {"abcdefgh\xEF\xBF\xBF", "abcdefgh", 0xFFFF},
  };
  // Taken by value, as the call edits c.in and the table is const.
  for (Case c : cases) {
    const std::string before = c.in;
    const XmlDroppedChar dropped = drop_xml_forbidden_chars(c.in);
    EXPECT_EQ(c.in, c.out) << before;
    EXPECT_EQ(dropped.dropped, c.out.size() != before.size()) << before;
    // A first of 0 is ambiguous: it stands for nothing dropped and also for a dropped NUL. The
    // check of the dropped flag above tells the two apart.
    EXPECT_EQ(dropped.first, c.first) << before;
  }
}

TEST(XmlEntryCleaner, OneWarningPerEntryNamingTheFirstCharacter) {
  TargetConfig target;
  target.id = "android";
  target.format = TargetFormat::AndroidXml;
  std::vector<Diagnostic> diagnostics;
  XmlEntryCleaner cleaner(target, "fr", diagnostics);
  FlatEntry entry;
  entry.key = "greeting";
  entry.line = 3;
  cleaner.begin(entry);
  std::string one = "a\x02", two = "b\x03", clean = "c";
  cleaner.clean(one);
  // U+0003 is removed as well but adds no warning, since the entry has already had one for U+0002.
  cleaner.clean(two);
  cleaner.clean(clean);
  // A new begin() allows a warning again, and this form carries a key without a source position.
  cleaner.begin("other");
  std::string three = "\x1F";
  cleaner.clean(three);
  EXPECT_EQ(one, "a");
  EXPECT_EQ(two, "b");
  EXPECT_EQ(three, "");
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticCode::UnsupportedBidiIsolation);
  EXPECT_EQ(diagnostics[0].message_id, "greeting");
  EXPECT_EQ(diagnostics[0].line, 3u);
  EXPECT_EQ(diagnostics[0].locale, "fr");
  EXPECT_NE(diagnostics[0].message.find("U+0002"), std::string::npos) << diagnostics[0].message;
  EXPECT_EQ(diagnostics[1].message_id, "other");
  EXPECT_NE(diagnostics[1].message.find("U+001F"), std::string::npos);
}

// Each candidate at every offset of a 40-byte text (a sequence cut short by the end included),
// against a byte-by-byte search: dropping and finding must agree with it.
TEST(DropXmlForbiddenChars, EveryCandidateAtEveryOffsetLikeAPlainLoop) {
  const std::string_view candidates[] = {"\x01", "\x1F", "\t", "\n", "\r", "\x7F", "\xEF\xBF\xBE",
                                         "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBB\xBF"};
  // Masking the third byte with 0xFE accepts BE and BF together, while BD, the end of the allowed
  // U+FFFD, becomes BC and fails.
  const auto forbidden_at = [](std::string_view text, std::size_t i) -> std::size_t {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 1;
    if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return 3;
    }
    return 0;
  };
  for (const std::string_view candidate : candidates) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'q');
      // The text stays 40 bytes long: at offset 38 a three-byte candidate puts in just its first
      // two bytes, which form no forbidden character and must stay.
      text.replace(at, std::min(candidate.size(), 40 - at), candidate.substr(0, 40 - at));
      std::string expected;
      // The text's size stands for "none found", the value an empty result of find_xml_forbidden
      // is mapped to below.
      std::size_t first = text.size();
      for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = forbidden_at(text, i); length != 0) {
          if (first == text.size()) first = i;
          i += length;
        } else {
          expected += text[i++];
        }
      }
      const std::optional<XmlForbiddenChar> found = find_xml_forbidden(text);
      ASSERT_EQ(found ? found->offset : text.size(), first) << at << " " << candidate.size();
      std::string dropped = text;
      EXPECT_EQ(drop_xml_forbidden_chars(dropped).dropped, first != text.size());
      ASSERT_EQ(dropped, expected) << at;
    }
  }
}

}  // namespace
}  // namespace lingrove
