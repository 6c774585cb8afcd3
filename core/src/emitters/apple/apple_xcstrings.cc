// The String Catalog target, and the rendering the Apple targets share: placeholder numbering per
// entry and the plural forms of a select.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/locale_files.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/ordered_map.h"
#include "model/utf8.h"
#include "writers/json_writer.h"
#include "runtime/runtime.h"

namespace lingrove {

TargetOutput start_apple_output(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  return output;
}

void warn_lost_comment(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                       DiagnosticSink diagnostics) {
  if (!target.include_comments || !entry.comment || trim_unicode_white_space(*entry.comment).empty()) return;
  push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedComment,
                     {"translator comment on '", entry.key, "' cannot be preserved in ",
                      target_format_display_name(target.format)});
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
  // The distinct names in first-seen order, as views of the entry's pattern.
  names.clear();
  for_each_pattern_variable(for_entry.pattern, [&](std::string_view name) {
    // Entries have few variables: a look along the list beats a set.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  });
  data.positional = needs_numbered_specifiers(for_entry.pattern, names.size());
  // Positions are read only when placeholders are numbered.
  data.variable_positions.clear();
  if (!data.positional) return;
  std::uint32_t position = 1;
  for (const std::string_view name : names) data.variable_positions.insert_or_assign(std::string(name), position++);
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
                                                DiagnosticSink diagnostics) {
  OrderedMap<std::string> forms;
  apple_plural_variations_into(forms, before, variants, after, context, diagnostics);
  return forms;
}

void apple_plural_variations_into(OrderedMap<std::string>& forms, std::span<const PatternElement> before,
                                  std::span<const Variant> variants, std::span<const PatternElement> after,
                                  const AppleRenderContext& context, DiagnosticSink diagnostics) {
  forms.clear();
  const Variant* fallback = pick_default_variant(variants);
  // The fallback's text is kept apart only when no form "other" will stand in the variations.
  bool has_other = false;
  for (const Variant& variant : variants) has_other = has_other || variant.key.value == "other";
  std::string fallback_text;
  for (const Variant& variant : variants) {
    std::string text;
    for (std::span<const PatternElement> run : {before, std::span<const PatternElement>(variant.value), after}) {
      append_pattern_apple_format_string(text, run, *context.target, context.locale, *context.entry, diagnostics,
                                         context.data);
    }
    if (&variant == fallback && !has_other) fallback_text = text;
    if (is_plural_category(variant.key.value)) {
      forms.insert_or_assign(std::string(variant.key.value), std::move(text));
      continue;
    }
    push_entry_warning(diagnostics, *context.target, context.locale, *context.entry,
                       DiagnosticCode::UnsupportedExactNumericSelector,
                       {"exact numeric variant '[", variant.key.value, "]' in '", context.entry->key,
                        "' is unsupported by Apple plural catalogs; omitted from plural variations"});
  }
  if (fallback != nullptr && !forms.contains("other")) forms.insert_or_assign("other", std::move(fallback_text));
}

namespace {

// Adds a piece of the catalog, unless it or a piece before it holds ill-formed UTF-8: `bad` then
// takes the first such byte's offset in the file. Pieces start and end at ASCII bytes, so each is
// checked on its own.
void add_checked_piece(PieceFile& file, std::string_view piece, std::optional<std::size_t>& bad) {
  if (bad) return;
  if (const auto at = find_invalid_utf8(piece)) {
    bad = file.size() + *at;
    return;
  }
  file.add(piece);
}

// The buffers a locale's localizations are rendered in, reused from entry to entry.
struct LocalizationScratch {
  std::string text;
  std::string fallback;
  // A plural select's literal text before and after it.
  std::string before;
  std::string after;
  OrderedMap<std::string> forms;
};

// The object of a localization as the catalog's pretty JSON lays it out four containers deep,
// in the fixed pieces around its texts: most localizations are one text, the rest plural forms.
constexpr std::string_view kStringUnitStart =
    "{\n          \"stringUnit\": {\n            \"state\": \"translated\",\n            \"value\": ";
constexpr std::string_view kStringUnitEnd = "\n          }\n        }";
constexpr std::string_view kPluralStart = "{\n          \"variations\": {\n            \"plural\": {";
constexpr std::string_view kFormStart = "\n              ";
constexpr std::string_view kFormUnitStart =
    ": {\n                \"stringUnit\": {\n                  \"state\": \"translated\",\n                  \"value\": ";
constexpr std::string_view kFormEnd = "\n                }\n              }";
constexpr std::string_view kPluralEnd = "\n            }\n          }\n        }";
constexpr std::string_view kNoFormsEnd = "}\n          }\n        }";

void write_string_unit(std::string& out, std::string_view text) {
  out.append(kStringUnitStart);
  append_json_string(out, text);
  out.append(kStringUnitEnd);
}

// One plural form, after `first` tells whether a comma goes before it.
void write_form(std::string& out, std::string_view category, std::string_view text, bool& first) {
  if (!first) out += ',';
  first = false;
  out.append(kFormStart);
  append_json_string(out, category);
  out.append(kFormUnitStart);
  append_json_string(out, text);
  out.append(kFormEnd);
}

// Whether two variants may share a plural category: the later one's text then stands at the
// earlier one's place, which only the map of forms gives. Past a few variants that is assumed
// rather than looked for, so that the look stays short.
bool repeats_a_category(std::span<const Variant> variants) {
  if (variants.size() > 16) return true;
  for (std::size_t i = 1; i < variants.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (variants[i].key.value == variants[j].key.value) return true;
    }
  }
  return false;
}

bool only_texts(std::span<const PatternElement> run) {
  return std::all_of(run.begin(), run.end(),
                     [](const PatternElement& element) { return element.kind() == PatternElement::kText; });
}

// The plural forms of the select as apple_plural_variations_into makes them, written as the
// localization's object straight into `out`: each form is rendered into a reused buffer and
// escaped into place.
void write_plural_localization(std::string& out, const SplitSelect& split, const AppleRenderContext& context,
                               DiagnosticSink diagnostics, LocalizationScratch& scratch) {
  const std::span<const Variant> variants = split.select->variants;
  out.append(kPluralStart);
  bool first = true;
  if (repeats_a_category(variants)) {
    apple_plural_variations_into(scratch.forms, split.before, variants, split.after, context, diagnostics);
    for (const auto& [category, text] : scratch.forms) write_form(out, category, text, first);
    out.append(first ? kNoFormsEnd : kPluralEnd);
    return;
  }
  const Variant* fallback = pick_default_variant(variants);
  bool has_other = false;
  for (const Variant& variant : variants) has_other = has_other || variant.key.value == "other";
  // Runs of literal text around the select render alike for every form and warn of nothing:
  // they are rendered once.
  const auto render = [&](std::string& into, std::span<const PatternElement> run) {
    append_pattern_apple_format_string(into, run, *context.target, context.locale, *context.entry, diagnostics,
                                       context.data);
  };
  const bool fixed_frame = only_texts(split.before) && only_texts(split.after);
  if (fixed_frame) {
    scratch.before.clear();
    render(scratch.before, split.before);
    scratch.after.clear();
    render(scratch.after, split.after);
  }
  std::string& text = scratch.text;
  for (const Variant& variant : variants) {
    text.clear();
    if (fixed_frame) {
      text.append(scratch.before);
      render(text, variant.value);
      text.append(scratch.after);
    } else {
      for (std::span<const PatternElement> run : {split.before, std::span<const PatternElement>(variant.value), split.after}) {
        render(text, run);
      }
    }
    if (&variant == fallback && !has_other) scratch.fallback.assign(text);
    if (is_plural_category(variant.key.value)) {
      write_form(out, variant.key.value, text, first);
      continue;
    }
    push_entry_warning(diagnostics, *context.target, context.locale, *context.entry,
                       DiagnosticCode::UnsupportedExactNumericSelector,
                       {"exact numeric variant '[", variant.key.value, "]' in '", context.entry->key,
                        "' is unsupported by Apple plural catalogs; omitted from plural variations"});
  }
  if (fallback != nullptr && !has_other) write_form(out, "other", scratch.fallback, first);
  out.append(first ? kNoFormsEnd : kPluralEnd);
}

// The entry's localization object (a plain string, or plural forms by category) appended to `out`.
void write_localization(std::string& out, const FlatEntry& entry, AppleRenderContext& context,
                        DiagnosticSink diagnostics, LocalizationScratch& scratch) {
  // A message of one text holds no specifier, so its "%" stay single: it is the text as it stands.
  if (entry.pattern.size() == 1 && entry.pattern[0].kind() == PatternElement::kText) {
    write_string_unit(out, entry.pattern[0].as<Text>().value);
    return;
  }
  const TargetConfig& target = *context.target;
  const std::string_view locale = context.locale;
  context.reset(entry);
  const std::optional<SplitSelect> split = split_first_select(entry.pattern);
  std::string& text = scratch.text;
  text.clear();
  if (!split) {
    const PatternRun runs[] = {entry.pattern};
    append_runs_apple(text, runs, target, locale, entry, diagnostics, context.data);
    write_string_unit(out, text);
    return;
  }
  if (classify_select(split->select->variants) != SelectClass::NonPlural) {
    context.data.count_variable = first_variable_name(split->select->selector);
    write_plural_localization(out, *split, context, diagnostics, scratch);
    return;
  }
  push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                     {"non-plural selector in '", entry.key, "' is unsupported by ",
                      target_format_display_name(target.format), "; using default variant"});
  append_runs_apple(text, default_variant_runs(*split), target, locale, entry, diagnostics, context.data);
  write_string_unit(out, text);
}

struct TextRange {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// One entry of a locale: its key and comment as JSON strings and its localization's JSON, all in
// the locale's text.
struct LocalizedEntry {
  TextRange key;
  TextRange localization;
  TextRange comment;
  bool has_comment = false;
};

// Where a key stands in one locale: its last entry (whose localization is the locale's) and its
// first entry with a comment.
struct LocaleKey {
  std::uint32_t last = 0;
  std::uint32_t first_comment = kNone;
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
};

struct LocaleCatalog {
  std::string text;
  std::vector<LocalizedEntry> entries;
  // By the key's JSON string, in the order of first appearance.
  InsertionOrderedMap<std::string_view, LocaleKey, StringHash> keys;
  DiagnosticList diagnostics;

