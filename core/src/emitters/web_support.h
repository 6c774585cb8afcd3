// Pieces the web and app JSON emitters share: the output's opening steps, translator comments,
// and the ICU quoting of "<" for the message parsers that read rich-text tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"

namespace lingrove {

// An empty output of the target, opened with the term and missing-message warnings.
TargetOutput begin_target_output(const CompiledProject& project, const TargetConfig& target);

// Moves the warnings of `from` to the end of `to`.
void append_diagnostics(std::vector<Diagnostic>& to, std::vector<Diagnostic>& from);

// The entry's comment trimmed of white space, when comments are wanted and something is left.
std::optional<std::string> trimmed_comment(const FlatEntry& entry, bool include_comments);

// ICU MessageFormat text with every "<" outside quotes quoted, so that parsers with rich-text
// tags (FormatJS, next-intl) read it as a character; quoted sections next to it are merged, since
// a closing quote followed by an opening one would read as an apostrophe. The input must be ICU
// text whose only unquoted "<" are literal characters. With `quote_hash`, for literal text
// directly inside a plural branch, an unquoted "#" is quoted the same way.
void append_icu_quoting_angles(std::string& out, std::string_view icu, bool quote_hash = false);
std::string quote_icu_angles(std::string_view icu);

}  // namespace lingrove
