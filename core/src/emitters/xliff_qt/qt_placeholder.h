// The Qt Linguist argument that stands for one variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "emitters/placeholders.h"

namespace lingrove {

// "%n" when the name is the plural operand (compared byte for byte), else "%" and the name's
// number in `variable_order`, "%1" when the order lacks it.
std::string qt_placeholder(std::string_view name, std::optional<std::string_view> plural_operand,
                           const VariablePositions& variable_order);

}  // namespace lingrove
