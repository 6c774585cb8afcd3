/*
 * Writes one flat JSON file per locale in which plural and context choices become separate keys.
 * emit_i18next walks the entries of a locale and hands each to I18nextLocale::add, which picks a
 * form by the shape of the pattern: a lone match, a pattern with a top-level select, or plain
 * text. A chosen variant is rendered together with the text around its select, since i18next looks
 * up whole strings by key. The members and the diagnostic sink are shared by the entries of a
 * locale, so the file is taken once the walk is done.
 */
#include "emitters/web/i18next.h"

#include <fmt/format.h>

#include "emitters/web/flat_json.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "emitters/web/web_support.h"

namespace lingrove {
namespace {

// Holds references to the target and members and a view of the locale, so these must outlive it.
// One instance serves a whole locale.
class I18nextLocale {
 public:
  I18nextLocale(const TargetConfig& target, std::string_view locale, FlatJsonObject& members,
                DiagnosticSink diagnostics)
      : target_(target), locale_(locale), members_(members), diagnostics_(diagnostics) {}

  void add(const FlatEntry& entry) {
    if (target_.include_comments && entry.comment) {
      warn(entry, DiagnosticCode::UnsupportedComment,
           {"translator comment on '", entry.key, "' is omitted in ", display(), " JSON"});
    }
    const Pattern& pattern = entry.pattern;
    // A match is expanded into keys only when it is the whole pattern. One that stands beside
    // other elements goes through render() with the rest.
    if (pattern.size() == 1 && pattern.front().kind() == PatternElement::kMatch) {
      const Match& match = pattern.front().as<Match>();
      // add_two_selectors runs last in the chain and returns false before writing a key, so the
      // fallback never adds to a half-written set. Other numbers of selectors go directly to the
      // fallback.
      if (!(match.selectors.size() == 2 && !match.variants.empty() && !match.variants.front().keys.empty() &&
            add_two_selectors(entry, match))) {
        add_match_fallback(entry, match);
      }
      return;
    }
    // Only the first top-level select becomes keys. A later one is part of the suffix and is left
    // to render(), which keeps the keys from multiplying.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i].kind() == PatternElement::kSelect) {
        add_select(entry, std::span<const PatternElement>(pattern).subspan(0, i), pattern[i].as<Select>(),
                   std::span<const PatternElement>(pattern).subspan(i + 1));
        return;
      }
    }
    put(entry.key, render(entry, pattern));
  }

 private:
  std::string_view display() const { return target_format_display_name(target_.format); }

  void warn(const FlatEntry& entry, DiagnosticCode code, std::initializer_list<std::string_view> message) {
    push_entry_warning(diagnostics_, target_, locale_, entry, code, message);
  }

  std::string render(const FlatEntry& entry, std::span<const PatternElement> elements) {
    return render_pattern_i18next(elements, target_, locale_, entry, diagnostics_);
  }

  // The prefix, the variant and the suffix, each rendered in turn, which is how the joined
  // pattern renders.
  std::string render_around(const FlatEntry& entry, std::span<const PatternElement> prefix, const Pattern& value,
                            std::span<const PatternElement> suffix) {
    std::string out = render(entry, prefix);
    out += render(entry, value);
    out += render(entry, suffix);
    return out;
  }

  void put(std::string_view key, const std::string& value) { members_.add_string(key, value); }

