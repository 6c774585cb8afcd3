#include "importers/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "importers/dispatch.h"
#include "model/locale_id.h"

namespace lingrove {
namespace {

using testing::TempDir;
using testing::write_file;

std::vector<std::string> listed(const ImportScan& scan) {
  std::vector<std::string> out;
  for (const DetectedFile& file : scan.files) {
    std::string line = std::filesystem::relative(file.path, scan.root).string() + " " +
                       std::string(target_format_name(file.format)) + " " + file.namespace_name;
    for (const std::string& hint : file.locale_hints) line += " " + hint;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> warning_texts(const ImportScan& scan) {
  std::vector<std::string> out;
  for (const Diagnostic& warning : scan.warnings) {
    out.push_back(std::filesystem::relative(*warning.file, scan.root).string() + ": " + warning.message);
  }
  return out;
}

TEST(ImportScan, WalksInNameOrderAndSkipsToolDirectories) {
  TempDir dir;
  write_file(dir / "b/de.json", R"({"a": "b"})");
  write_file(dir / "a/fr.json", R"({"a": "b"})");
  write_file(dir / "node_modules/x/en.json", R"({"a": "b"})");
  write_file(dir / "Node_Modules/en.json", R"({"a": "b"})");
  write_file(dir / "build/en.json", R"({"a": "b"})");
  write_file(dir / ".cache/en.json", R"({"a": "b"})");
  write_file(dir / "App/Assets.xcassets/AppIcon.appiconset/Contents.json", R"({"images": [], "info": {"a": "b"}})");
  write_file(dir / "App.xcloc/contents.json", R"({"developmentRegion": "en", "targetLocale": "de"})");
  write_file(dir / "App.xcloc/Localized Contents/de.xliff", "<xliff srcLang=\"en\">");
  write_file(dir / "App.XCLOC/de.ftl", "a = b");
  write_file(dir / "Other.xcloc/x.txt", "");
  write_file(dir / "sub/LINGROVE.TOML", "x = \"y\"");
  write_file(dir / "package.json", R"({"name": "app", "version": "1"})");
  write_file(dir / "web/tsconfig.json", R"({"compilerOptions": {"target": "es2020"}})");
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan) << scan.error().display();
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{
                               "App.xcloc apple_xcloc app en de",
                               "Other.xcloc apple_xcloc other",
                               "App.XCLOC/de.ftl fluent messages de",
                               "Node_Modules/en.json icu_v1 messages en",
                               "a/fr.json icu_v1 messages fr",
                               "b/de.json icu_v1 messages de",
                           }));
  EXPECT_EQ(scan->locales, (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(scan->suggested_source_locale, "en");
  EXPECT_TRUE(scan->warnings.empty()) << warning_texts(*scan).front();
}

TEST(ImportScan, RootNamedLikeASkippedDirectoryIsStillWalked) {
  TempDir dir;
  write_file(dir / "build/de.ftl", "a = b");
  write_file(dir / "build/build/fr.ftl", "a = b");
  auto scan = scan_import_directory(dir / "build");
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"de.ftl fluent messages de"}));
  write_file(dir / "App.xcloc/fr.ftl", "a = b");
  auto bundle_root = scan_import_directory(dir / "App.xcloc");
  ASSERT_TRUE(bundle_root);
  EXPECT_EQ(listed(*bundle_root), (std::vector<std::string>{"fr.ftl fluent messages fr"}));
  auto single = scan_import_directory(dir / "build/de.ftl");
  ASSERT_TRUE(single);
  ASSERT_EQ(single->files.size(), 1u);
  EXPECT_EQ(single->files[0].path, dir / "build/de.ftl");
}

TEST(ImportScan, StringsDictionaryGoesWithItsStringsFile) {
  TempDir dir;
  write_file(dir / "en.lproj/Localizable.strings", "\"a\" = \"b\";");
  write_file(dir / "en.lproj/Localizable.stringsdict", "<plist/>");
  write_file(dir / "de.lproj/Plurals.stringsdict", "<plist/>");
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"de.lproj/Plurals.stringsdict apple_strings plurals de",
                                                     "en.lproj/Localizable.strings apple_strings localizable en"}));
}

