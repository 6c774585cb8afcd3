// `lingrove init` on real directories.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "config/scaffold.h"

namespace lingrove::testing {
namespace {

// Runs the init command in a scratch directory and checks its report, the files it creates and the
// ways it refuses or fails. Expected catalogues come from the sample_catalogue functions of
// config/scaffold.h, so a change to the sample text there needs no edit here, while the wording of
// the reports is spelled out and must be kept in step.
class CliInit : public CliFixture {};

TEST_F(CliInit, ScaffoldsInEitherFormat) {
  struct Case {
    std::vector<std::string> args;
    SourceFormat format;
    std::string_view out;
    std::string_view dir;
  };
  // Both cases run in the same scratch directory. They do not collide because the first project
  // goes to '.' and the second to 'app'.
  const Case cases[] = {
      {{"init"}, SourceFormat::IcuV2,
       "Initialized Lingrove project (ICU MessageFormat v2 (.mf2)) at .\n"
       "  - ./lingrove.toml\n"
       "  - ./locales/en/main.mf2\n"
       "  - ./locales/es/main.mf2\n",
       "."},
      {{"init", "app", "--source-format", "fluent", "--name", "Shop"}, SourceFormat::Fluent,
       "Initialized Lingrove project (Project Fluent (.ftl)) at app\n"
       "  - app/lingrove.toml\n"
       "  - app/locales/en/main.ftl\n"
       "  - app/locales/es/main.ftl\n",
       "app"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string extension = c.format == SourceFormat::Fluent ? "ftl" : "mf2";
    const std::filesystem::path dir(c.dir);
    EXPECT_EQ(read(dir / ("locales/en/main." + extension)), sample_catalogue_en(c.format));
    EXPECT_EQ(read(dir / ("locales/es/main." + extension)), sample_catalogue_es(c.format));
    // The Fluent case checks that --name reached the config; the default case only checks that a
    // source_format key was written, whatever its value.
    EXPECT_NE(read(dir / "lingrove.toml").find(c.format == SourceFormat::Fluent ? "name = \"Shop\"" : "source_format"),
              std::string::npos);
  }
}

TEST_F(CliInit, RefusesAnExistingProjectUnlessForced) {
  ASSERT_EQ(run({"init", "p"}).status, 0);
  // The marker text makes an overwrite visible: it must survive the refused run and be gone after
  // the forced one.
  write("p/lingrove.toml", "edited");
  write("p/locales/en/main.mf2", "edited");

  const RunResult again = run({"init", "p"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: p/lingrove.toml already exists (pass --force to overwrite)\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(read("p/lingrove.toml"), "edited");

  const RunResult forced = run({"init", "p", "--force"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_NE(read("p/lingrove.toml"), "edited");
  EXPECT_EQ(read("p/locales/en/main.mf2"), sample_catalogue_en(SourceFormat::IcuV2));

  // Anything by that name blocks, a directory too.
  std::filesystem::create_directories(*this / "q/lingrove.toml");
  const RunResult blocked = run({"init", "q"});
  EXPECT_EQ(blocked.err, "Error: q/lingrove.toml already exists (pass --force to overwrite)\n");
  EXPECT_EQ(blocked.status, 1);
}

TEST_F(CliInit, ReportsAWriteFailureWithItsCause) {
  // A regular file stands where a parent directory is needed, so creating file/sub fails with the
  // system's 'Not a directory' error.
  write("file", "not a directory");
  const RunResult result = run({"init", "file/sub"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Error: I/O error at file/sub: ")) << result.err;
  EXPECT_NE(result.err.find("\n\nCaused by:\n    Not a directory\n"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
