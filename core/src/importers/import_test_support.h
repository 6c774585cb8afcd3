// A compact, unambiguous text of a pattern for the importer tests: text in quotes, $variables,
// FN($args), {selector: key => ..., *key => ...} for selects and <b>, </b>, <br/> for markup.
#pragma once

#include <string>

#include "model/model.h"

namespace lingrove::import_testing {

inline std::string describe(const Pattern& pattern);

inline std::string describe_expression(const Expression& expression) {
  switch (expression.kind()) {
    case Expression::kVariable: return "$" + std::get<Variable>(expression).name;
    case Expression::kStringLiteral: return "\"" + std::get<StringLiteral>(expression).value + "\"";
    case Expression::kNumberLiteral: return std::get<NumberLiteral>(expression).value;
    case Expression::kFunctionCall: {
      const FunctionCall& call = std::get<FunctionCall>(expression);
      std::string out = call.name + "(";
      for (std::size_t i = 0; i < call.args.size(); ++i) out += (i ? ", " : "") + describe_expression(call.args[i]);
      for (const auto& [name, value] : call.options) out += " " + name + ": " + describe_expression(value);
      return out + ")";
    }
    case Expression::kMessageReference: return "msg:" + std::get<MessageReference>(expression).id;
    case Expression::kTermReference: return "-" + std::get<TermReference>(expression).id;
  }
  return "?";
}

inline std::string describe_element(const PatternElement& element) {
  switch (element.kind()) {
    case PatternElement::kText: return "\"" + std::get<Text>(element).value + "\"";
    case PatternElement::kVariable: return "$" + std::get<Variable>(element).name;
    case PatternElement::kStringLiteral: return "lit\"" + std::get<StringLiteral>(element).value + "\"";
    case PatternElement::kNumberLiteral: return "num" + std::get<NumberLiteral>(element).value;
    case PatternElement::kFunctionCall: return describe_expression(Expression(std::get<FunctionCall>(element)));
    case PatternElement::kMessageReference: {
      const MessageReference& ref = std::get<MessageReference>(element);
      return "msg:" + ref.id + (ref.attribute ? "." + *ref.attribute : "");
    }
    case PatternElement::kTermReference: {
      const TermReference& ref = std::get<TermReference>(element);
      return "-" + ref.id + (ref.attribute ? "." + *ref.attribute : "");
    }
    case PatternElement::kSelect: {
      const Select& select = std::get<Select>(element);
      std::string out = "{" + describe_expression(select.selector) + ":";
      for (const Variant& variant : select.variants) {
        out += " ";
        if (variant.is_default) out += "*";
        out += (variant.key.is_number() ? "=" : "") + variant.key.value + " => " + describe(variant.value) + ";";
      }
      return out + "}";
    }
    case PatternElement::kMatch: return "{match}";
    case PatternElement::kMarkup: {
      const Markup& markup = std::get<Markup>(element);
      switch (markup.kind) {
        case MarkupKind::Open: return "<" + markup.name + ">";
        case MarkupKind::Standalone: return "<" + markup.name + "/>";
        case MarkupKind::Close: return "</" + markup.name + ">";
      }
      return "<?>";
    }
  }
  return "?";
}

inline std::string describe(const Pattern& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i) out += " ";
    out += describe_element(pattern[i]);
  }
  return out;
}

}  // namespace lingrove::import_testing
