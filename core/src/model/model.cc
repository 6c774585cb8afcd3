#include "model/model.h"

namespace lingrove {

std::optional<std::string_view> first_variable_name(const Expression& expression) {
  if (const auto* variable = std::get_if<Variable>(&expression)) return std::string_view(variable->name);
  if (const auto* call = std::get_if<FunctionCall>(&expression)) {
    for (const auto& arg : call->args) {
      if (auto name = first_variable_name(arg)) return name;
    }
  }
  return std::nullopt;
}

PatternElement to_pattern_element(Expression expression) {
  switch (expression.kind()) {
    case Expression::kVariable: return std::get<Variable>(std::move(expression));
    case Expression::kStringLiteral: return std::get<StringLiteral>(std::move(expression));
    case Expression::kNumberLiteral: return std::get<NumberLiteral>(std::move(expression));
    case Expression::kFunctionCall: return std::get<FunctionCall>(std::move(expression));
    case Expression::kMessageReference: return std::get<MessageReference>(std::move(expression));
    case Expression::kTermReference: return std::get<TermReference>(std::move(expression));
  }
  return Text{};
}

}  // namespace lingrove
