/*
 * Turns a pattern's elements into flat text for one target family by walking them once and
 * appending to a string. Literal text and placeholders take separate paths through that walk: a
 * literal policy decides what gets escaped, and a placeholder function writes the family's own
 * syntax, so the escaping does not touch that syntax. The rendering functions mostly just choose
 * this pair, and either return a new string or append to the caller's buffer. A select or match is
 * reduced to one variant by recursing with the same pair. Apple texts need a second step, because
 * whether "%" must be doubled is known only after the last run has been written.
 */
#include "emitters/renderers.h"

#include <algorithm>

#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/byte_scan.h"
#include "model/target_format.h"

namespace lingrove {
namespace {

// Literal text as it is.
struct AppendRaw {
  void operator()(std::string& out, std::string_view text) const { out += text; }
};

// Literal text as the literal part of a printf-style format string, where "%" is written "%%".
struct AppendFormatStringLiteral {
  // Copies the text in stretches that each end with a "%", then adds the second "%". For "5% x"
  // the scan stops at 1, "5%" and "%" are appended, and the tail " x" follows, giving "5%% x".
  void operator()(std::string& out, std::string_view text) const {
    // Texts are short: a scan sixteen bytes at a time, with no call to memchr for each.
    std::size_t percent = find_escape_byte<0, '%'>(text, 0);
    // A result equal to the text's size means that no "%" was found, so the whole text goes out in
    // one append.
    if (percent == text.size()) {
      out.append(text);
      return;
    }
    // `run` is the first byte not yet copied. After each "%" it moves just past it, so no byte is
    // copied twice or skipped.
    std::size_t run = 0;
    // The search resumes at percent + 1, because starting at the same "%" would find it again
    // forever. When the text ends in "%", that start equals the text's size and the loop relies on
    // the search reporting nothing found.
    for (; percent < text.size(); percent = find_escape_byte<0, '%'>(text, percent + 1)) {
      out.append(text.data() + run, percent + 1 - run);
      out += '%';
      run = percent + 1;
    }
    // The tail after the last "%"; it has length zero when the text ends in "%".
    out.append(text.data() + run, text.size() - run);
  }
};

// Literal text of a brace format string (Python's str.format, python-brace-format in gettext), where
// "{" and "}" are written doubled so that only placeholders read as fields.
struct AppendBraceFormatLiteral {
  // Each brace is doubled on its own, with no regard to pairing, so a lone "{" is handled like a
  // matched one: "a{b" becomes "a{{b".
  void operator()(std::string& out, std::string_view text) const {
    // find_first_of runs one memchr per byte of the text; this scans sixteen bytes at a time.
    for (std::size_t brace = find_escape_byte<0, '{', '}'>(text, 0); brace != text.size();
         brace = find_escape_byte<0, '{', '}'>(text, 0)) {
      // The substring already includes the brace, and push_back adds the same character again, so
      // one line serves both "{" and "}".
      out.append(text.substr(0, brace + 1)).push_back(text[brace]);
      // Dropping the copied part lets the next search start at 0 and keeps `brace` an index into
      // what remains. It has to come after the append, which still reads text[brace].
      text.remove_prefix(brace + 1);
    }
    // What is left holds no brace; for a text without braces this is the whole text.
    out += text;
  }
};

// The one rendering walk; `placeholder` appends the family's text for a variable, function call or
// reference, `append_text` its literal text. A reduced selection warns before its variant is
// rendered, so the warnings of nested content follow it.
template <class Placeholder, class AppendText = AppendRaw>
void render_into(std::string& out, std::span<const PatternElement> elements, const RenderScope& scope,
                 const Placeholder& placeholder, const AppendText& append_text = {}) {
  // Elements are written strictly in order, and nested variants are written into the same `out` at
  // the point where their selection stands, so no temporary strings are needed.
  for (const PatternElement& element : elements) {
    switch (element.kind()) {
      // String and number literals go through the same policy as plain text, so a "%" or brace
      // inside a quoted literal is escaped as well.
      case PatternElement::kText:
        append_text(out, element.as<Text>().value);
        break;
      case PatternElement::kStringLiteral:
        append_text(out, element.as<StringLiteral>().value);
        break;
      case PatternElement::kNumberLiteral:
        append_text(out, element.as<NumberLiteral>().value);
        break;
      // Placeholders bypass `append_text`. Their "%" or braces are the target's syntax and would
      // stop working as placeholders if they were doubled.
      case PatternElement::kVariable:
      case PatternElement::kFunctionCall:
      case PatternElement::kMessageReference:
      case PatternElement::kTermReference:
        placeholder(out, element, scope);
        break;
      case PatternElement::kSelect: {
        push_entry_warning(scope.diagnostics, scope.target, scope.locale, scope.entry, DiagnosticCode::NestedSelector,
                           {"nested or inline select expression in '", scope.entry.key, "' cannot be represented in ",
                            target_format_display_name(scope.target.format), "; using default variant"});
        // With no variants there is nothing to choose: the warning has been given and the select
        // adds no text. The recursion passes the same placeholder and literal policy, so text
        // inside a variant is escaped like the text around it, and a select nested in the variant
        // is reduced in turn.
        if (const Variant* chosen = pick_default_variant(element.as<Select>().variants)) {
          render_into(out, chosen->value, scope, placeholder, append_text);
        }
        break;
      }
      // Handled like a select, but with its own warning and its own choice of fallback. A null
      // fallback likewise adds nothing.
      case PatternElement::kMatch: {
        warn_multi_selector(scope.target, scope.locale, scope.entry, scope.diagnostics);
        if (const MatchVariant* chosen = match_fallback(element.as<Match>())) {
          render_into(out, chosen->value, scope, placeholder, append_text);
        }
        break;
      }
      // Markup elements add nothing to the text and give no warning here.
      case PatternElement::kMarkup:
        break;
    }
  }
}

// Wraps the walk for families whose result is a new string and whose literal text needs no
// escaping. It passes no literal policy, so AppendRaw applies; a family that escapes has to call
// render_into itself.
template <class Placeholder>
std::string render(std::span<const PatternElement> pattern, const TargetConfig& target, std::string_view locale,
                   const FlatEntry& entry, DiagnosticSink diagnostics, const Placeholder& placeholder) {
  std::string out;
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics}, placeholder);
  return out;
}

