// A bounded, deterministic fuzz run of the XML, JSON and Apple readers over damaged files: none
// may crash, and each must give the same messages (or the same error) twice.
#include <gtest/gtest.h>

#include <random>

#include "importers/readers/apple_formats.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/reader_test_support.h"
#include "importers/readers/xml_formats.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Pairs a reader with the text it starts from. The text is a C string, so it ends at its first NUL
// byte.
struct Seed {
  import_testing::ReaderFunction reader;
  const char* text;
};

// Each text mixes the constructs its reader has to handle, such as comments, CDATA, plurals,
// escapes and placeholders, so that damage lands near them. The Apple strings text already breaks
// off after an equals sign.
const Seed kSeeds[] = {
    {import_android_xml,
     "<resources><!-- c --><string name=\"a\">\"x\" \\u2026 %1$s</string><plurals name=\"p\"><item quantity=\"one\">"
     "<![CDATA[x]]></item></plurals></resources>"},
    {import_qt_ts,
     "<TS language=\"de\" sourcelanguage=\"en\"><context><name>M</name><message numerus=\"yes\"><source>%n</source>"
     "<translation><numerusform>a</numerusform><numerusform/><byte value=\"x1\"/></translation></message></context></TS>"},
    {import_xliff,
     "<xliff srcLang=\"en\" trgLang=\"de\"><file><unit id=\"u\"><originalData><data id=\"d\">{$x}</data></originalData>"
     "<segment><source>a <ph dataRef=\"d\"/></source><target>b<cp hex=\"1\"/></target></segment></unit></file></xliff>"},
    {import_wix_wxl, "<WixLocalization Culture=\"de\"><String Id=\"a\" Value=\"{x}\"/><String Id=\"b\">t</String></WixLocalization>"},
    {import_resx, "<root><data name=\"a\"><value><![CDATA[v]]></value><comment>c</comment></data></root>"},
    {import_apple_plist, "<plist><dict><!-- c --><key>k</key><string>%d &amp;</string><key>a</key><array/></dict></plist>"},
    {import_apple_strings, "/* c */ \"a\" = \"b\\U00e9\"; key = value; \"c\" = "},
    {import_apple_xcstrings,
     R"({"sourceLanguage": "en", "strings": {"k": {"localizations": {"de": {"variations": {"plural": {"one": {"stringUnit": {"value": "%d"}}}}}}}}})"},
    {import_i18next, R"({"a_one": "{{count}}", "a_other": "x", "b": {"c": "{{- d}}"}})"},
    {import_go_i18n_json, R"([{"id": "a", "one": "x", "other": "{{.Count}}"}])"},
    {import_flutter_arb, R"({"@@locale": "fr", "a": "{n, plural, one {#} other {x}}", "@a": {"description": "d"}})"},
    {import_chrome_json, R"({"a": {"message": "$X$ $$ $", "description": "d"}})"},
};

// Makes one to five random edits on a copy of the text, stopping early if it becomes empty, since
// the modulo by its size needs at least one byte. Plain remainders of the generator's output give
// the same edits with every standard library, which the standard distributions do not promise.
std::string damage(std::string text, std::mt19937& rng) {
  static constexpr std::string_view kBytes = "<>/&;#\"'=![]{}$%\\ \n\r\x01\xC3\xA9";
  const int changes = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < changes && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    const int how = static_cast<int>(rng() % 4);
    if (how == 0) {
      text[at] = kBytes[rng() % kBytes.size()];
    } else if (how == 1) {
      text.insert(at, 1, kBytes[rng() % kBytes.size()]);
    } else if (how == 2) {
      // Removes one to six bytes, or fewer when the text ends sooner.
      text.erase(at, 1 + rng() % 6);
    } else {
      // Repeats up to 24 bytes in place: "abcd" at 1 with length 2 becomes "abcbcd". This can
      // double tags, keys or brackets.
      text.insert(at, text.substr(at, 1 + rng() % 24));
    }
  }
  // Edits work on single bytes, and a lone \xC3 or \xA9 is not valid UTF-8, so the text is
  // converted before a reader gets it.
  return to_utf8_lossy(text);
}

TEST(ImportReadersFuzz, DamagedFilesNeitherCrashNorVary) {
  // One generator with a fixed seed serves all rounds, so adding or moving a seed text changes the
  // damage that follows.
  std::mt19937 rng(20261226);
  for (int round = 0; round < 400; ++round) {
    for (const Seed& seed : kSeeds) {
      // Damage starts from the original text each round and does not build up.
      const std::string text = damage(seed.text, rng);
      auto first = import_testing::run_reader(seed.reader, text, "en", "fuzz/in.file");
      auto second = import_testing::run_reader(seed.reader, text, "en", "fuzz/in.file");
      ASSERT_EQ(first.lines, second.lines) << text;
      // A reader may reject a damaged text, but both runs must agree on whether it does.
      ASSERT_EQ(first.error.has_value(), second.error.has_value()) << text;
      // Messages stored before an error are listed too, so they are also checked here.
      for (const std::string& line : first.lines) ASSERT_TRUE(is_valid_utf8(line)) << text;
    }
  }
}

}  // namespace
}  // namespace lingrove
