// Short builders of patterns, entries and targets for the renderer and writer tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "emitters/shared.h"
#include "model/model.h"

namespace lingrove::test_patterns {

// Builds small pattern trees by value, so a test can nest calls instead of filling structs. Leaves
// such as text and variables go into calls, selects and matches, and a variant's key text passes
// through one digit check that picks its kind. Arguments are taken by value and moved into the
// result, and no state is shared, so the builders can be called in any order.
inline PatternElement text(std::string value) { return Text{std::move(value)}; }
inline PatternElement var(std::string name) { return Variable{std::move(name)}; }
inline Expression var_expr(std::string name) { return Variable{std::move(name)}; }
inline Expression str_expr(std::string value) { return StringLiteral{std::move(value)}; }
inline Expression num_expr(std::string value) { return NumberLiteral{std::move(value)}; }

inline FunctionCall call(std::string name, std::vector<Expression> args = {},
                         std::vector<std::pair<std::string, Expression>> options = {}) {
  FunctionCall result{std::move(name), std::move(args), {}};
  // Options are assigned one by one, so when a name is given twice the later value wins.
  for (auto& [key, value] : options) result.options.insert_or_assign(std::move(key), std::move(value));
  return result;
}
inline PatternElement call_el(std::string name, std::vector<Expression> args = {},
                              std::vector<std::pair<std::string, Expression>> options = {}) {
  return call(std::move(name), std::move(args), std::move(options));
}

// A key made only of digits (and a leading "-") is a number key, as the parsers make it.
inline bool is_numeric_key(std::string_view text) {
  // Only the local view is shortened, so the caller's key keeps its sign. "-12" is tested as "12"
  // and passes; "-" alone becomes empty and fails, as do "1.5" and "--1".
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
inline VariantKey key(const std::string& value) {
  return is_numeric_key(value) ? VariantKey::number(value) : VariantKey::identifier(value);
}
inline Variant variant(const std::string& key_text, Pattern value, bool is_default = false) {
  return Variant{key(key_text), is_default, std::move(value)};
}
inline Variant default_variant(const std::string& key_text, Pattern value) {
  return variant(key_text, std::move(value), true);
}
// The variants are taken as given: none becomes the default unless it was built with that flag.
inline PatternElement select(Expression selector, std::vector<Variant> variants) {
  return Select{std::move(selector), std::move(variants)};
}

inline MatchVariant match_variant(std::vector<std::string> keys, Pattern value, bool is_default = false) {
  MatchVariant result{{}, is_default, std::move(value)};
  // Each key is classified on its own and keeps its place, so {"1", "other"} gives a number key,
  // then an identifier key.
  for (const auto& k : keys) result.keys.push_back(key(k));
  return result;
}
inline PatternElement match(std::vector<Expression> selectors, std::vector<MatchVariant> variants) {
  return Match{std::move(selectors), std::move(variants)};
}

inline PatternElement markup(std::string name, MarkupKind kind,
                             std::vector<std::pair<std::string, Expression>> options = {}) {
  Markup result{std::move(name), kind, {}};
  // As in call(), a repeated option name keeps its last value.
  for (auto& [k, value] : options) result.options.insert_or_assign(std::move(k), std::move(value));
  return result;
}

// The position is the same for every key, and the pattern is left for the test to set.
inline FlatEntry entry(std::string key_text = "greeting") {
  FlatEntry result;
  result.key = std::move(key_text);
  result.file = "locales/en.ftl";
  result.line = 3;
  result.column = 1;
  return result;
}

// Settings other than the id and format keep the defaults of TargetConfig.
inline TargetConfig target(TargetFormat format, std::string id = "out") {
  TargetConfig result;
  result.id = std::move(id);
  result.format = format;
  return result;
}

}  // namespace lingrove::test_patterns
