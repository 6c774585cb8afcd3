/*
 * Compiles a path pattern into a nondeterministic automaton and runs it over paths. The compiler
 * decodes the pattern into characters, parses them into a tree and writes states and character
 * classes straight into the Glob's tables, where they refer to each other by index. Matching
 * decodes the path in the same way and carries the set of live states across it, one character at
 * a time. The tables are only read after compilation, and each match keeps its working state in
 * local variables.
 */
#include "compiler/glob.h"

#include <fmt/format.h>

#include "model/utf8.h"

namespace lingrove {
namespace {

// Stands for a byte that is not part of well-formed UTF-8: outside the scalar range, so only
// `?`, `*` and negated classes match it.
constexpr char32_t kInvalidByteBase = 0x110000;

// Deeper nesting than any real pattern uses; it bounds the parser's recursion.
constexpr int kMaxAlternationDepth = 32;

std::vector<char32_t> decode_lossless(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode_utf8 moves `pos`, so the starting offset is kept to find the offending byte again. A
    // stray 0xFF becomes 0x1100FF; the path is decoded by the same rule, so both sides agree on
    // the value.
    const std::size_t at = pos;
    auto scalar = decode_utf8(text, pos);
    out.push_back(scalar ? *scalar : kInvalidByteBase + static_cast<unsigned char>(text[at]));
  }
  return out;
}

// Text for error messages. A stray byte has no UTF-8 form and gives an empty string.
std::string char_text(char32_t c) {
  std::string out;
  if (c < kInvalidByteBase) append_utf8(out, c);
  return out;
}

}  // namespace

// Parses the pattern into a tree of sequences and alternatives, then builds the automaton from
// the back so that every piece knows the state that follows it.
class Glob::Compiler {
 public:
  Compiler(Glob& glob, std::string_view pattern) : glob_(glob), chars_(decode_lossless(pattern)) {}

  Result<std::uint32_t, std::string> run() {
    // Depth 0 means outside any group, and the start of the pattern counts as the start of a path
    // component.
    auto root = parse_sequence(0, true);
    if (!root) return std::move(root).error();
    // The accepting state is pushed first because building runs backwards: each piece needs the
    // index of its successor. The index returned in the end is the entry state.
    const std::uint32_t match = push({Op::Match});
    return build_sequence(*root, match);
  }

 private:
  struct Node;
  using Sequence = std::vector<Node>;
  enum class Kind : std::uint8_t { Literal, AnyChar, Star, Directories, Class, Alternation };
  // `ch` is used only by Literal, `class_index` only by Class and `branches` only by Alternation.
  // Node is declared ahead of its definition because it contains sequences of itself.
  struct Node {
    Kind kind;
    char32_t ch = 0;
    std::uint32_t class_index = 0;
    std::vector<Sequence> branches;
  };
  static Node make(Kind kind, char32_t ch = 0) {
    Node node;
    node.kind = kind;
    node.ch = ch;
    return node;
  }

  bool at_end() const { return pos_ >= chars_.size(); }
  // Gives 0 at the end, which equals none of the characters it is compared with, so callers may
  // look ahead without a bounds check.
  char32_t peek() const { return pos_ < chars_.size() ? chars_[pos_] : char32_t{0}; }