// Appends an Apple format text with every literal "%" written "%%"; true when a specifier was
// written.
template <class Append, class Data>
bool append_apple_format_string(std::string& out, std::span<const PatternElement> pattern, const RenderScope& scope,
                                Append append, const Data& data) {
  // Set by the placeholder callback below, which captures it by reference, so placeholders inside
  // reduced variants count too.
  bool specifier = false;
  render_into(
      out, pattern, scope,
      [&](std::string& text, const PatternElement& element, const RenderScope& inner) {
        // A specifier is detected by growth of the text, not by the kind of element: a placeholder
        // that appends nothing leaves the flag as it was, and one that did append keeps it true
        // for the rest of the walk.
        const std::size_t before = text.size();
        append(text, element, inner, data);
        specifier = specifier || text.size() != before;
      },
      AppendFormatStringLiteral{});
  return specifier;
}

// An Apple text is a format string only when it holds a specifier; without one its "%" signs
// stay single, and since nothing but doubled literals was written, halving them is exact.
void undo_percent_doubling(std::string& text, std::size_t from = 0) {
  // Compacts the text in place. With "5%% x" the copy starts at index 1, keeps one "%", skips the
  // next and moves " x" down by one, giving "5% x". Nothing before `from` is examined or changed.
  std::size_t percent = text.find('%', from);
  if (percent == std::string::npos) return;
  // Bytes before the first "%" are already in place, so both positions start there. `write` never
  // passes `read`, so no byte is overwritten before it has been read.
  std::size_t write = percent;
  for (std::size_t read = percent; read < text.size(); ++read) {
    text[write++] = text[read];
    // Skips the second "%" of a pair, relying on every "%" from `from` on being doubled. A single
    // "%" here would cost the character after it.
    if (text[read] == '%') ++read;
  }
  // Cuts off the leftover bytes at the end, one for each pair that was halved.
  text.resize(write);
}

