// Golden files: the scaffold's sample catalogues (both syntaxes) and a catalogue of cases the
// writers must escape, compiled and emitted to every target built so far, and the cases of the
// Apple targets. The expected files and warnings are under tests/data/emit/<case>/<target>/, with
// the time as <TIME>.
// LINGROVE_UPDATE_GOLDEN=1 rewrites them from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "compiler/compiler.h"
#include "emitters/emitters.h"
#include "emitters/test_projects.h"
#include "config/scaffold.h"

namespace lingrove {
namespace {

const std::filesystem::path kGoldenDir = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GoldenCase {
  std::string name;
  SourceFormat format;
  std::vector<std::string> locales;
  // The targets the case is emitted to.
  std::vector<TargetFormat> targets;
  // With its own sources under <case>/source/<locale>.<ext>, else the scaffold's samples.
  bool own_sources = false;
  std::string source_locale = "en";
};

CompiledProject compile_case(const GoldenCase& c) {
  LingroveConfig config = default_project_config("app", c.format);
  config.project.locales = c.locales;
  config.project.source_locale = c.source_locale;
  const std::string ext(source_format_extension(c.format));
  GroupedSources grouped;
  for (const std::string& tag : c.locales) {
    std::string text;
    std::string path;
    if (c.own_sources) {
      text = read_file(kGoldenDir / c.name / "source" / (tag + "." + ext));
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

TargetOutput emit(const CompiledProject& project, TargetFormat format) {
  TargetConfig target;
  target.id = std::string(target_format_name(format));
  target.format = format;
  Result<TargetOutput> output = emit_target(project, target);
  EXPECT_TRUE(output.ok()) << output.error().display();
  return std::move(output).value();
}

// Every file below the directory, by its path relative to it.
std::set<std::filesystem::path> files_below(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "diagnostics.txt") {
      files.insert(entry.path().lexically_relative(dir));
    }
  }
  return files;
}

TEST(EmitGolden, FilesAndWarningsOfEachTarget) {
  const bool update = std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr;
  const std::vector<TargetFormat> every = {
      TargetFormat::IcuV1,          TargetFormat::IcuV2,        TargetFormat::Fluent,      TargetFormat::RustKeys,
      TargetFormat::AppleXcstrings, TargetFormat::AppleStrings, TargetFormat::AppleXcloc, TargetFormat::ApplePlist,
  };
  const std::vector<TargetFormat> apple = {TargetFormat::AppleXcstrings, TargetFormat::AppleStrings,
                                           TargetFormat::AppleXcloc, TargetFormat::ApplePlist};
  const GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}, every},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}, every},
      {"edge", SourceFormat::IcuV2, {"en", "de"}, every, true},
      // Plurals with two variables, number keys, a select without "other", "%" with and without
      // specifiers, comments, characters XML forbids, and a locale without entries.
      {"apple", SourceFormat::Fluent, {"en", "de", "fr", "es"}, apple, true},
      // The source locale alone: its xcloc bundle pairs the source with itself.
      {"apple-single", SourceFormat::Fluent, {"en"}, apple, true},
      // One locale that is not the source locale: its bundle has empty sources.
      {"apple-foreign", SourceFormat::Fluent, {"de"}, apple, true},
      // No locale: an empty catalog, no bundle.
      {"apple-none", SourceFormat::Fluent, {}, apple},
  };
  for (const GoldenCase& c : cases) {
    const CompiledProject project = compile_case(c);
    for (TargetFormat format : c.targets) {
      const TargetOutput out = emit(project, format);
      EXPECT_EQ(out.target_id, target_format_name(format));
      EXPECT_EQ(out.format, format);
      const std::filesystem::path dir = kGoldenDir / c.name / std::string(target_format_name(format));
      std::string warnings;
      for (const Diagnostic& d : out.diagnostics) warnings += d.display() + "\n";
      if (update) {
        std::filesystem::create_directories(dir);
        for (const EmittedFile& file : out.files) {
          std::filesystem::create_directories((dir / file.path).parent_path());
          std::ofstream(dir / file.path, std::ios::binary) << test_projects::normalized(file.contents);
        }
        std::ofstream(dir / "diagnostics.txt", std::ios::binary) << warnings;
        continue;
      }
      const std::string where = c.name + "/" + std::string(target_format_name(format));
      const std::set<std::filesystem::path> expected_files = files_below(dir);
      std::set<std::filesystem::path> emitted_files;
      for (const EmittedFile& file : out.files) {
        emitted_files.insert(file.path);
        EXPECT_EQ(test_projects::normalized(file.contents), read_file(dir / file.path)) << where << "/" << file.path;
      }
      EXPECT_EQ(emitted_files, expected_files) << where;
      EXPECT_EQ(warnings, read_file(dir / "diagnostics.txt")) << where;
    }
  }
}

}  // namespace
}  // namespace lingrove