TEST(ImportScan, SuggestsTheSourceLocale) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> suggestion;
  };
  const Case cases[] = {
      {{{"1/fr.ftl", "a = b"}, {"2/en_GB.ftl", "a = b"}, {"3/en-US.ftl", "a = b"}}, "en-US"},
      {{{"1/fr.ftl", "a = b"}, {"2/de.ftl", "a = b"}}, "fr"},
      {{{"1/en.ftl", "a = b"}, {"2/x.xlf", "<xliff srcLang=\"de\" trgLang=\"fr\">"}}, "de"},
      {{{"notes.txt", "x"}}, std::nullopt},
      {{{"1/de-DE.ftl", "a = b"}, {"2/x_de_DE.ftl", "a = b"}, {"3/x.xlf", "<xliff srcLang=\"not a tag!\">"}}, "de-DE"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [path, text] : c.files) write_file(dir / path, text);
    auto scan = scan_import_directory(dir.path());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->suggested_source_locale, c.suggestion);
    if (c.suggestion == "de-DE") {
      EXPECT_EQ(scan->locales, (std::vector<std::string>{"de-DE"}));
    }
  }
}

TEST(ImportScan, MissingRootIsTheOnlyError) {
  auto scan = scan_import_directory("/nonexistent/lingrove/import");
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().display(), "invalid configuration: import directory does not exist: /nonexistent/lingrove/import");
}

TEST(ImportScan, SaysWhyAnImportableFileWasLeftOut) {
  TempDir dir;
  write_file(dir / "a/binary.strings", std::string("\x01\x00\x02", 3));
  write_file(dir / "a/latin1.json", "{\"a\": \"caf\xE9\"}");
  write_file(dir / "a/numbers.json", R"({"a": 1})");
  write_file(dir / "a/open.plist", "{ a = b; }");
  write_file(dir / "a/app.ts", "export const a = 1;");
  write_file(dir / "a/Model.php", "<?php\nclass A {}");
  write_file(dir / "a/notes.txt", "x");
  write_file(dir / "b/de.json", R"({"a": "b"})");
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"b/de.json icu_v1 messages de"}));
  EXPECT_EQ(warning_texts(*scan),
            (std::vector<std::string>{
                "a/binary.strings: file skipped: it holds a NUL byte",
                "a/latin1.json: file skipped: it is not valid UTF-8 (byte 10)",
                "a/numbers.json: file skipped: its content is no catalogue of a format read from .json files",
                "a/open.plist: file skipped: its content is no catalogue of a format read from .plist files",
            }));
  EXPECT_EQ(scan->warnings[0].display(),
            "warning[E001]: file skipped: it holds a NUL byte at " + (dir / "a/binary.strings").string());
}

// Android resources for one device configuration would replace the translations of every
// device: values-de-watch is no second German catalogue, values-land none of the source.
TEST(ImportScan, LeavesOutAndroidResourcesForOneDeviceConfiguration) {
  TempDir dir;
  const std::string strings = "<resources><string name=\"a\">A</string></resources>";
  for (const char* folder : {"values", "values-de", "values-pt-rBR", "values-es-r419", "values-b+sr+Latn",
                             "values-de-watch", "values-land", "values-mcc310-zu", "values-fr-rCA-land",
                             "values-b+sr+Latn-watch"}) {
    write_file(dir / "res" / folder / "strings.xml", strings);
  }
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{
                               "res/values/strings.xml android_xml strings",
                               "res/values-b+sr+Latn/strings.xml android_xml strings sr-Latn",
                               "res/values-de/strings.xml android_xml strings de",
                               "res/values-es-r419/strings.xml android_xml strings es",
                               "res/values-pt-rBR/strings.xml android_xml strings pt-BR",
                           }));
  const std::vector<std::string> warnings = warning_texts(*scan);
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(warnings[1],
            "res/values-de-watch/strings.xml: file skipped: values-de-watch holds resources for one device "
            "configuration, not a locale's translations");
}

TEST(ImportScan, LeavesOutFilesTooLargeToBeCatalogues) {
  TempDir dir;
  write_file(dir / "de.json", R"({"a": "b"})");
  write_file(dir / "huge.json", "");
  // Sparse: nothing of it is written or read.
  std::filesystem::resize_file(dir / "huge.json", (256u << 20) + 1);
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"de.json icu_v1 messages de"}));
  EXPECT_EQ(warning_texts(*scan), (std::vector<std::string>{"huge.json: file skipped: it is larger than 256 MiB"}));
}

