/*
 * Checks a table with one error per kind against its exact display line and its list of causes.
 * Both are compared as whole values, so a change of wording, punctuation or cause order in the
 * factories or in display() fails here.
 */
#include "model/core_error.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(CoreError, DisplayTextsAndCauses) {
  struct Case {
    // CoreError has no public constructor from a kind, so each row has to go through a factory,
    // which is the code under test.
    CoreError error;
    std::string display;
    std::vector<std::string> causes;
  };
  const std::vector<Case> cases = {
      {CoreError::io("a/b.toml", std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error at a/b.toml: No such file or directory", {"No such file or directory"}},
      {CoreError::config_parse("lingrove.toml", "expected '=' at line 1, column 5"),
       "failed to parse configuration lingrove.toml: expected '=' at line 1, column 5",
       {"expected '=' at line 1, column 5"}},
      {CoreError::config_serialize("boom"), "failed to serialize configuration: boom", {"boom"}},
      {CoreError::invalid_config("project.name cannot be empty"),
       "invalid configuration: project.name cannot be empty", {}},
      {CoreError::invalid_locale("xx_YY", "bad"), "invalid locale identifier 'xx_YY': bad", {}},
      {CoreError::invalid_glob("[", "unclosed"), "failed to parse glob pattern '[': unclosed", {"unclosed"}},
      {CoreError::target_not_found("web"), "target 'web' not found in configuration", {}},
      {CoreError::xml("x"), "XML serialization error: x", {}},
      {CoreError::json("j"), "JSON serialization error: j", {"j"}},
      {CoreError::csv("c"), "CSV serialization error: c", {"c"}},
      {CoreError::plist("p"), "plist serialization error: p", {"p"}},
      {CoreError::compilation_failed(2, 1), "compilation failed with 2 error(s) and 1 warning(s)", {}},
      {CoreError::database("d"), "database error: d", {"d"}},
      {CoreError::storage("s"), "storage error: s", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The display text is added to the failure message because a bare list of causes, often empty,
    // would not tell which row failed; the loop then goes on to the remaining rows.
    EXPECT_EQ(c.error.causes(), c.causes) << c.display;
  }
}

}  // namespace
}  // namespace lingrove
