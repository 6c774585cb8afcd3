#include "emitters/text/gettext.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "emitters/compact_diagnostics.h"
#include "emitters/keyed_entries.h"
#include "emitters/text/hash_comments.h"
#include "emitters/locale_files.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

constexpr std::string_view kEnglishRule = "nplurals=2; plural=(n != 1);";

constexpr std::string_view kOther[] = {"other"};
constexpr std::string_view kOneOther[] = {"one", "other"};
constexpr std::string_view kOneFewMany[] = {"one", "few", "many"};
constexpr std::string_view kOneFewOther[] = {"one", "few", "other"};
constexpr std::string_view kZeroOneOther[] = {"zero", "one", "other"};
constexpr std::string_view kOneTwoOther[] = {"one", "two", "other"};
constexpr std::string_view kOneTwoFewOther[] = {"one", "two", "few", "other"};
constexpr std::string_view kOneTwoFewManyOther[] = {"one", "two", "few", "many", "other"};
constexpr std::string_view kAllCategories[] = {"zero", "one", "two", "few", "many", "other"};

const GettextPluralForms kEnglishForms{kEnglishRule, kOneOther, 0b1};
const GettextPluralForms kSingleForm{"nplurals=1; plural=0;", kOther};
const GettextPluralForms kFrenchForms{"nplurals=2; plural=(n > 1);", kOneOther, 0b1};
const GettextPluralForms kIcelandicForms{"nplurals=2; plural=(n%10!=1 || n%100==11);", kOneOther};
const GettextPluralForms kRussianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    kOneFewMany};
const GettextPluralForms kCroatianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    kOneFewOther};
const GettextPluralForms kPolishForms{
    "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", kOneFewMany, 0b1};
const GettextPluralForms kCzechForms{"nplurals=3; plural=(n==1 ? 0 : n>=2 && n<=4 ? 1 : 2);", kOneFewOther,
                                     0b11};
const GettextPluralForms kLithuanianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2);", kOneFewOther};
const GettextPluralForms kLatvianForms{
    "nplurals=3; plural=(n%10==0 || (n%100>=11 && n%100<=19) ? 0 : n%10==1 && n%100!=11 ? 1 : 2);", kZeroOneOther};
const GettextPluralForms kRomanianForms{
    "nplurals=3; plural=(n==1 ? 0 : n==0 || (n%100>=2 && n%100<=19) ? 1 : 2);", kOneFewOther, 0b1};
const GettextPluralForms kHebrewForms{"nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);", kOneTwoOther, 0b11};
const GettextPluralForms kSlovenianForms{
    "nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);", kOneTwoFewOther};
const GettextPluralForms kIrishForms{
    "nplurals=5; plural=(n==1 ? 0 : n==2 ? 1 : n>=3 && n<=6 ? 2 : n>=7 && n<=10 ? 3 : 4);", kOneTwoFewManyOther,
    0b1111};
const GettextPluralForms kArabicForms{
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
    kAllCategories, 0b111};
const GettextPluralForms kWelshForms{
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n==3 ? 3 : n==6 ? 4 : 5);", kAllCategories, 0b11111};

struct LanguageForms {
  std::string_view language;
  const GettextPluralForms* forms;
};

// The common languages whose integer plural rule is not English's; the categories follow CLDR and
// the index order gettext tools use for the language. Categories CLDR keeps for fractions only
// ("other" of Russian or Polish, "many" of Czech) have no slot.
const std::array<LanguageForms, 34> kLanguageForms = {{
    {"am", &kFrenchForms},     {"ar", &kArabicForms},      {"be", &kRussianForms},   {"bn", &kFrenchForms},
    {"bs", &kCroatianForms},   {"cs", &kCzechForms},       {"cy", &kWelshForms},     {"fa", &kFrenchForms},
    {"fr", &kFrenchForms},     {"ga", &kIrishForms},       {"he", &kHebrewForms},    {"hi", &kFrenchForms},
    {"hr", &kCroatianForms},   {"hy", &kFrenchForms},      {"id", &kSingleForm},     {"is", &kIcelandicForms},
    {"ja", &kSingleForm},      {"km", &kSingleForm},       {"ko", &kSingleForm},     {"lo", &kSingleForm},
    {"lt", &kLithuanianForms}, {"lv", &kLatvianForms},     {"mk", &kIcelandicForms}, {"ms", &kSingleForm},
    {"my", &kSingleForm},      {"pl", &kPolishForms},      {"pt", &kFrenchForms},    {"ro", &kRomanianForms},
    {"ru", &kRussianForms},    {"sk", &kCzechForms},       {"sl", &kSlovenianForms}, {"sr", &kCroatianForms},
    {"th", &kSingleForm},      {"uk", &kRussianForms},
}};

