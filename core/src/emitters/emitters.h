// Entry points of the emitters. Each reads the compiled project and its target's configuration
// only, touches no file, and returns the target's files in memory.
#pragma once

#include "compiler/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

// Emitter families declared beside their writers.
#include "emitters/csv.h"
#include "emitters/gettext.h"
#include "emitters/go_i18n.h"
#include "emitters/java_properties.h"
#include "emitters/toml_catalogue.h"
#include "emitters/yaml.h"

namespace lingrove {

// fluent: one L.ftl per locale.
TargetOutput emit_fluent(const CompiledProject& project, const TargetConfig& target);

// rust_keys: one rust_keys.rs with a constant per message key.
TargetOutput emit_rust_keys(const CompiledProject& project, const TargetConfig& target);

// icu_v1 (version 1) and icu_v2 (version 2): one L.json per locale.
Result<TargetOutput> emit_icu(const CompiledProject& project, const TargetConfig& target, int version);

}  // namespace lingrove
