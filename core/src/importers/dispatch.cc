#include "importers/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "importers/readers/apple_formats.h"
#include "importers/ascii.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/po_reader.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/source_readers.h"
#include "importers/readers/xml_formats.h"
#include "model/locale_id.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

using Reader = Result<void> (*)(const ReaderInput&, NamespaceCatalogs&, std::vector<Diagnostic>&);

// The reader of a format; null where this build has none yet.
Reader reader_for(TargetFormat format) {
  switch (format) {
    case TargetFormat::Fluent:
      return import_fluent;
    case TargetFormat::IcuV1:
      return import_icu_v1_json;
    case TargetFormat::IcuV2:
      return import_icu_v2;
    case TargetFormat::FlutterArb:
      return import_flutter_arb;
    case TargetFormat::I18next:
      return import_i18next;
    case TargetFormat::NextIntl:
      return import_next_intl;
    case TargetFormat::WindowsResjson:
      return import_resjson;
    case TargetFormat::GoI18nJson:
      return import_go_i18n_json;
    case TargetFormat::VueI18nJson:
      return import_vue_i18n_json;
    case TargetFormat::ChromeJson:
      return import_chrome_json;
    case TargetFormat::ReactIntlJson:
      return import_react_intl_json;
    case TargetFormat::AngularTranslateJson:
      return import_angular_translate_json;
    case TargetFormat::AndroidXml:
      return import_android_xml;
    case TargetFormat::ComposeResources:
      return import_compose_resources;
    case TargetFormat::QtTsId:
      return import_qt_ts;
    case TargetFormat::QtTsContext:
      return import_qt_ts;
    case TargetFormat::XliffV1:
      return import_xliff;
    case TargetFormat::XliffV2:
      return import_xliff;
    case TargetFormat::XliffV21:
      return import_xliff;
    case TargetFormat::XliffV22:
      return import_xliff;
    case TargetFormat::WixWxl:
      return import_wix_wxl;
    case TargetFormat::WpfXaml:
      return import_wpf_xaml;
    case TargetFormat::DotnetResx:
      return import_resx;
    case TargetFormat::WindowsResw:
      return import_resx;
    case TargetFormat::AppleXcstrings:
      return import_apple_xcstrings;
    case TargetFormat::AppleStrings:
      return import_apple_strings;
    case TargetFormat::AppleXcloc:
      return import_apple_xcloc;
    case TargetFormat::ApplePlist:
      return import_apple_plist;
    case TargetFormat::GettextPo:
      return import_gettext_po;
    case TargetFormat::GettextPot:
      return import_gettext_pot;
    case TargetFormat::Csv:
      return import_csv_file;
    case TargetFormat::Tsv:
      return import_tsv_file;
    case TargetFormat::JavaProperties:
      return import_java_properties;
    case TargetFormat::Toml:
      return import_toml;
    case TargetFormat::GoI18nToml:
      return import_go_i18n_toml;
    case TargetFormat::Yaml:
      return import_yaml_file;
    case TargetFormat::RubyI18n:
      return import_ruby_i18n;
    case TargetFormat::VueI18nYaml:
      return import_vue_i18n_yaml;
    case TargetFormat::NetteNeon:
      return import_nette_neon;
    case TargetFormat::PhpArray:
      return import_php_array;
    case TargetFormat::LaravelJson:
      return import_laravel_json;
    case TargetFormat::WindowsRc:
      return import_windows_rc;
    case TargetFormat::MozillaDtd:
      return import_mozilla_dtd;
    case TargetFormat::RustKeys:
      return nullptr;
  }
  return nullptr;
}

// Formats whose reader takes no text: it reads the path (a bundle directory) itself.
bool reads_path_itself(TargetFormat format) { return format == TargetFormat::AppleXcloc; }

// PO and POT files name their charset in their header: their readers decode the bytes themselves.
bool reads_raw_bytes(TargetFormat format) {
  return format == TargetFormat::GettextPo || format == TargetFormat::GettextPot;
}

// How a file's messages join those read before it: the Fluent and .mf2 readers replace an entry
// whole; every other reader stores through insert_imported_message.
enum class MergeRule : std::uint8_t { Imported, Whole };

MergeRule merge_rule(const ImportInput& input) {
  if (input.format == TargetFormat::Fluent) return MergeRule::Whole;
  if (input.format == TargetFormat::IcuV2 && import_text::equals_ignoring_case(input.path.extension().string(), ".mf2")) {
    return MergeRule::Whole;
  }
  return MergeRule::Imported;
}

