// The next-intl target: one "{locale}.json" per locale of nested message objects whose values are
// ICU MessageFormat strings with rich-text tags.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/result.h"

namespace lingrove {

Result<TargetOutput> emit_next_intl(const CompiledProject& project, const TargetConfig& target);

// The ICU text of the pattern as next-intl reads it.
std::string render_next_intl_message(std::span<const PatternElement> pattern, const FlatEntry& entry,
                                     std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics);

}  // namespace lingrove