// The runs rendered one after another as one text, appended to `out`.
template <class Append, class Data>
void append_apple_text(std::string& out, std::span<const PatternRun> runs, const RenderScope& scope, Append append,
                       const Data& data) {
  // The buffer may already hold earlier text whose "%" signs follow their own rule, so the undo
  // must begin where this text does.
  const std::size_t start = out.size();
  bool specifier = false;
  // The call stands to the left of "||" so that it runs for each run. With the operands swapped,
  // the runs after the first one holding a specifier would not be rendered at all.
  for (PatternRun run : runs) specifier = append_apple_format_string(out, run, scope, append, data) || specifier;
  // Decided once for all runs together. If "50% of " is followed by a run that writes a specifier,
  // the first part stays "50%% of "; if no run writes one, it goes back to "50% of ".
  if (!specifier) undo_percent_doubling(out, start);
}

// Starts from an empty string, so the "%" rule covers the whole result.
template <class Append, class Data>
std::string render_apple_text(std::span<const PatternRun> runs, const RenderScope& scope, Append append,
                              const Data& data) {
  std::string out;
  append_apple_text(out, runs, scope, append, data);
  return out;
}

// Binds a family's data to its placeholder operation.
template <class Data, class Append>
auto with_data(const Data& data, Append append) {
  // `data` is captured by reference and `append` by copy, so the returned callable must not
  // outlive the data. The callers here use it within the same call expression. It also adapts the
  // argument order: the walk passes three arguments and the family's function takes the data as a
  // fourth.
  return [&data, append](std::string& out, const PatternElement& element, const RenderScope& scope) {
    append(out, element, scope, data);
  };
}

}  // namespace

// The result points into the caller's variants and stays valid only as long as they do.
const Variant* pick_default_variant(std::span<const Variant> variants) {
  // Needed before the last line, since back() on an empty span is undefined.
  if (variants.empty()) return nullptr;
  // The marked default gets a full pass of its own, so that it wins even when it stands after
  // "other": for one, other, few with few marked, the result is few.
  for (const Variant& variant : variants) {
    if (variant.is_default) return &variant;
  }
  for (const Variant& variant : variants) {
    if (variant.key.value == "other") return &variant;
  }
  // Reached when nothing is marked and nothing is keyed "other". The span is not empty here, so a
  // non-empty list yields a variant in every case.
  return &variants.back();
}

std::string render_pattern_plain(std::span<const PatternElement> pattern, const TargetConfig& target,
                                 std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_plain);
}

std::string render_pattern_wix(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_wix);
}

std::string render_pattern_resx(std::span<const PatternElement> pattern, const TargetConfig& target,
                                std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_resx);
}

std::string render_pattern_xaml(std::span<const PatternElement> pattern, const TargetConfig& target,
                                std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                std::span<const std::string> variables) {
  // The variables are bound to the placeholder function because the walk itself passes no family
  // data; the span outlives the call that uses it.
  return render(pattern, target, locale, entry, diagnostics, with_data(variables, append_placeholder_xaml));
}

void append_pattern_plain(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                          std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  // Adds to whatever `out` already holds and does not clear it, so a caller that reuses one buffer
  // must clear it itself. The other append functions work the same way.
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics}, append_placeholder_plain);
}

void append_pattern_wix(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                        std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics}, append_placeholder_wix);
}

void append_pattern_resx(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics}, append_placeholder_resx);
}

void append_pattern_xaml(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                         std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                         std::span<const std::string> variables) {
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics},
              with_data(variables, append_placeholder_xaml));
}

void append_pattern_android(std::string& out, std::span<const PatternElement> pattern, const TargetConfig& target,
                            std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                            const VariablePositions& positions) {
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics},
              with_data(positions, append_placeholder_android));
}

