// The Fluent reference parser's fixtures: every .ftl must give the reference syntax tree (messages,
// terms, comments, Junk with its exact text), compared entry by entry as canonical JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "parser/fluent_syntax.h"
#include "parser/test_json.h"
#include "writers/json_writer.h"

namespace lingrove::fluent {
namespace {

namespace fs = std::filesystem;
using test_json::canonical;
using test_json::canonical_text;
using test_json::Json;
using test_json::JsonArray;
using test_json::JsonObject;
using test_json::JsonReader;

// --- our tree in the reference's shape ----------------------------------------------------

std::string identifier(std::string_view name) { return "{\"type\":\"Identifier\",\"name\":" + json_string(name) + "}"; }

// Declared ahead because the writers call each other in a cycle: an inline expression may be a
// placeable, which holds an expression, whose select variants hold patterns, which hold placeables
// again.
std::string pattern_json(const Pattern& pattern);
std::string inline_json(const InlineExpression& expression);

// Positional and named arguments go into separate arrays, each in its own order. A call without
// arguments still gives an object with two empty arrays, which differs from the null written for a
// term reference that has no argument list.
std::string arguments_json(const CallArguments& arguments) {
  std::string out = "{\"type\":\"CallArguments\",\"positional\":[";
  for (std::size_t i = 0; i < arguments.positional.size(); ++i) {
    if (i > 0) out += ',';
    out += inline_json(arguments.positional[i]);
  }
  out += "],\"named\":[";
  for (std::size_t i = 0; i < arguments.named.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"type\":\"NamedArgument\",\"name\":" + identifier(arguments.named[i].name) +
           ",\"value\":" + inline_json(arguments.named[i].value) + "}";
  }
  return out + "]}";
}

// A missing attribute is written as an explicit null, so the member is present in either case.
std::string optional_identifier(const std::optional<std::string_view>& name) {
  return name ? identifier(*name) : "null";
}

// An expression is either inline or a select. Any inline form returns at once, so the std::get
// below it can only meet a select.
std::string expression_json(const Expression& expression) {
  if (const auto* inline_expression = std::get_if<InlineExpression>(&expression)) return inline_json(*inline_expression);
  const auto& select = std::get<SelectExpression>(expression);
  std::string out = "{\"type\":\"SelectExpression\",\"selector\":" + inline_json(select.selector) + ",\"variants\":[";
  for (std::size_t i = 0; i < select.variants.size(); ++i) {
    const Variant& variant = select.variants[i];
    if (i > 0) out += ',';
    // The key's kind decides the node type, so a numeric key [1] becomes a NumberLiteral and [one]
    // an Identifier. Both values are written as JSON strings.
    const std::string key = variant.key.kind == VariantKey::Kind::Number
                                ? "{\"type\":\"NumberLiteral\",\"value\":" + json_string(variant.key.value) + "}"
                                : identifier(variant.key.value);
    out += "{\"type\":\"Variant\",\"key\":" + key + ",\"value\":" + pattern_json(variant.value) +
           ",\"default\":" + (variant.is_default ? "true" : "false") + "}";
  }
  return out + "]}";
}

std::string placeable_json(const Placeable& placeable) {
  return "{\"type\":\"Placeable\",\"expression\":" + expression_json(placeable.expression) + "}";
}

std::string inline_json(const InlineExpression& expression) {
  // Picks the branch at compile time from the type of the alternative held. The visit is given the
  // base variant, hence the cast on its last argument.
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, StringLiteral>) {
          return "{\"type\":\"StringLiteral\",\"value\":" + json_string(node.raw) + "}";
        } else if constexpr (std::is_same_v<T, NumberLiteral>) {
          return "{\"type\":\"NumberLiteral\",\"value\":" + json_string(node.value) + "}";
        } else if constexpr (std::is_same_v<T, VariableReference>) {
          return "{\"type\":\"VariableReference\",\"id\":" + identifier(node.id) + "}";
        } else if constexpr (std::is_same_v<T, MessageReference>) {
          return "{\"type\":\"MessageReference\",\"id\":" + identifier(node.id) +
                 ",\"attribute\":" + optional_identifier(node.attribute) + "}";
        } else if constexpr (std::is_same_v<T, TermReference>) {
          // Null arguments and empty ones are different trees: -brand gives null, while -brand()
          // gives a CallArguments object with empty arrays.
          return "{\"type\":\"TermReference\",\"id\":" + identifier(node.id) +
                 ",\"attribute\":" + optional_identifier(node.attribute) +
                 ",\"arguments\":" + (node.arguments ? arguments_json(*node.arguments) : std::string("null")) + "}";
        } else if constexpr (std::is_same_v<T, FunctionReference>) {
          return "{\"type\":\"FunctionReference\",\"id\":" + identifier(node.id) +
                 ",\"arguments\":" + arguments_json(node.arguments) + "}";
        } else {
          // The remaining alternative is a nested placeable held behind a pointer, as in { { $x }
          // }, so it is dereferenced first. An alternative added to the variant would land here
          // too unless it gets its own branch.
          return placeable_json(*node);
        }
      },
      static_cast<const InlineExpression::variant&>(expression));
}

