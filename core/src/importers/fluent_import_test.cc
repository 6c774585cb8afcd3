#include <gtest/gtest.h>

#include "importers/rendering.h"
#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/source_readers.h"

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

// String literals come in as their text, so that both writers quote them for their own syntax:
// a Fluent catalogue written from the import reads back as the same text, and so does an MF2 one.
TEST(ImportFluent, StringLiteralsArriveAsTheirText) {
  const char* source =
      "msg = { \"say \\\"hi\\\"\" }\n"
      "nbsp = a{\"\\u00A0\"}b\n"
      "path = C:{\"\\\\\"}dir { NUMBER($n, style: \"\\u0070ercent\") }\n"
      "-brand = {\"\\U01F600\"}\n"
      "    .short = {\"\\\\u0041\"}\n";
  auto run = text_import_testing::run_reader(import_fluent, source, "en", "app.ftl");
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(run.warnings.empty());
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"msg = lit\"say \"hi\"\"", "nbsp = \"a\" lit\"\xC2\xA0\" \"b\"",
                                                   "path = \"C:\" lit\"\\\" \"dir \" NUMBER($n style: \"percent\")"}));
  const LocaleSources& catalog = run.catalogs.entry(0).second;
  EXPECT_EQ(catalog.terms.find("brand")->value, (Pattern{StringLiteral{"\xF0\x9F\x98\x80"}}));
  EXPECT_EQ(*catalog.terms.find("brand")->attributes.find("short"), (Pattern{StringLiteral{"\\u0041"}}));

  std::vector<Diagnostic> warnings;
  const std::string fluent = render_imported_source(catalog, SourceFormat::Fluent, false, warnings);
  // Past the generated-by line.
  EXPECT_EQ(fluent.substr(fluent.find("\n\n") + 2),
            "-brand = { \"\xF0\x9F\x98\x80\" }\n"
            "    .short = { \"\\\\u0041\" }\n\n"
            "msg = { \"say \\\"hi\\\"\" }\n\n"
            "nbsp = a{ \"\xC2\xA0\" }b\n\n"
            "path = C:{ \"\\\\\" }dir { NUMBER($n, style: \"percent\") }\n\n");
  EXPECT_EQ(render_imported_source(catalog, SourceFormat::IcuV2, false, warnings),
            "msg = {|say \"hi\"|}\n\n"
            "nbsp = a{|\xC2\xA0|}b\n\n"
            "path = C:{|\\\\|}dir {$n :number style=percent}\n");
}

// A second file of a locale adds its ids after the first file's and replaces the values of ids
// the first one defined, where they stand; the first file fills the empty catalogue whole.
TEST(ImportSourceCatalogues, ASecondFileOfALocaleMergesIntoTheFirst) {
  struct Case {
    text_import_testing::ReaderFunction reader;
    const char* first_path;
    const char* first;
    const char* second_path;
    const char* second;
  };
  const Case cases[] = {
      {import_fluent, "a.ftl", "one = One\ntwo = Two\n-brand = Brand\n", "b.ftl",
       "three = Three\ntwo = Second two\n-brand = Other\n"},
      {import_icu_v2, "a.mf2", "one = One\ntwo = Two\n", "b.mf2", "three = Three\ntwo = Second two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_path);
    text_import_testing::ReaderRun run =
        text_import_testing::run_reader(c.reader, c.first, "en", c.first_path);
    ASSERT_TRUE(run.result);
    const std::filesystem::path second_path(c.second_path);
    const SharedPath second_file(second_path);
    ASSERT_TRUE(c.reader(ReaderInput{second_path, second_file, c.second, "en", SourceFormat::IcuV2}, run.catalogs,
                         run.warnings));
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"one = \"One\"", "two = \"Second two\"", "three = \"Three\""}));
    const LocaleSources& catalog = run.catalogs.entry(0).second;
    EXPECT_EQ(catalog.messages.find("one")->file, std::filesystem::path(c.first_path));
    EXPECT_EQ(catalog.messages.find("two")->file, second_path);
    if (c.reader == import_fluent) {
      ASSERT_EQ(catalog.terms.size(), 1u);
      EXPECT_EQ(catalog.terms.find("brand")->file, second_path);
    }
  }
}

}  // namespace
}  // namespace lingrove