const std::array<std::string_view, 4> kSingleFormLanguages = {"vi", "yue", "zh", "jv"};

// Appends the text escaped for a PO string (every escape two bytes); returns the number of line
// feeds it held.
std::size_t append_escaped_po(std::string& out, std::string_view text) {
  std::size_t line_feeds = 0;
  std::size_t run = 0;
  for (std::size_t i = find_stop_byte<false, '\\', '"', '\n', '\r', '\t'>(text, 0); i < text.size();
       i = find_stop_byte<false, '\\', '"', '\n', '\r', '\t'>(text, i + 1)) {
    std::string_view escape;
    switch (text[i]) {
      case '\\': escape = "\\\\"; break;
      case '"': escape = "\\\""; break;
      case '\n': escape = "\\n"; ++line_feeds; break;
      case '\r': escape = "\\r"; break;
      default: escape = "\\t"; break;
    }
    out.append(text.data() + run, i - run).append(escape);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  return line_feeds;
}

// Whether `escaped`, written after `name`, fits the one-line form: its length in characters, an
// escape counting two, at most 78 with the name. Its bytes are an upper bound, so only a long
// text with characters beyond ASCII needs counting.
bool fits_one_line(std::string_view name, std::string_view escaped) {
  constexpr std::size_t kWidth = 78;
  if (escaped.size() + name.size() <= kWidth) return true;
  std::size_t continuation = 0;
  for (const char c : escaped) continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
  return escaped.size() - continuation + name.size() <= kWidth;
}

void append_quoted_line(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += "\"\n";
}

// One piece of an escaped text, wrapped after spaces into chunks of at most 77 characters; a
// segment longer than that stays whole.
void append_wrapped_piece(std::string& out, std::string_view piece) {
  constexpr std::size_t kWidth = 77;
  std::size_t chunk_start = 0;
  std::size_t chunk_chars = 0;
  std::size_t segment_start = 0;
  while (segment_start < piece.size()) {
    const std::size_t space = piece.find(' ', segment_start);
    const std::size_t segment_end = space == std::string_view::npos ? piece.size() : space + 1;
    const std::size_t segment_chars = count_scalars(piece.substr(segment_start, segment_end - segment_start));
    if (segment_start > chunk_start && chunk_chars + segment_chars > kWidth) {
      append_quoted_line(out, piece.substr(chunk_start, segment_start - chunk_start));
      chunk_start = segment_start;
      chunk_chars = 0;
    }
    chunk_chars += segment_chars;
    segment_start = segment_end;
  }
  if (chunk_start < piece.size()) append_quoted_line(out, piece.substr(chunk_start));
}

std::string po_header(std::string_view locale, std::string_view plural_rule) {
  return concat({"Project-Id-Version: lingrove 1.0\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                 "Content-Transfer-Encoding: 8bit\nLanguage: ",
                 locale, "\nPlural-Forms: ", plural_rule, "\n"});
}

constexpr std::string_view kPotHeader =
    "Project-Id-Version: lingrove 1.0\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\nPlural-Forms: nplurals=1; plural=0;\n";

std::string_view extracted_comment(const FlatEntry& entry, const TargetConfig& target) {
  return target.include_comments && entry.comment ? std::string_view(*entry.comment) : std::string_view();
}

// The messages of one catalogue. Two messages with the same context and msgid are one message to
// msgfmt, which rejects a file that holds both: the later replaces the earlier where it stands.
class PoCatalogue {
 public:
  PoCatalogue(bool keys_may_repeat, std::size_t expected, std::string_view header)
      : text_(keys_may_repeat, expected, 192) {
    std::string& out = text_.buffer();
    out.append("# ").append(generated_by_header()).append("\n");
    append_po_header(out, header);
  }

  void add(const PoMessage& message) {
    const std::size_t start = text_.mark();
    append_po_message(text_.buffer(), message);
    if (text_.tracks_keys()) {
      key_.assign(message.context).append(1, '\x04').append(message.msgid);
      text_.close(key_, start);
    }
  }

  std::string take() { return text_.take(); }

 private:
  KeyedText text_;
  std::string key_;
};

// A rendered text in both of its forms: as a brace format string, and with its braces as
// written, which an entry without a placeholder carries (a program prints its gettext() as it is).
struct BraceText {
  std::string format;
  std::string plain;  // kept only when `format` holds braces but no placeholder
  bool braces = false;
  bool placeholder = false;

  BraceText() = default;
  explicit BraceText(std::string text) : format(std::move(text)) {
    braces = find_stop_byte<false, '{', '}'>(format, 0) != format.size();
    if (!braces) return;
    placeholder = holds_brace_placeholder(format);
    if (placeholder) return;
    plain = format;
    halve_doubled_braces(plain);
  }
  std::string_view as(bool brace_format) const { return brace_format || !braces ? format : plain; }
};

// The msgid texts of the source locale, rendered once per call and shared by every locale.
struct SourceTexts {
  const FlatEntry* entry = nullptr;
  BraceText singular;
  std::optional<std::pair<BraceText, BraceText>> plural;  // only for entries with a select
};

class SourceMap {
 public:
  SourceMap(const CompiledProject& project, const TargetConfig& target) {
    const LocaleSources* sources = project.locales.find(project.source_locale);
    if (sources == nullptr) return;
    const std::string locale = project.source_locale.to_string();
    std::vector<Diagnostic> dropped;
    entries_.build(*sources, target, ".", dropped);
    const GettextSourceScope scope{target, locale};
    texts_.resize(entries_.flat.size());
    for (const auto& [key, i] : entries_.by_key) {
      SourceTexts& texts = texts_[i];
      texts.entry = entries_.flat[i];
      texts.singular = BraceText(gettext_source_text(texts.entry, key, scope));
      if (find_top_level_select(texts.entry->pattern)) {
        auto [one, other] = gettext_plural_source_text(texts.entry, key, scope);
        texts.plural.emplace(BraceText(std::move(one)), BraceText(std::move(other)));
      }
    }
  }

  const SourceTexts* find(std::string_view key) const {
    const std::size_t* i = entries_.by_key.find(key);
    return i ? &texts_[*i] : nullptr;
  }
  // The same, trying the source key at `position` first (see KeyedEntries::find).
  const SourceTexts* find(std::string_view key, std::size_t position) const {
    if (position < entries_.by_key.size()) {
      const auto& [at, i] = entries_.by_key.entry(position);
      if (at == key) return &texts_[i];
    }
    return find(key);
  }

 private:
  KeyedEntries entries_;
  std::vector<SourceTexts> texts_;
};

// msgfmt rejects a message whose msgid and msgstr do not both begin, and both end, with a line
// feed. A msgid made of the key, for want of a source text, takes the line feeds of the text.
std::string key_msgid(std::string_view key, std::string_view text) {
  std::string msgid;
  if (text.starts_with('\n') && !key.starts_with('\n')) msgid += '\n';
  msgid += key;
  if (text.ends_with('\n') && !key.ends_with('\n')) msgid += '\n';
  return msgid;
}

std::size_t category_slot(std::span<const std::string_view> categories, std::string_view key) {
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (categories[i] == key) return i;
  }
  return categories.size();
}

