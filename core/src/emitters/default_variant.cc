/*
 * Helpers for patterns made of nested elements: cutting a pattern at a select, warning that the
 * select is replaced, and searching or changing literal text. The two searches share any_element,
 * which descends into the variants of selects and matches, and change_literal_text takes the same
 * path while editing. split_first_select stays at the top level.
 */
#include "emitters/default_variant.h"

#include "model/target_format.h"

namespace lingrove {

// The result only points into the caller's pattern, which must outlive it and stay unchanged. With
// a select at index 2 of 5 elements, before holds elements 0 and 1, after holds 3 and 4.
std::optional<SplitSelect> split_first_select(std::span<const PatternElement> pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (const auto* select = pattern[i].get_if<Select>()) {
      return SplitSelect{pattern.first(i), select, pattern.subspan(i + 1)};
    }
  }
  return std::nullopt;
}

void warn_default_variant(const Select& select, const FlatEntry& entry, const TargetConfig& target,
                          std::string_view locale, DiagnosticSink diagnostics) {
  // One numeric key among the variants is enough to change the code, even when the default variant
  // has a word as its key.
  bool number_key = false;
  for (const Variant& variant : select.variants) number_key = number_key || variant.key.is_number();
  push_entry_warning(diagnostics, target, locale, entry,
                     number_key ? DiagnosticCode::UnsupportedExactNumericSelector : DiagnosticCode::UnsupportedSelector,
                     {"select/plural expression in '", entry.key, "' is not natively supported by ",
                      target_format_display_name(target.format), "; emitting default variant"});
}

namespace {

// Depth first, stopping at the first element that visit accepts. A select or match is itself
// visited before its variants.
template <class Visit>
bool any_element(std::span<const PatternElement> pattern, const Visit& visit) {
  for (const PatternElement& element : pattern) {
    if (visit(element)) return true;
    if (const auto* select = element.get_if<Select>()) {
      for (const Variant& variant : select->variants) {
        if (any_element(variant.value, visit)) return true;
      }
    } else if (const auto* match = element.get_if<Match>()) {
      for (const MatchVariant& variant : match->variants) {
        if (any_element(variant.value, visit)) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool has_placeholder(std::span<const PatternElement> pattern) {
  return any_element(pattern, [](const PatternElement& element) {
    return element.kind() == PatternElement::kVariable || element.kind() == PatternElement::kFunctionCall;
  });
}

// The characters are compared as bytes, so chars should be ASCII: a multi-byte character would
// match any text sharing one of its bytes. Empty chars gives false.
bool literal_text_has_any(std::span<const PatternElement> pattern, std::string_view chars) {
  // One scan of the text per character sought: find_first_of looks each byte up on its own.
  const auto holds = [chars](std::string_view text) {
    for (const char c : chars) {
      if (text.find(c) != std::string_view::npos) return true;
    }
    return false;
  };
  return any_element(pattern, [&holds](const PatternElement& element) {
    if (const auto* text = element.get_if<Text>()) return holds(text->value);
    if (const auto* literal = element.get_if<StringLiteral>()) return holds(literal->value);
    return false;
  });
}

// Edits in place, calling change once per literal, so a sequence that spans two neighbouring
// elements is never seen whole.
void change_literal_text(Pattern& pattern, const std::function<std::string(std::string_view)>& change) {
  for (PatternElement& element : pattern) {
    if (auto* text = element.get_if<Text>()) {
      text->value = change(text->value);
    } else if (auto* literal = element.get_if<StringLiteral>()) {
      literal->value = change(literal->value);
    } else if (auto* select = element.get_if<Select>()) {
      for (Variant& variant : select->variants) change_literal_text(variant.value, change);
    } else if (auto* match = element.get_if<Match>()) {
      for (MatchVariant& variant : match->variants) change_literal_text(variant.value, change);
    }
  }
}

}  // namespace lingrove
