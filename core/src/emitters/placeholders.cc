/*
 * Turns one pattern element at a time into the placeholder its output family uses, appended to the
 * caller's string. Families that differ only in delimiters and warning text share
 * append_delimited, each driven by a constexpr DelimitedFamily row. The others have their own
 * function because they need argument numbers, type specifiers, call options or references. There
 * a variable's name, or a call's operand found by function_operand, is looked up in a list or
 * position map, and a name that is not found gets a fallback number. Nothing is kept between
 * calls, and the render_function forms at the end run the same append functions on a fresh string.
 */
#include "emitters/placeholders.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "emitters/xliff_qt/qt_placeholder.h"
#include "emitters/shared.h"
#include "model/target_format.h"

namespace lingrove {
namespace {

// Stands in for the operand when a call names no variable, so that the delimiters never enclose
// nothing: NUMBER() becomes {value} in the plain family.
constexpr std::string_view kDefaultOperand = "value";

// Goes into warning texts only; no placeholder depends on the target's format, just on which
// append function the renderer picks.
std::string_view display_name(const RenderScope& scope) {
  return target_format_display_name(scope.target.format);
}

// A warning with the entry's key and position, its message the pieces joined.
void warn(const RenderScope& scope, std::initializer_list<std::string_view> message) {
  push_entry_warning(scope.diagnostics, scope.target, scope.locale, scope.entry, DiagnosticCode::LossyFunctionCall,
                     message);
}

// A warning with the entry's key only: the gettext and CSV consumers place these without a position.
void warn_without_position(const RenderScope& scope, std::initializer_list<std::string_view> message) {
  push_entry_key_warning(scope.diagnostics, scope.target, scope.locale, scope.entry.key,
                         DiagnosticCode::LossyFunctionCall, message);
}

// For families that write names rather than numbers. Families with positions mostly use
// function_operand directly, since there a missing operand leads to a fallback number instead.
std::string_view operand_or_default(const FunctionCall& call) {
  return function_operand(call).value_or(kDefaultOperand);
}

// Folds only A to Z, so the result does not depend on the C locale, and bytes outside ASCII must
// match exactly. The size check comes first because the loop indexes both texts by the length of
// `a`.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Formats straight into the output, which avoids a temporary string for each number.
void append_number(std::string& out, std::size_t number) { fmt::format_to(std::back_inserter(out), "{}", number); }

// The 1-based position of a name in `positions`, 1 when it is missing.
std::uint32_t position_or_first(const VariablePositions& positions, std::optional<std::string_view> name) {
  if (!name) return 1;
  const std::uint32_t* position = positions.find(*name);
  return position ? *position : 1;
}

// Index of a name in a variable list, from `base`; `missing` when it is not there.
std::size_t list_index(std::span<const std::string> names, std::optional<std::string_view> name, std::size_t base,
                       std::size_t missing) {
  if (!name) return missing;
  // The first match wins, so a name listed twice keeps its earlier index. With {"a", "count"} and
  // base 1, "count" is found at 0-based index 1 and gives 2.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i + base;
  }
  return missing;
}

void append_wrapped(std::string& out, std::string_view open, std::string_view name, std::string_view close) {
  out += open;
  out += name;
  out += close;
}

// The families that write every variable and every call's operand between the same delimiters and
// warn (or not) about each call: Plain, WiX, Vue, go-i18n, RESX, gettext and CSV.
enum class CallWarning : std::uint8_t { Always, Never, WhenOptions };

// One row per family. A new family of this shape needs only a row and a one-line append function;
// the order of `warning` matters, because append_delimited puts the function name after the first
// piece, the key after the second and the display name after the third.
struct DelimitedFamily {
  std::string_view open;
  std::string_view close;
  CallWarning when;
  bool positioned;  // whether the call warning carries the entry's position
  // The warning's text around the function name, the entry key and (when `names_display`) the
  // target's display name.
  std::array<std::string_view, 4> warning;
  bool names_display;
};

// Variables are written without a warning. Elements that are neither variables nor calls, such as
// text and message or term references, append nothing. With kWix, the variable user followed by
// NUMBER on n gives [user][n] and one warning for the call.
void append_delimited(std::string& out, const PatternElement& element, const RenderScope& scope,
                      const DelimitedFamily& family) {
  if (const auto* variable = element.get_if<Variable>()) {
    append_wrapped(out, family.open, variable->name, family.close);
    return;
  }
  const auto* call = element.get_if<FunctionCall>();
  if (call == nullptr) return;
  const bool warns = family.when == CallWarning::Always ||
                     (family.when == CallWarning::WhenOptions && !call->options.empty());
  if (warns) {
    // The list below has a fixed length, so a family that does not name its target passes an empty
    // view here, which adds nothing to the joined text.
    const std::string_view display = family.names_display ? display_name(scope) : std::string_view();
    // The list must stay a local of this block: an initializer_list does not own its elements, and
    // their array lives only as long as this variable.
    const std::initializer_list<std::string_view> message = {family.warning[0], call->name,        family.warning[1],
                                                             scope.entry.key,   family.warning[2], display,
                                                             family.warning[3]};
    if (family.positioned) {
      warn(scope, message);
    } else {
      warn_without_position(scope, message);
    }
  }
  // The placeholder is written whether or not a warning was raised; only the function name and its
  // options are lost.
  append_wrapped(out, family.open, operand_or_default(*call), family.close);
}

// For NUMBER in the entry greeting the four pieces join to: function 'NUMBER(...)' in 'greeting'
// is not natively supported by, then the display name, then ; emitting plain placeholder.
constexpr DelimitedFamily kPlain{
    "{",
    "}",
    CallWarning::Always,
    true,
    {"function '", "(...)' in '", "' is not natively supported by ", "; emitting plain placeholder"},
    true};
constexpr DelimitedFamily kWix{
    "[",
    "]",
    CallWarning::Always,
    true,
    {"function '", "(...)' in '", "' is not natively supported by ", "; emitting plain placeholder"},
    true};
constexpr DelimitedFamily kVue{
    "{",
    "}",
    CallWarning::Always,
    true,
    {"function '", "(...)' in '", "' is not natively supported by ", "; emitting named placeholder"},
    true};
// The opening delimiter ends in a dot because Go templates reach a field of their data that way:
// name becomes {{.name}}.
constexpr DelimitedFamily kGo{
    "{{.",
    "}}",
    CallWarning::Always,
    true,
    {"function '", "(...)' in '", "' is not natively supported by ", "; emitting Go template placeholder"},
    true};
// With CallWarning::Never the warning pieces are not read, so they can stay empty.
constexpr DelimitedFamily kResx{"{", "}", CallWarning::Never, true, {}, false};
// This text names no display name: POT targets get it unchanged.
constexpr DelimitedFamily kGettext{
    "{",
    "}",
    CallWarning::Always,
    false,
    {"Fluent function '", "()' in '", "' is unsupported in gettext .po; mapped to placeholder", ""},
    false};
// A call without options passes silently and only one with options is reported. The display name
// is part of the text because CSV and TSV targets both come through this row.
constexpr DelimitedFamily kCsv{
    "{", "}", CallWarning::WhenOptions, false, {"function '", "()' options in '", "' were simplified for ", ""}, true};

// Tells which option values can be copied as text. It guards literal_text, which handles just
// these two kinds.
bool is_literal(const Expression& expression) {
  return expression.kind() == Expression::kStringLiteral || expression.kind() == Expression::kNumberLiteral;
}

// Call it only after is_literal has accepted the expression: whatever is not a string literal is
// taken to be a number literal. The number keeps its stored text and is not reformatted.
std::string_view literal_text(const Expression& expression) {
  if (const auto* text = expression.get_if<StringLiteral>()) return text->value;
  return expression.as<NumberLiteral>().value;
}

// i18next can format numbers and dates itself, so these calls keep their function and literal
// options: DATETIME on d with month "long" and day 2 becomes {{d, datetime(month: long; day: 2)}}.
// Function names are matched with exact case, so "number" counts as a custom function.
void append_i18next_call(std::string& out, const FunctionCall& call, const RenderScope& scope) {
  const std::string_view operand = operand_or_default(call);
  std::string_view word;
  if (call.name == "NUMBER") {
    word = "number";
  } else if (call.name == "DATETIME") {
    word = "datetime";
  } else {
    // A custom function returns here with the bare operand, so its options are neither written nor
    // reported one by one; this single warning covers the whole call.
    warn(scope, {"custom function '", call.name, "()' in '", scope.entry.key,
                 "' is unsupported in i18next; emitted as '{{", operand, "}}'"});
    append_wrapped(out, "{{", operand, "}}");
    return;
  }
  out += "{{";
  out += operand;
  out += ", ";
  out += word;
  // Tracks whether an option has been written, not whether one was seen. The parenthesis opens
  // with the first kept option, so a call whose options are all dropped ends as {{n, number}} with
  // no empty pair.
  bool any_kept = false;
  for (const auto& [name, value] : call.options) {
    // A value such as a variable has no fixed text to copy. It is dropped with a warning of its
    // own, and the remaining options are still handled.
    if (!is_literal(value)) {
      warn(scope,
           {"non-literal option '", name, "' in '", call.name, "()' for '", scope.entry.key, "' dropped in i18next"});
      continue;
    }
    out += any_kept ? "; " : "(";
    any_kept = true;
    out += name;
    out += ": ";
    out += literal_text(value);
  }
  if (any_kept) out += ')';
  out += "}}";
}

}  // namespace

