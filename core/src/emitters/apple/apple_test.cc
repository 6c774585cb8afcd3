// The Apple targets on small projects; the golden files (emit_golden_test) hold whole outputs.
#include "emitters/apple/apple.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "emitters/compact_diagnostics.h"
#include "emitters/renderers.h"
#include "emitters/test_projects.h"
#include "importers/readers/json_reader.h"
#include "writers/json_writer.h"

namespace lingrove {
namespace {

using namespace test_projects;

std::string file_text(const TargetOutput& out, const std::filesystem::path& path) {
  for (const EmittedFile& file : out.files) {
    if (file.path == path) return normalized(file.contents);
  }
  ADD_FAILURE() << "no file " << path;
  return {};
}

std::vector<std::filesystem::path> paths(const TargetOutput& out) {
  std::vector<std::filesystem::path> result;
  for (const EmittedFile& file : out.files) result.push_back(file.path);
  return result;
}

// { $count -> [one] {$count} item *[other] {$count} items }, framed by `before` and `after`.
Pattern plural_items(Pattern before = {}, Pattern after = {}) {
  Pattern pattern = std::move(before);
  pattern.push_back(select(var_expr("count"), {variant("one", {var("count"), text(" item")}),
                                               default_variant("other", {var("count"), text(" items")})}));
  pattern.insert(pattern.end(), after.begin(), after.end());
  return pattern;
}

TEST(EscapeAppleStrings, BackslashEscapesOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"l1\nl2\r\tx", "l1\\nl2\\r\\tx"},
      {"50% 'ok' \xC3\xA9", "50% 'ok' \xC3\xA9"},
      // Escapes at the edges of the sixteen- and eight-byte steps of the scan, in a row, and last.
      {"", ""},
      {"\t\t", "\\t\\t"},
      {"0123456\"", "0123456\\\""},
      {"0123456789abcde\"", "0123456789abcde\\\""},
      {"\"0123456789abcdef\\", "\\\"0123456789abcdef\\\\"},
      {"0123456789abcdef0123456789abcd\n", "0123456789abcdef0123456789abcd\\n"},
      {"0123456789abcdef\r0123456789abcdef\t", "0123456789abcdef\\r0123456789abcdef\\t"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_apple_strings(text), escaped) << text;
}

TEST(WriteApplePlistDocument, LayoutEscapingAndNoFinalLineFeed) {
  PlistDictionary inner;
  PlistDictionary dictionary;
  dictionary.insert_or_assign("a&b", PlistValue{std::string("<x> \"q\" 'a'\r\n\tend")});
  dictionary.insert_or_assign("empty", PlistValue{std::move(inner)});
  dictionary.insert_or_assign("text", PlistValue{std::string()});
  auto document = write_apple_plist_document(dictionary, "HEADER");
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(*document,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<!-- HEADER -->\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>a&amp;b</key>\n"
            "\t<string>&lt;x&gt; &quot;q&quot; &apos;a&apos;&#13;\n\tend</string>\n"
            "\t<key>empty</key>\n"
            "\t<dict/>\n"
            "\t<key>text</key>\n"
            "\t<string></string>\n"
            "</dict>\n"
            "</plist>");

  auto empty = write_apple_plist_document(PlistDictionary{}, "H");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->ends_with("<plist version=\"1.0\">\n<dict/>\n</plist>"));

  PlistDictionary broken;
  broken.insert_or_assign("k", PlistValue{std::string("\xFF")});
  auto failed = write_apple_plist_document(broken, "H");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::Plist);
}

TEST(ApplePercent, DoubledOnlyInTextsThatHoldASpecifier) {
  const TargetConfig t = target(TargetFormat::ApplePlist);
  const FlatEntry e = entry();
  std::vector<Diagnostic> diagnostics;
  const AppleRenderData data;
  EXPECT_EQ(render_pattern_apple(Pattern{text("100%% sure")}, t, "en", e, diagnostics, data), "100%% sure");
  EXPECT_EQ(render_pattern_apple(Pattern{text("50% off "), var("name")}, t, "en", e, diagnostics, data), "50%% off %@");
  EXPECT_EQ(render_pattern_apple(Pattern{StringLiteral{"%"}, MessageReference{"x", std::nullopt}}, t, "en", e, diagnostics,
                                 data),
            "%");
  const std::vector<std::string> variables = {"a", "b"};
  EXPECT_EQ(render_pattern_apple_format(Pattern{text("%d "), var("b")}, t, "en", e, diagnostics, variables), "%%d %2$@");
  std::string plural;
  append_pattern_apple_format_string(plural, Pattern{text("100%")}, t, "en", e, diagnostics, data);
  EXPECT_EQ(plural, "100%%");
}

