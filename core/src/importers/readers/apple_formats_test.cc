#include "importers/readers/apple_formats.h"

#include <gtest/gtest.h>

#include <fstream>

#include "importers/readers/reader_test_support.h"

namespace lingrove {
namespace {

using import_testing::run_reader;
using Lines = std::vector<std::string>;

TEST(ImportAppleStrings, ParsesQuotedAndUnquotedEntries) {
  const std::string text =
      "/* Block */\n// Line\n\"a\" = \"x\\\"y\\n\\U00E9\\u00e9\\UD83D\\uDE00\\q\";\n"
      "\"two\nlines\" = \"v\";\n"
      "/* lost */ \"nokey\" ;\n"
      "GSUndefinedEncoding = \t\t\"Unknown\";\n"
      "unquoted = value.with/slash\n"
      "\"last\" = \"no semicolon\"";
  const std::vector<AppleStringsEntry> entries = parse_apple_strings(text);
  const std::vector<AppleStringsEntry> expected = {
      {"a", "x\"y\n\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80q", "Block\nLine", 3},
      {"two\nlines", "v", std::nullopt, 4},
      {"GSUndefinedEncoding", "Unknown", std::nullopt, 7},
      {"unquoted", "value.with/slash", std::nullopt, 8},
      {"last", "no semicolon", std::nullopt, 9},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(parse_apple_strings("\"k\" = \"\\UD800 lone\";")[0].value, "UD800 lone");
  // Escapes in both the key and the value, and an unterminated value that runs to the end.
  const std::vector<AppleStringsEntry> escaped = parse_apple_strings("\"k\\\"q\" = \"v\\tw\";\n\"open\" = \"to\nend");
  const std::vector<AppleStringsEntry> expected_escaped = {{"k\"q", "v\tw", std::nullopt, 1},
                                                           {"open", "to\nend", std::nullopt, 2}};
  EXPECT_EQ(escaped, expected_escaped);
}

class ImportAppleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lingrove-apple-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::filesystem::path& name, std::string_view text) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

constexpr std::string_view kStringsdict =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n<plist><dict>\n"
    "<!-- Files count --><key>files</key><dict><key>NSStringLocalizedFormatKey</key><string>%#@n@</string>"
    "<key>n</key><dict><key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>"
    "<key>other</key><string>%d files</string><key>one</key><string>one file</string></dict></dict>"
    "<key>solo</key><dict><key>v</key><dict><key>one</key><string>1</string></dict></dict>"
    "<key>flat</key><string>x</string></dict></plist>";

// The rule's own variable name is no argument: the select counts with the argument the format key
// gives it, the one its forms' specifiers print.
TEST_F(ImportAppleFiles, PluralRuleSelectsOnTheArgumentItsFormsPrint) {
  auto rule = [](std::string_view format_key, std::string_view other) {
    return "<plist><dict><key>k</key><dict><key>NSStringLocalizedFormatKey</key><string>" + std::string(format_key) +
           "</string><key>files</key><dict><key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType"
           "</string><key>one</key><string>one</string><key>other</key><string>" +
           std::string(other) + "</string></dict></dict></dict></plist>";
  };
  const struct {
    std::string_view format_key;
    std::string_view other;
    std::string_view line;
  } cases[] = {
      {"%#@files@", "%lld files", "en k:  | {NUMBER($arg1): one => \"one\"; *other => NUMBER($arg1) \" files\";}"},
      {"%2$#@files@", "%2$lld files", "en k:  | {NUMBER($arg2): one => \"one\"; *other => NUMBER($arg2) \" files\";}"},
      {"%% %@: %#@files@", "%2$lld files",
       "en k:  | \"% \" $arg1 \": \" {NUMBER($arg2): one => \"one\"; *other => NUMBER($arg2) \" files\";}"},
      // The text around the rule and the other placeholders stay; a form's "%lld" prints the
      // rule's own argument wherever the rule stands.
      {"Found %#@files@ in %@", "%lld files",
       "en k:  | \"Found \" {NUMBER($arg1): one => \"one\"; *other => NUMBER($arg1) \" files\";} \" in \" $arg2"},
      {"%@ has %#@files@.", "%lld files",
       "en k:  | $arg1 \" has \" {NUMBER($arg2): one => \"one\"; *other => NUMBER($arg2) \" files\";} \".\""},
      {"%2$@ / %1$#@files@", "%lld files",
       "en k:  | $arg2 \" / \" {NUMBER($arg1): one => \"one\"; *other => NUMBER($arg1) \" files\";}"},
      // A name that is no rule of the entry stays as written; without a rule named, the first
      // rule is the message.
      {"%#@files@ and %#@folders@", "%lld files",
       "en k:  | {NUMBER($arg1): one => \"one\"; *other => NUMBER($arg1) \" files\";} \" and \" $arg2 \"folders@\""},
      {"no rule named", "%lld files", "en k:  | {NUMBER($arg1): one => \"one\"; *other => NUMBER($arg1) \" files\";}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format_key);
    auto run = run_reader(import_apple_strings, rule(c.format_key, c.other), "en", dir_ / "x.stringsdict");
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.lines, (Lines{std::string(c.line)}));
  }
}

TEST_F(ImportAppleFiles, StringsFileTakesItsStringDictionaryInAnyCase) {
  write("en.lproj/Localizable.strings", "\"hello\" = \"Hi %@\";");
  write("en.lproj/Localizable.STRINGSDICT", kStringsdict);
  const std::string text = "\"hello\" = \"Hi %@\";";
  auto run = run_reader(import_apple_strings, text, "en", dir_ / "en.lproj/Localizable.strings");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en hello:  | \"Hi \" $arg1",
                              "en files: Files count | {NUMBER($arg1): one => \"one file\"; *other => NUMBER($arg1) \" files\";}",
                              "en solo:  | {NUMBER($arg1): *one => \"1\";}"}));
  // Read as a file of its own, the dictionary is the same; a broken one is an error there only.
  auto dict = run_reader(import_apple_strings, kStringsdict, "en", dir_ / "x.stringsdict");
  EXPECT_EQ(dict.lines.size(), 2u);
  write("fr.lproj/Localizable.stringsdict", "<plist><dict><key>a</key></plist>");
  EXPECT_FALSE(run_reader(import_apple_strings, text, "fr", dir_ / "fr.lproj/Localizable.strings").error);
  auto broken = run_reader(import_apple_strings, "<plist><dict>", "fr", dir_ / "fr.lproj/Localizable.stringsdict");
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->kind(), CoreErrorKind::Plist);
  EXPECT_TRUE(run_reader(import_apple_strings, text, "not a locale!", dir_ / "en.lproj/Localizable.strings")
                  .catalogs.empty());
}

