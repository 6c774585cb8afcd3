// Behaviour of the platform emitters beyond the golden files: default-variant rendering, names
// fixed over the whole target, keys met twice, characters XML forbids, layouts of empty locales
// and the resource script's length warning.
#include <gtest/gtest.h>

#include "emitters/platform/android.h"
#include "emitters/default_variant.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

std::string file_of(const TargetOutput& out, std::string_view path) {
  for (const EmittedFile& file : out.files) {
    if (file.path == path) return normalized(file.contents);
  }
  ADD_FAILURE() << "no file " << path;
  return {};
}

TEST(RenderWithDefaultVariant, ReplacesFirstTopLevelSelect) {
  const TargetConfig t = target(TargetFormat::WindowsRc);
  struct Case {
    const char* name;
    Pattern pattern;
    std::string text;
    std::vector<std::string> warnings;
  };
  const std::string w7 = "W007 greeting: select/plural expression in 'greeting' is not natively supported by " +
                         std::string(target_format_display_name(TargetFormat::WindowsRc)) + "; emitting default variant";
  const std::string w8 = "W008" + w7.substr(4);
  const std::string w9 = "W009 greeting: nested or inline select expression in 'greeting' cannot be represented in " +
                         std::string(target_format_display_name(TargetFormat::WindowsRc)) + "; using default variant";
  const Case cases[] = {
      {"DefaultMarked",
       {text("You have "),
        select(var_expr("n"), {variant("one", {text("one file")}), default_variant("other", {var("n"), text(" files")})}),
        text(".")},
       "You have {n} files.",
       {w7}},
      {"NumberKey", {select(var_expr("n"), {variant("0", {text("none")}), default_variant("other", {text("some")})})},
       "some", {w8}},
      {"LastWithoutOther", {select(var_expr("n"), {variant("one", {text("one")}), variant("few", {text("few")})})},
       "few", {w7}},
      {"TwoSelects",
       {select(var_expr("a"), {default_variant("other", {text("A")})}), text("+"),
        select(var_expr("b"), {default_variant("other", {text("B")})})},
       "A+B", {w7, w9}},
      {"NoVariants", {text("x"), select(var_expr("n"), {}), text("y")}, "xy", {w7}},
      {"NoSelect", {text("plain "), var("v")}, "plain {v}", {}},
  };
  for (const Case& c : cases) {
    FlatEntry e = entry("greeting");
    e.pattern = c.pattern;
    std::vector<Diagnostic> diagnostics;
    EXPECT_EQ(render_with_default_variant(e, t, "en", diagnostics, render_pattern_plain), c.text) << c.name;
    EXPECT_EQ(summaries(diagnostics), c.warnings) << c.name;
  }
  // A match is no select here: the renderer reduces it.
  Pattern with_match = {match({var_expr("a")}, {match_variant({"x"}, {text("X")}, true)})};
  EXPECT_FALSE(split_first_select(with_match).has_value());
}

CompiledProject two_locales_with_clash() {
  // "a b" and a_b normalise to one name; the German file has only a_b, which keeps its number.
  return project("en", {locale("en", {message("a b", Pattern{text("space")}), message("a_b", Pattern{text("under")})}),
                        locale("de", {message("a_b", Pattern{text("unter")})})});
}

TEST(PlatformNameTable, OneNamePerKeyOverAllLocales) {
  const CompiledProject p = two_locales_with_clash();
  const TargetOutput android = emit_android_xml(p, target(TargetFormat::AndroidXml));
  EXPECT_NE(file_of(android, "values-de/strings.xml").find("<string name=\"a_b_2\">unter</string>"), std::string::npos);
  const TargetOutput wix = *emit_wix_wxl(p, target(TargetFormat::WixWxl));
  EXPECT_NE(file_of(wix, "de.wxl").find("<String Id=\"a_b_2\" Value=\"unter\"/>"), std::string::npos);
  const TargetOutput dtd = emit_mozilla_dtd(p, target(TargetFormat::MozillaDtd));
  EXPECT_NE(file_of(dtd, "de/messages.dtd").find("<!ENTITY a_b_2 \"unter\">"), std::string::npos);
  for (const TargetOutput* out : {&android, &wix, &dtd}) {
    std::size_t renamed = 0;
    for (const Diagnostic& d : out->diagnostics) {
      if (d.code == DiagnosticCode::DuplicateRustIdentifier) {
        ++renamed;
        EXPECT_EQ(d.message_id, "a_b");
        EXPECT_EQ(d.locale, "en");
      }
    }
    EXPECT_EQ(renamed, 1u) << target_format_name(out->format);
  }
}

