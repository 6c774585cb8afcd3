// The flat TOML catalogue (toml): {locale}.toml per locale, one "key = value" line per message
// with the value in ICU MessageFormat v1 syntax.
#pragma once

#include <string>
#include <string_view>

#include "model/compiled_project.h"
#include "config/config.h"

namespace lingrove {

// The text as a TOML basic string: quote, backslash, tab, line feed and carriage return as their
// short escapes, every other control character as \uXXXX.
std::string toml_basic_string(std::string_view text);
void append_toml_basic_string(std::string& out, std::string_view text);

TargetOutput emit_toml(const CompiledProject& project, const TargetConfig& target);

}  // namespace lingrove
