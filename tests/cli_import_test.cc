// `lingrove import` end to end: the summary, the warnings, the files it writes, its guards, and
// projects that a build reads back.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Runs the real binary's import command on small source trees and pins its exit status, its
// messages and the files it leaves. The fixture's scratch directory is also the child's working
// directory, so paths in messages appear as they were typed on the command line. Each test gets a
// new fixture, but later runs within one test rely on the sources and projects that earlier steps
// left behind.
class CliImport : public CliFixture {};

TEST_F(CliImport, DropsADifferingDuplicateAndSaysSo) {
  // Locale and namespace both come from the file name: app.en.json is namespace 'app' in locale
  // 'en'. The two files clash on 'title', with Home against Start.
  write("src/app.en.json", R"({"title":"Home"})");
  write("src/web.en.json", R"({"title":"Start"})");
  const RunResult result = run({"import", "src", "-o", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Imported 1 generated file into out/lingrove.toml (format: ICU MessageFormat v2 (.mf2), source: en)\n");
  EXPECT_EQ(result.err,
            "warning[E002][en] (title): duplicate key 'title' in 'web' differed from 'app' (en) and was dropped\n");
  // There is no web.mf2 because its one key was dropped, hence also the count of 1 in the summary.
  EXPECT_EQ(files(), (std::vector<std::string>{"out/lingrove.toml", "out/locales/en/app.mf2", "src/app.en.json",
                                               "src/web.en.json"}));
  EXPECT_EQ(read("out/locales/en/app.mf2"), "title = Home\n");
  EXPECT_EQ(read("out/lingrove.toml"),
            "version = 1\n\n[project]\nname = \"out\"\nsource_format = \"icu_v2\"\nsource_locale = \"en\"\n"
            "locales = [\"en\"]\nsource_dir = \"locales\"\ninclude = []\nstrict = false\n\n"
            "[[targets]]\nid = \"icu_v1\"\nformat = \"icu_v1\"\noutput = \"build/icu_v1\"\nplural_style = \"icu\"\n"
            "include_comments = true\n");
  const RunResult check = run({"check", "--config", "out"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
}

TEST_F(CliImport, GuardsItsInputAndOutput) {
  write("empty/notes.txt", "x");
  EXPECT_EQ(run({"import", "empty", "-o", "out"}).err, "Error: No supported localization files found in empty\n");
  EXPECT_EQ(run({"import", "missing", "-o", "out"}).err,
            "Error: invalid configuration: import directory does not exist: missing\n");
  write("nolocale/strings.json", R"({"a":"b"})");
  EXPECT_EQ(run({"import", "nolocale", "-o", "out"}).err,
            "Error: Could not determine source language; pass --source-locale <TAG>\n");
  EXPECT_FALSE(exists("out"));

  write("src/de/app.json", R"({"a":"b"})");
  // The summary repeats the tag as typed, de-de, while the config holds de-DE. The output '.'
  // gives no directory name to use, so the project is called Imported Project, where '-o out' gave
  // 'out'.
  const RunResult typed = run({"import", "src", "-o", ".", "--source-locale", "de-de"});
  EXPECT_EQ(typed.out, "Imported 1 generated file into ./lingrove.toml (format: ICU MessageFormat v2 (.mf2), source: de-de)\n");
  EXPECT_NE(read("lingrove.toml").find("name = \"Imported Project\"\nsource_format = \"icu_v2\"\nsource_locale = \"de-DE\""),
            std::string::npos);

  // The app.ftl of this run matters later: the forced run writes app.mf2 instead and leaves the
  // Fluent file in place, which sets off its warning.
  ASSERT_EQ(run({"import", "src", "-o", "p", "--source-format", "fluent", "--name", "Shop"}).status, 0);
  EXPECT_NE(read("p/lingrove.toml").find("name = \"Shop\""), std::string::npos);
  EXPECT_TRUE(exists("p/locales/de/app.ftl"));
  const RunResult again = run({"import", "src", "-o", "p"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: p/lingrove.toml already exists (pass --force to overwrite)\n");
  // With --force the project is replaced; the catalogue the new one does not write is named.
  const RunResult forced = run({"import", "src", "-o", "p", "--force", "--no-targets", "--no-comments"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "warning: p/locales/de/app.ftl was not written by this import, but the build still reads it\n");
  EXPECT_EQ(read("p/locales/de/app.mf2"), "a = b\n");
  EXPECT_EQ(read("p/lingrove.toml").find("[[targets]]"), std::string::npos);
}

TEST_F(CliImport, LeavesItsOwnOutputInsideTheSourceOut) {
  write("src/en/app.json", R"({"a":"b"})");
  ASSERT_EQ(run({"import", "src", "-o", "src/out"}).status, 0);
  // By now src also holds the first run's src/out/locales/en/app.mf2, and --force is needed
  // because src/out/lingrove.toml exists.
  const RunResult again = run({"import", "src", "-o", "src/out", "--force"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Imported 1 generated file into src/out/lingrove.toml (format: ICU MessageFormat v2 (.mf2), source: en)\n");
  EXPECT_EQ(again.err, "");
  // Only the JSON file was read: the catalogue written by the first run gave no icu_v2 target.
  EXPECT_NE(read("src/out/lingrove.toml").find("id = \"icu_v1\""), std::string::npos);
  EXPECT_EQ(read("src/out/lingrove.toml").find("id = \"icu_v2\""), std::string::npos);
}

TEST_F(CliImport, ReportsSkippedFilesAndRefusesALinkedOutput) {
  write("src/en/app.json", R"({"a":"b"})");
  // The reported offset counts from zero: {"a": "caf takes bytes 0 to 9, so the lone 0xE9 is byte
  // 10.
  write("src/en/broken.json", "{\"a\": \"caf\xE9\"}");
  write("src/en/Info.plist", "{ a = b; }");
  write("src/web/main.ts", "export const a = 1;");
  const RunResult result = run({"import", "src", "-o", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "warning[E001]: file skipped: its content is no catalogue of a format read from .plist files at "
            "src/en/Info.plist\n"
            "warning[E001]: file skipped: it is not valid UTF-8 (byte 10) at src/en/broken.json\n");

  std::filesystem::create_directories(*this / "elsewhere");
  std::filesystem::create_directories(*this / "linked");
  std::filesystem::create_directory_symlink(*this / "elsewhere", *this / "linked/locales");
  const RunResult linked = run({"import", "src", "-o", "linked"});
  EXPECT_EQ(linked.status, 1);
  // Only the end is compared, since src still holds the two bad files and their warnings may come
  // first.
  EXPECT_TRUE(linked.err.ends_with(
      "Error: invalid configuration: refusing to write below 'linked/locales': it is a symbolic link\n"))
      << linked.err;
  EXPECT_TRUE(std::filesystem::is_empty(*this / "elsewhere"));
  EXPECT_FALSE(exists("linked/lingrove.toml"));
}

// Names from the tree never become paths of their own: namespaces keep only safe characters.
TEST_F(CliImport, FileNamesBecomeSafeNamespaces) {
  // Becomes my_file-2__copy: letters are lowercased, the hyphen stays, the spaces and the opening
  // bracket each turn into an underscore, and the closing bracket leaves nothing at the end.
  write("src/de/My File-2 (copy).json", R"({"a":"b"})");
  // Nothing in this stem can be kept, so the namespace falls back to 'messages'. The same happens
  // to ..json, whose stem is a single dot; the two do not clash because their locales differ.
  write("src/de/\xFF\xFE.json", R"({"c":"d"})");
  write("src/fr/..json", R"({"e":"f"})");
  const RunResult result = run({"import", "src", "-o", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"out/lingrove.toml", "out/locales/de/messages.mf2",
                                               "out/locales/de/my_file-2__copy.mf2", "out/locales/fr/messages.mf2",
                                               "src/de/My File-2 (copy).json", "src/de/\xFF\xFE.json",
                                               "src/fr/..json"}));
}

TEST_F(CliImport, AFileWithoutAReaderYetEndsTheImportByName) {
  write("src/en.properties", "a=b\n");
  const RunResult result = run({"import", "src", "-o", "out"});
  EXPECT_EQ(result.status, 1);
  // A recognised format without a reader stops the whole import, unlike the unreadable files in
  // the test above, which are skipped with a warning.
  EXPECT_EQ(result.err,
            "Error: invalid configuration: cannot import src/en.properties: this build has no reader for Java "
            "Properties (.properties) (java_properties) files yet\n");
  EXPECT_FALSE(exists("out"));
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