  // Reads up to the end of the pattern, or inside an alternation up to its next "," or "}".
  Result<Sequence, std::string> parse_sequence(int depth, bool component_start) {
    Sequence seq;
    while (!at_end()) {
      const char32_t c = peek();
      // The separator is left unread so that the caller can tell "," from "}". At depth 0 a comma
      // is an ordinary character, while a "}" has no group to close.
      if (depth > 0 && (c == ',' || c == '}')) break;
      if (c == '}') return std::string("unopened alternate group; missing '{'");
      ++pos_;
      bool next_component_start = false;
      switch (c) {
        case '*':
          if (peek() == '*') {
            ++pos_;
            if (component_start && !at_end() && peek() == '/') {
              ++pos_;
              seq.push_back(make(Kind::Directories));
              next_component_start = true;
              break;
            }
            // Elsewhere "**" is an ordinary star: a single star crosses "/" already.
          }
          seq.push_back(make(Kind::Star));
          break;
        case '?':
          seq.push_back(make(Kind::AnyChar));
          break;
        case '[': {
          auto index = parse_class();
          if (!index) return std::move(index).error();
          Node node = make(Kind::Class);
          node.class_index = *index;
          seq.push_back(std::move(node));
          break;
        }
        case '{': {
          // Checked before recursing: the 33rd nested "{" is refused.
          if (depth + 1 > kMaxAlternationDepth) return std::string("too many nested alternate groups");
          Node node = make(Kind::Alternation);
          for (;;) {
            auto branch = parse_sequence(depth + 1, component_start);
            if (!branch) return std::move(branch).error();
            node.branches.push_back(std::move(*branch));
            if (at_end()) return std::string("unclosed alternate group; missing '}'");
            // The branch stopped before the end of the pattern, so this character can only be ","
            // or "}".
            const char32_t separator = chars_[pos_++];
            if (separator == '}') break;
          }
          seq.push_back(std::move(node));
          break;
        }
        case '\\':
          if (at_end()) return std::string("dangling '\\'");
          // Whatever follows the backslash becomes a literal, so `\{` opens no group and `\,` ends
          // no branch.
          seq.push_back(make(Kind::Literal, chars_[pos_++]));
          break;
        default:
          seq.push_back(make(Kind::Literal, c));
          next_component_start = c == '/';
          break;
      }
      component_start = next_component_start;
    }
    return seq;
  }

  // After "[": the members up to the closing "]".
  Result<std::uint32_t, std::string> parse_class() {
    CharClass cls;
    if (!at_end() && (peek() == '!' || peek() == '^')) {
      cls.negated = true;
      ++pos_;
    }
    // A "]" in first place is a member, not the end: `[]]` matches "]", while `[]` runs on to the
    // end of the pattern and is reported as unclosed.
    bool first = true;
    for (;;) {
      if (at_end()) return std::string("unclosed character class; missing ']'");
      const char32_t low = chars_[pos_++];
      if (low == ']' && !first) break;
      first = false;
      // A "-" forms a range only if a character other than "]" follows it. In `[a-c]` this reads
      // "c" and skips two characters; in `[a-]` both "a" and "-" become single members, stored as
      // ranges of length one.
      if (peek() == '-' && pos_ + 1 < chars_.size() && chars_[pos_ + 1] != ']') {
        const char32_t high = chars_[pos_ + 1];
        pos_ += 2;
        if (low > high) return fmt::format("invalid range; '{}' > '{}'", char_text(low), char_text(high));
        cls.ranges.push_back({low, high});
      } else {
        cls.ranges.push_back({low, low});
      }
    }
    glob_.classes_.push_back(std::move(cls));
    return static_cast<std::uint32_t>(glob_.classes_.size() - 1);
  }

  // States are named by index because the vector may move its elements as it grows.
  std::uint32_t push(State state) {
    glob_.states_.push_back(state);
    return static_cast<std::uint32_t>(glob_.states_.size() - 1);
  }

  // A loop that consumes any run of characters, then continues at `next`.
  std::uint32_t build_star(std::uint32_t next) {
    const std::uint32_t loop = push({Op::Split, 0, 0, 0, next});
    const std::uint32_t any = push({Op::AnyChar, 0, 0, loop});
    // The two states point at each other, so the first is pushed with a placeholder and completed
    // here. Its second branch leaves the loop, which lets a star match nothing.
    glob_.states_[loop].out = any;
    return loop;
  }