TEST(PlatformKeyMetTwice, WrittenOnceWithTheLaterTextAtTheFirstPosition) {
  // The attribute b of a flattens to a_b with "_", next to the message a_b.
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("A")}, {{"b", Pattern{text("attribute")}}}),
                           message("x", Pattern{text("X")}), message("a_b", Pattern{text("message")})})});
  const std::string android = file_of(emit_android_xml(p, target(TargetFormat::AndroidXml)), "values/strings.xml");
  EXPECT_NE(android.find("<string name=\"a\">A</string>\n    <string name=\"a_b\">message</string>\n    <string "
                         "name=\"x\">X</string>\n</resources>"),
            std::string::npos)
      << android;
  const TargetOutput rc = emit_windows_rc(p, target(TargetFormat::WindowsRc));
  const std::string script = file_of(rc, "en.rc");
  EXPECT_NE(script.find("    IDS_A \"A\"\n    IDS_A_B \"message\"\n    IDS_X \"X\"\nEND\n"), std::string::npos) << script;
  EXPECT_NE(file_of(rc, "resource.h").find("#define IDS_A_B 102 // a_b\n#define IDS_X 103 // x\n"), std::string::npos);
}

TEST(PlatformXmlText, ForbiddenCharactersDroppedWithOneWarningPerEntry) {
  const CompiledProject p = project(
      "en", {locale("en", {message("bad", Pattern{text("a\x01" "b"), var("v"), text("\x02")}, {}, "note\x0B")})});
  struct Case {
    TargetFormat format;
    std::string path;
    std::string fragment;
  };
  const Case cases[] = {
      {TargetFormat::AndroidXml, "values/strings.xml", "<!-- note -->\n    <string name=\"bad\">ab{v}</string>"},
      {TargetFormat::ComposeResources, "values/strings.xml", "<string name=\"bad\">ab%1$s</string>"},
      {TargetFormat::DotnetResx, "Strings.en.resx", "<value>ab{v}</value>\n    <comment>note</comment>"},
      {TargetFormat::WpfXaml, "Strings.en.xaml", "<sys:String x:Key=\"bad\">ab{0}</sys:String>"},
      {TargetFormat::WixWxl, "en.wxl", "<String Id=\"bad\" Value=\"ab[v]\"/>"},
      {TargetFormat::MozillaDtd, "en/messages.dtd", "<!ENTITY bad \"ab{v}\">"},
  };
  for (const Case& c : cases) {
    TargetConfig t = target(c.format);
    TargetOutput out;
    switch (c.format) {
      case TargetFormat::AndroidXml: out = emit_android_xml(p, t); break;
      case TargetFormat::ComposeResources: out = emit_compose_resources(p, t); break;
      case TargetFormat::DotnetResx: out = emit_resx(p, t, false); break;
      case TargetFormat::WpfXaml: out = *emit_wpf_xaml(p, t); break;
      case TargetFormat::WixWxl: out = *emit_wix_wxl(p, t); break;
      default: out = emit_mozilla_dtd(p, t); break;
    }
    const std::string file = file_of(out, c.path);
    EXPECT_NE(file.find(c.fragment), std::string::npos) << target_format_name(c.format) << "\n" << file;
    std::vector<std::string> w011;
    for (const std::string& s : summaries(out.diagnostics)) {
      if (s.starts_with("W011")) w011.push_back(s);
    }
    ASSERT_EQ(w011.size(), 1u) << target_format_name(c.format);
    // The first character the entry lost, in its comment or its text.
    EXPECT_TRUE(w011[0].find("U+0001") != std::string::npos || w011[0].find("U+000B") != std::string::npos) << w011[0];
  }
}

