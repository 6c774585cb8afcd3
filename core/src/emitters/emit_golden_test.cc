// Golden files: the scaffold's sample catalogues (both syntaxes) and a catalogue of cases the
// writers must escape, compiled and emitted to icu_v1, icu_v2, fluent, rust_keys, the XLIFF
// versions and both Qt Linguist layouts. The expected files and warnings are under
// tests/data/emit/<case>/<target>/, with the time as <TIME>.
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

using golden::compile_case;
using golden::GoldenCase;
using golden::kGoldenDir;
using golden::read_file;

TargetOutput emit(const CompiledProject& project, TargetFormat format) {
  TargetConfig target;
  target.id = std::string(target_format_name(format));
  target.format = format;
  switch (format) {
    case TargetFormat::IcuV1: return *emit_icu(project, target, 1);
    case TargetFormat::IcuV2: return *emit_icu(project, target, 2);
    case TargetFormat::Fluent: return emit_fluent(project, target);
    case TargetFormat::XliffV1: return *emit_xliff_v1(project, target);
    case TargetFormat::XliffV2: return *emit_xliff2(project, target, "2.0", format);
    case TargetFormat::XliffV21: return *emit_xliff2(project, target, "2.1", format);
    case TargetFormat::XliffV22: return *emit_xliff2(project, target, "2.2", format);
    case TargetFormat::QtTsId: return *emit_qt_ts(project, target, QtTsVariant::IdBased);
    case TargetFormat::QtTsContext: return *emit_qt_ts(project, target, QtTsVariant::ContextBased);
    default: return emit_rust_keys(project, target);
  }
}

TEST(EmitGolden, FilesAndWarningsOfEachTarget) {
  const bool update = std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr;
  const GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}},
      {"edge", SourceFormat::IcuV2, {"en", "de"}},
  };
  for (const GoldenCase& c : cases) {
    const CompiledProject project = compile_case(c);
    for (TargetFormat format : {TargetFormat::IcuV1, TargetFormat::IcuV2, TargetFormat::Fluent, TargetFormat::RustKeys,
                                TargetFormat::XliffV1, TargetFormat::XliffV2, TargetFormat::XliffV21,
                                TargetFormat::XliffV22, TargetFormat::QtTsId, TargetFormat::QtTsContext}) {
      const TargetOutput out = emit(project, format);
      EXPECT_EQ(out.target_id, target_format_name(format));
      EXPECT_EQ(out.format, format);
      const std::filesystem::path dir = kGoldenDir / c.name / std::string(target_format_name(format));
      std::string warnings;
      for (const Diagnostic& d : out.diagnostics) warnings += d.display() + "\n";
      if (update) {
        std::filesystem::create_directories(dir);
        for (const EmittedFile& file : out.files) std::ofstream(dir / file.path, std::ios::binary) << test_projects::normalized(file.contents);
        std::ofstream(dir / "diagnostics.txt", std::ios::binary) << warnings;
        continue;
      }
      const std::string where = c.name + "/" + std::string(target_format_name(format));
      std::set<std::filesystem::path> expected_files;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != "diagnostics.txt") expected_files.insert(entry.path().filename());
      }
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
