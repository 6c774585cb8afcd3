#include "emitters/xliff_qt/qt_ts.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>
#include "model/ordered_map.h"

#include "emitters/xliff_qt/entry_prefetch.h"
#include "emitters/xliff_qt/qt_placeholder.h"
#include "emitters/keyed_entries.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/locale_files.h"
#include "emitters/renderers.h"
#include "emitters/xml_layout.h"
#include "emitters/xliff_qt/xml_text_dropper.h"
#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Qt picks a numerus form by its index under its own rule for the language (the rules lconvert
// prints as Plural-Forms), so the slots follow Qt's forms, not the CLDR categories' count.
constexpr NumerusSlot kOne{{"one", ""}, 1};
constexpr NumerusSlot kTwo{{"two", ""}, 1};
constexpr NumerusSlot kFew{{"few", ""}, 1};
constexpr NumerusSlot kMany{{"many", ""}, 1};
constexpr NumerusSlot kOther{{"other", ""}, 1};
constexpr NumerusSlot kZero{{"zero", ""}, 1};

constexpr NumerusSlot kSingleForm[] = {kOther};
constexpr NumerusSlot kSlavic[] = {kOne, kFew, {{"many", "other"}, 2}};
constexpr NumerusSlot kCzech[] = {kOne, kFew, {{"other", "many"}, 2}};
constexpr NumerusSlot kLatvian[] = {kOne, kOther, kZero};
constexpr NumerusSlot kSlovenian[] = {kOne, kTwo, kFew, kOther};
constexpr NumerusSlot kMaltese[] = {kOne, kFew, kMany, kOther};
constexpr NumerusSlot kOneTwoOther[] = {kOne, kTwo, kOther};
constexpr NumerusSlot kMacedonian[] = {kOne, kOther, kOther};
constexpr NumerusSlot kWelsh[] = {kZero, kOne, {{"two", "few"}, 2}, kMany, kOther};
constexpr NumerusSlot kArabic[] = {kZero, kOne, kTwo, kFew, kMany, kOther};
constexpr NumerusSlot kOneOther[] = {kOne, kOther};

struct LanguageRow {
  std::string_view language;
  NumerusRow row;
};

constexpr LanguageRow kLanguageRows[] = {
    {"ja", kSingleForm}, {"ko", kSingleForm}, {"zh", kSingleForm}, {"vi", kSingleForm},
    {"th", kSingleForm}, {"id", kSingleForm}, {"ms", kSingleForm}, {"my", kSingleForm},
    {"bo", kSingleForm}, {"dz", kSingleForm}, {"tr", kSingleForm}, {"hu", kSingleForm},
    {"fa", kSingleForm}, {"jv", kSingleForm}, {"su", kSingleForm}, {"tt", kSingleForm},
    {"yo", kSingleForm}, {"om", kSingleForm}, {"gn", kSingleForm}, {"fj", kSingleForm},
    {"bi", kSingleForm}, {"na", kSingleForm}, {"za", kSingleForm},
    {"ru", kSlavic},     {"uk", kSlavic},     {"be", kSlavic},     {"sr", kSlavic},
    {"hr", kSlavic},     {"bs", kSlavic},     {"pl", kSlavic},
    {"cs", kCzech},      {"sk", kCzech},      {"lt", kCzech},      {"ro", kCzech},
    {"mo", kCzech},
    {"lv", kLatvian},
    {"sl", kSlovenian},  {"gd", kSlovenian},
    {"mt", kMaltese},
    {"ga", kOneTwoOther}, {"dv", kOneTwoOther}, {"iu", kOneTwoOther}, {"ik", kOneTwoOther},
    {"gv", kOneTwoOther}, {"mi", kOneTwoOther}, {"se", kOneTwoOther}, {"sm", kOneTwoOther},
    {"sa", kOneTwoOther},
    {"mk", kMacedonian},
    {"cy", kWelsh},
    {"ar", kArabic},
};

constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

std::optional<std::size_t> first_select(const Pattern& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind() == PatternElement::kSelect) return i;
  }
  return std::nullopt;
}

bool is_plural_select(const Pattern& pattern, std::optional<std::size_t> at) {
  return at && classify_select(pattern[*at].as<Select>().variants) != SelectClass::NonPlural;
}

