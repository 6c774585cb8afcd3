// Foreign message syntaxes into patterns of the message model: single braces, printf
// conversions, double braces, ICU MessageFormat 1, Vue plural pipes and YAML (Rails) placeholders.
// None of them fails: what does not form a placeholder, argument or tag stays literal text. Each
// reads its text in one pass, so hostile input (a long run of unmatched braces) costs linear time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace lingrove {

// A foreign placeholder name as a variable name: "arg" before a first character that is not an
// ASCII letter (a digit is kept after it), '_' for every later character other than ASCII letters,
// digits, '-' and '_'; "arg" for an empty name.
std::string sanitize_variable_name(std::string_view name);

// The elements with every run of adjacent text elements joined into one.
Pattern build_import_pattern(std::vector<PatternElement> elements);
// The same of a scratch list, which keeps its room for the next pattern.
Pattern build_import_pattern_from(std::vector<PatternElement>& elements);

// "{name}" placeholders; "{{" and "}}" are literal braces.
Pattern parse_brace_placeholders(std::string_view text);

// printf conversions: %s, %1$@, %(name)s, %d (a NUMBER call); "%%" is '%'. A '%' followed by a
// space is literal text, so "50% discount" stays as written.
Pattern parse_printf_placeholders(std::string_view text);

// "{{name}}", "{{ .Name }}", "{{count, number}}" and i18next's unescaped "{{- name}}".
Pattern parse_double_brace_placeholders(std::string_view text);

// The plural forms of one gettext entry (msgstr[0], msgstr[1], ...) as select variants.
std::vector<Variant> po_plural_variants(const std::vector<std::string>& forms);

// Arguments nested deeper than this (a plural inside a select inside ...) are kept as text.
inline constexpr std::size_t kMaxIcuV1Nesting = 64;

// Appends the elements of an ICU MessageFormat 1 message to `out`. `plural_variable` is what '#'
// stands for (none outside plural forms); with `markup`, <b>, </b> and <br/> become markup.
void parse_icu_v1_message(std::string_view text, std::optional<std::string_view> plural_variable, bool markup,
                          std::vector<PatternElement>& out);
// The message as a pattern, with no '#' variable.
Pattern parse_icu_v1_pattern(std::string_view text, bool markup = false);

// The variants of a plural, selectordinal or select argument's variant text.
std::vector<Variant> parse_icu_v1_variants(std::string_view text, std::optional<std::string_view> plural_variable,
                                           bool markup);

// Laravel's ":name" placeholders and "|" plural forms ("{0} none|[1,*] some").
bool has_laravel_placeholders(std::string_view text);

// Vue I18n: "a | b" or "a | b | c" as a plural select on NUMBER($count), otherwise single braces.
Pattern parse_vue_message(std::string_view text);

// A YAML value: "%{name}", "%name%" and "{name}" placeholders (Rails style with `ruby`); a value
// without '%' outside Rails files is read with single braces only.
Pattern parse_yaml_value(std::string_view text, bool ruby);

// A letter or '_', then letters, digits, '_' or '-'.
bool is_ruby_placeholder_name(std::string_view name);

}  // namespace lingrove