TEST(AndroidPlurals, MissingOtherTakesTheDefaultVariantAndPercentFollowsFormatRules) {
  TargetConfig t = target(TargetFormat::AndroidXml);
  t.plural_style = AndroidPluralStyle::PluralsXml;
  const CompiledProject p = project(
      "en", {locale("en", {message("n", Pattern{select(var_expr("n"), {default_variant("one", {var("n"), text(" one")}),
                                                                        variant("few", {text("few")})})}),
                           message("p", Pattern{var("v"), text(" is 50% off")}),
                           message("q", Pattern{text("50% off")}),
                           message("cr", Pattern{text(" a\rb")})})});
  const std::string file = file_of(emit_android_xml(p, t), "values/strings.xml");
  EXPECT_NE(file.find("<item quantity=\"one\">%1$s one</item>\n        <item quantity=\"few\">few</item>\n        "
                      "<item quantity=\"other\">%1$s one</item>"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("<string name=\"p\">%1$s is 50%% off</string>"), std::string::npos) << file;
  EXPECT_NE(file.find("<string name=\"q\" formatted=\"false\">50% off</string>"), std::string::npos) << file;
  EXPECT_NE(file.find("<string name=\"cr\">\" a&#13;b\"</string>"), std::string::npos) << file;
  // Compose's reader keeps text as written.
  const std::string compose = file_of(emit_compose_resources(p, target(TargetFormat::ComposeResources)), "values/strings.xml");
  EXPECT_NE(compose.find("<string name=\"p\">%1$s is 50% off</string>"), std::string::npos) << compose;
  EXPECT_NE(compose.find("<string name=\"cr\"> a&#13;b</string>"), std::string::npos) << compose;
}

// A "%" is doubled where the text has a placeholder and marks the text unformatted where it has
// none, wherever in the pattern each stands: at the top, in a variant, in a literal.
TEST(AndroidPlurals, PercentAndPlaceholdersFoundAnywhereInThePattern) {
  TargetConfig t = target(TargetFormat::AndroidXml);
  t.plural_style = AndroidPluralStyle::PluralsXml;
  const std::pair<Pattern, std::string> cases[] = {
      {Pattern{text("100% "), select(var_expr("k"), {default_variant("other", {var("n"), text(" x")})})},
       "<plurals name=\"k0\">\n        <item quantity=\"other\">100%% %2$s x</item>\n    </plurals>"},
      {Pattern{select(var_expr("k"), {default_variant("other", {text("5% x")})})},
       "<plurals name=\"k1\">\n        <item quantity=\"other\">5% x</item>\n    </plurals>"},
      {Pattern{StringLiteral{"9%"}, var("n")}, "<string name=\"k2\">9%%%1$s</string>"},
      {Pattern{StringLiteral{"9%"}}, "<string name=\"k3\" formatted=\"false\">9%</string>"},
      {Pattern{var("n"), text(" no sign")}, "<string name=\"k4\">%1$s no sign</string>"},
      {Pattern{text("0123456789abcdef0123456789abcdef%")}, "<string name=\"k5\" formatted=\"false\">0123456789abcdef0123456789abcdef%</string>"},
  };
  std::vector<Message> messages;
  for (std::size_t i = 0; i < std::size(cases); ++i) messages.push_back(message("k" + std::to_string(i), cases[i].first));
  const std::string file = file_of(emit_android_xml(project("en", {locale("en", std::move(messages))}), t), "values/strings.xml");
  for (const auto& [pattern, written] : cases) EXPECT_NE(file.find(written), std::string::npos) << written << "\n" << file;
}

// aapt2 would collapse two spaces in a row and read a carriage return as a space, so such a text is
// quoted, wherever in the text they stand; a literal "&#13;" is escaped and needs no quotes.
TEST(AndroidXml, QuotedForDoubleSpacesAndCarriageReturnsAnywhere) {
  const std::pair<std::string, bool> cases[] = {
      {"a  b", true},
      {"a b c", false},
      {"0123456789abcde  tail", true},
      {"0123456789abcdef  tail", true},
      {"0123456789abcdefghijklmnopqrstuvwxyz012345678  ", true},
      {"0123456789abcdefghijklmnopqrstuvwxyz0123456789 x  y", true},
      {"0123456789abcdefghijklmnopqrstuvwxyz 0 1 2 3 4 5 6 7 8 9", false},
      {"0123456789abcdef\rtail", true},
      {"0123456789abcdefghijklmnopqrstuvwxyz012345678\r", true},
      {"x\ry", true},
      {"literal &#13; and & amp; 0123456789abcdefghijklmnop", false},
      {"& & & & & & & & & & & & & & & & & & & &\r", true},
      {"1234567  x", true},
      {"12345  x", true},
      {"1  2", true},
      {"x\r", true},
      {"\rx", true},
      {"12345678\r", true},
      {"1234567\rx", true},
      {"123456789abcde\rf", true},
      {"123456789abcdef\r", true},
      {"12345678  abcdefg", true},
      {"1 2 3 4 5 6 7 8 9", false},
      {"1 2 3 4 5 6 7 8", false},
      {"1 2 3 4", false},
      {"x", false},
      {"0123456789abcdef0  x", true},
      {"0123456789abcdef0 1 2 3", false},
      {"0123456789abcdefghijklmnopqrstuvwxyz012345678\rx", true},
  };
  std::vector<Message> messages;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    messages.push_back(message("k" + std::to_string(i), Pattern{text(cases[i].first)}));
  }
  const std::string file =
      file_of(emit_android_xml(project("en", {locale("en", std::move(messages))}), target(TargetFormat::AndroidXml)),
              "values/strings.xml");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string escaped = escape_android_string(cases[i].first);
    const std::string value = cases[i].second ? "\"" + escaped + "\"" : escaped;
    const std::string line = "<string name=\"k" + std::to_string(i) + "\">" + value + "</string>";
    EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
  }
}