// The pattern with the select at `at` replaced by the variant's elements, rendered for Qt.
std::string render_spliced(const Pattern& pattern, std::size_t at, const Variant* variant, const TargetConfig& target,
                           std::string_view locale, const FlatEntry& entry, DiagnosticSink diagnostics,
                           const QtRenderData& data) {
  const std::span<const PatternElement> all(pattern);
  std::string text = render_pattern_qt(all.subspan(0, at), target, locale, entry, diagnostics, data);
  if (variant != nullptr) text += render_pattern_qt(variant->value, target, locale, entry, diagnostics, data);
  text += render_pattern_qt(all.subspan(at + 1), target, locale, entry, diagnostics, data);
  return text;
}

const Variant* variant_keyed_other(std::span<const Variant> variants) {
  for (const Variant& v : variants) {
    if (v.key.value == "other") return &v;
  }
  return nullptr;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

NumerusRow qt_numerus_slots(std::string_view language) {
  if (language.size() == 2) {
    for (const LanguageRow& row : kLanguageRows) {
      if (row.language == language) return row.row;
    }
  }
  return kOneOther;
}

std::optional<std::size_t> plural_category_index(std::string_view category) {
  for (std::size_t i = 0; i < std::size(kCategories); ++i) {
    if (kCategories[i] == category) return i;
  }
  return std::nullopt;
}

std::vector<std::string> fill_numerus_slots(NumerusRow row, const QtCategoryTexts& categories,
                                            std::string_view fallback) {
  std::vector<std::string> forms;
  forms.reserve(row.size());
  for (const NumerusSlot& slot : row) {
    const std::string* chosen = nullptr;
    for (std::size_t i = 0; i < slot.count && chosen == nullptr; ++i) {
      if (const auto index = plural_category_index(slot.candidates[i]); index && categories[*index]) {
        chosen = &*categories[*index];
      }
    }
    forms.push_back(chosen ? *chosen : std::string(fallback));
  }
  return forms;
}

VariablePositions qt_variable_map(std::span<const std::string> names, std::optional<std::string_view> plural_operand) {
  VariablePositions map;
  map.reserve(names.size());
  std::uint32_t next = 1;
  for (const std::string& name : names) {
    if (plural_operand && name == *plural_operand) continue;
    if (map.try_emplace(name, next).second) ++next;
  }
  return map;
}

namespace {

std::string render_single_text(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                               const QtRenderData& data, DiagnosticSink diagnostics) {
  const std::optional<std::size_t> at = first_select(entry.pattern);
  if (!at) return render_pattern_qt(entry.pattern, target, locale, entry, diagnostics, data);
  push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                     {"non-plural selector in '", entry.key, "' is unsupported in ",
                      target_format_display_name(target.format), "; using default variant"});
  const Variant* chosen = pick_default_variant(entry.pattern[*at].as<Select>().variants);
  return render_spliced(entry.pattern, *at, chosen, target, locale, entry, diagnostics, data);
}

}  // namespace

std::string render_qt_message(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                              const VariablePositions& variables, DiagnosticSink diagnostics) {
  QtRenderData data;
  data.variable_order = variables;
  return render_single_text(entry, locale, target, data, diagnostics);
}

