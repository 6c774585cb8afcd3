// The web and app targets built by the real program from a fresh scaffold: the written files are
// the golden files of the emitter tests, and the scaffold's own flutter target builds.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <regex>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Two projects, one per source format, are scaffolded and given an extra target for every listed
// format, then each target is built and compared with its golden directory. Timestamps in the
// output are masked first, since they change from run to run. A last build in each project uses a
// target that the test did not add, which shows that the scaffold's config works and survives the
// appended tables.
class WebTargets : public CliFixture {};

std::string with_time_placeholder(const std::string& text) {
  // Matches whole seconds in UTC, such as 2001-02-03T04:05:06Z; a time with fractions or an offset
  // stays as it is. The pattern is static, so it is compiled once.
  static const std::regex timestamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  return std::regex_replace(text, timestamp, "<TIME>");
}

TEST_F(WebTargets, ScaffoldBuildsTheGoldenFiles) {
  const std::filesystem::path golden = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";
  const std::string formats[] = {"i18next",     "vue_i18n_json",   "vue_i18n_yaml", "angular_translate_json",
                                 "next_intl",   "react_intl_json", "chrome_json",   "laravel_json",
                                 "php_array",   "flutter_arb"};
  for (const auto& [dir, source_format, case_name] :
       {std::tuple{"m", "icu-v2", "mf2"}, std::tuple{"f", "fluent", "ftl"}}) {
    ASSERT_EQ(run({"init", dir, "--source-format", source_format}).status, 0);
    std::string config = read(std::string(dir) + "/lingrove.toml");
    for (const std::string& format : formats) {
      // The prefix keeps these ids apart from those the scaffold defines, such as "flutter", while
      // the output directory uses the plain format name.
      config += "\n[[targets]]\nid = \"golden_" + format + "\"\nformat = \"" + format + "\"\noutput = \"out/" +
                format + "\"\n";
    }
    write(std::string(dir) + "/lingrove.toml", config);
    for (const std::string& format : formats) {
      const RunResult result = run({"build", "--config", dir, "-t", "golden_" + format});
      ASSERT_EQ(result.status, 0) << result.err;
      const std::filesystem::path expected_dir = golden / case_name / format;
      std::size_t compared = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(expected_dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "diagnostics.txt") continue;
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), expected_dir);
        // Masking is applied to the output alone, so the golden files must already contain the
        // placeholder.
        EXPECT_EQ(with_time_placeholder(read(std::string(dir) + "/out/" + format + "/" + relative.string())),
                  read_file(entry.path()))
            << case_name << "/" << format << "/" << relative;
        ++compared;
      }
      // Catches a golden directory that holds no file to compare.
      EXPECT_GT(compared, 0u) << format;
    }
    // The scaffold's own Flutter target.
    const RunResult flutter = run({"build", "--config", dir, "-t", "flutter"});
    ASSERT_EQ(flutter.status, 0) << flutter.err;
    // This target writes to build/arb rather than out, yet its English file must equal the golden
    // one already used for flutter_arb.
    EXPECT_EQ(with_time_placeholder(read(std::string(dir) + "/build/arb/app_en.arb")),
              read_file(golden / case_name / "flutter_arb" / "app_en.arb"));
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