// A text is escaped straight into the document unless it holds a character XML forbids; such a
// text is cleaned first, and aapt2's quoting follows the cleaned text (a dropped control can leave
// two spaces in a row or a space at an end). The same for every Android style and for Compose.
TEST(AndroidXml, DroppedCharactersDecideQuotingOnTheCleanedText) {
  struct Case {
    std::string text;
    std::string aapt;     // what aapt2's file holds
    std::string compose;  // what Compose's file holds
    bool dropped;
  };
  const Case cases[] = {
      {"a \x01 b", "\"a  b\"", "a  b", true},
      {"x\xEF\xBF\xBEy", "xy", "xy", true},
      {"? \x02", "\"\\? \"", "\\? ", true},
      {"\x03 lead", "\" lead\"", " lead", true},
      {"0123456789abcdef\x1F  \"q\"", "\"0123456789abcdef  \\\"q\\\"\"", "0123456789abcdef  \\\"q\\\"", true},
      {"caf\xEF\xBC\x81 \xEF\xBF\xBF", "\"caf\xEF\xBC\x81 \"", "caf\xEF\xBC\x81 ", true},
      {"0123456789abcdef\xEF\xBC\x81x\xEF\xBF", "0123456789abcdef\xEF\xBC\x81x\xEF\xBF",
       "0123456789abcdef\xEF\xBC\x81x\xEF\xBF", false},
      {"tab\tand\rcr & <b>", "\"tab\\tand&#13;cr &amp; &lt;b&gt;\"", "tab\\tand&#13;cr &amp; &lt;b&gt;", false},
      {"@ref\x7F", "\\@ref\x7F", "\\@ref\x7F", false},
      {"", "", "", false},
  };
  std::vector<Message> messages;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    messages.push_back(message("k" + std::to_string(i), Pattern{text(cases[i].text)}));
    dropped += cases[i].dropped ? 1 : 0;
  }
  const CompiledProject p = project("en", {locale("en", std::move(messages))});
  TargetConfig plurals = target(TargetFormat::AndroidXml);
  plurals.plural_style = AndroidPluralStyle::PluralsXml;
  const struct {
    const char* style;
    TargetOutput out;
    bool aapt;
  } outputs[] = {{"icu", emit_android_xml(p, target(TargetFormat::AndroidXml)), true},
                 {"plurals", emit_android_xml(p, plurals), true},
                 {"compose", emit_compose_resources(p, target(TargetFormat::ComposeResources)), false}};
  for (const auto& [style, out, aapt] : outputs) {
    const std::string file = file_of(out, "values/strings.xml");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string line = "\n    <string name=\"k" + std::to_string(i) + "\">" +
                               (aapt ? cases[i].aapt : cases[i].compose) + "</string>\n";
      EXPECT_NE(file.find(line), std::string::npos) << style << ": " << line << "\n" << file;
    }
    std::size_t w011 = 0;
    for (const std::string& s : summaries(out.diagnostics)) w011 += s.starts_with("W011") ? 1 : 0;
    EXPECT_EQ(w011, dropped) << style;
  }
}