  std::uint32_t build_sequence(const Sequence& seq, std::uint32_t next) {
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) next = build_node(*it, next);
    return next;
  }

  std::uint32_t build_node(const Node& node, std::uint32_t next) {
    switch (node.kind) {
      case Kind::Literal:
        return push({Op::Char, node.ch, 0, next});
      case Kind::AnyChar:
        return push({Op::AnyChar, 0, 0, next});
      case Kind::Class:
        return push({Op::Class, 0, node.class_index, next});
      case Kind::Star:
        return build_star(next);
      case Kind::Directories: {
        // Nothing, or any run of characters ending in "/".
        const std::uint32_t slash = push({Op::Char, U'/', 0, next});
        return push({Op::Split, 0, 0, build_star(slash), next});
      }
      case Kind::Alternation: {
        std::vector<std::uint32_t> starts;
        starts.reserve(node.branches.size());
        // All branches continue at the same state. An empty branch adds no state and yields `next`
        // itself, so `x{,.bak}` matches "x".
        for (const auto& branch : node.branches) starts.push_back(build_sequence(branch, next));
        std::uint32_t chain = starts.back();
        // Each split has two exits, so n branches need n - 1 of them: for three, the last two are
        // joined first and the first is put in front. A single branch needs none. The parser
        // stores at least one branch, so back() is valid.
        for (std::size_t i = starts.size() - 1; i-- > 0;) chain = push({Op::Split, 0, 0, starts[i], chain});
        return chain;
      }
    }
    return next;
  }

  Glob& glob_;
  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
};

Result<Glob, std::string> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  Compiler compiler(glob, pattern);
  auto start = compiler.run();
  // On failure the partly filled Glob is dropped with this scope; callers see only the reason.
  if (!start) return std::move(start).error();
  glob.start_ = *start;
  return glob;
}

bool Glob::class_matches(std::uint32_t index, char32_t c) const {
  const CharClass& cls = classes_[index];
  bool found = false;
  for (const ClassRange& range : cls.ranges) {
    if (range.low <= c && c <= range.high) {
      found = true;
      break;
    }
  }
  return found != cls.negated;
}

bool Glob::matches(std::string_view path) const {
  // Classic state-set simulation: every state is visited at most once per character.
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> next;
  // Holds the generation in which a state was last added. Raising `generation` empties the set
  // without touching the vector.
  std::vector<std::uint32_t> seen(states_.size(), 0);
  std::vector<std::uint32_t> stack;
  std::uint32_t generation = 1;

  // Adds a state after following splits, which consume nothing, so the lists hold only consuming
  // states and Match. The `seen` check keeps a state reached by several routes from being listed
  // twice; without it the lists could grow with every character.
  const auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t state) {
    stack.push_back(state);
    while (!stack.empty()) {
      const std::uint32_t s = stack.back();
      stack.pop_back();
      if (seen[s] == generation) continue;
      seen[s] = generation;
      if (states_[s].op == Op::Split) {
        stack.push_back(states_[s].out2);
        stack.push_back(states_[s].out);
      } else {
        list.push_back(s);
      }
    }
  };

  add(current, start_);
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t at = pos;
    auto scalar = decode_utf8(path, pos);
    const char32_t c = scalar ? *scalar : kInvalidByteBase + static_cast<unsigned char>(path[at]);
    // Must come before the first add for this character, or states already seen in the previous
    // step would be skipped.
    ++generation;
    next.clear();
    for (const std::uint32_t s : current) {
      const State& state = states_[s];
      const bool consumes = (state.op == Op::Char && state.ch == c) || state.op == Op::AnyChar ||
                            (state.op == Op::Class && class_matches(state.index, c));
      if (consumes) add(next, state.out);
    }
    current.swap(next);
    if (current.empty()) return false;
  }
  // Match counts only once the whole path is consumed, so `*.txt` rejects `notes.txt.bak`. For an
  // empty path the loop never runs and the states reachable from the start decide.
  for (const std::uint32_t s : current) {
    if (states_[s].op == Op::Match) return true;
  }
  return false;
}

bool GlobSet::matches(std::string_view path) const {
  for (const Glob& glob : globs_) {
    if (glob.matches(path)) return true;
  }
  // Also the answer for a set without patterns: it matches nothing.
  return false;
}

}  // namespace lingrove