TEST(ImportScan, UnreadableDirectoryIsReportedAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir dir;
  write_file(dir / "a/locked/en.json", R"({"a": "b"})");
  write_file(dir / "b/de.json", R"({"a": "b"})");
  ASSERT_EQ(::chmod((dir / "a/locked").c_str(), 0), 0);
  auto scan = scan_import_directory(dir.path());
  ::chmod((dir / "a/locked").c_str(), 0755);
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"b/de.json icu_v1 messages de"}));
  ASSERT_EQ(scan->warnings.size(), 1u);
  EXPECT_TRUE(scan->warnings[0].message.starts_with("directory skipped: ")) << scan->warnings[0].message;
}

// A path longer than the system allows cannot be listed, whoever runs the scan (root included).
TEST(ImportScan, EntryBeyondThePathLimitIsReportedAndTheWalkGoesOn) {
  TempDir dir;
  write_file(dir / "b/de.json", R"({"a": "b"})");
  int fd = ::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"b/de.json icu_v1 messages de"}));
  ASSERT_EQ(scan->warnings.size(), 1u);
  EXPECT_EQ(scan->warnings[0].message, "skipped: its metadata cannot be read (File name too long)");
  // Leave a tree TempDir can remove.
  std::filesystem::path at = dir.path();
  std::vector<std::filesystem::path> chain;
  for (int level = 0; level < 18; ++level) chain.push_back(at /= name);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::error_code ignored;
    std::filesystem::remove_all(*it, ignored);
  }
}

TEST(ImportScan, ReadsThroughByteOrderMarks) {
  TempDir dir;
  write_file(dir / "de.json", "\xEF\xBB\xBF{\"a\": \"b\"}");
  // "a" = "ä"; in UTF-16 little-endian with its mark, as Xcode writes strings files.
  const std::string utf16("\xFF\xFE\"\0a\0\"\0 \0=\0 \0\"\0\xE4\0\"\0;\0", 22);
  write_file(dir / "fr.lproj/Localizable.strings", utf16);
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"de.json icu_v1 messages de",
                                                     "fr.lproj/Localizable.strings apple_strings localizable fr"}));
  EXPECT_TRUE(scan->warnings.empty());
}

TEST(ImportScan, LeavesTheOutputDirectoryOut) {
  TempDir dir;
  write_file(dir / "de.ftl", "a = b");
  write_file(dir / "out/locales/en/messages.mf2", "a = b");
  ScanOptions options;
  options.skip_directory = dir / "out";
  auto scan = scan_import_directory(dir.path(), options);
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"de.ftl fluent messages de"}));
}

// "path namespace locale" of every file, "-" for a file that names no locale.
std::vector<std::string> settled(const ImportScan& scan) {
  std::vector<std::string> out;
  for (const DetectedFile& file : scan.files) {
    out.push_back(std::filesystem::relative(file.path, scan.root).string() + " " + file.namespace_name + " " +
                  (names_no_locale(file) ? "-" : file.locale.value_or(file.locale_hints.empty() ? "?" : file.locale_hints[0])));
  }
  return out;
}

std::string po_file(std::string_view language) {
  std::string text = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  if (!language.empty()) text += "\"Language: " + std::string(language) + "\\n\"\n";
  return text + "\nmsgid \"Hi\"\nmsgstr \"x\"\n";
}