TEST_F(ImportAppleFiles, PropertyListTakesRootStringsWithTheirComments) {
  auto run = run_reader(import_apple_plist,
                        "<plist><dict><!-- Title --><key>title</key><string>T &amp; %d</string>"
                        "<key>n</key><integer>3</integer><key>nested</key><dict><key>a</key><string>b</string></dict>"
                        "<key>e</key><string/><key>t</key><true/></dict></plist>");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en title: Title | \"T & \" NUMBER($arg1)", "en e:  | "}));
  EXPECT_TRUE(run_reader(import_apple_plist, "<plist><array/></plist>").lines.empty());
  for (const char* bad : {"<plist><dict><string>x</string></dict></plist>", "<plist><dict><key>a</key></dict></plist>",
                          "<plist><bogus/></plist>", "<plist>"}) {
    auto failed = run_reader(import_apple_plist, bad);
    ASSERT_TRUE(failed.error) << bad;
    EXPECT_EQ(failed.error->kind(), CoreErrorKind::Plist) << bad;
  }
}

// A key takes the last comment met before its end tag since the previous key took one, wherever
// that comment stands; a key of a nested dictionary takes its comment too.
TEST_F(ImportAppleFiles, PropertyListKeyCommentsWhereverTheyStand) {
  auto run = run_reader(import_apple_plist,
                        "<plist><dict><!-- A --><key>a</key><string>x</string>"
                        "<key>n</key><dict><!-- B --><key>a</key><string>y</string></dict>"
                        "<key>b</key><!-- C --><string>v</string><key>c</key><string>w</string>"
                        "<key>d<!-- D -->e</key><string>u</string>"
                        "<!-- one --><!-- two --><key>f</key><string>t</string>"
                        "<!-- kept --><!-- DO NOT EDIT --><key>g</key><string>s</string>"
                        "<key>h</key><string>r</string></dict><!-- T --></plist><!-- after -->");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en a: B | \"x\"", "en b:  | \"v\"", "en c: C | \"w\"", "en de: D | \"u\"",
                              "en f: two | \"t\"", "en g: kept | \"s\"", "en h:  | \"r\""}));
}

