#include "emitters/platform/android.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "emitters/default_variant.h"
#include "emitters/icu_fluent/icu.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/byte_scan.h"
#include "model/target_format.h"

namespace lingrove {
namespace {

bool is_three_digit_region(const std::optional<std::string>& region) {
  return region && region->size() == 3 && (*region)[0] >= '0' && (*region)[0] <= '9';
}

std::string doubled_percent_signs(std::string_view text) { return replace_char_with(text, '%', "%%"); }

// aapt2 collapses runs of white space, drops it at both ends and reads a carriage return as a
// space unless the text is in double quotes (the escaper has already escaped the quotes inside).
bool needs_aapt_quotes(std::string_view escaped) {
  if (escaped.empty()) return false;
  if (escaped.front() == ' ' || escaped.back() == ' ') return true;
  // One pass for both: two spaces in a row, or the reference a carriage return became.
  const std::size_t n = escaped.size();
  const char* const data = escaped.data();
  const auto cr_reference_at = [escaped](std::size_t pos) { return escaped.substr(pos, 5) == "&#13;"; };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 17 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, space), _mm_cmpeq_epi8(next, space))) != 0) return true;
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, ampersand))); m != 0; m &= m - 1) {
      if (cr_reference_at(i + static_cast<std::size_t>(std::countr_zero(m)))) return true;
    }
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == ' ' && i + 1 < n && data[i + 1] == ' ') return true;
    if (data[i] == '&' && cr_reference_at(i)) return true;
  }
  return false;
}

// The rendered text cleaned, escaped and, for aapt2, quoted where needed, into `escaped`.
void android_text_into(std::string& text, std::string& escaped, const AndroidEntryContext& context) {
  context.cleaner.clean(text);
  escaped.clear();
  append_escaped_android_string(escaped, text);
  if (context.reader == AndroidReader::Aapt && needs_aapt_quotes(escaped)) {
    escaped.insert(escaped.begin(), '"');
    escaped += '"';
  }
}

// The text of the elements before a select, of one variant (none: nothing) and after it, into `text`.
void render_run_into(std::string& text, std::span<const PatternElement> before, const Pattern* middle,
                     std::span<const PatternElement> after, const FlatEntry& entry, const AndroidEntryContext& context,
                     const VariablePositions& positions) {
  text.clear();
  append_pattern_android(text, before, context.target, context.locale, entry, context.diagnostics, positions);
  if (middle != nullptr) {
    append_pattern_android(text, *middle, context.target, context.locale, entry, context.diagnostics, positions);
  }
  append_pattern_android(text, after, context.target, context.locale, entry, context.diagnostics, positions);
}

// A plural category needs no escape: the element is laid out in one step.
void write_item(XmlWriter& writer, std::string_view quantity, std::string_view escaped) {
  writer.element_markup({"<item quantity=\"", quantity, "\">", escaped, "</item>"});
}

}  // namespace

std::string android_values_dir(const LocaleId& locale, const LocaleId& source_locale, AndroidReader reader) {
  if (locale == source_locale) return "values";
  std::string dir = "values-";
  if (locale.script || (reader == AndroidReader::Aapt && is_three_digit_region(locale.region))) {
    dir.append("b+").append(locale.language);
    if (locale.script) dir.append("+").append(*locale.script);
    if (locale.region) dir.append("+").append(*locale.region);
    return dir;
  }
  dir.append(locale.language);
  if (locale.region) dir.append("-r").append(*locale.region);
  return dir;
}

void write_android_decl(XmlWriter& writer) { writer.declaration(); }

std::string escape_android_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_android_string(out, text);
  return out;
}

void append_escaped_android_string(std::string& out, std::string_view text) {
  if (!text.empty() && (text[0] == '?' || text[0] == '@')) out += '\\';
  append_replacing_stop_bytes<'\t', '\n', '"', '\'', '\\', '&', '<', '>', '\r'>(out, text, [](char c) -> std::string_view {
    switch (c) {
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '"': return "\\\"";
      case '\'': return "\\'";
      case '\\': return "\\\\";
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      // A raw carriage return reaches the reader as a line feed (XML end-of-line handling).
      default: return "&#13;";
    }
  });
}

void write_android_string(XmlWriter& writer, std::string_view name, std::string_view escaped, bool formatted_false) {
  // Resource names are identifiers, which need no escape.
  if (find_escape_byte<0, '&', '<', '>', '\'', '"', '\r', '\t', '\n'>(name, 0) == name.size()) {
    writer.element_markup({"<string name=\"", name, formatted_false ? "\" formatted=\"false\">" : "\">", escaped,
                           "</string>"});
    return;
  }
  if (formatted_false) {
    writer.start_element("string", {{"name", name}, {"formatted", "false"}});
  } else {
    writer.start_element("string", {{"name", name}});
  }
  writer.text(escaped);
  writer.end_element("string");
}