namespace {

// What building one message needs besides its result, reused from message to message.
// The distinct variable names of a message in first-seen order, views of its patterns. Messages
// mostly have a few: those are told apart by comparing; past a few, by a set.
class QtVariableNames {
 public:
  void clear() {
    names_.clear();
    seen_.clear();
  }
  void add(std::string_view name) {
    if (names_.size() < kLinear) {
      for (const std::string_view known : names_) {
        if (known == name) return;
      }
      names_.push_back(name);
      if (names_.size() == kLinear) seen_.insert(names_.begin(), names_.end());
      return;
    }
    if (seen_.insert(name).second) names_.push_back(name);
  }
  std::size_t size() const { return names_.size(); }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  static constexpr std::size_t kLinear = 16;
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> seen_;
};

struct QtMessageScratch {
  // The variables of source and translation in first-seen order.
  QtVariableNames names;
  QtRenderData single;
  QtRenderData data;
  // The numerus forms of the locale the scratch was last used for.
  std::string language;
  NumerusRow row;
  bool has_row = false;
};

// Numbers the names from 1 in their order, skipping the plural operand.
void number_qt_variables(const QtVariableNames& names, const std::optional<std::string>& plural_operand,
                         VariablePositions& order) {
  order.clear();
  std::uint32_t next = 1;
  for (const std::string_view name : names) {
    if (plural_operand && name == *plural_operand) continue;
    if (order.try_emplace_view(name, next).second) ++next;
  }
}

// A source entry's text as the files of the other locales write it, made once for all of them:
// it holds whenever the translation brings no variable of its own and, in plural form, selects on
// the same operand (the numbering and %n are then the source's alone).
struct QtSourceText {
  std::string text;
  std::optional<std::string> plural_operand;
  std::size_t names = 0;
  bool plural = false;
};

// Fills `message`, whose strings keep their room from the message it held before.
void build_qt_message_into(QtMessage& message, const FlatEntry& source, const FlatEntry* translation,
                           bool is_source, const LocaleId& locale_id, std::string_view locale,
                           const TargetConfig& target, DiagnosticSink diagnostics, QtMessageScratch& scratch,
                           const QtSourceText* cached = nullptr) {
  message.id = source.key;
  const std::optional<std::string>* comment = nullptr;
  if (target.include_comments) comment = translation != nullptr && translation->comment ? &translation->comment : &source.comment;
  if (comment != nullptr && *comment) {
    message.comment = std::string_view(**comment);
  } else {
    message.comment.reset();
  }
  const std::optional<std::size_t> source_at = first_select(source.pattern);
  const std::optional<std::size_t> translation_at =
      translation != nullptr ? first_select(translation->pattern) : std::nullopt;
  const bool source_plural = is_plural_select(source.pattern, source_at);
  const bool translation_plural = translation != nullptr && is_plural_select(translation->pattern, translation_at);

  QtVariableNames& names = scratch.names;
  names.clear();
  const auto collect = [&](std::string_view name) { names.add(name); };
  for_each_pattern_variable(source.pattern, collect);
  if (translation != nullptr && translation != &source) for_each_pattern_variable(translation->pattern, collect);
  const DiagnosticSink discarded = DiagnosticSink::discard();
  // The source's warnings are not kept beside a translation, so its text may come made.
  if (cached != nullptr && cached->names != names.size()) cached = nullptr;

  if (!source_plural && !translation_plural) {
    QtRenderData& single = scratch.single;
    number_qt_variables(names, std::nullopt, single.variable_order);
    if (is_source) {
      message.source = render_single_text(source, locale, target, single, diagnostics);
      if (auto* finished = std::get_if<QtFinished>(&message.translation)) {
        finished->text = message.source;
      } else {
        message.translation = QtFinished{message.source};
      }
      return;
    }
    if (cached != nullptr && !cached->plural) {
      message.source = cached->text;
    } else {
      message.source = render_single_text(source, locale, target, single, discarded);
    }
    if (translation != nullptr) {
      message.translation = QtFinished{render_single_text(*translation, locale, target, single, diagnostics)};
    } else {
      message.translation = QtUnfinished{};
    }
    return;
  }

  QtRenderData& data = scratch.data;
  data.plural_operand.reset();
  if (translation_plural) {
    if (auto name = first_variable_name(translation->pattern[*translation_at].as<Select>().selector)) {
      data.plural_operand = std::string(*name);
    }
  }
  if (!data.plural_operand && source_plural) {
    if (auto name = first_variable_name(source.pattern[*source_at].as<Select>().selector)) {
      data.plural_operand = std::string(*name);
    }
  }
  number_qt_variables(names, data.plural_operand, data.variable_order);
  if (!scratch.has_row || scratch.language != locale_id.language) {
    scratch.row = qt_numerus_slots(locale_id.language);
    scratch.language = locale_id.language;
    scratch.has_row = true;
  }
  const NumerusRow row = scratch.row;

  if (cached != nullptr && cached->plural && cached->plural_operand == data.plural_operand) {
    message.source = cached->text;
  } else if (source_at) {
    const auto& variants = source.pattern[*source_at].as<Select>().variants;
    const Variant* chosen = variant_keyed_other(variants);
    if (chosen == nullptr && !variants.empty()) chosen = &variants[default_variant_index(variants)];
    message.source = render_spliced(source.pattern, *source_at, chosen, target, locale, source, discarded, data);
  } else {
    message.source = render_pattern_qt(source.pattern, target, locale, source, discarded, data);
  }

  if (translation == nullptr) {
    message.translation = QtNumerusUnfinished{row.size()};
    return;
  }
  if (!translation_plural) {
    const std::string text = render_pattern_qt(translation->pattern, target, locale, *translation, diagnostics, data);
    message.translation = QtNumerus{std::vector<std::string>(row.size(), text)};
    return;
  }
  const auto& variants = translation->pattern[*translation_at].as<Select>().variants;
  QtCategoryTexts categories;
  std::optional<std::string> default_text;
  for (const Variant& variant : variants) {
    const std::optional<std::size_t> category = plural_category_index(variant.key.value);
    if (!category) {
      push_entry_warning(diagnostics, target, locale, *translation, DiagnosticCode::UnsupportedExactNumericSelector,
                         {"exact numeric variant '[", variant.key.value, "]' in '", translation->key,
                          "' cannot be represented in Qt Linguist <numerusform> slots"});
      continue;
    }
    std::string text = render_spliced(translation->pattern, *translation_at, &variant, target, locale, *translation,
                                      diagnostics, data);
    if (variant.is_default) default_text = text;
    categories[*category] = std::move(text);
  }
  std::string_view fallback;
  if (categories[5]) {
    fallback = *categories[5];
  } else if (default_text) {
    fallback = *default_text;
  } else {
    for (const auto& text : categories) {
      if (text) {
        fallback = *text;
        break;
      }
    }
  }
  message.translation = QtNumerus{fill_numerus_slots(row, categories, fallback)};
}

QtMessage build_qt_message_with(const FlatEntry& source, const FlatEntry* translation, bool is_source,
                                const LocaleId& locale_id, std::string_view locale, const TargetConfig& target,
                                DiagnosticSink diagnostics, QtMessageScratch& scratch,
                                const QtSourceText* cached = nullptr) {
  QtMessage message;
  build_qt_message_into(message, source, translation, is_source, locale_id, locale, target, diagnostics, scratch,
                        cached);
  return message;
}

// The text build_qt_message_with gives the source entry beside a translation of the same
// variables and plural operand.
QtSourceText qt_source_text(const FlatEntry& source, const LocaleId& locale_id, std::string_view locale,
                            const TargetConfig& target, QtMessageScratch& scratch) {
  QtSourceText made;
  QtMessage message =
      build_qt_message_with(source, nullptr, false, locale_id, locale, target, DiagnosticSink::discard(), scratch);
  made.text = std::move(message.source);
  made.plural = std::holds_alternative<QtNumerusUnfinished>(message.translation);
  if (made.plural) made.plural_operand = scratch.data.plural_operand;
  made.names = scratch.names.size();
  return made;
}

}  // namespace