// Looks at the first argument alone; later arguments and the options are not searched. An argument
// may itself be a call, so UPPER(LOWER("x", $inner)) is about inner.
std::optional<std::string_view> function_operand(const FunctionCall& call) {
  if (call.args.empty()) return std::nullopt;
  return first_variable_name(call.args.front());
}

VariablePositions number_variables(std::span<const std::string> names, std::uint32_t first) {
  VariablePositions positions;
  positions.reserve(names.size());
  for (const auto& name : names) {
    // A repeated name keeps its first number and uses none up, which leaves the numbers without
    // gaps: "b", "a", "b" from 0 gives b 0 and a 1.
    if (positions.contains(name)) continue;
    positions.insert_or_assign(name, first++);
  }
  return positions;
}

void append_placeholder_plain(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kPlain);
}

void append_placeholder_wix(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kWix);
}

void append_placeholder_vue(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kVue);
}

void append_placeholder_go(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kGo);
}

// A call is reduced to its operand with no warning, so UPPER on x gives {x}.
void append_placeholder_resx(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kResx);
}

void append_placeholder_gettext(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kGettext);
}

// NUMBER on n gives {n} with or without options; the options decide only whether a warning is
// raised.
void append_placeholder_csv(std::string& out, const PatternElement& element, const RenderScope& scope) {
  append_delimited(out, element, scope, kCsv);
}

