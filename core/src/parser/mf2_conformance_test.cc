// The MessageFormat 2 working group's syntax suites: every valid message parses without problems,
// every syntax error is one, and every data-model error comes out with its kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "parser/mf2_syntax.h"
#include "parser/test_json.h"

namespace lingrove::mf2 {
namespace {

using test_json::Json;
using test_json::JsonArray;

Json read_suite(std::string_view name) {
  std::ifstream in(std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "conformance/mf2-tests" / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return test_json::JsonReader(text.str()).value();
}

std::string_view kind_name(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::Syntax: return "syntax-error";
    case ProblemKind::VariantKeyMismatch: return "variant-key-mismatch";
    case ProblemKind::MissingFallbackVariant: return "missing-fallback-variant";
    case ProblemKind::MissingSelectorAnnotation: return "missing-selector-annotation";
    case ProblemKind::DuplicateDeclaration: return "duplicate-declaration";
    case ProblemKind::DuplicateOptionName: return "duplicate-option-name";
    case ProblemKind::DuplicateVariant: return "duplicate-variant";
  }
  return "?";
}

// The problem kinds of a parse, in order, joined with spaces.
std::string kinds(const ParseResult& result) {
  std::string out;
  for (const Problem& problem : result.problems) {
    if (!out.empty()) out += ' ';
    out += kind_name(problem.kind);
  }
  return out;
}

// The expected error kinds of one case that are about syntax or the data model (the suites also
// list formatting errors, such as an unresolved variable, which no parser reports).
std::string expected_kinds(const Json& test, const Json& suite) {
  const Json* errors = test_json::member(test, "expErrors");
  if (errors == nullptr) {
    if (const Json* defaults = test_json::member(suite, "defaultTestProperties")) {
      errors = test_json::member(*defaults, "expErrors");
    }
  }
  std::string out;
  if (const JsonArray* list = test_json::array(errors)) {
    for (const Json& error : *list) {
      const std::string* type = test_json::string(test_json::member(error, "type"));
      if (type == nullptr) continue;
      if (*type != "syntax-error" && *type != "variant-key-mismatch" && *type != "missing-fallback-variant" &&
          *type != "missing-selector-annotation" && *type != "duplicate-declaration" &&
          *type != "duplicate-option-name" && *type != "duplicate-variant") {
        continue;
      }
      if (!out.empty()) out += ' ';
      out += *type;
    }
  }
  return out;
}

TEST(Mf2Conformance, EveryCaseOfTheSyntaxSuitesParsesAsStated) {
  std::size_t total = 0;
  for (const char* name : {"syntax.json", "syntax-errors.json", "data-model-errors.json"}) {
    SCOPED_TRACE(name);
    const Json suite = read_suite(name);
    const JsonArray* tests = test_json::array(test_json::member(suite, "tests"));
    ASSERT_NE(tests, nullptr);
    for (const Json& test : *tests) {
      const std::string* source = test_json::string(test_json::member(test, "src"));
      ASSERT_NE(source, nullptr);
      ++total;
      const ParseResult result = parse_message(*source);
      const std::string expected = expected_kinds(test, suite);
      EXPECT_EQ(kinds(result), expected) << *source;
      EXPECT_EQ(result.message.has_value(), expected != "syntax-error") << *source;
    }
  }
  EXPECT_EQ(total, 114u + 133u + 23u);
}

}  // namespace
}  // namespace lingrove::mf2
