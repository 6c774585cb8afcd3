// `lingrove watch`: the initial build, a rebuild after a source edit, after an atomic rename-save
// of the project file (twice, as editors do), and after a failing rebuild.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

constexpr std::string_view kTwoTargets = R"(version = 1

[project]
name = "Watched"
source_format = "fluent"
source_locale = "en"
locales = ["en"]

[[targets]]
id = "keys"
format = "rust_keys"
output = "out/keys.rs"

[[targets]]
id = "ftl"
format = "fluent"
output = "out/ftl"
)";

class CliWatch : public CliFixture {
 protected:
  // Editors save by writing a new file and renaming it over the old one.
  void save_by_rename(const std::filesystem::path& relative, std::string_view text) {
    const std::filesystem::path temporary = *this / (relative.string() + ".swp");
    write_file(temporary, text);
    std::filesystem::rename(temporary, *this / relative);
  }
};

TEST_F(CliWatch, RebuildsAfterEditsAndRenameSaves) {
  write("lingrove.toml", kTwoTargets);
  write("locales/en/main.ftl", "hello = Hello\n");
  // The debug events of the program's own target say when the watches are in place.
  LingroveProcess watch({"watch"}, root(), lock_dir(), {{"LINGROVE_LOG", "lingrove=debug"}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(watch.wait_for_out("DEBUG watching file=lingrove.toml\n")) << watch.out() << watch.err();
  EXPECT_TRUE(watch.out().starts_with("Watching lingrove.toml and ./locales (Ctrl+C to stop)...\n"
                                      "Built 2 targets -> 2 files (0 warnings):\n"
                                      "  ./out/keys.rs\n"
                                      "  ./out/ftl/en.ftl\n"))
      << watch.out();

  // A source edit, in a directory made after the watch started.
  write("locales/en/more/extra.ftl", "bye = Bye\n");
  ASSERT_TRUE(watch.wait_for_out("Built 2 targets", 2)) << watch.out() << watch.err();
  EXPECT_NE(read("out/keys.rs").find("BYE"), std::string::npos);
  EXPECT_NE(watch.out().find("\n\nChange detected, rebuilding...\nBuilt 2 targets"), std::string::npos);

  // The project file replaced by a rename, twice: the second replacement is seen too, although
  // the file watched at first is gone.
  std::string one_target(kTwoTargets);
  one_target.erase(one_target.find("\n[[targets]]\nid = \"ftl\""));
  save_by_rename("lingrove.toml", one_target);
  ASSERT_TRUE(watch.wait_for_out("Built 1 target -> 1 file")) << watch.out() << watch.err();
  save_by_rename("lingrove.toml", kTwoTargets);
  ASSERT_TRUE(watch.wait_for_out("Built 2 targets", 3)) << watch.out() << watch.err();

  // A failing rebuild is reported, and watching goes on.
  write("locales/en/main.ftl", "hello = {\n");
  ASSERT_TRUE(watch.wait_for_err("Rebuild failed: compilation failed with 1 error and 0 warnings\n"))
      << watch.err();
  EXPECT_NE(watch.err().find("error[E001][en]: "), std::string::npos);
  write("locales/en/main.ftl", "hello = Hello again\n");
  ASSERT_TRUE(watch.wait_for_out("Built 2 targets", 4)) << watch.out() << watch.err();
}

TEST_F(CliWatch, KeepsWatchingAfterAFailedInitialBuild) {
  write("lingrove.toml", kTwoTargets);
  write("locales/en.ftl", "hello = {\n");
  LingroveProcess watch({"watch", "--strict"}, root(), lock_dir(), {{"LINGROVE_LOG", "lingrove=debug"}});
  ASSERT_TRUE(watch.wait_for_out("watching file=lingrove.toml")) << watch.out() << watch.err();
  EXPECT_NE(watch.err().find("Initial build failed: compilation failed with 1 error and 0 warnings (strict mode)\n"),
            std::string::npos)
      << watch.err();
  write("locales/en.ftl", "hello = Hello\n");
  ASSERT_TRUE(watch.wait_for_out("Built 2 targets -> 2 files (0 warnings):\n")) << watch.out() << watch.err();
}

TEST_F(CliWatch, FailsBeforeWatchingWithoutAProject) {
  write("lingrove.toml", "[workspace]\nmembers = []\n");
  const RunResult workspace = run({"watch"});
  EXPECT_EQ(workspace.out, "");
  EXPECT_TRUE(workspace.err.starts_with("Error: failed to parse configuration lingrove.toml: ")) << workspace.err;
  EXPECT_EQ(workspace.status, 1);
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