// A reader's error with the file named in it, so that the user knows which of many files failed.
CoreError naming_file(CoreError error, const std::filesystem::path& path) {
  const std::string name = display(path);
  if (error.kind() == CoreErrorKind::Io || error.text().find(name) != std::string::npos) return error;
  const std::string text = fmt::format("{}: {}", name, error.text());
  switch (error.kind()) {
    case CoreErrorKind::Json: return CoreError::json(text);
    case CoreErrorKind::Xml: return CoreError::xml(text);
    case CoreErrorKind::Csv: return CoreError::csv(text);
    case CoreErrorKind::Plist: return CoreError::plist(text);
    case CoreErrorKind::InvalidConfig: return CoreError::invalid_config(text);
    default: return error;
  }
}

// Drops NUL characters (a JSON or properties "\u0000") from a pattern's text; they cannot be
// written into a catalogue.
bool drop_nul(Pattern& pattern) {
  bool dropped = false;
  for (PatternElement& element : pattern) {
    if (Text* text = element.get_if<Text>()) {
      if (text->value.find('\0') != std::string::npos) {
        erase(text->value, '\0');
        dropped = true;
      }
    } else if (StringLiteral* literal = element.get_if<StringLiteral>()) {
      if (literal->value.find('\0') != std::string::npos) {
        erase(literal->value, '\0');
        dropped = true;
      }
    } else if (Select* select = element.get_if<Select>()) {
      for (Variant& variant : select->variants) dropped = drop_nul(variant.value) || dropped;
    } else if (Match* match = element.get_if<Match>()) {
      for (MatchVariant& variant : match->variants) dropped = drop_nul(variant.value) || dropped;
    }
  }
  return dropped;
}

bool drop_nul_of_message(Message& message) {
  bool dropped = message.value && drop_nul(*message.value);
  for (auto& [name, pattern] : message.attributes) dropped = drop_nul(pattern) || dropped;
  if (message.comment && message.comment->find('\0') != std::string::npos) {
    std::string kept(*message.comment);
    std::erase(kept, '\0');
    message.comment = kept;
    dropped = true;
  }
  return dropped;
}

// Messages per task of the pass over a large catalogue: it touches every text of the file.
constexpr std::size_t kNulCheckRun = 16384;

void drop_nul_characters(NamespaceCatalogs& catalogs, const std::filesystem::path& path,
                         std::vector<Diagnostic>& warnings) {
  for (auto& [locale, catalog] : catalogs) {
    // Where NUL characters were dropped, in message order.
    const std::size_t count = catalog.messages.size();
    std::vector<std::vector<std::uint32_t>> dropped((count + kNulCheckRun - 1) / kNulCheckRun);
    const auto check = [&](std::size_t run) {
      const std::size_t end = std::min(count, (run + 1) * kNulCheckRun);
      for (std::size_t i = run * kNulCheckRun; i < end; ++i) {
        if (drop_nul_of_message(catalog.messages.entry(i).second)) dropped[run].push_back(static_cast<std::uint32_t>(i));
      }
    };
    if (dropped.size() > 1) {
      parallel_for(dropped.size(), check);
    } else if (!dropped.empty()) {
      check(0);
    }
    for (const std::vector<std::uint32_t>& run : dropped) {
      for (std::uint32_t i : run) {
        const std::string_view key = catalog.messages.entry(i).first;
        Diagnostic warning = Diagnostic::warning(
            DiagnosticCode::SyntaxError, fmt::format("NUL character dropped from the text of '{}'", key));
        warning.locale = locale.to_string();
        warning.message_id = key;
        warning.file = path;
        warnings.push_back(std::move(warning));
      }
    }
  }
}

struct FileResult {
  std::optional<CoreError> error;
  NamespaceCatalogs catalogs;
  std::vector<Diagnostic> warnings;
  // The source texts a gettext file's msgids give.
  NamespaceCatalogs source_texts;
};

// Formats whose files name their locales inside: the locale they are given is a fallback only.
bool locale_is_fallback(TargetFormat format) {
  switch (format) {
    case TargetFormat::XliffV1:
    case TargetFormat::XliffV2:
    case TargetFormat::XliffV21:
    case TargetFormat::XliffV22:
    case TargetFormat::AppleXcstrings:
    case TargetFormat::AppleXcloc:
    case TargetFormat::Csv:
    case TargetFormat::Tsv:
    case TargetFormat::RubyI18n:
      return true;
    default:
      return false;
  }
}