TEST(NeedsNumberedSpecifiers, WhenOneTextCouldHoldTwo) {
  const Pattern plural = plural_items();
  const Pattern twice = {var("a"), text(" and "), var("a")};
  const Pattern before_select = plural_items({var("count"), text(": ")});
  const Pattern calls = {call_el("NUMBER"), call_el("NUMBER")};
  const Pattern once = {text("x "), var("a"), MessageReference{"m", std::nullopt}};
  EXPECT_FALSE(needs_numbered_specifiers(plural, 1));
  EXPECT_TRUE(needs_numbered_specifiers(twice, 1));
  EXPECT_TRUE(needs_numbered_specifiers(before_select, 1));
  EXPECT_TRUE(needs_numbered_specifiers(calls, 0));
  EXPECT_FALSE(needs_numbered_specifiers(once, 1));
  EXPECT_TRUE(needs_numbered_specifiers(once, 2));
}

TEST(ApplePluralVariations, NumberKeysLeftOutAndOtherAlwaysPresent) {
  const TargetConfig t = target(TargetFormat::AppleXcstrings);
  FlatEntry e = entry("things");
  e.pattern = {select(var_expr("n"), {variant("0", {text("none")}), default_variant("few", {var("n"), text(" few")}),
                                      variant("one", {text("one")})})};
  AppleRenderContext context = apple_render_context(e, t, "en");
  context.data.count_variable = "n";
  std::vector<Diagnostic> diagnostics;
  const auto& variants = e.pattern[0].as<Select>().variants;
  const OrderedMap<std::string> forms =
      apple_plural_variations(Pattern{text("[")}, variants, Pattern{text("]")}, context, diagnostics);
  std::vector<std::pair<std::string, std::string>> pairs(forms.begin(), forms.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"few", "[%lld few]"}, {"one", "[one]"}, {"other", "[%lld few]"}}));
  EXPECT_EQ(summaries(diagnostics),
            std::vector<std::string>{"W008 things: exact numeric variant '[0]' in 'things' is unsupported by Apple "
                                     "plural catalogs; omitted from plural variations"});
}

// A locale whose keys are all distinct has its plural rules laid out as they come, one with a key
// met twice has them held until the end: both give the same stringsdict, escapes, numbered counts,
// repeated and exact-number variants included.
TEST(EmitAppleStrings, StringsdictTheSameWhetherRulesAreHeldOrLaidOutAsTheyCome) {
  Pattern two = {var("user"), text(" & <")};
  two.push_back(select(var_expr("count"), {variant("one", {var("count"), text(" \"one\"")}),
                                           variant("one", {text("again")}), variant("0", {text("none")}),
                                           default_variant("other", {var("count"), text(" 100% ]]>")})}));
  const auto rules = [&](bool repeated) {
    std::vector<Message> messages = {message("a&b<c>", plural_items(Pattern{text("'x' ")})), message("two", two),
                                     message("plain", Pattern{text("p")}),
                                     message("few", Pattern{select(var_expr("n"), {variant("few", {text("f")})})})};
    if (repeated) {
      messages.push_back(message("m", Pattern{text("m")}, {{"t", Pattern{text("attribute")}}}));
      messages.push_back(message("m.t", Pattern{text("message")}));
    }
    const auto out = emit_apple_strings(project("en", {locale("en", std::move(messages))}),
                                        target(TargetFormat::AppleStrings, "ios"));
    EXPECT_TRUE(out.ok());
    return out.ok() ? file_text(*out, "en.lproj/Localizable.stringsdict") : std::string();
  };
  const std::string streamed = rules(false);
  EXPECT_EQ(streamed, rules(true));
  EXPECT_NE(streamed.find("<key>a&amp;b&lt;c&gt;</key>\n\t<dict>"), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("<key>other</key>\n\t\t\t<string>%1$@ &amp; &lt;%2$lld 100%% ]]&gt;</string>\n\t\t</dict>"),
            std::string::npos)
      << streamed;
}