TEST(WpfXaml, BracesPreserveAndLeadingBrace) {
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("{lit} "), var("x")}), message("b", Pattern{text("{lit}")}),
                           message("c", Pattern{text("in ner")}), message("d", Pattern{text("tab\tin")}),
                           message("e", Pattern{text("nbsp\xC2\xA0")})})});
  const std::string file = file_of(*emit_wpf_xaml(p, target(TargetFormat::WpfXaml)), "Strings.en.xaml");
  EXPECT_NE(file.find("x:Key=\"a\">{}{{lit}} {0}<"), std::string::npos) << file;
  EXPECT_NE(file.find("x:Key=\"b\">{}{lit}<"), std::string::npos) << file;
  EXPECT_NE(file.find("x:Key=\"c\">in ner<"), std::string::npos) << file;
  EXPECT_NE(file.find("x:Key=\"d\" xml:space=\"preserve\">"), std::string::npos) << file;
  EXPECT_NE(file.find("x:Key=\"e\" xml:space=\"preserve\">"), std::string::npos) << file;
}

// Items are numbered per entry in first-seen order: an entry with fewer or other variables than the
// one before it numbers from 0 again (a text opening with an item starts with "{}"). A key with characters to escape is written as one without.
TEST(WpfXaml, ItemsNumberedPerEntryAndKeysEscaped) {
  const CompiledProject p = project(
      "en", {locale("en", {message("two", Pattern{var("x"), text(" and "), var("y"), text(" "), var("x")}),
                           message("one", Pattern{text("just "), var("y")}),
                           message("three", Pattern{var("c"), var("b"), var("a"), var("b")}),
                           message("none", Pattern{text("plain")}),
                           message("q\"&<'k", Pattern{text("a<b & \"c\"")}),
                           message("q&k", Pattern{text(" lead")}),
                           message("empty", Pattern{text("")})})});
  const std::string file = file_of(*emit_wpf_xaml(p, target(TargetFormat::WpfXaml)), "Strings.en.xaml");
  for (const char* line : {"  <sys:String x:Key=\"two\">{}{0} and {1} {0}</sys:String>\n",
                           "  <sys:String x:Key=\"one\">just {0}</sys:String>\n",
                           "  <sys:String x:Key=\"three\">{}{0}{1}{2}{1}</sys:String>\n",
                           "  <sys:String x:Key=\"none\">plain</sys:String>\n",
                           "  <sys:String x:Key=\"q&quot;&amp;&lt;&apos;k\">a&lt;b &amp; &quot;c&quot;</sys:String>\n",
                           "  <sys:String x:Key=\"q&amp;k\" xml:space=\"preserve\"> lead</sys:String>\n",
                           "  <sys:String x:Key=\"empty\"></sys:String>\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << file;
  }
}

// A WiX string's value escapes what an attribute must, white space included, and the element's
// line is laid out as the writer indents it, comment lines included.
TEST(WixWxl, ValuesEscapedAsAttributesOnLinesOfTheirOwn) {
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("a & b < \"c\" > 'd'")}, {}, "note & more"),
                           message("b", Pattern{text("tab\there\nline\rend")}),
                           message("c", Pattern{text("")})})});
  const std::string file = file_of(*emit_wix_wxl(p, target(TargetFormat::WixWxl)), "en.wxl");
  const std::string body = "<WixLocalization Culture=\"en\" xmlns=\"http://wixtoolset.org/schemas/v4/wxl\">\n"
                           "  <!-- note &amp; more -->\n"
                           "  <String Id=\"a\" Value=\"a &amp; b &lt; &quot;c&quot; &gt; &apos;d&apos;\"/>\n"
                           "  <String Id=\"b\" Value=\"tab&#9;here&#10;line&#13;end\"/>\n"
                           "  <String Id=\"c\" Value=\"\"/>\n"
                           "</WixLocalization>\n";
  ASSERT_GE(file.size(), body.size());
  EXPECT_EQ(file.substr(file.size() - body.size()), body) << file;
}

