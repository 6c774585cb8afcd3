// Java resource-bundle properties: messages_{locale}.properties per locale, one "key = value"
// line per message with the value in ICU MessageFormat v1 syntax.
#pragma once

#include <string>
#include <string_view>

#include "model/compiled_project.h"
#include "config/config.h"

namespace lingrove {

// The key with the characters that would end it or make its line a comment escaped.
void append_properties_key(std::string& out, std::string_view key);
// The value with line breaks, backslashes and leading blanks escaped.
void append_properties_value(std::string& out, std::string_view value);

TargetOutput emit_java_properties(const CompiledProject& project, const TargetConfig& target);

}  // namespace lingrove
