#include "emitters/platform/android.h"

#include <bit>
#include <cstdint>
#include <cstring>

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

constexpr std::string_view kEntryBreak = "\n    ";
constexpr std::string_view kItemBreak = "\n        ";

// aapt2 collapses runs of white space, drops it at both ends and reads a carriage return as a
// space unless the text is in double quotes (the escaper escapes the quotes inside). Read off the
// text before it is escaped: escaping leaves spaces as they are and makes "&#13;" only of a
// carriage return.
bool needs_aapt_quotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  // One pass for both: two spaces in a row, or a carriage return. Texts are mostly short: past
  // eight bytes no byte is read on its own, the last block overlapping the one before.
  const std::size_t n = text.size();
  const char* const data = text.data();
  if (data[n - 1] == '\r') return true;
#if defined(__SSE2__)
  if (n >= 17) {
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    // Pairs starting at `at` to `at` + 15, carriage returns at `at` to `at` + 15.
    const auto block = [&](std::size_t at) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
      const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(here, space), _mm_cmpeq_epi8(next, space));
      return _mm_movemask_epi8(_mm_or_si128(pairs, _mm_cmpeq_epi8(here, carriage_return))) != 0;
    };
    std::size_t i = 0;
    for (; i + 17 <= n; i += 16) {
      if (block(i)) return true;
    }
    return i < n - 1 && block(n - 17);
  }
#endif
  if (n >= 9) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    constexpr std::uint64_t kSpaces = kOnes * ' ';
    constexpr std::uint64_t kReturns = kOnes * '\r';
    const auto load = [data](std::size_t at) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      return word;
    };
    // Whether a byte of `v` is zero.
    const auto zero_byte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    // Pairs starting at `at` to `at` + 7, carriage returns at `at` to `at` + 7.
    const auto block = [&](std::size_t at) {
      const std::uint64_t here = load(at);
      return zero_byte((here ^ kSpaces) | (load(at + 1) ^ kSpaces)) || zero_byte(here ^ kReturns);
    };
    return block(0) || block(n - 9);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (data[i] == '\r' || (data[i] == ' ' && data[i + 1] == ' ')) return true;
  }
  return false;
}

// The replacement append_escaped_android_string writes for a byte it escapes.
std::string_view android_escape(char c) {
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
}

// Writes `text` escaped as append_escaped_android_string does, run by run, and true; false when
// the text holds a character XML forbids, having written part of it.
bool try_write_android_escaped(XmlLayout& w, std::string_view text) {
  if (!text.empty() && (text[0] == '?' || text[0] == '@')) w.raw("\\");
  const std::size_t n = text.size();
  std::size_t run = 0;
  // Below 0x20 are the tab, line feed and carriage return it escapes and the controls XML forbids;
  // 0xEF leads U+FFFE and U+FFFF.
  for (std::size_t pos = find_escape_byte<0x20, '"', '\'', '\\', '&', '<', '>', '\xEF'>(text, 0); pos < n;
       pos = find_escape_byte<0x20, '"', '\'', '\\', '&', '<', '>', '\xEF'>(text, pos + 1)) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == 0xEF) {
      if (pos + 2 < n && static_cast<unsigned char>(text[pos + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[pos + 2]) & 0xFE) == 0xBE) {
        return false;
      }
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    w.raw(text.substr(run, pos - run));
    w.raw(android_escape(text[pos]));
    run = pos + 1;
  }
  w.raw(text.substr(run));
  return true;
}

// The text escaped and, for aapt2, quoted where needed; false as try_write_android_escaped.
bool try_write_android_text(XmlLayout& w, std::string_view text, AndroidReader reader) {
  const bool quoted = reader == AndroidReader::Aapt && needs_aapt_quotes(text);
  if (quoted) w.raw("\"");
  if (!try_write_android_escaped(w, text)) return false;
  if (quoted) w.raw("\"");
  return true;
}

// The rendered text cleaned, escaped and quoted where needed. Most texts hold no character XML
// forbids and are escaped straight into the document; one that does is written again once clean.
void write_text_content(XmlLayout& w, std::string& text, const AndroidEntryContext& context) {
  const std::size_t start = w.size();
  if (try_write_android_text(w, text, context.reader)) return;
  w.rewind(start);
  context.cleaner.clean(text);
  std::string& escaped = context.scratch.escaped;
  escaped.clear();
  append_escaped_android_string(escaped, text);
  if (context.reader == AndroidReader::Aapt && needs_aapt_quotes(text)) {
    w.raw("\"");
    w.raw(escaped);
    w.raw("\"");
  } else {
    w.raw(escaped);
  }
}

// What decides how aapt2 reads a text: whether it has a placeholder, and whether its literal text
// holds a "%", found in one walk over the elements and the variants nested in them.
struct FormatTraits {
  bool placeholders = false;
  bool percent = false;
};

