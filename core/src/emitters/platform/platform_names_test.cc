// The escapers and name rules of the platform targets, one table each.
#include <gtest/gtest.h>

#include "emitters/platform/android.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

// Checks the text rules the platform emitters rest on, and then what whole emitters do when keys
// clash under those rules. Escapers and name functions are run over rows of input and expected
// output through expect_rows. The clash tests build a small project in memory, emit it, cut the
// resource names out of the file text and compare the renaming warnings picked out by renamings().
// The last tests cover repeated flat keys, Android directory names and Windows language constants,
// each with a local table. The tests share no state, so they can run in any order.
struct Row {
  std::string_view in;
  std::string_view out;
};

// The "CODE key: text" of the renaming warnings.
std::vector<std::string> renamings(const TargetOutput& out) {
  std::vector<std::string> texts;
  for (const Diagnostic& d : out.diagnostics) {
    // Other diagnostics are skipped, so the expected lists stay valid if a project also brings
    // warnings of another kind. The order of out.diagnostics is kept, and the tests compare it
    // exactly.
    if (d.code == DiagnosticCode::DuplicateRustIdentifier) texts.push_back(summaries({d})[0]);
  }
  return texts;
}

// F is deduced from the function passed, which must take a string_view and return something
// comparable with one. A failing row does not stop the rows after it, and the message names the
// table and the input.
template <class F>
void expect_rows(const char* what, F f, std::initializer_list<Row> rows) {
  for (const Row& row : rows) EXPECT_EQ(f(row.in), row.out) << what << ": " << row.in;
}

TEST(PlatformEscapers, EachFormatsTable) {
  // A question mark or at sign is escaped only as the first character: "?x?" becomes "\?x?" with
  // the second mark untouched. A carriage return becomes a character reference because an XML
  // parser would turn a raw one into a line feed. Percent signs and UTF-8 bytes pass through.
  expect_rows("android", escape_android_string,
              {{"", ""},
               {"a\tb\nc", "a\\tb\\nc"},
               {"It's \"q\" \\", "It\\'s \\\"q\\\" \\\\"},
               {"a & <b>", "a &amp; &lt;b&gt;"},
               {"?x?", "\\?x?"},
               {"@x@", "\\@x@"},
               {"x\ry", "x&#13;y"},
               {"\xC3\xA9 %", "\xC3\xA9 %"}});
  // Both kinds of quote stay as they are, since the text is element content and not an attribute
  // value. A line feed is kept raw, while a carriage return needs the reference to survive XML
  // parsing.
  expect_rows("resx", escape_resx_text,
              {{"a & <b> 'q' \"d\"", "a &amp; &lt;b&gt; 'q' \"d\""}, {"x\ry\n", "x&#13;y\n"}});
  // A quote is doubled rather than given a backslash, while a backslash is itself doubled. Control
  // characters without an escape here, such as byte 1, and UTF-8 bytes pass unchanged.
  expect_rows("rc", escape_rc_string,
              {{"a\tb\nc\rd", "a\\tb\\nc\\rd"}, {"\"q\" \\", "\"\"q\"\" \\\\"}, {"\x01\xC3\xA9", "\x01\xC3\xA9"}});
  // A raw percent sign would start a parameter entity reference inside an entity value, hence
  // "&#37;". The carriage return is escaped twice: reading the declaration turns "&#38;#13;" into
  // "&#13;", and only the use of the entity turns that into the character.
  expect_rows("dtd", escape_dtd_value,
              {{"50% off & more", "50&#37; off &amp; more"},
               {"<b>", "&lt;b>"},
               {"\"it's\"\n\t", "&quot;it's&quot;\n\t"},
               {"a\rb", "a&#38;#13;b"}});
}

