// The i18next target: one flat JSON v4 resource file per locale, "{locale}/translation.json".
#pragma once

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

namespace lingrove {

// Plural selects become "_one", "_other", ... key suffixes, other selects context suffixes, and a
// two-selector match on a category and a count both.
Result<TargetOutput> emit_i18next(const CompiledProject& project, const TargetConfig& target);

}  // namespace lingrove
