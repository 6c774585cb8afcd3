// Golden files of the platform targets (Android, Compose, RESX/RESW, WPF, RC, RESJSON, WiX, DTD):
// the scaffold samples, the escaping catalogue and a Fluent catalogue of the platform cases
// (attributes, comments, plurals, names that clash, region and script directories), each emitted
// to every target. Expected trees are under tests/data/emit/<case>/<target id>/ with the time as
// <TIME>; LINGROVE_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "emitters/platform/android.h"
#include "emitters/golden_cases.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using golden::compile_case;
using golden::GoldenCase;
using golden::kGoldenDir;
using golden::read_file;

// Compiles each golden case once, emits it to each listed target and holds the result against a
// tree on disk. emit() turns a PlatformTarget into a TargetConfig and picks the emitter by format.
// The emitted files are compared as one map from relative path to contents, and the diagnostics as
// one text kept in diagnostics.txt beside them. With the update variable set, the same loop writes
// that tree instead of comparing it.
struct PlatformTarget {
  // Also names the directory of the expected tree, so two targets must not share an id even when
  // they share a format, as the two Android ones do.
  std::string id;
  TargetFormat format;
  AndroidPluralStyle style = AndroidPluralStyle::Icu;
};

// The dereferenced calls return a result that can hold an error, such as the one emit_resjson
// gives for invalid UTF-8, so the cases must be ones these formats can write. A format without a
// case of its own goes to the DTD emitter.
TargetOutput emit(const CompiledProject& project, const PlatformTarget& t) {
  TargetConfig target;
  target.id = t.id;
  target.format = t.format;
  target.plural_style = t.style;
  switch (t.format) {
    case TargetFormat::AndroidXml: return emit_android_xml(project, target);
    case TargetFormat::ComposeResources: return emit_compose_resources(project, target);
    case TargetFormat::DotnetResx: return emit_resx(project, target, false);
    case TargetFormat::WindowsResw: return emit_resx(project, target, true);
    case TargetFormat::WpfXaml: return *emit_wpf_xaml(project, target);
    case TargetFormat::WindowsRc: return emit_windows_rc(project, target);
    case TargetFormat::WindowsResjson: return *emit_resjson(project, target);
    case TargetFormat::WixWxl: return *emit_wix_wxl(project, target);
    default: return emit_mozilla_dtd(project, target);
  }
}

TEST(PlatformGolden, FilesAndWarningsOfEachTarget) {
  // Only the presence of the variable counts: a value of 0 also rewrites the trees.
  const bool update = std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr;
  const GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}},
      {"edge", SourceFormat::IcuV2, {"en", "de"}},
      {"platform", SourceFormat::Fluent, {"en", "de", "es-419", "zh-Hant", "sr-Latn-RS", "pt-BR"}},
  };
  const PlatformTarget targets[] = {
      {"android_xml", TargetFormat::AndroidXml},
      {"android_xml_plurals", TargetFormat::AndroidXml, AndroidPluralStyle::PluralsXml},
      {"compose_resources", TargetFormat::ComposeResources},
      {"dotnet_resx", TargetFormat::DotnetResx},
      {"windows_resw", TargetFormat::WindowsResw},
      {"wpf_xaml", TargetFormat::WpfXaml},
      {"windows_rc", TargetFormat::WindowsRc},
      {"windows_resjson", TargetFormat::WindowsResjson},
      {"wix_wxl", TargetFormat::WixWxl},
      {"mozilla_dtd", TargetFormat::MozillaDtd},
  };
  for (const GoldenCase& c : cases) {
    const CompiledProject project = compile_case(c);
    for (const PlatformTarget& t : targets) {
      const TargetOutput out = emit(project, t);
      EXPECT_EQ(out.target_id, t.id);
      EXPECT_EQ(out.format, t.format);
      const std::filesystem::path dir = kGoldenDir / c.name / t.id;
      std::string warnings;
      for (const Diagnostic& d : out.diagnostics) warnings += d.display() + "\n";
      if (update) {
        // Clears the old tree first; a file the target no longer emits would otherwise stay and be
        // expected by the next comparing run.
        std::filesystem::remove_all(dir);
        for (const EmittedFile& file : out.files) {
          std::filesystem::create_directories((dir / file.path).parent_path());
          std::ofstream(dir / file.path, std::ios::binary) << test_projects::normalized(file.contents);
        }
        // Needed when the target emitted no files, since the loop above then created no directory
        // for diagnostics.txt.
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "diagnostics.txt", std::ios::binary) << warnings;
        continue;
      }
      const std::string where = c.name + "/" + t.id;
      std::map<std::filesystem::path, std::string> expected;
      // Throws when the directory does not exist, so a new case or target needs an updating run
      // first.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // The warnings are compared on their own below; kept here, they would count as a file that
        // was not emitted.
        if (!entry.is_regular_file() || entry.path().filename() == "diagnostics.txt") continue;
        expected[entry.path().lexically_relative(dir)] = read_file(entry.path());
      }
      std::map<std::filesystem::path, std::string> emitted;
      for (const EmittedFile& file : out.files) emitted[file.path] = test_projects::normalized(file.contents);
      // Comparing whole maps catches a missing file and an extra one as well as changed contents.
      EXPECT_EQ(emitted, expected) << where;
      EXPECT_EQ(warnings, read_file(dir / "diagnostics.txt")) << where;
    }
  }
}

}  // namespace
}  // namespace lingrove