TEST(ImportScan, OneLayoutGivesEveryLocaleOfADirectoryTheSameNamespace) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
  };
  const std::string arb = R"({"hi": "x"})";
  const Case cases[] = {
      // Flutter's default names: "app_de" alone also reads as the language app of Germany.
      {"flutter names",
       {{"l10n/app_en.arb", arb}, {"l10n/app_de.arb", arb}, {"l10n/app_fr.arb", arb}, {"l10n/app_ru.arb", arb},
        {"l10n/app_ja.arb", arb}, {"l10n/app_pt_BR.arb", arb}},
       {"l10n/app_de.arb app de", "l10n/app_en.arb app en", "l10n/app_fr.arb app fr", "l10n/app_ja.arb app ja",
        "l10n/app_pt_BR.arb app pt-BR", "l10n/app_ru.arb app ru"}},
      {"flutter names with @@locale",
       {{"l10n/app_de.arb", R"({"@@locale": "de", "hi": "x"})"},
        {"l10n/app_pt_BR.arb", R"({"@@locale": "pt_BR", "hi": "x"})"}},
       {"l10n/app_de.arb app de", "l10n/app_pt_BR.arb app pt-BR"}},
      {"a lone file reads as a known language first", {{"l10n/app_de.arb", arb}}, {"l10n/app_de.arb app de"}},
      {"a lone file whose stem spells its declared locale",
       {{"l10n/app_de.arb", R"({"@@locale": "de", "hi": "x"})"}}, {"l10n/app_de.arb app de"}},
      // gettext names, with a Language header and without one.
      {"gettext stems with headers",
       {{"po/de.po", po_file("de")}, {"po/sr@latin.po", po_file("sr@latin")}, {"po/ckb.po", po_file("ckb")},
        {"po/ast.po", po_file("ast")}, {"po/ca@valencia.po", po_file("ca@valencia")},
        {"po/en@shaw.po", po_file("en@shaw")}, {"po/pt_BR.po", po_file("pt_BR")}},
       {"po/ast.po messages ast", "po/ca@valencia.po messages ca-valencia", "po/ckb.po messages ckb",
        "po/de.po messages de", "po/en@shaw.po messages en-Shaw", "po/pt_BR.po messages pt-BR",
        "po/sr@latin.po messages sr-Latn"}},
      {"gettext stems without headers",
       {{"po/de.po", po_file("")}, {"po/sr@latin.po", po_file("")}, {"po/ckb.po", po_file("")},
        {"po/ca@valencia.po", po_file("")}},
       {"po/ca@valencia.po messages ca-valencia", "po/ckb.po messages ckb", "po/de.po messages de",
        "po/sr@latin.po messages sr-Latn"}},
      // Default files beside localized ones name no locale.
      {"android defaults",
       {{"res/values/strings.xml", "<resources><string name=\"hi\">Hi</string></resources>"},
        {"res/values-de/strings.xml", "<resources><string name=\"hi\">Hallo</string></resources>"}},
       {"res/values-de/strings.xml strings de", "res/values/strings.xml strings -"}},
      {"java and .NET defaults",
       {{"i18n/messages.properties", "hi = Hi\n"}, {"i18n/messages_de.properties", "hi = Hallo\n"},
        {"i18n/Strings.resx", "<root/>"}, {"i18n/Strings.de.resx", "<root/>"}},
       {"i18n/Strings.de.resx strings de", "i18n/Strings.resx strings -", "i18n/messages.properties messages -",
        "i18n/messages_de.properties messages de"}},
      {"base localisation",
       {{"Base.lproj/Main.strings", "\"a\" = \"b\";"}, {"de.lproj/Main.strings", "\"a\" = \"c\";"}},
       {"Base.lproj/Main.strings main -", "de.lproj/Main.strings main de"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, text] : c.files) write_file(dir / path, text);
    auto scan = scan_import_directory(dir.path());
    ASSERT_TRUE(scan);
    std::vector<std::string> got = settled(*scan);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ImportScan, AFilePerLocaleDirectoryNeverReadsAnUnknownNameAsTheSource) {
  TempDir dir;
  for (const char* name : {"de", "fr", "ckb", "kz", "sr_Latin", "common", "faq"}) {
    write_file(dir / "locale" / (std::string(name) + ".json"), R"({"a": "b"})");
  }
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(settled(*scan),
            (std::vector<std::string>{"locale/ckb.json messages ckb", "locale/common.json common -",
                                      "locale/de.json messages de", "locale/faq.json faq -", "locale/fr.json messages fr"}));
  EXPECT_EQ(warning_texts(*scan),
            (std::vector<std::string>{
                "locale/kz.json: file skipped: its name, like those beside it, should spell a locale, and 'kz' is none",
                "locale/sr_Latin.json: file skipped: its name, like those beside it, should spell a locale, and "
                "'sr_Latin' is none"}));
}

TEST(ImportScan, TheRootDirectoryNamesNoLocale) {
  TempDir dir;
  write_file(dir / "it/app_de.properties", "hi = Hallo\n");
  write_file(dir / "it/app.properties", "hi = Hi\n");
  write_file(dir / "it/fr/app.properties", "hi = Salut\n");
  auto scan = scan_import_directory(dir / "it");
  ASSERT_TRUE(scan);
  EXPECT_EQ(settled(*scan),
            (std::vector<std::string>{"app.properties app -", "app_de.properties app de", "fr/app.properties app fr"}));
}

