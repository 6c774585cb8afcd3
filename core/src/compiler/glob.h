// Shell-style path patterns for the source include list.
//
// Syntax: `*` any run of characters, `?` one character, `[...]` a character class (`[!...]` or
// `[^...]` negated, `a-z` ranges, a leading `]` taken literally), `{a,b}` alternatives (which may
// nest), `\` escapes the next character, and `**` as a whole path component for any number of
// directories: `**/x` also matches a top-level `x`, `a/**/b` also matches `a/b`. Matching is
// case-sensitive and `*` and `?` also match "/", so `*.txt` takes `sub/notes.txt` too.
//
// Patterns compile to a small automaton that is run by simulation, so matching is linear in the
// path for a given pattern and never backtracks, whatever the pattern.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace lingrove {

class Glob {
 public:
  // The compiled pattern, or the reason it does not compile.
  static Result<Glob, std::string> compile(std::string_view pattern);

  const std::string& pattern() const { return pattern_; }
  // `path` uses "/" between components.
  bool matches(std::string_view path) const;

 private:
  enum class Op : std::uint8_t { Char, AnyChar, Class, Split, Match };
  struct State {
    Op op;
    char32_t ch = 0;           // Char
    std::uint32_t index = 0;   // Class: position in classes_
    std::uint32_t out = 0;     // next state (the first branch of a Split)
    std::uint32_t out2 = 0;    // second branch of a Split
  };
  struct ClassRange {
    char32_t low;
    char32_t high;
  };
  struct CharClass {
    bool negated = false;
    std::vector<ClassRange> ranges;
  };
  class Compiler;

  bool class_matches(std::uint32_t index, char32_t c) const;

  std::string pattern_;
  std::vector<State> states_;
  std::vector<CharClass> classes_;
  std::uint32_t start_ = 0;
};

// Matches when any of its patterns matches.
class GlobSet {
 public:
  void add(Glob glob) { globs_.push_back(std::move(glob)); }
  bool empty() const { return globs_.empty(); }
  bool matches(std::string_view path) const;

 private:
  std::vector<Glob> globs_;
};

}  // namespace lingrove
