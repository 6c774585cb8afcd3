// The readers of the JSON dialects of web and mobile libraries: i18next, go-i18n, Vue I18n,
// next-intl, Flutter ARB, Windows RESJSON, Chrome extensions, React Intl and Angular Translate.
// Each reads one file into the catalog of one locale; members are taken in document order and
// companion members (ARB "@key", RESJSON "_key.comment") are found through the object's index.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "importers/dispatch.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/source_readers.h"

namespace lingrove {

// The file's JSON document; a member name repeated in one object keeps its first place and its
// later value, with a warning.
Result<JsonDocument> read_import_json(const ReaderInput& input, std::vector<Diagnostic>& warnings);
// The same, refusing a document that is not an object.
Result<JsonDocument> read_import_json_object(const ReaderInput& input, std::vector<Diagnostic>& warnings);

// A pattern of one select on NUMBER($variable).
Pattern number_select(std::string variable, std::vector<Variant> variants);

// The variable a plural's forms print, for its select to choose on: the first one formatted as a
// number, else one named "count" or "n", else the first printed (the default form looked at
// first); `fallback` when no form prints one. A selector that no form prints reads an argument
// that callers never pass.
std::string plural_form_variable(const std::vector<Variant>& variants, std::string_view fallback);

// The values of one file that no message can hold (lists, numbers, booleans): counted as they
// are passed over, and reported in one warning naming the file, how many there were and the keys
// of the first few.
class UnheldValues {
 public:
  // `kinds` names what was found, for the warning: "string arrays", "sequences".
  explicit UnheldValues(std::string_view kinds) : kinds_(kinds) {}
  void add(std::string_view key) {
    if (count_ < kNamed) names_[count_].assign(key);
    ++count_;
  }
  // Values beyond those named.
  void add_unnamed(std::size_t count) { count_ += count; }
  // Whether the next value added is named in the warning.
  bool names_more() const { return count_ < kNamed; }
  std::size_t count() const { return count_; }
  std::string_view kinds() const { return kinds_; }
  // The values `later` counted, as if they had been added here after these.
  void append(const UnheldValues& later) {
    std::size_t named = 0;
    for (; named < std::min(later.count_, kNamed) && names_more(); ++named) add(later.names_[named]);
    add_unnamed(later.count_ - named);
  }
  // The one warning, when anything was left out.
  void report(const std::filesystem::path& file, std::vector<Diagnostic>& warnings) const;

 private:
  static constexpr std::size_t kNamed = 3;
  std::string_view kinds_;
  std::string names_[kNamed];
  std::size_t count_ = 0;
};

// Counts into `unheld` every array, number and boolean among the members that flattening an
// object into string leaves passes over ("$comment" and "@@..." members aside), nested objects
// included; with `nested` false only the object's own members are looked at.
// Members whose name begins with `companion` (ARB's "@", RESJSON's "_") are a message's metadata.
void count_unheld_json_values(const JsonObject& object, std::string_view prefix, bool nested, UnheldValues& unheld,
                              std::string_view companion = {});

// The one warning for the arrays, numbers and booleans of a JSON file of messages.
void warn_unheld_json_values(const ReaderInput& input, const JsonObject& object, bool nested,
                             std::vector<Diagnostic>& warnings, std::string_view companion = {});

// "apple_one" as ("apple", "one"); none for a key without a plural category suffix.
std::optional<std::pair<std::string_view, std::string_view>> split_i18next_plural_key(std::string_view key);

struct GoI18nReadMessage {
  Pattern pattern;
  std::optional<std::string> comment;
};
// One go-i18n message: a string, or an object of plural forms, "translation" and "description".
std::optional<GoI18nReadMessage> read_go_i18n_message(const JsonValue& value);

// Every string leaf as (dotted key, value); only "$comment" members are passed over. The values
// view the document.
void flatten_json_object(const JsonObject& object, std::string_view prefix, FlattenedStrings& out);

// A Chrome message text: "$name$" placeholders (lower-cased), "$$" a dollar sign. With the
// message's "placeholders" object, a placeholder whose content is literal text ("</a>") is that
// text, and one whose content is an argument ("$1") a variable named after the placeholder.
Pattern parse_chrome_message(std::string_view text, const JsonValue* placeholders = nullptr);

Result<void> import_next_intl(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_i18next(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_go_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                 std::vector<Diagnostic>& warnings);
Result<void> import_vue_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings);
Result<void> import_flutter_arb(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_resjson(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_chrome_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_react_intl_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings);
Result<void> import_angular_translate_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                           std::vector<Diagnostic>& warnings);

}  // namespace lingrove