TEST(ImportScan, ReadsWhatTheReadersCanAndNamesWhatItLeavesOut) {
  TempDir dir;
  // ISO-8859-1, as Properties.load(InputStream) reads it.
  write_file(dir / "res/messages_de.properties", "hi = Gr\xFC\xDF" "e\n");
  write_file(dir / "lang/de/auth.php", "<?PHP\nRETURN [\n  'failed' => 'Falsch',\n];\n");
  write_file(dir / "lang/de/Helper.php", "<?php\nclass Helper { function f() { return []; } }\n");
  write_file(dir / "English.lproj/Localizable.strings", "\"a\" = \"b\";");
  write_file(dir / "Lojban.lproj/Localizable.strings", "\"a\" = \"c\";");
  auto scan = scan_import_directory(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"English.lproj/Localizable.strings apple_strings localizable en",
                                                     "lang/de/auth.php php_array auth de",
                                                     "res/messages_de.properties java_properties messages de"}));
  EXPECT_EQ(warning_texts(*scan),
            (std::vector<std::string>{"Lojban.lproj/Localizable.strings: file skipped: Lojban.lproj names no locale; "
                                      "rename the directory to one (de.lproj)"}));
  ASSERT_EQ(scan->left_out.size(), 2u);
  EXPECT_EQ(scan->left_out[0].path, dir / "Lojban.lproj/Localizable.strings");
  EXPECT_EQ(scan->left_out[1].path, dir / "lang/de/Helper.php");
  EXPECT_EQ(scan->left_out[1].reason, "of PHP code that returns no array");
}

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

// The import reads a large file the scan has read without reading it again, but only while the
// file is as the scan saw it: one changed or replaced in between is read anew, whatever its format.
TEST(ImportScan, TheImportReadsAFileChangedSinceTheScanAnew) {
  // More than a megabyte, so that the scan keeps its text.
  const auto json = [](std::string_view value) {
    return R"({"a": ")" + std::string(value) + R"(", "pad": ")" + std::string(std::size_t{2} << 20, 'x') + "\"}";
  };
  const auto po = [](std::string_view value) {
    return "msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"a\"\nmsgstr \"" + std::string(value) + "\"\n\n#. " +
           std::string(std::size_t{2} << 20, 'x') + "\nmsgid \"pad\"\nmsgstr \"p\"\n";
  };
  const auto properties = [](std::string_view value) {
    return "a = " + std::string(value) + "\npad = " + std::string(std::size_t{2} << 20, 'x') + "\n";
  };
  struct Case {
    std::string path;
    std::function<std::string(std::string_view)> text;
    bool replace;  // a new file renamed over the old one, rather than the old one rewritten
  };
  const std::vector<Case> cases = {
      {"de.json", json, false}, {"de.json", json, true}, {"de/messages.po", po, false},
      {"messages_de.properties", properties, false}, {"messages_de.properties", properties, true}};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "src" / c.path, c.text("old"));
    auto scan = scan_import_directory(dir / "src");
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->files.size(), 1u) << c.path;
    const std::string changed = c.text("changed text");
    if (c.replace) {
      write_file(dir / "new", changed);
      std::filesystem::rename(dir / "new", dir / "src" / c.path);
    } else {
      write_file(dir / "src" / c.path, changed);
    }
    const DetectedFile& file = scan->files[0];
    auto read = import_files({ImportInput{file.path, file.namespace_name, std::string("de"), file.format}}, "en",
                             SourceFormat::IcuV2);
    ASSERT_TRUE(read) << read.error().display();
    const NamespaceCatalogs& catalogs = read->catalogs.entry(0).second;
    const LocaleSources* german = catalogs.find(LocaleId{"de", {}, {}, {}});
    ASSERT_NE(german, nullptr) << c.path;
    const Message* a = german->messages.find("a");
    ASSERT_NE(a, nullptr) << c.path;
    ASSERT_TRUE(a->value);
    EXPECT_EQ(*a->value, Pattern{Text{"changed text"}}) << c.path;
  }
}

}  // namespace
}  // namespace lingrove