struct ReadSettings {
  std::string_view source_locale;
  SourceFormat source_format;
  bool source_locale_given;
  // No file is known to hold the source locale: gettext readers gather their msgids' texts.
  bool gather_source_texts;
};

FileResult read_one(const ImportInput& input, const ReadSettings& settings) {
  const std::string_view source_locale = settings.source_locale;
  const SourceFormat source_format = settings.source_format;
  FileResult result;
  const Reader reader = reader_for(input.format);
  if (reader == nullptr) {
    result.error = CoreError::invalid_config(
        fmt::format("cannot import {}: this build has no reader for {} ({}) files yet", display(input.path),
                    target_format_display_name(input.format), target_format_name(input.format)));
    return result;
  }
  std::string locale;
  if (input.locale) {
    locale = *input.locale;
  } else if (auto from_path = locale_from_path(input.path)) {
    locale = std::move(*from_path);
  } else {
    locale = std::string(source_locale);
  }
  if (input.format == TargetFormat::GettextPot) locale = std::string(source_locale);
  ImportText text;
  std::unique_ptr<KeptParse> kept_parse;
  if (!reads_path_itself(input.format)) {
    ImportFileStamp stamp;
    const ImportTextKind kind = reads_raw_bytes(input.format)                     ? ImportTextKind::Bytes
                                : input.format == TargetFormat::JavaProperties ? ImportTextKind::Properties
                                                                               : ImportTextKind::Text;
    auto read = read_import_file_as(input.path, kind, stamp, kind == ImportTextKind::Text ? &kept_parse : nullptr);
    if (!read) {
      result.error = CoreError::io(input.path, read.error().reason);
      return result;
    }
    text = std::move(*read);
  }
  const SharedPath file(input.path);
  ReaderInput reader_input{input.path, file, text, locale, source_format};
  reader_input.source_locale = source_locale;
  reader_input.source_locale_given = settings.source_locale_given;
  reader_input.kept_parse = &kept_parse;
  // The text goes when the reader returns.
  reader_input.text_releasable = true;
  reader_input.text_checked_utf8 = text.checked_utf8();
  if (settings.gather_source_texts && input.format == TargetFormat::GettextPo) {
    reader_input.source_texts = &result.source_texts;
  }
  // These readers make every text of a message from the document's strings alone: where the text
  // gives no string a NUL character, no message holds one, and the pass that drops them is spared.
  // Asked before reading, which gives the text back as it goes.
  const bool nul_free = (input.format == TargetFormat::I18next || input.format == TargetFormat::AngularTranslateJson) &&
                        !json_text_may_hold_nul(text);
  Result<void> read = reader(reader_input, result.catalogs, result.warnings);
  if (!read) {
    result.error = naming_file(std::move(read).error(), input.path);
    return result;
  }
  if (!nul_free) drop_nul_characters(result.catalogs, input.path, result.warnings);
  return result;
}

// A key that a file of the same namespace and locale gave before keeps its place and takes the
// later text; a text that differs is lost, and the warning names both files.
Diagnostic replaced_text_warning(std::string_view key, const LocaleId& locale, const Message& earlier,
                                 const std::filesystem::path& later) {
  const std::string earlier_file = earlier.file ? display(*earlier.file) : std::string("an earlier file");
  Diagnostic warning = Diagnostic::warning(
      DiagnosticCode::BundleValidation,
      fmt::format("key '{}' of {} is given again by {}, whose text replaces the first one ({})", key, earlier_file,
                  display(later), locale.to_string()));
  warning.locale = locale.to_string();
  warning.message_id = std::string(key);
  warning.file = later;
  return warning;
}

bool same_value(const Message& a, const Message& b) {
  if (!a.value || !b.value) return a.value.has_value() == b.value.has_value();
  return *a.value == *b.value;
}