QtMessage build_qt_message(const FlatEntry& source, const FlatEntry* translation, bool is_source,
                           const LocaleId& locale_id, std::string_view locale, const TargetConfig& target,
                           DiagnosticSink diagnostics) {
  QtMessageScratch scratch;
  return build_qt_message_with(source, translation, is_source, locale_id, locale, target, diagnostics, scratch);
}

std::string qt_language_tag(const LocaleId& locale) {
  std::string tag = locale.to_string();
  for (char& c : tag) {
    if (c == '-') c = '_';
  }
  return tag;
}

std::string qt_context_name(QtTsVariant variant, const FlatEntry& entry, const LocaleId& source_locale,
                            const LocaleId& locale) {
  if (variant == QtTsVariant::IdBased) return {};
  static constexpr std::string_view kDefault = "messages";
  if (!entry.file) return std::string(kDefault);
  const std::filesystem::path stem_path = entry.file->stem();
  const std::string stem = stem_path.string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::string(kDefault);
  const std::string_view name = trim_unicode_white_space(stem);
  if (name.empty() || name == "<memory>") return std::string(kDefault);
  for (const std::string& locale_name : {source_locale.to_string(), qt_language_tag(source_locale),
                                         locale.to_string(), qt_language_tag(locale)}) {
    if (equals_ascii_case_insensitive(name, locale_name)) return std::string(kDefault);
  }
  return std::string(name);
}