// Elements keep their order, and whatever is not text must be a placeable, or std::get throws.
std::string pattern_json(const Pattern& pattern) {
  std::string out = "{\"type\":\"Pattern\",\"elements\":[";
  for (std::size_t i = 0; i < pattern.elements.size(); ++i) {
    if (i > 0) out += ',';
    if (const auto* text = std::get_if<TextElement>(&pattern.elements[i])) {
      out += "{\"type\":\"TextElement\",\"value\":" + json_string(text->value) + "}";
    } else {
      out += placeable_json(std::get<Placeable>(pattern.elements[i]));
    }
  }
  return out + "]}";
}

std::string comment_json(const Comment& comment) {
  // Levels other than Comment and Group fall through to ResourceComment.
  const char* type = comment.level == CommentLevel::Comment  ? "Comment"
                     : comment.level == CommentLevel::Group ? "GroupComment"
                                                            : "ResourceComment";
  return std::string("{\"type\":\"") + type + "\",\"content\":" + json_string(comment.text()) + "}";
}

// Shared by messages and terms, which both have an id, attributes and an optional comment. The
// value is passed separately because a message may lack one, which is written as null, while a
// term always has one.
template <class Node>
std::string definition_json(const char* type, const Node& node, const std::optional<Pattern>& value) {
  std::string out = std::string("{\"type\":\"") + type + "\",\"id\":" + identifier(node.id) +
                    ",\"value\":" + (value ? pattern_json(*value) : std::string("null")) + ",\"attributes\":[";
  for (std::size_t i = 0; i < node.attributes.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"type\":\"Attribute\",\"id\":" + identifier(node.attributes[i].id) +
           ",\"value\":" + pattern_json(node.attributes[i].value) + "}";
  }
  return out + "],\"comment\":" + (node.comment ? comment_json(*node.comment) : std::string("null")) + "}";
}

std::string entry_json(const Entry& entry) {
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Message>) {
          return definition_json("Message", node, node.value);
        } else if constexpr (std::is_same_v<T, Term>) {
          // Wraps the term's pattern in an optional to fit the shared signature.
          return definition_json("Term", node, std::optional<Pattern>(node.value));
        } else if constexpr (std::is_same_v<T, Comment>) {
          return comment_json(node);
        } else {
          // Annotations are written as an empty array; the parser's errors are instead compared by
          // number at the end of each fixture.
          return "{\"type\":\"Junk\",\"annotations\":[],\"content\":" + json_string(node.content) + "}";
        }
      },
      entry.value);
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings as they are on disk, so the parser sees the fixture's exact
  // bytes. A file that cannot be opened gives an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(fs::path(LINGROVE_TEST_DATA_DIR) / "conformance/fluent-fixtures")) {
    // The expected trees lie beside the sources as .json files and must not be picked up as input.
    if (item.path().extension() == ".ftl") out.push_back(item.path());
  }
  // Directory iteration has no specified order, so sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FluentConformance, EveryReferenceFixtureGivesTheReferenceTree) {
  const std::vector<fs::path> paths = fixtures();
  // Guards against a test that passes because few or no fixtures were found. Change the number
  // when fixtures are added or removed.
  ASSERT_EQ(paths.size(), 39u);
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    // Kept in a named variable because the tree holds views into this text.
    const std::string text = read_file(path);
    const Resource resource = parse(text);
    fs::path expected_path = path;
    expected_path.replace_extension(".json");
    const Json expected = JsonReader(read_file(expected_path)).value();
    // Takes the second member of the top-level object by position, not by name, and expects an
    // array there. The reference points into `expected`, which therefore has to stay alive through
    // the loop.
    const JsonArray& body =
        *std::get<std::shared_ptr<JsonArray>>(std::get<std::shared_ptr<JsonObject>>(expected.v)->at(1).second.v);
    std::size_t junk = 0;
    for (std::size_t i = 0; i < std::max(body.size(), resource.body.size()); ++i) {
      std::string want = "<none>";
      std::string got = "<none>";
      if (i < body.size()) {
        want.clear();
        canonical(body[i], want);
      }
      if (i < resource.body.size()) {
        const Entry& entry = resource.body[i];
        // Both sides pass through the same canonical form before they are compared as strings.
        got = canonical_text(entry_json(entry));
        // The span is the text of the entry; for Junk, exactly its content.
        if (const auto* content = std::get_if<Junk>(&entry.value)) {
          ++junk;
          // The end offset is exclusive, so a span from 10 to 25 covers 15 bytes.
          EXPECT_EQ(std::string_view(text).substr(entry.span.start, entry.span.end - entry.span.start),
                    content->content);
        }
      }
      EXPECT_EQ(got, want) << "entry " << i;
      // Stops at the first mismatch, since one wrongly split entry would shift those after it. The
      // junk count then covers only the entries reached.
      if (got != want) break;
    }
    // Each piece of junk must come with exactly one recorded error.
    EXPECT_EQ(resource.errors.size(), junk);
  }
}

}  // namespace
}  // namespace lingrove::fluent
