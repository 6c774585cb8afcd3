// The String Catalog target, and the rendering the Apple targets share: placeholder numbering per
// entry and the plural forms of a select.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"
#include "writers/json_writer.h"
#include "runtime/runtime.h"

namespace lingrove {

TargetOutput start_apple_output(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  return output;
}

void warn_lost_comment(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                       std::vector<Diagnostic>& diagnostics) {
  if (!target.include_comments || !entry.comment || trim_unicode_white_space(*entry.comment).empty()) return;
  diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedComment,
                                      concat({"translator comment on '", entry.key, "' cannot be preserved in ",
                                              target_format_display_name(target.format)})));
}

DiagnosticCode reduced_select_code(std::span<const Variant> variants) {
  for (const Variant& variant : variants) {
    if (variant.key.is_number()) return DiagnosticCode::UnsupportedExactNumericSelector;
  }
  return DiagnosticCode::UnsupportedSelector;
}

std::span<const std::string> collect_variables_into(const Pattern& pattern, std::vector<std::string>& storage) {
  std::size_t count = 0;
  for_each_pattern_variable(pattern, [&](std::string_view name) {
    // Entries have few variables: a look along the list beats a set.
    for (std::size_t i = 0; i < count; ++i) {
      if (storage[i] == name) return;
    }
    if (count == storage.size()) storage.emplace_back();
    storage[count++].assign(name);
  });
  return std::span<const std::string>(storage.data(), count);
}

std::size_t max_placeholders_per_text(std::span<const PatternElement> pattern) {
  std::size_t count = 0;
  for (const PatternElement& element : pattern) {
    std::size_t most = 0;
    switch (element.kind()) {
      case PatternElement::kVariable:
      case PatternElement::kFunctionCall:
        ++count;
        break;
      case PatternElement::kSelect:
        for (const Variant& variant : element.as<Select>().variants) {
          most = std::max(most, max_placeholders_per_text(variant.value));
        }
        break;
      case PatternElement::kMatch:
        for (const MatchVariant& variant : element.as<Match>().variants) {
          most = std::max(most, max_placeholders_per_text(variant.value));
        }
        break;
      default:
        break;
    }
    count += most;
  }
  return count;
}

bool needs_numbered_specifiers(std::span<const PatternElement> pattern, std::size_t variables) {
  return variables >= 2 || max_placeholders_per_text(pattern) >= 2;
}

void AppleRenderContext::reset(const FlatEntry& for_entry) {
  entry = &for_entry;
  data.count_variable.reset();
  const std::span<const std::string> variables = collect_variables_into(for_entry.pattern, names);
  data.positional = needs_numbered_specifiers(for_entry.pattern, variables.size());
  // Positions are read only when placeholders are numbered.
  data.variable_positions.clear();
  if (!data.positional) return;
  std::uint32_t position = 1;
  for (const std::string& name : variables) data.variable_positions.insert_or_assign(name, position++);
}

AppleRenderContext apple_render_context(const FlatEntry& entry, const TargetConfig& target, std::string_view locale) {
  AppleRenderContext context;
  context.target = &target;
  context.locale = locale;
  context.reset(entry);
  return context;
}

std::array<PatternRun, 3> default_variant_runs(const SplitSelect& split) {
  const Variant* chosen = pick_default_variant(split.select->variants);
  return {split.before, chosen ? PatternRun(chosen->value) : PatternRun(), split.after};
}

OrderedMap<std::string> apple_plural_variations(std::span<const PatternElement> before,
                                                std::span<const Variant> variants,
                                                std::span<const PatternElement> after,
                                                const AppleRenderContext& context,
                                                std::vector<Diagnostic>& diagnostics) {
  OrderedMap<std::string> forms;
  const Variant* fallback = pick_default_variant(variants);
  std::string fallback_text;
  for (const Variant& variant : variants) {
    std::string text;
    for (std::span<const PatternElement> run : {before, std::span<const PatternElement>(variant.value), after}) {
      append_pattern_apple_format_string(text, run, *context.target, context.locale, *context.entry, diagnostics,
                                         context.data);
    }
    if (&variant == fallback) fallback_text = text;
    if (is_plural_category(variant.key.value)) {
      forms.insert_or_assign(variant.key.value, std::move(text));
      continue;
    }
    diagnostics.push_back(entry_warning(*context.target, context.locale, *context.entry,
                                        DiagnosticCode::UnsupportedExactNumericSelector,
                                        concat({"exact numeric variant '[", variant.key.value, "]' in '",
                                                context.entry->key,
                                                "' is unsupported by Apple plural catalogs; omitted from plural "
                                                "variations"})));
  }
  if (fallback != nullptr && !forms.contains("other")) forms.insert_or_assign("other", std::move(fallback_text));
  return forms;
}

namespace {

// One locale's text of a key: a plain string, or plural forms by category.
struct CatalogLocalization {
  bool plural = false;
  std::string text;
  OrderedMap<std::string> forms;
};

struct CatalogEntry {
  std::optional<std::string> comment;
  // By index into the catalog's locale texts, in the order the locales were processed.
  std::vector<std::pair<std::uint32_t, CatalogLocalization>> localizations;
};

void localize(const FlatEntry& entry, AppleRenderContext& context, std::vector<Diagnostic>& diagnostics,
              CatalogLocalization& localization) {
  const TargetConfig& target = *context.target;
  const std::string_view locale = context.locale;
  context.reset(entry);
  localization.plural = false;
  localization.forms.clear();
  const std::optional<SplitSelect> split = split_first_select(entry.pattern);
  if (!split) {
    localization.text = render_pattern_apple(entry.pattern, target, locale, entry, diagnostics, context.data);
    return;
  }
  if (classify_select(split->select->variants) != SelectClass::NonPlural) {
    context.data.count_variable = first_variable_name(split->select->selector);
    localization.plural = true;
    localization.text.clear();
    localization.forms = apple_plural_variations(split->before, split->select->variants, split->after, context,
                                                 diagnostics);
    return;
  }
  diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                                      concat({"non-plural selector in '", entry.key, "' is unsupported by ",
                                              target_format_display_name(target.format),
                                              "; using default variant"})));
  localization.text =
      render_runs_apple(default_variant_runs(*split), target, locale, entry, diagnostics, context.data);
}

