/*
 * These tests feed the TOML scanner texts that nest too deeply or hold characters beyond ASCII in
 * places where toml++ cannot take them, and check the reported line and message. Harmless
 * look-alikes, such as brackets inside strings, must pass. One test goes through the project
 * readers instead, to show that they scan before they parse.
 */
#include "config/toml_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace lingrove {
namespace {

// The separator goes between parts only, so repeated("k", 3, ".") gives "k.k.k", a key of exactly
// three levels.
std::string repeated(std::string_view part, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

constexpr std::string_view kHead = "[project]\nname = \"x\"\nsource_locale = \"en\"\n";

TEST(TomlScan, FindsTheLineWhereTheTextNestsTooDeeply) {
  struct Case {
    std::string text;
    std::optional<std::size_t> line;
  };
  const std::size_t deep = 100'000;
  const std::vector<Case> cases = {
      {std::string(kHead), std::nullopt},
      {std::string(kHead) + repeated("k", deep, ".") + " = 1\n", 4},
      {std::string(kHead) + "[" + repeated("k", deep, ".") + "]\n", 4},
      {std::string(kHead) + "[[" + repeated("k", deep, ".") + "]]\n", 4},
      {std::string(kHead) + "k = " + std::string(deep, '[') + std::string(deep, ']') + "\n", 4},
      {std::string(kHead) + "k = " + repeated("{ a = ", deep, "") + "1" + std::string(deep, '}') + "\n", 4},
      {std::string(kHead) + "k = { " + repeated("k", deep, ".") + " = 1 }\n", 4},
      {std::string(kHead) + "k = [\n  1,\n  [ { a = " + std::string(deep, '[') + " ] } ]\n]\n", 6},
      // Quoted parts and blanks around the dots count like bare ones.
      {std::string(kHead) + repeated("\"k.k\"", 101, " . ") + " = 1\n", 4},
      // Exactly at the bound: header levels and key levels add up.
      {"[" + repeated("a", 50, ".") + "]\n" + repeated("b", 49, ".") + " = [1]\n", std::nullopt},
      {"[" + repeated("a", 50, ".") + "]\n" + repeated("b", 50, ".") + " = [1]\n", 2},
      {"[[" + repeated("a", 99, ".") + "]]\nk = 1\n", 2},
      // Dots and brackets inside strings and comments are not nesting.
      {"k = \"" + repeated("a", deep, ".") + std::string(deep, '[') + "\"\n", std::nullopt},
      {"k = '" + std::string(deep, '{') + "'\n", std::nullopt},
      {"k = \"\"\"\n" + std::string(deep, '[') + "\n\"\"\"\n", std::nullopt},
      {"k = '''" + repeated("a", deep, ".") + " = 1\n'''\n", std::nullopt},
      {"# " + repeated("a", deep, ".") + "\nk = 1.5 # " + std::string(deep, '[') + "\n", std::nullopt},
      {"k = \"\\\"" + std::string(deep, '[') + "\"\n", std::nullopt},
      {"k = [\"]\", '[', \"\"\"a\"\"\"\"\", 1979-05-27 07:32:00, # ]\n 2]\n" + repeated("k", 101, ".") + " = 1\n", 3},
  };
  for (const Case& c : cases) {
    const auto problem = scan_toml_hazards(c.text);
    // Only the start of a failing text is printed, since some cases run to hundreds of thousands
    // of characters.
    EXPECT_EQ(problem ? std::optional(problem->line) : std::nullopt, c.line) << c.text.substr(0, 200);
  }
}

TEST(TomlScan, TheProjectReadersFailWithTheLineInsteadOfCrashing) {
  const std::string text = std::string(kHead) + repeated("k", 100'000, ".") + " = 1\n";
  const auto config = config_from_toml(text);
  ASSERT_FALSE(config);
  // config_from_toml returns the bare message, while parse_config below puts "invalid
  // configuration: " before it.
  EXPECT_EQ(config.error(), "TOML nesting deeper than 100 levels at line 4");
  EXPECT_FALSE(config_draft_from_toml(text));
  EXPECT_FALSE(workspace_config_from_toml("[workspace]\nmembers = " + std::string(100'000, '[')));

  const auto parsed = parse_config(text, "lingrove.toml");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().display(), "invalid configuration: TOML nesting deeper than 100 levels at line 4");
  EXPECT_EQ(check_config_hazards(std::string(kHead)).ok(), true);
}

TEST(TomlScan, CharactersBeyondAsciiAreAllowedOnlyInStringsAndComments) {
  EXPECT_FALSE(scan_toml_hazards("k = \"Ґ\" # Ґ\n'Ґ' = '''\nҐ'''\n\"Ґ\".x = [\"Ґ\", # Ґ\n]\n"));
  // The last two texts hold a quote inside a broken scalar. The value began as a scalar, so the
  // quote opens no string and the character after it is still reported. The final literal is split
  // because the e of "es" would otherwise extend the hex escape.
  for (const std::string text : {"output = \xD2\x90ut\n", "\xD2\x90 = 1\n", "k = [1, \xC2\xA1]\n",
                                 "[a.\xD2\x90]\n", "k = 1 \xD2\x90\n",
                                 "ion =-'.\xCB\xA7\no", "vv=0act.[ts.\"\xEF\xBB\xB5" "es\" k= n\"\n"}) {
    const auto problem = scan_toml_hazards(text);
    ASSERT_TRUE(problem) << text;
    EXPECT_EQ(problem->message, "character outside a string or comment at line 1") << text;
  }
  // toml++ tests what follows a backslash for white space, beyond ASCII into undefined behaviour.
  for (const std::string text : {"k = \"\\\xD2\x90\"\n", "k = \"\"\"a \\\n  \n \xD2\x90\"\"\"\n",
                                 "\"\"\"\"\":\\\xEF\xB3\xBF\\\\\\"}) {
    const auto problem = scan_toml_hazards(text);
    ASSERT_TRUE(problem) << text;
    EXPECT_EQ(problem->message, "character beyond ASCII after a backslash at line " +
                                    std::string(text.find("  \n") != std::string::npos ? "3" : "1"))
        << text;
  }
  // In the first string the second backslash is what the first one escapes, so the character after
  // the pair is ordinary content. In the second, the first non-blank character after the
  // line-ending backslash is an ASCII x, which ends the check.
  EXPECT_FALSE(scan_toml_hazards("k = \"\\\\\xD2\x90\"\nl = \"\"\"\\\n  x\xD2\x90\"\"\"\n"));
}

}  // namespace
}  // namespace lingrove
