// The Flutter ARB target: "app_{locale with underscores}.arb" per locale, ICU message texts with
// "@key" metadata that types their placeholders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove {

// By precedence: a placeholder used several ways takes the highest.
enum class ArbPlaceholderType : std::uint8_t { String = 0, Int = 1, Num = 2, DateTime = 3 };

using ArbPlaceholderTable = OrderedMap<ArbPlaceholderType>;

Result<TargetOutput> emit_flutter_arb(const CompiledProject& project, const TargetConfig& target);

// The ICU text of the elements; records each placeholder with its type in `placeholders`.
std::string to_arb_icu_message(std::span<const PatternElement> elements, const FlatEntry& entry,
                               std::string_view locale, const TargetConfig& target, ArbPlaceholderTable& placeholders,
                               DiagnosticSink diagnostics);

void add_arb_placeholder(ArbPlaceholderTable& table, std::string_view name, ArbPlaceholderType type);

}  // namespace lingrove
