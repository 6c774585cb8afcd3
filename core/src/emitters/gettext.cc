/*
 * Writes gettext catalogues: a .po file per locale and one .pot template from the source locale.
 * Both emitters flatten messages into entries, turn these into PoMessage values, collect them in a
 * PoCatalogue and write that after a header. For .po files, SourceMap first renders the source
 * locale's texts, which become the msgids that translations are paired with by entry key. The
 * plural forms chosen for a locale decide both the rule in the header and the number and order of
 * msgstr entries, so the two must come from the same GettextPluralForms.
 */
#include "emitters/gettext.h"

#include <array>
#include <optional>

#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The expression gives the msgstr index for a count n: 1 gives 0, while 0 and 2 give 1.
constexpr std::string_view kEnglishRule = "nplurals=2; plural=(n != 1);";

// In these lists the position of a category is its msgstr index, so their order must match the
// results of the rules they are paired with.
constexpr std::string_view kOther[] = {"other"};
constexpr std::string_view kOneOther[] = {"one", "other"};
constexpr std::string_view kOneFewMany[] = {"one", "few", "many"};
constexpr std::string_view kOneFewOther[] = {"one", "few", "other"};
constexpr std::string_view kZeroOneOther[] = {"zero", "one", "other"};
constexpr std::string_view kOneTwoOther[] = {"one", "two", "other"};
constexpr std::string_view kOneTwoFewOther[] = {"one", "two", "few", "other"};
constexpr std::string_view kOneTwoFewManyOther[] = {"one", "two", "few", "many", "other"};
constexpr std::string_view kAllCategories[] = {"zero", "one", "two", "few", "many", "other"};

// In each pair nplurals must equal the number of categories: po_message writes one msgstr per
// category, while the header announces nplurals.
const GettextPluralForms kEnglishForms{kEnglishRule, kOneOther};
const GettextPluralForms kSingleForm{"nplurals=1; plural=0;", kOther};
// Unlike English, 0 counts as singular: 0 and 1 give index 0, 2 gives 1.
const GettextPluralForms kFrenchForms{"nplurals=2; plural=(n > 1);", kOneOther};
// 21 gives index 0 since it ends in 1, but 11 and 111 give 1.
const GettextPluralForms kIcelandicForms{"nplurals=2; plural=(n%10!=1 || n%100==11);", kOneOther};
// 21 gives 0 and 22 gives 1; 11 and 12 give 2, because the tests on n%100 exclude the teens.
const GettextPluralForms kRussianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    kOneFewMany};
// The rule is the Russian one, but index 2 is filled from "other" instead of "many".
const GettextPluralForms kCroatianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    kOneFewOther};
// Only 1 itself is singular here: 21 gives 2, where the Russian rule gives 0. 22 gives 1 in both.
const GettextPluralForms kPolishForms{
    "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", kOneFewMany};
const GettextPluralForms kCzechForms{"nplurals=3; plural=(n==1 ? 0 : n>=2 && n<=4 ? 1 : 2);", kOneFewOther};
// 9 gives 1, while 10 and 12 give 2: 10 ends in 0 and 12 is one of the excluded teens.
const GettextPluralForms kLithuanianForms{
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2);", kOneFewOther};
// Index 0 is "zero" and covers more than 0: 10, 11 and 20 land there too. 21 gives 1 and 22 gives
// 2.
const GettextPluralForms kLatvianForms{
    "nplurals=3; plural=(n%10==0 || (n%100>=11 && n%100<=19) ? 0 : n%10==1 && n%100!=11 ? 1 : 2);", kZeroOneOther};
// 0, 2 to 19 and 102 give 1; 20 and 101 give 2.
const GettextPluralForms kRomanianForms{
    "nplurals=3; plural=(n==1 ? 0 : n==0 || (n%100>=2 && n%100<=19) ? 1 : 2);", kOneFewOther};
const GettextPluralForms kHebrewForms{"nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);", kOneTwoOther};
// Works on the last two digits: 101 gives 0, 102 gives 1, 103 gives 2 and 5 gives 3.
const GettextPluralForms kSlovenianForms{
    "nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);", kOneTwoFewOther};
