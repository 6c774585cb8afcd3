#include "importers/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/detection.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/json_reader.h"
#include "importers/po_charset.h"
#include "model/locale_id.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

constexpr std::array<std::string_view, 10> kSkippedDirectories = {
    ".git", ".hg", ".svn", "build", ".build", "dist", "target", "DerivedData", "__pycache__", "node_modules"};

struct DirectoryId {
  dev_t device = 0;
  ino_t inode = 0;
  bool valid = false;
};

DirectoryId directory_id(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return DirectoryId{info.st_dev, info.st_ino, true};
}

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

class TreeWalk {
 public:
  TreeWalk(ImportScan& scan, const ScanOptions& options) : scan_(scan) {
    if (options.skip_directory) skip_ = directory_id(*options.skip_directory);
  }

  void walk(const std::filesystem::path& directory) {
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) entries.push_back(*it);
    if (error) {
      scan_.warnings.push_back(skipped_file_warning(directory, fmt::format("directory skipped: {}", error.message())));
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const std::filesystem::directory_entry& entry : entries) {
      std::error_code status_error;
      const std::filesystem::file_status status = entry.symlink_status(status_error);
      if (status_error) {
        scan_.warnings.push_back(skipped_file_warning(
            entry.path(), fmt::format("skipped: its metadata cannot be read ({})", status_error.message())));
        continue;
      }
      if (std::filesystem::is_regular_file(status)) {
        candidates.push_back(entry.path());
        continue;
      }
      if (!std::filesystem::is_directory(status)) continue;
      const std::string name = entry.path().filename().string();
      if (skip_.valid) {
        const DirectoryId id = directory_id(entry.path());
        if (id.valid && id.device == skip_.device && id.inode == skip_.inode) continue;
      }
      if (!is_valid_utf8(name)) {
        walk(entry.path());
        continue;
      }
      if (std::find(kSkippedDirectories.begin(), kSkippedDirectories.end(), name) != kSkippedDirectories.end()) continue;
      // Hidden directories hold tool state, and asset catalogues hold Contents.json files that are
      // no catalogues either.
      if (name.starts_with('.') || name.ends_with(".xcassets")) continue;
      if (name.ends_with(".xcloc")) {
        bundles.push_back(entry.path());
        continue;
      }
      walk(entry.path());
    }
  }

  std::vector<std::filesystem::path> candidates;
  std::vector<std::filesystem::path> bundles;

 private:
  ImportScan& scan_;
  DirectoryId skip_;
};

void add_once(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return std::nullopt;
  return import_text::lower(extension);
}

DetectedFile detect_bundle(const std::filesystem::path& bundle) {
  DetectedFile file;
  file.path = bundle;
  file.namespace_name = namespace_from_file(bundle);
  file.format = TargetFormat::AppleXcloc;
  auto text = read_import_file_text(bundle / "contents.json");
  if (!text) return file;
  auto document = read_json(*text);
  if (!document) return file;
  if (const auto region = document->root().string_member("developmentRegion")) {
    if (auto canonical = canonicalize_locale(*region)) {
      file.locale_hints.push_back(*canonical);
      file.source_locale = *canonical;
    }
  }
  if (const auto target = document->root().string_member("targetLocale")) {
    if (auto canonical = canonicalize_locale(*target)) add_once(file.locale_hints, *canonical);
  }
  return file;
}

// An Android resource directory whose qualifiers say more than a locale ("values-de-watch",
// "values-land", "values-mcc310-zu") holds the variant of a few resources for one device
// configuration. Read into its locale (or into the source locale, when it names none) it would
// replace the translations every device shows.
bool is_configuration_variant(const std::filesystem::path& path) {
  const std::string directory = path.parent_path().filename().string();
  if (!directory.starts_with("values-")) return false;
  const std::string_view qualifier = std::string_view(directory).substr(7);
  if (qualifier.starts_with("b+")) return qualifier.find('-') != std::string_view::npos;
  const std::size_t dash = qualifier.find('-');
  const std::string_view region = dash == std::string_view::npos ? std::string_view() : qualifier.substr(dash + 1);
  const bool locale_only = dash == std::string_view::npos || (region.size() == 3 && region[0] == 'r') ||
                           (region.size() == 4 && region[0] == 'r' && import_text::is_digit(region[1]));
  return !locale_only || !locale_from_values_qualifier(qualifier);
}

// One candidate file: its detected entry, or the warning that says why it was left out.
struct CandidateResult {
  std::optional<DetectedFile> file;
  std::optional<Diagnostic> warning;
};

// The text a candidate is detected from. A PO file is read in the charset its header names; one
// whose charset cannot be read is still taken for PO (an empty text, so without hints), and its
// reader says why it cannot be read.
Result<std::string, FileTextProblem> candidate_text(const std::filesystem::path& path, std::string_view extension) {
  if (extension != "po" && extension != "pot") return read_import_file_text(path);
  auto bytes = read_import_file_bytes(path);
  if (!bytes) return bytes;
  const std::optional<std::string_view> charset = po_header_charset(*bytes);
  if (!charset || po_charset_reads_as_utf8(*charset)) return decode_import_text(std::move(*bytes));
  std::string converted;
  if (!po_text_as_utf8(path, *bytes, converted)) return std::string();
  return converted;
}