TEST(PlatformNames, EachFormatsRule) {
  // Runs of characters outside ASCII letters and digits shrink to one underscore, and none is left
  // at either end: "Hello--World!" gives HELLO_WORLD. If nothing remains, the name is IDS_UNNAMED.
  // A leading digit needs no care, as the prefix comes first. The input literal is split after
  // "\xBC" because the "be" that follows would be read as more hex digits of the escape.
  expect_rows("rc", windows_rc_identifier,
              {{"app.title", "IDS_APP_TITLE"},
               {"Hello--World!", "IDS_HELLO_WORLD"},
               {"\xC3\xBC" "ber_men\xC3\xBC", "IDS_BER_MEN"},
               {"42", "IDS_42"},
               {"---", "IDS_UNNAMED"},
               {"\xC3\xA9\xC3\xA9", "IDS_UNNAMED"},
               {"", "IDS_UNNAMED"},
               {"a__b_", "IDS_A_B"}});
  // Dots survive and there is no collapsing: the two non-ASCII letters in the third row give two
  // underscores, one per character and not one per byte. An underscore is put before a leading
  // digit, but "-x" gives just "_x" because the replaced hyphen already is one.
  expect_rows("wix", wix_string_id,
              {{"app.title", "app.title"},
               {"2fa-code", "_2fa_code"},
               {"gr\xC3\xB6\xC3\x9F" "e", "gr__e"},
               {"404.title", "_404.title"},
               {"-x", "_x"},
               {"", "_unnamed"}});
  // Hyphens and dots are kept inside a name but a dot cannot start one: ".hidden" has its dot
  // replaced, whereas "1st" keeps its digit and gains an underscore in front.
  expect_rows("dtd", dtd_entity_name,
              {{"app.title", "app.title"},
               {"menu-item", "menu-item"},
               {"1st", "_1st"},
               {".hidden", "_hidden"},
               {"a b", "a_b"},
               {"fa\xC3\xA7" "ade", "fa_ade"},
               {"", "_unnamed"}});
  // Dots and hyphens both become underscores and runs are kept, so different keys can end up with
  // one name: "b-1" and "b_1" both give "b_1". The emitter has to settle such clashes itself, as
  // the tests of whole files below check.
  expect_rows("android", android_resource_name,
              {{"welcome-title", "welcome_title"},
               {"home.title", "home_title"},
               {"404-message", "_404_message"},
               {"caf\xC3\xA9", "caf_"},
               {"--", "__"},
               {"", "_unnamed"}});
}

TEST(PlatformNames, JavaReservedWords) {
  // The literals true, false and null are no keywords in the strict sense, but Java does not
  // accept them as identifiers either, and the same holds for a lone underscore since Java 9.
  for (std::string_view word : {"switch", "class", "new", "true", "false", "null", "goto", "const", "_", "int",
                                "synchronized", "strictfp", "instanceof"}) {
    EXPECT_TRUE(is_java_reserved_word(word)) << word;
  }
  // Contextual keywords, other cases and longer names are names a field can have.
  for (std::string_view word : {"var", "record", "yield", "Switch", "CLASS", "__", "switch_", "", "synchronizedx"}) {
    EXPECT_FALSE(is_java_reserved_word(word)) << word;
  }
  // Letters beyond ASCII are mapped too, and a byte that is not valid UTF-8 comes back unchanged
  // instead of being dropped or replaced.
  expect_rows("upper", simple_upper_case,
              {{"alert", "ALERT"}, {"a_2-b", "A_2-B"}, {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}, {"\xFF", "\xFF"}});
}

