// The Vue I18n targets: one nested file per locale, "{locale}.json" or "{locale}.yaml", with
// "{name}" placeholders and plural forms joined by " | ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/key_tree.h"
#include "emitters/shared.h"
#include "model/result.h"

namespace lingrove {

Result<TargetOutput> emit_vue_i18n_json(const CompiledProject& project, const TargetConfig& target);
TargetOutput emit_vue_i18n_yaml(const CompiledProject& project, const TargetConfig& target);

// The locale's tree of values (and, with include_comments, trimmed comments); the flattening
// warnings, then those of the entries, join `diagnostics`.
KeyTree build_vue_i18n(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                       DiagnosticList& diagnostics);

// The map of a node as block-style YAML, `indent` spaces in, comments above their keys.
void write_vue_yaml(const KeyTree& tree, const KeyTreeNode& map, std::size_t indent, bool include_comments,
                    std::string& out);

}  // namespace lingrove
