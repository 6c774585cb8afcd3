// The targets built by the real program from a fresh scaffold: the written files are the golden
// files of the emitter tests.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Scaffolds projects with init, appends targets to their lingrove.toml, builds the targets one at
// a time by id and compares what was written with the golden files. The golden directories drive
// the comparison: for a file found there, the one of the same name under the target's output is
// read. Times in the built files are replaced by a placeholder first, since they change from run
// to run. The config has to be read after init and written back before the first build.
class BuiltTargets : public CliFixture {};

// Applied to the built text only, so the golden files must contain <TIME> themselves. The pattern
// takes UTC times with whole seconds; one with an offset or a fraction stays as it is and shows up
// as a difference.
std::string with_time_placeholder(const std::string& text) {
  static const std::regex timestamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  return std::regex_replace(text, timestamp, "<TIME>");
}

TEST_F(BuiltTargets, ScaffoldBuildsTheGoldenFiles) {
  const std::filesystem::path golden = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";
  struct Case {
    std::string dir;
    std::string source_format;
    std::string golden;
  };
  // The same targets are built from both source formats, in separate directories, and each source
  // has its own set of golden files.
  for (const Case& c : {Case{"m", "icu-v2", "mf2"}, Case{"f", "fluent", "ftl"}}) {
    ASSERT_EQ(run({"init", c.dir, "--source-format", c.source_format}).status, 0);
    std::string config = read(c.dir + "/lingrove.toml");
    // Each format writes to a directory of its own, so no target overwrites the files of another.
    const std::pair<std::string, std::string> targets[] = {
        {"icu_v1", "out/icu_v1"},
        {"icu_v2", "out/icu_v2"},
        {"fluent", "out/fluent"},
        {"rust_keys", "out/rust_keys"},
        {"xliff_v1", "out/xliff_v1"},
        {"xliff_v2", "out/xliff_v2"},
        {"xliff_v21", "out/xliff_v21"},
        {"xliff_v22", "out/xliff_v22"},
        {"qt_ts_id", "out/qt_ts_id"},
        {"qt_ts_context", "out/qt_ts_context"},
        {"gettext_po", "out/gettext_po"},
        {"gettext_pot", "out/gettext_pot"},
        {"java_properties", "out/java_properties"},
        {"toml", "out/toml"},
        {"csv", "out/csv"},
        {"tsv", "out/tsv"},
        {"yaml", "out/yaml"},
        {"ruby_i18n", "out/ruby_i18n"},
        {"nette_neon", "out/nette_neon"},
        {"go_i18n_json", "out/go_i18n_json"},
        {"go_i18n_toml", "out/go_i18n_toml"}};
    for (const auto& [format, output] : targets) {
      // The prefix keeps these ids apart from those of the scaffold, which already has a target
      // named csv.
      config += "\n[[targets]]\nid = \"golden_" + format + "\"\nformat = \"" + format + "\"\noutput = \"" + output +
                "\"\n";
    }
    write(c.dir + "/lingrove.toml", config);
    for (const auto& [format, output] : targets) {
      // A build per target means that a failure stops at the format that caused it and prints its
      // errors.
      const RunResult result = run({"build", "--config", c.dir, "-t", "golden_" + format});
      ASSERT_EQ(result.status, 0) << result.err;
      // For the first case and csv this is emit/mf2/csv, compared with m/out/csv.
      const std::filesystem::path expected_dir = golden / c.golden / format;
      std::size_t compared = 0;
      for (const auto& entry : std::filesystem::directory_iterator(expected_dir)) {
        const std::filesystem::path name = entry.path().filename();
        // Kept beside the golden files, but not looked for in the target's output.
        if (name == "diagnostics.txt") continue;
        EXPECT_EQ(with_time_placeholder(read(c.dir + "/" + output + "/" + name.string())), read_file(entry.path()))
            << c.golden << "/" << format << "/" << name;
        ++compared;
      }
      // Without this, a golden directory that is empty or holds only diagnostics would pass with
      // nothing compared.
      EXPECT_GT(compared, 0u);
    }
  }
}

// The Apple targets write directories of files; the String Catalog's output names the file itself.
// The target ids are the formats' names, as in the golden files, since the catalogs hold them.
TEST_F(BuiltTargets, ScaffoldBuildsTheAppleGoldenFiles) {
  const std::filesystem::path golden = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";
  for (const auto& [dir, source_format, golden_case] :
       {std::tuple{"m", "icu-v2", "mf2"}, std::tuple{"f", "fluent", "ftl"}}) {
    ASSERT_EQ(run({"init", dir, "--source-format", source_format}).status, 0);
    std::string config = read(std::string(dir) + "/lingrove.toml");
    const std::pair<std::string, std::string> targets[] = {{"apple_strings", "out/strings"},
                                                           {"apple_plist", "out/plist"},
                                                           {"apple_xcstrings", "out/catalog/Localizable.xcstrings"},
                                                           {"apple_xcloc", "out/xcloc"}};
    for (const auto& [format, output] : targets) {
      config += "\n[[targets]]\nid = \"" + format + "\"\nformat = \"" + format + "\"\noutput = \"" + output +
                "\"\n";
    }
    write(std::string(dir) + "/lingrove.toml", config);
    for (const auto& [format, output] : targets) {
      const RunResult result = run({"build", "--config", dir, "-t", format});
      ASSERT_EQ(result.status, 0) << result.err;
      const std::filesystem::path expected_dir = golden / golden_case / format;
      // For the catalog the output is the path of the file, m/out/catalog/Localizable.xcstrings,
      // and nothing may be added to it. For the others the path below the golden directory is
      // appended.
      const bool single_file = format == "apple_xcstrings";
      std::size_t compared = 0;
      // These outputs have subdirectories, so the walk is recursive and the relative path, not
      // just the file name, selects the built file.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(expected_dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "diagnostics.txt") continue;
        const std::string written = std::string(dir) + "/" + output +
                                    (single_file ? "" : "/" + entry.path().lexically_relative(expected_dir).string());
        EXPECT_EQ(with_time_placeholder(read(written)), read_file(entry.path())) << golden_case << "/" << written;
        ++compared;
      }
      EXPECT_GT(compared, 0u) << format;
    }
  }
}

TEST_F(BuiltTargets, ScaffoldTargetsOfTextFormatsWriteWhereTheirOutputPoints) {
  ASSERT_EQ(run({"init", "s"}).status, 0);
  std::string config = read("s/lingrove.toml");
  config += "\n[[targets]]\nid = \"pot\"\nformat = \"gettext_pot\"\noutput = \"po/app.pot\"\n";
  write("s/lingrove.toml", config);
  // Only pot was added above; csv and gettext are targets the scaffold brings along.
  for (const std::string id : {"csv", "gettext", "pot"}) {
    const RunResult result = run({"build", "--config", "s", "-t", id});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  // The export starts with a comment line, not with the column names.
  EXPECT_EQ(read("s/build/export/strings.csv").substr(0, 2), "# ");
  // The gettext target writes a file per locale into a directory, while pot names its single file.
  // The search text is the header line as it stands in the file, with its quotes and a literal
  // backslash and n.
  EXPECT_NE(read("s/build/po/es.po").find("\"Language: es\\n\""), std::string::npos);
  EXPECT_NE(read("s/po/app.pot").find("msgctxt \"items\""), std::string::npos);
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