void merge_file(NamespaceCatalogs& into, NamespaceCatalogs&& from, MergeRule rule, const std::filesystem::path& path,
                std::vector<Diagnostic>& warnings) {
  for (auto& [locale, catalog] : from) {
    auto [target, created] = into.try_emplace(locale);
    if (created) {
      target = std::move(catalog);
      continue;
    }
    for (std::string& comment : catalog.resource_comments) target.resource_comments.push_back(std::move(comment));
    for (auto& [id, term] : catalog.terms) target.terms.insert_or_assign(id, std::move(term));
    for (auto& [id, message] : catalog.messages) {
      auto [held, inserted] = target.messages.try_emplace(id);
      if (inserted) {
        held = std::move(message);
        continue;
      }
      if (!same_value(held, message)) warnings.push_back(replaced_text_warning(id, locale, held, path));
      if (rule == MergeRule::Whole) {
        held = std::move(message);
        continue;
      }
      held.value = std::move(message.value);
      if (!held.comment) held.comment = std::move(message.comment);
    }
  }
}

// The msgid texts of gettext files, for a namespace that no file of the source locale fills:
// each key once, the first file's text kept.
void merge_source_texts(NamespaceCatalogs& into, NamespaceCatalogs&& from) {
  for (auto& [locale, catalog] : from) {
    auto [target, created] = into.try_emplace(locale);
    if (created) {
      target = std::move(catalog);
      continue;
    }
    for (auto& [id, message] : catalog.messages) {
      auto [held, inserted] = target.messages.try_emplace(id);
      if (inserted) held = std::move(message);
    }
  }
}

}  // namespace

bool has_import_reader(TargetFormat format) { return reader_for(format) != nullptr; }

Result<ImportedCatalogs> import_files(const std::vector<ImportInput>& files, std::string_view source_locale,
                                      SourceFormat source_format, bool source_locale_given) {
  ImportedCatalogs result;
  std::vector<const ImportInput*> wanted;
  wanted.reserve(files.size());
  const std::optional<std::string> source_canonical = [&]() -> std::optional<std::string> {
    auto canonical = canonicalize_locale(source_locale);
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
  }();
  // Whether a file is known, before reading, to hold the source locale (a template always does).
  bool source_file_known = false;
  for (const ImportInput& input : files) {
    if (input.format == TargetFormat::RustKeys) continue;
    if (std::find(result.formats.begin(), result.formats.end(), input.format) == result.formats.end()) {
      result.formats.push_back(input.format);
    }
    if (input.format == TargetFormat::GettextPot) source_file_known = true;
    if (input.locale && source_canonical && !locale_is_fallback(input.format)) {
      const auto canonical = canonicalize_locale(*input.locale);
      if (canonical && *canonical == *source_canonical) source_file_known = true;
    }
    wanted.push_back(&input);
  }
  const ReadSettings settings{source_locale, source_format, source_locale_given, !source_file_known};
  std::vector<FileResult> read(wanted.size());
  parallel_for(wanted.size(), [&](std::size_t i) { read[i] = read_one(*wanted[i], settings); });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (read[i].error) return std::move(*read[i].error);
  }
  // By namespace: the msgid texts of its gettext files.
  OrderedMap<NamespaceCatalogs> source_texts;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const ImportInput& input = *wanted[i];
    std::string namespace_name;
    if (input.namespace_name && !trim_unicode_white_space(*input.namespace_name).empty()) {
      namespace_name = *input.namespace_name;
    } else {
      namespace_name = namespace_from_file(input.path);
    }
    if (!read[i].source_texts.empty()) {
      merge_source_texts(source_texts.try_emplace(namespace_name).first, std::move(read[i].source_texts));
    }
    NamespaceCatalogs& catalogs = result.catalogs.try_emplace(std::move(namespace_name)).first;
    merge_file(catalogs, std::move(read[i].catalogs), merge_rule(input), input.path, result.warnings);
    for (Diagnostic& warning : read[i].warnings) result.warnings.push_back(std::move(warning));
    read[i] = FileResult{};
  }
  // gettext trees rarely hold a catalogue of the source language: the msgids are its texts. Where
  // any file of the source locale was read, the source locale is a language of the tree's own
  // files, and the msgids (in whatever language they are) are not its texts.
  bool source_read = false;
  for (const auto& [namespace_name, texts] : source_texts) {
    for (const auto& [locale, catalog] : texts) {
      for (const auto& [other_name, catalogs] : result.catalogs) source_read = source_read || catalogs.contains(locale);
    }
  }
  if (!source_read) {
    for (auto& [namespace_name, texts] : source_texts) {
      merge_source_texts(result.catalogs.try_emplace(namespace_name).first, std::move(texts));
    }
  }
  return result;
}

}  // namespace lingrove
