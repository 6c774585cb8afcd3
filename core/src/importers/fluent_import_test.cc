#include <gtest/gtest.h>

#include "importers/text_reader_test_support.h"
#include "importers/source_readers.h"

namespace lingrove {
namespace {

TEST(ImportFluent, WhatTheParserCannotReadBecomesAWarningWithFileAndLine) {
  auto run = text_import_testing::run_reader(import_fluent, "good = Good\n\nbroken = {\n\nafter = After\n", "en", "app.ftl");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"good = \"Good\"", "after = \"After\""}));
  ASSERT_FALSE(run.warnings.empty());
  EXPECT_EQ(run.warnings[0].severity, Severity::Warning);
  EXPECT_EQ(run.warnings[0].file, std::filesystem::path("app.ftl"));
  // The parser reports the line where it gave up on the entry.
  EXPECT_TRUE(run.warnings[0].line.has_value());
  EXPECT_FALSE(run.warnings[0].message.empty());
}

}  // namespace
}  // namespace lingrove
