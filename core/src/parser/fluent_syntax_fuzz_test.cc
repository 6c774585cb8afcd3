// A bounded, deterministic fuzz run over mutated Fluent text: the parser must not crash, must give
// the same tree twice, and the tree must keep its invariants. fluent_syntax_fuzz.cc is the
// open-ended libFuzzer version of the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parser/fluent_resource.h"
#include "parser/fluent_syntax.h"
#include "compiler/source_parser.h"
#include "model/utf8.h"

namespace lingrove::fluent {
namespace {

// These texts serve twice: as starting inputs of the run and as donors from which mutate splices
// pieces. A seed that is meant to fail has to begin with "broken", because the test asserts that
// the others parse without errors before it mutates them.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> kSeeds = {
      "hello = Hello, { $name }!\n",
      "# Comment\n## Group\n### Resource\nk = v\n",
      "-brand = Lingrove\n    .gender = neuter\nabout = About { -brand }\n",
      "emails = { $count ->\n    [one] One email\n    [0] None\n   *[other] { $count } emails\n}\n",
      "k =\n    multi\n      line\n\n    text { NUMBER($n, minimumFractionDigits: 2) }\n",
      "login =\n    .placeholder = Name\n    .aria-label = { login.placeholder }\n",
      "k = { -term.case ->\n *[nom] { -term(case: \"nom\") }\n}\n",
      "k = {\"\\u0041\\\\\\\"\"} {-1.5} { { $nested } } {F(1, \"a\", msg, x: 1,)}\r\nl = v\r\n",
      "k = Grüße 世界 😀\n",
      "k = {\"\\uD83D\\uDE02\"} {F(x: \"\\U110000\")} { { \"\\uDFFF\" ->\n *[a] {\"\\uD800\"}\n} } {-t(\"\\uDC00\")}\n",
      "broken = {\nok = fine\n",
  };
  return kSeeds;
}

// Applies one to four edits, each at a new position in the text left by the edit before. The
// generator is the sole source of randomness, so a fixed seed repeats the same inputs.
std::string mutate(std::string text, std::mt19937& rng) {
  // The last four bytes are drawn singly as well, so \xC3 without \xA9 after it, \xFF or a stray
  // \x80 can make the text invalid UTF-8.
  static const std::string kInteresting = "{}[]*.-#$\"\\\n\r =(),:>aZ9\t\xC3\xA9\xFF\x80";
  // A bound of zero gives 0 rather than a division by zero.
  const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(rng() % bound); };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int step = 0; step < steps; ++step) {
    // The position may equal the size, so that inserts can append. erase and substr accept that
    // position, but overwriting a character there does not work, hence the check in the first
    // case.
    const std::size_t at = pick(text.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < text.size()) text[at] = kInteresting[pick(kInteresting.size())];
        break;
      case 1: text.insert(at, 1, kInteresting[pick(kInteresting.size())]); break;
      case 2: text.erase(at, pick(8)); break;
      case 3: text.insert(at, text.substr(at, pick(16))); break;
      case 4: {
        const std::string& other = seeds()[pick(seeds().size())];
        // With a donor of 10 bytes and from = 7 the length is 0 to 3, so a splice can reach the
        // donor's end but not pass it.
        const std::size_t from = pick(other.size());
        text.insert(at, other.substr(from, pick(other.size() - from + 1)));
        break;
      }
      default: text.insert(at, 1, static_cast<char>(rng() & 0xFF)); break;
    }
  }
  return text;
}

// Checks what holds for every tree: bounded depth and well-formed UTF-8 in everything but junk.
struct TreeCheck {
  std::size_t deepest = 0;
  bool utf8_ok = true;
  // Escapes in string literals that name no character: each is one more diagnostic of the reader.
  std::size_t non_scalar_escapes = 0;