TEST(EmitAppleStrings, PluralEntriesGoToTheStringsdictWithTheirCount) {
  // The count is a plain variable in the variants and the second of two variables.
  Pattern two = {var("user"), text(" has ")};
  two.push_back(select(var_expr("count"), {variant("one", {var("count"), text(" photo")}),
                                           default_variant("other", {var("count"), text(" photos, 100%")})}));
  const CompiledProject p =
      project("en", {locale("en", {message("items", plural_items(), {}, "Counted"), message("photos", two),
                                   message("bell", Pattern{text("a\x01")}), message("sale", Pattern{text("50%")})}),
                     locale("de", {message("items", plural_items())}), locale("fr", {})});
  TargetConfig t = target(TargetFormat::AppleStrings, "ios");
  const auto out = emit_apple_strings(p, t);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(paths(*out), (std::vector<std::filesystem::path>{
                             "en.lproj/Localizable.strings", "en.lproj/Localizable.stringsdict",
                             "de.lproj/Localizable.strings", "de.lproj/Localizable.stringsdict",
                             "fr.lproj/Localizable.strings"}));
  const std::string header = "/* generated by lingrove on <TIME>, auto-generated - DO NOT EDIT */\n\n";
  EXPECT_EQ(file_text(*out, "en.lproj/Localizable.strings"),
            header + "\"bell\" = \"a\x01\";\n\n\"sale\" = \"50%\";\n\n");
  EXPECT_EQ(file_text(*out, "de.lproj/Localizable.strings"), header);
  const std::string dict = file_text(*out, "en.lproj/Localizable.stringsdict");
  EXPECT_NE(dict.find("<key>items</key>\n\t<dict>\n\t\t<key>NSStringLocalizedFormatKey</key>\n\t\t"
                      "<string>%#@value@</string>"),
            std::string::npos);
  EXPECT_NE(dict.find("<string>%lld item</string>"), std::string::npos);
  EXPECT_NE(dict.find("<string>%2$#@value@</string>"), std::string::npos);
  EXPECT_NE(dict.find("<string>%1$@ has %2$lld photos, 100%%</string>"), std::string::npos);
  EXPECT_EQ(summaries(out->diagnostics),
            (std::vector<std::string>{
                "W013 photos: message 'photos' exists in source locale 'en' but is missing in 'de'",
                "W013 bell: message 'bell' exists in source locale 'en' but is missing in 'de'",
                "W013 sale: message 'sale' exists in source locale 'en' but is missing in 'de'",
                "W013 items: message 'items' exists in source locale 'en' but is missing in 'fr'",
                "W013 photos: message 'photos' exists in source locale 'en' but is missing in 'fr'",
                "W013 bell: message 'bell' exists in source locale 'en' but is missing in 'fr'",
                "W013 sale: message 'sale' exists in source locale 'en' but is missing in 'fr'",
                "W012 items: translator comment on 'items' cannot be preserved in Apple Strings "
                "(.strings/.stringsdict)",
            }));

  // Without comments, no W012; a forbidden character in a plural form is dropped with a warning.
  t.include_comments = false;
  const CompiledProject bell = project(
      "en", {locale("en", {message("items", plural_items({text("\x02")}), {}, "Counted")})});
  const auto quiet = emit_apple_strings(bell, t);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(summaries(quiet->diagnostics),
            std::vector<std::string>{"W011 items: character U+0002 is not allowed in XML; dropped from 'items' in "
                                     "Apple Strings (.strings/.stringsdict)"});
  EXPECT_NE(file_text(*quiet, "en.lproj/Localizable.stringsdict").find("<string>%lld item</string>"),
            std::string::npos);
}

TEST(EmitAppleStrings, CommentsAreWrittenUntrimmedWithTheirEndMarkerBroken) {
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("A")}, {}, " x */ y */\nz "), message("b", Pattern{text("B")})})});
  TargetConfig t = target(TargetFormat::AppleStrings);
  auto out = emit_apple_strings(p, t);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(file_text(*out, "en.lproj/Localizable.strings")
                  .ends_with("*/\n\n/*  x * / y * /\nz  */\n\"a\" = \"A\";\n\n\"b\" = \"B\";\n\n"));
  t.include_comments = false;
  out = emit_apple_strings(p, t);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(file_text(*out, "en.lproj/Localizable.strings").find("x * /"), std::string::npos);
}

TEST(EmitApplePlist, CommentWarningsPerEntryAndReducedSelects) {
  const CompiledProject p = project(
      "en", {locale("en", {message("m", Pattern{text("v")}, {{"a", Pattern{text("1")}}, {"b", Pattern{text("2")}}},
                                   "note"),
                           message("blank", Pattern{text("x")}, {}, "   "), message("items", plural_items()),
                           message("exact", Pattern{select(var_expr("n"), {variant("0", {text("none")}),
                                                                            default_variant("other", {text("many")})})})})});
  const auto out = emit_apple_plist(p, target(TargetFormat::ApplePlist));
  ASSERT_TRUE(out.ok());
  std::vector<std::string> codes;
  for (const Diagnostic& d : out->diagnostics) codes.emplace_back(diagnostic_display_code(d.code));
  EXPECT_EQ(codes, (std::vector<std::string>{"W006", "W006", "W012", "W012", "W012", "W007", "W008"}));
  const std::string text = file_text(*out, "en.lproj/Localizable.plist");
  EXPECT_NE(text.find("<key>items</key>\n\t<string>%@ items</string>"), std::string::npos);
  EXPECT_NE(text.find("<key>exact</key>\n\t<string>many</string>"), std::string::npos);
  EXPECT_TRUE(text.ends_with("</dict>\n</plist>"));
}

