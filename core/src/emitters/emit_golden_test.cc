// Golden files: the scaffold's sample catalogues (both syntaxes) and a catalogue of cases the
// writers must escape, compiled and emitted to every target built so far, plus small catalogues
// for single families. The expected files and warnings are under tests/data/emit/<case>/<target>/,
// with the time as <TIME>.
// LINGROVE_UPDATE_GOLDEN=1 rewrites them from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "emitters/emitters.h"
#include "emitters/golden_cases.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using golden::kGoldenDir;
using golden::read_file;

// A golden case and the targets it is emitted to.
struct GoldenCase {
  // Also the name of the directory under kGoldenDir that holds the expected output.
  std::string name;
  SourceFormat format;
  std::vector<std::string> locales;
  // Each format listed needs its own directory of expected files for the case.
  std::vector<TargetFormat> formats;
};

// A format added here is emitted for each case that uses the list. Without an expected directory
// the directory iterator throws, so an update run has to come first.
const std::vector<TargetFormat> kEveryTarget = {
    TargetFormat::IcuV1,          TargetFormat::IcuV2,      TargetFormat::Fluent,     TargetFormat::RustKeys,
    TargetFormat::GettextPo,      TargetFormat::GettextPot, TargetFormat::JavaProperties, TargetFormat::Toml,
    TargetFormat::Csv,            TargetFormat::Tsv,        TargetFormat::Yaml,       TargetFormat::RubyI18n,
    TargetFormat::NetteNeon,      TargetFormat::GoI18nJson, TargetFormat::GoI18nToml, TargetFormat::XliffV1,
    TargetFormat::XliffV2,        TargetFormat::XliffV21,   TargetFormat::XliffV22,   TargetFormat::QtTsId,
    TargetFormat::QtTsContext,
    TargetFormat::I18next,        TargetFormat::VueI18nJson, TargetFormat::VueI18nYaml,
    TargetFormat::AngularTranslateJson, TargetFormat::NextIntl, TargetFormat::ReactIntlJson,
    TargetFormat::ChromeJson,     TargetFormat::LaravelJson, TargetFormat::PhpArray, TargetFormat::FlutterArb,
};

// The web and app formats, for the case of their own awkward texts.
const std::vector<TargetFormat> kWebTargets = {
    TargetFormat::I18next,     TargetFormat::VueI18nJson,   TargetFormat::VueI18nYaml, TargetFormat::AngularTranslateJson,
    TargetFormat::NextIntl,    TargetFormat::ReactIntlJson, TargetFormat::ChromeJson,  TargetFormat::LaravelJson,
    TargetFormat::PhpArray,    TargetFormat::FlutterArb,
};

// Drops the list of formats, which golden's own case type is not given here; compiling does not
// depend on the targets.
CompiledProject compile_case(const GoldenCase& c) { return golden::compile_case({c.name, c.format, c.locales}); }

// Uses the format's name as the target id and leaves the rest of the configuration at its
// defaults, so the golden files record default behaviour.
TargetOutput emit(const CompiledProject& project, TargetFormat format) {
  TargetConfig target;
  target.id = std::string(target_format_name(format));
  target.format = format;
  Result<TargetOutput> out = emit_target(project, target);
  EXPECT_TRUE(out.ok()) << target.id;
  return std::move(out).value();
}

TEST(EmitGolden, FilesAndWarningsOfEachTarget) {
  // Being set is what counts: an empty value or 0 also switches to rewriting.
  const bool update = std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr;
  const GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}, kEveryTarget},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}, kEveryTarget},
      {"edge", SourceFormat::IcuV2, {"en", "de"}, kEveryTarget},
      {"text_examples", SourceFormat::IcuV2, {"en", "ru", "ja"},
       {TargetFormat::GettextPo, TargetFormat::GettextPot, TargetFormat::JavaProperties, TargetFormat::Toml,
        TargetFormat::Csv, TargetFormat::Tsv, TargetFormat::Yaml, TargetFormat::RubyI18n, TargetFormat::NetteNeon,
        TargetFormat::GoI18nJson, TargetFormat::GoI18nToml}},
  };
  for (const GoldenCase& c : cases) {
    // Compiled once per case and shared by its formats, so an emitter that left state behind in
    // the project would show up in the next format's output.
    const CompiledProject project = compile_case(c);
    for (TargetFormat format : c.formats) {
      const TargetOutput out = emit(project, format);
      EXPECT_EQ(out.target_id, target_format_name(format));
      EXPECT_EQ(out.format, format);
      const std::filesystem::path dir = kGoldenDir / c.name / std::string(target_format_name(format));
      // One warning per line in the order reported, so a mere change of order fails the comparison
      // as well.
      std::string warnings;
      for (const Diagnostic& d : out.diagnostics) warnings += d.display() + "\n";
      // Rewriting does not delete anything. A file that a target no longer emits stays in the
      // directory and fails the comparison of file names on the next normal run, until it is
      // removed by hand.
      if (update) {
        std::filesystem::create_directories(dir);
        for (const EmittedFile& file : out.files) {
          // An emitted path may have directories of its own, which must exist before the stream
          // can create the file.
          std::filesystem::create_directories((dir / file.path).parent_path());
          // The normalized text is what gets stored, so the comparison below normalizes the
          // emitted side only. Binary mode keeps line ends as emitted.
          std::ofstream(dir / file.path, std::ios::binary) << test_projects::normalized(file.contents);
        }
        std::ofstream(dir / "diagnostics.txt", std::ios::binary) << warnings;
        continue;
      }
      const std::string where = c.name + "/" + std::string(target_format_name(format));
      std::set<std::filesystem::path> expected_files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // diagnostics.txt is written by this test and not by a target, so it must not count as an
        // expected file.
        if (entry.is_regular_file() && entry.path().filename() != "diagnostics.txt") {
          expected_files.insert(std::filesystem::relative(entry.path(), dir));
        }
      }
      std::set<std::filesystem::path> emitted_files;
      for (const EmittedFile& file : out.files) {
        emitted_files.insert(file.path);
        EXPECT_EQ(test_projects::normalized(file.contents), read_file(dir / file.path)) << where << "/" << file.path;
      }
      // The loop above looks at emitted files only; comparing the sets also catches an expected
      // file that was not emitted.
      EXPECT_EQ(emitted_files, expected_files) << where;
      EXPECT_EQ(warnings, read_file(dir / "diagnostics.txt")) << where;
    }
  }
}

}  // namespace
}  // namespace lingrove