  // Once one value fails, utf8_ok stays false for the rest of the walk.
  void text(std::string_view value) { utf8_ok = utf8_ok && is_valid_utf8(value); }
  // depth is the level of whatever holds the pattern, 0 for the value of a message, term or
  // attribute. In k = {{$x}} the outer placeable is at 1 and the inner one at 2.
  void pattern(const Pattern& pattern, std::size_t depth) {
    for (const auto& element : pattern.elements) {
      if (const auto* t = std::get_if<TextElement>(&element)) {
        text(t->value);
      } else {
        placeable(std::get<Placeable>(element), depth + 1);
      }
    }
  }
  // A select adds no level of its own: its selector and variant values are walked at the depth of
  // the placeable around it.
  void placeable(const Placeable& placeable, std::size_t depth) {
    deepest = std::max(deepest, depth);
    if (const auto* select = std::get_if<SelectExpression>(&placeable.expression)) {
      expression(select->selector, depth);
      for (const auto& variant : select->variants) pattern(variant.value, depth);
    } else {
      expression(std::get<InlineExpression>(placeable.expression), depth);
    }
  }
  void arguments(const CallArguments& arguments, std::size_t depth) {
    deepest = std::max(deepest, depth);
    for (const auto& argument : arguments.positional) expression(argument, depth);
    for (const auto& argument : arguments.named) expression(argument.value, depth);
  }
  void expression(const InlineExpression& expression, std::size_t depth) {
    if (const auto* literal = std::get_if<StringLiteral>(&expression)) {
      text(literal->raw);
      for (std::size_t at = find_non_scalar_escape(literal->raw); at != std::string_view::npos;
           at = find_non_scalar_escape(literal->raw, at + 1)) {
        ++non_scalar_escapes;
      }
    }
    // An argument list counts as a level, even an empty one: {F({$x})} has the placeable at 1, the
    // arguments at 2 and the inner placeable at 3.
    if (const auto* function = std::get_if<FunctionReference>(&expression)) arguments(function->arguments, depth + 1);
    if (const auto* term = std::get_if<TermReference>(&expression); term && term->arguments) {
      arguments(*term->arguments, depth + 1);
    }
    if (const auto* nested = std::get_if<Box<Placeable>>(&expression)) placeable(**nested, depth + 1);
  }
  void comment(const std::optional<Comment>& comment) {
    if (comment) {
      for (auto line : comment->lines) text(line);
    }
  }
};

