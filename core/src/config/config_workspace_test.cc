/*
 * Tests loading of workspace and project files through load_project_or_workspace, with a few
 * direct calls to resolve_workspace and parse_workspace_config. Each test builds a small tree in a
 * TempDir, loads it, and compares either the resolved value or the exact error kind and text. The
 * failure tests are tables of cases, so a new rule usually needs only a new row. Because whole
 * messages are compared, a change of wording in the loader has to be repeated here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/config_test_support.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Has no targets; that is enough because members are only inspected for their top-level keys.
constexpr std::string_view kProject = "[project]\nname = \"P\"\nsource_locale = \"en\"\n";

// The argument is pasted between the brackets unchanged, so callers supply the TOML quotes and
// commas; an empty argument gives an empty list.
std::string workspace_text(std::string_view members) {
  return "[workspace]\nmembers = [" + std::string(members) + "]\n";
}

Result<LoadedConfig> load(const fs::path& path) { return load_project_or_workspace(path); }

// Covers the accepted ways to name a member: a relative directory, a file with another name, and
// an absolute directory outside the workspace. "b" is listed before "a" so that a sorted result
// would fail.
TEST(Workspace, ResolvesMembersInListedOrder) {
  TempDir dir;
  const fs::path ws = dir / "tools";
  write_file(ws / "a" / "lingrove.toml", kProject);
  // Holds neither table, yet resolves, since only a [workspace] key in a member is refused.
  write_file(ws / "b" / "lingrove.toml", "# not validated here\n");
  write_file(ws / "app" / "custom.toml", kProject);
  write_file(dir / "elsewhere" / "lingrove.toml", kProject);
  const std::string absolute = (dir / "elsewhere").string();
  write_file(ws / "lingrove.toml", workspace_text("\"b\", \"a\", \"app/custom.toml\", \"" + absolute + "\""));

  auto loaded = load(ws);
  ASSERT_TRUE(loaded) << loaded.error().display();
  const auto* workspace = std::get_if<ResolvedWorkspace>(&*loaded);
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->name, "tools");
  EXPECT_EQ(workspace->root, ws);
  EXPECT_EQ(workspace->config_path, ws / "lingrove.toml");
  EXPECT_EQ(workspace->members, (std::vector<fs::path>{ws / "b" / "lingrove.toml", ws / "a" / "lingrove.toml",
                                                       ws / "app" / "custom.toml", dir / "elsewhere" / "lingrove.toml"}));
  EXPECT_EQ(workspace->config.workspace.members.size(), 4u);

  // The same file named directly.
  auto direct = load(ws / "lingrove.toml");
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(std::get<ResolvedWorkspace>(*direct), *workspace);
}

// Each row must fail with exactly the given kind and message. Rows that list a valid "a" first
// show that the error names the offending member and not merely the first one.
TEST(Workspace, MemberChecks) {
  struct Case {
    std::string name;
    std::string members;
    // Runs after the workspace file is written, and adds whatever member files the row needs.
    std::function<void(const fs::path& ws)> setup;
    CoreErrorKind kind;
    std::string error;  // "{ws}" stands for the workspace directory
  };
  // Captures the list by value because the returned function outlives this call. An empty list
  // gives a setup that does nothing.
  const auto project_in = [](std::vector<std::string> dirs) {
    return [dirs](const fs::path& ws) {
      for (const auto& d : dirs) write_file(ws / d / "lingrove.toml", kProject);
    };
  };
  // In the first row the project file sits in gone/sub, which shows that subdirectories are not
  // searched. The blank member's \\t reaches TOML as the escape \t, so the entry decodes to a
  // space and a tab. The row "x =" fails at column 4, just past its three characters.
  const std::vector<Case> cases = {
      {"missing project file", "\"a\", \"gone\"", project_in({"a", "gone/sub"}), CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace member 'gone' does not contain a lingrove.toml (expected "
       "'{ws}/gone/lingrove.toml')"},
      {"member that is a directory named like a file", "\"a/lingrove.toml\"",
       [](const fs::path& ws) { fs::create_directories(ws / "a" / "lingrove.toml"); }, CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace member 'a/lingrove.toml' does not contain a lingrove.toml (expected "
       "'{ws}/a/lingrove.toml/lingrove.toml')"},
      {"the workspace itself", "\".\"", project_in({}), CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace member '.' cannot reference the workspace itself"},
      {"the workspace file by another path", "\"sub/../lingrove.toml\"",
       [](const fs::path& ws) { fs::create_directories(ws / "sub"); }, CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace member 'sub/../lingrove.toml' cannot reference the workspace itself"},
      {"listed twice", "\"a\", \"b\", \"./a\"", project_in({"a", "b"}), CoreErrorKind::InvalidConfig,
       "invalid configuration: duplicate workspace member './a'"},
      {"listed through a link", "\"a\", \"link\"",
       [](const fs::path& ws) {
         write_file(ws / "a" / "lingrove.toml", kProject);
         // link/lingrove.toml and a/lingrove.toml have the same canonical path, so the second
         // entry counts as a duplicate even though the spellings differ.
         fs::create_directory_symlink(ws / "a", ws / "link");
       },
       CoreErrorKind::InvalidConfig, "invalid configuration: duplicate workspace member 'link'"},
      {"nested workspace", "\"a\", \"inner\"",
       [](const fs::path& ws) {
         write_file(ws / "a" / "lingrove.toml", kProject);
         // The member "x" is not created: inner is refused on its [workspace] key, before its own
         // list would matter.
         write_file(ws / "inner" / "lingrove.toml", workspace_text("\"x\""));
       },
       CoreErrorKind::InvalidConfig,
       "invalid configuration: nested workspaces are not allowed: '{ws}/inner/lingrove.toml' defines [workspace]"},
      {"member that is not TOML", "\"a\"", [](const fs::path& ws) { write_file(ws / "a" / "lingrove.toml", "x ="); },
       CoreErrorKind::ConfigParse,
       "failed to parse configuration {ws}/a/lingrove.toml: Error while parsing key-value pair: encountered "
       "end-of-file at line 1, column 4"},
      {"member that is not UTF-8", "\"a\"",
       [](const fs::path& ws) { write_file(ws / "a" / "lingrove.toml", "\xff"); }, CoreErrorKind::Io,
       "I/O error at {ws}/a/lingrove.toml: file is not valid UTF-8 text"},
      {"no members", "", project_in({}), CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace.members cannot be empty"},
      {"blank member", "\"a\", \" \\t\"", project_in({"a"}), CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace.members cannot contain empty paths"},
      {"empty member", "\"\"", project_in({}), CoreErrorKind::InvalidConfig,
       "invalid configuration: workspace.members cannot contain empty paths"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row keeps the files of one case from satisfying the next.
    TempDir dir;
    const fs::path ws = dir / "ws";
    write_file(ws / "lingrove.toml", workspace_text(c.members));
    c.setup(ws);
    auto loaded = load(ws);
    // Has to stop the test, since the lines below read the error, which exists only on failure.
    ASSERT_FALSE(loaded) << c.name;
    std::string expected = c.error;
    // Replaces just the first placeholder, so a row may use "{ws}" once; 4 is its length.
    if (const auto at = expected.find("{ws}"); at != std::string::npos) expected.replace(at, 4, ws.string());
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name;
    EXPECT_EQ(loaded.error().display(), expected) << c.name;
  }
}

TEST(Workspace, NameFallsBackToTheDirectory) {
  // The first element is a whole TOML line with its line feed, or nothing at all, so it can be
  // pasted between the table header and the members.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "tools"},
      {"name = \"   \"\n", "tools"},
      {"name = \" Team A \"\n", "Team A"},
  };
  for (const auto& [name_line, expected] : cases) {
    TempDir dir;
    write_file(dir / "tools" / "a" / "lingrove.toml", kProject);
    write_file(dir / "tools" / "lingrove.toml", "[workspace]\n" + name_line + "members = [\"a\"]\n");
    auto loaded = load(dir / "tools");
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(std::get<ResolvedWorkspace>(*loaded).name, expected) << name_line;
  }

  // A root directory has no last component.
  WorkspaceConfig config;
  // An empty list is refused by validate_workspace_config, not by resolve_workspace, so calling
  // the latter directly reaches the name fallback without any member files.
  config.workspace.members = {};
  auto resolved = resolve_workspace("/", "/lingrove.toml", config);
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(resolved->name, "Workspace");
}

// Checks which kind of file a text is taken for, and which error wins when it is neither kind or
// both.
TEST(Classification, ProjectOrWorkspace) {
  TempDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "both.toml", "[workspace]\nmembers = [\"a\"]\n[project]\nname = \"x\"\n");
  // The expected error is about the type of workspace, not about a missing project. It points at
  // the value: "workspace = " is 12 characters, so the 3 is in column 13.
  write_file(dir / "numeric.toml", "workspace = 3\n");
  write_file(dir / "nameless.toml", "[project]\nsource_locale = \"en\"\n");
  write_file(dir / "empty.toml", "");
  write_file(dir / "neither.toml", "[other]\nx = 1\n");
  write_file(dir / "broken.toml", "[project]\nname = \n");
  write_file(dir / "badtarget.toml", "[project]\n[[targets]]\nid = \"t\"\n");

  auto project = load(dir / "nameless.toml");
  ASSERT_TRUE(project) << project.error().display();
  const auto* loaded = std::get_if<LoadedProject>(&*project);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->root, dir.path());
  EXPECT_EQ(loaded->config_path, dir / "nameless.toml");
  EXPECT_EQ(loaded->draft.project.source_locale, "en");
  // The absent name comes through as an empty string, not as an error.
  EXPECT_EQ(loaded->draft.project.name, "");
  // The strict loader then refuses it.
  auto strict = load_config_file(dir / "nameless.toml");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), CoreErrorKind::ConfigParse);

  struct Case {
    std::string file;
    CoreErrorKind kind;
    std::string display;
  };
  const std::string parse_prefix = "failed to parse configuration " + root + "/";
  // missing.toml is deliberately not created above, so its row exercises the read error.
  const std::vector<Case> cases = {
      {"both.toml", CoreErrorKind::InvalidConfig,
       "invalid configuration: lingrove.toml cannot define both [workspace] and [project]"},
      {"numeric.toml", CoreErrorKind::ConfigParse,
       parse_prefix +
           "numeric.toml: invalid type for key 'workspace': found integer 3, expected struct WorkspaceTable at line 1, "
           "column 13"},
      {"empty.toml", CoreErrorKind::ConfigParse, parse_prefix + "empty.toml: missing key 'project' at line 1, column 1"},
      {"neither.toml", CoreErrorKind::ConfigParse,
       parse_prefix + "neither.toml: missing key 'project' at line 1, column 1"},
      {"broken.toml", CoreErrorKind::ConfigParse,
       parse_prefix + "broken.toml: Error while parsing key-value pair: expected value, saw '\\n' at line 2, column 8"},
      {"badtarget.toml", CoreErrorKind::ConfigParse,
       parse_prefix + "badtarget.toml: missing key 'format' in [[targets]] at line 2, column 1"},
      {"missing.toml", CoreErrorKind::Io, "I/O error at " + root + "/missing.toml: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto result = load(dir / c.file);
    ASSERT_FALSE(result) << c.file;
    EXPECT_EQ(result.error().kind(), c.kind) << c.file;
    EXPECT_EQ(result.error().display(), c.display) << c.file;
  }

  // Here project is an integer and not a table: its presence alone is enough for the conflict.
  // ws.toml need not exist, because only the text is parsed.
  auto both = parse_workspace_config("project = 1\n[workspace]\nmembers = [\"a\"]\n", "ws.toml");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().display(), "invalid configuration: lingrove.toml cannot define both [workspace] and [project]");
  // The member list is empty as well; the version error is expected because the version is checked
  // first.
  auto version = parse_workspace_config("version = 2\n[workspace]\nmembers = []\n", "ws.toml");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().display(), "invalid configuration: unsupported config version 2, expected 1");
}

}  // namespace
}  // namespace lingrove