// 3 to 6 give 2, 7 to 10 give 3, and 0 or 11 fall through to 4.
const GettextPluralForms kIrishForms{
    "nplurals=5; plural=(n==1 ? 0 : n==2 ? 1 : n>=3 && n<=6 ? 2 : n>=7 && n<=10 ? 3 : 4);", kOneTwoFewManyOther};
// 103 gives 3 and 111 gives 4; 100 and 102 give 5, since their last two digits are below 3 and
// they are not 0, 1 or 2 themselves.
const GettextPluralForms kArabicForms{
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
    kAllCategories};
// "few" and "many" stand for the single counts 3 and 6; 4 and 5 give index 5.
const GettextPluralForms kWelshForms{
    "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n==3 ? 3 : n==6 ? 4 : 5);", kAllCategories};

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

// Further languages with a single form, searched after kLanguageForms.
const std::array<std::string_view, 4> kSingleFormLanguages = {"vi", "yue", "zh", "jv"};

constexpr std::string_view kPoDisplay = "gettext .po";

// Sets position only when a select is found; on a null result it keeps the caller's value. Selects
// nested in variants or matches are not looked for.
const Select* first_top_level_select(const Pattern& pattern, std::size_t& position) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (const auto* select = std::get_if<Select>(&pattern[i])) {
      position = i;
      return select;
    }
  }
  return nullptr;
}

// Like after, a view into the pattern, valid while the pattern lives unchanged. position must be
// the index of an element; for the last one after is empty.
std::span<const PatternElement> before(const Pattern& pattern, std::size_t position) {
  return {pattern.data(), position};
}
std::span<const PatternElement> after(const Pattern& pattern, std::size_t position) {
  return {pattern.data() + position + 1, pattern.size() - position - 1};
}

// The text of the pattern with the select at `position` replaced by one variant's value. Rendering
// goes element by element, so the three runs rendered one after another give the text (and the
// warnings, in order) of the pattern that splices them.
std::string render_spliced(const Pattern& pattern, std::size_t position, const Pattern& value,
                           const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                           std::vector<Diagnostic>& diagnostics) {
  std::string out = render_pattern_gettext(before(pattern, position), target, locale, entry, diagnostics);
  out += render_pattern_gettext(value, target, locale, entry, diagnostics);
  out += render_pattern_gettext(after(pattern, position), target, locale, entry, diagnostics);
  return out;
}