// A locale's text of the entry, or of one variant of its top-level select (none: nothing) between
// what stands before and after it, as render_with_variant gives it, made in one string.
std::string locale_text(std::span<const PatternElement> pattern, const RenderScope& scope) {
  std::string text;
  append_pattern_gettext(text, pattern, scope);
  return text;
}
std::string locale_variant_text(const TopLevelSelect& found, const Pattern* value, const RenderScope& scope) {
  return text_with_variant(found, value, [&scope](std::string& out, std::span<const PatternElement> elements) {
    append_pattern_gettext(out, elements, scope);
  });
}

// One locale's entry, added to its catalogue.
void add_po_message(PoCatalogue& catalogue, const FlatEntry& entry, const SourceTexts* source,
                    const GettextPluralForms& forms, const TargetConfig& target, std::string_view locale,
                    DiagnosticSink diagnostics) {
  PoMessage message;
  message.comment = extracted_comment(entry, target);
  message.context = entry.key;
  const RenderScope scope{target, locale, entry, diagnostics};
  const std::optional<TopLevelSelect> found = find_top_level_select(entry.pattern);
  // A message is a brace format string (its literal braces doubled, for the program's
  // str.format) when any of its texts holds a placeholder; it carries the flag that says so when
  // msgfmt accepts its placeholders too. A msgid made of the key holds none, so a message without
  // a source text never does, nor one whose translation left out or added a placeholder.
  auto add_singular = [&](std::string msgstr) {
    const bool format = (source != nullptr && source->singular.placeholder) || holds_brace_placeholder(msgstr);
    if (!format) halve_doubled_braces(msgstr);
    message.msgstr = msgstr;
    const std::string msgid = source ? std::string() : key_msgid(entry.key, msgstr);
    message.msgid = source ? source->singular.as(format) : std::string_view(msgid);
    message.brace_format = format && source != nullptr && msgfmt_accepts_brace_format(message, 0);
    catalogue.add(message);
  };
  if (!found) {
    add_singular(locale_text(entry.pattern, scope));
    return;
  }
  const std::span<const Variant> variants = found->select->variants;
  if (classify_select(variants) == SelectClass::NonPlural) {
    push_entry_warning(
        diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
        {"non-plural selector in '", entry.key, "' is unsupported in gettext .po; using default variant"});
    const Variant* chosen = pick_default_variant(variants);
    add_singular(locale_variant_text(*found, chosen ? &chosen->value : nullptr, scope));
    return;
  }

  // Each msgstr index holds the text of its CLDR category; an index whose category has no
  // variant takes the "other" text (the catch-all), else the default variant's.
  const std::span<const std::string_view> categories = forms.categories;
  std::vector<std::optional<std::string>> slots(categories.size());
  std::optional<std::string> other;
  std::optional<std::string> fallback;
  const Variant* default_variant = pick_default_variant(variants);
  for (const Variant& variant : variants) {
    std::string text = locale_variant_text(*found, &variant.value, scope);
    const std::string_view key = variant.key.value;
    if (&variant == default_variant) fallback = text;
    if (!is_plural_category(key)) {
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                         {"exact numeric variant '[", key, "]' in '", entry.key,
                          "' cannot be represented in gettext .po plural slots"});
      continue;
    }
    const std::size_t slot = category_slot(categories, key);
    if (key == "other") {
      if (slot < slots.size()) slots[slot] = text;
      other = std::move(text);
    } else if (slot < slots.size()) {
      slots[slot] = std::move(text);
    } else {
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                         {"plural variant '[", key, "]' in '", entry.key, "' has no plural form in gettext .po for '",
                          locale, "'; variant dropped"});
    }
  }
  std::vector<std::string> msgstrs;
  msgstrs.reserve(slots.size());
  for (std::optional<std::string>& slot : slots) {
    if (slot) {
      msgstrs.push_back(std::move(*slot));
    } else {
      msgstrs.push_back(other ? *other : fallback.value_or(std::string()));
    }
  }
  message.plural = true;
  bool format = source != nullptr && (source->plural ? source->plural->first.placeholder ||
                                                           source->plural->second.placeholder
                                                     : source->singular.placeholder);
  for (const std::string& text : msgstrs) format = format || holds_brace_placeholder(text);
  if (!format) {
    for (std::string& text : msgstrs) halve_doubled_braces(text);
  }
  message.msgstrs = msgstrs;
  std::string singular_key;
  std::string plural_key;
  if (source == nullptr) {
    // Every msgstr[n] is checked against the msgid; a text of the locale's first form stands for all.
    const std::string_view text = msgstrs.empty() ? std::string_view() : std::string_view(msgstrs.front());
    singular_key = key_msgid(entry.key, text);
    plural_key = key_msgid(concat({entry.key, "_plural"}), text);
    message.msgid = singular_key;
    message.msgid_plural = plural_key;
  } else if (source->plural) {
    message.msgid = source->plural->first.as(format);
    message.msgid_plural = source->plural->second.as(format);
  } else {
    message.msgid = source->singular.as(format);
    message.msgid_plural = message.msgid;
  }
  message.brace_format = format && source != nullptr && msgfmt_accepts_brace_format(message, forms.rare_forms);
  catalogue.add(message);
}

}  // namespace