// Unlike the delimited families, this one also writes message and term references, as their id in
// double braces. The attribute of a reference is left out, so other.title becomes {{other}}.
void append_placeholder_i18next(std::string& out, const PatternElement& element, const RenderScope& scope) {
  switch (element.kind()) {
    case PatternElement::kVariable:
      append_wrapped(out, "{{", element.as<Variable>().name, "}}");
      break;
    case PatternElement::kMessageReference:
      append_wrapped(out, "{{", element.as<MessageReference>().id, "}}");
      break;
    case PatternElement::kTermReference:
      append_wrapped(out, "{{", element.as<TermReference>().id, "}}");
      break;
    case PatternElement::kFunctionCall:
      append_i18next_call(out, element.as<FunctionCall>(), scope);
      break;
    default:
      break;
  }
}

// Writes zero-based indexes into `variables`, so the order of that list is the order in which
// arguments must be supplied. With {"name", "count"}, count becomes {1}, while an unknown name or
// a call without an operand becomes {0}.
void append_placeholder_xaml(std::string& out, const PatternElement& element, const RenderScope& scope,
                             std::span<const std::string> variables) {
  std::optional<std::string_view> name;
  if (const auto* variable = element.get_if<Variable>()) {
    name = variable->name;
  } else if (const auto* call = element.get_if<FunctionCall>()) {
    warn(scope, {"function '", call->name, "(...)' in '", scope.entry.key, "' is not natively supported by ",
                 display_name(scope), "; emitting positional placeholder"});
    name = function_operand(*call);
  } else {
    return;
  }
  out += '{';
  append_number(out, list_index(variables, name, 0, 0));
  out += '}';
}

