/*
 * Pins down the format numbers, their names and the default patterns, so that a reordered or
 * renamed entry fails here. The expectations go through the public functions, which also checks
 * the table behind them indirectly.
 */
#include "model/target_format.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(TargetFormat, TableIsStableAndRoundTrips) {
  ASSERT_EQ(all_target_formats().size(), 44u);
  for (std::size_t i = 0; i < kTargetFormatCount; ++i) {
    const TargetFormat f = all_target_formats()[i];
    // Position must equal number for each entry; this catches a row put in the wrong place in the
    // table.
    EXPECT_EQ(static_cast<std::size_t>(f), i);
    // Going from format to name and back would fail if two rows shared a name, because the scan
    // returns the first match.
    EXPECT_EQ(target_format_from_str(target_format_name(f)), f);
  }
  // Literal numbers at both ends and in between detect a renumbering that the loop, which compares
  // the enum with itself, would accept.
  EXPECT_EQ(static_cast<int>(TargetFormat::Fluent), 0);
  EXPECT_EQ(static_cast<int>(TargetFormat::IcuV2), 11);
  EXPECT_EQ(static_cast<int>(TargetFormat::GettextPot), 38);
  EXPECT_EQ(static_cast<int>(TargetFormat::NetteNeon), 43);
  EXPECT_EQ(target_format_name(TargetFormat::Csv), "csv");
  EXPECT_EQ(target_format_display_name(TargetFormat::Fluent), "Fluent (.ftl)");
  EXPECT_EQ(target_format_display_name(TargetFormat::IcuV1), "ICU MessageFormat v1");
  EXPECT_EQ(target_format_display_name(TargetFormat::DotnetResx), ".NET RESX (.resx)");
  EXPECT_EQ(target_format_name(TargetFormat::XliffV2), "xliff_v2");
  EXPECT_EQ(target_format_display_name(TargetFormat::XliffV2), "XLIFF 2.0 (.xlf)");
}

TEST(TargetFormat, NamesMatchExactly) {
  EXPECT_EQ(target_format_from_str("csv"), TargetFormat::Csv);
  // Covers wrong case, a leading space, hyphens for underscores, the empty string and a bare
  // prefix.
  for (const char* bad : {"CSV", " csv", "apple-xcstrings", "", "cs"}) {
    EXPECT_FALSE(target_format_from_str(bad).has_value()) << bad;
  }
  EXPECT_EQ(source_format_from_str("icu_v2"), SourceFormat::IcuV2);
  EXPECT_EQ(source_format_from_str("fluent"), SourceFormat::Fluent);
  EXPECT_FALSE(source_format_from_str("icu-v2").has_value());
  EXPECT_FALSE(source_format_from_str("ICU_V2").has_value());
  EXPECT_EQ(android_plural_style_from_str("plurals_xml"), AndroidPluralStyle::PluralsXml);
  EXPECT_FALSE(android_plural_style_from_str("plurals").has_value());
}

TEST(TargetFormat, DefaultIncludeGlobs) {
  EXPECT_EQ(default_include_globs(SourceFormat::Fluent), std::vector<std::string>{"**/*.ftl"});
  EXPECT_EQ(default_include_globs(SourceFormat::IcuV2), std::vector<std::string>{"**/*.mf2"});
}

}  // namespace
}  // namespace lingrove
