/*
 * Checks the exact results of small text helpers: making text fit for an XML comment, replacing a
 * character, building XML errors, numbering XLIFF placeholders, recognising plural categories,
 * turning keys into identifier characters and finding the first byte that cannot be copied as is.
 * The placeholder test carries one state object through three calls, so their order matters. The
 * last test compares the scan with a one-line rule over a full grid of sizes, offsets and byte
 * values.
 */
#include "emitters/text_helpers.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// A space goes after a dash that is followed by another dash or ends the text, so "--" becomes "-
// - " while the single dashes of "a-b-c" stay. XML forbids both "--" inside a comment and a dash
// right before its end.
TEST(SanitizeXmlComment, LeavesNoDoubleDashAndNoFinalDash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a--b", "a- -b"},
      {"a--b--c", "a- -b- -c"},
      {"plain - text", "plain - text"},
      {"---", "- - - "},
      {"a-", "a- "},
      {"----x", "- - - -x"},
      {"", ""},
      {"-", "- "},
      {"--", "- - "},
      {"a-b-c", "a-b-c"},
      {"-a--", "-a- - "},
      {"\xE2\x80\x94--\xE2\x80\x94", "\xE2\x80\x94- -\xE2\x80\x94"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string out = sanitize_xml_comment(input);
    EXPECT_EQ(out, expected) << input;
    EXPECT_EQ(out.find("--"), std::string::npos) << input;
    // Starting from a non-empty buffer shows that the appending form keeps what is already there.
    std::string appended = " ";
    append_sanitized_xml_comment(appended, input);
    EXPECT_EQ(appended, " " + std::string(expected)) << input;
  }
}

TEST(ReplaceCharWith, EscapesEveryOccurrence) {
  EXPECT_EQ(replace_char_with("\"hi\"", '"', "\\\""), "\\\"hi\\\"");
  EXPECT_EQ(replace_char_with("none", '"', "\\\""), "none");
  EXPECT_EQ(replace_char_with("a\nb\n", '\n', "\\n"), "a\\nb\\n");
}

TEST(XmlErrors, AreXmlCoreErrors) {
  EXPECT_EQ(xml_write_error("disk full").kind(), CoreErrorKind::Xml);
  EXPECT_EQ(xml_write_error("disk full").text(), "disk full");
  EXPECT_EQ(xml_text_error(7).kind(), CoreErrorKind::Xml);
}

XliffPiece ph(std::string key, std::string source) {
  return XliffPlaceholder{std::move(key), std::move(source), "shown"};
}

// Text pieces are dropped, so a list of four pieces with one text among them gives three pairs.
std::vector<std::pair<std::string, std::string>> ids(const std::vector<XliffMappedPiece>& pieces) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& piece : pieces) {
    if (const auto* p = std::get_if<XliffMappedPlaceholder>(&piece)) out.emplace_back(p->id, p->data_ref);
  }
  return out;
}

TEST(XliffPlaceholderMap, TargetReusesSourceNumbering) {
  XliffPlaceholderState state;
  // This first call fills the state with the source's numbering. Each placeholder gets its own id,
  // but the second {$a} shares data entry d1 with the first, hence {"3", "d1"}.
  auto source = xliff_placeholder_map(state, {ph("var:a", "{$a}"), std::string(" and "), ph("var:b", "{$b}"),
                                              ph("var:a", "{$a}")});
  ASSERT_EQ(source.size(), 4u);
  EXPECT_EQ(std::get<std::string>(source[1]), " and ");
  using Ids = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ids(source), (Ids{{"1", "d1"}, {"2", "d2"}, {"3", "d1"}}));
  EXPECT_EQ(state.data_entries, (Ids{{"d1", "{$a}"}, {"d2", "{$b}"}}));

  // Ids follow the key, not the position: var:b comes first here and still gets 2.
  EXPECT_EQ(ids(xliff_placeholder_map(state, {ph("var:b", "{$b}"), ph("var:a", "{$a}")})),
            (Ids{{"2", "d2"}, {"1", "d1"}}));
  // Each call hands out the source's ids afresh. The first two var:a take 1 and 3, the ids the
  // source gave that key; the third has none left and gets the next free number, 4.
  EXPECT_EQ(ids(xliff_placeholder_map(state, {ph("var:a", "{$a}"), ph("var:a", "{$a}"), ph("var:a", "{$a}")})),
            (Ids{{"1", "d1"}, {"3", "d1"}, {"4", "d1"}}));
}

TEST(IsPluralCategory, ExactLowerCaseNames) {
  for (std::string_view yes : {"zero", "one", "two", "few", "many", "other"}) EXPECT_TRUE(is_plural_category(yes));
  for (std::string_view no : {"Other", "one ", "", "several"}) EXPECT_FALSE(is_plural_category(no)) << no;
}

TEST(PushIdentifierChars, OneUnderscorePerCharacter) {
  std::string out = "x";
  // The dash, the dot and the two-byte letter each give one underscore, which makes the two at the
  // end. The "x" already in the buffer stays.
  push_identifier_chars("my-key.\xC3\xA9", out);
  EXPECT_EQ(out, "xmy_key__");
  push_identifier_chars("", out);
  EXPECT_EQ(out, "xmy_key__");
  out.clear();
  push_identifier_chars("A_b 9\xF0\x9F\x98\x80", out);
  EXPECT_EQ(out, "A_b_9_");
  // Runs longer than a word, a stray continuation byte, a sequence at the very end.
  out.clear();
  // The two stray continuation bytes give one underscore between them, and so does the three-byte
  // sequence cut off after two bytes.
  push_identifier_chars("abcdefghijklmnopqrstuvwxyz0123456789\x80\x80Z\xE2\x82", out);
  EXPECT_EQ(out, "abcdefghijklmnopqrstuvwxyz0123456789_Z_");
}

// Every byte value at every offset of texts shorter and longer than one block, from several
// starting positions, against the byte-by-byte rule.
TEST(FindNonPrintableAscii, StopsWhereTheByteRuleStops) {
  const auto stops = [](unsigned char c) { return c < 0x20 || c >= 0x7F || c == '"' || c == '\\'; };
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // The filler 'a' never stops the scan, so the byte placed at `at` is the only possible
        // stop.
        std::string text(size, 'a');
        text[at] = static_cast<char>(byte);
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, at, size}) {
          if (from > size) continue;
          // A stop byte before `from` must not be found, and without a stop the result is the
          // text's size. With size 20 and a quote at 5, starting at 0 gives 5 and starting at 20
          // gives 20.
          const std::size_t want = from <= at && stops(static_cast<unsigned char>(byte)) ? at : size;
          ASSERT_EQ((find_non_printable_ascii<'"', '\\'>(text, from)), want)
              << "size " << size << " at " << at << " byte " << byte << " from " << from;
        }
        // Without template arguments, the quote and the backslash are ordinary printable
        // characters.
        const std::size_t plain = byte < 0x20 || byte >= 0x7F ? at : size;
        ASSERT_EQ(find_non_printable_ascii<>(text, 0), plain) << "size " << size << " at " << at << " byte " << byte;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
