// Qt Linguist translation files (TS 2.1): one message per source entry, its translation as one
// text or as the numerus forms the locale's language has in Qt, with %1, %2, ... for variables and
// %n for the number the form is chosen by.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/emitters.h"
#include "emitters/placeholders.h"
#include "emitters/shared.h"
#include "model/diagnostic.h"
#include "model/locale_id.h"

namespace lingrove {

struct QtFinished {
  std::string text;
  friend bool operator==(const QtFinished&, const QtFinished&) = default;
};
struct QtUnfinished {
  friend bool operator==(const QtUnfinished&, const QtUnfinished&) = default;
};
struct QtNumerus {
  std::vector<std::string> forms;
  friend bool operator==(const QtNumerus&, const QtNumerus&) = default;
};
struct QtNumerusUnfinished {
  std::size_t count = 0;
  friend bool operator==(const QtNumerusUnfinished&, const QtNumerusUnfinished&) = default;
};
using QtTranslation = std::variant<QtFinished, QtUnfinished, QtNumerus, QtNumerusUnfinished>;

// The id and comment are views of the entries the message is made from, which must outlive it.
struct QtMessage {
  QtTranslation translation;
  std::string_view id;
  std::string source;
  std::optional<std::string_view> comment;
};

// One numerus form of a language in Qt's order: the plural categories whose text it takes, the
// first one present winning.
struct NumerusSlot {
  std::array<std::string_view, 2> candidates;
  std::size_t count = 1;
};
using NumerusRow = std::span<const NumerusSlot>;

// Qt's forms for a language subtag (two letters; any other takes the two forms one, other).
NumerusRow qt_numerus_slots(std::string_view language);

// Texts of a plural translation by category: zero, one, two, few, many, other.
using QtCategoryTexts = std::array<std::optional<std::string>, 6>;
// Index of a plural category name in QtCategoryTexts, or none.
std::optional<std::size_t> plural_category_index(std::string_view category);

// One text per slot: its first candidate the map holds, else the fallback.
std::vector<std::string> fill_numerus_slots(NumerusRow row, const QtCategoryTexts& categories,
                                            std::string_view fallback);

// Numbers the names from 1 in list order, skipping the plural operand.
VariablePositions qt_variable_map(std::span<const std::string> names, std::optional<std::string_view> plural_operand);

// A message without plural forms: its first select (not a plural one) reduced to its default
// variant with an UnsupportedSelector warning.
std::string render_qt_message(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                              const VariablePositions& variables, DiagnosticSink diagnostics);

QtMessage build_qt_message(const FlatEntry& source, const FlatEntry* translation, bool is_source,
                           const LocaleId& locale_id, std::string_view locale, const TargetConfig& target,
                           DiagnosticSink diagnostics);

// The locale's tag with "_" for "-": en, pt_BR, zh_Hant_TW.
std::string qt_language_tag(const LocaleId& locale);

// The context of an entry: "" for ID-based files; else its file's stem, or "messages" when there
// is none or it names a locale.
std::string qt_context_name(QtTsVariant variant, const FlatEntry& entry, const LocaleId& source_locale,
                            const LocaleId& locale);

}  // namespace lingrove