TEST(EmitApplePlist, DictionaryOfEachLocaleWithAndWithoutRepeatedKeys) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::string dictionary;
  };
  std::vector<Case> cases;
  cases.push_back({"no entries", {}, "<dict/>"});
  cases.push_back({"distinct keys, escaped",
                   {message("a&b", Pattern{text("<x> & \"q\"")}), message("c", Pattern{text("C")})},
                   "<dict>\n\t<key>a&amp;b</key>\n\t<string>&lt;x&gt; &amp; &quot;q&quot;</string>"
                   "\n\t<key>c</key>\n\t<string>C</string>\n</dict>"});
  // An attribute's key that is also a later message's id keeps the attribute's place and takes
  // the message's text.
  cases.push_back({"repeated key",
                   {message("m", Pattern{text("M")}, {{"t", Pattern{text("first")}}}),
                    message("z", Pattern{text("Z")}), message("m.t", Pattern{text("later")})},
                   "<dict>\n\t<key>m</key>\n\t<string>M</string>\n\t<key>m.t</key>\n\t<string>later</string>"
                   "\n\t<key>z</key>\n\t<string>Z</string>\n</dict>"});
  for (Case& c : cases) {
    const auto out = emit_apple_plist(project("en", {locale("en", std::move(c.messages))}),
                                      target(TargetFormat::ApplePlist));
    ASSERT_TRUE(out.ok()) << c.name;
    const std::string text = file_text(*out, "en.lproj/Localizable.plist");
    const std::string start = "<plist version=\"1.0\">\n";
    const std::size_t at = text.find(start);
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(text.substr(at + start.size()), c.dictionary + "\n</plist>") << c.name;
  }
}

TEST(EmitAppleXcstrings, KeysInFirstSeenOrderAndTheFirstRecordedComment) {
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("A")}), message("b", Pattern{text("B")}, {}, "")}),
             locale("de", {message("c", Pattern{text("C")}), message("a", Pattern{text("A2")}, {}, "from de"),
                           message("b", Pattern{text("B2")}, {}, "later")})});
  const auto out = emit_apple_xcstrings(p, target(TargetFormat::AppleXcstrings));
  ASSERT_TRUE(out.ok());
  const std::string text = file_text(*out, "Localizable.xcstrings");
  const std::size_t a = text.find("\"a\": {");
  const std::size_t b = text.find("\"b\": {");
  const std::size_t c = text.find("\"c\": {");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(text.find("\"a\": {\n      \"comment\": \"from de\","), std::string::npos);
  EXPECT_NE(text.find("\"b\": {\n      \"comment\": \"\","), std::string::npos);
  EXPECT_NE(text.find("\"c\": {\n      \"extractionState\": \"manual\",\n      \"localizations\": {\n        \"de\": {"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"version\": \"1.0\"\n}\n"));
}

TEST(EmitAppleXcstrings, LargeCatalogKeepsOrderLastLocalizationAndFirstComment) {
  // Enough keys that the catalog is written in several pieces.
  constexpr int kKeys = 9000;
  std::vector<Message> en;
  std::vector<Message> de;
  for (int i = 0; i < kKeys; ++i) en.push_back(message("k" + std::to_string(i), Pattern{text("en " + std::to_string(i))}));
  for (int i = kKeys - 1; i >= 0; --i) {
    std::optional<std::string> comment;
    if (i == 5000) comment = "de note";
    if (i == 4100) comment = "first note";
    std::vector<std::pair<std::string, Pattern>> attributes;
    if (i == 4100) attributes.emplace_back("x", Pattern{text("attr")});
    de.push_back(message("k" + std::to_string(i), Pattern{text("de " + std::to_string(i))}, attributes, comment));
  }
  de.push_back(message("only-de", Pattern{text("nur")}));
  // The same key again later in the locale: its text wins, the first comment stays.
  de.push_back(message("k4100.x", Pattern{text("de again")}, {}, "second note"));
  LocaleSources german = locale("de", std::move(de));
  const CompiledProject p = project("en", {locale("en", std::move(en)), std::move(german), locale("fr", {})});
  const auto out = emit_apple_xcstrings(p, target(TargetFormat::AppleXcstrings));
  ASSERT_TRUE(out.ok());
  const std::string text = file_text(*out, "Localizable.xcstrings");
  std::size_t at = 0;
  for (int i = 0; i < kKeys; ++i) {
    const std::string member = "\n    \"k" + std::to_string(i) + "\": {";
    const std::size_t found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << i;
    // Each key's member follows the end of the one before it.
    if (i > 0) {
      ASSERT_EQ(text.compare(found - 7, 7, "\n    },"), 0) << i;
    }
    at = found + member.size();
  }
  const std::size_t attribute = text.find("\n    \"k4100.x\": {", at);
  EXPECT_NE(attribute, std::string::npos);
  EXPECT_LT(attribute, text.find("\n    \"only-de\": {", at));
  const auto localizations_of = [&](const std::string& key) {
    const std::size_t start = text.find("\n    \"" + key + "\": {");
    return text.substr(start, text.find("\n    }", start) - start);
  };
  const std::string k4100 = localizations_of("k4100.x");
  EXPECT_NE(k4100.find("\"value\": \"de again\""), std::string::npos);
  EXPECT_EQ(k4100.find("\"value\": \"attr\""), std::string::npos);
  EXPECT_NE(k4100.find("\"comment\": \"first note\""), std::string::npos);
  EXPECT_NE(localizations_of("k5000").find("\"comment\": \"de note\""), std::string::npos);
  EXPECT_EQ(localizations_of("k0").find("comment"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  },\n  \"version\": \"1.0\"\n}\n"));

  const auto none = emit_apple_xcstrings(project("en", {}), target(TargetFormat::AppleXcstrings));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(file_text(*none, "Localizable.xcstrings").ends_with("\"strings\": {},\n  \"version\": \"1.0\"\n}\n"));
}