// Variables are written as objects (%@) except the counted one, and NUMBER calls as 64-bit
// integers (%lld). With name at 1 and n at 2, the positional texts are %1$@ for name and %2$lld
// for NUMBER on n.
void append_placeholder_apple(std::string& out, const PatternElement& element, const RenderScope& scope,
                              const AppleRenderData& data) {
  if (const auto* variable = element.get_if<Variable>()) {
    // Comparing with an empty optional is false, so outside plural texts, where no count variable
    // is set, a variable gets the object specifier.
    const std::string_view specifier = variable->name == data.count_variable ? "lld" : "@";
    out += '%';
    if (data.positional) {
      append_number(out, position_or_first(data.variable_positions, variable->name));
      out += '$';
    }
    out += specifier;
    return;
  }
  const auto* call = element.get_if<FunctionCall>();
  if (call == nullptr) return;
  // The case must match here, whereas append_placeholder_apple_format accepts NUMBER in any case.
  // A call written "number" therefore takes this fallback and becomes an object specifier.
  if (call->name != "NUMBER") {
    warn(scope, {"Fluent function '", call->name, "()' in '", scope.entry.key, "' is unsupported in ",
                 display_name(scope), "; falling back to '%@'"});
    // Beside numbered specifiers an unnumbered one would take whichever argument comes next.
    out += '%';
    if (data.positional) {
      append_number(out, position_or_first(data.variable_positions, function_operand(*call)));
      out += '$';
    }
    out += '@';
    return;
  }
  // Only the options are lost, so this warns and goes on to write the integer specifier.
  if (!call->options.empty()) {
    warn(scope, {"NUMBER() options in '", scope.entry.key,
                 "' cannot be represented in Apple string unit; emitting integer/numeric placeholder"});
  }
  if (!data.positional) {
    out += "%lld";
    return;
  }
  out += '%';
  append_number(out, position_or_first(data.variable_positions, function_operand(*call)));
  out += "$lld";
}

// Takes a plain variable list instead of AppleRenderData and works out from its length whether
// numbers are needed. Every call is reported, NUMBER included, though NUMBER still gets an integer
// specifier.
void append_placeholder_apple_format(std::string& out, const PatternElement& element,
                                     const RenderScope& scope, std::span<const std::string> variables) {
  std::optional<std::string_view> name;
  std::string_view specifier = "@";
  if (const auto* variable = element.get_if<Variable>()) {
    name = variable->name;
  } else if (const auto* call = element.get_if<FunctionCall>()) {
    warn(scope, {"function '", call->name, "(...)' in '", scope.entry.key, "' is not natively supported by ",
                 display_name(scope), "; emitting Apple format specifier"});
    if (equals_ignoring_ascii_case(call->name, "NUMBER")) specifier = "lld";
    // Without an operand the name looked up is the default "value". Unless the list holds that
    // name, the number falls back to 1.
    name = operand_or_default(*call);
  } else {
    return;
  }
  out += '%';
  // With at most one variable there is nothing to tell apart, so the specifier stays unnumbered.
  // For {"count"} the variable count is %@; for {"a", "count"} it is %2$@.
  if (variables.size() > 1) {
    append_number(out, list_index(variables, name, 1, 1));
    out += '$';
  }
  out += specifier;
}

void append_placeholder_qt(std::string& out, const PatternElement& element, const RenderScope& scope,
                           const QtRenderData& data) {
  // Only a view of the string held in `data`, so `data` must outlive this function's use of it,
  // which the reference parameter ensures.
  const std::optional<std::string_view> plural_operand =
      data.plural_operand ? std::optional<std::string_view>(*data.plural_operand) : std::nullopt;
  switch (element.kind()) {
    case PatternElement::kVariable:
      out += qt_placeholder(element.as<Variable>().name, plural_operand, data.variable_order);
      break;
    case PatternElement::kFunctionCall: {
      const auto& call = element.as<FunctionCall>();
      const std::optional<std::string_view> operand = function_operand(call);
      // The one call that loses nothing: NUMBER, in any case and without options, on the variable
      // the plural form counts. Qt's %n already formats that count, so no warning is due. Both
      // optionals are tested before they are dereferenced.
      const bool counts_plural = equals_ignoring_ascii_case(call.name, "number") && call.options.empty() &&
                                 operand && plural_operand && *operand == *plural_operand;
      if (!counts_plural) {
        warn(scope, {"function '", call.name, "()' in '", scope.entry.key, "' is unsupported in ", display_name(scope),
                     "; mapped to Qt placeholder"});
      }
      // A call without an operand has no name to look up and takes the first argument.
      out += operand ? qt_placeholder(*operand, plural_operand, data.variable_order) : "%1";
      break;
    }
    case PatternElement::kMessageReference:
      append_wrapped(out, "{", element.as<MessageReference>().id, "}");
      break;
    case PatternElement::kTermReference:
      append_wrapped(out, "{", element.as<TermReference>().id, "}");
      break;
    default:
      break;
  }
}

