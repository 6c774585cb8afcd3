// Workspaces and `inspect`: one run per member in the listed order, the first failure ending the
// command, and the report of each project.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Runs the binary over a workspace of three small Fluent projects, a, b and c, and compares its
// reports with the full expected text. SetUp writes the members and the workspace file before each
// test, taking the project files from one template with a single rust_keys target. A test then
// overwrites or adds files before it runs a command, to break a member or to give it another
// shape. Extra targets are appended after the template's own, so their text has to start with a
// line break.
std::string project_file(std::string_view name, std::string_view extra_targets = "") {
  return "version = 1\n\n[project]\nname = \"" + std::string(name) +
         "\"\nsource_format = \"fluent\"\nsource_locale = \"en\"\nlocales = [\"en\", \"de\"]\n\n"
         "[[targets]]\nid = \"keys\"\nformat = \"rust_keys\"\noutput = \"out/keys.rs\"\n" +
         std::string(extra_targets);
}

class CliWorkspace : public CliFixture {
 protected:
  // The German file leaves out "bye", which is why the reports count two messages for en and one
  // for de. The missing translation raises no warning in the builds below.
  void SetUp() override {
    for (std::string_view member : {"a", "b", "c"}) {
      const std::filesystem::path dir(member);
      write(dir / "lingrove.toml", project_file(member));
      write(dir / "locales/en/main.ftl", "hello = Hello\nbye = Bye\n");
      write(dir / "locales/de/main.ftl", "hello = Hallo\n");
    }
    write("lingrove.toml", "[workspace]\nname = \"Suite\"\nmembers = [\"a\", \"b\", \"c\"]\n");
  }
};