// Locales with the same keys in the same order are written a run of keys at a time; the catalog
// and the warnings must be what the general way gives. An empty locale added at the end sends the
// same content the general way without changing it (it adds only its missing-message warnings).
TEST(EmitAppleXcstrings, LocalesWithTheSameKeysGiveWhatTheGeneralWayGives) {
  constexpr int kMessages = 2600;  // several runs
  const auto locale_of = [&](const std::string& tag) {
    std::vector<Message> messages;
    for (int i = 0; i < kMessages; ++i) {
      const std::string id = "m" + std::to_string(i);
      std::optional<Pattern> value = Pattern{text(tag + " " + std::to_string(i))};
      if (i % 17 == 0) {
        value = Pattern{text("x "), select(var_expr("g"), {variant("male", {text("he")}),
                                                          default_variant("other", {text("they")})})};
      } else if (i % 19 == 0) {
        value = Pattern{select(var_expr("n"), {variant("0", {text("none")}), variant("one", {text("one")}),
                                               default_variant("other", {var("n"), text(" items")})})};
      } else if (i == 23) {
        value.reset();  // attributes only
      } else if (i == 29) {
        messages.push_back(message(id, std::nullopt));  // no entry at all
        continue;
      }
      std::vector<std::pair<std::string, Pattern>> attributes;
      if (i % 7 == 0 || i == 23) attributes.emplace_back("title", Pattern{text(tag + " title")});
      std::optional<std::string> comment;
      if (tag == "de" && i % 11 == 0) comment = "de note " + std::to_string(i);
      if (tag == "en" && i == 13) comment = "";
      if (tag == "ja" && i % 22 == 0) comment = "ja note";
      messages.push_back(message(id, std::move(value), std::move(attributes), std::move(comment)));
    }
    return locale(tag, std::move(messages));
  };
  const auto build = [&](bool with_empty_locale) {
    std::vector<LocaleSources> locales;
    for (const char* tag : {"en", "de", "ja"}) locales.push_back(locale_of(tag));
    if (with_empty_locale) locales.push_back(locale("fr", {}));
    return project("en", std::move(locales));
  };
  const TargetConfig t = target(TargetFormat::AppleXcstrings);
  const auto aligned = emit_apple_xcstrings(build(false), t);
  const auto general = emit_apple_xcstrings(build(true), t);
  ASSERT_TRUE(aligned.ok() && general.ok());
  const std::string aligned_text = file_text(*aligned, "Localizable.xcstrings");
  const std::string general_text = file_text(*general, "Localizable.xcstrings");
  // Compared without a line diff, which would take long on a catalog this size.
  const auto differs = std::mismatch(aligned_text.begin(), aligned_text.end(), general_text.begin(), general_text.end());
  EXPECT_TRUE(aligned_text == general_text)
      << "from byte " << (differs.first - aligned_text.begin()) << ": "
      << aligned_text.substr(static_cast<std::size_t>(differs.first - aligned_text.begin()), 200);
  std::vector<Diagnostic> expected;
  for (const Diagnostic& d : general->diagnostics) {
    if (d.code != DiagnosticCode::MissingLocaleMessage) expected.push_back(d);
  }
  EXPECT_EQ(aligned->diagnostics, expected);
  // Flattening and rendering warnings of every locale, each locale's in its order.
  EXPECT_GT(expected.size(), 3u * (kMessages / 17 + kMessages / 19));

  // The same warnings when the build keeps them compactly.
  DiagnosticList compact;
  {
    const CompactDiagnosticsScope scope(compact);
    const auto kept = emit_apple_xcstrings(build(false), t);
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(kept->diagnostics.empty());
  }
  EXPECT_TRUE(compact == expected);
}

