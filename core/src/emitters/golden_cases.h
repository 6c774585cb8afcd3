// The golden-file cases of the emitter tests: the scaffold's sample catalogues (both syntaxes) and
// catalogues kept under tests/data/emit/<case>/source/, compiled as a build would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "config/scaffold.h"
#include "emitters/test_projects.h"

namespace lingrove::golden {

inline const std::filesystem::path kGoldenDir = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GoldenCase {
  std::string name;
  SourceFormat format;
  std::vector<std::string> locales;
};

// A case with a source/ folder reads <locale>.<ext> from it; the others use the scaffold samples
// (en and es).
inline CompiledProject compile_case(const GoldenCase& c) {
  LingroveConfig config = default_project_config("app", c.format);
  config.project.locales = c.locales;
  const std::string ext(source_format_extension(c.format));
  const std::filesystem::path source_dir = kGoldenDir / c.name / "source";
  GroupedSources grouped;
  for (const std::string& tag : c.locales) {
    std::string text;
    std::string path;
    if (std::filesystem::is_directory(source_dir)) {
      text = read_file(source_dir / (tag + "." + ext));
      path = "locales/" + tag + "." + ext;
    } else {
      text = std::string(tag == "en" ? sample_catalogue_en(c.format) : sample_catalogue_es(c.format));
      path = "locales/" + tag + "/main." + ext;
    }
    grouped[tag] = {SourceFile{path, std::move(text)}};
  }
  Result<CompiledProject> project = parse_sources(config.project, std::move(grouped));
  EXPECT_TRUE(project.ok());
  EXPECT_TRUE(project->diagnostics.empty()) << project->diagnostics.front().display();
  return std::move(project).value();
}

// Compares a target's files (their whole tree, by relative path) and warnings with those under
// `dir`; with `update` set, rewrites `dir` from them instead.
inline void expect_golden_tree(const std::filesystem::path& dir, const TargetOutput& out, bool update,
                               const std::string& where) {
  std::string warnings;
  for (const Diagnostic& d : out.diagnostics) warnings += d.display() + "\n";
  if (update) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const EmittedFile& file : out.files) {
      std::filesystem::create_directories((dir / file.path).parent_path());
      std::ofstream(dir / file.path, std::ios::binary) << test_projects::normalized(file.contents);
    }
    std::ofstream(dir / "diagnostics.txt", std::ios::binary) << warnings;
    return;
  }
  std::map<std::filesystem::path, std::string> expected;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "diagnostics.txt") continue;
    expected[entry.path().lexically_relative(dir)] = read_file(entry.path());
  }
  std::map<std::filesystem::path, std::string> emitted;
  for (const EmittedFile& file : out.files) emitted[file.path] = test_projects::normalized(file.contents);
  EXPECT_EQ(emitted, expected) << where;
  EXPECT_EQ(warnings, read_file(dir / "diagnostics.txt")) << where;
}

}  // namespace lingrove::golden
