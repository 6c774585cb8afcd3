// The Angular Translate target: one nested JSON file per locale, "{locale}.json", with "{{name}}"
// interpolations.
#pragma once

#include <span>
#include <string>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/model.h"
#include "model/result.h"

namespace lingrove {

Result<TargetOutput> emit_angular_translate_json(const CompiledProject& project, const TargetConfig& target);

// The Angular Translate text of the elements: selects and matches reduced to one variant and
// function calls to their operand, silently.
std::string render_angular_message(std::span<const PatternElement> elements);

}  // namespace lingrove
