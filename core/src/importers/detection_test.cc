/*
 * Checks how an imported text is matched to a catalogue format and which locales are read out of
 * it. Small tables pair a path and text with the expected result, or with nothing, and run through
 * detect_file_format or detect_json_kind. The large-file tests then build texts of several
 * megabytes or tens of thousands of members around the same kinds of markers, so that a marker's
 * position must not change the outcome. The helpers for tool files, attribute values, placeholders
 * and root elements are also called directly. The tests share no state, and the texts are built in
 * memory, so no file is read.
 */
#include "importers/detection.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lingrove {
namespace {

// One row of the format table. Fields left out are still checked: a row without hints or source
// demands that the detection reports none. The views do not own their characters, so a built
// string used as text must outlive the table.
struct Case {
  std::string_view path;
  std::string_view text;
  // nullopt means the text must be rejected altogether, which differs from a format detected
  // without any locales.
  std::optional<TargetFormat> format;
  // Compared as a vector, so order counts: the source language comes before the target in the
  // XLIFF rows, and CSV columns keep their order.
  std::vector<std::string> hints = {};
  std::optional<std::string> source = std::nullopt;
};

// Keeps the case as written, while detect_file_format expects a lower-cased extension;
// "Config.TOML" therefore passes "TOML" and its row expects nothing. Without a dot, rfind gives
// npos, and adding 1 wraps to 0, so the whole path comes back.
std::string_view extension_of(std::string_view path) { return path.substr(path.rfind('.') + 1); }

TEST(ImportDetection, ChoosesFormatsByExtensionAndContent) {
  using F = TargetFormat;
  std::string po_late;
  for (int i = 0; i < 41; ++i) po_late += "#\n";
  po_late += "\"Language: de\\n\"\n";
  std::string po_line12;
  for (int i = 0; i < 11; ++i) po_line12 += "\n";
  po_line12 += "  \"Language: de\\n\"  \n";
  // Parsed, it would be a TOML catalogue (it has a string); nested past the bound, it is not read.
  const std::string deep_toml = "x = \"s\"\na = " + std::string(100, '[') + std::string(100, ']');
  // Nests through a dotted table name instead of brackets: "a" plus 100 times ".a" is 101 levels,
  // past kMaxTomlNesting of 64. The string values would otherwise make it a catalogue, so only the
  // depth can explain the rejection.
  std::string deep_keys = "x = \"s\"\n[a";
  for (int i = 0; i < 100; ++i) deep_keys += ".a";
  deep_keys += "]\ny = \"z\"\n";
  // The rows are independent, so their order is free. Example: for "key,en,de_DE" the blank line
  // and the comment above the header are passed over, "key" is no locale, and de_DE is reported as
  // de-DE, whereas "key,comment" names no locale and is rejected.
  const Case cases[] = {
      {"a.po", po_line12, F::GettextPo, {"de"}},
      {"a.po", po_late, F::GettextPo},
      {"a.po", "\"Language: \\n\"\n", F::GettextPo},
      {"a.pot", "", F::GettextPot},
      {"a.ts", "<?xml version=\"1.0\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" sourcelanguage=\"en\" language=\"de\">",
       F::QtTsContext, {"en"}},
      {"a.ts", "<TS language=\"de\"><context><message id=\"x\">", F::QtTsId, {"de"}},
      // The tag as Qt writes it.
      {"a.ts", "<TS version=\"2.1\" language=\"pt_BR\"><context>", F::QtTsContext, {"pt-BR"}},
      {"a.ts", "<resources><TS>", std::nullopt},
      // TypeScript: "<TState>" must not make it a Qt file.
      {"a.ts", "export function f<TState>(s: TState) {}", std::nullopt},
      {"a.rc", "stringtable\nBEGIN\nEND", F::WindowsRc},
      {"a.rc", "#include <windows.h>", std::nullopt},
      {"a.dtd", "<!ENTITY a \"b\">", F::MozillaDtd},
      {"a.dtd", "nothing", std::nullopt},
      {"a.xaml", "<ResourceDictionary>", F::WpfXaml},
      {"Config.TOML", "a = \"b\"", std::nullopt},
      {"a.toml", "n = 1\nlist = [\"a\"]", std::nullopt},
      {"a.toml", "[apples]\none = \"an apple\"\nother = \"apples\"", F::GoI18nToml},
      {"a.toml", "[x]\ny = \"z\"", F::Toml},
      {"a.toml", deep_toml, std::nullopt},
      {"a.toml", deep_keys, std::nullopt},
      {"a.arb", "{\"@@locale\": \"fr\", \"a\": \"b\"}", F::FlutterArb, {"fr"}},
      {"a.xlf", "<xliff version=\"2.0\" srcLang=\"de\" trgLang=\"fr\">", F::XliffV2, {"de", "fr"}, "de"},
      {"a.xlf", "<xliff srcLang=\"en\">", F::XliffV2, {"en"}, "en"},
      {"a.xlf", "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"de\">", F::XliffV1,
       {"en", "de"}, "en"},
      {"a.xliff", "<xliff version=\"2.2\">", F::XliffV22},
      {"a.wxl", "<WixLocalization Culture=\"de-de\">", F::WixWxl, {"de-de"}},
      {"a.php", "<?php\nreturn ['a' => 'b'];", F::PhpArray},
      {"a.php", "<?php\ndeclare(strict_types=1);\n/* x */ return array('a' => 'b');", F::PhpArray},
      {"a.php", "<?php\nreturn 'plain';", std::nullopt},
      // Classes of a PHP project also return arrays, but not from the file's top level.
      {"a.php", "<?php\nnamespace A;\nclass B { function f() { return ['x']; } }", std::nullopt},
      // A helper closure first (Carbon's ru.php): its `return` and the braces in strings do not count.
      {"a.php",
       "<?php\nuse C\\I;\n$f = function ($i) { return strtr($i, ['}' => '{']); };\n# return 1\n"
       "RETURN ['a' => 'x', 'b' => function () { return 'y'; }];",
       F::PhpArray},
      {"a.php", "<?php\n$a = ['a' => 'b'];\nreturn $a;", std::nullopt},
      {"a.php", "<?php\nreturn array_replace_recursive(require __DIR__.'/en.php', ['a' => 'b']);", std::nullopt},
      {"a.yml", "en:\n  a: b\nde:\n  a: c\n", F::RubyI18n, {"en", "de"}},
      {"a.yml", "en:\n  a: b\napp:\n  a: c\n", F::Yaml},
      {"a.yaml", "a: one | many\n", F::VueI18nYaml},
      {"a.yml", "a: Hi %{name}\n", F::RubyI18n},
      {"a.csv", "\n# comment\nkey,en,de_DE\nx,a,b\n", F::Csv, {"en", "de-DE"}},
      {"a.csv", "key,comment\nx,y\n", std::nullopt},
      {"a.tsv", "id\tfr\n", F::Tsv, {"fr"}},
      {"values/strings.xml", "<resources>", F::AndroidXml},
      {"Compose/values/strings.xml", "<resources>", F::ComposeResources},
      {"a.xml", "<xliff version=\"1.2\">", F::XliffV1},
      // Android's placeholder markup names no XLIFF document.
      {"values/strings.xml", "<resources><string name=\"a\">Hi <xliff:g id=\"n\">%1$s</xliff:g></string>",
       F::AndroidXml},
      {"a.xml", "<WixLocalization Culture=\"fr\">", F::WixWxl, {"fr"}},
      {"a.xml", "<manifest/>", std::nullopt},
      // Each root counts wherever it stands, in this order of precedence: XLIFF, WiX, XAML, Android.
      {"a.xml", "<resources/><ResourceDictionary/><WixLocalization Culture=\"fr\"/><xliff/>", F::XliffV1},
      {"values/strings.xml", "<resources/><ResourceDictionary/><WixLocalization/>", F::WixWxl},
      {"values/strings.xml", "<resources/><ResourceDictionary>", F::WpfXaml},
      {"a.xml", "<resources><xliff", F::XliffV1},
      {"a.xml", "<resources><xliffy/>", F::AndroidXml},
      // The first of each attribute counts, wherever it stands; a version anywhere decides.
      {"a.xlf", "<xliff version=\"1.2\"><file target-language=\"de\" source-language=\"en\">"
                "<x source-language=\"fr\" target-language=\"it\" version=\"2.1\"/>",
       F::XliffV21, {"en", "de"}, "en"},
      {"a.xlf", "<xliff version=\"2.1\" x=\"version=\"2.2\"\">", F::XliffV22},
      {"a.xlf", "<xliff><a srcLang='en'/><b trgLang=\"de\"/>", F::XliffV2, {"de"}},
      {"a.xlf", "<xliff><a srcLang=\" \" source-language=\"en\" trgLang=\"de\">", F::XliffV2, {"en", "de"}, "en"},
      {"a.xcstrings", "{\"sourceLanguage\":\"en\",\"strings\":{\"a\":{\"localizations\":{\"de\":{},\"en\":{}}}}}",
       F::AppleXcstrings, {"en", "de"}, "en"},
      {"a.ftl", "", F::Fluent},
      {"a.mf2", "", F::IcuV2},
      {"a.resx", "", F::DotnetResx},
      {"a.resw", "", F::WindowsResw},
      {"a.neon", "", F::NetteNeon},
      {"a.plist", "<?xml?><plist version=\"1.0\"><dict/></plist>", F::ApplePlist},
      // An OpenStep property list is not the XML kind the reader reads.
      {"a.plist", "{ a = b; }", std::nullopt},
      {"a.strings", "", F::AppleStrings},
      {"a.stringsdict", "", F::AppleStrings},
      {"a.resjson", "", F::WindowsResjson},
      {"a.properties", "", F::JavaProperties},
      {"a.txt", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto detection = detect_file_format(c.path, extension_of(c.path), c.text);
    // Compares presence before anything is dereferenced. A failed ASSERT leaves the whole test, so
    // rows after the first mismatch here are not run.
    ASSERT_EQ(detection.has_value(), c.format.has_value()) << c.path << ": " << c.text;
    // Past the assertion both sides agree, so an empty detection means the row expected none and
    // there is nothing more to compare.
    if (!detection) continue;
    EXPECT_EQ(detection->format, *c.format) << c.path << ": " << c.text;
    EXPECT_EQ(detection->locale_hints, c.hints) << c.path << ": " << c.text;
    EXPECT_EQ(detection->source_locale, c.source) << c.path << ": " << c.text;
  }
}

// A large XLIFF file is looked through in parts on several cores: what decides its version and
// languages is still the first place of each marker in the whole file, wherever the parts meet.
TEST(ImportDetection, LargeXliffFilesAreReadByTheFirstPlaceOfEachMarker) {
  using F = TargetFormat;
  // 2 MiB, or 2097152 bytes. The cases put markers around multiples of this, so it has to match
  // the size of the parts the detector works in; otherwise the markers no longer meet a border.
  constexpr std::size_t kPart = std::size_t{2} << 20;
  // Units with an '=' every few bytes, up to the given offset; spaces make up the rest.
  const auto units_to = [](std::string& text, std::size_t offset) {
    // Carries two '=' signs, but only in id attributes, so the search meets many candidates that
    // must decide nothing.
    const std::string unit = "<trans-unit id=\"u\"><source>a <ph id=\"1\"/></source></trans-unit>\n";
    while (text.size() + unit.size() <= offset) text += unit;
    // Fewer spaces than one unit are needed here. The offset must not lie before the current end
    // of the text: the unsigned subtraction would wrap and append would throw.
    text.append(offset - text.size(), ' ');
  };
  // The position is that of the '=' and not of the name, so a case can choose exactly which side
  // of a border the name and the value fall on.
  struct Placed {
    std::size_t equals_at;  // where the marker's '=' goes
    std::string_view name;  // the text before the '='
    // Includes the quotes, since it is appended to the text as it stands.
    std::string_view value;
  };
  struct LargeCase {
    const char* name;
    // Must be in ascending order of offset, because the text is only ever extended.
    std::vector<Placed> placed;
    F format;
    std::vector<std::string> hints;
    std::optional<std::string> source;
  };
  // With '=' at 2 * kPart - 3, the quote and the first 2 of "2.2" end one part and ".2" begins the
  // next. With '=' at 3 * kPart + 2, srcLang splits into "srcLa" and "ng". In the case with
  // several markers the first trgLang, "it", beats both "es" and the target-language "de", while
  // the blank srcLang leaves "en" from source-language in force.
  const std::vector<LargeCase> cases = {
      {"no marker past the top", {}, F::XliffV1, {"en", "de"}, "en"},
      {"a version on a part's first byte", {{kPart, "version", "\"2.1\""}}, F::XliffV21, {"en", "de"}, "en"},
      {"a version across two parts", {{2 * kPart - 3, "version", "\"2.2\""}}, F::XliffV22, {"en", "de"}, "en"},
      {"a name across two parts", {{3 * kPart + 2, "srcLang", "\"fr\""}}, F::XliffV2, {"fr", "de"}, "fr"},
      {"the first of several, parts apart",
       {{kPart + 100, "trgLang", "\"it\""}, {3 * kPart + 7, "trgLang", "\"es\""}, {4 * kPart + 9, "srcLang", "\" \""}},
       F::XliffV2, {"en", "it"}, "en"},
      {"in the last part", {{5 * kPart + 40, "version", "\"2.0\""}}, F::XliffV2, {"en", "de"}, "en"},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text opens as version 1.2 from en to de. A marker that went unnoticed further down
    // would leave XliffV1 with these languages, which the cases with markers do not expect.
    std::string text = "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"de\">\n";
    for (const Placed& placed : c.placed) {
      // Stops short by the length of the name so that the '=' lands on equals_at: for "version" at
      // kPart the name starts at 2097145 and the '=' is byte 2097152.
      units_to(text, placed.equals_at - placed.name.size());
      text.append(placed.name).append("=").append(placed.value);
      // Checks the built text itself. If the marker were not where the case claims, the test could
      // pass without trying the border it is named after.
      ASSERT_EQ(text.find('=', placed.equals_at - placed.name.size()), placed.equals_at);
    }
    // Makes the text reach into a sixth part, beyond the furthest marker at 5 * kPart + 40, so
    // that this marker is also followed by ordinary units.
    units_to(text, 5 * kPart + 1000);
    text += "</file></xliff>\n";
    const std::optional<FormatDetection> found = detect_file_format("a.xlf", "xlf", text, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->format, c.format);
    EXPECT_EQ(found->locale_hints, c.hints);
    EXPECT_EQ(found->source_locale, c.source);
  }
}

// The same for the roots of a large .xml file: an XLIFF element anywhere makes it XLIFF, else the
// roots met anywhere decide as in a small one.
TEST(ImportDetection, LargeXmlFilesAreReadByEveryRootInThem) {
  using F = TargetFormat;
  constexpr std::size_t kPart = std::size_t{2} << 20;
  // The same filling as for XLIFF, with the same need for ascending offsets. Its '<' signs open
  // only string and b elements, which name no format.
  const auto strings_to = [](std::string& text, std::size_t offset) {
    const std::string entry = "<string name=\"a\">Hello <b>there</b></string>\n";
    while (text.size() + entry.size() <= offset) text += entry;
    text.append(offset - text.size(), ' ');
  };
  struct XmlCase {
    const char* name;
    // The offset is that of the '<' itself, so no name length is subtracted when the text is
    // built.
    std::vector<std::pair<std::size_t, std::string_view>> placed;  // where each '<' goes
    F format;
  };
  // At 2 * kPart - 2 the border falls after "<x", and with no 2.x version the result is XliffV1.
  // At 3 * kPart - 1 the '<' is the last byte of its part and "xliffy>" starts the next, so the
  // name has to be read to its end and not taken for xliff by its beginning.
  const std::vector<XmlCase> cases = {
      {"resources alone", {}, F::AndroidXml},
      {"an XLIFF element in a late part", {{4 * kPart + 5, "<xliff version=\"2.1\">"}}, F::XliffV21},
      {"an XLIFF element across two parts", {{2 * kPart - 2, "<xliff>"}}, F::XliffV1},
      {"an element named longer is none", {{3 * kPart - 1, "<xliffy>"}}, F::AndroidXml},
      {"a WiX root in the last part", {{5 * kPart + 10, "<WixLocalization Culture=\"fr\">"}}, F::WixWxl},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The resources root is in each text and has the lowest precedence, so the AndroidXml result
    // shows that nothing stronger was found, and another root must win although it comes later.
    std::string text = "<?xml version=\"1.0\"?>\n<resources>\n";
    for (const auto& [at, element] : c.placed) {
      strings_to(text, at);
      text += element;
    }
    strings_to(text, 5 * kPart + 1000);
    text += "</resources>\n";
    const std::optional<FormatDetection> found = detect_file_format("values/strings.xml", "xml", text, nullptr);
    ASSERT_TRUE(found);
    // Only the format is compared here; the locale of the WiX case is not checked.
    EXPECT_EQ(found->format, c.format);
  }
}

TEST(ImportDetection, TellsJsonDialectsApart) {
  using F = TargetFormat;
  // Pairs of a text and the expected dialect, nullopt for no catalogue. Nesting can change the
  // answer: "Hello {{name}}" directly under the root is I18next, but one object deeper it is
  // AngularTranslateJson.
  const std::pair<std::string_view, std::optional<TargetFormat>> cases[] = {
      {R"({"a": 1, "b": 2})", std::nullopt},
      {R"([{"id": "x"}])", F::GoI18nJson},
      {R"([{"name": "x"}])", std::nullopt},
      {R"({"a": "Hello {{name}}"})", F::I18next},
      {R"({"a": {"b": "Hello {{name}}"}})", F::AngularTranslateJson},
      {R"({"a": {"b": "Hello"}})", F::NextIntl},
      {R"({"a": "Hello"})", F::IcuV1},
      {R"({"a": "Hi :name"})", F::LaravelJson},
      {R"({"a": "{0} none|[1,19] some"})", F::LaravelJson},
      {R"({"a": "apple|[2,*] apples"})", F::LaravelJson},
      {R"({"a": ".input {$n :number} {{x}}"})", F::IcuV2},
      {R"({"a": "one | many"})", F::VueI18nJson},
      {R"({"a": "{$n} items"})", F::IcuV2},
      {R"({"count_one": "x"})", F::I18next},
      {R"({"a": "{n, plural, one {x} other {y}}"})", F::IcuV1},
      {R"({"x": {"a": "{n, plural, one {x} other {y}}"}})", F::NextIntl},
      {R"({"_a.comment": "x", "a": "y"})", F::WindowsResjson},
      {R"({"a": {"message": "x"}})", F::ChromeJson},
      {R"({"a": {"defaultMessage": "x"}})", F::ReactIntlJson},
      {R"({"a": {"one": "x", "other": "y"}})", F::GoI18nJson},
      {R"({"$comment": {"message": "x"}, "a": "y"})", F::IcuV1},
      // Whichever entry comes first: a "message" anywhere wins over "defaultMessage", which wins
      // over plural forms; only string values count for the first two.
      {R"({"a": {"one": "x"}, "b": {"defaultMessage": "x"}, "c": {"message": "y"}})", F::ChromeJson},
      {R"({"a": {"message": "x"}, "b": "y", "_b.comment": "z"})", F::WindowsResjson},
      {R"({"a": "{{x}}", "b": {"defaultMessage": "x"}})", F::ReactIntlJson},
      {R"({"a": {"other": "x"}, "b": {"defaultMessage": "x"}})", F::ReactIntlJson},
      {R"({"a": {"message": 1}, "b": {"defaultMessage": ["x"]}, "c": {"other": "y"}})", F::GoI18nJson},
      // A feature seen in one string still counts after another string had a different one.
      {R"({"a": "Hello {{name}}", "b": "{n, number} and {{x}}", "c": "{n, number}"})", F::IcuV1},
      {R"({"a": "{{x}} {n, number}", "b": "a ,plural, b"})", F::I18next},
      {R"({"a": "x, , plural, y"})", F::IcuV1},
      {R"({"a": "Hello {{name}}", "b": "x", "c": "{$n}"})", F::IcuV2},
      {R"({"a": "Hi", "b": {"c_few": "x"}, "d": "one | many"})", F::I18next},
      {R"({"a": "Hi", "b": {"c": "x"}, "d": "one | many"})", F::VueI18nJson},
      {"\xEF\xBB\xBF{\"a\": \"b\"}", std::nullopt},
  };
  for (const auto& [text, format] : cases) {
    const auto detection = detect_json_kind(text);
    ASSERT_EQ(detection.has_value(), format.has_value()) << text;
    if (detection) {
      EXPECT_EQ(detection->format, *format) << text;
    }
  }
  // A large object is looked at in ranges of members: what decides counts wherever it stands,
  // behind or before tens of thousands of members that decide nothing.
  std::string filler;
  // Numbers as values decide nothing, as the first row shows, and the keys f0 to f39999 carry no
  // plural suffix. The trailing comma lets further members follow directly.
  for (int i = 0; i < 40'000; ++i) filler += "\"f" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  for (const auto& [text, format] : cases) {
    // Only objects can be filled up this way; the arrays and the text with a byte order mark are
    // left out.
    if (!text.starts_with("{\"")) continue;
    // Drops the outer braces, so {"a": "Hello"} becomes "a": "Hello" and can be set among other
    // members.
    const std::string members(text.substr(1, text.size() - 2));
    // Puts the deciding members once last and once first. In the second text the filler ends in a
    // comma, so a closing "z": 0 is needed to keep the JSON valid, and being a number it adds no
    // feature.
    for (const std::string& large : {"{" + filler + members + "}", "{" + members + "," + filler + "\"z\": 0}"}) {
      const auto detection = detect_json_kind(large);
      ASSERT_EQ(detection.has_value(), format.has_value()) << text;
      if (detection) {
        EXPECT_EQ(detection->format, *format) << text;
      }
    }
  }
  // A root that wraps one large object, once or twice, is looked at in ranges of that object's
  // members: it reads as the same wrapping of its deciding members alone.
  std::string wrapped_filler;
  for (int i = 0; i < 70'000; ++i) wrapped_filler += "\"f" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  for (const auto& [text, format] : cases) {
    if (!text.starts_with("{\"")) continue;
    const std::string members(text.substr(1, text.size() - 2));
    // The wrapping keys can matter themselves: a_one ends like a plural form, and $comment is a
    // key whose content is passed over in the table above.
    for (const std::string open : {"{\"translation\": {", "{\"en\": {\"a_one\": {", "{\"$comment\": {"}) {
      // One closing brace for each opening one: two for the translation and $comment wrappers,
      // three for the one with en and a_one.
      const std::string close(static_cast<std::size_t>(std::count(open.begin(), open.end(), '{')), '}');
      // The expectation comes from the detector's own answer for the small wrapped text and not
      // from the table, since wrapping may change the dialect: {"a": "Hello"} is IcuV1, but {"a":
      // {"b": "Hello"}} is NextIntl. What is tested is that size makes no difference.
      const auto small = detect_json_kind(open + members + close);
      for (const std::string& large : {open + wrapped_filler + members + close,
                                       open + members + "," + wrapped_filler + "\"z\": 0" + close}) {
        const auto detection = detect_json_kind(large);
        ASSERT_EQ(detection.has_value(), small.has_value()) << open << members;
        if (detection) {
          EXPECT_EQ(detection->format, small->format) << open << members;
        }
      }
    }
  }
  // A placeholder needs something between its braces and no further opening brace there. A failed
  // candidate does not end the search, so {{name}} still counts after an empty {{}}.
  EXPECT_FALSE(has_double_brace_placeholder("{{}}"));
  EXPECT_FALSE(has_double_brace_placeholder("{{a{b}}"));
  EXPECT_TRUE(has_double_brace_placeholder("x {{}} {{name}}"));
}

TEST(ImportDetection, LeavesToolFilesOut) {
  // The last name is in capitals, so the comparison must not depend on case.
  for (std::string_view name : {"package.json", "package-lock.json", "tsconfig.json", "tsconfig.app.json",
                                "jsconfig.json", "composer.json", "angular.json", "manifest.json", ".eslintrc.json",
                                "pubspec.yaml", "docker-compose.yml", "docker-compose.override.yml", ".gitlab-ci.yml",
                                "Cargo.toml", "pyproject.toml", "LINGROVE.TOML"}) {
    EXPECT_TRUE(is_tool_file(name)) << name;
    // For the .json names only the name can cause the rejection: the text is a flat object with
    // string values, which would otherwise read as IcuV1 just as {"a": "Hello"} does.
    EXPECT_FALSE(detect_file_format(name, extension_of(name), R"({"name": "app", "version": "1"})")) << name;
  }
  // Ordinary names with the same extensions must stay importable, even one as close to a tool's as
  // config.yml.
  EXPECT_FALSE(is_tool_file("messages.json"));
  EXPECT_FALSE(is_tool_file("config.yml"));
}

TEST(ImportDetection, FindsAttributeValuesAndRootElements) {
  // The plain search also matches the end of a longer name: language=" first occurs inside
  // sourcelanguage="en", hence "en" and not "de". The .ts row with both attributes expects the
  // same.
  EXPECT_EQ(find_xml_attribute_value("<TS sourcelanguage=\"en\" language=\"de\">", "language"), "en");
  EXPECT_EQ(find_xml_attribute_value("<x a=\" b \">", "a"), "b");
  // A blank value counts as absent, not as an empty string, so a caller can fall back to another
  // attribute, as the XLIFF row with a blank srcLang and a source-language expects.
  EXPECT_EQ(find_xml_attribute_value("<x a=\"  \">", "a"), std::nullopt);
  // Without a closing quote there is no value; the rest of the text is not taken for one.
  EXPECT_EQ(find_xml_attribute_value("<x a=\"open", "a"), std::nullopt);
  // The document type holds a '>' of its own inside the brackets. Skipping only to the first one
  // would stop before "]>" and miss the TS element.
  EXPECT_EQ(xml_root_element("<?xml version=\"1.0\"?><!-- c --><!DOCTYPE TS [<!ENTITY a \"b\">]>\n<TS>"),
            std::optional<std::string_view>("TS"));
  EXPECT_EQ(xml_root_element("let x = 1;"), std::nullopt);
}

}  // namespace
}  // namespace lingrove