// A key whose resource name is a Java keyword would name a field of the generated R class: it
// gets "_" in front, with a warning, in every locale's file; Compose accessors take any name.
TEST(PlatformNames, AndroidKeysThatAreJavaKeywords) {
  // The key "switch" comes first and takes "_switch", so the later key "_switch" finds its own
  // name gone and becomes "_switch_2". "Switch" is no keyword and stays. The German locale has
  // only "switch", which must get the same new name there.
  const CompiledProject p = project(
      "en", {locale("en", {message("switch", Pattern{text("On")}), message("class", Pattern{text("C")}),
                           message("Switch", Pattern{text("S")}), message("_switch", Pattern{text("U")}),
                           message("true", Pattern{select(var_expr("n"), {variant("one", {text("one")}),
                                                                          default_variant("other", {text("many")})})})}),
             locale("de", {message("switch", Pattern{text("An")})})});
  TargetConfig t = target(TargetFormat::AndroidXml);
  const TargetOutput out = emit_android_xml(p, t);
  // Returns a copy, so it can also be called on a temporary output, as the plurals check below
  // does. The placeholder for an absent path makes the searches fail and shows up in the message
  // that prints the file.
  const auto file = [&](const TargetOutput& o, std::string_view path) {
    for (const EmittedFile& f : o.files) {
      if (f.path == path) return f.contents;
    }
    return std::string("<missing>");
  };
  const std::string en = file(out, "values/strings.xml");
  for (std::string_view line : {"<string name=\"_switch\">On</string>", "<string name=\"_class\">C</string>",
                                "<string name=\"Switch\">S</string>", "<string name=\"_switch_2\">U</string>",
                                "<string name=\"_true\">{n, plural, one {one} other {many}}</string>"}) {
    EXPECT_NE(en.find(line), std::string::npos) << line << "\n" << en;
  }
  EXPECT_NE(file(out, "values-de/strings.xml").find("<string name=\"_switch\">An</string>"), std::string::npos);
  EXPECT_EQ(renamings(out),
            (std::vector<std::string>{
                "W014 switch: key 'switch' gives Android resource name 'switch', a Java keyword; renamed to '_switch'",
                "W014 class: key 'class' gives Android resource name 'class', a Java keyword; renamed to '_class'",
                "W014 _switch: key '_switch' normalized to duplicate Android resource name '_switch'; renamed to "
                "'_switch_2'",
                "W014 true: key 'true' gives Android resource name 'true', a Java keyword; renamed to '_true'"}));
  // German holds the renamed key "switch" as well, yet the warning is given once, for the locale
  // that first brought the key.
  for (const Diagnostic& d : out.diagnostics) {
    if (d.code == DiagnosticCode::DuplicateRustIdentifier) {
      EXPECT_EQ(d.locale, "en") << d.message;
    }
  }
  // The same project again with plural elements: the keyword rule must hold for their names as it
  // does for strings.
  t.plural_style = AndroidPluralStyle::PluralsXml;
  EXPECT_NE(file(emit_android_xml(p, t), "values/strings.xml").find("<plurals name=\"_true\">"), std::string::npos);

  const TargetOutput compose = emit_compose_resources(p, target(TargetFormat::ComposeResources));
  EXPECT_NE(file(compose, "values/strings.xml").find("<string name=\"switch\">On</string>"), std::string::npos);
  EXPECT_TRUE(renamings(compose).empty());
}

// .NET and Windows resource names ignore case: a later key that differs from an earlier one in
// case only is numbered past every key's own name, and keeps that name in every locale.
TEST(PlatformNames, ResxNamesUniqueIgnoringCase) {
  // "Alert" cannot become "Alert_2", which equals the later key "alert_2" when case is ignored, so
  // it gets 3. For "ALERT" both 2 and 3 are then taken, which leaves 4. The accented pair shows
  // that case is ignored beyond ASCII, and the menu pair that an attribute's key can clash with a
  // message id. German has "Alert" alone, where a count made per file would find no clash.
  const CompiledProject p = project(
      "en", {locale("en", {message("alert", Pattern{text("a")}), message("Alert", Pattern{text("b")}),
                           message("ALERT", Pattern{text("c")}), message("alert_2", Pattern{text("d")}),
                           message("\xC3\xA9t\xC3\xA9", Pattern{text("e")}),
                           message("\xC3\x89t\xC3\xA9", Pattern{text("f")}),
                           message("menu", Pattern{text("m")}, {{"Title", Pattern{text("t")}}}),
                           message("menu.title", Pattern{text("u")})}),
             locale("de", {message("Alert", Pattern{text("B")})})});
  for (const bool resw : {false, true}) {
    const TargetOutput out = emit_resx(p, target(resw ? TargetFormat::WindowsResw : TargetFormat::DotnetResx), resw);
    const std::string what = resw ? "Windows resource name" : ".NET resource name";
    EXPECT_EQ(renamings(out),
              (std::vector<std::string>{
                  "W014 Alert: key 'Alert' gives " + what + " 'Alert', the same as 'alert' ignoring case; renamed to "
                  "'Alert_3'",
                  "W014 ALERT: key 'ALERT' gives " + what + " 'ALERT', the same as 'alert' ignoring case; renamed to "
                  "'ALERT_4'",
                  "W014 \xC3\x89t\xC3\xA9: key '\xC3\x89t\xC3\xA9' gives " + what + " '\xC3\x89t\xC3\xA9', the same as "
                  "'\xC3\xA9t\xC3\xA9' ignoring case; renamed to '\xC3\x89t\xC3\xA9_2'",
                  "W014 menu.title: key 'menu.title' gives " + what + " 'menu.title', the same as 'menu.Title' "
                  "ignoring case; renamed to 'menu.title_2'"}))
        << resw;
    const std::string en = out.files[0].contents;
    std::vector<std::string> names;
    // The 12 is the length of the marker being searched for, so start is the first character of
    // the name, which runs to the next quote. Names are gathered in file order, which the
    // comparison below also fixes.
    for (std::size_t at = en.find("<data name=\""); at != std::string::npos; at = en.find("<data name=\"", at + 1)) {
      const std::size_t start = at + 12;
      names.push_back(en.substr(start, en.find('"', start) - start));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alert", "Alert_3", "ALERT_4", "alert_2", "\xC3\xA9t\xC3\xA9",
                                               "\xC3\x89t\xC3\xA9_2", "menu", "menu.Title", "menu.title_2"}));
    // The second file is the German one: its single entry must carry the number given in English,
    // or the lookup by name would miss the translation.
    EXPECT_NE(out.files[1].contents.find("<data name=\"Alert_3\" xml:space=\"preserve\">\n    <value>B</value>"),
              std::string::npos);
  }
}

