/*
 * Table-driven checks of the pattern language: which paths a pattern accepts, and which malformed
 * patterns are refused with which exact message. A last test covers combining patterns in a set.
 */
#include "compiler/glob.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    // A std::string rather than a literal because the last row builds its path of 200 characters.
    std::string path;
    bool matches;
  };
  const std::vector<Case> cases = {
      // A single star crosses "/"; matching is case-sensitive.
      {"*.txt", "notes.txt", true},
      {"*.txt", "sub/deep/notes.txt", true},
      {"*.txt", "notes.TXT", false},
      {"*.txt", "notes.txt.bak", false},
      {"a*b*c", "a/x/b/y/c", true},
      // Double star as a whole component.
      {"**/*.ftl", "app.ftl", true},
      {"**/*.ftl", "deep/x/more.ftl", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "ax", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"**", "anything/at/all", true},
      {"a**b", "a/x/b", true},
      // One character, classes, alternatives, escapes.
      {"?.ftl", "a.ftl", true},
      {"?.ftl", "ab.ftl", false},
      {"?", "\xC3\xA9", true},  // one scalar, two bytes
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"{en,fr}/*.ftl", "fr/app.ftl", true},
      {"{en,fr}/*.ftl", "de/app.ftl", false},
      {"x{,.bak}", "x", true},
      {"x{a,{b,c}d}", "xcd", true},
      {"x{a,{b,c}d}", "xc", false},
      {"{**/,}n.txt", "d/n.txt", true},
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"a,b", "a,b", true},
      // Catastrophic for a backtracking matcher; linear here.
      {"*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},
  };
  for (const Case& c : cases) {
    auto glob = Glob::compile(c.pattern);
    // Stops the test here, since a failed result holds no Glob to match with.
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, RejectsMalformedPatterns) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  // `[]` fails as unclosed because its "]" counts as the first member. The last row also lacks its
  // closing braces, but the nesting limit is hit before the end of the pattern is reached.
  for (const Case& c : std::vector<Case>{
           {"[a-z", "unclosed character class; missing ']'"},
           {"[]", "unclosed character class; missing ']'"},
           {"[z-a]", "invalid range; 'z' > 'a'"},
           {"{a,b", "unclosed alternate group; missing '}'"},
           {"a}", "unopened alternate group; missing '{'"},
           {"a\\", "dangling '\\'"},
           {"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{a", "too many nested alternate groups"},
       }) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_FALSE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob.error(), c.error) << c.pattern;
  }
}

TEST(GlobSet, MatchesAnyPattern) {
  GlobSet set;
  EXPECT_FALSE(set.matches("a.txt"));
  set.add(*Glob::compile("*.txt"));
  // The patterns share no extension, so each accepted path below is matched by exactly one of
  // them, and the first pattern's miss must not end the search.
  set.add(*Glob::compile("**/*.json"));
  EXPECT_TRUE(set.matches("a.txt"));
  EXPECT_TRUE(set.matches("x/a.json"));
  EXPECT_FALSE(set.matches("a.yaml"));
}

}  // namespace
}  // namespace lingrove
