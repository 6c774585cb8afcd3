/*
 * Finds the first variable name in an expression, searching call arguments depth first from left
 * to right, and gives none where no variable occurs.
 */
#include "model.h"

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

}  // namespace lingrove