// A failed ASSERT returns from this function but not from the test that called it, so callers in a
// loop look at HasFatalFailure themselves.
void check_invariants(const std::string& input) {
  SCOPED_TRACE(testing::Message() << "input: " << testing::PrintToString(input));
  const Resource resource = parse(input);
  const Resource again = parse(input);
  ASSERT_EQ(resource.body, again.body);
  ASSERT_EQ(resource.errors.size(), again.errors.size());

  // Entries come in source order and do not overlap. Gaps are allowed, since empty lines and a
  // comment attached to a message lie outside the spans.
  std::size_t previous_end = 0;
  std::size_t junk_index = 0;
  TreeCheck check;
  for (const Entry& entry : resource.body) {
    ASSERT_LE(previous_end, entry.span.start);
    ASSERT_LT(entry.span.start, entry.span.end);
    ASSERT_LE(entry.span.end, input.size());
    previous_end = entry.span.end;
    const std::string_view source = std::string_view(input).substr(entry.span.start, entry.span.end - entry.span.start);
    if (const auto* junk = std::get_if<Junk>(&entry.value)) {
      ASSERT_EQ(junk->content, source);
      ASSERT_LT(junk_index, resource.errors.size());
      ASSERT_GE(resource.errors[junk_index].offset, entry.span.start);
      // The bound is the end of the input, not of the junk, because an error can lie past its
      // junk: an unclosed brace is noticed on the line of the next entry.
      ASSERT_LE(resource.errors[junk_index].offset, input.size());
      ++junk_index;
      // Junk skips the text checks, as it may hold the very bytes that made it invalid.
      continue;
    }
    if (const auto* message = std::get_if<Message>(&entry.value)) {
      ASSERT_TRUE(message->value || !message->attributes.empty());
      if (message->value) check.pattern(*message->value, 0);
      for (const auto& attribute : message->attributes) check.pattern(attribute.value, 0);
      check.comment(message->comment);
    } else if (const auto* term = std::get_if<Term>(&entry.value)) {
      ASSERT_FALSE(term->value.elements.empty());
      check.pattern(term->value, 0);
      for (const auto& attribute : term->attributes) check.pattern(attribute.value, 0);
      check.comment(term->comment);
    } else {
      check.comment(std::get<Comment>(entry.value));
      continue;
    }
    // An entry read on its own gives the same entry: nothing depended on its neighbours.
    Resource alone = parse(source);
    ASSERT_TRUE(alone.errors.empty());
    ASSERT_EQ(alone.body.size(), 1u);
    // The span leaves out the attached comment, so the entry read alone has none. It is copied
    // over before the comparison.
    if (auto* message = std::get_if<Message>(&alone.body[0].value)) {
      message->comment = std::get<Message>(entry.value).comment;
    } else if (auto* term = std::get_if<Term>(&alone.body[0].value)) {
      term->comment = std::get<Term>(entry.value).comment;
    }
    // Values are compared rather than whole entries, because spans in the slice count from its own
    // start.
    ASSERT_EQ(alone.body[0].value, entry.value);
  }
  // Together with the checks in the loop this pairs errors and junk one to one, in order.
  ASSERT_EQ(junk_index, resource.errors.size());
  ASSERT_LE(check.deepest, kMaxNestingDepth);
  ASSERT_TRUE(check.utf8_ok);

  const ParseOutput output = parse_fluent_resource(input, "fuzz.ftl", "en");
  ASSERT_EQ(output.diagnostics.size(), resource.errors.size() + check.non_scalar_escapes);

  // Read in runs from every message after an empty line, the result is the same.
  const ParseOutput runs = parse_fluent_resource_in_runs(input, "fuzz.ftl", "en", 1);
  ASSERT_EQ(runs.resource, output.resource);
  ASSERT_EQ(runs.diagnostics.size(), output.diagnostics.size());
  // Matching counts are not enough: a run that measured positions from its own start would report
  // the right number of diagnostics at the wrong lines.
  for (std::size_t i = 0; i < runs.diagnostics.size(); ++i) {
    ASSERT_EQ(runs.diagnostics[i].display(), output.diagnostics[i].display());
    ASSERT_EQ(runs.diagnostics[i].line, output.diagnostics[i].line);
    ASSERT_EQ(runs.diagnostics[i].column, output.diagnostics[i].column);
  }
}

TEST(FluentSyntaxFuzz, MutatedInputsKeepInvariants) {
  std::mt19937 rng(20240611);
  for (const std::string& seed : seeds()) {
    check_invariants(seed);
    ASSERT_TRUE(parse(seed).errors.empty() || seed.starts_with("broken")) << seed;
  }
  for (int i = 0; i < 4000; ++i) {
    std::string input = seeds()[rng() % seeds().size()];
    // round starts at 0, 1 or 2 and counts down through 0, so an input gets one to three calls of
    // mutate, at most twelve edits.
    for (int round = static_cast<int>(rng() % 3); round >= 0; --round) input = mutate(std::move(input), rng);
    check_invariants(input);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(FluentSyntaxFuzz, RandomBytesKeepInvariants) {
  std::mt19937 rng(7);
  static const std::string kAlphabet = "{}[]*.-#$\"\\\n =(),:>ab\r";
  for (int i = 0; i < 2000; ++i) {
    std::string input;
    const std::size_t length = rng() % 64;
    for (std::size_t k = 0; k < length; ++k) {
      // About one byte in eight is arbitrary and the others come from the syntax alphabet. Lengths
      // run from 0 to 63, so empty input is covered too.
      input += (rng() % 8 == 0) ? static_cast<char>(rng() & 0xFF) : kAlphabet[rng() % kAlphabet.size()];
    }
    check_invariants(input);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace lingrove::fluent