// A value read back, written again by the project's pretty JSON writer.
void write_pretty(const JsonValue& value, PrettyJsonWriter& out) {
  switch (value.kind) {
    case JsonValue::Kind::Object:
      out.begin_object();
      for (const JsonMember& member : value.object()) {
        out.key(member.name);
        write_pretty(member.value, out);
      }
      out.end_object();
      break;
    case JsonValue::Kind::Array:
      out.begin_array();
      for (const JsonValue& element : value.array()) write_pretty(element, out);
      out.end_array();
      break;
    case JsonValue::Kind::String:
      out.string_value(value.text());
      break;
    case JsonValue::Kind::Number:
      out.raw_value(value.text());
      break;
    case JsonValue::Kind::Boolean:
      out.raw_value(value.boolean ? "true" : "false");
      break;
    case JsonValue::Kind::Null:
      out.raw_value("null");
      break;
  }
}

// The catalog is laid out as the pretty JSON writer lays out the same document, plural forms of
// every shape included, whether its locales are written in step or one after another (an empty
// locale added sends it the general way). The form "other" comes from the fallback variant when
// no variant is keyed "other".
TEST(EmitAppleXcstrings, PluralFormsLaidOutAsThePrettyWriterDoes) {
  const auto plural = [](std::vector<Variant> variants) { return Pattern{text("x "), select(var_expr("n"), std::move(variants))}; };
  const std::vector<std::pair<std::string, Pattern>> cases = {
      {"one-other", plural({variant("one", {text("one \"q\"")}), default_variant("other", {var("n"), text(" items")})})},
      {"all-forms", plural({variant("zero", {text("z")}), variant("one", {text("o")}), variant("two", {text("t")}),
                            variant("few", {text("f\nline")}), variant("many", {text("m")}),
                            default_variant("other", {text("\u00e9t\u00e9")})})},
      {"default-one", plural({default_variant("one", {text("the one")}), variant("few", {text("few")})})},
      {"numeric-default", plural({variant("one", {text("one")}), default_variant("0", {text("none")})})},
      {"numeric-only", plural({variant("0", {text("zero items")}), variant("1", {text("an item")})})},
      {"plain", Pattern{text("plain \\ text")}},
  };
  const auto locale_of = [&](const std::string& tag) {
    std::vector<Message> messages;
    for (const auto& [id, pattern] : cases) messages.push_back(message(id, pattern));
    return locale(tag, std::move(messages));
  };
  for (const bool general : {false, true}) {
    std::vector<LocaleSources> locales = {locale_of("en"), locale_of("de")};
    if (general) locales.push_back(locale("fr", {}));
    const auto out = emit_apple_xcstrings(project("en", std::move(locales)), target(TargetFormat::AppleXcstrings));
    ASSERT_TRUE(out.ok());
    const std::string text = file_text(*out, "Localizable.xcstrings");
    const auto document = read_json(text);
    ASSERT_TRUE(document.ok());
    PrettyJsonWriter pretty;
    write_pretty(document->root(), pretty);
    EXPECT_EQ(text, pretty.take() + "\n") << (general ? "general" : "in step");
    const JsonValue* strings = document->root().member("strings");
    ASSERT_NE(strings, nullptr);
    const auto other = [&](const std::string& key) -> std::string {
      const JsonValue* forms = strings->member(key)->member("localizations")->member("de")->member("variations");
      const JsonValue* unit = forms->member("plural")->member("other")->member("stringUnit");
      return std::string(unit->string_member("value").value_or("<none>"));
    };
    EXPECT_EQ(other("default-one"), "x the one");
    EXPECT_EQ(other("numeric-default"), "x none");
  }
}