void write_android_entry(XmlWriter& writer, std::string_view name, const FlatEntry& entry,
                         const AndroidEntryContext& context) {
  AndroidEntryScratch& scratch = context.scratch;
  // The variables numbered in first-seen order.
  VariablePositions positions;
  std::uint32_t next = 1;
  for_each_pattern_variable(entry.pattern.get(), [&](std::string_view name) {
    if (positions.try_emplace_view(name, next).second) ++next;
  });
  const bool aapt = context.reader == AndroidReader::Aapt;
  // aapt2 reads a text with arguments as a Java format string, where a lone "%" is an error; a
  // text without arguments is marked as no format string instead.
  const bool placeholders = has_placeholder(entry.pattern);
  const Pattern* pattern = &entry.pattern.get();
  Pattern doubled;
  bool unformatted = false;
  if (aapt && literal_text_has_any(entry.pattern, "%")) {
    if (placeholders) {
      doubled = entry.pattern;
      change_literal_text(doubled, doubled_percent_signs);
      pattern = &doubled;
    } else {
      unformatted = true;
    }
  }

  std::string& text = scratch.text;
  std::string& escaped = scratch.escaped;
  const std::optional<SplitSelect> split = split_first_select(*pattern);
  if (!split) {
    render_run_into(text, *pattern, nullptr, {}, entry, context, positions);
    android_text_into(text, escaped, context);
    write_android_string(writer, name, escaped, unformatted);
    return;
  }
  const std::vector<Variant>& variants = split->select->variants;
  if (classify_select(variants) == SelectClass::NonPlural) {
    push_entry_warning(context.diagnostics, context.target, context.locale, entry, DiagnosticCode::UnsupportedSelector,
                       {"non-plural selector in '", entry.key,
                        "' is unsupported in Android <plurals> XML (use plural_style = \"icu\"); falling back to "
                        "default variant"});
    const Variant* chosen = pick_default_variant(variants);
    render_run_into(text, split->before, chosen ? &chosen->value : nullptr, split->after, entry, context, positions);
    android_text_into(text, escaped, context);
    write_android_string(writer, name, escaped, unformatted);
    return;
  }
  writer.start_element("plurals", {{"name", name}});
  bool has_other = false;
  for (const Variant& variant : variants) {
    if (!is_plural_category(variant.key.value) || variant.key.is_number()) {
      push_entry_warning(context.diagnostics, context.target, context.locale, entry,
                         DiagnosticCode::UnsupportedExactNumericSelector,
                         {"exact numeric variant '[", variant.key.value, "]' in '", entry.key,
                          "' is unsupported in Android <plurals> XML (consider plural_style = \"icu\")"});
      continue;
    }
    has_other = has_other || variant.key.value == "other";
    render_run_into(text, split->before, &variant.value, split->after, entry, context, positions);
    android_text_into(text, escaped, context);
    write_item(writer, variant.key.value, escaped);
  }
  // Android throws when the quantity a count falls in has no item and there is no "other".
  if (!has_other) {
    const Variant* chosen = pick_default_variant(variants);
    render_run_into(text, split->before, chosen ? &chosen->value : nullptr, split->after, entry, context, positions);
    android_text_into(text, escaped, context);
    write_item(writer, "other", escaped);
  }
  writer.end_element("plurals");
}

TargetOutput emit_android_xml(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = TargetFormat::AndroidXml;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  // Resource names become fields of the generated R class, which aapt2 refuses to name after a
  // Java keyword.
  KeyNameRules rules;
  rules.reserved = is_java_reserved_word;
  rules.reserved_as = "a Java keyword";
  const KeyNameTable names =
      build_key_names(project, target, "_", android_resource_name, "Android resource name", diagnostics, rules);
  const bool icu = target.plural_style == AndroidPluralStyle::Icu;
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    XmlWriter writer(' ', 4);
    writer.reserve(128 + sources.messages.size() * 160);
    write_android_decl(writer);
    writer.comment(concat({" ", generated_by_header(), " "}));
    writer.start_element("resources");
    DiagnosticList written;
    AndroidEntryScratch scratch;
    KeyNameCursor names_of_locale(names);
    for_each_entry_once(sources, target, "_", locale, made.diagnostics, [&](const FlatEntry& entry) {
      XmlEntryCleaner cleaner(target, locale, written);
      const AndroidEntryContext context{target, locale, written, AndroidReader::Aapt, cleaner, scratch};
      cleaner.begin(entry);
      if (target.include_comments && entry.comment) {
        std::string& comment = scratch.text;
        comment.assign(*entry.comment);
        cleaner.clean(comment);
        std::string& line = scratch.comment;
        line.assign(" ");
        append_sanitized_xml_comment(line, comment);
        line += ' ';
        writer.comment(line);
      }
      const std::string& name = names_of_locale[entry.key];
      if (icu) {
        std::string& text = scratch.text;
        text.clear();
        append_icu_v1_message(text, entry.pattern, entry, locale, target, written);
        // ICU text is no Java format string: its "%" are literal.
        const bool unformatted = text.find('%') != std::string::npos;
        android_text_into(text, scratch.escaped, context);
        write_android_string(writer, name, scratch.escaped, unformatted);
      } else {
        write_android_entry(writer, name, entry, context);
      }
    });
    made.listed.append(std::move(written));
    writer.end_element("resources");
    std::string contents = writer.take();
    contents += '\n';
    made.files.push_back(
        EmittedFile{std::filesystem::path(android_values_dir(locale_id, project.source_locale, AndroidReader::Aapt)) /
                        "strings.xml",
                    std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
