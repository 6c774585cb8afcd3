// The output formats a target can have, the syntax of source catalogues and the Android plural
// style. A format's number is its position in the fixed order below: the emitter dispatch and the
// import dispatch select by it, and the list of accepted names follows it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

enum class TargetFormat : std::uint8_t {
  Fluent = 0,
  RustKeys = 1,
  AppleXcstrings = 2,
  AppleStrings = 3,
  AppleXcloc = 4,
  ApplePlist = 5,
  AndroidXml = 6,
  FlutterArb = 7,
  Csv = 8,
  Tsv = 9,
  IcuV1 = 10,
  IcuV2 = 11,
  I18next = 12,
  NextIntl = 13,
  GettextPo = 14,
  XliffV1 = 15,
  XliffV2 = 16,
  XliffV21 = 17,
  XliffV22 = 18,
  QtTsId = 19,
  QtTsContext = 20,
  WindowsResjson = 21,
  WindowsRc = 22,
  WixWxl = 23,
  WpfXaml = 24,
  DotnetResx = 25,
  WindowsResw = 26,
  MozillaDtd = 27,
  GoI18nJson = 28,
  GoI18nToml = 29,
  ComposeResources = 30,
  VueI18nJson = 31,
  VueI18nYaml = 32,
  JavaProperties = 33,
  Yaml = 34,
  RubyI18n = 35,
  PhpArray = 36,
  LaravelJson = 37,
  GettextPot = 38,
  Toml = 39,
  ChromeJson = 40,
  ReactIntlJson = 41,
  AngularTranslateJson = 42,
  NetteNeon = 43
};

inline constexpr std::size_t kTargetFormatCount = 44;

// Every format, in number order.
const std::array<TargetFormat, kTargetFormatCount>& all_target_formats();

// The configuration name (lower snake case), as written in lingrove.toml and in JSON.
std::string_view target_format_name(TargetFormat format);
// The human-readable label that warnings use, such as "Fluent (.ftl)".
std::string_view target_format_display_name(TargetFormat format);
// Exact, case-sensitive match against the configuration names.
std::optional<TargetFormat> target_format_from_str(std::string_view name);

enum class SourceFormat : std::uint8_t {
  IcuV2 = 0,
  Fluent = 1,
};

// "icu_v2" or "fluent".
std::string_view source_format_name(SourceFormat format);
std::optional<SourceFormat> source_format_from_str(std::string_view name);
// "IcuV2" or "Fluent", the spelling used in log events.
std::string_view source_format_log_name(SourceFormat format);
// The file extension of the format's catalogues, without the dot: "mf2" or "ftl".
std::string_view source_format_extension(SourceFormat format);

enum class AndroidPluralStyle : std::uint8_t {
  Icu = 0,
  PluralsXml = 1,
};

std::string_view android_plural_style_name(AndroidPluralStyle style);
std::optional<AndroidPluralStyle> android_plural_style_from_str(std::string_view name);

// The source include patterns used when a project lists none: "**/*.mf2" or "**/*.ftl".
std::vector<std::string> default_include_globs(SourceFormat format);

}  // namespace lingrove