// A root key given twice keeps its first place and takes its last value and the last comment
// recorded for it, and one whose last value is no string is left out, however many entries stand
// between the two.
TEST_F(ImportAppleFiles, PropertyListRepeatedKeysAndOddComments) {
  std::string many = "<plist><dict>";
  for (int i = 0; i < 40; ++i) {
    many += "<!-- c" + std::to_string(i) + " --><key>k" + std::to_string(i) + "</key><string>v</string>";
  }
  many += "<!-- again --><key>k5</key><string>w</string></dict></plist>";
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"<plist><dict><!-- A --><key>a</key><string>1</string><!-- B --><key>b</key><string>2</string>"
       "<key>a</key><string>3</string></dict></plist>",
       {"en a: A | \"3\"", "en b: B | \"2\""}},
      {"<plist><dict><!-- A --><key>a</key><string>1</string><key>b</key><string>2</string>"
       "<!-- C --><key>a</key><string>3</string></dict></plist>",
       {"en a: C | \"3\"", "en b:  | \"2\""}},
      {"<plist><dict><key>a</key><string>1</string><key>b</key><string>2</string><key>a</key><integer>3</integer>"
       "</dict></plist>",
       {"en b:  | \"2\""}},
      {"<plist><dict><key>a</key><integer>1</integer><key>b</key><string>2</string><key>a</key><string>3</string>"
       "</dict></plist>",
       {"en a:  | \"3\"", "en b:  | \"2\""}},
      // Line ends in a comment and a value are read as XML reads them.
      {"<dict><!-- x\r\n y --><key>a</key><string>p\r\nq</string></dict>", {"en a: x\n y | \"p\nq\""}},
      // A key after the document records its comment too; a document whose end tag is missing
      // after the root dictionary keeps what it read.
      {"<plist><dict><key>a</key><string>1</string></dict><!-- Z --><key>a</key></plist>", {"en a: Z | \"1\""}},
      {"<plist><dict><key>a</key><string>1</string></dict>", {"en a:  | \"1\""}},
      // The comment of a key is recorded under its text without CDATA; an empty-element key records
      // none, and its comment waits for the next key.
      {"<dict><!-- K --><key><![CDATA[a]]>b</key><string>1</string></dict>", {"en ab:  | \"1\""}},
      {"<dict><!-- E --><key/><string>1</string><key>a</key><string>2</string></dict>",
       {"en :  | \"1\"", "en a: E | \"2\""}},
      {many, [] {
         Lines lines;
         for (int i = 0; i < 40; ++i) {
           lines.push_back("en k" + std::to_string(i) + ": " + (i == 5 ? "again" : "c" + std::to_string(i)) + " | \"" +
                           (i == 5 ? "w" : "v") + "\"");
         }
         return lines;
       }()},
  };
  for (const auto& c : cases) {
    auto run = run_reader(import_apple_plist, c.text);
    ASSERT_FALSE(run.error) << c.text;
    EXPECT_EQ(run.lines, c.lines) << c.text;
  }
  // A fault after many entries imports nothing, and leaves no record behind.
  std::string broken = many;
  broken.replace(broken.find("<string>w"), 9, "<string>&w");
  auto failed = run_reader(import_apple_plist, broken);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->kind(), CoreErrorKind::Plist);
  EXPECT_TRUE(failed.catalogs.empty());
}