CandidateResult detect_candidate(const std::filesystem::path& path, std::string_view extension) {
  CandidateResult result;
  auto text = candidate_text(path, extension);
  if (!text) {
    const FileTextProblem& problem = text.error();
    switch (problem.kind) {
      case FileTextProblem::Kind::Unreadable:
        result.warning = skipped_file_warning(path, fmt::format("file skipped: it cannot be read ({})", problem.reason));
        break;
      case FileTextProblem::Kind::TooLarge:
      case FileTextProblem::Kind::NotText:
        result.warning = skipped_file_warning(path, fmt::format("file skipped: it {}", problem.reason));
        break;
    }
    return result;
  }
  const std::optional<std::string> path_locale = locale_from_path(path);
  std::optional<FormatDetection> detection = detect_file_format(path, extension, *text);
  if (!detection) {
    const std::string name = path.filename().string();
    const std::string_view body = import_text::trim_ascii(*text);
    // TypeScript sources and PHP code share these extensions with catalogues; they are left out
    // without a word. So are tool configuration files.
    const bool quiet = (is_valid_utf8(name) && is_tool_file(name)) || (extension == "ts" && !body.starts_with('<')) ||
                       extension == "php";
    if (!quiet) {
      result.warning = skipped_file_warning(
          path, fmt::format("file skipped: its content is no catalogue of a format read from .{} files", extension));
    }
    return result;
  }
  if ((detection->format == TargetFormat::AndroidXml || detection->format == TargetFormat::ComposeResources) &&
      is_configuration_variant(path)) {
    result.warning = skipped_file_warning(
        path, fmt::format("file skipped: {} holds resources for one device configuration, not a locale's translations",
                          path.parent_path().filename().string()));
    return result;
  }
  DetectedFile file;
  file.path = path;
  file.namespace_name = namespace_from_file(path);
  file.format = detection->format;
  for (const std::string& hint : detection->locale_hints) {
    if (auto canonical = canonicalize_locale(hint)) add_once(file.locale_hints, *canonical);
  }
  if (file.locale_hints.empty() && path_locale) file.locale_hints.push_back(*path_locale);
  if (detection->source_locale) {
    if (auto canonical = canonicalize_locale(*detection->source_locale)) file.source_locale = *canonical;
  }
  result.file = std::move(file);
  return result;
}

}  // namespace

Diagnostic skipped_file_warning(const std::filesystem::path& path, std::string reason) {
  Diagnostic warning = Diagnostic::warning(DiagnosticCode::SyntaxError, std::move(reason));
  warning.file = path;
  return warning;
}

Result<ImportScan> scan_import_directory(const std::filesystem::path& root, const ScanOptions& options) {
  std::error_code error;
  const std::filesystem::file_status root_status = std::filesystem::status(root, error);
  if (error || root_status.type() == std::filesystem::file_type::not_found) {
    return CoreError::invalid_config(fmt::format("import directory does not exist: {}", display(root)));
  }
  ImportScan scan;
  scan.root = root;
  TreeWalk walk(scan, options);
  if (std::filesystem::is_regular_file(root_status)) {
    walk.candidates.push_back(root);
  } else if (std::filesystem::is_directory(root_status)) {
    walk.walk(root);
  }

  std::vector<std::string> source_candidates;
  for (const std::filesystem::path& bundle : walk.bundles) {
    DetectedFile file = detect_bundle(bundle);
    for (const std::string& hint : file.locale_hints) add_once(scan.locales, hint);
    if (file.source_locale) source_candidates.push_back(*file.source_locale);
    scan.files.push_back(std::move(file));
  }

  const PathSet strings_stems = collect_strings_files(walk.candidates);
  struct Candidate {
    const std::filesystem::path* path;
    std::string extension;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(walk.candidates.size());
  for (const std::filesystem::path& path : walk.candidates) {
    const std::string name = path.filename().string();
    if (import_text::equals_ignoring_case(name, "lingrove.toml")) continue;
    std::optional<std::string> extension = lower_extension(path);
    if (!extension) continue;
    if (*extension == "stringsdict") {
      std::filesystem::path stem = path;
      stem.replace_extension();
      if (strings_stems.contains(stem)) continue;
    }
    if (!is_importable_extension(*extension)) continue;
    candidates.push_back(Candidate{&path, std::move(*extension)});
  }

  // Reading and detection run on every core; the results are taken in walk order.
  std::vector<CandidateResult> results(candidates.size());
  parallel_for(candidates.size(), [&](std::size_t i) { results[i] = detect_candidate(*candidates[i].path, candidates[i].extension); });
  for (CandidateResult& result : results) {
    if (result.warning) scan.warnings.push_back(std::move(*result.warning));
    if (!result.file) continue;
    for (const std::string& hint : result.file->locale_hints) add_once(scan.locales, hint);
    if (result.file->source_locale) source_candidates.push_back(*result.file->source_locale);
    scan.files.push_back(std::move(*result.file));
  }

  if (!source_candidates.empty()) {
    scan.suggested_source_locale = source_candidates.front();
  } else {
    for (std::string_view wanted : {"en", "en-us", "en-gb"}) {
      for (const std::string& locale : scan.locales) {
        if (import_text::equals_ignoring_case(locale, wanted)) {
          scan.suggested_source_locale = locale;
          break;
        }
      }
      if (scan.suggested_source_locale) break;
    }
    if (!scan.suggested_source_locale && !scan.locales.empty()) scan.suggested_source_locale = scan.locales.front();
  }
  return scan;
}

}  // namespace lingrove
