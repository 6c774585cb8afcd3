// The readers of the XML formats: Android and Compose string resources, Qt Linguist, XLIFF 1.2
// to 2.2, WiX localization, WPF XAML resource dictionaries and RESX/RESW. All of them run the pull
// reader over the file's text, so no entity is ever expanded and no external file opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/dispatch.h"

namespace lingrove {

// Android's quoting and backslash escapes undone. With `collapse_white_space` (Android resources,
// not Compose), runs of white space outside double quotes become one space, as aapt reads them;
// without `trim` (a run of a styled value) the blanks at both ends are kept too.
std::string unescape_android_text(std::string_view text, bool collapse_white_space, bool trim = true);
// A resource value as a pattern: ICU MessageFormat when it holds a plural, select or number
// argument, printf when it holds '%' (unless `formatted` is off), else ICU MessageFormat.
Pattern parse_android_value(std::string_view text, bool formatted = true);

// Qt's "%n" (a NUMBER call on $n) and "%1" ($arg1) placeholders.
Pattern parse_qt_text(std::string_view text);

// printf when the text holds '%', ICU MessageFormat when it holds '{', else the text.
Pattern parse_xliff_value(std::string_view text);

Result<void> import_android_xml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_compose_resources(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                      std::vector<Diagnostic>& warnings);
Result<void> import_qt_ts(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_wix_wxl(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_wpf_xaml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_resx(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// An XLIFF file; `locale` is where targets go when the file names no target language, and
// `source_fallback` where sources go when it names no source language. The result is the source
// language the file declared, if any. With `text_releasable` (see ReaderInput), the text may be
// given back to the system once it is read.
Result<std::optional<std::string>> read_xliff(const std::filesystem::path& path, const SharedPath& file,
                                              std::string_view text, std::optional<std::string_view> locale,
                                              SourceFormat source_format, NamespaceCatalogs& catalogs,
                                              std::optional<std::string_view> source_fallback = std::nullopt,
                                              bool text_releasable = false);
Result<void> import_xliff(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

}  // namespace lingrove
