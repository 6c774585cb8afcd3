// The MessageFormat 2 writer: one pattern of the message model as the text of one MessageFormat 2
// message. Used by the icu_v2 target and by the importer's catalogue writer, so everything it
// writes reads back through the .mf2 catalogue reader as the same pattern, within the losses it
// reports (Fluent-only constructs, nested selections, non-literal options).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/diagnostic.h"
#include "model/model.h"

namespace lingrove {

struct FlatEntry;

// The whole message: a simple message, or a complex one (declarations, matcher, variants) when
// the pattern selects. Never fails; lossy constructs add warnings to `diagnostics`.
std::string write_mf2_message(const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                              const TargetConfig& target, DiagnosticSink diagnostics);

// The same, appended to `out`.
void append_mf2_message(std::string& out, const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                        const TargetConfig& target, DiagnosticSink diagnostics);

// A pattern of texts and variables alone (other elements write nothing), appended to `out` as
// append_mf2_message writes it; nothing in such a pattern can warn, so no entry is needed.
void append_mf2_plain_message(std::string& out, std::span<const PatternElement> pattern);

// The complex message for one selection over `variants`.
std::string write_mf2_select(const Expression& selector, std::span<const Variant> variants, const FlatEntry& entry,
                             std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics);

// The pattern as placeholders and text, every selection reduced to one branch.
std::string write_mf2_flat_pattern(std::span<const PatternElement> pattern, const FlatEntry& entry,
                                   std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics);

// Text and placeholders of elements that hold no selection; selections write nothing.
std::string write_mf2_elements(std::span<const PatternElement> elements, const FlatEntry& entry,
                               std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics);

// Text with "\", "{" and "}" escaped by a backslash.
std::string escape_mf2_text(std::string_view text);

// A literal (operand, option value, variant key) as written: unquoted when it is a plain ASCII name
// or number, else between "|" with "\" and "|" escaped.
std::string write_mf2_literal(std::string_view text);

}  // namespace lingrove