// A second file of the same locale adds to the record: a key it repeats keeps its place and takes
// the new value.
TEST_F(ImportAppleFiles, PropertyListsOfOneLocaleShareTheRecord) {
  NamespaceCatalogs catalogs;
  std::vector<Diagnostic> warnings;
  const SharedPath file(std::filesystem::path("en.lproj/InfoPlist.plist"));
  for (std::string_view text : {"<dict><key>a</key><string>1</string><key>b</key><string>2</string></dict>",
                                "<dict><!-- B --><key>b</key><string>3</string><key>c</key><string>4</string></dict>"}) {
    const ReaderInput input{"en.lproj/InfoPlist.plist", file, text, "en", SourceFormat::IcuV2};
    ASSERT_TRUE(import_apple_plist(input, catalogs, warnings));
  }
  ASSERT_EQ(catalogs.size(), 1u);
  Lines lines;
  for (const auto& [key, message] : catalogs.entry(0).second.messages) {
    lines.push_back(key + ": " + message.comment.value_or("") + " | " + import_testing::describe(*message.value));
  }
  EXPECT_EQ(lines, (Lines{"a:  | \"1\"", "b: B | \"3\"", "c:  | \"4\""}));
}

TEST_F(ImportAppleFiles, StringCatalog) {
  auto run = run_reader(import_apple_xcstrings, R"({
    "sourceLanguage": "en", "version": "1.0",
    "strings": {
      "Key only": {"comment": "C"},
      "items": {"localizations": {
        "de": {"variations": {"plural": {"one": {"stringUnit": {"value": "ein"}},
                                         "few": {"stringUnit": {"value": "%d items"}}}}},
        "": {"stringUnit": {"value": "x"}},
        "fr": {"stringUnit": {"value": "plain"}, "variations": {"plural": {"one": {}}}},
        "ja": {"stringUnit": {"value": "j"}, "substitutions": {}, "variations": {"device": {}}}}}
    }})");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en Key only: C | \"Key only\"",
                              "de items:  | {NUMBER($arg1): one => \"ein\"; *few => NUMBER($arg1) \" items\";}",
                              "fr items:  | \"plain\"", "ja items:  | \"j\""}));
  ASSERT_EQ(run.warnings.size(), 3u);
  EXPECT_EQ(run.warnings[0].message, "skipping invalid locale '' in in/messages.json");
  EXPECT_EQ(run.warnings[1].message, "device variations of 'items' (ja) in in/messages.json are not imported");
  EXPECT_EQ(run.warnings[2].message, "substitutions of 'items' (ja) in in/messages.json are not imported");
  EXPECT_TRUE(run_reader(import_apple_xcstrings, R"({"strings": {"k": {}}})").lines.empty());
}

TEST_F(ImportAppleFiles, XcodeLocalizationCatalogReadsEveryXliffFile) {
  write("fr.xcloc/contents.json", R"({"developmentRegion": "en"})");
  write("fr.xcloc/Localized Contents/fr.xliff",
        "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"fr\"><body>"
        "<trans-unit id=\"hi\"><source>Hi</source><target>Salut</target></trans-unit></body></file></xliff>");
  write("fr.xcloc/Source Contents/notes.txt", "not read");
  write("fr.xcloc/Source Contents/x/extra.XLF",
        "<xliff><file source-language=\"en\"><body><trans-unit id=\"more\"><source>More</source></trans-unit>"
        "</body></file></xliff>");
  std::error_code ignored;
  std::filesystem::create_directory_symlink(dir_ / "fr.xcloc", dir_ / "fr.xcloc/loop", ignored);
  auto run = run_reader(import_apple_xcloc, "", "en", dir_ / "fr.xcloc");
  ASSERT_FALSE(run.error) << run.error->display();
  EXPECT_EQ(run.lines, (Lines{"en hi:  | \"Hi\"", "en more:  | \"More\"", "fr hi:  | \"Salut\""}));
  write("bad.xcloc/a.xlf", "<xliff>");
  EXPECT_TRUE(run_reader(import_apple_xcloc, "", "en", dir_ / "bad.xcloc").error);
}

}  // namespace
}  // namespace lingrove
