/*
 * Runs both TOML importers on text held in memory and compares the resulting messages, one printed
 * line each, with the expected list. The cases cover key order, comment attachment, plural forms
 * and the errors for unreadable input.
 */
#include <gtest/gtest.h>

#include "importers/text_reader_test_support.h"
#include "importers/text_readers.h"

namespace lingrove {
namespace {

using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

TEST(ImportToml, KeysInByteOrderWithTheCommentsAboveThem) {
  // Keys are written out of order on purpose. The number, the boolean and the array must vanish,
  // the doubled apostrophe must become a single one, and # must become $n. Neither title has a
  // comment, so the fallback to the last segment finds nothing for f.title.
  const std::string text =
      "# top b\n"
      "b = \"B\"\n"
      "# first line\n"
      "# second line\n"
      "a = \"Hi {name}, it''s {n, plural, one {# item} other {# items}}\"\n"
      "title = \"Top title\"\n"
      "number = 3\n"
      "flag = true\n"
      "list = [\"x\"]\n"
      "# dropped by the header\n"
      "[c]\n"
      "# inside c\n"
      "d = \"D\"\n"
      "# discarded by the blank line\n"
      "\n"
      "e = 'E'\n"
      "[f]\n"
      "title = \"F title\"\n";
  auto run = run_reader(import_toml, text);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"a = \"Hi \" $name \", it's \" {NUMBER($n): one => $n \" item\"; *other => $n \" items\";} "
                                "# first line\nsecond line",
                                "b = \"B\" # top b", "c.d = \"D\" # inside c", "c.e = \"E\"",
                                "f.title = \"F title\"", "title = \"Top title\""}));
  // A header with a comment on its line is no header to the comment scan: the last segment finds it.
  auto trailing = run_reader(import_toml, "[f] # trailing\n# through the last segment\ng = \"G\"\n");
  EXPECT_EQ(trailing.lines(), (Lines{"f.g = \"G\" # through the last segment"}));
}

TEST(ImportToml, InvalidOrTooDeepTextIsAnError) {
  auto invalid = run_reader(import_toml, "a = \n", "en", "de.toml");
  ASSERT_FALSE(invalid.result);
  EXPECT_TRUE(invalid.result.error().text().starts_with("invalid TOML de.toml: ")) << invalid.result.error().text();
  std::string dotted = "a";
  // One dotted key of 100001 segments nests without a single bracket, so the depth check has to
  // count dots too.
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  auto deep = run_reader(import_toml, dotted + " = \"x\"\n", "en", "de.toml");
  ASSERT_FALSE(deep.result);
  EXPECT_EQ(deep.result.error().text(), "invalid TOML de.toml: TOML nesting deeper than 100 levels at line 1");
  // The same kind of input gives a ConfigParse error here, where import_toml words its own
  // message.
  auto go = run_reader(import_go_i18n_toml, std::string(200, '[') + "\n", "en", "active.de.toml");
  ASSERT_FALSE(go.result);
  EXPECT_EQ(go.result.error().kind(), CoreErrorKind::ConfigParse);
}

TEST(ImportGoI18nToml, PlainStringsAndPluralTables) {
  // "described" has no plural form and must not appear, and neither may the hash in "both", whose
  // description becomes the comment.
  const std::string text =
      "plain = \"Hello {{.Name}}\"\n"
      "[only_other]\nother = \"Others {{.Count}}\"\n"
      "[both]\ndescription = \"Files\"\none = \"{{.Count}} file\"\nother = \"{{.Count}} files\"\nhash = \"sha1-x\"\n"
      "[one_only]\none = \"One\"\n"
      "[described]\ndescription = \"Nothing else\"\n";
  auto run = run_reader(import_go_i18n_toml, text);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"both = {NUMBER($Count): one => $Count \" file\"; *other => $Count \" files\";} # Files",
                                "one_only = {NUMBER($Count): one => \"One\";}", "only_other = \"Others \" $Count",
                                "plain = \"Hello \" $Name"}));
}

}  // namespace
}  // namespace lingrove