void find_format_traits(std::span<const PatternElement> pattern, FormatTraits& traits) {
  for (const PatternElement& element : pattern) {
    if (traits.placeholders && traits.percent) return;
    switch (element.kind()) {
      case PatternElement::kVariable:
      case PatternElement::kFunctionCall:
        traits.placeholders = true;
        break;
      case PatternElement::kText: {
        const std::string_view text = element.as<Text>().value;
        traits.percent = traits.percent || find_escape_byte<0, '%'>(text, 0) != text.size();
        break;
      }
      case PatternElement::kStringLiteral: {
        const std::string_view text = element.as<StringLiteral>().value;
        traits.percent = traits.percent || find_escape_byte<0, '%'>(text, 0) != text.size();
        break;
      }
      case PatternElement::kSelect:
        for (const Variant& variant : element.as<Select>().variants) find_format_traits(variant.value, traits);
        break;
      case PatternElement::kMatch:
        for (const MatchVariant& variant : element.as<Match>().variants) find_format_traits(variant.value, traits);
        break;
      default:
        break;
    }
  }
}

// Resource names are identifiers, which need no escape as an attribute.
bool is_plain_name(std::string_view name) {
  return find_escape_byte<0, '&', '<', '>', '\'', '"', '\r', '\t', '\n'>(name, 0) == name.size();
}

// The start tag of a <string>.
void write_string_start(XmlLayout& w, std::string_view name, bool formatted_false) {
  w.raw(kEntryBreak);
  if (is_plain_name(name)) [[likely]] {
    w.raw("<string name=\"");
    w.raw(name);
    w.raw(formatted_false ? "\" formatted=\"false\">" : "\">");
  } else {
    w.start("string", {{"name", name}, {"formatted", "false", formatted_false}});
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

// A plural category needs no escape: the element is laid out from its pieces.
void write_item(XmlLayout& w, std::string_view quantity, std::string& text, const AndroidEntryContext& context) {
  w.raw(kItemBreak);
  w.raw("<item quantity=\"");
  w.raw(quantity);
  w.raw("\">");
  write_text_content(w, text, context);
  w.raw("</item>");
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

void start_android_document(XmlLayout& w, std::string_view header) {
  w.declaration();
  w.newline();
  w.comment(header);
  w.raw("\n<resources>");
}

void end_android_document(XmlLayout& w) { w.raw("\n</resources>\n"); }

void write_android_comment(XmlLayout& w, std::string_view text) {
  w.raw(kEntryBreak);
  w.comment(text);
}

std::string escape_android_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_android_string(out, text);
  return out;
}

void append_escaped_android_string(std::string& out, std::string_view text) {
  if (!text.empty() && (text[0] == '?' || text[0] == '@')) out += '\\';
  append_replacing_stop_bytes<'\t', '\n', '"', '\'', '\\', '&', '<', '>', '\r'>(out, text, android_escape);
}

void write_android_text(XmlLayout& w, std::string_view name, std::string& text, bool formatted_false,
                        const AndroidEntryContext& context) {
  write_string_start(w, name, formatted_false);
  write_text_content(w, text, context);
  w.raw("</string>");
}

void write_android_entry(XmlLayout& w, std::string_view name, const FlatEntry& entry,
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
  FormatTraits traits;
  if (aapt) find_format_traits(entry.pattern.get(), traits);
  const Pattern* pattern = &entry.pattern.get();
  Pattern doubled;
  bool unformatted = false;
  if (traits.percent) {
    if (traits.placeholders) {
      doubled = entry.pattern;
      change_literal_text(doubled, doubled_percent_signs);
      pattern = &doubled;
    } else {
      unformatted = true;
    }
  }

  std::string& text = scratch.text;
  const std::optional<SplitSelect> split = split_first_select(*pattern);
  if (!split) {
    render_run_into(text, *pattern, nullptr, {}, entry, context, positions);
    write_android_text(w, name, text, unformatted, context);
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
    write_android_text(w, name, text, unformatted, context);
    return;
  }
  w.raw(kEntryBreak);
  w.start("plurals", {{"name", name}});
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
    write_item(w, variant.key.value, text, context);
  }
  // Android throws when the quantity a count falls in has no item and there is no "other".
  if (!has_other) {
    const Variant* chosen = pick_default_variant(variants);
    render_run_into(text, split->before, chosen ? &chosen->value : nullptr, split->after, entry, context, positions);
    write_item(w, "other", text, context);
  }
  w.raw(kEntryBreak);
  w.end("plurals");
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
    XmlLayout w;
    w.reserve(128 + sources.messages.size() * 160);
    start_android_document(w, concat({" ", generated_by_header(), " "}));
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
        write_android_comment(w, line);
      }
      const std::string& name = names_of_locale[entry.key];
      if (icu) {
        std::string& text = scratch.text;
        text.clear();
        append_icu_v1_message(text, entry.pattern, entry, locale, target, written);
        // ICU text is no Java format string: its "%" are literal.
        const bool unformatted = text.find('%') != std::string::npos;
        write_android_text(w, name, text, unformatted, context);
      } else {
        write_android_entry(w, name, entry, context);
      }
    });
    made.listed.append(std::move(written));
    end_android_document(w);
    std::string contents = w.take();
    made.files.push_back(
        EmittedFile{std::filesystem::path(android_values_dir(locale_id, project.source_locale, AndroidReader::Aapt)) /
                        "strings.xml",
                    std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