// The backslash has to be escaped along with the rest, or a literal backslash followed by n would
// be read back as a line feed. Other bytes, UTF-8 included, pass through.
void append_escaped_po(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

// Expects text that is already escaped; the line feed added here ends the line in the file and is
// not part of the message.
void append_quoted_line(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += "\"\n";
}

// One piece of an escaped text, wrapped after spaces into chunks of at most 77 characters; a
// segment longer than that stays whole.
void append_wrapped_piece(std::string& out, std::string_view piece) {
  // With its two quotes a full line is 79 characters wide.
  constexpr std::size_t kWidth = 77;
  std::size_t chunk_start = 0;
  std::size_t chunk_chars = 0;
  std::size_t segment_start = 0;
  while (segment_start < piece.size()) {
    const std::size_t space = piece.find(' ', segment_start);
    // The space stays with the segment before it, so the chunks joined again give the piece
    // exactly.
    const std::size_t segment_end = space == std::string_view::npos ? piece.size() : space + 1;
    const std::size_t segment_chars = count_scalars(piece.substr(segment_start, segment_end - segment_start));
    // After 70 characters a segment of 7 still fits, one of 8 starts a new chunk. The first test
    // prevents an empty chunk when a chunk's first segment is already too long.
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

// The context and msgid as one lookup key, as gettext's own catalogues join them: two messages
// with the same pair are one message to msgfmt, which rejects the file that holds both.
std::string catalogue_key(std::string_view context, std::string_view msgid) {
  // Without the separator, context a with msgid bc and context ab with msgid c would give the same
  // key.
  std::string key;
  key.reserve(context.size() + msgid.size() + 1);
  key.append(context).append(1, '\x04').append(msgid);
  return key;
}

// The messages of one catalogue in order; a message whose context and msgid are already there
// replaces that one where it stands.
class PoCatalogue {
 public:
  explicit PoCatalogue(std::size_t expected) {
    messages_.reserve(expected);
    index_.reserve(expected);
  }

  void add(PoMessage message) {
    // The lookup key is built from the message before it is moved, and messages_.size() is the
    // position a new message will take.
    auto [position, inserted] = index_.try_emplace(catalogue_key(message.context, message.msgid), messages_.size());
    if (inserted) {
      messages_.push_back(std::move(message));
    } else {
      // The later message replaces comment and translations together, not only the text.
      messages_[position] = std::move(message);
    }
  }

  std::string write(std::string_view header) const {
    std::string out;
    std::size_t size = header.size() + 64;
    for (const PoMessage& m : messages_) size += m.comment.size() + m.context.size() + 2 * m.msgid.size() + 48;
    out.reserve(size);
    append_po_header(out, header);
    for (const PoMessage& m : messages_) append_po_message(out, m);
    return out;
  }

 private:
  std::vector<PoMessage> messages_;
  OrderedMap<std::size_t> index_;
};

// Each field ends in a line feed, so append_po_field sees several and writes one quoted line per
// field.
std::string po_header(std::string_view locale, std::string_view plural_rule) {
  return concat({"Project-Id-Version: lingrove 1.0\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                 "Content-Transfer-Encoding: 8bit\nLanguage: ",
                 locale, "\nPlural-Forms: ", plural_rule, "\n"});
}

constexpr std::string_view kPotHeader =
    "Project-Id-Version: lingrove 1.0\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\nPlural-Forms: nplurals=1; plural=0;\n";

// The empty string makes append_po_message write no comment lines.
std::string extracted_comment(const FlatEntry& entry, const TargetConfig& target) {
  return target.include_comments && entry.comment ? *entry.comment : std::string();
}

// The msgid texts of the source locale, rendered once per call and shared by every locale.
struct SourceTexts {
  const FlatEntry* entry = nullptr;
  std::string singular;
  std::optional<std::pair<std::string, std::string>> plural;  // only for entries with a select
};

// Finds the msgid texts for an entry key. If the project has no source locale the map stays empty,
// find returns null, and the msgids are made from the keys.
class SourceMap {
 public:
  SourceMap(const CompiledProject& project, const TargetConfig& target) {
    const LocaleSources* sources = project.locales.find(project.source_locale);
    if (sources == nullptr) return;
    const std::string locale = project.source_locale.to_string();
    // Warnings are discarded here: emit_gettext_po goes through the source locale again as one of
    // project.locales and collects them then.
    std::vector<Diagnostic> dropped;
    entries_ = flatten_fluent_attributes(*sources, target, ".", dropped);
    index_.reserve(entries_.size());
    // When two entries share a key, the later one supplies the texts.
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert_or_assign(entries_[i].key, i);
    const GettextSourceScope scope{target, locale};
    // Runs parallel to entries_. An entry whose key was taken over by a later one keeps empty
    // texts, as the loop follows the index. entries_ must not change from here on, because the
    // texts point into it.
    texts_.resize(entries_.size());
    for (const auto& [key, i] : index_) {
      SourceTexts& texts = texts_[i];
      texts.entry = &entries_[i];
      texts.singular = gettext_source_text(texts.entry, key, scope);
      std::size_t position = 0;
      if (first_top_level_select(entries_[i].pattern, position) != nullptr) {
        texts.plural = gettext_plural_source_text(texts.entry, key, scope);
      }
    }
  }

  const SourceTexts* find(std::string_view key) const {
    const std::size_t* i = index_.find(key);
    return i ? &texts_[*i] : nullptr;
  }

 private:
  std::vector<FlatEntry> entries_;
  OrderedMap<std::size_t> index_;
  std::vector<SourceTexts> texts_;
};

// A key unknown to the source locale serves as its own msgid.
std::string source_singular(const SourceTexts* source, std::string_view key) {
  return source ? source->singular : std::string(key);
}

// Without a source entry cart gives cart and cart_plural. A source text without a select is used
// for both msgids, since a translation may have plurals where the source has none.
std::pair<std::string, std::string> source_plural(const SourceTexts* source, std::string_view key) {
  if (source == nullptr) return {std::string(key), std::string(key) + "_plural"};
  if (source->plural) return *source->plural;
  return {source->singular, source->singular};
}

// Returns the number of categories when the key is not among them, so callers must check the
// result before using it as an index.
std::size_t category_slot(std::span<const std::string_view> categories, std::string_view key) {
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (categories[i] == key) return i;
  }
  return categories.size();
}

// One locale's entry as a PO message.
PoMessage po_message(const FlatEntry& entry, const SourceTexts* source, const GettextPluralForms& forms,
                     const TargetConfig& target, std::string_view locale, std::vector<Diagnostic>& diagnostics) {
  PoMessage message;
  message.comment = extracted_comment(entry, target);
  // The key as context keeps apart messages that happen to have the same source text.
  message.context = entry.key;
  const Pattern& pattern = entry.pattern;
  std::size_t position = 0;
  const Select* select = first_top_level_select(pattern, position);
  if (select == nullptr) {
    message.msgstr = render_pattern_gettext(pattern, target, locale, entry, diagnostics);
    message.msgid = source_singular(source, entry.key);
    return message;
  }
  const std::span<const Variant> variants = select->variants;
  // msgstr entries can be chosen by a count only, so a select on something else is reduced to one
  // variant.
  if (classify_select(variants) == SelectClass::NonPlural) {
    diagnostics.push_back(entry_warning(
        target, locale, entry, DiagnosticCode::UnsupportedSelector,
        concat({"non-plural selector in '", entry.key, "' is unsupported in gettext .po; using default variant"})));
    const Variant* chosen = pick_default_variant(variants);
    // Stands in when the select has no variants, leaving just the text around it; being static, it
    // can be bound by reference.
    static const Pattern kEmpty;
    message.msgstr =
        render_spliced(pattern, position, chosen ? chosen->value : kEmpty, target, locale, entry, diagnostics);
    message.msgid = source_singular(source, entry.key);
    return message;
  }

  // Each msgstr index holds the text of its CLDR category; an index whose category has no
  // variant takes the "other" text (the catch-all), else the default variant's.
  const std::span<const std::string_view> categories = forms.categories;
  std::vector<std::optional<std::string>> slots(categories.size());
  std::optional<std::string> other;
  std::optional<std::string> fallback;
  // Points into variants, which lets the loop recognise the default by its address.
  const Variant* default_variant = pick_default_variant(variants);
  for (const Variant& variant : variants) {
    std::string text = render_spliced(pattern, position, variant.value, target, locale, entry, diagnostics);
    const std::string& key = variant.key.value;
    // Copied, because text may be moved into a slot below. This comes before the check for exact
    // numbers, so a default variant with a number as its key can still fill empty slots.
    if (&variant == default_variant) fallback = text;
    if (!is_plural_category(key)) {
      diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                                          concat({"exact numeric variant '[", key, "]' in '", entry.key,
                                                  "' cannot be represented in gettext .po plural slots"})));
      continue;
    }
    const std::size_t slot = category_slot(categories, key);
    // "other" is kept even where the language has no slot for it. A Russian entry with just one
    // and other gets the first text at index 0 and the second at indexes 1 and 2.
    if (key == "other") {
      if (slot < slots.size()) slots[slot] = text;
      other = std::move(text);
    } else if (slot < slots.size()) {
      slots[slot] = std::move(text);
    } else {
      // Reached, for example, by "few" in a language with the English forms.
      diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                                          concat({"plural variant '[", key, "]' in '", entry.key,
                                                  "' has no plural form in gettext .po for '", locale,
                                                  "'; variant dropped"})));
    }
  }
  message.plural = true;
  message.msgstrs.reserve(slots.size());
  for (std::optional<std::string>& slot : slots) {
    if (slot) {
      message.msgstrs.push_back(std::move(*slot));
    } else {
      // Every index needs an entry, since the header promises nplurals of them; the empty string
      // is left only when there is neither an "other" nor a default variant.
      message.msgstrs.push_back(other ? *other : fallback.value_or(std::string()));
    }
  }
  auto [msgid, msgid_plural] = source_plural(source, entry.key);
  message.msgid = std::move(msgid);
  message.msgid_plural = std::move(msgid_plural);
  return message;
}

}  // namespace

