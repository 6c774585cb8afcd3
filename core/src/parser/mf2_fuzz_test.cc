// A short, deterministic fuzz run: random bytes and mutations of valid messages and catalogues
// must keep the parser's properties (no crash, offsets in range and on character boundaries,
// one syntax error exactly when no message comes back). The libFuzzer driver goes further.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "parser/mf2_fuzz_properties.h"

namespace lingrove::mf2 {
namespace {

// Starting points for mutation: between them they hold declarations, matchers, markup, attributes,
// escapes and bidi marks, plus one empty body, so a few random edits land near many different
// grammar rules.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> bodies = {
      "Hello {$name}, you have {$count :number} new {#b}messages{/b}.",
      ".input {$count :number}\n.match $count\none {{You have {$count} notification.}}\n* {{{$count} items}}",
      ".input {$a :number} .local $b = {$a :integer u:id=x @dev} .match $a $b 0 0 {{}} one * {{x}} * * {{y}}",
      ".local $x = {|quoted \\| pipe| :ns:fn opt=$y other=-1.5e3} {{ {$x} \\{ \\} \\\\ }}",
      "{#img alt=|Cancel| /} {:datetime style=long} {\u200E$x\u200F} {|caf\u00E9|}",
      "{{quoted}}",
      "",
      ".local $a = {$x :number style=percent} .local $b = {$a} .input {$c :string} .match $b $c\n"
      "1 |a| {{one {$b}}} * a {{{#b}x{/b}}} * * {{{|lit| :f o=$c} {-2}}}",
      "a \\{b\\} {|c\\|d| :string u:x=1 y=|\u00E9|} {#img src=|x.png|/} {/b} {$n :integer} \u00E9",
  };
  return bodies;
}

// Pieces chosen to break things at syntax boundaries: delimiters, several kinds of white space, a
// letter with a combining accent, stray or cut-off UTF-8 bytes, and line starts for catalogues.
// The NUL is built with a count because a plain "\0" literal would convert to an empty string.
const std::vector<std::string>& tokens() {
  static const std::vector<std::string> pieces = {
      "{", "}", "{{", "}}", "|", "\\", "$", ":", "@", "#", "/", "*", "=", ".input", ".local", ".match",
      " ", "\n", "\r\n", "\t", "\u061C", "\u200E", "\u2066", "\u3000", "\u00E9", "e\u0301", "\xFF", "\xC3",
      "\xE2\x82", std::string(1, '\0'), "x", "1", "-", ".", "\xEF\xBB\xBF", "# ", "### ", "k = ", "  ",
  };
  return pieces;
}