std::string render_pattern_apple(std::span<const PatternElement> pattern, const TargetConfig& target,
                                 std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                 const AppleRenderData& data) {
  // A single pattern is treated as a list of one run, so it follows the same "%" decision as a
  // text made of several.
  const PatternRun runs[] = {pattern};
  return render_apple_text(runs, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple, data);
}

std::string render_runs_apple(std::span<const PatternRun> runs, const TargetConfig& target, std::string_view locale,
                              const FlatEntry& entry, DiagnosticSink diagnostics, const AppleRenderData& data) {
  return render_apple_text(runs, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple, data);
}

void append_runs_apple(std::string& out, std::span<const PatternRun> runs, const TargetConfig& target,
                       std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                       const AppleRenderData& data) {
  append_apple_text(out, runs, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple, data);
}

void append_pattern_apple_format_string(std::string& out, std::span<const PatternElement> run,
                                        const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                        DiagnosticSink diagnostics, const AppleRenderData& data) {
  // The returned flag is dropped on purpose of the always-format rule: no undo follows, so "100%"
  // is appended as "100%%" even with no specifier, where render_pattern_apple would give "100%".
  append_apple_format_string(out, run, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple,
                             data);
}

std::string render_pattern_apple_format(std::span<const PatternElement> pattern, const TargetConfig& target,
                                        std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                        std::span<const std::string> variables) {
  const PatternRun runs[] = {pattern};
  return render_runs_apple_format(runs, target, locale, entry, diagnostics, variables);
}

void append_runs_apple_format(std::string& out, std::span<const PatternRun> runs, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                              std::span<const std::string> variables) {
  // Same path and "%" rule as append_runs_apple; what differs is the placeholder function and the
  // data it receives.
  append_apple_text(out, runs, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple_format,
                    variables);
}

std::string render_runs_apple_format(std::span<const PatternRun> runs, const TargetConfig& target,
                                     std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                     std::span<const std::string> variables) {
  return render_apple_text(runs, RenderScope{target, locale, entry, diagnostics}, append_placeholder_apple_format,
                           variables);
}

std::string render_pattern_qt(std::span<const PatternElement> pattern, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                              const QtRenderData& data) {
  return render(pattern, target, locale, entry, diagnostics, with_data(data, append_placeholder_qt));
}

std::string render_pattern_android(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                   const VariablePositions& positions) {
  return render(pattern, target, locale, entry, diagnostics, with_data(positions, append_placeholder_android));
}

void append_pattern_gettext(std::string& out, std::span<const PatternElement> pattern, const RenderScope& scope) {
  // Only literal braces are doubled. The braces that the placeholder function writes stay single
  // and so still read as fields.
  render_into(out, pattern, scope, append_placeholder_gettext, AppendBraceFormatLiteral{});
}

std::string render_pattern_gettext(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  std::string out;
  // Goes through the append function rather than `render`, which would use the raw literal policy
  // and leave literal braces single.
  append_pattern_gettext(out, pattern, RenderScope{target, locale, entry, diagnostics});
  return out;
}

void append_pattern_go(std::string& out, std::span<const PatternElement> pattern, const RenderScope& scope) {
  // Literal text goes out unchanged, since no literal policy is passed; this is where it differs
  // from the gettext function.
  render_into(out, pattern, scope, append_placeholder_go);
}

std::string render_pattern_go(std::span<const PatternElement> pattern, const TargetConfig& target,
                              std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_go);
}

std::string render_pattern_i18next(std::span<const PatternElement> pattern, const TargetConfig& target,
                                   std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_i18next);
}

std::string render_pattern_csv(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_csv);
}

std::string render_pattern_vue(std::span<const PatternElement> pattern, const TargetConfig& target,
                               std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render(pattern, target, locale, entry, diagnostics, append_placeholder_vue);
}