// A locale that lists its keys in another order than the one before, or adds keys of its own,
// still calls every key by the name the first locale that has it gave it.
TEST(PlatformNames, AndroidNamesAcrossLocalesInAnotherOrder) {
  // English settles "b-1" as "b_1" and "b_1" as "b_1_2". German adds "new-key" before "new_key",
  // so the latter becomes "new_key_2". French lists "new_key" first and would give it the plain
  // name if names were dealt out per file; the two texts would then be swapped between locales.
  const CompiledProject p = project(
      "en", {locale("en", {message("b-1", Pattern{text("B")}), message("b_1", Pattern{text("U")}),
                           message("c", Pattern{text("C")}, {{"x", Pattern{text("X")}}})}),
             locale("de", {message("c", Pattern{text("Cd")}, {{"x", Pattern{text("Xd")}}}),
                           message("b_1", Pattern{text("Ud")}), message("new-key", Pattern{text("N")}),
                           message("b-1", Pattern{text("Bd")}), message("new_key", Pattern{text("M")})}),
             locale("fr", {message("new_key", Pattern{text("Mf")}), message("b-1", Pattern{text("Bf")}),
                           message("new-key", Pattern{text("Nf")})})});
  const TargetOutput out = emit_android_xml(p, target(TargetFormat::AndroidXml));
  // Gives "name=text" for each element of one file, in file order, so a name tied to the wrong
  // text is caught as well as a wrong name.
  const auto names = [&](std::string_view path) {
    std::vector<std::string> found;
    for (const EmittedFile& f : out.files) {
      if (f.path != path) continue;
      for (std::size_t at = f.contents.find("name=\""); at != std::string::npos; at = f.contents.find("name=\"", at)) {
        at += 6;
        const std::size_t end = f.contents.find('"', at);
        // From the closing quote, 2 skips the quote and the ">" and the text runs to the next "<".
        // In b_1">B< the quote is at 3 and the "<" at 6, so the length is 6 - 3 - 2 = 1, the "B".
        // This relies on name being the last attribute of the tag.
        found.push_back(f.contents.substr(at, end - at) + "=" +
                        f.contents.substr(end + 2, f.contents.find('<', end) - end - 2));
      }
    }
    return found;
  };
  EXPECT_EQ(names("values/strings.xml"), (std::vector<std::string>{"b_1=B", "b_1_2=U", "c=C", "c_x=X"}));
  EXPECT_EQ(names("values-de/strings.xml"),
            (std::vector<std::string>{"c=Cd", "c_x=Xd", "b_1_2=Ud", "new_key=N", "b_1=Bd", "new_key_2=M"}));
  EXPECT_EQ(names("values-fr/strings.xml"), (std::vector<std::string>{"new_key_2=Mf", "b_1=Bf", "new_key=Nf"}));
  // One warning per renamed key, from the locale that introduced it; French reuses "new_key_2"
  // without a further one.
  EXPECT_EQ(renamings(out),
            (std::vector<std::string>{
                "W014 b_1: key 'b_1' normalized to duplicate Android resource name 'b_1'; renamed to 'b_1_2'",
                "W014 new_key: key 'new_key' normalized to duplicate Android resource name 'new_key'; renamed to "
                "'new_key_2'"}));
}