// Looks through kLanguageForms, then the single-form list, and falls back to the English forms, as
// for "de". The reference is to a constant of this file and stays valid.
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
  std::vector<Diagnostic> dropped;
  return render_pattern_gettext(source->pattern, scope.target, scope.locale, *source, dropped);
}

// Builds the pair from the "one" and "other" variants, each standing in for the other when
// missing, and from the key when both are. A source with nothing but "other" gives the same text
// twice.
std::pair<std::string, std::string> gettext_plural_source_text(const FlatEntry* source, std::string_view key,
                                                               const GettextSourceScope& scope) {
  if (source == nullptr) return {std::string(key), std::string(key) + "_plural"};
  std::size_t position = 0;
  const Select* select = first_top_level_select(source->pattern, position);
  if (select == nullptr) {
    std::string text = gettext_source_text(source, key, scope);
    return {text, text};
  }
  std::vector<Diagnostic> dropped;
  std::optional<std::string> one;
  std::optional<std::string> other;
  for (const Variant& variant : select->variants) {
    const std::string& name = variant.key.value;
    // Skipped before rendering, as msgid and msgid_plural have no room for further categories.
    if (name != "one" && name != "other") continue;
    std::string text =
        render_spliced(source->pattern, position, variant.value, scope.target, scope.locale, *source, dropped);
    (name == "one" ? one : other) = std::move(text);
  }
  std::string singular = one ? *one : other ? *other : std::string(key);
  std::string plural = other ? *other : one ? *one : std::string(key);
  return {std::move(singular), std::move(plural)};
}