namespace {

// Qt's own form for a character XML cannot carry, which lrelease and lconvert read back.
void write_qt_byte(XmlLayout& w, char32_t c) {
  char value[16];
  std::snprintf(value, sizeof value, "x%x", static_cast<unsigned>(c));
  w.empty("byte", {{"value", value}});
}

// Inlined, so that its markup is copied in pieces of fixed size.
[[gnu::always_inline]] inline void write_qt_text_element(XmlLayout& w, std::string_view name, std::string_view text,
                                                         std::size_t depth) {
  w.indent(depth);
  w.start(name);
  if (!text.empty()) w.text_marking_forbidden(text, write_qt_byte);
  w.end_line(name);
}

void write_qt_translation(XmlLayout& w, const QtMessage& message) {
  w.indent(3);
  switch (message.translation.index()) {
    case 0:
      w.start("translation");
      w.text_marking_forbidden(std::get<QtFinished>(message.translation).text, write_qt_byte);
      w.end("translation");
      break;
    case 1:
      w.raw("<translation type=\"unfinished\"></translation>");
      break;
    case 2:
      w.start("translation");
      w.newline();
      for (const std::string& form : std::get<QtNumerus>(message.translation).forms) {
        write_qt_text_element(w, "numerusform", form, 4);
      }
      w.indent(3);
      w.end("translation");
      break;
    case 3:
      w.start("translation", {{"type", "unfinished"}});
      w.newline();
      for (std::size_t i = 0; i < std::get<QtNumerusUnfinished>(message.translation).count; ++i) {
        write_qt_text_element(w, "numerusform", "", 4);
      }
      w.indent(3);
      w.end("translation");
      break;
  }
  w.newline();
}

bool is_numerus(const QtTranslation& translation) {
  return std::holds_alternative<QtNumerus>(translation) || std::holds_alternative<QtNumerusUnfinished>(translation);
}

struct QtMessageRef {
  QtMessage message;
  const FlatEntry* entry = nullptr;  // whose key and position a dropped character is reported with
};
using QtContexts = OrderedMap<std::vector<QtMessageRef>>;

// Writes a TS document context by context and message by message.
class QtDocumentWriter {
 public:
  // Characters XML forbids are dropped from ids with a warning pushed into `diagnostics`. What is
  // written goes on to `file` in pieces once it is large, when the file streams.
  QtDocumentWriter(QtTsVariant variant, std::string_view language, std::string_view source_language,
                   std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics,
                   std::size_t message_count, PieceFile& file)
      : variant_(variant), dropper_(target, locale, diagnostics), file_(file) {
    w_.reserve_for(file_, 256 + 200 * message_count);
    w_.declaration();
    w_.newline();
    w_.comment(concat({" ", generated_by_header(), " "}));
    w_.newline();
    w_.doctype("TS");
    w_.newline();
    w_.start("TS", {{"version", "2.1"}, {"language", language}, {"sourcelanguage", source_language}});
    w_.newline();
  }

  void begin_context(std::string_view name) {
    w_.indent(1);
    w_.start("context");
    w_.newline();
    write_qt_text_element(w_, "name", name, 2);
  }

  // `entry` is the one a dropped character is reported with; `comment_with_id` tells a message
  // apart from others of the same source text.
  void message(const QtMessage& message, const FlatEntry& entry, bool comment_with_id) {
    w_.indent(2);
    dropper_.begin(entry);
    const bool id_based = variant_ == QtTsVariant::IdBased;
    w_.raw("<message");
    if (id_based) {
      w_.raw(" id=\"");
      if (!w_.try_plain_attribute_value(message.id)) w_.attribute_value(dropper_.clean(message.id, scratch_));
      w_.raw("\"");
    }
    w_.raw(is_numerus(message.translation) ? " numerus=\"yes\">\n" : ">\n");
    write_qt_text_element(w_, "source", message.source, 3);
    if (comment_with_id) write_qt_text_element(w_, "comment", message.id, 3);
    if (message.comment) write_qt_text_element(w_, "extracomment", *message.comment, 3);
    write_qt_translation(w_, message);
    w_.indent(2);
    w_.raw("</message>\n");
    w_.hand_on(file_);
  }

  void end_context() {
    w_.indent(1);
    w_.end("context");
    w_.newline();
  }

  // Hands the rest of the document to the file.
  void finish() {
    w_.end("TS");
    w_.newline();
    w_.finish_into(file_);
  }

