// Entry points of the emitters. Each reads the compiled project and its target's configuration
// only, touches no file, and returns the target's files in memory.
#pragma once

#include <string_view>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

// Emitter families declared beside their writers.
#include "emitters/text/csv.h"
#include "emitters/text/gettext.h"
#include "emitters/text/go_i18n.h"
#include "emitters/text/java_properties.h"
#include "emitters/text/toml_catalogue.h"
#include "emitters/text/yaml.h"

namespace lingrove {

// fluent: one L.ftl per locale.
TargetOutput emit_fluent(const CompiledProject& project, const TargetConfig& target);

// rust_keys: one rust_keys.rs with a constant per message key.
TargetOutput emit_rust_keys(const CompiledProject& project, const TargetConfig& target);

// icu_v1 (version 1) and icu_v2 (version 2): one L.json per locale.
Result<TargetOutput> emit_icu(const CompiledProject& project, const TargetConfig& target, int version);

// xliff_v1: one L.xlf per locale in XLIFF 1.2.
Result<TargetOutput> emit_xliff_v1(const CompiledProject& project, const TargetConfig& target);
// xliff_v2, xliff_v21, xliff_v22: one L.xlf per locale with the given version ("2.0", "2.1",
// "2.2"); the output records `format`.
Result<TargetOutput> emit_xliff2(const CompiledProject& project, const TargetConfig& target,
                                 std::string_view version, TargetFormat format);

// qt_ts_id (every message keyed by its id, one unnamed context) and qt_ts_context (contexts named
// after the source files): one Q.ts per locale, Q the locale's tag with "_" for "-".
enum class QtTsVariant : int { IdBased = 0, ContextBased = 1 };
Result<TargetOutput> emit_qt_ts(const CompiledProject& project, const TargetConfig& target, QtTsVariant variant);

}  // namespace lingrove