void append_po_field(std::string& out, std::string_view name, std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  append_escaped_po(escaped, text);
  // Counted in the unescaped text, where a line feed is still one character.
  std::size_t line_feeds = 0;
  for (char c : text) line_feeds += c == '\n' ? 1 : 0;
  // The name counts towards the width: after msgid, with 5 characters, 73 characters of escaped
  // text fit on one line, 74 do not. A text with a single line feed may stay on one line.
  if (line_feeds <= 1 && count_scalars(escaped) + name.size() <= 78) {
    out.append(name).append(" \"").append(escaped).append("\"\n");
    return;
  }
  // The empty first string adds nothing, as a PO reader joins adjacent strings.
  out.append(name).append(" \"\"\n");
  const std::string_view e = escaped;
  std::size_t start = 0;
  while (start < e.size()) {
    // Pieces end after an escaped line feed and are wrapped only after spaces, so no escape pair
    // is torn apart.
    const std::size_t cut = e.find("\\n", start);
    const std::size_t end = cut == std::string_view::npos ? e.size() : cut + 2;
    append_wrapped_piece(out, e.substr(start, end - start));
    start = end;
  }
}

// The order of the fields is fixed by the PO format: comments, context, msgid, then the
// translations.
void append_po_message(std::string& out, const PoMessage& message) {
  if (!message.comment.empty()) {
    // Each line needs its own prefix, or the rest of a longer comment would be read as PO syntax.
    for (std::string_view line : comment_lines_at_any_break(message.comment, true)) {
      out.append("#. ").append(line).append("\n");
    }
  }
  if (!message.context.empty()) append_po_field(out, "msgctxt", message.context);
  append_po_field(out, "msgid", message.msgid);
  if (!message.plural) {
    append_po_field(out, "msgstr", message.msgstr);
  } else {
    append_po_field(out, "msgid_plural", message.msgid_plural);
    std::string name;
    // The number in brackets is the index that the plural rule yields, so msgstrs must be in
    // category order.
    for (std::size_t i = 0; i < message.msgstrs.size(); ++i) {
      name.assign("msgstr[").append(std::to_string(i)).append("]");
      append_po_field(out, name, message.msgstrs[i]);
    }
  }
  out += '\n';
}