  // Repeats the surrounding text in each variant's value. "You have " + [one] "one item" + "."
  // under key "inbox" gives inbox_one = "You have one item.".
  void add_select(const FlatEntry& entry, std::span<const PatternElement> prefix, const Select& select,
                  std::span<const PatternElement> suffix) {
    const std::string& k = entry.key;
    if (classify_select(select.variants) != SelectClass::NonPlural) {
      bool has_zero = false;
      // Found in a pass of its own because [zero] may come after [0] in the variants, and both
      // would claim the "_zero" key.
      for (const Variant& variant : select.variants) has_zero = has_zero || variant.key.value == "zero";
      for (const Variant& variant : select.variants) {
        std::string_view suffix_name = variant.key.value;
        if (variant.key.is_number()) {
          // With [0], [one] and [other] on "items" the keys are items_zero, items_one and
          // items_other. If [zero] is present too, [0] is dropped with a warning, as is another
          // number such as [5].
          if (variant.key.value != "0" || has_zero) {
            warn(entry, DiagnosticCode::UnsupportedExactNumericSelector,
                 {"exact numeric variant '[", variant.key.value, "]' in '", k,
                  "' is unsupported in i18next JSON v4 plural keys"});
            continue;
          }
          suffix_name = "zero";
        }
        put(concat({k, "_", suffix_name}), render_around(entry, prefix, variant.value, suffix));
      }
      return;
    }
    for (const Variant& variant : select.variants) {
      // The bare key is what i18next falls back to when no key fits the context, so the default
      // goes there. On "friend", [male] and a default [female] give friend_male and friend.
      std::string key = variant.is_default || variant.key.value == "other" ? k : concat({k, "_", variant.key.value});
      put(key, render_around(entry, prefix, variant.value, suffix));
    }
    // Reached without the bare key when no variant was a default or named "other"; one is then
    // picked so that an unmatched context still finds a text.
    if (!members_.contains(k)) {
      if (const Variant* chosen = pick_default_variant(select.variants)) {
        put(k, render_around(entry, prefix, chosen->value, suffix));
      }
    }
  }

  // True when each variant's key at this position is "*", the number 0 or a plural category, and
  // at least one is not "*". A column of stars alone fits a context just as well, so it does not
  // count. A variant too short to have the position makes the answer false.
  static bool plural_shaped(const Match& match, std::size_t position) {
    bool any_key = false;
    for (const MatchVariant& variant : match.variants) {
      if (variant.keys.size() <= position) return false;
      const VariantKey& key = variant.keys[position];
      const bool star = !key.is_number() && key.value == "*";
      const bool plural = key.is_number() ? key.value == "0" : is_plural_category(key.value);
      if (!star && !plural) return false;
      any_key = any_key || !star;
    }
    return any_key;
  }

  // The two-selector form: a plural position and a context position. False when the match does
  // not have exactly one plural-shaped position.
  bool add_two_selectors(const FlatEntry& entry, const Match& match) {
    const bool first = plural_shaped(match, 0);
    const bool second = plural_shaped(match, 1);
    // Equal answers mean that neither position, or both, could be the count, so there is no
    // telling which key is the context.
    if (first == second) return false;
    const std::size_t p = first ? 0 : 1;
    const std::size_t o = 1 - p;
    for (const MatchVariant& variant : match.variants) {
      // plural_shaped vouches for the length only up to the plural position. When that is 0, a
      // variant may have a single key, and reading keys[o] would run past its end.
      if (variant.keys.size() < 2) continue;
      const VariantKey& plural_key = variant.keys[p];
      std::string_view plural_suffix;
      if (plural_key.is_number()) {
        plural_suffix = plural_key.value == "0" ? "zero" : "other";
      } else {
        plural_suffix = plural_key.value == "*" ? std::string_view("other") : std::string_view(plural_key.value);
      }
      const std::string_view context = variant.keys[o].value;
      // i18next expects the context before the plural suffix. For "friend", keys (one, male) give
      // friend_male_one, and (*, *) gives friend_other, since a catch-all context adds no part of
      // its own.
      std::string key = context == "*" || context == "other" ? concat({entry.key, "_", plural_suffix})
                                                             : concat({entry.key, "_", context, "_", plural_suffix});
      put(key, render(entry, variant.value));
    }
    return true;
  }

  void add_match_fallback(const FlatEntry& entry, const Match& match) {
    warn_multi_selector(target_, locale_, entry, diagnostics_);
    // Without a fallback variant the entry gets no key at all, just the warning.
    if (const MatchVariant* chosen = match_fallback(match)) put(entry.key, render(entry, chosen->value));
  }

  const TargetConfig& target_;
  std::string_view locale_;
  FlatJsonObject& members_;
  DiagnosticSink diagnostics_;
};

}  // namespace

Result<TargetOutput> emit_i18next(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    // One member per message plus "$comment"; entries that split into several keys need more than
    // this.
    FlatJsonObject members(sources.messages.size() + 1);
    members.add_string("$comment", generated_by_header());
    LocaleEntryWalk walk(sources, target, ".", locale, made.listed);
    I18nextLocale writer(target, locale, members, walk.written());
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : walk.entries(message)) writer.add(entry);
    }
    walk.finish();
    made.files.push_back(EmittedFile{locale + "/translation.json", members.take_file()});
    return {};
  }));
  return output;
}

}  // namespace lingrove
