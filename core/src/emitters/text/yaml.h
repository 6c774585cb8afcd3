// YAML catalogues: the yaml target, Ruby i18n (ruby_i18n, placeholders %{name} under a root key of
// the locale) and Nette NEON (nette_neon, the YAML flavour with the extension .neon). One nested key
// tree per locale, block mappings with two-space indentation, every text double-quoted.
#pragma once

#include <string>
#include <string_view>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/model.h"

namespace lingrove {

// The pattern's text with "{name}" (or, for Ruby, "%{name}") placeholders; selections reduced to
// one variant; nothing escaped.
std::string render_yaml_pattern(std::span<const PatternElement> elements, bool ruby);

// A mapping key: plain when it is an identifier that YAML reads as a string, double-quoted else.
std::string yaml_key(std::string_view key);
// The text as a double-quoted scalar: tab, line feed, carriage return, quote and backslash as
// their short escapes, every character YAML cannot hold raw as \uXXXX.
std::string yaml_double_quoted(std::string_view text);
void append_yaml_double_quoted(std::string& out, std::string_view text);

TargetOutput emit_yaml(const CompiledProject& project, const TargetConfig& target, bool ruby);

}  // namespace lingrove
