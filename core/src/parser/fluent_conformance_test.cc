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
#include "writers/json_writer.h"

namespace lingrove::fluent {
namespace {

namespace fs = std::filesystem;

// --- a small JSON reader, enough for the fixtures ------------------------------------------

struct Json;
using JsonObject = std::vector<std::pair<std::string, Json>>;
using JsonArray = std::vector<Json>;
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>> v;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  Json value() {
    blank();
    const char c = s_.at(p_);
    if (c == '{') {
      auto object = std::make_shared<JsonObject>();
      ++p_;
      blank();
      if (s_[p_] == '}') {
        ++p_;
        return {object};
      }
      for (;;) {
        blank();
        std::string key = string();
        blank();
        expect(':');
        object->emplace_back(std::move(key), value());
        blank();
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        expect('}');
        return {object};
      }
    }
    if (c == '[') {
      auto array = std::make_shared<JsonArray>();
      ++p_;
      blank();
      if (s_[p_] == ']') {
        ++p_;
        return {array};
      }
      for (;;) {
        array->push_back(value());
        blank();
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        expect(']');
        return {array};
      }
    }
    if (c == '"') return {string()};
    if (s_.compare(p_, 4, "null") == 0) return p_ += 4, Json{nullptr};
    if (s_.compare(p_, 4, "true") == 0) return p_ += 4, Json{true};
    if (s_.compare(p_, 5, "false") == 0) return p_ += 5, Json{false};
    std::size_t used = 0;
    const double number = std::stod(std::string(s_.substr(p_, 32)), &used);
    p_ += used;
    return {number};
  }

 private:
  void blank() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  void expect(char c) {
    if (s_.at(p_) != c) throw std::runtime_error(std::string("expected ") + c);
    ++p_;
  }
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      const char c = s_.at(p_++);
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = s_.at(p_++);
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          char32_t unit = static_cast<char32_t>(std::stoul(std::string(s_.substr(p_, 4)), nullptr, 16));
          p_ += 4;
          if (unit >= 0xD800 && unit <= 0xDBFF && s_.compare(p_, 2, "\\u") == 0) {
            const auto low = static_cast<char32_t>(std::stoul(std::string(s_.substr(p_ + 2, 4)), nullptr, 16));
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            p_ += 6;
          }
          append_utf8(out, unit);
          break;
        }
        default: out += e;
      }
    }
  }
  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// Keys sorted, no blanks: two trees are equal when their canonical texts are.
void canonical(const Json& json, std::string& out) {
  if (std::holds_alternative<std::nullptr_t>(json.v)) {
    out += "null";
  } else if (const auto* b = std::get_if<bool>(&json.v)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<double>(&json.v)) {
    std::ostringstream number;
    number << *d;
    out += number.str();
  } else if (const auto* s = std::get_if<std::string>(&json.v)) {
    out += json_string(*s);
  } else if (const auto* a = std::get_if<std::shared_ptr<JsonArray>>(&json.v)) {
    out += '[';
    for (std::size_t i = 0; i < (*a)->size(); ++i) {
      if (i > 0) out += ',';
      canonical((**a)[i], out);
    }
    out += ']';
  } else {
    JsonObject sorted = *std::get<std::shared_ptr<JsonObject>>(json.v);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    out += '{';
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) out += ',';
      out += json_string(sorted[i].first);
      out += ':';
      canonical(sorted[i].second, out);
    }
    out += '}';
  }
}

std::string canonical_text(std::string_view json) {
  std::string out;
  canonical(JsonReader(json).value(), out);
  return out;
}

// --- our tree in the reference's shape ----------------------------------------------------

std::string identifier(std::string_view name) { return "{\"type\":\"Identifier\",\"name\":" + json_string(name) + "}"; }

std::string pattern_json(const Pattern& pattern);
std::string inline_json(const InlineExpression& expression);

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

std::string optional_identifier(const std::optional<std::string_view>& name) {
  return name ? identifier(*name) : "null";
}

std::string expression_json(const Expression& expression) {
  if (const auto* inline_expression = std::get_if<InlineExpression>(&expression)) return inline_json(*inline_expression);
  const auto& select = std::get<SelectExpression>(expression);
  std::string out = "{\"type\":\"SelectExpression\",\"selector\":" + inline_json(select.selector) + ",\"variants\":[";
  for (std::size_t i = 0; i < select.variants.size(); ++i) {
    const Variant& variant = select.variants[i];
    if (i > 0) out += ',';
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
          return "{\"type\":\"TermReference\",\"id\":" + identifier(node.id) +
                 ",\"attribute\":" + optional_identifier(node.attribute) +
                 ",\"arguments\":" + (node.arguments ? arguments_json(*node.arguments) : std::string("null")) + "}";
        } else if constexpr (std::is_same_v<T, FunctionReference>) {
          return "{\"type\":\"FunctionReference\",\"id\":" + identifier(node.id) +
                 ",\"arguments\":" + arguments_json(node.arguments) + "}";
        } else {
          return placeable_json(*node);
        }
      },
      static_cast<const InlineExpression::variant&>(expression));
}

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
  const char* type = comment.level == CommentLevel::Comment  ? "Comment"
                     : comment.level == CommentLevel::Group ? "GroupComment"
                                                            : "ResourceComment";
  return std::string("{\"type\":\"") + type + "\",\"content\":" + json_string(comment.text()) + "}";
}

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
          return definition_json("Term", node, std::optional<Pattern>(node.value));
        } else if constexpr (std::is_same_v<T, Comment>) {
          return comment_json(node);
        } else {
          return "{\"type\":\"Junk\",\"annotations\":[],\"content\":" + json_string(node.content) + "}";
        }
      },
      entry.value);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(fs::path(LINGROVE_TEST_DATA_DIR) / "conformance/fluent-fixtures")) {
    if (item.path().extension() == ".ftl") out.push_back(item.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FluentConformance, EveryReferenceFixtureGivesTheReferenceTree) {
  const std::vector<fs::path> paths = fixtures();
  ASSERT_EQ(paths.size(), 39u);
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = read_file(path);
    const Resource resource = parse(text);
    fs::path expected_path = path;
    expected_path.replace_extension(".json");
    const Json expected = JsonReader(read_file(expected_path)).value();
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
        got = canonical_text(entry_json(entry));
        // The span is the text of the entry; for Junk, exactly its content.
        if (const auto* content = std::get_if<Junk>(&entry.value)) {
          ++junk;
          EXPECT_EQ(std::string_view(text).substr(entry.span.start, entry.span.end - entry.span.start),
                    content->content);
        }
      }
      EXPECT_EQ(got, want) << "entry " << i;
      if (got != want) break;
    }
    EXPECT_EQ(resource.errors.size(), junk);
  }
}

}  // namespace
}  // namespace lingrove::fluent