 private:
  QtTsVariant variant_;
  XmlLayout w_;
  XmlTextDropper dropper_;
  std::string scratch_;
  PieceFile& file_;
};

void write_qt_document(PieceFile& file, const QtContexts& contexts, QtTsVariant variant, std::string_view language,
                       std::string_view source_language, std::string_view locale, const TargetConfig& target,
                       DiagnosticSink diagnostics, std::size_t message_count) {
  QtDocumentWriter writer(variant, language, source_language, locale, target, diagnostics, message_count, file);
  InsertionOrderedMap<std::string_view, std::uint32_t, StringHash> source_counts;
  // Each message's count in source_counts, so that its text is hashed once; the map has room for
  // every message of the context, so the counts stay where they are while it is filled.
  std::vector<const std::uint32_t*> source_count;
  for (const auto& [name, messages] : contexts) {
    writer.begin_context(name);
    const bool tell_apart = variant == QtTsVariant::ContextBased;
    if (tell_apart) {
      source_counts.clear();
      source_counts.reserve(messages.size());
      source_count.clear();
      source_count.reserve(messages.size());
      for (const QtMessageRef& ref : messages) {
        std::uint32_t& count = source_counts.try_emplace(std::string_view(ref.message.source), 0).first;
        ++count;
        source_count.push_back(&count);
      }
    }
    for (std::size_t m = 0; m < messages.size(); ++m) {
      const QtMessageRef& ref = messages[m];
      writer.message(ref.message, *ref.entry, tell_apart && *source_count[m] > 1);
    }
    writer.end_context();
  }
  writer.finish();
}


}  // namespace