namespace {

// Characters of Vue I18n's message syntax ("@" links, braces interpolate, "|" separates plural
// forms) become literal interpolations.
struct AppendVueText {
  // Maps one special character to its replacement. The default case stands for "|", so it is right
  // only for the four characters listed in the call below. A character added to that list needs
  // its own case here, or it would come out as "|".
  static std::string_view literal(char c) {
    switch (c) {
      case '@': return "{'@'}";
      case '{': return "{'{'}";
      case '}': return "{'}'}";
      default: return "{'|'}";
    }
  }
  void operator()(std::string& out, std::string_view text) const {
    // The template list and the cases of `literal` have to be kept in step.
    append_escaping<0, '@', '{', '}', '|'>(out, text, literal);
  }
};

}  // namespace

// The message compiler takes placeholder names made of ASCII letters, digits, "_", "$" and "-";
// any other character becomes "_", with a warning.
void append_placeholder_vue_checked(std::string& out, const PatternElement& element, const RenderScope& scope) {
  // Marks where this placeholder begins, since `out` already holds the text before it.
  const std::size_t start = out.size();
  // The ordinary placeholder is written first and then inspected in the buffer, so a name that
  // passes the check costs no extra string.
  append_placeholder_vue(out, element, scope);
  // Too short to hold an opening and a closing brace. Without this check the length computed below
  // would wrap around, as sizes are unsigned.
  if (out.size() < start + 2) return;
  // Drops the first and last character of what was appended: for "{my name}", nine characters
  // long, it takes seven from start + 1, "my name". This relies on the placeholder having exactly
  // one brace at each end.
  const std::string_view name = std::string_view(out).substr(start + 1, out.size() - start - 2);
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '-';
  };
  // An empty name passes too, because all_of is true for an empty range, so "{}" stays as written.
  if (std::all_of(name.begin(), name.end(), allowed)) return;
  // `name` is a view into `out`, and the lines below overwrite that part of the buffer. The copy
  // keeps the original spelling for the warning.
  std::string original(name);
  std::string sanitized;
  push_identifier_chars(original, sanitized);
  // Removes just this placeholder and keeps the text before it; the sanitized one is then written
  // in its place.
  out.resize(start);
  out += '{';
  out += sanitized;
  out += '}';
  // Raised for each placeholder that had to be changed, so a variable used twice in a pattern is
  // reported from here twice.
  push_entry_warning(scope.diagnostics, scope.target, scope.locale, scope.entry, DiagnosticCode::LossyFunctionCall,
                     {"variable '", original, "' in '", scope.entry.key, "' contains characters unsupported by ",
                      target_format_display_name(scope.target.format), "; sanitized to '", sanitized, "'"});
}

std::string render_pattern_vue_message(std::span<const PatternElement> pattern, const TargetConfig& target,
                                       std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  std::string out;
  // Uses the checked placeholder function together with the escaping policy. Since placeholders
  // bypass the policy, their braces stay interpolation syntax while literal braces are written as
  // interpolated text.
  render_into(out, pattern, RenderScope{target, locale, entry, diagnostics}, append_placeholder_vue_checked,
              AppendVueText{});
  return out;
}

// The run is rendered in place: a copy would render the same.
std::string render_owned_pattern_wix(std::span<const PatternElement> run, const TargetConfig& target,
                                     std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics) {
  return render_pattern_wix(run, target, locale, entry, diagnostics);
}

std::string render_owned_pattern_xaml(std::span<const PatternElement> run, const TargetConfig& target,
                                      std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                                      std::span<const std::string> variables) {
  return render_pattern_xaml(run, target, locale, entry, diagnostics, variables);
}

std::string render_owned_pattern_apple_format(std::span<const PatternElement> run, const TargetConfig& target,
                                              std::string_view locale, const FlatEntry& entry,
                                              DiagnosticSink diagnostics, std::span<const std::string> variables) {
  // The "%" rule is applied to this run alone: a run without a specifier keeps its single "%",
  // whatever stands in neighbouring runs. For one decision across several runs,
  // render_runs_apple_format takes them together.
  return render_pattern_apple_format(run, target, locale, entry, diagnostics, variables);
}

}  // namespace lingrove
