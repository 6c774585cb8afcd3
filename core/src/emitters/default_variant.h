// One plain string per key: formats without plural or select syntax replace the first top-level
// select of an entry by its default variant and render the rest with their own renderer.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "model/diagnostic.h"
#include "model/model.h"

namespace lingrove {

// A pattern cut at its first top-level select (selects inside variants and matches are not
// looked for).
struct SplitSelect {
  std::span<const PatternElement> before;
  const Select* select = nullptr;
  std::span<const PatternElement> after;
};
std::optional<SplitSelect> split_first_select(std::span<const PatternElement> pattern);

// The one warning for a replaced select: W008 when a key is a number, W007 otherwise.
void warn_default_variant(const Select& select, const FlatEntry& entry, const TargetConfig& target,
                          std::string_view locale, DiagnosticSink diagnostics);

// The texts of the elements before the select, of its default variant (none without variants)
// and of the elements after it, joined. `diagnostics` (a vector of Diagnostic, a DiagnosticList or a
// DiagnosticSink) is handed to `render` as it is.
template <class Render, class Diagnostics>
std::string render_around_default_variant(const SplitSelect& split, const FlatEntry& entry, const TargetConfig& target,
                                          std::string_view locale, Diagnostics& diagnostics, const Render& render) {
  std::string text = render(split.before, target, locale, entry, diagnostics);
  if (const Variant* chosen = pick_default_variant(split.select->variants)) {
    text += render(std::span<const PatternElement>(chosen->value), target, locale, entry, diagnostics);
  }
  text += render(split.after, target, locale, entry, diagnostics);
  return text;
}

// The entry as one text: without a top-level select the renderer's text of the whole pattern;
// otherwise one warning for the select and render_around_default_variant. `render` is called as
// (elements, target, locale, entry, diagnostics) and pushes its own warnings.
template <class Render, class Diagnostics>
std::string render_with_default_variant(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                                        Diagnostics& diagnostics, const Render& render) {
  const std::optional<SplitSelect> split = split_first_select(entry.pattern);
  if (!split) return render(std::span<const PatternElement>(entry.pattern), target, locale, entry, diagnostics);
  warn_default_variant(*split->select, entry, target, locale, diagnostics);
  return render_around_default_variant(*split, entry, target, locale, diagnostics, render);
}

// The same text written into `out` (emptied first), with the same warnings in the same order;
// `append` is called as (out, elements, target, locale, entry, diagnostics) and appends to `out`.
template <class Append, class Diagnostics>
void render_with_default_variant_into(std::string& out, const FlatEntry& entry, const TargetConfig& target,
                                      std::string_view locale, Diagnostics& diagnostics, const Append& append) {
  out.clear();
  const std::optional<SplitSelect> split = split_first_select(entry.pattern);
  if (!split) {
    append(out, std::span<const PatternElement>(entry.pattern), target, locale, entry, diagnostics);
    return;
  }
  warn_default_variant(*split->select, entry, target, locale, diagnostics);
  append(out, split->before, target, locale, entry, diagnostics);
  if (const Variant* chosen = pick_default_variant(split->select->variants)) {
    append(out, std::span<const PatternElement>(chosen->value), target, locale, entry, diagnostics);
  }
  append(out, split->after, target, locale, entry, diagnostics);
}

// Whether a variable or function call stands anywhere in the pattern, variants included: the
// formats whose placeholders are format items then read every literal as format text.
bool has_placeholder(std::span<const PatternElement> pattern);
// Whether literal text (text elements and string literals, variants included) holds one of `chars`.
bool literal_text_has_any(std::span<const PatternElement> pattern, std::string_view chars);
// Replaces every literal text of the pattern, variants included, by `change` of it.
void change_literal_text(Pattern& pattern, const std::function<std::string(std::string_view)>& change);

}  // namespace lingrove