Result<TargetOutput> emit_qt_ts(const CompiledProject& project, const TargetConfig& target, QtTsVariant variant) {
  TargetOutput output = begin_target_output(project, target);
  const std::string source_tag = qt_language_tag(project.source_locale);
  // Flattened once: every file pairs its entries with these, and the source locale's own file is
  // made from them with their warnings.
  KeyedEntries source_entries;
  DiagnosticList source_warnings;
  const LocaleSources* const source = project.locales.find(project.source_locale);
  if (source != nullptr) source_entries.build(*source, target, ".", source_warnings);
  // The source texts the files of the other locales write, made once when several need them.
  std::vector<QtSourceText> source_texts;
  if (source != nullptr && project.locales.size() > 2) {
    source_texts.resize(source_entries.flat.size());
    constexpr std::size_t kRun = 4096;
    const std::string locale = project.source_locale.to_string();
    parallel_for((source_texts.size() + kRun - 1) / kRun, [&](std::size_t run) {
      QtMessageScratch scratch;
      const std::size_t end = std::min(source_texts.size(), (run + 1) * kRun);
      for (std::size_t e = run * kRun; e < end; ++e) {
        source_texts[e] = qt_source_text(*source_entries.flat[e], project.source_locale, locale, target, scratch);
      }
    });
  }
  // Each locale's document is made on its own; files and warnings are then taken in locale
  // order, as one pass over the locales gives them.
  // The warnings, kept compact, are those of flattening, then those of writing.
  struct LocaleDocument {
    EmittedFile file;
    DiagnosticList written;
  };
  std::vector<LocaleDocument> documents(project.locales.size());
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(output.diagnostics, documents.size());
  parallel_for(documents.size(), [&](std::size_t i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    DiagnosticList& written = documents[i].written;
    const std::string locale = locale_id.to_string();
    const std::string tag = qt_language_tag(locale_id);
    const bool is_source = locale_id == project.source_locale;
    KeyedEntries own_entries;
    const KeyedEntries* entries = &own_entries;
    if (&sources == source) {
      written = std::move(source_warnings);
      entries = &source_entries;
    } else {
      own_entries.build(sources, target, ".", written);
    }
    const KeyedEntries& locale_entries = *entries;
    // Locales mostly share their keys: the source's and a few of the locale's own.
    const std::size_t expected_messages =
        is_source ? locale_entries.by_key.size()
                  : std::max(source_entries.by_key.size(), locale_entries.by_key.size()) + 16 +
                        locale_entries.by_key.size() / 8;
    // An id-based file has one context and tells no messages apart: each is written as it is made.
    // The warnings of characters dropped from ids come after all others, as when the file is
    // written after every message is made.
    DiagnosticList dropped;
    PieceFile file(sink, i, tag + ".ts");
    std::optional<QtDocumentWriter> streamed;
    if (variant == QtTsVariant::IdBased) {
      streamed.emplace(variant, tag, source_tag, locale, target, dropped, expected_messages, file);
      streamed->begin_context("");
    }
    QtContexts contexts;
    // Entries of one file follow each other, so the last file's context is remembered.
    SharedPath last_file;
    std::optional<std::size_t> last_context;
    auto same_file = [&](const FlatEntry& entry) {
      if (entry.file.has_value() != last_file.has_value()) return false;
      // The entries of one catalogue share one path.
      return !entry.file || &*entry.file == &*last_file || entry.file->native() == last_file->native();
    };
    auto context_of = [&](const FlatEntry& entry) -> std::vector<QtMessageRef>& {
      if (!last_context || !same_file(entry)) {
        std::string name = qt_context_name(variant, entry, project.source_locale, locale_id);
        last_context = contexts.index_of(name);
        if (!last_context) {
          // Most projects have one context, or few: the first is given room for every message.
          auto& messages = contexts.try_emplace(std::move(name)).first;
          if (contexts.size() == 1) messages.reserve(expected_messages);
          last_context = contexts.size() - 1;
        }
        last_file = entry.file;
      }
      return contexts.entry(*last_context).second;
    };
    std::size_t count = 0;
    QtMessageScratch scratch;
    // A file written as its messages are made reuses one message's room for all of them.
    QtMessage streamed_message;
    auto append = [&](const FlatEntry& source, const FlatEntry* translation, bool own,
                      const QtSourceText* cached = nullptr) {
      QtMessage fresh;
      QtMessage& message = streamed ? streamed_message : fresh;
      build_qt_message_into(message, source, translation, own, locale_id, locale, target, written, scratch, cached);
      if (variant == QtTsVariant::ContextBased && message.source.empty()) {
        // Without an id, a message of no source text is its context's comment to Qt: one per
        // context is kept, without the comment that names its key.
        push_entry_warning(written, target, locale, source, DiagnosticCode::LossyFunctionCall,
                           {"message '", source.key, "' has an empty source text, which ",
                            target_format_display_name(target.format),
                            " reads as its context's comment: Qt keeps one such message per context, without its key"});
      }
      const FlatEntry& reported = translation != nullptr ? *translation : source;
      if (streamed) {
        streamed->message(message, reported, false);
      } else {
        context_of(source).push_back(QtMessageRef{std::move(message), &reported});
      }
      ++count;
    };
    // The messages in file order, paired first so that each is fetched a few before it is made.
    struct Pair {
      const FlatEntry* source;
      const FlatEntry* translation;
      const QtSourceText* cached;
    };
    std::vector<Pair> pairs;
    if (is_source) {
      pairs.reserve(locale_entries.by_key.size());
      for (const auto& [key, index] : locale_entries.by_key) {
        const FlatEntry* entry = locale_entries.flat[index];
        pairs.push_back({entry, entry, nullptr});
      }
    } else {
      pairs.reserve(source_entries.by_key.size() + locale_entries.by_key.size() / 8);
      std::size_t position = 0;
      for (const auto& [key, index] : source_entries.by_key) {
        pairs.push_back({source_entries.flat[index], locale_entries.find(key, position++),
                         source_texts.empty() ? nullptr : &source_texts[index]});
      }
      position = 0;
      for (const auto& [key, index] : locale_entries.by_key) {
        if (source_entries.find(key, position++) != nullptr) continue;
        const FlatEntry* entry = locale_entries.flat[index];
        pairs.push_back({entry, entry, nullptr});
      }
    }
    const auto each = [&](std::size_t at, auto&& touch) {
      if (at >= pairs.size()) return;
      touch(*pairs[at].source);
      if (pairs[at].translation != nullptr && pairs[at].translation != pairs[at].source) touch(*pairs[at].translation);
    };
    EntryPrefetcher prefetcher;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      prefetcher.ahead(p, each);
      if (p + 6 < pairs.size() && pairs[p + 6].cached != nullptr) {
        __builtin_prefetch(std::string_view(pairs[p + 6].cached->text).data());
      }
      append(*pairs[p].source, pairs[p].translation, is_source, pairs[p].cached);
    }
    LocaleDocument& out = documents[i];
    if (streamed) {
      streamed->end_context();
      streamed->finish();
      written.append(std::move(dropped));
    } else {
      write_qt_document(file, contexts, variant, tag, source_tag, locale, target, written, count);
    }
    out.file = file.finish();
    hand_over_locale_files(sink, i, {&out.file, 1});
    if (hand_over) hand_over->finished(i, false, nullptr, &written);
  });
  for (std::size_t i = 0; i < documents.size(); ++i) {
    LocaleDocument& locale = documents[i];
    if (!hand_over) DiagnosticSink(output.diagnostics).append(locale.written);
    output.files.push_back(std::move(locale.file));
  }
  return output;
}

}  // namespace lingrove
