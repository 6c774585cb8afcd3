// The Laravel targets: laravel_json, one flat "{locale}.json" per locale, and php_array, one
// "{locale}/messages.php" returning a nested array. Values use Laravel's syntax: ":name"
// placeholders and "|"-separated plural forms.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/result.h"

namespace lingrove {

Result<TargetOutput> emit_laravel_json(const CompiledProject& project, const TargetConfig& target);
TargetOutput emit_php_array(const CompiledProject& project, const TargetConfig& target);

// The entry's value: its first select as "one|other" or "{0} z|{1} o|[2,*] x", or the default
// variant with a warning when the select is not a plural.
std::string render_laravel_message(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                                   DiagnosticSink diagnostics);
// The elements as Laravel text; selections reduced to one variant silently.
std::string render_laravel_text(std::span<const PatternElement> elements);

// The text inside a PHP single-quoted string.
std::string php_single_quoted(std::string_view text);

}  // namespace lingrove
