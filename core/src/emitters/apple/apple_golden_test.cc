// Golden files of the Apple targets: the scaffold samples, the escaping catalogue and the Apple
// cases (plurals with two variables, number keys, a select without "other", "%" with and without
// specifiers, comments, characters XML forbids, a locale without entries), and projects of one
// locale or none. Expected trees are under tests/data/emit/<case>/<target>/ with the time as
// <TIME>; LINGROVE_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emitters/apple/apple.h"
#include "emitters/golden_cases.h"

namespace lingrove {
namespace {

using golden::compile_case;
using golden::GoldenCase;
using golden::kGoldenDir;

TEST(AppleGolden, FilesAndWarningsOfEachTarget) {
  const bool update = std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr;
  const GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}},
      {"edge", SourceFormat::IcuV2, {"en", "de"}},
      {"apple", SourceFormat::Fluent, {"en", "de", "fr", "es"}},
      // The source locale alone: its xcloc bundle pairs the source with itself.
      {"apple-single", SourceFormat::Fluent, {"en"}},
      // One locale that is not the source locale: its bundle has empty sources.
      {"apple-foreign", SourceFormat::Fluent, {"de"}},
      // No locale: an empty catalog, no bundle.
      {"apple-none", SourceFormat::Fluent, {}},
  };
  using Emitter = Result<TargetOutput> (*)(const CompiledProject&, const TargetConfig&);
  const std::pair<TargetFormat, Emitter> targets[] = {
      {TargetFormat::AppleXcstrings, emit_apple_xcstrings},
      {TargetFormat::AppleStrings, emit_apple_strings},
      {TargetFormat::AppleXcloc, emit_apple_xcloc},
      {TargetFormat::ApplePlist, emit_apple_plist},
  };
  for (const GoldenCase& c : cases) {
    const CompiledProject project = compile_case(c);
    for (const auto& [format, emit] : targets) {
      TargetConfig target;
      target.id = std::string(target_format_name(format));
      target.format = format;
      const Result<TargetOutput> out = emit(project, target);
      ASSERT_TRUE(out.ok()) << out.error().display();
      EXPECT_EQ(out->target_id, target.id);
      EXPECT_EQ(out->format, format);
      golden::expect_golden_tree(kGoldenDir / c.name / target.id, *out, update, c.name + "/" + target.id);
    }
  }
}

}  // namespace
}  // namespace lingrove
