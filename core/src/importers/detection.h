// Which format an imported file is read as, from its extension and a look at its text, and the
// locales the text names for itself. Pure functions of the path, extension and text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/readers/json_reader.h"
#include "model/target_format.h"

namespace lingrove {

struct FormatDetection {
  // As found; the scan canonicalises them and drops duplicates and invalid ones.
  std::vector<std::string> locale_hints;
  TargetFormat format = TargetFormat::Fluent;
  std::optional<std::string> source_locale;
  friend bool operator==(const FormatDetection&, const FormatDetection&) = default;
};

// `extension` is lower-cased ASCII. Nothing when the file is no catalogue of any format. With
// `parse`, a document read to detect the format is handed over there, for the reader.
std::optional<FormatDetection> detect_file_format(const std::filesystem::path& path, std::string_view extension,
                                                  std::string_view text, std::unique_ptr<KeptParse>* parse = nullptr);

// Whether the extension has a detection at all ("json", "strings", ...).
bool is_importable_extension(std::string_view extension);

// Configuration files of tools that share an importable extension (package.json, tsconfig.json,
// Cargo.toml, pubspec.yaml, ...): never catalogues. `name` is the file name.
bool is_tool_file(std::string_view name);

std::optional<FormatDetection> detect_json_kind(std::string_view text, std::unique_ptr<KeptParse>* parse = nullptr);
std::optional<FormatDetection> detect_yaml_kind(std::string_view text);
std::optional<FormatDetection> detect_xliff_version(std::string_view text);
std::optional<FormatDetection> detect_xcstrings_locales(std::string_view text);
std::optional<FormatDetection> detect_arb_locale(std::string_view text);
std::optional<FormatDetection> detect_php_array(std::string_view text);
std::optional<FormatDetection> detect_wxl_culture(std::string_view text);
std::optional<FormatDetection> detect_csv_locales(std::string_view text, char delimiter, TargetFormat format);
std::optional<FormatDetection> detect_xml_kind(std::string_view text, const std::filesystem::path& path);
std::optional<FormatDetection> detect_qt_ts(std::string_view text);

// The trimmed value of the first `name="..."` in the text (a plain search, no XML parsing).
std::optional<std::string> find_xml_attribute_value(std::string_view text, std::string_view name);

// The name of the document's root element, past the declaration, comments, processing
// instructions and the document type; none when the text does not start as XML.
std::optional<std::string_view> xml_root_element(std::string_view text);

bool has_double_brace_placeholder(std::string_view text);

struct JsonSyntaxFeatures {
  bool plural_suffix = false;
  bool any_string = false;
  bool mf2_syntax = false;
  bool double_braces = false;
  bool icu_syntax = false;
  bool pipes = false;
  bool laravel_placeholders = false;
  bool nested = false;
};
void scan_json_syntax_features(const JsonObject& object, std::size_t depth, JsonSyntaxFeatures& features);

// Tables and arrays nested deeper than this in a TOML file are not read (the reader recurses).
inline constexpr std::size_t kMaxTomlNesting = 64;

}  // namespace lingrove