// The catalog writes each plural form as apple_plural_variations makes it: in the order of first
// appearance, a repeated category taking the later text, "other" added from the default, the
// warnings of rendering in variant order.
TEST(EmitAppleXcstrings, PluralFormsAreThoseOfThePluralVariations) {
  const std::vector<std::vector<Variant>> selects = {
      {variant("one", {text("a")}), variant("one", {text("b")}), default_variant("other", {var("n"), text(" c")})},
      {variant("other", {text("x")}), default_variant("one", {text("y")}), variant("other", {text("z")})},
      {variant("0", {text("none")}), default_variant("few", {text("f")}), variant("one", {text("o")})},
      {variant("0", {text("zero")}), variant("0", {text("again")}), default_variant("many", {text("m")})},
      {variant("one", {call_el("UPPER", {var_expr("n")}), text(" 100%")}),
       default_variant("other", {var("n"), text(" of "), var("total"), text(" 5%")})},
  };
  const TargetConfig t = target(TargetFormat::AppleXcstrings);
  // Frames of literal text alone (a "%" in them doubled in every form) and with a placeholder.
  const std::vector<std::pair<Pattern, Pattern>> frames = {
      {Pattern{text("[ 50% "), text("of ")}, Pattern{text(" ]")}},
      {Pattern{text("[ "), var("total"), text(" ")}, Pattern{text(" %")}},
  };
  for (const bool general : {false, true}) {
    for (std::size_t s = 0; s < selects.size() * frames.size(); ++s) {
      Pattern pattern = frames[s / selects.size()].first;
      pattern.push_back(select(var_expr("n"), selects[s % selects.size()]));
      for (const PatternElement& element : frames[s / selects.size()].second) pattern.push_back(element);
      // The expected forms and warnings.
      FlatEntry e = entry("k");
      e.pattern = pattern;
      AppleRenderContext context = apple_render_context(e, t, "en");
      context.data.count_variable = "n";
      std::vector<Diagnostic> expected_warnings;
      const SplitSelect split = *split_first_select(e.pattern);
      const OrderedMap<std::string> forms =
          apple_plural_variations(split.before, split.select->variants, split.after, context, expected_warnings);
      const std::vector<std::pair<std::string, std::string>> expected(forms.begin(), forms.end());

      std::vector<LocaleSources> locales = {locale("en", {message("k", pattern)})};
      if (general) locales.push_back(locale("fr", {}));
      const auto out = emit_apple_xcstrings(project("en", std::move(locales)), t);
      ASSERT_TRUE(out.ok());
      const std::string text = file_text(*out, "Localizable.xcstrings");
      const auto document = read_json(text);
      ASSERT_TRUE(document.ok()) << text;
      const JsonValue* plural = document->root().member("strings")->member("k")->member("localizations")->member("en")
                                    ->member("variations")->member("plural");
      ASSERT_NE(plural, nullptr) << text;
      std::vector<std::pair<std::string, std::string>> written;
      for (const JsonMember& form : plural->object()) {
        written.emplace_back(form.name, form.value.member("stringUnit")->string_member("value").value_or("<none>"));
      }
      EXPECT_EQ(written, expected) << s << (general ? " general" : " in step");
      // The reader keeps one member of a name given twice: the text shows each form once.
      std::size_t units = 0;
      for (std::size_t at = text.find("\"stringUnit\""); at != std::string::npos; at = text.find("\"stringUnit\"", at + 1)) {
        ++units;
      }
      EXPECT_EQ(units, expected.size()) << text;
      std::vector<std::string> warnings;
      // Those of rendering: the general way's empty locale also lacks the message.
      for (const std::string& warning : summaries(out->diagnostics)) {
        if (!warning.starts_with("W013")) warnings.push_back(warning);
      }
      EXPECT_EQ(warnings, summaries(expected_warnings)) << s << (general ? " general" : " in step");
    }
  }
}

// A key met twice (an attribute flattened onto a message's id) is one unit, at the first place,
// with the later entry's text and comment; the units written over keep nothing of the earlier one.
TEST(EmitAppleXcloc, KeyMetTwiceIsOneUnitWithTheLaterEntry) {
  TargetConfig t = target(TargetFormat::AppleXcloc, "xc");
  t.include_comments = true;
  const auto messages = [](std::string_view tag) {
    return std::vector<Message>{
        message("m", Pattern{text("M")}, {{"t", Pattern{text("attribute 100%")}}}, std::string("note ") + std::string(tag)),
        message("m.t", Pattern{var("n"), text(" message "), var("k")}), message("z", Pattern{text("Z")}, {}, "zed")};
  };
  const CompiledProject p = project("en", {locale("en", messages("en")), locale("de", messages("de"))});
  const auto out = emit_apple_xcloc(p, t);
  ASSERT_TRUE(out.ok());
  const std::string xliff = file_text(*out, "de.xcloc/Localized Contents/de.xliff");
  EXPECT_NE(xliff.find("      <trans-unit id=\"m\" xml:space=\"preserve\">\n"
                       "        <source>M</source>\n"
                       "        <target>M</target>\n"
                       "        <note>note en</note>\n"
                       "      </trans-unit>\n"
                       "      <trans-unit id=\"m.t\" xml:space=\"preserve\">\n"
                       "        <source>%1$@ message %2$@</source>\n"
                       "        <target>%1$@ message %2$@</target>\n"
                       "      </trans-unit>\n"
                       "      <trans-unit id=\"z\" xml:space=\"preserve\">\n"),
            std::string::npos)
      << xliff;
}

