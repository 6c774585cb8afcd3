// The first step of `import`: walk the source tree, find every file and Xcode localization bundle
// an importer can read, detect each one's format and locales, and propose a source locale. It
// writes nothing; every file it passes over for a reason the user may not expect is reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/diagnostic.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

struct DetectedFile {
  std::filesystem::path path;
  std::string namespace_name;
  // Canonical, each once, in the order found.
  std::vector<std::string> locale_hints;
  std::optional<std::string> source_locale;
  TargetFormat format = TargetFormat::Fluent;
  // The locale of the file itself as its directories below the import root or its name spell it
  // (the declared locale, when it has one, decides the spelling); none when neither names one.
  std::optional<std::string> locale;
  friend bool operator==(const DetectedFile&, const DetectedFile&) = default;
};

// A default file: nothing in it, its directories or its name says which locale it holds
// (res/values/strings.xml, messages.properties, Strings.resx, Base.lproj/...).
bool names_no_locale(const DetectedFile& file);

// A file with an importable extension that the scan left out, and why, for the message that says
// why nothing was found.
struct LeftOutFile {
  std::filesystem::path path;
  std::string reason;
};

struct ImportScan {
  std::filesystem::path root;
  // Bundles first, then plain files, each group in walk order.
  std::vector<DetectedFile> files;
  std::vector<std::string> locales;
  std::optional<std::string> suggested_source_locale;
  // Directories that could not be read and importable-looking files left out, with the reason.
  std::vector<Diagnostic> warnings;
  // Every candidate file left out (with or without a warning), in walk order.
  std::vector<LeftOutFile> left_out;
};

struct ScanOptions {
  // A directory inside the tree that is not walked: the import's own output directory.
  std::optional<std::filesystem::path> skip_directory;
};

// Fails only when the root's metadata cannot be read ("import directory does not exist: ...").
Result<ImportScan> scan_import_directory(const std::filesystem::path& root, const ScanOptions& options = {});

// A warning about a file or directory the scan or the dispatch passed over.
Diagnostic skipped_file_warning(const std::filesystem::path& path, std::string reason);

}  // namespace lingrove
