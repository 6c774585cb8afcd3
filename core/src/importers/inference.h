// Reading locales and namespaces from the layout of an imported tree: "fr.lproj/Localizable.strings",
// "res/values-pt-rBR/strings.xml", "locales/de/app.json", "app_pt_BR.properties", "messages.de.yaml".
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

// The canonical tag one piece of text names (a directory, a file-name part, a header cell, a
// top-level key); none for generic words such as "values" or "strings", for texts of 25 bytes or
// more and for lone subtags that are neither two letters nor a known language.
std::optional<std::string> locale_from_segment(std::string_view text);

// The locale of an Android qualifier, the text after "values-": "pt-rBR", "b+sr+Latn", "de-land".
std::optional<std::string> locale_from_values_qualifier(std::string_view qualifier);

// The locale of an Apple localisation directory's name before ".lproj", including the English
// language names of old projects ("English", "German", "TraditionalChinese").
std::optional<std::string> locale_from_lproj(std::string_view name);

// The locale a path names: its directories from the nearest outwards, then its file stem.
std::optional<std::string> locale_from_path(const std::filesystem::path& path);

// The locale the directories of `directories` name, the nearest first. `base` is set when a
// base localisation directory ("Base.lproj") comes first: its files have no locale of their own.
std::optional<std::string> locale_from_directories(const std::filesystem::path& directories, bool& base);

// One of the generic words ("app", "values", "strings", ...) that never name a locale.
bool is_generic_word(std::string_view text);

// The namespace of a file: its stem without a locale part, in lower case ("messages" by default).
std::string namespace_from_file(const std::filesystem::path& path);

// ASCII letters lower-cased, digits and '-' kept, everything else '_'.
void push_namespace_chars(std::string_view text, std::string& out);
// ASCII letters, digits and '_' kept, everything else '-'.
void push_slug_chars(std::string_view text, std::string& out);

// Paths compare component by component.
using PathSet = std::set<std::filesystem::path>;
// The paths whose extension is "strings" in any letter case, each with the extension removed.
PathSet collect_strings_files(const std::vector<std::filesystem::path>& paths);

// The file name without its last extension, as namespace_from_file takes it; none without a name.
std::optional<std::string> file_stem_text(const std::filesystem::path& path);

// A locale as a file declares it (ARB "@@locale", XLIFF and Qt language attributes, a PO
// "Language", a String Catalog's languages) or a gettext file name spells it, made a BCP 47 tag
// text: '_' read as '-', a gettext charset suffix dropped ("de_DE.UTF-8"), a gettext modifier as
// the script or variant it names ("sr@latin" sr-Latn, "en@shaw" en-Shaw, "ca@valencia"
// ca-valencia). Not yet canonical: catalog_for_locale and canonicalize_locale take it from here.
std::string declared_locale_text(std::string_view text);
// The same, canonical; none when the text names no locale.
std::optional<std::string> declared_locale(std::string_view text);

}  // namespace lingrove