// A unit's note is the source's comment, else the translation's; a blank one is left out.
TEST(EmitAppleXcloc, NoteFromTheTranslationWhereTheSourceHasNone) {
  TargetConfig t = target(TargetFormat::AppleXcloc, "xc");
  t.include_comments = true;
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("A")}), message("b", Pattern{text("B")}, {}, "en b"),
                           message("c", Pattern{text("C")}, {}, "  ")}),
             locale("de", {message("a", Pattern{text("\xC3\x84")}, {}, "de a"), message("b", Pattern{text("B2")}, {}, "de b"),
                           message("c", Pattern{text("C2")}, {}, "de c")})});
  const auto out = emit_apple_xcloc(p, t);
  ASSERT_TRUE(out.ok());
  const std::string xliff = file_text(*out, "de.xcloc/Localized Contents/de.xliff");
  EXPECT_NE(xliff.find("      <trans-unit id=\"a\" xml:space=\"preserve\">\n"
                       "        <source>A</source>\n"
                       "        <target>\xC3\x84</target>\n"
                       "        <note>de a</note>\n"
                       "      </trans-unit>\n"
                       "      <trans-unit id=\"b\" xml:space=\"preserve\">\n"
                       "        <source>B</source>\n"
                       "        <target>B2</target>\n"
                       "        <note>en b</note>\n"
                       "      </trans-unit>\n"
                       "      <trans-unit id=\"c\" xml:space=\"preserve\">\n"
                       "        <source>C</source>\n"
                       "        <target>C2</target>\n"
                       "      </trans-unit>\n"
                       "    </body>\n"),
            std::string::npos)
      << xliff;
}

TEST(EmitAppleXcloc, BundlesUnitsAndNotes) {
  Message quoted = message("say \"hi\"\nnow", Pattern{text("Hi")}, {}, "  from source  ");
  const CompiledProject p = project(
      "en", {locale("de", {message("only-de", Pattern{text("Nur")}, {}, "de note"),
                           message("say \"hi\"\nnow", Pattern{text("Hallo")}, {}, "ignored")}),
             locale("en", {std::move(quoted), message("blank", Pattern{text("B")}, {}, " \t "),
                           message("two", Pattern{var("a"), text(" "), call_el("NUMBER", {var_expr("b")})})}),
             locale("fr", {})});
  TargetConfig t = target(TargetFormat::AppleXcloc, "xc");
  const auto out = emit_apple_xcloc(p, t);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(paths(*out), (std::vector<std::filesystem::path>{"de.xcloc/contents.json",
                                                            "de.xcloc/Localized Contents/de.xliff",
                                                            "fr.xcloc/contents.json",
                                                            "fr.xcloc/Localized Contents/fr.xliff"}));
  EXPECT_EQ(file_text(*out, "de.xcloc/Localized Contents/de.xliff"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!-- generated by lingrove on <TIME>, auto-generated - DO NOT EDIT -->\n"
            "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">\n"
            "  <file original=\"Localizable.strings\" source-language=\"en\" target-language=\"de\" "
            "datatype=\"plaintext\">\n"
            "    <body>\n"
            "      <trans-unit id=\"say &quot;hi&quot;&#10;now\" xml:space=\"preserve\">\n"
            "        <source>Hi</source>\n"
            "        <target>Hallo</target>\n"
            "        <note>from source</note>\n"
            "      </trans-unit>\n"
            "      <trans-unit id=\"blank\" xml:space=\"preserve\">\n"
            "        <source>B</source>\n"
            "      </trans-unit>\n"
            "      <trans-unit id=\"two\" xml:space=\"preserve\">\n"
            "        <source>%1$@ %2$lld</source>\n"
            "      </trans-unit>\n"
            "      <trans-unit id=\"only-de\" xml:space=\"preserve\">\n"
            "        <source></source>\n"
            "        <target>Nur</target>\n"
            "        <note>de note</note>\n"
            "      </trans-unit>\n"
            "    </body>\n"
            "  </file>\n"
            "</xliff>\n");
  EXPECT_EQ(file_text(*out, "fr.xcloc/contents.json"),
            "{\n"
            "  \"$comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\",\n"
            "  \"developmentRegion\": \"en\",\n"
            "  \"project\": \"xc\",\n"
            "  \"targetLocale\": \"fr\",\n"
            "  \"toolInfo\": {\n"
            "    \"toolBuildNumber\": \"0.1.0\",\n"
            "    \"toolID\": \"dev.lingrove.cli\",\n"
            "    \"toolName\": \"Lingrove\",\n"
            "    \"toolVersion\": \"0.1.0\"\n"
            "  },\n"
            "  \"version\": \"1.0\"\n"
            "}\n");
  // The source locale's entries are rendered once, however many bundles there are.
  std::size_t number_warnings = 0;
  for (const Diagnostic& d : out->diagnostics) number_warnings += d.code == DiagnosticCode::LossyFunctionCall;
  EXPECT_EQ(number_warnings, 1u);

  t.include_comments = false;
  const auto quiet = emit_apple_xcloc(p, t);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(file_text(*quiet, "de.xcloc/Localized Contents/de.xliff").find("<note>"), std::string::npos);

  const auto none = emit_apple_xcloc(project("en", {}), t);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->files.empty());
}

}  // namespace
}  // namespace lingrove