void write_string_unit(PrettyJsonWriter& json, std::string_view text) {
  json.key("stringUnit");
  json.begin_object();
  json.key("state");
  json.string_value("translated");
  json.key("value");
  json.string_value(text);
  json.end_object();
}

void write_localization(PrettyJsonWriter& json, const CatalogLocalization& localization) {
  json.begin_object();
  if (!localization.plural) {
    write_string_unit(json, localization.text);
  } else {
    json.key("variations");
    json.begin_object();
    json.key("plural");
    json.begin_object();
    for (const auto& [category, text] : localization.forms) {
      json.key(category);
      json.begin_object();
      write_string_unit(json, text);
      json.end_object();
    }
    json.end_object();
    json.end_object();
  }
  json.end_object();
}

}  // namespace

Result<TargetOutput> emit_apple_xcstrings(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = start_apple_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;

  std::vector<std::string> locale_texts;
  locale_texts.reserve(project.locales.size());
  for (const auto& [locale_id, sources] : project.locales) locale_texts.push_back(locale_id.to_string());
  // Each locale's localizations are made on their own, then merged into the catalog in locale
  // order, which gives the keys, the comments and the warnings the order of one pass.
  struct Localized {
    std::string key;
    std::optional<std::string> comment;
    CatalogLocalization localization;
  };
  struct LocaleLocalizations {
    std::vector<Localized> entries;
    std::vector<Diagnostic> diagnostics;
  };
  std::vector<LocaleLocalizations> localized(project.locales.size());
  parallel_for(localized.size(), [&](std::size_t i) {
    const LocaleSources& sources = project.locales.entry(i).second;
    const std::string& locale = locale_texts[i];
    AppleRenderContext context;
    context.target = &target;
    context.locale = locale;
    std::vector<Localized>& entries = localized[i].entries;
    entries.reserve(sources.messages.size());
    for_each_apple_entry(sources, target, locale, localized[i].diagnostics,
                         [&](const FlatEntry& entry, std::vector<Diagnostic>& warnings) {
                           Localized& made = entries.emplace_back();
                           localize(entry, context, warnings, made.localization);
                           made.key = entry.key;
                           if (target.include_comments) made.comment = entry.comment;
                         });
  });
  OrderedMap<CatalogEntry> strings;
  std::size_t text_size = 0;
  for (std::size_t i = 0; i < localized.size(); ++i) {
    const auto locale_index = static_cast<std::uint32_t>(i);
    if (strings.empty()) strings.reserve(localized[i].entries.size());
    for (Localized& made : localized[i].entries) {
      // Each localization's JSON indentation and members come on top of its texts (about 150
      // bytes). Pages of the buffer that are never written cost no memory, while growing it
      // would copy the catalog and hold it twice meanwhile, so this errs on the large side.
      text_size += made.key.size() + made.localization.text.size() + 256;
      for (const auto& [form, text] : made.localization.forms) text_size += form.size() + text.size() + 256;
      auto [catalog_entry, inserted] = strings.try_emplace(made.key);
      if (inserted || !catalog_entry.comment) {
        if (target.include_comments) catalog_entry.comment = std::move(made.comment);
      }
      auto& localizations = catalog_entry.localizations;
      if (inserted) localizations.reserve(project.locales.size() - locale_index);
      // Locales are merged one after another, so only the last localization can be this
      // locale's.
      if (!localizations.empty() && localizations.back().first == locale_index) {
        localizations.back().second = std::move(made.localization);
      } else {
        localizations.emplace_back(locale_index, std::move(made.localization));
      }
    }
    append_diagnostics(diagnostics, localized[i].diagnostics);
    localized[i].entries = {};
  }

  PrettyJsonWriter json;
  json.buffer().reserve(text_size + 2 * strings.size() * 128 + 256);
  json.begin_object();
  json.key("$comment");
  json.string_value(generated_by_header());
  json.key("sourceLanguage");
  json.string_value(project.source_locale.to_string());
  json.key("strings");
  json.begin_object();
  for (const auto& [key, entry] : strings) {
    json.key(key);
    json.begin_object();
    if (entry.comment) {
      json.key("comment");
      json.string_value(*entry.comment);
    }
    json.key("extractionState");
    json.string_value("manual");
    json.key("localizations");
    json.begin_object();
    for (const auto& [locale_index, localization] : entry.localizations) {
      json.key(locale_texts[locale_index]);
      write_localization(json, localization);
    }
    json.end_object();
    json.end_object();
  }
  json.end_object();
  json.key("version");
  json.string_value("1.0");
  json.end_object();
  std::string text = json.take();
  if (const auto bad = find_invalid_utf8(text)) {
    return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of the string catalog");
  }
  text += '\n';
  output.files.push_back(EmittedFile{"Localizable.xcstrings", std::move(text)});
  return output;
}

}  // namespace lingrove