TEST(PlatformEmptyLocale, LayoutOfEachFormat) {
  const CompiledProject p = project("en", {locale("en", {})});
  EXPECT_EQ(file_of(emit_android_xml(p, target(TargetFormat::AndroidXml)), "values/strings.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- generated by lingrove on <TIME>, auto-generated - DO NOT "
            "EDIT -->\n<resources>\n</resources>\n");
  EXPECT_EQ(file_of(*emit_wix_wxl(p, target(TargetFormat::WixWxl)), "en.wxl"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- generated by lingrove on <TIME>, auto-generated - DO NOT "
            "EDIT -->\n<WixLocalization Culture=\"en\" xmlns=\"http://wixtoolset.org/schemas/v4/wxl\">\n"
            "</WixLocalization>\n");
  EXPECT_EQ(file_of(emit_mozilla_dtd(p, target(TargetFormat::MozillaDtd)), "en/messages.dtd"),
            "<!-- generated by lingrove on <TIME>, auto-generated - DO NOT EDIT -->\n\n");
  EXPECT_EQ(file_of(*emit_resjson(p, target(TargetFormat::WindowsResjson)), "en/resources.resjson"),
            "{\n  \"_lingrove.comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\"\n}\n");
  const TargetOutput rc = emit_windows_rc(project("en", {}), target(TargetFormat::WindowsRc));
  ASSERT_EQ(rc.files.size(), 1u);
  EXPECT_EQ(normalized(rc.files[0].contents),
            "// generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n#pragma once\n\n");
}

TEST(WindowsRc, LengthWarningCountsCharactersBeforeEscaping) {
  const CompiledProject p = project(
      "en", {locale("en", {message("ok", Pattern{text(std::string(4097, '"'))}),
                           message("long", Pattern{text(std::string(4097, 'x') + "\xC3\xA9")})})});
  const TargetOutput out = emit_windows_rc(p, target(TargetFormat::WindowsRc));
  EXPECT_EQ(summaries(out.diagnostics),
            std::vector<std::string>{"W010 long: string 'long' (4098 chars) exceeds Win32 rc.exe STRINGTABLE limit of "
                                     "4097 characters"});
  EXPECT_NE(file_of(out, "en.rc").find("IDS_OK \"" + std::string(8194, '"') + "\""), std::string::npos);
}

// The resource compiler stores an empty string as no string: each one is written and warned.
// A comment is written a line at a time, each trimmed, empty lines left out: the lines the shared
// splitter gives.
TEST(WindowsRc, CommentLinesAsTheSharedSplitterGivesThem) {
  const std::string comments[] = {"one",        "a\r\nb",     "a\n\n  b  \n", "\n",       "x\r",
                                  "\r\n\r\n",   "  lead\n\tz", "tail\n\r",    "m\rn\r\no", "\xC2\xA0nb\xC2\xA0\nq"};
  std::vector<Message> messages;
  for (std::size_t i = 0; i < std::size(comments); ++i) {
    messages.push_back(message("k" + std::to_string(i), Pattern{text("v")}, {}, comments[i]));
  }
  const TargetOutput out = emit_windows_rc(project("en", {locale("en", std::move(messages))}), target(TargetFormat::WindowsRc));
  std::string expected = "BEGIN\n";
  for (std::size_t i = 0; i < std::size(comments); ++i) {
    for (std::string_view line : comment_lines(comments[i])) {
      line = trim_unicode_white_space(line);
      if (!line.empty()) expected.append("    // ").append(line).append("\n");
    }
    expected.append("    IDS_K").append(std::to_string(i)).append(" \"v\"\n");
  }
  expected += "END\n";
  const std::string script = file_of(out, "en.rc");
  EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
}

TEST(WindowsRc, EmptyStringsWarnPerLocale) {
  const CompiledProject p = project(
      "en", {locale("en", {message("blank", Pattern{}), message("lit", Pattern{PatternElement{StringLiteral{""}}}),
                           message("space", Pattern{text(" ")})}),
             locale("de", {message("blank", Pattern{text("leer")}), message("space", Pattern{})})});
  const TargetOutput out = emit_windows_rc(p, target(TargetFormat::WindowsRc));
  const std::string w = " is empty, which a Win32 STRINGTABLE cannot hold: the resource compiler drops it and LoadString "
                        "finds no string";
  std::vector<std::string> empties;
  for (const Diagnostic& d : out.diagnostics) {
    if (d.code == DiagnosticCode::LossyFunctionCall) empties.push_back(*d.locale + " " + summaries({d})[0]);
  }
  EXPECT_EQ(empties, (std::vector<std::string>{"en W010 blank: string 'blank'" + w, "en W010 lit: string 'lit'" + w,
                                               "de W010 space: string 'space'" + w}));
  EXPECT_NE(file_of(out, "en.rc").find("    IDS_BLANK \"\"\n    IDS_LIT \"\"\n    IDS_SPACE \" \"\n"),
            std::string::npos);
}

TEST(Resjson, LaterKeyReplacesEarlierInPlace) {
  const CompiledProject p = project(
      "en", {locale("en", {message("menu", Pattern{text("M")}, {{"title", Pattern{text("attribute")}}}, " Toolbar "),
                           message("menu.title", Pattern{text("message")}),
                           message("_lingrove.comment", Pattern{text("mine")})})});
  EXPECT_EQ(file_of(*emit_resjson(p, target(TargetFormat::WindowsResjson)), "en/resources.resjson"),
            "{\n  \"_lingrove.comment\": \"mine\",\n  \"menu\": \"M\",\n  \"_menu.comment\": \"Toolbar\",\n"
            "  \"menu.title\": \"message\",\n  \"_menu.title.comment\": \"Toolbar\"\n}\n");
}

// A key starting with "_" may meet a comment's key: the later text takes the earlier place.
TEST(Resjson, KeyMeetingACommentKeyReplacesItInPlace) {
  TargetConfig t = target(TargetFormat::WindowsResjson);
  t.include_comments = true;
  const CompiledProject p = project(
      "en", {locale("en", {message("a", Pattern{text("A \"q\"\n")}, {}, "note"),
                           message("_a.comment", Pattern{text("mine")}), message("b", Pattern{text("B")}, {}, "  ")})});
  EXPECT_EQ(file_of(*emit_resjson(p, t), "en/resources.resjson"),
            "{\n  \"_lingrove.comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\",\n"
            "  \"a\": \"A \\\"q\\\"\\n\",\n  \"_a.comment\": \"mine\",\n  \"b\": \"B\"\n}\n");
  // The comment of the key "lingrove" has the header's key, and takes the header's place.
  const CompiledProject named = project(
      "en", {locale("en", {message("a", Pattern{text("A")}), message("lingrove", Pattern{text("L")}, {}, "its note")})});
  EXPECT_EQ(file_of(*emit_resjson(named, t), "en/resources.resjson"),
            "{\n  \"_lingrove.comment\": \"its note\",\n  \"a\": \"A\",\n  \"lingrove\": \"L\"\n}\n");
}

// Text that is not UTF-8 fails the locale with the same error whether its members are written as
// they come or gathered first (a key starting with "_" makes them gathered), and the first bad
// text met is the one named.
TEST(Resjson, InvalidUtf8FailsAlikeOnBothPaths) {
  TargetConfig t = target(TargetFormat::WindowsResjson);
  t.include_comments = true;
  for (const bool gathered : {false, true}) {
    std::vector<Message> messages = {message("ok", Pattern{text("fine")}),
                                     message("bad", Pattern{text("ab\xFF")}, {}, "c\xFE"),
                                     message("worse", Pattern{text("\xC3")})};
    if (gathered) messages.push_back(message("_x", Pattern{text("x")}));
    const Result<TargetOutput> out = emit_resjson(project("en", {locale("en", std::move(messages))}), t);
    ASSERT_FALSE(out.ok()) << gathered;
    EXPECT_EQ(out.error().kind(), CoreErrorKind::Json);
    EXPECT_EQ(out.error().display(), CoreError::json("invalid UTF-8 at byte 2 of 'ab\xEF\xBF\xBD'").display())
        << gathered;
  }
}

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

using namespace test_projects;

TEST(PlatformComments, WrittenOnlyWithIncludeComments) {
  const CompiledProject p =
      project("en", {locale("en", {message("save", Pattern{text("Save")}, {}, " Toolbar -- button ")})});
  for (const bool include : {true, false}) {
    for (TargetFormat format : {TargetFormat::AndroidXml, TargetFormat::ComposeResources, TargetFormat::DotnetResx,
                                TargetFormat::WpfXaml, TargetFormat::WindowsRc, TargetFormat::WindowsResjson,
                                TargetFormat::WixWxl, TargetFormat::MozillaDtd}) {
      TargetConfig t = target(format);
      t.include_comments = include;
      TargetOutput out;
      switch (format) {
        case TargetFormat::AndroidXml: out = emit_android_xml(p, t); break;
        case TargetFormat::ComposeResources: out = emit_compose_resources(p, t); break;
        case TargetFormat::DotnetResx: out = emit_resx(p, t, false); break;
        case TargetFormat::WpfXaml: out = *emit_wpf_xaml(p, t); break;
        case TargetFormat::WindowsRc: out = emit_windows_rc(p, t); break;
        case TargetFormat::WindowsResjson: out = *emit_resjson(p, t); break;
        case TargetFormat::WixWxl: out = *emit_wix_wxl(p, t); break;
        default: out = emit_mozilla_dtd(p, t); break;
      }
      const std::string& file = out.files.back().contents;
      // XML comments never hold "--"; the plain formats keep the text.
      const bool xml = format != TargetFormat::WindowsRc && format != TargetFormat::WindowsResjson &&
                       format != TargetFormat::DotnetResx;
      const std::string comment = xml ? "Toolbar - - button" : "Toolbar -- button";
      EXPECT_EQ(file.find(comment) != std::string::npos, include) << target_format_name(format) << "\n" << file;
    }
  }
}

// What is left of a comment after trimming and dropping what XML forbids, made safe and
// escaped, in the XML formats that escape their comments; nothing when nothing is left.
TEST(PlatformComments, EscapedOrLeftOut) {
  struct Case {
    std::string comment;
    std::string written;  // empty: no comment but the header
  };
  const Case cases[] = {
      {" a & <b> ", "<!-- a &amp; &lt;b&gt; -->"},
      {"x--", "<!-- x- -  -->"},
      {"   ", ""},
      {"\x01\x02", ""},
      {"\x01ok", "<!-- ok -->"},
  };
  for (const Case& c : cases) {
    const CompiledProject p = project("en", {locale("en", {message("k", Pattern{text("v")}, {}, c.comment)})});
    for (const TargetFormat format : {TargetFormat::WpfXaml, TargetFormat::WixWxl}) {
      const TargetConfig t = target(format);
      const TargetOutput out = format == TargetFormat::WpfXaml ? *emit_wpf_xaml(p, t) : *emit_wix_wxl(p, t);
      const std::string& file = out.files.back().contents;
      const std::size_t header = file.find("<!--");
      const std::size_t second = file.find("<!--", header + 4);
      if (c.written.empty()) {
        EXPECT_EQ(second, std::string::npos) << target_format_name(format) << "\n" << file;
      } else {
        EXPECT_EQ(file.find(c.written), second) << target_format_name(format) << "\n" << file;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
