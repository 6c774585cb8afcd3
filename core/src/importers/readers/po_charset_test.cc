/*
 * Checks how a PO file's charset is found in its header and how its text becomes UTF-8. Small
 * catalogues are built in memory by one helper, so a case differs only in its charset line and in
 * the bytes of one translation. The first test looks at header parsing alone; the second runs
 * whole texts through the conversion and compares the result, the place it points to, or the error
 * message.
 */
#include "importers/readers/po_charset.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// The text stops inside the last msgstr, after its opening quote: a caller appends the
// translation's bytes, then the closing quote and a newline.
std::string header(std::string_view charset_line) {
  return "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: x\\n\"\n" + std::string(charset_line) + "\n\nmsgid \"a\"\nmsgstr \"";
}

TEST(PoCharset, TheHeaderNamesIt) {
  EXPECT_EQ(po_header_charset(header("\"Content-Type: text/plain; charset=ISO-8859-2\\n\"")), "ISO-8859-2");
  // The field may run over several quoted strings: it ends at its escaped \n, not at the end of a
  // source line. In the next case that \n comes before the charset, which therefore belongs to
  // X-Note and does not count.
  EXPECT_EQ(po_header_charset(header("\"Content-Type: text/plain; \"\n\"charset=KOI8-R\\n\"")), "KOI8-R");
  EXPECT_EQ(po_header_charset(header("\"Content-Type: text/plain\\n\"\n\"X-Note: charset=EUC-JP\\n\"")), std::nullopt);
  EXPECT_EQ(po_header_charset(header("\"Content-Type: text/plain; charset=\\n\"")), std::nullopt);
  EXPECT_EQ(po_header_charset("msgid \"a\"\nmsgstr \"b\"\n"), std::nullopt);
  for (std::string_view utf8 : {"UTF-8", "utf8", "ASCII", "US-ASCII", "CHARSET"}) {
    EXPECT_TRUE(po_charset_reads_as_utf8(utf8)) << utf8;
  }
  // The template placeholder is matched in capitals only, although "utf8" passes in lower case.
  EXPECT_FALSE(po_charset_reads_as_utf8("charset"));
  EXPECT_FALSE(po_charset_reads_as_utf8("ISO-8859-1"));
}

TEST(PoCharset, ConvertsToUtf8OrSaysWhyNot) {
  const std::filesystem::path path = "po/de.po";
  struct Case {
    std::string_view charset;
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"ISO-8859-2", "\xA3\xF3\xBF", "Łóż"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"EUC-JP", "\xC6\xFC\xCB\xDC\xA1\xC1", "日本〜"},
      // The single byte 0x5C stays the backslash of an escape; the JIS table gives the wave dash.
      {"Shift_JIS", "\x93\xFA\x96\x7B\\\\\x81\x60", "日本\\\\〜"},
  };
  for (const Case& c : cases) {
    const std::string bytes = header("\"Content-Type: text/plain; charset=" + std::string(c.charset) + "\\n\"") +
                              std::string(c.bytes) + "\"\n";
    // The returned view may point into this string, so it has to outlive the view.
    std::string converted;
    auto text = po_text_as_utf8(path, bytes, converted);
    ASSERT_TRUE(text) << c.charset << ": " << text.error().display();
    // The header comes back unchanged, still naming the old charset: only the encoding of the
    // bytes changes.
    EXPECT_EQ(*text, header("\"Content-Type: text/plain; charset=" + std::string(c.charset) + "\\n\"") +
                         std::string(c.text) + "\"\n")
        << c.charset;
  }

  // UTF-8 is read in place, past a byte-order mark.
  const std::string utf8 = "\xEF\xBB\xBF" + header("\"Content-Type: text/plain; charset=CHARSET\\n\"") + "ä\"\n";
  std::string unused;
  auto in_place = po_text_as_utf8(path, utf8, unused);
  ASSERT_TRUE(in_place);
  // Comparing addresses, not contents, proves that nothing was copied; 3 is the length of the mark
  // EF BB BF.
  EXPECT_EQ(in_place->data(), utf8.data() + 3);
  // Bytes already found to be UTF-8 are taken as they are; a text in another charset is converted still.
  auto checked = po_text_as_utf8(path, utf8, unused, true);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->data(), utf8.data() + 3);
  EXPECT_EQ(checked->size(), utf8.size() - 3);
  const std::string latin2 = header("\"Content-Type: text/plain; charset=ISO-8859-2\\n\"") + "\xA3\"\n";
  auto converted_anyway = po_text_as_utf8(path, latin2, unused, true);
  ASSERT_TRUE(converted_anyway);
  EXPECT_EQ(*converted_anyway, header("\"Content-Type: text/plain; charset=ISO-8859-2\\n\"") + "Ł\"\n");

  std::string converted;
  auto unknown = po_text_as_utf8(path, header("\"Content-Type: text/plain; charset=X-NOWHERE\\n\""), converted);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "invalid configuration: cannot read PO file po/de.po: its header names the charset 'X-NOWHERE', which is "
            "unknown");
  // A1 opens a two-byte EUC-JP character, and the quote after it (0x22) cannot be its second byte.
  // The error gives the offset of A1, counted from the start of the file.
  const std::string bad = header("\"Content-Type: text/plain; charset=EUC-JP\\n\"") + "ok\xA1\"\n";
  auto invalid = po_text_as_utf8(path, bad, converted);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(),
            "invalid configuration: cannot read PO file po/de.po: byte " + std::to_string(bad.find('\xA1')) +
                " is no EUC-JP text, the charset its header names");
  auto not_utf8 = po_text_as_utf8(path, header("\"Content-Type: text/plain; charset=UTF-8\\n\"") + "\xE4\"\n", converted);
  ASSERT_FALSE(not_utf8);
  EXPECT_NE(not_utf8.error().display().find("is not valid UTF-8"), std::string::npos) << not_utf8.error().display();
}

}  // namespace
}  // namespace lingrove