const GettextPluralForms& gettext_plural_forms(const LocaleId& locale) {
  const std::string_view language = locale.language;
  // European Portuguese counts like English; Brazilian and the rest of the language like French.
  if (language == "pt" && locale.region && *locale.region == "PT") return kEnglishForms;
  for (const LanguageForms& row : kLanguageForms) {
    if (row.language == language) return *row.forms;
  }
  for (std::string_view single : kSingleFormLanguages) {
    if (single == language) return kSingleForm;
  }
  return kEnglishForms;
}

std::string gettext_source_text(const FlatEntry* source, std::string_view key, const GettextSourceScope& scope) {
  if (source == nullptr) return std::string(key);
  return render_pattern_gettext(source->pattern, scope.target, scope.locale, *source, DiagnosticSink::discard());
}

std::pair<std::string, std::string> gettext_plural_source_text(const FlatEntry* source, std::string_view key,
                                                               const GettextSourceScope& scope) {
  if (source == nullptr) return {std::string(key), std::string(key) + "_plural"};
  const std::optional<TopLevelSelect> found = find_top_level_select(source->pattern);
  if (!found) {
    std::string text = gettext_source_text(source, key, scope);
    return {text, text};
  }
  const DiagnosticSink dropped = DiagnosticSink::discard();
  std::optional<std::string> one;
  std::optional<std::string> other;
  for (const Variant& variant : found->select->variants) {
    const std::string_view name = variant.key.value;
    if (name != "one" && name != "other") continue;
    std::string text = render_with_variant(render_pattern_gettext, *found, &variant.value, scope.target, scope.locale, *source, dropped);
    (name == "one" ? one : other) = std::move(text);
  }
  std::string singular = one ? *one : other ? *other : std::string(key);
  std::string plural = other ? *other : one ? *one : std::string(key);
  return {std::move(singular), std::move(plural)};
}

