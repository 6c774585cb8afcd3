// Pattern renderers: one flattened entry's pattern as the flat string of a target family, with the
// family's placeholders (see placeholders.h). Any selection that reaches a renderer is reduced to
// its default variant with a warning; emitters that write plural forms natively take the select
// apart themselves and render each variant. Renderers escape nothing: that is each emitter's job.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/diagnostic.h"
#include "emitters/placeholders.h"
#include "emitters/shared.h"
#include "model/model.h"

namespace lingrove {

struct FlatEntry;

// The variant a reduced selection stands for: the first marked default, else the first keyed
// "other" (of either key kind), else the last; none without variants.
const Variant* pick_default_variant(std::span<const Variant> variants);

// Windows resource scripts, Mozilla DTD, RESJSON: {name}.
std::string render_pattern_plain(std::span<const PatternElement> pattern, const TargetConfig& target,
                                 std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// WiX localization: [name].
std::string render_pattern_wix(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// RESX and RESW: {name}, calls without warnings.
std::string render_pattern_resx(std::span<const PatternElement> pattern, const TargetConfig& target,
                                std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// WPF XAML: {index} into the message's variables, from 0.
std::string render_pattern_xaml(std::span<const PatternElement> pattern, const TargetConfig& target,
                                std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                std::span<const std::string> variables);
// Apple property lists, strings files, string catalogs: %@, %lld, or positional %1$@, %2$lld. A
// text that holds a specifier is a format string, so its literal "%" is written "%%"; a text
// without one keeps its "%" as it is.
std::string render_pattern_apple(std::span<const PatternElement> pattern, const TargetConfig& target,
                                 std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                 const AppleRenderData& data);
// Runs of elements (the parts around a select and one of its variants, say) rendered one after
// another as one text, with the "%" rule of the whole text.
using PatternRun = std::span<const PatternElement>;
std::string render_runs_apple(std::span<const PatternRun> runs, const TargetConfig& target, std::string_view locale,
                              const FlatEntry& entry, DiagnosticSink diagnostics, const AppleRenderData& data);
// The same text appended to `out`, the "%" rule applied to what is appended.
void append_runs_apple(std::string& out, std::span<const PatternRun> runs, const TargetConfig& target,
                       std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                       const AppleRenderData& data);
// Appends a run of elements as part of a text that is always a format string (a plural form,
// which the plural rule formats whether or not it holds a specifier): "%" is always "%%".
void append_pattern_apple_format_string(std::string& out, std::span<const PatternElement> run,
                                        const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                        DiagnosticSink diagnostics, const AppleRenderData& data);
// The XLIFF of Xcode localization catalogs: format specifiers, positional from two variables on;
// "%" as in render_pattern_apple.
std::string render_pattern_apple_format(std::span<const PatternElement> pattern, const TargetConfig& target,
                                        std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                        std::span<const std::string> variables);
std::string render_runs_apple_format(std::span<const PatternRun> runs, const TargetConfig& target,
                                     std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                     std::span<const std::string> variables);
void append_runs_apple_format(std::string& out, std::span<const PatternRun> runs, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                              std::span<const std::string> variables);
// Qt Linguist: %n for the plural operand, %1, %2, ... for the others.
std::string render_pattern_qt(std::span<const PatternElement> pattern, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                              const QtRenderData& data);
// Android <plurals> and Compose resources: %1$s, %2$d.
std::string render_pattern_android(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                   const VariablePositions& positions);
// gettext PO and POT: {name}, literal braces doubled.
std::string render_pattern_gettext(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// go-i18n: {{.name}}.
std::string render_pattern_go(std::span<const PatternElement> pattern, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// The same two, appended to `out` instead of a string of their own.
void append_pattern_gettext(std::string& out, std::span<const PatternElement> pattern, const RenderScope& scope);
void append_pattern_go(std::string& out, std::span<const PatternElement> pattern, const RenderScope& scope);
// i18next: {{name}}, {{n, number(style: percent)}}.
std::string render_pattern_i18next(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// CSV and TSV: {name}.
std::string render_pattern_csv(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// Vue I18n: {name}.
std::string render_pattern_vue(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
// Vue I18n as its message compiler reads it: {name}, and "@", "{", "}" and "|" in literal text
// written as the literal interpolations {'@'}, {'{'}, {'}'} and {'|'}.
std::string render_pattern_vue_message(std::span<const PatternElement> pattern, const TargetConfig& target,
                                       std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);

// The plain, WiX, RESX, XAML and Android renderers appending to `out` instead of returning a new text, for
// emitters that keep one buffer from entry to entry.
void append_pattern_plain(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                          std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
void append_pattern_wix(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                        std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
void append_pattern_resx(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
void append_pattern_xaml(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                         std::span<const std::string> variables);
void append_pattern_android(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                            std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                            const VariablePositions& positions);

// A run of elements (for example those around a select) rendered as a pattern of its own.
std::string render_owned_pattern_wix(std::span<const PatternElement> run, const TargetConfig& target,
                                     std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_owned_pattern_xaml(std::span<const PatternElement> run, const TargetConfig& target,
                                      std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                      std::span<const std::string> variables);
std::string render_owned_pattern_apple_format(std::span<const PatternElement> run, const TargetConfig& target,
                                              std::string_view locale, const FlatEntry& entry,
                                              DiagnosticSink diagnostics, std::span<const std::string> variables);

// What render_with_variant gives, made in one string by `append(out, elements)`: the runs before
// the select, the variant's value (none: nothing) and the runs after it.
template <class Append>
std::string text_with_variant(const TopLevelSelect& found, const Pattern* value, const Append& append) {
  std::string text;
  append(text, found.before);
  if (value != nullptr) append(text, std::span<const PatternElement>(*value));
  append(text, found.after);
  return text;
}

}  // namespace lingrove
