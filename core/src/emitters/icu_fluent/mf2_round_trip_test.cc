// The MessageFormat 2 writer against the catalogue reader: what it writes reads back as the same
// pattern, without diagnostics.
#include <gtest/gtest.h>

#include <algorithm>

#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/test_patterns.h"
#include "compiler/source_parser.h"

namespace lingrove {
namespace {

using namespace test_patterns;

// Reads a message body back through the catalogue reader, as the import command's catalogues are
// read: the body on the key line, or indented below it when it spans several lines.
std::optional<Pattern> read_back(std::string_view body, std::vector<Diagnostic>& diagnostics) {
  std::string catalogue = "k =";
  if (body.find('\n') == std::string_view::npos) {
    catalogue += ' ';
    catalogue += body;
  } else {
    std::size_t start = 0;
    while (start <= body.size()) {
      const std::size_t end = std::min(body.find('\n', start), body.size());
      catalogue += "\n    ";
      catalogue += body.substr(start, end - start);
      start = end + 1;
    }
  }
  catalogue += '\n';
  ParseOutput parsed = parse_mf2_resource(catalogue, "rt.mf2", "en");
  diagnostics = std::move(parsed.diagnostics);
  const Message* message = parsed.resource.messages.find("k");
  if (message == nullptr || !message->value) return std::nullopt;
  return *message->value;
}

// Neighbouring texts joined, so that "a\{b" read as one text or as three compares equal.
Pattern merge_texts(const Pattern& pattern);

Pattern merge_variant_texts(Pattern pattern) {
  for (PatternElement& element : pattern) {
    if (auto* s = element.get_if<Select>()) {
      for (Variant& v : s->variants) v.value = merge_texts(v.value);
    } else if (auto* m = element.get_if<Match>()) {
      for (MatchVariant& v : m->variants) v.value = merge_texts(v.value);
    }
  }
  return pattern;
}

Pattern merge_texts(const Pattern& pattern) {
  Pattern merged;
  for (const PatternElement& element : merge_variant_texts(pattern)) {
    const auto* t = element.get_if<Text>();
    if (t != nullptr && !merged.empty() && merged.back().kind() == PatternElement::kText) {
      merged.back().as<Text>().value += t->value;
    } else if (t == nullptr || !t->value.empty()) {
      merged.push_back(element);
    }
  }
  return merged;
}

struct RoundTripCase {
  std::string name;
  std::string source;  // a message body in the catalogue's syntax

  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

// Every message the reader makes of these is written and read again: the second reading must
// give the first one's pattern, and the written text must read without any diagnostic.
std::vector<RoundTripCase> round_trip_cases() {
  return {
      {"Simple", "Hello {$name}!"},
      {"Escapes", "Use \\{braces\\} a \\\\ b | c @ d"},
      {"LeadingDot", "{{.hidden}}"},
      {"LeadingSpaces", "{{   padded}}"},
      {"TrailingSpace", "{{trailing }}"},
      {"SurroundedPlaceholder", "{{ {$x} }}"},
      {"MultiLine", "{{first\n  second\nthird}}"},
      {"NumberOptions", "{$n :number minimumFractionDigits=2 style=percent}"},
      {"QuotedOptionValues", "{$n :number a=|two words| b=|| c=|x\\|y| d=|007| e=-1.5}"},
      {"LiteralOperands", "{5 :number} {|a b| :number} {|007| :integer} {-3 :number}"},
      {"Datetime", "{$d :datetime} {$t :time} {:datetime}"},
      {"LiteralPlaceholders", "{|a b|} {42} {x} {|-1|} {|  |}"},
      {"Markup", "{#link href=$url title=|a b| n=2}go{/link}{#br /}"},
      {"PluralSelect", ".input {$count :number}\n.match $count\n0 {{none}}\none {{one item}}\n* {{{$count} items}}"},
      {"SelectorOptions", ".input {$pos :number select=ordinal}\n.match $pos\none {{st}}\ntwo {{nd}}\n* {{th}}"},
      {"StringSelect", ".input {$g :string}\n.match $g\nmale {{he}}\n|two words| {{x}}\n|*| {{star}}\n* {{they}}"},
      {"VariantsWithEdges", ".input {$n :number}\n.match $n\none {{.dot}}\nfew {{ spaced }}\n* {{}}"},
      {"LocalDeclaration", ".local $x = {$y :string}\n{{{$x} and {$y}}}"},
      {"Match",
       ".input {$a :number}\n.input {$b :string}\n.match $a $b\none male {{x}}\n1 * {{y}}\n* |a b| {{z}}\n"
       "* * {{w}}"},
      {"MatchOnOneVariableTwice", ".input {$a :number}\n.match $a $a\none one {{x}}\n* * {{y}}"},
  };
}

class Mf2RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(Mf2RoundTripTest, WrittenMessageReadsBackTheSame) {
  std::vector<Diagnostic> diagnostics;
  const std::optional<Pattern> first = read_back(GetParam().source, diagnostics);
  ASSERT_TRUE(first.has_value()) << GetParam().source;
  ASSERT_TRUE(diagnostics.empty()) << diagnostics.front().display();

  std::vector<Diagnostic> warnings;
  const std::string written =
      write_mf2_message(*first, entry("k"), "en", target(TargetFormat::IcuV2, "mf2_source"), warnings);
  const std::optional<Pattern> second = read_back(written, diagnostics);
  ASSERT_TRUE(second.has_value()) << written;
  EXPECT_TRUE(diagnostics.empty()) << written << "\n" << diagnostics.front().display();
  EXPECT_EQ(merge_texts(*second), merge_texts(*first)) << written;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Mf2RoundTripTest, testing::ValuesIn(round_trip_cases()),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Models that no reader makes, as Fluent sources and reference inlining produce them: what the
// writer mends must read back without diagnostics and keep the text.
TEST(Mf2RoundTripTest, MendedModelsReadBack) {
  const std::vector<Pattern> patterns = {
      {text(" lead"), var("x"), text(".")},
      {text(".x")},
      {text("a\n\nb")},
      {select(var_expr("n"), {variant("one", {text("a")}), variant("few", {text("b")})})},
      {match({var_expr("a"), var_expr("a")}, {match_variant({"one", "two"}, {text("x")})})},
      {select(var_expr("k"), {variant("one", {text("a")}), variant("one", {text("b")}),
                              default_variant("other", {text("c")})})},
  };
  for (const Pattern& pattern : patterns) {
    std::vector<Diagnostic> warnings;
    const std::string written =
        write_mf2_message(pattern, entry("k"), "en", target(TargetFormat::IcuV2), warnings);
    std::vector<Diagnostic> diagnostics;
    const std::optional<Pattern> read = read_back(written, diagnostics);
    ASSERT_TRUE(read.has_value()) << written;
    EXPECT_TRUE(diagnostics.empty()) << written << "\n" << diagnostics.front().display();
    if (pattern.front().kind() == PatternElement::kText) {
      EXPECT_EQ(merge_texts(*read), merge_texts(pattern));
    }
  }
}

}  // namespace
}  // namespace lingrove