  std::string_view view(TextRange range) const { return std::string_view(text).substr(range.offset, range.size); }
  TextRange append(std::string_view json_string_of) {
    const auto offset = static_cast<std::uint32_t>(text.size());
    append_json_string(text, json_string_of);
    return {offset, static_cast<std::uint32_t>(text.size() - offset)};
  }
  // The key's place, trying the one at `position` first: locales mostly list their keys alike.
  const LocaleKey* find(std::string_view key, std::size_t position) const {
    if (position < keys.size()) {
      const auto& [at, place] = keys.entry(position);
      if (at == key) return &place;
    }
    return keys.find(key);
  }
};

// A key of the catalog, in catalog order: the locale that has it first and its position there.
struct CatalogKey {
  std::uint32_t locale = 0;
  std::uint32_t position = 0;
};

constexpr std::string_view kEntryStart = "\n    ";
constexpr std::string_view kCommentStart = ": {\n      \"comment\": ";
constexpr std::string_view kEntryNoComment = ": {";
constexpr std::string_view kEntryFields = "\n      \"extractionState\": \"manual\",\n      \"localizations\": {";
constexpr std::string_view kLocalizationStart = "\n        ";
constexpr std::string_view kEntryEnd = "\n      }\n    }";

// Writes the catalog's keys [begin, end) as members of "strings", the first preceded by a comma
// unless it is the catalog's first; with `out` null only counts the bytes.
std::size_t write_keys(std::span<const CatalogKey> keys, std::size_t begin, std::size_t end,
                       std::span<const LocaleCatalog> locales, std::span<const std::string> locale_names,
                       char* out) {
  std::size_t size = 0;
  const auto put = [&](std::string_view text) {
    if (out != nullptr) std::memcpy(out + size, text.data(), text.size());
    size += text.size();
  };
  for (std::size_t k = begin; k < end; ++k) {
    const CatalogKey& key = keys[k];
    const LocaleCatalog& owner = locales[key.locale];
    const std::string_view name = owner.keys.entry(key.position).first;
    if (k > 0) put(",");
    put(kEntryStart);
    put(name);
    // The first comment in locale order, then entry order.
    std::optional<std::string_view> comment;
    for (std::size_t l = key.locale; l < locales.size() && !comment; ++l) {
      const LocaleKey* place = locales[l].find(name, key.position);
      if (place != nullptr && place->first_comment != LocaleKey::kNone) {
        comment = locales[l].view(locales[l].entries[place->first_comment].comment);
      }
    }
    if (comment) {
      put(kCommentStart);
      put(*comment);
      put(",");
    } else {
      put(kEntryNoComment);
    }
    put(kEntryFields);
    bool first = true;
    for (std::size_t l = key.locale; l < locales.size(); ++l) {
      const LocaleKey* place = locales[l].find(name, key.position);
      if (place == nullptr) continue;
      if (!first) put(",");
      first = false;
      put(kLocalizationStart);
      put(locale_names[l]);
      put(": ");
      put(locales[l].view(locales[l].entries[place->last].localization));
    }
    put(kEntryEnd);
  }
  return size;
}

// One locale's share of a run of keys: each entry's localization and comment as JSON, one after
// another in `text`, and the warnings of flattening and of rendering them.
struct RunLocale {
  std::string text;
  std::vector<TextRange> localizations;
  std::vector<TextRange> comments;  // size 0 where the entry has none
  DiagnosticList flattened;
  DiagnosticList rendered;
};

// The catalog written a run of messages at a time when every locale has the same keys
// (locales_flatten_alike), which are then the first locale's in its order. The runs are made side
// by side and handed on in order, and each locale's warnings are gathered run after run,
// flattening and rendering apart, so that they come in the order one pass over each locale gives.
Result<void> write_runs_in_step(const CompiledProject& project, const TargetConfig& target,
                                std::span<const std::string> locale_texts, std::span<const std::string> locale_names,
                                PieceFile& file, std::vector<DiagnosticList>& flattened,
                                std::vector<DiagnosticList>& rendered, bool& any_key) {
  constexpr std::size_t kMessagesPerRun = 1024;
  const std::size_t locale_count = project.locales.size();
  const std::size_t messages = project.locales.entry(0).second.messages.size();
  const std::size_t runs = (messages + kMessagesPerRun - 1) / kMessagesPerRun;
  // The runs still to be handed on, each with its locales' warnings.
  std::vector<std::vector<RunLocale>> made(runs);
  std::optional<std::size_t> bad;
  make_in_order(
      runs,
      [&](std::size_t r, std::string& text) {
        const std::size_t begin = r * kMessagesPerRun;
        const std::size_t end = std::min(messages, begin + kMessagesPerRun);
        std::vector<RunLocale>& run = made[r];
        run.resize(locale_count);
        // The keys, as JSON strings one after another, are the first locale's.
        std::string keys_text;
        std::vector<TextRange> keys;
        keys_text.reserve(24 * (end - begin));
        keys.reserve(end - begin);
        LocalizationScratch scratch;
        std::size_t entries = 0;
        for (std::size_t l = 0; l < locale_count; ++l) {
          const LocaleSources& sources = project.locales.entry(l).second;
          RunLocale& mine = run[l];
          // Room for the run's localizations made once: most take 150 to 250 bytes of JSON, and
          // pages reserved beyond what is written are never touched.
          mine.text.reserve(320 * (end - begin));
          mine.localizations.reserve(end - begin);
          mine.comments.reserve(end - begin);
          AppleRenderContext context;
          context.target = &target;
          context.locale = locale_texts[l];
          EntryFlattener flattener(sources, target, ".", locale_texts[l], mine.flattened);
          for (std::size_t m = begin; m < end; ++m) {
            for (const FlatEntry& entry : flattener.flatten(sources.messages.entry(m).second)) {
              const auto offset = static_cast<std::uint32_t>(mine.text.size());
              write_localization(mine.text, entry, context, mine.rendered, scratch);
              mine.localizations.push_back({offset, static_cast<std::uint32_t>(mine.text.size() - offset)});
              TextRange comment;
              if (target.include_comments && entry.comment) {
                comment.offset = static_cast<std::uint32_t>(mine.text.size());
                append_json_string(mine.text, *entry.comment);
                comment.size = static_cast<std::uint32_t>(mine.text.size() - comment.offset);
              }
              mine.comments.push_back(comment);
              if (l == 0) {
                const auto offset = static_cast<std::uint32_t>(keys_text.size());
                append_json_string(keys_text, entry.key);
                keys.push_back({offset, static_cast<std::uint32_t>(keys_text.size() - offset)});
              }
            }
          }
          if (l == 0) entries = mine.localizations.size();
        }
        // Counted first, then appended into room reserved once (not zeroed first): with `out`
        // null only counts the bytes.
        const auto write_entries = [&](std::string* out) {
          std::size_t size = 0;
          const auto put = [&](std::string_view piece) {
            if (out != nullptr) out->append(piece);
            size += piece.size();
          };
          for (std::size_t e = 0; e < entries; ++e) {
            if (begin > 0 || e > 0) put(",");
            put(kEntryStart);
            put(std::string_view(keys_text).substr(keys[e].offset, keys[e].size));
            // The first comment in locale order (a comment's JSON string is never empty).
            const RunLocale* commented = nullptr;
            for (const RunLocale& locale : run) {
              if (locale.comments[e].size != 0) {
                commented = &locale;
                break;
              }
            }
            if (commented != nullptr) {
              put(kCommentStart);
              put(std::string_view(commented->text).substr(commented->comments[e].offset, commented->comments[e].size));
              put(",");
            } else {
              put(kEntryNoComment);
            }
            put(kEntryFields);
            for (std::size_t l = 0; l < locale_count; ++l) {
              if (l > 0) put(",");
              put(kLocalizationStart);
              put(locale_names[l]);
              put(": ");
              put(std::string_view(run[l].text).substr(run[l].localizations[e].offset, run[l].localizations[e].size));
            }
            put(kEntryEnd);
          }
          return size;
        };
        text.reserve(text.size() + write_entries(nullptr));
        write_entries(&text);
        for (RunLocale& locale : run) {
          std::string().swap(locale.text);
          std::vector<TextRange>().swap(locale.localizations);
          std::vector<TextRange>().swap(locale.comments);
        }
      },
      [&](std::size_t r, std::string& text) {
        for (std::size_t l = 0; l < locale_count; ++l) {
          flattened[l].append(std::move(made[r][l].flattened));
          rendered[l].append(std::move(made[r][l].rendered));
        }
        std::vector<RunLocale>().swap(made[r]);
        if (!text.empty()) any_key = true;
        add_checked_piece(file, text, bad);
      });
  if (bad) return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of the string catalog");
  return {};
}

}  // namespace

Result<TargetOutput> emit_apple_xcstrings(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = start_apple_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;

  std::vector<std::string> locale_texts;
  std::vector<std::string> locale_names;  // as JSON strings
  locale_texts.reserve(project.locales.size());
  for (const auto& [locale_id, sources] : project.locales) {
    locale_texts.push_back(locale_id.to_string());
    append_json_string(locale_names.emplace_back(), locale_texts.back());
  }
  // Projects whose locales list their messages alike, the common case, are written a run of keys
  // at a time instead of holding every locale's localizations until the end.
  if (locales_flatten_alike(project, ".")) {
    std::string head = "{\n  \"$comment\": ";
    append_json_string(head, generated_by_header());
    head += ",\n  \"sourceLanguage\": ";
    append_json_string(head, project.source_locale.to_string());
    head += ",\n  \"strings\": {";
    if (const auto bad = find_invalid_utf8(head)) {
      return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of the string catalog");
    }
    PieceFile file(LocaleFileSinkScope::current(), locale_texts.size(), "Localizable.xcstrings");
    file.add(head);
    std::vector<DiagnosticList> flattened(locale_texts.size());
    std::vector<DiagnosticList> rendered(locale_texts.size());
    bool any_key = false;
    LINGROVE_TRY(write_runs_in_step(project, target, locale_texts, locale_names, file, flattened, rendered, any_key));
    file.add(any_key ? "\n  },\n  \"version\": \"1.0\"\n}\n" : "},\n  \"version\": \"1.0\"\n}\n");
    output.files.push_back(file.finish());
    hand_over_in_locale_order(diagnostics, flattened, rendered);
    return output;
  }
  // Each locale's localizations are made on their own, as the JSON text they take in the catalog;
  // the catalog then takes its keys in the order of first appearance over the locales, each with
  // the first comment and every locale's last localization of it, as one pass would.
  std::vector<LocaleCatalog> locales(project.locales.size());
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(diagnostics, locales.size());
  parallel_for(locales.size(), [&](std::size_t i) {
    const LocaleSources& sources = project.locales.entry(i).second;
    LocaleCatalog& catalog = locales[i];
    AppleRenderContext context;
    context.target = &target;
    context.locale = locale_texts[i];
    LocalizationScratch scratch;
    catalog.entries.reserve(sources.messages.size());
    // A localization takes about 200 bytes of JSON; pages reserved and never written cost no
    // memory, while growing would hold the text twice meanwhile.
    catalog.text.reserve(512 * sources.messages.size() + 4096);
    for_each_apple_entry(sources, target, locale_texts[i], catalog.diagnostics,
                         [&](const FlatEntry& entry, DiagnosticSink warnings) {
                           LocalizedEntry& made = catalog.entries.emplace_back();
                           made.key = catalog.append(entry.key);
                           made.localization.offset = static_cast<std::uint32_t>(catalog.text.size());
                           write_localization(catalog.text, entry, context, warnings, scratch);
                           made.localization.size =
                               static_cast<std::uint32_t>(catalog.text.size() - made.localization.offset);
                           if (target.include_comments && entry.comment) {
                             made.has_comment = true;
                             made.comment = catalog.append(*entry.comment);
                           }
                         });
    catalog.keys.reserve(catalog.entries.size());
    for (std::size_t e = 0; e < catalog.entries.size(); ++e) {
      const LocalizedEntry& made = catalog.entries[e];
      LocaleKey& place = catalog.keys.try_emplace(catalog.view(made.key)).first;
      place.last = static_cast<std::uint32_t>(e);
      if (made.has_comment && place.first_comment == LocaleKey::kNone) place.first_comment = static_cast<std::uint32_t>(e);
    }
    if (hand_over) hand_over->finished(i, false, nullptr, &catalog.diagnostics);
  });
  if (!hand_over) {
    for (LocaleCatalog& catalog : locales) DiagnosticSink(diagnostics).append(std::move(catalog.diagnostics));
  }

  std::vector<CatalogKey> keys;
  keys.reserve(locales.empty() ? 0 : locales.front().keys.size());
  for (std::size_t l = 0; l < locales.size(); ++l) {
    for (std::size_t position = 0; position < locales[l].keys.size(); ++position) {
      const std::string_view name = locales[l].keys.entry(position).first;
      bool earlier = false;
      for (std::size_t e = 0; e < l && !earlier; ++e) earlier = locales[e].find(name, position) != nullptr;
      if (!earlier) keys.push_back({static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(position)});
    }
  }

  std::string head = "{\n  \"$comment\": ";
  append_json_string(head, generated_by_header());
  head += ",\n  \"sourceLanguage\": ";
  append_json_string(head, project.source_locale.to_string());
  head += ",\n  \"strings\": {";
  const std::string_view tail = keys.empty() ? "},\n  \"version\": \"1.0\"\n}\n" : "\n  },\n  \"version\": \"1.0\"\n}\n";
  if (const auto bad = find_invalid_utf8(head)) {
    return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of the string catalog");
  }
  // The keys are written in ranges side by side and handed on in order.
  constexpr std::size_t kKeysPerRange = 4096;
  const std::size_t ranges = (keys.size() + kKeysPerRange - 1) / kKeysPerRange;
  PieceFile file(LocaleFileSinkScope::current(), locales.size(), "Localizable.xcstrings");
  file.add(head);
  std::optional<std::size_t> bad;
  make_in_order(
      ranges,
      [&](std::size_t r, std::string& text) {
        const std::size_t begin = r * kKeysPerRange;
        const std::size_t end = std::min(keys.size(), begin + kKeysPerRange);
        text.resize(write_keys(keys, begin, end, locales, locale_names, nullptr));
        write_keys(keys, begin, end, locales, locale_names, text.data());
      },
      [&](std::size_t, std::string& text) {
        add_checked_piece(file, text, bad);
      });
  if (bad) return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of the string catalog");
  file.add(tail);
  output.files.push_back(file.finish());
  return output;
}

}  // namespace lingrove