bool holds_brace_placeholder(std::string_view text) {
  for (std::size_t brace = text.find('{'); brace != std::string_view::npos; brace = text.find('{', brace + 2)) {
    if (brace + 1 == text.size() || text[brace + 1] != '{') return true;
  }
  return false;
}

void append_brace_placeholder_names(std::string_view text, std::vector<std::string_view>& names) {
  for (std::size_t i = find_stop_byte<false, '{', '}'>(text, 0); i < text.size();
       i = find_stop_byte<false, '{', '}'>(text, i)) {
    const char c = text[i];
    if (i + 1 < text.size() && text[i + 1] == c) {
      i += 2;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) return;
      names.push_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      ++i;
    }
  }
}

namespace {

// The names sorted, each once.
void sort_unique(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool includes(const std::vector<std::string_view>& all, const std::vector<std::string_view>& some) {
  return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

}  // namespace

bool msgfmt_accepts_brace_format(const PoMessage& message, std::uint32_t rare_forms) {
  // msgfmt checks no translation of an untranslated entry (an empty first msgstr), a template's.
  if (!message.plural && message.msgstr.empty()) return true;
  // Kept from one message to the next: an emit asks this of every message with a placeholder.
  thread_local std::vector<std::string_view> reference_in_order, reference, names;
  reference_in_order.clear();
  append_brace_placeholder_names(message.plural ? message.msgid_plural : message.msgid, reference_in_order);
  bool reference_sorted = false;
  // Whether the text's names are the reference's (or, for `subset`, among them). A text holding
  // the same names in the same order, as most do, is told without sorting.
  const auto matches = [&](std::string_view text, bool subset) {
    names.clear();
    append_brace_placeholder_names(text, names);
    if (names == reference_in_order) return true;
    if (!reference_sorted) {
      reference.assign(reference_in_order.begin(), reference_in_order.end());
      sort_unique(reference);
      reference_sorted = true;
    }
    sort_unique(names);
    return subset ? includes(reference, names) : names == reference;
  };
  if (!message.plural) return matches(message.msgstr, false);
  if (!matches(message.msgid, true)) return false;
  if (message.msgstrs.empty() || message.msgstrs.front().empty()) return true;
  for (std::size_t i = 0; i < message.msgstrs.size(); ++i) {
    const bool rare = i < 32 && (rare_forms >> i & 1U) != 0;
    if (!matches(message.msgstrs[i], rare)) return false;
  }
  return true;
}

void halve_doubled_braces(std::string& text) {
  std::size_t read = find_stop_byte<false, '{', '}'>(text, 0);
  if (read == text.size()) return;
  std::size_t write = read;
  for (; read < text.size(); ++read) {
    const char c = text[read];
    text[write++] = c;
    if ((c == '{' || c == '}') && read + 1 < text.size() && text[read + 1] == c) ++read;
  }
  text.resize(write);
}

void append_po_field(std::string& out, std::string_view name, std::string_view text) {
  // Most fields are short and hold nothing to escape: their line is put together on the stack
  // and appended at once.
  constexpr std::size_t kShort = 78;
  if (name.size() + text.size() <= kShort &&
      find_stop_byte<false, '\\', '"', '\n', '\r', '\t'>(text, 0) == text.size()) {
    char line[kShort + 4];
    char* p = line;
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = ' ';
    *p++ = '"';
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
    return;
  }
  // Else the text is escaped in place and moved to the wrapped form only when it turns out too
  // long for one line.
  const std::size_t start = out.size();
  out.append(name).append(" \"", 2);
  const std::size_t escaped_start = out.size();
  const std::size_t line_feeds = append_escaped_po(out, text);
  if (line_feeds <= 1 && fits_one_line(name, std::string_view(out).substr(escaped_start))) {
    out.append("\"\n", 2);
    return;
  }
  const std::string escaped(out, escaped_start);
  out.resize(start);
  out.append(name).append(" \"\"\n");
  const std::string_view e = escaped;
  std::size_t begin = 0;
  while (begin < e.size()) {
    const std::size_t cut = e.find("\\n", begin);
    const std::size_t end = cut == std::string_view::npos ? e.size() : cut + 2;
    append_wrapped_piece(out, e.substr(begin, end - begin));
    begin = end;
  }
}

void append_po_message(std::string& out, const PoMessage& message) {
  if (!message.comment.empty()) {
    for_each_comment_line_scanned(message.comment, true,
                                       [&out](std::string_view line) { out.append("#. ").append(line).append("\n"); });
  }
  if (message.brace_format) out.append("#, python-brace-format\n");
  if (!message.context.empty()) append_po_field(out, "msgctxt", message.context);
  append_po_field(out, "msgid", message.msgid);
  if (!message.plural) {
    append_po_field(out, "msgstr", message.msgstr);
  } else {
    append_po_field(out, "msgid_plural", message.msgid_plural);
    // Every language has at most six forms; the names beyond are made.
    static constexpr std::string_view kNames[] = {"msgstr[0]", "msgstr[1]", "msgstr[2]",
                                                  "msgstr[3]", "msgstr[4]", "msgstr[5]"};
    std::string name;
    for (std::size_t i = 0; i < message.msgstrs.size(); ++i) {
      if (i < std::size(kNames)) {
        append_po_field(out, kNames[i], message.msgstrs[i]);
        continue;
      }
      name.assign("msgstr[").append(std::to_string(i)).append("]");
      append_po_field(out, name, message.msgstrs[i]);
    }
  }
  out += '\n';
}

void append_po_header(std::string& out, std::string_view header) {
  out += "msgid \"\"\n";
  append_po_field(out, "msgstr", header);
  out += '\n';
}

Result<TargetOutput> emit_gettext_po(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const SourceMap source_map(project, target);
  // Each locale's catalogue is made on its own; files and warnings are then taken in locale
  // order, as one pass over the locales gives them.
  struct LocaleCatalogue {
    EmittedFile file;
    DiagnosticList diagnostics = DiagnosticList::with_unindexed_ids();
  };
  std::vector<LocaleCatalogue> catalogues(project.locales.size());
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(output.diagnostics, catalogues.size());
  parallel_for(catalogues.size(), [&](std::size_t i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    DiagnosticList& diagnostics = catalogues[i].diagnostics;
    const std::string locale = locale_id.to_string();
    const GettextPluralForms& forms = gettext_plural_forms(locale_id);
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    PoCatalogue catalogue(has_repeated_entry_keys(sources, "."), sources.messages.size(),
                          po_header(locale, forms.rule));
    EntryFlattener flattener(sources, target, ".", locale, diagnostics);
    std::size_t position = 0;
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        add_po_message(catalogue, entry, source_map.find(entry.key, position++), forms, target, locale, written);
      }
    }
    diagnostics.append(std::move(written));
    catalogues[i].file = EmittedFile{locale + ".po", catalogue.take()};
    hand_over_locale_files(sink, i, {&catalogues[i].file, 1});
    if (hand_over) hand_over->finished(i, false, nullptr, &diagnostics);
  });
  std::size_t warnings = output.diagnostics.size();
  for (const LocaleCatalogue& catalogue : catalogues) warnings += catalogue.diagnostics.size();
  output.diagnostics.reserve(warnings);
  for (LocaleCatalogue& catalogue : catalogues) {
    DiagnosticSink(output.diagnostics).append(catalogue.diagnostics);
    output.files.push_back(std::move(catalogue.file));
  }
  return output;
}

