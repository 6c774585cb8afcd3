// The scan and the import on real localization trees from Debian packages (listed in
// tests/consumers/import/packages.txt, which bootstrap installs): every file gets the format and
// locale its project gives it.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "cli_test_support.h"
#include "importers/detection.h"
#include "importers/inference.h"
#include "importers/scan.h"
#include "model/locale_id.h"

namespace lingrove::testing {
namespace {

// Checks the directory scan, and then the import command, against translation trees installed on
// the system. The scan tests call the library directly through scan_of and look at the format, the
// locale hints and the suggested source locale. The import tests run the binary on the same kind
// of input, then check the project it wrote. Counts of files and messages are mostly lower bounds,
// so that a tree may grow without breaking a test, while the number of imported locales is exact.
const std::filesystem::path kUblock = "/usr/share/chromium/extensions/ublock-origin";
const std::filesystem::path kSymfony = "/usr/share/php/Symfony/Component/Validator/Resources/translations";
const std::filesystem::path kGnustep = "/usr/share/GNUstep/Libraries/gnustep-base/Versions/1.28/Resources";
const std::filesystem::path kLangpack = "/usr/lib/thunderbird/extensions/langpack-de@thunderbird.mozilla.org.xpi";

// Uses EXPECT because ASSERT cannot return from a function that has a result. After a failure the
// caller gets an empty scan and goes on. The error is read only when the check fails, which is the
// only time there is one.
ImportScan scan_of(const std::filesystem::path& root) {
  EXPECT_TRUE(std::filesystem::exists(root)) << root << " is missing: run scripts/bootstrap";
  auto scan = scan_import_directory(root);
  EXPECT_TRUE(scan) << scan.error().display();
  return scan ? std::move(*scan) : ImportScan{};
}

TEST(ImportRealTrees, ChromeExtensionLocales) {
  const ImportScan scan = scan_of(kUblock);
  std::size_t locales = 0;
  for (const DetectedFile& file : scan.files) {
    // The extension's manifest is JSON too, but holds no translations, so the scan must leave it
    // out.
    EXPECT_NE(file.path.filename(), "manifest.json");
    if (file.path.parent_path().parent_path().filename() != "_locales") continue;
    ++locales;
    EXPECT_EQ(file.format, TargetFormat::ChromeJson) << file.path;
    std::string expected = file.path.parent_path().filename().string();
    // The folders use underscores and the scan gives hyphens: pt_BR is expected as pt-BR.
    std::replace(expected.begin(), expected.end(), '_', '-');
    ASSERT_EQ(file.locale_hints.size(), 1u) << file.path;
    // A folder name that is no locale turns into "?", which matches no hint, so the test fails
    // with the file's path.
    EXPECT_EQ(file.locale_hints[0], locale_from_segment(expected).value_or("?")) << file.path;
  }
  EXPECT_GE(locales, 60u);
  EXPECT_EQ(scan.suggested_source_locale, "en");
}

TEST(ImportRealTrees, SymfonyXliffTranslations) {
  const ImportScan scan = scan_of(kSymfony);
  EXPECT_GE(scan.files.size(), 50u);
  for (const DetectedFile& file : scan.files) {
    EXPECT_EQ(file.format, TargetFormat::XliffV1) << file.path;
    EXPECT_EQ(file.source_locale, "en") << file.path;
    ASSERT_FALSE(file.locale_hints.empty()) << file.path;
    EXPECT_EQ(file.locale_hints[0], "en") << file.path;
    // The target language as the file states it (validators.no.xlf says nb), canonical.
    const auto stated = find_xml_attribute_value(read_file(file.path), "target-language");
    ASSERT_TRUE(stated) << file.path;
    const std::string target = canonicalize_locale(*stated).value();
    // The source language comes first and the target is added only if it differs: a file for nb
    // gives en and nb, the English file gives en alone.
    std::vector<std::string> hints = {"en"};
    if (target != "en") hints.push_back(target);
    EXPECT_EQ(file.locale_hints, hints) << file.path;
    // The path must yield a locale as well, independently of what the file states.
    EXPECT_TRUE(locale_from_path(file.path)) << file.path;
  }
  EXPECT_TRUE(scan.warnings.empty());
}

TEST(ImportRealTrees, GnustepLegacyLanguageFolders) {
  const ImportScan scan = scan_of(kGnustep);
  // Older folders carry English language names instead of codes. Traditional Chinese maps to a
  // language with a script, not with a region.
  const std::map<std::string, std::string> expected = {
      {"English.lproj", "en"}, {"Esperanto.lproj", "eo"}, {"French.lproj", "fr"},
      {"German.lproj", "de"},  {"Italian.lproj", "it"},   {"Japanese.lproj", "ja"},
      {"Korean.lproj", "ko"},  {"Spanish.lproj", "es"},   {"TraditionalChinese.lproj", "zh-Hant"}};
  std::map<std::string, std::string> found;
  for (const DetectedFile& file : scan.files) {
    EXPECT_EQ(file.format, TargetFormat::AppleStrings) << file.path;
    ASSERT_EQ(file.locale_hints.size(), 1u) << file.path;
    // Files in the same folder share an entry. Comparing the whole map afterwards catches a folder
    // that is missing as well as one that was not expected.
    found[file.path.parent_path().filename().string()] = file.locale_hints[0];
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(scan.suggested_source_locale, "en");
  // Info-gnustep.plist is an OpenStep property list: left out, and said so.
  bool plist_reported = false;
  // Other warnings are allowed, but each must carry a file, since it is dereferenced here.
  for (const Diagnostic& warning : scan.warnings) plist_reported |= warning.file->filename() == "Info-gnustep.plist";
  EXPECT_TRUE(plist_reported);
}

class ImportLangpack : public CliFixture {};

TEST_F(ImportLangpack, ThunderbirdGermanImportsAndBuilds) {
  ASSERT_TRUE(std::filesystem::exists(kLangpack)) << "run scripts/bootstrap";
  // The package is a zip archive. The quotes protect the paths from the shell, and -o overwrites
  // without asking, so the test cannot hang on a prompt.
  const std::string unzip = "unzip -q -o '" + kLangpack.string() + "' -d '" + (root() / "xpi").string() + "'";
  ASSERT_EQ(std::system(unzip.c_str()), 0);
  const ImportScan scan = scan_of(root() / "xpi");
  std::map<TargetFormat, std::size_t> counts;
  for (const DetectedFile& file : scan.files) {
    ++counts[file.format];
    // Other formats in the package are counted but their locales are not checked.
    if (file.format == TargetFormat::Fluent || file.format == TargetFormat::JavaProperties ||
        file.format == TargetFormat::MozillaDtd) {
      ASSERT_EQ(file.locale_hints.size(), 1u) << file.path;
      EXPECT_EQ(file.locale_hints[0], "de") << file.path;
    }
  }
  // Looking up a format that was not found adds it with zero, so the bound fails in the normal
  // way.
  EXPECT_GE(counts[TargetFormat::Fluent], 200u);
  EXPECT_GE(counts[TargetFormat::JavaProperties], 100u);
  EXPECT_GE(counts[TargetFormat::MozillaDtd], 50u);

  // The Fluent part imports (the properties and DTD readers come later) into a project that builds.
  for (const char* format : {"icu-v2", "fluent"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out-") + format;
    // The package holds German only, so de has to serve as the source locale. Each source format
    // gets its own output directory.
    const RunResult import =
        run({"import", "xpi/localization", "-o", out, "--source-format", format, "--source-locale", "de"});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_NE(import.out.find("Imported "), std::string::npos);
    const RunResult check = run({"check", "--config", out});
    EXPECT_EQ(check.status, 0) << check.err;
    // Looks for error diagnostics in the output too, in addition to the exit status.
    EXPECT_EQ(check.err.find("error["), std::string::npos) << check.err;
  }
}

class ImportRealReaders : public CliFixture {};

// The Chrome, XLIFF and strings readers on the packaged trees: every locale of the tree comes in
// with all its entries (GNUstep's unquoted keys included), and the projects check.
TEST_F(ImportRealReaders, PackagedTreesImportWhole) {
  // locales must match exactly, while english_messages is the least number of entries the imported
  // English file may have.
  struct Tree {
    std::filesystem::path root;
    std::size_t locales;
    std::string english_file;
    std::size_t english_messages;
    bool checks;  // the Chrome emitter is not in this build yet
  };
  const Tree trees[] = {
      {kUblock / "_locales", 72, "messages.mf2", 300, false},
      {kSymfony, 56, "validators.mf2", 116, true},
      {kGnustep, 9, "localizable.mf2", 30, true},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.root.string());
    ASSERT_TRUE(std::filesystem::exists(tree.root)) << "run scripts/bootstrap";
    // Named after the parent of the tree, which differs for all three: out-ublock-origin,
    // out-Resources and out-1.28.
    const std::string out = "out-" + tree.root.parent_path().filename().string();
    const RunResult import = run({"import", tree.root.string(), "-o", out, "--source-locale", "en"});
    ASSERT_EQ(import.status, 0) << import.err;
    std::size_t locales = 0;
    // Adds one for a directory and nothing for a plain file, so this counts the locale folders.
    for (const auto& entry : std::filesystem::directory_iterator(root() / out / "locales")) locales += entry.is_directory();
    EXPECT_EQ(locales, tree.locales);
    const std::string english = read_file(root() / out / "locales/en" / tree.english_file);
    std::size_t messages = 0;
    std::size_t line_start = 0;
    while (line_start < english.size()) {
      std::size_t end = english.find('\n', line_start);
      // A last line without a newline runs to the end of the text; line_start then passes the size
      // and the loop ends.
      if (end == std::string::npos) end = english.size();
      const std::string_view line(english.data() + line_start, end - line_start);
      // Counts lines that begin with a letter and contain " =": "hello = Hi" counts, an indented
      // or blank line does not. Keys starting with another character are missed, which a lower
      // bound allows for. The cast is needed because isalpha is undefined for negative values,
      // which bytes of UTF-8 text can have.
      if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) && line.find(" =") != std::string::npos) {
        ++messages;
      }
      line_start = end + 1;
    }
    EXPECT_GE(messages, tree.english_messages);
    if (tree.checks) {
      const RunResult check = run({"check", "--config", out});
      EXPECT_EQ(check.status, 0) << check.err;
    }
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
