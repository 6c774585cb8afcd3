// The escapers and name rules of the platform targets, one table each.
#include <gtest/gtest.h>

#include "emitters/android.h"
#include "emitters/key_names.h"
#include "emitters/platform_emitters.h"

namespace lingrove {
namespace {

// One case: the input and the exact text expected for it.
struct Row {
  std::string_view in;
  std::string_view out;
};

// Takes any callable that accepts a string_view and gives something comparable to one, so escapers
// and name rules share it. EXPECT_EQ lets the remaining rows run after a mismatch, and the message
// names the table and the input.
template <class F>
void expect_rows(const char* what, F f, std::initializer_list<Row> rows) {
  for (const Row& row : rows) EXPECT_EQ(f(row.in), row.out) << what << ": " << row.in;
}

// The same character has a different form in each format. A carriage return becomes &#13; for
// android and resx, \r for rc and &#38;#13; for dtd.
TEST(PlatformEscapers, EachFormatsTable) {
  expect_rows("android", escape_android_string,
              {{"", ""},
               {"a\tb\nc", "a\\tb\\nc"},
               {"It's \"q\" \\", "It\\'s \\\"q\\\" \\\\"},
               {"a & <b>", "a &amp; &lt;b&gt;"},
               {"?x?", "\\?x?"},
               {"@x@", "\\@x@"},
               {"x\ry", "x&#13;y"},
               {"\xC3\xA9 %", "\xC3\xA9 %"}});
  // Quotes stay bare because this function escapes element text; the attribute form is not
  // exercised here.
  expect_rows("resx", escape_resx_text,
              {{"a & <b> 'q' \"d\"", "a &amp; &lt;b&gt; 'q' \"d\""}, {"x\ry\n", "x&#13;y\n"}});
  // A quote is doubled while a backslash is escaped by another backslash. The control byte and the
  // two-byte character pass through untouched.
  expect_rows("rc", escape_rc_string,
              {{"a\tb\nc\rd", "a\\tb\\nc\\rd"}, {"\"q\" \\", "\"\"q\"\" \\\\"}, {"\x01\xC3\xA9", "\x01\xC3\xA9"}});
  // A percent sign would start a parameter entity reference inside an entity value, hence &#37;.
  // The &#38; is expanded when the entity is declared, which leaves &#13; to be read when it is
  // used.
  expect_rows("dtd", escape_dtd_value,
              {{"50% off & more", "50&#37; off &amp; more"},
               {"<b>", "&lt;b>"},
               {"\"it's\"\n\t", "&quot;it's&quot;\n\t"},
               {"a\rb", "a&#38;#13;b"}});
}

// Each table pins how a key becomes a legal name, including what an empty key gives.
TEST(PlatformNames, EachFormatsRule) {
  // A run of other characters gives one underscore, and none at either end, so a__b_ becomes
  // IDS_A_B. The literal is split after \xBC because the hex escape would otherwise take in the
  // letters b and e that follow.
  expect_rows("rc", windows_rc_identifier,
              {{"app.title", "IDS_APP_TITLE"},
               {"Hello--World!", "IDS_HELLO_WORLD"},
               {"\xC3\xBC" "ber_men\xC3\xBC", "IDS_BER_MEN"},
               {"42", "IDS_42"},
               {"---", "IDS_UNNAMED"},
               {"\xC3\xA9\xC3\xA9", "IDS_UNNAMED"},
               {"", "IDS_UNNAMED"},
               {"a__b_", "IDS_A_B"}});
  // Each replaced character gives its own underscore, counted by character and not by byte: two
  // letters of two bytes each turn gr..e into gr__e. A leading digit is kept behind an added
  // underscore.
  expect_rows("wix", wix_string_id,
              {{"app.title", "app.title"},
               {"2fa-code", "_2fa_code"},
               {"gr\xC3\xB6\xC3\x9F" "e", "gr__e"},
               {"404.title", "_404.title"},
               {"-x", "_x"},
               {"", "_unnamed"}});
  expect_rows("dtd", dtd_entity_name,
              {{"app.title", "app.title"},
               {"menu-item", "menu-item"},
               {"1st", "_1st"},
               {".hidden", "_hidden"},
               {"a b", "a_b"},
               {"fa\xC3\xA7" "ade", "fa_ade"},
               {"", "_unnamed"}});
  // Dots are replaced here, unlike in the wix and dtd names, and runs are not merged: two hyphens
  // give two underscores.
  expect_rows("android", android_resource_name,
              {{"welcome-title", "welcome_title"},
               {"home.title", "home_title"},
               {"404-message", "_404_message"},
               {"caf\xC3\xA9", "caf_"},
               {"--", "__"},
               {"", "_unnamed"}});
}

// The two readers differ in these rows only for es-419, a numeric region. The variant 1996 is left
// out of the directory name for both.
TEST(AndroidValuesDir, ByLocaleAndReader) {
  struct Case {
    std::string_view tag;
    std::string_view aapt;
    std::string_view compose;
  };
  const LocaleId en = *parse_locale_id("en");
  const Case cases[] = {
      {"en", "values", "values"},
      {"fr", "values-fr", "values-fr"},
      {"pt-BR", "values-pt-rBR", "values-pt-rBR"},
      {"es-419", "values-b+es+419", "values-es-r419"},
      {"zh-Hant", "values-b+zh+Hant", "values-b+zh+Hant"},
      {"sr-Latn-RS", "values-b+sr+Latn+RS", "values-b+sr+Latn+RS"},
      {"de-DE-1996", "values-de-rDE", "values-de-rDE"},
  };
  for (const Case& c : cases) {
    const LocaleId locale = *parse_locale_id(c.tag);
    EXPECT_EQ(android_values_dir(locale, en, AndroidReader::Aapt), c.aapt) << c.tag;
    EXPECT_EQ(android_values_dir(locale, en, AndroidReader::Compose), c.compose) << c.tag;
  }
  // The source locale is "values" whatever its subtags.
  const LocaleId source = *parse_locale_id("zh-Hant-TW");
  // The same locale is passed as both arguments, so its script and region must not show up in the
  // name.
  EXPECT_EQ(android_values_dir(source, source, AndroidReader::Aapt), "values");
}

// Covers exact region rows, catch-all rows and the neutral fallback. en-IE has no row of its own
// and takes the plain en row; the region 419 is not two letters long, so es-419 takes the plain es
// row. fil fails the two-letter language test, while cy passes it but has no row.
TEST(WindowsLanguage, TableRowsAndFallback) {
  struct Case {
    std::string_view tag;
    std::string_view lang;
    std::string_view sublang;
  };
  const Case cases[] = {
      {"en", "LANG_ENGLISH", "SUBLANG_ENGLISH_US"},
      {"en-GB", "LANG_ENGLISH", "SUBLANG_ENGLISH_UK"},
      {"en-IE", "LANG_ENGLISH", "SUBLANG_ENGLISH_US"},
      {"es-MX", "LANG_SPANISH", "SUBLANG_SPANISH_MEXICAN"},
      {"es-419", "LANG_SPANISH", "SUBLANG_SPANISH_MODERN"},
      {"fr-CH", "LANG_FRENCH", "SUBLANG_FRENCH_SWISS"},
      {"de-AT", "LANG_GERMAN", "SUBLANG_GERMAN_AUSTRIAN"},
      {"pt-BR", "LANG_PORTUGUESE", "SUBLANG_PORTUGUESE_BRAZILIAN"},
      {"zh-Hant", "LANG_CHINESE", "SUBLANG_CHINESE_SIMPLIFIED"},
      {"zh-Hant-TW", "LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"},
      {"zh-HK", "LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"},
      {"ja", "LANG_JAPANESE", "SUBLANG_DEFAULT"},
      {"vi", "LANG_VIETNAMESE", "SUBLANG_DEFAULT"},
      {"fil", "LANG_NEUTRAL", "SUBLANG_DEFAULT"},
      {"cy", "LANG_NEUTRAL", "SUBLANG_DEFAULT"},
  };
  for (const Case& c : cases) {
    const auto [lang, sublang] = windows_language_for_locale(*parse_locale_id(c.tag));
    EXPECT_EQ(lang, c.lang) << c.tag;
    EXPECT_EQ(sublang, c.sublang) << c.tag;
  }
}

}  // namespace
}  // namespace lingrove