// Every specifier is numbered, even for a single variable. With count at 1 and name at 2, the
// variable name gives %2$s and NUMBER on count gives %1$d; an unknown name gets number 1.
void append_placeholder_android(std::string& out, const PatternElement& element, const RenderScope& scope,
                                const VariablePositions& positions) {
  if (const auto* variable = element.get_if<Variable>()) {
    out += '%';
    append_number(out, position_or_first(positions, variable->name));
    out += "$s";
    return;
  }
  const auto* call = element.get_if<FunctionCall>();
  if (call == nullptr) return;
  // Other functions become their variable's string argument: a bare %s beside numbered ones is
  // rejected by aapt2 and would read argument 1 at run time.
  const std::uint32_t position = position_or_first(positions, function_operand(*call));
  if (call->name != "NUMBER") {
    // A 32-bit position has at most ten digits, so the buffer cannot overflow and the conversion
    // cannot fail. to_chars adds no terminator, so the view in the warning takes its length from
    // the returned pointer.
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, position);
    warn(scope, {"Fluent function '", call->name, "()' in '", scope.entry.key,
                 "' is unsupported in Android <plurals> mode; falling back to '%",
                 std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)), "$s'"});
    out += '%';
    append_number(out, position);
    out += "$s";
    return;
  }
  out += '%';
  append_number(out, position);
  out += "$d";
}

namespace {

// Adapts an append function to the forms that return a string. The RenderScope is a temporary
// holding references to the target and entry, which is enough because the append call finishes
// before it goes away. `data` carries whatever further argument the family takes: none, a variable
// list or an AppleRenderData.
template <class Append, class... Data>
std::string placeholder_text(Append append, const PatternElement& element, const TargetConfig& target,
                             std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                             const Data&... data) {
  std::string out;
  append(out, element, RenderScope{target, locale, entry, diagnostics}, data...);
  return out;
}

}  // namespace

// The element is rendered alone, so an element the family does not write comes back as an empty
// string rather than an error.
std::string render_function_plain(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                  const FlatEntry& entry, DiagnosticSink diagnostics) {
  return placeholder_text(append_placeholder_plain, element, target, locale, entry, diagnostics);
}

std::string render_function_wix(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                const FlatEntry& entry, DiagnosticSink diagnostics) {
  return placeholder_text(append_placeholder_wix, element, target, locale, entry, diagnostics);
}

std::string render_function_vue(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                const FlatEntry& entry, DiagnosticSink diagnostics) {
  return placeholder_text(append_placeholder_vue, element, target, locale, entry, diagnostics);
}

std::string render_function_go(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                               const FlatEntry& entry, DiagnosticSink diagnostics) {
  return placeholder_text(append_placeholder_go, element, target, locale, entry, diagnostics);
}

std::string render_function_i18next(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                    const FlatEntry& entry, DiagnosticSink diagnostics) {
  return placeholder_text(append_placeholder_i18next, element, target, locale, entry, diagnostics);
}

// The whole variable list of the text must be passed, not just this element's name, because the
// index is the name's place in it.
std::string render_function_xaml(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                 const FlatEntry& entry, DiagnosticSink diagnostics,
                                 std::span<const std::string> variables) {
  return placeholder_text(append_placeholder_xaml, element, target, locale, entry, diagnostics, variables);
}

// Elements rendered one by one for the same text should get the same `data`, or their argument
// numbers will not agree.
std::string render_function_apple(const PatternElement& element, const TargetConfig& target, std::string_view locale,
                                  const FlatEntry& entry, DiagnosticSink diagnostics, const AppleRenderData& data) {
  return placeholder_text(append_placeholder_apple, element, target, locale, entry, diagnostics, data);
}

std::string render_function_apple_format(const PatternElement& element, const TargetConfig& target,
                                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                         std::span<const std::string> variables) {
  return placeholder_text(append_placeholder_apple_format, element, target, locale, entry, diagnostics,
                          variables);
}

}  // namespace lingrove
