// Function placeholders by target family: the text each family of flat-string formats writes for a
// variable, a function call and a leftover message or term reference, and the LossyFunctionCall
// warnings raised when a Fluent-style call cannot be carried. The pattern renderers hand these
// elements here; everything else (text, selections, markup) is the renderers' business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"

namespace lingrove {

struct FlatEntry;

// What every placeholder and renderer needs for its warnings: the target (id, format), the locale
// text, the entry being rendered (key and position) and the list warnings are appended to.
struct RenderScope {
  const TargetConfig& target;
  std::string_view locale;
  const FlatEntry& entry;
  DiagnosticSink diagnostics;
};

// A variable's argument number or position, by name.
using VariablePositions = OrderedMap<std::uint32_t>;

// The names numbered first, first + 1, ... in list order.
VariablePositions number_variables(std::span<const std::string> names, std::uint32_t first = 1);

// Apple property lists, strings files and string catalogs: with `positional` set, placeholders
// carry explicit positions from `variable_positions` (1 for a name it lacks).
struct AppleRenderData {
  bool positional = false;
  VariablePositions variable_positions;
  // In a plural text, the variable the plural rule counts. The rule formats it as an integer, so
  // it is written as one wherever it stands, bare or inside NUMBER; an object specifier for it
  // would read the integer as a pointer.
  std::optional<std::string_view> count_variable;
};

// Qt Linguist: the variable the numerus form counts, and each variable's argument number.
struct QtRenderData {
  std::optional<std::string> plural_operand;
  VariablePositions variable_order;
};

// The placeholder of one element (a variable, function call, message or term reference) for each
// family; other elements give the empty text. Appending forms serve the renderers' hot path.
void append_placeholder_plain(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_wix(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_vue(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_go(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_resx(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_gettext(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_csv(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_i18next(std::string& out, const PatternElement& element, const RenderScope& scope);
void append_placeholder_xaml(std::string& out, const PatternElement& element, const RenderScope& scope,
                             std::span<const std::string> variables);
void append_placeholder_apple(std::string& out, const PatternElement& element, const RenderScope& scope,
                              const AppleRenderData& data);
void append_placeholder_apple_format(std::string& out, const PatternElement& element,
                                     const RenderScope& scope, std::span<const std::string> variables);
void append_placeholder_qt(std::string& out, const PatternElement& element, const RenderScope& scope,
                           const QtRenderData& data);
void append_placeholder_android(std::string& out, const PatternElement& element, const RenderScope& scope,
                                const VariablePositions& positions);

// The same placeholders as texts, for emitters that place them one at a time.
std::string render_function_plain(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                  const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_function_wix(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_function_vue(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_function_go(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                               const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_function_i18next(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                    const FlatEntry& entry, DiagnosticSink diagnostics);
std::string render_function_xaml(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                 const FlatEntry& entry, DiagnosticSink diagnostics,
                                 std::span<const std::string> variables);
std::string render_function_apple(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                  const FlatEntry& entry, DiagnosticSink diagnostics, const AppleRenderData& data);
std::string render_function_apple_format(const PatternElement& element, const TargetConfig& target,
                                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                         std::span<const std::string> variables);

// The variable a function call is about: the first variable of its first positional argument.
std::optional<std::string_view> function_operand(const FunctionCall& call);

}  // namespace lingrove
