// A compact, unambiguous text of a pattern for the importer tests: text in quotes, $variables,
// FN($args), {selector: key => ..., *key => ...} for selects and <b>, </b>, <br/> for markup.
#pragma once

#include <string>

#include "model/model.h"

namespace lingrove::import_testing {

// Declared ahead because the functions are mutually recursive: a select element describes its
// variants' patterns, and a pattern describes its elements.
inline std::string describe(const Pattern& pattern);

// Used for selectors, arguments and option values. Arguments are separated by commas, while each
// option follows after a space, as in NUMBER($n style: "percent").
inline std::string describe_expression(const Expression& expression) {
  switch (expression.kind()) {
    case Expression::kVariable: return "$" + expression.as<Variable>().name;
    case Expression::kStringLiteral: return "\"" + expression.as<StringLiteral>().value + "\"";
    // Numbers go out without quotes, which keeps the number 1 apart from the string "1".
    case Expression::kNumberLiteral: return std::string(expression.as<NumberLiteral>().value);
    case Expression::kFunctionCall: {
      const FunctionCall& call = expression.as<FunctionCall>();
      std::string out = call.name + "(";
      for (std::size_t i = 0; i < call.args.size(); ++i) out += (i ? ", " : "") + describe_expression(call.args[i]);
      for (const auto& [name, value] : call.options) out += " " + name + ": " + describe_expression(value);
      return out + ")";
    }
    case Expression::kMessageReference: return "msg:" + expression.as<MessageReference>().id;
    case Expression::kTermReference: return "-" + expression.as<TermReference>().id;
  }
  return "?";
}

// The expected strings in the tests depend on this exact spelling, so a change here means changing
// them too. Quotes inside a value are not escaped: the literal say "hi" comes out as lit"say
// "hi"".
inline std::string describe_element(const PatternElement& element) {
  switch (element.kind()) {
    case PatternElement::kText: return "\"" + element.as<Text>().value + "\"";
    case PatternElement::kVariable: return "$" + element.as<Variable>().name;
    // The prefix tells a literal placeholder from plain text with the same characters, which is
    // printed in bare quotes.
    case PatternElement::kStringLiteral: return "lit\"" + element.as<StringLiteral>().value + "\"";
    case PatternElement::kNumberLiteral: return "num" + element.as<NumberLiteral>().value;
    // Wrapped as an expression so that a call reads the same as an element and as an argument.
    case PatternElement::kFunctionCall: return describe_expression(Expression(element.as<FunctionCall>()));
    case PatternElement::kMessageReference: {
      const MessageReference& ref = element.as<MessageReference>();
      return "msg:" + ref.id + (ref.attribute ? "." + *ref.attribute : "");
    }
    case PatternElement::kTermReference: {
      const TermReference& ref = element.as<TermReference>();
      return "-" + ref.id + (ref.attribute ? "." + *ref.attribute : "");
    }
    case PatternElement::kSelect: {
      const Select& select = element.as<Select>();
      std::string out = "{" + describe_expression(select.selector) + ":";
      for (const Variant& variant : select.variants) {
        out += " ";
        if (variant.is_default) out += "*";
        // The equals sign separates an exact number from a keyword. A select on $n with the
        // variants 0 and a default other reads {$n: =0 => "none"; *other => "many";}.
        out += (variant.key.is_number() ? "=" : "") + variant.key.value + " => " + describe(variant.value) + ";";
      }
      return out + "}";
    }
    // A fixed word, so equal descriptions say nothing about what two matches contain.
    case PatternElement::kMatch: return "{match}";
    case PatternElement::kMarkup: {
      const Markup& markup = element.as<Markup>();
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

// Elements are joined by single spaces, which are not part of the text itself; spaces of the text
// stand inside the quotes. An empty pattern gives an empty string.
inline std::string describe(const Pattern& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i) out += " ";
    out += describe_element(pattern[i]);
  }
  return out;
}

}  // namespace lingrove::import_testing