// Whether flattening gives a key twice: an attribute's "id + separator + name" meeting another
// message's id or another attribute's key, which only ids holding the separator can bring about.
TEST(PlatformNames, RepeatedFlatKeys) {
  struct Case {
    const char* what;
    std::vector<Message> messages;
    std::string_view separator;
    bool repeated;
  };
  // The attribute texts are all alike because only the names matter here. Passing nullopt as the
  // value makes a message whose id is not itself a key.
  const auto attrs = [](std::string id, std::optional<Pattern> value, std::vector<std::string> names) {
    std::vector<std::pair<std::string, Pattern>> list;
    for (std::string& name : names) list.emplace_back(std::move(name), Pattern{text("a")});
    return message(std::move(id), std::move(value), std::move(list));
  };
  const Pattern v{text("v")};
  // Two attributes can meet through different splits: "a" with "b_c" and "a_b" with "c" both
  // flatten to "a_b_c". With "__" the same happens across the separator: "a" + "__" + "_x" and
  // "a_" + "__" + "x" are both "a___x". An id without a value does not count, so "a_b" holding
  // only attribute "c" leaves the "a_b" of the other message unique.
  const Case cases[] = {
      {"attribute meets an id", {attrs("a", v, {"b"}), message("a_b", v)}, "_", true},
      {"id before the attribute it meets", {message("a_b", v), attrs("a", std::nullopt, {"b"})}, "_", true},
      {"attribute meets an id without a value", {attrs("a", v, {"b"}), attrs("a_b", std::nullopt, {"c"})}, "_", false},
      {"two attributes meet", {attrs("a", v, {"b_c"}), attrs("a_b", v, {"c"})}, "_", true},
      {"longer separator, id ends within it", {attrs("a", v, {"_x"}), attrs("a_", v, {"x"})}, "__", true},
      {"longer separator, nothing meets", {attrs("a", v, {"x"}), attrs("a_", v, {"y"})}, "__", false},
      {"ids with the separator, no prefix with attributes",
       {attrs("a", v, {"b"}), message("a-b_c", v), message("x_b", v), message("a_c", v)}, "_", false},
      {"prefix is an id without attributes", {message("a", v), message("a_b", v), attrs("c", v, {"d"})}, "_", false},
      {"no attributes at all", {message("a", v), message("a_b", v)}, "_", false},
      {"empty separator", {attrs("a", v, {"b"}), message("ab", v)}, "", true},
      {"empty separator, nothing meets", {attrs("a", v, {"b"}), message("ac", v)}, "", false},
      {"dot separator", {attrs("menu", v, {"title"}), message("menu.title", v)}, ".", true},
  };
  for (const Case& c : cases) {
    const LocaleSources sources = locale("en", c.messages);
    // emit_resjson asks this with "." and, when told there are no repeats, may write members
    // straight out instead of through a map that merges them. A wrong false would put the same key
    // into the JSON twice.
    EXPECT_EQ(has_repeated_keys(sources, c.separator), c.repeated) << c.what;
  }
}

TEST(AndroidValuesDir, ByLocaleAndReader) {
  struct Case {
    std::string_view tag;
    std::string_view aapt;
    std::string_view compose;
  };
  // Serves as the source locale in each row, which is why "en" itself gives the plain directory.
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
  // The two readers part only at the numeric region: es-419 is "b+es+419" for one and "es-r419"
  // for the other. A script needs the "b+" form in both, and the variant of de-DE-1996 is dropped.
  for (const Case& c : cases) {
    const LocaleId locale = *parse_locale_id(c.tag);
    EXPECT_EQ(android_values_dir(locale, en, AndroidReader::Aapt), c.aapt) << c.tag;
    EXPECT_EQ(android_values_dir(locale, en, AndroidReader::Compose), c.compose) << c.tag;
  }
  // The source locale is "values" whatever its subtags.
  const LocaleId source = *parse_locale_id("zh-Hant-TW");
  EXPECT_EQ(android_values_dir(source, source, AndroidReader::Aapt), "values");
}

TEST(WindowsLanguage, TableRowsAndFallback) {
  struct Case {
    std::string_view tag;
    std::string_view lang;
    std::string_view sublang;
  };
  // A region without a constant of its own falls back to the language's usual one, so en-IE gives
  // the same pair as plain en. Languages such as fil and cy come out as LANG_NEUTRAL with
  // SUBLANG_DEFAULT rather than as an error.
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
    // Both halves are the names of the constants as text, not their numeric values.
    const auto [lang, sublang] = windows_language_for_locale(*parse_locale_id(c.tag));
    EXPECT_EQ(lang, c.lang) << c.tag;
    EXPECT_EQ(sublang, c.sublang) << c.tag;
  }
}

}  // namespace
}  // namespace lingrove