// In PO the header is the translation of the empty msgid, so it has to come before the messages
// and carry no context.
void append_po_header(std::string& out, std::string_view header) {
  out += "msgid \"\"\n";
  append_po_field(out, "msgstr", header);
  out += '\n';
}

// Writes a file for the source locale as well, in which msgids and translations come from the same
// entries.
Result<TargetOutput> emit_gettext_po(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  const SourceMap source_map(project, target);
  for (const auto& [locale_id, sources] : project.locales) {
    const std::string locale = locale_id.to_string();
    const GettextPluralForms& forms = gettext_plural_forms(locale_id);
    // Holds rendering warnings back until the locale is finished, so that they follow the
    // flattener's.
    std::vector<Diagnostic> written;
    PoCatalogue catalogue(sources.messages.size());
    EntryFlattener flattener(sources, target, ".", locale, diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        catalogue.add(po_message(entry, source_map.find(entry.key), forms, target, locale, written));
      }
    }
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(written.begin()),
                       std::make_move_iterator(written.end()));
    std::string text = concat({"# ", generated_by_header(), "\n"});
    text += catalogue.write(po_header(locale, forms.rule));
    output.files.push_back(EmittedFile{locale + ".po", std::move(text)});
  }
  return output;
}

// Reads the source locale alone and leaves the translations empty. Without a source locale the
// template consists of its header.
Result<TargetOutput> emit_gettext_pot(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  const std::string source = project.source_locale.to_string();
  PoCatalogue catalogue(0);
  if (const LocaleSources* sources = project.locales.find(project.source_locale)) {
    const GettextSourceScope scope{target, source};
    std::vector<Diagnostic> written;
    EntryFlattener flattener(*sources, target, ".", source, diagnostics);
    for (const auto& [id, message] : sources->messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        PoMessage po;
        po.comment = extracted_comment(entry, target);
        po.context = entry.key;
        std::size_t position = 0;
        const Select* select = first_top_level_select(entry.pattern, position);
        if (select == nullptr) {
          // The rendered text goes into msgid, while msgstr stays empty for the translator.
          po.msgid = render_pattern_gettext(entry.pattern, target, source, entry, written);
        } else if (classify_select(select->variants) == SelectClass::NonPlural) {
          written.push_back(entry_warning(target, source, entry, DiagnosticCode::UnsupportedSelector,
                                          concat({"non-plural selector in '", entry.key,
                                                  "' is unsupported in gettext .pot; using default variant"})));
          const Variant* chosen = pick_default_variant(select->variants);
          static const Pattern kEmpty;
          po.msgid = render_spliced(entry.pattern, position, chosen ? chosen->value : kEmpty, target, source, entry,
                                    written);
        } else {
          auto [msgid, msgid_plural] = gettext_plural_source_text(&entry, entry.key, scope);
          po.plural = true;
          po.msgid = std::move(msgid);
          po.msgid_plural = std::move(msgid_plural);
          // Gives an empty msgstr[0] and msgstr[1], whatever the source language.
          po.msgstrs.assign(2, std::string());
        }
        catalogue.add(std::move(po));
      }
    }
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(written.begin()),
                       std::make_move_iterator(written.end()));
  }
  std::string name = "messages.pot";
  // An output path out/app.pot names the file app.pot; a last part without that ending, as in
  // out/po, or one that is not valid UTF-8 leaves messages.pot.
  if (const auto last = target.output.filename(); !last.empty()) {
    const std::string text = last.string();
    if (is_valid_utf8(text) && text.ends_with(".pot")) name = text;
  }
  std::string text = concat({"# ", generated_by_header(), "\n"});
  text += catalogue.write(kPotHeader);
  output.files.push_back(EmittedFile{std::move(name), std::move(text)});
  return output;
}

}  // namespace lingrove