class Mutator {
 public:
  // The same seed gives the same inputs on one build. The standard does not fix how the
  // distribution turns engine output into numbers, so another standard library may derive a
  // different run.
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  // Zero has to be caught first, since `n - 1` would wrap to the largest size_t and the draw could
  // be anything.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string random_bytes(std::size_t max_length) {
    // The added one makes the maximum reachable: for 64 the length is 0 to 64.
    std::string text(below(max_length + 1), '\0');
    for (char& c : text) c = static_cast<char>(below(256));
    return text;
  }

  std::string mutate(std::string text, int rounds) {
    for (int r = 0; r < rounds; ++r) {
      // May equal the size, which insert and erase both accept as "at the end"; one more would
      // make them throw.
      const std::size_t at = below(text.size() + 1);
      switch (below(4)) {
        case 0: text.insert(at, tokens()[below(tokens().size())]); break;
        // The count may be zero or run past the end, where erase simply stops, so a round can
        // leave the text unchanged.
        case 1: text.erase(at, below(8)); break;
        // Repeats up to 15 bytes of the text elsewhere in it; substr returns a copy, so inserting
        // into the same string does not disturb the source.
        case 2: text.insert(at, text.substr(below(text.size() + 1), below(16))); break;
        default:
          if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

std::string escaped(std::string_view text) {
  std::string out;
  // Unsigned on purpose: a negative char would be widened by snprintf's int argument and print as
  // \xFFFFFFFF instead of \xFF.
  for (unsigned char c : text) {
    // The backslash is escaped too, so an escape in the output cannot be confused with the same
    // characters in the input.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out;
}

TEST(Mf2Fuzz, BodiesKeepTheirProperties) {
  Mutator mutator(20261221);
  for (int i = 0; i < 20000; ++i) {
    // One body in five is pure noise; the others take one to six edits to a fresh copy of a seed,
    // so damage does not pile up from one iteration to the next.
    const std::string body = i % 5 == 0 ? mutator.random_bytes(64)
                                        : mutator.mutate(seeds()[mutator.below(seeds().size())],
                                                         1 + static_cast<int>(mutator.below(6)));
    const std::string failure = check_parse_properties(body);
    ASSERT_EQ(failure, "") << escaped(body);
  }
}

// Messages built from the grammar with a small vocabulary, so that names, keys and options
// repeat (duplicates, self references, missing fallbacks...) and white space varies where it
// matters: the shapes where the reader's direct lowering and the parser must agree exactly.
class MessageGenerator {
 public:
  explicit MessageGenerator(std::uint32_t seed) : mutator_(seed) {}

  std::string body() {
    // A third of the bodies are simple messages; the rest get zero to three declarations and then
    // a quoted pattern or a matcher.
    if (below(3) == 0) return pattern(false);
    std::string text;
    for (std::size_t i = below(4); i > 0; --i) {
      if (below(2) == 0) {
        // Leaving the function out one time in three lets selectors lack an annotation.
        text += ".input" + gap() + "{$" + pick(kNames) + (below(3) != 0 ? gap() + function() : "") + "}" + gap();
      } else {
        text += ".local $" + pick(kNames) + gap() + "=" + gap() + expression(true) + gap();
      }
    }
    if (below(3) == 0) return text + pattern(true);
    const std::size_t selectors = 1 + below(2);
    text += ".match";
    for (std::size_t i = 0; i < selectors; ++i) text += " $" + pick(kNames);
    for (std::size_t v = 1 + below(4); v > 0; --v) {
      text += below(6) == 0 ? "" : "\n";
      // Two independent draws, each true one time in ten, give some variants a key too many or too
      // few. With one selector the count can fall to 0 but not below, which yields a variant
      // without keys, a syntax error.
      const std::size_t keys = selectors + (below(10) == 0) - (below(10) == 0);
      for (std::size_t k = 0; k < keys; ++k) text += (k > 0 ? " " : "") + (below(3) == 0 ? std::string("*") : literal());
      text += gap() + pattern(true);
    }
    return text;
  }

 private:
  static inline const std::vector<std::string> kNames = {"a", "b", "c", "x", "n"};

  std::size_t below(std::size_t n) { return mutator_.below(n); }
  const std::string& pick(const std::vector<std::string>& choices) { return choices[below(choices.size())]; }

  std::string gap() {
    static const std::vector<std::string> gaps = {"", "  ", "\n", "\t", " \u200E", "\u3000"};
    // Mostly one space; one draw in ten picks from the list, whose empty entry glues neighbouring
    // tokens together.
    return below(10) == 0 ? pick(gaps) : " ";
  }
  std::string literal() {
    // `1` and `|1|` have the same value, so they make duplicate keys under different spellings.
    static const std::vector<std::string> literals = {"1", "|1|", "one", "|a\\|b|", "-2", "|\u00E9|"};
    return pick(literals);
  }
  std::string value() { return below(2) == 0 ? "$" + pick(kNames) : literal(); }
  std::string options() {
    // "o" is listed twice to make repeated option names more likely.
    static const std::vector<std::string> names = {"o", "p", "u:id", "o"};
    std::string text;
    for (std::size_t i = below(3); i > 0; --i) text += gap() + pick(names) + (below(5) == 0 ? " " : "") + "=" + value();
    return text;
  }
  std::string function() {
    static const std::vector<std::string> names = {"number", "f", "string", "ns:g", "integer"};
    return ":" + pick(names) + options();
  }
  std::string expression(bool declaration) {
    static const std::vector<std::string> markup = {"#b", "/b", "#img"};
    std::string text = below(8) == 0 ? "{ " : "{";
    // Declarations draw from the first three forms only; markup and attributes come up in patterns
    // alone.
    switch (below(declaration ? 3 : 5)) {
      case 0: text += value(); break;
      case 1: text += value() + gap() + function(); break;
      case 2: text += function(); break;
      case 3: text += pick(markup) + options() + (below(3) == 0 ? "/" : ""); break;
      default: text += "$" + pick(kNames) + (below(6) == 0 ? " @attr" : ""); break;
    }
    return text + (below(8) == 0 ? " }" : "}");
  }
  std::string pattern(bool quoted) {
    static const std::vector<std::string> texts = {"text", " ", "\\{", "caf\u00E9", "\\\\", "x y"};
    std::string text;
    for (std::size_t i = below(4); i > 0; --i) text += below(2) == 0 ? pick(texts) : expression(false);
    return quoted ? "{{" + text + "}}" : text;
  }

  Mutator mutator_;
};

TEST(Mf2Fuzz, GeneratedMessagesKeepTheirProperties) {
  MessageGenerator generator(20261222);
  for (int i = 0; i < 10000; ++i) {
    const std::string body = generator.body();
    const std::string failure = check_parse_properties(body);
    ASSERT_EQ(failure, "") << escaped(body);
  }
}

TEST(Mf2Fuzz, CataloguesKeepTheirProperties) {
  Mutator mutator(7);
  std::string base = "### Resource\n# comment\n";
  for (std::size_t i = 0; i < seeds().size(); ++i) {
    std::string body = seeds()[i];
    std::string indented;
    // Continuation lines get the same four-space indent as the first line of the body.
    for (char c : body) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
    base += "key" + std::to_string(i) + " =\n    " + indented + "\n\n";
  }
  for (int i = 0; i < 1500; ++i) {
    // Each mutation starts again from the whole catalogue, so the text stays mostly well formed
    // even after twelve edits.
    const std::string text = i % 5 == 0 ? mutator.random_bytes(256) : mutator.mutate(base, 1 + static_cast<int>(mutator.below(12)));
    const std::string failure = check_catalogue_properties(text);
    ASSERT_EQ(failure, "") << escaped(text);
  }
}

}  // namespace
}  // namespace lingrove::mf2
