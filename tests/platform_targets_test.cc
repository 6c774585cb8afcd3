// The platform targets built by the real program from a fresh scaffold: the written trees are the
// golden files of the emitter tests.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "emitters/test_projects.h"

namespace lingrove::testing {
namespace {

// Every source format gets its own project directory: `init` writes a config there, the test
// appends one target table per row, and one `build` run per target fills out/ID. The golden tree
// then drives the comparison, so each golden file must have an equal counterpart in the output.
// The config has to be rewritten before the first build, because the builds pick their target from
// it by id.
class BuiltPlatformTargets : public CliFixture {};

TEST_F(BuiltPlatformTargets, ScaffoldBuildsTheGoldenTrees) {
  const std::filesystem::path golden = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";
  // The id also names the output and golden directories, which lets two rows share a format, as
  // android_xml and android_xml_plurals do. The extra text is raw TOML and goes last, so its keys
  // land in that target's own table.
  struct Target {
    std::string id;
    std::string format;
    std::string extra;
  };
  const Target targets[] = {
      {"android_xml", "android_xml", ""},
      {"android_xml_plurals", "android_xml", "plural_style = \"plurals_xml\"\n"},
      {"compose_resources", "compose_resources", ""},
      {"dotnet_resx", "dotnet_resx", ""},
      {"windows_resw", "windows_resw", ""},
      {"wpf_xaml", "wpf_xaml", ""},
      {"windows_rc", "windows_rc", ""},
      {"windows_resjson", "windows_resjson", ""},
      {"wix_wxl", "wix_wxl", ""},
      {"mozilla_dtd", "mozilla_dtd", ""},
  };
  for (const auto& [dir, source_format, case_name] :
       {std::tuple<std::string, std::string, std::string>{"m", "icu-v2", "mf2"}, {"f", "fluent", "ftl"}}) {
    ASSERT_EQ(run({"init", dir, "--source-format", source_format}).status, 0);
    std::string config = read(dir + "/lingrove.toml");
    for (const Target& t : targets) {
      config += "\n[[targets]]\nid = \"" + t.id + "\"\nformat = \"" + t.format + "\"\noutput = \"out/" + t.id + "\"\n" +
                t.extra;
    }
    write(dir + "/lingrove.toml", config);
    for (const Target& t : targets) {
      const RunResult result = run({"build", "--config", dir, "-t", t.id});
      ASSERT_EQ(result.status, 0) << result.err;
      const std::filesystem::path expected_dir = golden / case_name / t.id;
      std::size_t compared = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(expected_dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "diagnostics.txt") continue;
        const std::string relative = entry.path().lexically_relative(expected_dir).string();
        // Only the output is normalized; the golden file is read as it stands and must already be
        // in normalized form.
        EXPECT_EQ(test_projects::normalized(read(dir + "/out/" + t.id + "/" + relative)), read_file(entry.path()))
            << case_name << "/" << t.id << "/" << relative;
        ++compared;
      }
      // A golden directory with nothing comparable in it would otherwise pass without a single
      // check.
      EXPECT_GT(compared, 0u) << t.id;
    }
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
