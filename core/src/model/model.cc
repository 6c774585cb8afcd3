#include "model/model.h"

namespace lingrove {

std::optional<std::string_view> first_variable_name(const Expression& expression) {
  if (const auto* variable = expression.get_if<Variable>()) return std::string_view(variable->name);
  if (const auto* call = expression.get_if<FunctionCall>()) {
    for (const auto& arg : call->args) {
      if (auto name = first_variable_name(arg)) return name;
    }
  }
  return std::nullopt;
}

// Boxed alternatives move over box and all: no allocation, no copy of the call or reference.
PatternElement to_pattern_element(Expression expression) {
  return std::visit([](auto&& held) { return PatternElement(std::move(held)); }, std::move(expression).storage());
}

}  // namespace lingrove