TEST_F(CliWorkspace, BuildsEveryMemberInOrder) {
  // Comparing all of standard output also fixes the order of the members, and shows that the paths
  // are relative to the workspace and not to the member.
  const RunResult result = run({"build", "-t", "keys"});
  EXPECT_EQ(result.out,
            "Workspace: Suite (3 members)\n"
            "==> ./a/lingrove.toml\n"
            "Built 1 target -> 1 file (0 warnings):\n"
            "  ./a/out/keys.rs\n"
            "==> ./b/lingrove.toml\n"
            "Built 1 target -> 1 file (0 warnings):\n"
            "  ./b/out/keys.rs\n"
            "==> ./c/lingrove.toml\n"
            "Built 1 target -> 1 file (0 warnings):\n"
            "  ./c/out/keys.rs\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  const RunResult check = run({"check"});
  // One summary per member, hence three.
  EXPECT_EQ(LingroveProcess::occurrences(check.out, "Dry run complete: 1 target, 1 generated file, 0 warnings.\n"), 3u);
  // npos is the largest value of its type, so "less than npos" means that the text was found: the
  // heading of c is directly followed by its summary.
  EXPECT_LT(check.out.find("==> ./c/lingrove.toml\nDry run complete"), std::string::npos);
}

TEST_F(CliWorkspace, StopsAtTheFirstFailingMember) {
  // The brace is left open, which makes the German source of the second member fail to compile
  // while a and c stay valid.
  write("b/locales/de/main.ftl", "hello = {\n");
  const RunResult result = run({"build"});
  EXPECT_EQ(result.out,
            "Workspace: Suite (3 members)\n"
            "==> ./a/lingrove.toml\n"
            "Built 1 target -> 1 file (0 warnings):\n"
            "  ./a/out/keys.rs\n"
            "==> ./b/lingrove.toml\n");
  // The brackets after the error code hold the locale of the broken file.
  EXPECT_TRUE(result.err.starts_with("error[E001][de]: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\nError: compilation failed with 1 error and 0 warnings\n")) << result.err;
  EXPECT_EQ(result.status, 1);
  // Files of members built before the failure stay on disk. The heading of c is absent from the
  // output above, and so is its file here.
  EXPECT_TRUE(exists("a/out/keys.rs"));
  EXPECT_FALSE(exists("c/out/keys.rs"));

  // The target filter applies to every member.
  write("b/locales/de/main.ftl", "hello = Hallo\n");
  // Only b gets the ftl target, and its German source is whole again. The run still ends at a,
  // which comes first and lacks the target, so b gets no heading.
  write("b/lingrove.toml", project_file("b", "\n[[targets]]\nid = \"ftl\"\nformat = \"fluent\"\noutput = \"out/ftl\"\n"));
  const RunResult filtered = run({"check", "--target", "ftl"});
  EXPECT_EQ(filtered.out, "Workspace: Suite (3 members)\n==> ./a/lingrove.toml\n");
  EXPECT_EQ(filtered.err, "Error: target 'ftl' not found in configuration\n");
}

TEST_F(CliWorkspace, InspectsEveryMember) {
  // Adds a term and a second "hello". The repeated message counts once, so en has two messages,
  // one term and two files.
  write("a/locales/en/extra.ftl", "-brand = Suite\nhello = Again\n");
  // The source locale fr is not among the listed locales, yet it is reported, and first. A source
  // directory that does not exist gives zero counts instead of an error, and a project without
  // targets keeps an empty "Targets:" heading.
  write("c/lingrove.toml", "version = 1\n\n[project]\nname = \"c\"\nsource_format = \"fluent\"\nsource_locale = "
                           "\"fr\"\nlocales = [\"en\"]\nsource_dir = \"missing\"\n");
  const RunResult result = run({"inspect"});
  EXPECT_EQ(result.out,
            "Workspace: Suite (3 members)\n"
            "Config: lingrove.toml\n"
            "\n"
            "Project: a (format: Project Fluent (.ftl), source: en)\n"
            "Config:  ./a/lingrove.toml\n"
            "Locales:\n"
            "- en: 2 messages, 1 term, 2 files\n"
            "      ./a/locales/en/extra.ftl\n"
            "      ./a/locales/en/main.ftl\n"
            "- de: 1 message, 0 terms, 1 file\n"
            "      ./a/locales/de/main.ftl\n"
            "Targets:\n"
            "- keys [Rust Keys (.rs)] -> out/keys.rs\n"
            "\n"
            "Project: b (format: Project Fluent (.ftl), source: en)\n"
            "Config:  ./b/lingrove.toml\n"
            "Locales:\n"
            "- en: 2 messages, 0 terms, 1 file\n"
            "      ./b/locales/en/main.ftl\n"
            "- de: 1 message, 0 terms, 1 file\n"
            "      ./b/locales/de/main.ftl\n"
            "Targets:\n"
            "- keys [Rust Keys (.rs)] -> out/keys.rs\n"
            "\n"
            "Project: c (format: Project Fluent (.ftl), source: fr)\n"
            "Config:  ./c/lingrove.toml\n"
            "Locales:\n"
            "- fr: 0 messages, 0 terms, 0 files\n"
            "- en: 0 messages, 0 terms, 0 files\n"
            "Targets:\n");
  // Diagnostics (here the duplicate hello) are not shown.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Inspecting writes no output.
  EXPECT_FALSE(exists("a/out"));
}

TEST_F(CliWorkspace, InspectsAProjectGivenAsADirectory) {
  // Run inside the member, with a directory in place of a file: lingrove.toml is looked for in it.
  // The workspace file one level up plays no part, so there is no workspace heading and the paths
  // start at a.
  const RunResult result = run_in(*this / "a", {"inspect", "-c", "."});
  EXPECT_EQ(result.out,
            "Project: a (format: Project Fluent (.ftl), source: en)\n"
            "Config:  ./lingrove.toml\n"
            "Locales:\n"
            "- en: 2 messages, 0 terms, 1 file\n"
            "      ./locales/en/main.ftl\n"
            "- de: 1 message, 0 terms, 1 file\n"
            "      ./locales/de/main.ftl\n"
            "Targets:\n"
            "- keys [Rust Keys (.rs)] -> out/keys.rs\n");

  // An unclosed table header. Nothing reaches standard output, so the file has to be parsed before
  // any part of the report is printed.
  write("a/lingrove.toml", "[project\n");
  const RunResult broken = run({"inspect", "-c", "a"});
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("Error: failed to parse configuration a/lingrove.toml: ")) << broken.err;
  EXPECT_EQ(broken.status, 1);
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
