/*
 * Checks path resolution, validation and loading of project files, mostly by tables of cases.
 * Resolution and validation compare returned values and need no file contents; loading writes real
 * files to a temporary directory and takes them through both loaders. The validation cases start
 * from valid_config and change it, and the expected texts settle which of several faults is
 * reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_support.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(ResolveConfigPath, DirectoryStandsForItsProjectFile) {
  TempDir dir;
  fs::create_directories(dir / "proj");
  // Only proj is created, so it takes the directory branch, as "/" does. The directory "missing"
  // is never made, which shows that the parent is worked out from the path alone. The empty path
  // has no parent and gets ".", while its config path stays empty.
  const std::vector<std::pair<fs::path, ConfigPaths>> cases = {
      {dir / "proj", {dir / "proj", dir / "proj" / "lingrove.toml"}},
      {"/", {"/", "/lingrove.toml"}},
      {"lingrove.toml", {".", "lingrove.toml"}},
      {"", {".", ""}},
      {"sub/custom.toml", {"sub", "sub/custom.toml"}},
      {dir / "missing" / "lingrove.toml", {dir / "missing", dir / "missing" / "lingrove.toml"}},
      {"/lingrove.toml", {"/", "/lingrove.toml"}},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(resolve_config_path(argument), expected) << argument;
  }
}

// Passes validation as it stands. The locales are left empty, so validation adds "en", and there
// is one target because the cases copy and change targets[0].
LingroveConfig valid_config() {
  LingroveConfig config;
  config.project.name = "App";
  config.project.source_locale = "en";
  config.targets = {{"web", TargetFormat::Csv, "o", AndroidPluralStyle::Icu, true}};
  return config;
}

TEST(ValidateConfig, PutsTheSourceLocaleInFrontWhenMissing) {
  // The source locale is added only if no entry equals it exactly: "EN" and "en_US" stay beside
  // the new "en". The list is otherwise left alone, so {"es", "en"} keeps its order and {"en",
  // "en"} its repeat.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"es", "fr"}, {"en", "es", "fr"}},
      {{"es", "en"}, {"es", "en"}},
      {{"EN"}, {"en", "EN"}},
      {{"en_US"}, {"en", "en_US"}},
      {{}, {"en"}},
      {{"en", "en"}, {"en", "en"}},
  };
  for (const auto& [locales, expected] : cases) {
    LingroveConfig config = valid_config();
    config.project.locales = locales;
    auto validated = validate_config(config);
    ASSERT_TRUE(validated) << validated.error().display();
    EXPECT_EQ(validated->project.locales, expected);
  }
}

struct ValidationCase {
  std::string name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(LingroveConfig&);
  std::string error;  // empty: accepted
};

TEST(ValidateConfig, ChecksInOrder) {
  // Several cases hold two faults to fix the order of the checks: version 0 with an empty name
  // must report the version. Copying targets[0] into its own vector is allowed, as push_back copes
  // with an argument that lives in the vector even when it reallocates.
  const std::vector<ValidationCase> cases = {
      {"version 2", [](LingroveConfig& c) { c.version = 2; },
       "invalid configuration: unsupported config version 2, expected 1"},
      {"version before name", [](LingroveConfig& c) { c.version = 0; c.project.name = ""; },
       "invalid configuration: unsupported config version 0, expected 1"},
      {"blank name", [](LingroveConfig& c) { c.project.name = " \t\n"; },
       "invalid configuration: project.name cannot be empty"},
      {"name of Unicode spaces", [](LingroveConfig& c) { c.project.name = "\u3000\u00a0"; },
       "invalid configuration: project.name cannot be empty"},
      {"name before locale", [](LingroveConfig& c) { c.project.name = ""; c.project.source_locale = "!"; },
       "invalid configuration: project.name cannot be empty"},
      {"name with blanks around it", [](LingroveConfig& c) { c.project.name = "  App  "; }, ""},
      {"bad source locale", [](LingroveConfig& c) { c.project.source_locale = "not a locale"; },
       "invalid locale identifier 'not a locale': "},
      {"bad locale entry", [](LingroveConfig& c) { c.project.locales = {"en", "x!"}; },
       "invalid locale identifier 'x!': "},
      {"locale before targets",
       [](LingroveConfig& c) { c.project.locales = {"1x"}; c.targets.push_back(c.targets[0]); },
       "invalid locale identifier '1x': "},
      {"duplicate id", [](LingroveConfig& c) { c.targets.push_back(c.targets[0]); },
       "invalid configuration: duplicate target.id 'web'"},
      {"ids differing in case", [](LingroveConfig& c) { c.targets.push_back(c.targets[0]); c.targets[1].id = "Web"; },
       ""},
      {"ids differing by a blank",
       [](LingroveConfig& c) { c.targets.push_back(c.targets[0]); c.targets[1].id = "web "; }, ""},
      {"blank id", [](LingroveConfig& c) { c.targets[0].id = "  "; },
       "invalid configuration: target.id cannot be empty"},
      {"blank id twice",
       [](LingroveConfig& c) { c.targets[0].id = " "; c.targets.push_back(c.targets[0]); },
       "invalid configuration: target.id cannot be empty"},
      {"blank id after a duplicate",
       [](LingroveConfig& c) { c.targets.push_back(c.targets[0]); c.targets.push_back(c.targets[0]); c.targets[2].id = ""; },
       "invalid configuration: duplicate target.id 'web'"},
  };
  for (const auto& c : cases) {
    LingroveConfig config = valid_config();
    c.change(config);
    // Validation works on a copy, so config keeps the name as it was before; "  App  " must come
    // back with its blanks.
    auto validated = validate_config(config);
    if (c.error.empty()) {
      ASSERT_TRUE(validated) << c.name << ": " << validated.error().display();
      EXPECT_EQ(validated->project.name, config.project.name) << c.name;
      continue;
    }
    ASSERT_FALSE(validated) << c.name;
    const std::string shown = validated.error().display();
    // Locale errors end with the parser's reason, which is not ours to pin here.
    EXPECT_EQ(shown.substr(0, c.error.size()), c.error) << c.name;
    // A closing space in the table marks an error compared only by its beginning, such as the one
    // for 'x!'; the others must match to the end. The accepted cases have left the loop step by
    // now, so the text is not empty and back() is valid.
    if (c.error.back() != ' ') {
      EXPECT_EQ(shown, c.error) << c.name;
    }
  }
}

TEST(LoadConfig, BothLoadersValidateAndAgree) {
  TempDir dir;
  const fs::path file = dir / "lingrove.toml";
  // The list lacks the source locale, so finding "en" in front of "fr" shows that the loaders
  // validate and do not just read.
  write_file(file, "[project]\nname = \"App\"\nsource_locale = \"en\"\nlocales = [\"fr\"]\n");
  auto sync = load_config_file(file);
  auto async = load_config_async(file);
  ASSERT_TRUE(sync) << sync.error().display();
  ASSERT_TRUE(async) << async.error().display();
  EXPECT_EQ(*sync, *async);
  EXPECT_EQ(sync->project.locales, (std::vector<std::string>{"en", "fr"}));
}

TEST(LoadConfig, Failures) {
  TempDir dir;
  write_file(dir / "bad.toml", "[project\n");
  // In UTF-8 the byte E9 opens a three-byte character, and the quote after it cannot continue one.
  write_file(dir / "latin1.toml", "[project]\nname = \"Caf\xe9\"\n");
  write_file(dir / "workspace.toml", "[workspace]\nmembers = [\"a\"]\n");
  write_file(dir / "version.toml", "version = 2\n[project]\nname = \"A\"\nsource_locale = \"en\"\n");
  fs::create_directories(dir / "empty");
  const std::string root = dir.path().string();

  struct Case {
    fs::path path;
    CoreErrorKind kind;
    std::string display;
  };
  // The first two cases fail at different calls: the missing file at open, the directory, which
  // opens for reading, only at read. In bad.toml the header "[project" fills columns 1 to 8, so
  // the line feed found in place of ] stands at column 9.
  const std::vector<Case> cases = {
      {resolve_config_path(dir / "empty").config_path, CoreErrorKind::Io,
       "I/O error at " + root + "/empty/lingrove.toml: No such file or directory"},
      {dir / "empty", CoreErrorKind::Io, "I/O error at " + root + "/empty: Is a directory"},
      {dir / "latin1.toml", CoreErrorKind::Io,
       "I/O error at " + root + "/latin1.toml: file is not valid UTF-8 text"},
      {dir / "bad.toml", CoreErrorKind::ConfigParse,
       "failed to parse configuration " + root +
           "/bad.toml: Error while parsing table header: expected ']', saw '\\n' at line 1, column 9"},
      {dir / "workspace.toml", CoreErrorKind::ConfigParse,
       "failed to parse configuration " + root + "/workspace.toml: missing key 'project' at line 1, column 1"},
      {dir / "version.toml", CoreErrorKind::InvalidConfig,
       "invalid configuration: unsupported config version 2, expected 1"},
  };
  for (const auto& c : cases) {
    // Both loaders must meet the same expectations, so kind and text may not depend on the thread
    // that reads.
    for (const bool async : {false, true}) {
      auto result = async ? load_config_async(c.path) : load_config_file(c.path);
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().kind(), c.kind) << c.path;
      EXPECT_EQ(result.error().display(), c.display) << c.path;
    }
  }
}

}  // namespace
}  // namespace lingrove
