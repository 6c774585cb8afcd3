// A small JSON reader for the conformance suites' expected results, and a canonical text of a
// JSON value (keys sorted, no blanks) for comparing trees.
#pragma once

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/utf8.h"
#include "writers/json_writer.h"

namespace lingrove::test_json {

// Parses JSON text by recursive descent into a tree of variants and writes such a tree back in a
// canonical form, so that two trees can be compared as strings. One cursor moves forward through
// the text, and each parsing step leaves it just past what it consumed. The text is only viewed
// while parsing, but the resulting tree owns its strings. Lookup helpers return pointers into that
// tree, valid only while it lives unchanged.
struct Json;
using JsonObject = std::vector<std::pair<std::string, Json>>;
using JsonArray = std::vector<Json>;
struct Json {
  // Arrays and objects sit behind shared_ptr, so copying a Json shares its container instead of
  // cloning the subtree.
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>> v;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Chooses the branch from the first character after blanks and calls itself for nested values.
  // Malformed input surfaces as an exception, from expect, at or the number conversion.
  Json value() {
    blank();
    const char c = s_.at(p_);
    if (c == '{') {
      auto object = std::make_shared<JsonObject>();
      ++p_;
      blank();
      // The empty object is settled before the loop, because each round there demands a key.
      if (s_[p_] == '}') {
        ++p_;
        return {object};
      }
      for (;;) {
        blank();
        std::string key = string();
        blank();
        expect(':');
        // Duplicate keys are all kept, in source order; member then finds the first.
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
    // stod reports how many characters it used, which moves the cursor: for "12,3" it reads 12 and
    // stops at the comma.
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
          lingrove::append_utf8(out, unit);
          break;
        }
        // An escaped quote, backslash or slash stands for itself.
        default: out += e;
      }
    }
  }
  std::string_view s_;
  std::size_t p_ = 0;
};

// Keys sorted, no blanks: two trees are equal when their canonical texts are.
inline void canonical(const Json& json, std::string& out) {
  if (std::holds_alternative<std::nullptr_t>(json.v)) {
    out += "null";
  } else if (const auto* b = std::get_if<bool>(&json.v)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<double>(&json.v)) {
    std::ostringstream number;
    // Formatting the parsed double drops differences in spelling: 1, 1.0 and 1e0 all come out as
    // 1.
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
    // Sorts a copy, so the tree keeps its source order; the stable sort keeps duplicate keys in
    // the order they were read.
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

inline std::string canonical_text(std::string_view json) {
  std::string out;
  canonical(JsonReader(json).value(), out);
  return out;
}

// Member `key` of an object, or null when absent.
inline const Json* member(const Json& json, std::string_view key) {
  const auto* object = std::get_if<std::shared_ptr<JsonObject>>(&json.v);
  if (object == nullptr) return nullptr;
  for (const auto& [name, value] : **object) {
    if (name == key) return &value;
  }
  return nullptr;
}
// Accepts null so that a lookup can be chained, as in array(member(json, key)): an absent key and
// a value of another type both give null.
inline const JsonArray* array(const Json* json) {
  if (json == nullptr) return nullptr;
  const auto* a = std::get_if<std::shared_ptr<JsonArray>>(&json->v);
  return a == nullptr ? nullptr : a->get();
}
inline const std::string* string(const Json* json) {
  return json == nullptr ? nullptr : std::get_if<std::string>(&json->v);
}

}  // namespace lingrove::test_json