Result<TargetOutput> emit_gettext_pot(const CompiledProject& project, const TargetConfig& target) {
  // The template is of the source locale alone: no other locale's missing messages concern it.
  TargetOutput output = begin_target_output(project, target, false);
  DiagnosticList diagnostics;
  const std::string source = project.source_locale.to_string();
  const LocaleSources* sources = project.locales.find(project.source_locale);
  PoCatalogue catalogue(sources != nullptr && has_repeated_entry_keys(*sources, "."),
                        sources != nullptr ? sources->messages.size() : 0, kPotHeader);
  if (sources != nullptr) {
    const GettextSourceScope scope{target, source};
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    EntryFlattener flattener(*sources, target, ".", source, diagnostics);
    static const std::string kEmptyForms[2];
    for (const auto& [id, message] : sources->messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        PoMessage po;
        po.comment = extracted_comment(entry, target);
        po.context = entry.key;
        std::string msgid;
        std::pair<std::string, std::string> plural;
        const std::optional<TopLevelSelect> found = find_top_level_select(entry.pattern);
        if (!found) {
          msgid = render_pattern_gettext(entry.pattern, target, source, entry, written);
        } else if (classify_select(found->select->variants) == SelectClass::NonPlural) {
          push_entry_warning(
              written, target, source, entry, DiagnosticCode::UnsupportedSelector,
              {"non-plural selector in '", entry.key, "' is unsupported in gettext .pot; using default variant"});
          const Variant* chosen = pick_default_variant(found->select->variants);
          msgid = render_with_variant(render_pattern_gettext, *found, chosen ? &chosen->value : nullptr, target, source, entry, written);
        } else {
          plural = gettext_plural_source_text(&entry, entry.key, scope);
          po.plural = true;
          po.msgstrs = kEmptyForms;
        }
        // The same rule as in the catalogues: a brace format string only where a placeholder is.
        if (po.plural) {
          const bool format = holds_brace_placeholder(plural.first) || holds_brace_placeholder(plural.second);
          if (!format) {
            halve_doubled_braces(plural.first);
            halve_doubled_braces(plural.second);
          }
          po.msgid = plural.first;
          po.msgid_plural = plural.second;
          po.brace_format = format && msgfmt_accepts_brace_format(po, 0);
        } else {
          po.brace_format = holds_brace_placeholder(msgid);
          if (!po.brace_format) halve_doubled_braces(msgid);
          po.msgid = msgid;
        }
        catalogue.add(po);
      }
    }
    diagnostics.append(std::move(written));
  }
  std::string name = "messages.pot";
  if (const auto last = target.output.filename(); !last.empty()) {
    const std::string text = last.string();
    if (is_valid_utf8(text) && text.ends_with(".pot")) name = text;
  }
  std::string text = catalogue.take();
  output.files.push_back(EmittedFile{std::move(name), std::move(text)});
  hand_over_listed(output.diagnostics, diagnostics);
  return output;
}

}  // namespace lingrove
