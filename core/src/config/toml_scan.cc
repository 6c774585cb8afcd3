#include "config/toml_scan.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace lingrove {
namespace {

enum class ProblemKind : std::uint8_t { Nesting, Stray, AfterBackslash };

// A lenient TOML scanner that follows only what adds depth: keys, headers, arrays and inline
// tables, with strings and comments skipped so that brackets and dots inside them do not count.
// Recursion is bounded by the limit, since the scan stops at the first level beyond it.
class TomlScanner {
 public:
  TomlScanner(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

  std::optional<TomlScanProblem> run() {
    std::size_t base = 0;  // levels of the current table header
    while (p_ < s_.size() && !problem_) {
      skip_blank();
      if (p_ >= s_.size()) break;
      const char c = s_[p_];
      if (c == '\n') {
        ++p_;
        continue;
      }
      if (c == '#') {
        skip_to_line_end();
        continue;
      }
      if (c == '[') {
        ++p_;
        const bool array = p_ < s_.size() && s_[p_] == '[';
        if (array) ++p_;
        // An element of an array of tables sits one level below the array.
        base = key() + (array ? 1 : 0);
        if (over(base)) break;
        skip_to_line_end();
        continue;
      }
      const std::size_t parts = key();
      if (over(base + parts)) break;
      skip_blank();
      if (parts > 0 && p_ < s_.size() && s_[p_] == '=') {
        ++p_;
        value(base + parts);
      }
      if (!problem_) skip_to_line_end();
    }
    if (!problem_) return std::nullopt;
    const auto line =
        1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(problem_->at), '\n'));
    if (problem_->kind == ProblemKind::Stray) {
      return TomlScanProblem{line, "character outside a string or comment at line " + std::to_string(line)};
    }
    if (problem_->kind == ProblemKind::AfterBackslash) {
      return TomlScanProblem{line, "character beyond ASCII after a backslash at line " + std::to_string(line)};
    }
    return TomlScanProblem{line, "TOML nesting deeper than " + std::to_string(limit_) + " levels at line " +
                                     std::to_string(line)};
  }

 private:
  bool over(std::size_t depth) {
    if (depth > limit_ && !problem_) problem_ = Problem{std::min(p_, s_.size()), ProblemKind::Nesting};
    return problem_.has_value();
  }

  // TOML allows characters beyond ASCII only in strings and comments. toml++ reaches undefined
  // behaviour on some of them elsewhere (its white-space test for U+00A1 to U+0499 falls into an
  // unreachable branch), so the scan reports them itself.
  bool stray(std::size_t at, ProblemKind kind = ProblemKind::Stray) {
    if (static_cast<unsigned char>(s_[at]) < 0x80) return false;
    if (!problem_) problem_ = Problem{at, kind};
    return true;
  }

