// Read-only views of a pattern as text, for people and for text columns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "model/model.h"
#include "model/target_format.h"

namespace lingrove {

// Appends a one-line, source-like rendering: text unchanged, placeholders in short brace forms
// ({$name}, {id}, {-term}, <b>), selects and matches as a short list of their first variants.
// String literals are shown as stored.
void render_preview(const Pattern& pattern, std::string& out);
// The same, with the string literals of a Fluent source shown as the text they stand for (the
// model keeps their escapes as written).
void render_preview(const Pattern& pattern, std::string& out, SourceFormat source_format);

// The rendering with white space collapsed to single blanks and cut to `max_chars` code points;
// a cut rendering ends in "…". Ill-formed UTF-8 comes out as U+FFFD.
std::string truncated_preview(const Pattern& pattern, std::size_t max_chars);
std::string truncated_preview(const Pattern& pattern, std::size_t max_chars, SourceFormat source_format);

// The trimmed text of a pattern made only of text; absent for any placeholder, and for an empty
// or white-space-only pattern.
std::optional<std::string> plain_text_value(const Pattern& pattern);

}  // namespace lingrove
