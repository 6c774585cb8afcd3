/*
 * Picks the Qt argument marker for a variable name, plural operand first.
 */
#include "emitters/xliff_qt/qt_placeholder.h"

namespace lingrove {

std::string qt_placeholder(std::string_view name, std::optional<std::string_view> plural_operand,
                           const VariablePositions& variable_order) {
  // Tested before the lookup because qt_variable_map leaves the operand unnumbered, so it would
  // fall through to %1.
  if (plural_operand && *plural_operand == name) return "%n";
  const std::uint32_t* number = variable_order.find(name);
  return "%" + std::to_string(number ? *number : 1);
}

}  // namespace lingrove
