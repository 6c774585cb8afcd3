/*
 * Translates the format enums to and from the strings that stand for them, and supplies default
 * include patterns. A constant table holds one row per target format, with each row at the index
 * equal to its enum number. Lookups by format index straight into that table, while lookups by
 * name scan it and give an empty optional when nothing matches. The source format and the plural
 * style have two values each, so a comparison decides them without a table. The views returned
 * point at string literals and stay valid for the whole program.
 */
#include "model/target_format.h"

namespace lingrove {
namespace {

// Views rather than owning strings let the whole table be a compile-time constant.
struct FormatRow {
  TargetFormat format;
  std::string_view name;
  std::string_view display_name;
};

// Row order matters: the row at index i must hold the format numbered i, because the name lookups
// index by enum value and don't look at the row's format field. AndroidXml is 6, so it sits in the
// seventh row. Swapping two rows would still compile, yet each format would report the other's
// name. Extra rows fail to compile, but a missing one leaves a zeroed row at the end with empty
// names.
constexpr std::array<FormatRow, kTargetFormatCount> kFormats = {{
    {TargetFormat::Fluent, "fluent", "Fluent (.ftl)"},
    {TargetFormat::RustKeys, "rust_keys", "Rust Keys (.rs)"},
    {TargetFormat::AppleXcstrings, "apple_xcstrings", "Apple String Catalog (.xcstrings)"},
    {TargetFormat::AppleStrings, "apple_strings", "Apple Strings (.strings/.stringsdict)"},
    {TargetFormat::AppleXcloc, "apple_xcloc", "Apple Xcode Catalog (.xcloc)"},
    {TargetFormat::ApplePlist, "apple_plist", "Apple Property List (.plist)"},
    {TargetFormat::AndroidXml, "android_xml", "Android XML (strings.xml)"},
    {TargetFormat::FlutterArb, "flutter_arb", "Flutter ARB (.arb)"},
    {TargetFormat::Csv, "csv", "CSV (.csv)"},
    {TargetFormat::Tsv, "tsv", "TSV (.tsv)"},
    {TargetFormat::IcuV1, "icu_v1", "ICU MessageFormat v1"},
    {TargetFormat::IcuV2, "icu_v2", "ICU MessageFormat v2"},
    {TargetFormat::I18next, "i18next", "i18next (.json)"},
    {TargetFormat::NextIntl, "next_intl", "next-intl (.json)"},
    {TargetFormat::GettextPo, "gettext_po", "GNU gettext (.po)"},
    {TargetFormat::XliffV1, "xliff_v1", "XLIFF 1.2 (.xlf)"},
    {TargetFormat::XliffV2, "xliff_v2", "XLIFF 2.0 (.xlf)"},
    {TargetFormat::XliffV21, "xliff_v21", "XLIFF 2.1 (.xlf)"},
    {TargetFormat::XliffV22, "xliff_v22", "XLIFF 2.2 (.xlf)"},
    {TargetFormat::QtTsId, "qt_ts_id", "Qt Linguist ID-based (.ts)"},
    {TargetFormat::QtTsContext, "qt_ts_context", "Qt Linguist Context-based (.ts)"},
    {TargetFormat::WindowsResjson, "windows_resjson", "Windows RESJSON (.resjson)"},
    {TargetFormat::WindowsRc, "windows_rc", "Windows RC (.rc)"},
    {TargetFormat::WixWxl, "wix_wxl", "WiX Localization (.wxl)"},
    {TargetFormat::WpfXaml, "wpf_xaml", "WPF XAML (.xaml)"},
    {TargetFormat::DotnetResx, "dotnet_resx", ".NET RESX (.resx)"},
    {TargetFormat::WindowsResw, "windows_resw", "Windows RESW (.resw)"},
    {TargetFormat::MozillaDtd, "mozilla_dtd", "Mozilla DTD (.dtd)"},
    {TargetFormat::GoI18nJson, "go_i18n_json", "Go go-i18n (.json)"},
    {TargetFormat::GoI18nToml, "go_i18n_toml", "Go go-i18n (.toml)"},
    {TargetFormat::ComposeResources, "compose_resources", "Compose Resources (.xml)"},
    {TargetFormat::VueI18nJson, "vue_i18n_json", "Vue I18n (.json)"},
    {TargetFormat::VueI18nYaml, "vue_i18n_yaml", "Vue I18n (.yaml)"},
    {TargetFormat::JavaProperties, "java_properties", "Java Properties (.properties)"},
    {TargetFormat::Yaml, "yaml", "YAML (.yaml/.yml)"},
    {TargetFormat::RubyI18n, "ruby_i18n", "Ruby i18n (.yml)"},
    {TargetFormat::PhpArray, "php_array", "PHP Arrays (.php)"},
    {TargetFormat::LaravelJson, "laravel_json", "Laravel JSON (.json)"},
    {TargetFormat::GettextPot, "gettext_pot", "GNU gettext Template (.pot)"},
    {TargetFormat::Toml, "toml", "TOML (.toml)"},
    {TargetFormat::ChromeJson, "chrome_json", "Chrome Extension JSON (.json)"},
    {TargetFormat::ReactIntlJson, "react_intl_json", "React Intl JSON (.json)"},
    {TargetFormat::AngularTranslateJson, "angular_translate_json", "Angular Translate JSON (.json)"},
    {TargetFormat::NetteNeon, "nette_neon", "Nette NEON (.neon)"},
}};

}  // namespace

// The list is derived from the table on the first call, so the two can't drift apart.
// Initialisation of a local static is thread-safe, and later calls return a reference to the same
// array.
const std::array<TargetFormat, kTargetFormatCount>& all_target_formats() {
  static const std::array<TargetFormat, kTargetFormatCount> formats = [] {
    std::array<TargetFormat, kTargetFormatCount> out{};
    for (std::size_t i = 0; i < kFormats.size(); ++i) out[i] = kFormats[i].format;
    return out;
  }();
  return formats;
}

// Constant time, with no bounds check: the value must be one of the declared enumerators, so an
// integer read from elsewhere has to be validated before it is cast.
std::string_view target_format_name(TargetFormat format) {
  return kFormats[static_cast<std::size_t>(format)].name;
}

// Has the same precondition and the same dependence on row order as the name lookup above.
std::string_view target_format_display_name(TargetFormat format) {
  return kFormats[static_cast<std::size_t>(format)].display_name;
}

// A linear scan is enough for 44 short names. An empty name finds nothing, since no row has an
// empty one.
std::optional<TargetFormat> target_format_from_str(std::string_view name) {
  for (const auto& row : kFormats) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

// The spellings must match those parsed by source_format_from_str, or a written name could not be
// read back.
std::string_view source_format_name(SourceFormat format) {
  return format == SourceFormat::Fluent ? "fluent" : "icu_v2";
}

std::optional<SourceFormat> source_format_from_str(std::string_view name) {
  if (name == "icu_v2") return SourceFormat::IcuV2;
  if (name == "fluent") return SourceFormat::Fluent;
  return std::nullopt;
}

std::string_view source_format_log_name(SourceFormat format) {
  return format == SourceFormat::Fluent ? "Fluent" : "IcuV2";
}

// default_include_globs spells the same extensions in its patterns, so a change here has to be
// made there too.
std::string_view source_format_extension(SourceFormat format) {
  return format == SourceFormat::Fluent ? "ftl" : "mf2";
}

std::string_view android_plural_style_name(AndroidPluralStyle style) {
  return style == AndroidPluralStyle::PluralsXml ? "plurals_xml" : "icu";
}

// Exact match, as for the other names: "plurals" is rejected rather than taken as a prefix of
// "plurals_xml".
std::optional<AndroidPluralStyle> android_plural_style_from_str(std::string_view name) {
  if (name == "icu") return AndroidPluralStyle::Icu;
  if (name == "plurals_xml") return AndroidPluralStyle::PluralsXml;
  return std::nullopt;
}

// The braces build a vector of exactly one pattern, and the caller owns the copy.
std::vector<std::string> default_include_globs(SourceFormat format) {
  return {format == SourceFormat::Fluent ? "**/*.ftl" : "**/*.mf2"};
}

}  // namespace lingrove