  static bool is_bare_key_char(char c) {
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': case '.': case '=': case '#': case '[': case ']':
      case '{': case '}': case ',': case '"': case '\'':
        return false;
      default:
        return true;
    }
  }

  void skip_blank() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }

  // Blanks, line breaks and comments, as arrays allow between their elements.
  void skip_blank_lines() {
    for (;;) {
      skip_blank();
      if (p_ < s_.size() && s_[p_] == '\n') {
        ++p_;
      } else if (p_ < s_.size() && s_[p_] == '#') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else {
        return;
      }
    }
  }

  // To the next line break, past any strings on the way (a multi-line string may hold one).
  void skip_to_line_end() {
    while (p_ < s_.size() && s_[p_] != '\n') {
      if (s_[p_] == '#') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
        return;
      }
      if (s_[p_] == '"' || s_[p_] == '\'') {
        skip_string();
      } else if (stray(p_)) {
        return;
      } else {
        ++p_;
      }
    }
  }

  // Past a backslash in a basic string and what it escapes. toml++ tests the character after the
  // backslash, and after a line-ending backslash every character up to the next non-blank one,
  // for white space, which is where it meets its undefined behaviour; false when such a
  // character is beyond ASCII.
  bool escape() {
    ++p_;
    if (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) {
      while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
      return p_ >= s_.size() || !stray(p_, ProblemKind::AfterBackslash);
    }
    if (p_ < s_.size() && stray(p_, ProblemKind::AfterBackslash)) return false;
    p_ = std::min(p_ + 1, s_.size());
    return true;
  }

  // A basic or literal string, single- or multi-line; an unterminated one ends the text or line.
  void skip_string() {
    const char quote = s_[p_];
    const bool basic = quote == '"';
    if (s_.compare(p_, 3, std::string(3, quote)) == 0) {
      p_ += 3;
      while (p_ < s_.size()) {
        if (basic && s_[p_] == '\\') {
          if (!escape()) return;
          continue;
        }
        if (s_[p_] == quote && s_.compare(p_, 3, std::string(3, quote)) == 0) {
          p_ += 3;
          // Up to two more quotes belong to the content.
          for (int extra = 0; extra < 2 && p_ < s_.size() && s_[p_] == quote; ++extra) ++p_;
          return;
        }
        ++p_;
      }
      p_ = std::min(p_, s_.size());
      return;
    }
    ++p_;
    while (p_ < s_.size() && s_[p_] != '\n') {
      if (basic && s_[p_] == '\\') {
        if (!escape()) return;
        continue;
      }
      if (s_[p_] == quote) {
        ++p_;
        return;
      }
      ++p_;
    }
  }

  // A dotted key; returns the number of its parts (0 when there is no key here).
  std::size_t key() {
    std::size_t parts = 0;
    for (;;) {
      skip_blank();
      if (p_ >= s_.size()) return parts;
      const char c = s_[p_];
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_bare_key_char(c)) {
        while (p_ < s_.size() && is_bare_key_char(s_[p_]) && !stray(p_)) ++p_;
        if (problem_) return parts;
      } else {
        return parts;
      }
      ++parts;
      // Checked per part, so that a long key stops the scan where it becomes too deep.
      if (parts > limit_) return parts;
      skip_blank();
      if (p_ >= s_.size() || s_[p_] != '.') return parts;
      ++p_;
    }
  }

  // A value whose key sits `depth` levels deep.
  void value(std::size_t depth) {
    skip_blank();
    if (p_ >= s_.size()) return;
    const char c = s_[p_];
    if (c == '[') {
      if (over(depth + 1)) return;
      ++p_;
      for (;;) {
        skip_blank_lines();
        if (p_ >= s_.size()) return;
        if (s_[p_] == ']') {
          ++p_;
          return;
        }
        value(depth + 1);
        if (problem_) return;
        skip_blank_lines();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
        } else {
          // The end of the array, or text that is not TOML, which the parser will report.
          if (p_ < s_.size() && s_[p_] == ']') ++p_;
          return;
        }
      }
    }
    if (c == '{') {
      if (over(depth + 1)) return;
      ++p_;
      for (;;) {
        skip_blank_lines();
        if (p_ >= s_.size()) return;
        if (s_[p_] == '}') {
          ++p_;
          return;
        }
        const std::size_t parts = key();
        if (parts == 0 || over(depth + 1 + parts)) return;
        skip_blank();
        if (p_ >= s_.size() || s_[p_] != '=') return;
        ++p_;
        value(depth + 1 + parts);
        if (problem_) return;
        skip_blank_lines();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
        } else {
          if (p_ < s_.size() && s_[p_] == '}') ++p_;
          return;
        }
      }
    }
    if (c == '"' || c == '\'') {
      skip_string();
      return;
    }
    // A number, boolean or date, up to what ends a value; a date-time may hold a space. No
    // scalar holds a quote or a bracket, but toml++ reads a broken one on past them, so the scan
    // does too.
    while (p_ < s_.size()) {
      const char d = s_[p_];
      if (d == ',' || d == ']' || d == '}' || d == '#' || d == '\n' || stray(p_)) break;
      ++p_;
    }
  }

  std::string_view s_;
  std::size_t limit_;
  std::size_t p_ = 0;
  struct Problem {
    std::size_t at;
    ProblemKind kind;
  };
  std::optional<Problem> problem_;
};

}  // namespace

std::optional<TomlScanProblem> scan_toml_hazards(std::string_view text, std::size_t limit) {
  return TomlScanner(text, limit).run();
}

Result<void> check_config_hazards(std::string_view text) {
  if (auto problem = scan_toml_hazards(text)) return CoreError::invalid_config(std::move(problem->message));
  return {};
}

}  // namespace lingrove
