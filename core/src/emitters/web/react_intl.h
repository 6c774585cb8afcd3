// The React Intl target: one message-descriptor file per locale, "{locale}.json", each id mapped
// to {"defaultMessage": ICU text, "description": comment}.
#pragma once

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

namespace lingrove {

Result<TargetOutput> emit_react_intl_json(const CompiledProject& project, const TargetConfig& target);

}  // namespace lingrove
