#include "importers/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/detection.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/po_charset.h"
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
  // Why the file was left out, in a few words for the message that says why nothing was found.
  std::string left_out;
};

// The text a candidate is detected from. A PO file is read in the charset its header names; one
// whose charset cannot be read is still taken for PO (an empty text, so without hints), and its
// reader says why it cannot be read. A properties file that is not UTF-8 is ISO-8859-1, as Java
// reads it.
// `kept` says how the import reads the same text again, when it does (unset otherwise).
Result<ImportText, FileTextProblem> candidate_text(const std::filesystem::path& path, std::string_view extension,
                                                   std::optional<ImportTextKind>& kept, ImportFileStamp& stamp) {
  kept.reset();
  if (extension == "properties" || (extension != "po" && extension != "pot")) {
    const ImportTextKind kind = extension == "properties" ? ImportTextKind::Properties : ImportTextKind::Text;
    auto text = read_import_file_as(path, kind, stamp);
    if (text) kept = kind;
    return text;
  }
  auto bytes = read_import_file_as(path, ImportTextKind::Bytes, stamp);
  if (!bytes) return bytes;
  const std::optional<std::string_view> charset = po_header_charset(*bytes);
  if (!charset || po_charset_reads_as_utf8(*charset)) {
    // The PO readers take the bytes as they are: only a text that decoding left alone is theirs.
    const std::string_view view = *bytes;
    if (!view.starts_with("\xEF\xBB\xBF") && !view.starts_with("\xFF\xFE") && !view.starts_with("\xFE\xFF")) {
      kept = ImportTextKind::Bytes;
    }
    return decode_import_file_text(std::move(*bytes));
  }
  std::string converted;
  if (!po_text_as_utf8(path, *bytes, converted)) return ImportText();
  return ImportText(std::move(converted));
}

// The nearest ".lproj" directory of the path when its name is neither a locale nor one of the old
// English language names (nor "Base"): its files belong to no locale we can name.
std::optional<std::string> unknown_lproj(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  for (auto it = parent.end(); it != parent.begin();) {
    --it;
    const std::string name = it->string();
    if (name.size() < 6 || !name.ends_with(".lproj") || !is_valid_utf8(name)) continue;
    const std::string_view base = std::string_view(name).substr(0, name.size() - 6);
    if (import_text::equals_ignoring_case(base, "base") || locale_from_lproj(base)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

CandidateResult detect_candidate(const std::filesystem::path& path, std::string_view extension) {
  CandidateResult result;
  std::optional<ImportTextKind> kept;
  ImportFileStamp stamp;
  auto text = candidate_text(path, extension, kept, stamp);
  if (!text) {
    const FileTextProblem& problem = text.error();
    switch (problem.kind) {
      case FileTextProblem::Kind::Unreadable:
        result.warning = skipped_file_warning(path, fmt::format("file skipped: it cannot be read ({})", problem.reason));
        result.left_out = "that cannot be read";
        break;
      case FileTextProblem::Kind::TooLarge:
      case FileTextProblem::Kind::NotText:
        result.warning = skipped_file_warning(path, fmt::format("file skipped: it {}", problem.reason));
        result.left_out = problem.kind == FileTextProblem::Kind::TooLarge ? "too large to read" : "not text";
        break;
    }
    return result;
  }
  std::unique_ptr<KeptParse> parse;
  std::optional<FormatDetection> detection = detect_file_format(path, extension, *text, kept ? &parse : nullptr);
  if (!detection) {
    const std::string name = path.filename().string();
    const std::string_view body = import_text::trim_ascii(*text);
    // TypeScript sources and PHP code share these extensions with catalogues; they are left out
    // without a word. So are tool configuration files.
    const bool tool = is_valid_utf8(name) && is_tool_file(name);
    const bool code = (extension == "ts" && !body.starts_with('<')) || extension == "php";
    if (!tool && !code) {
      result.warning = skipped_file_warning(
          path, fmt::format("file skipped: its content is no catalogue of a format read from .{} files", extension));
    }
    result.left_out = tool                 ? "of tool configuration"
                      : extension == "php" ? "of PHP code that returns no array"
                      : extension == "ts"  ? "of TypeScript code"
                                           : fmt::format("with no catalogue of a format read from .{} files", extension);
    return result;
  }
  if ((detection->format == TargetFormat::AndroidXml || detection->format == TargetFormat::ComposeResources) &&
      is_configuration_variant(path)) {
    result.warning = skipped_file_warning(
        path, fmt::format("file skipped: {} holds resources for one device configuration, not a locale's translations",
                          path.parent_path().filename().string()));
    result.left_out = "of resources for one device configuration";
    return result;
  }
  if (const std::optional<std::string> lproj = unknown_lproj(path)) {
    // Read as the source locale, it would replace the source texts with those of another language.
    result.warning = skipped_file_warning(
        path, fmt::format("file skipped: {} names no locale; rename the directory to one (de.lproj)", *lproj));
    result.left_out = "under a .lproj directory that names no locale";
    return result;
  }
  DetectedFile file;
  file.path = path;
  file.format = detection->format;
  for (const std::string& hint : detection->locale_hints) {
    if (auto canonical = declared_locale(hint)) add_once(file.locale_hints, *canonical);
  }
  if (detection->source_locale) file.source_locale = declared_locale(*detection->source_locale);
  if (kept) keep_import_text(path, *kept, stamp, std::move(*text), std::move(parse));
  result.file = std::move(file);
  return result;
}

// One way to read a locale off the end of a file stem: the stem without it, and the locale.
struct StemSplit {
  std::string_view base;
  std::string locale;
  // The locale is one the file names itself (in its content or its directories).
  bool own = false;
};

bool has_two_or_three_letter_language(std::string_view tag) {
  const std::string_view language = tag.substr(0, tag.find('-'));
  return (language.size() == 2 || language.size() == 3) &&
         std::all_of(language.begin(), language.end(), import_text::is_letter);
}

// Every split of the stem whose locale part names a locale, in the order the name is read:
// the whole stem, the part after the last '.', the last '_' parts (up to four, longest first), and
// (only for a locale the file names itself) the last '-' part. A part names a locale when it
// spells one of the file's own locales in any spelling, or else when it is a locale on its own.
// A gettext file is named after its locale, so its whole stem may be any registered language.
std::vector<StemSplit> stem_splits(std::string_view stem, const std::vector<std::string>& own, bool gettext) {
  std::vector<StemSplit> splits;
  auto offer = [&](std::string_view base, std::string_view part, bool whole, bool own_only) {
    if (part.empty()) return;
    // A '.' in a name is no charset suffix, as it is in a declared gettext locale.
    const bool dotted = part.find('.') != std::string_view::npos;
    if (const std::optional<std::string> declared = dotted ? std::nullopt : declared_locale(part)) {
      if (std::find(own.begin(), own.end(), *declared) != own.end()) {
        splits.push_back(StemSplit{base, *declared, true});
        return;
      }
    }
    if (own_only) return;
    const std::string text = part.find('@') != std::string_view::npos ? declared_locale_text(part) : std::string(part);
    if (auto locale = locale_from_segment(text)) {
      splits.push_back(StemSplit{base, std::move(*locale), false});
    } else if (whole && gettext && !is_generic_word(text)) {
      if (auto canonical = canonicalize_locale(text); canonical && has_two_or_three_letter_language(*canonical)) {
        splits.push_back(StemSplit{base, std::move(*canonical), false});
      }
    }
  };
  offer(std::string_view(), stem, true, false);
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot != 0) {
    offer(stem.substr(0, dot), stem.substr(dot + 1), false, false);
  }
  // The last four, three and two '_' parts joined (zh_Hant_TW), then the last part alone.
  std::vector<std::size_t> underscores;
  for (std::size_t at = stem.rfind('_'); at != std::string_view::npos && underscores.size() < 4;
       at = at == 0 ? std::string_view::npos : stem.rfind('_', at - 1)) {
    underscores.push_back(at);
  }
  for (std::size_t count = underscores.size(); count >= 1; --count) {
    const std::size_t from = underscores[count - 1];
    std::string joined(stem.substr(from + 1));
    std::replace(joined.begin(), joined.end(), '_', '-');
    offer(stem.substr(0, from), joined, false, false);
  }
  if (const std::size_t dash = stem.rfind('-'); dash != std::string_view::npos && dash != 0) {
    offer(stem.substr(0, dash), stem.substr(dash + 1), false, true);
  }
  // A stem that spells the file's own locale leaves no other reading. Otherwise a reading whose
  // language is a known one comes first: "app_de" is German sooner than the language app.
  if (std::any_of(splits.begin(), splits.end(), [](const StemSplit& split) { return split.own; })) {
    std::erase_if(splits, [](const StemSplit& split) { return !split.own; });
  } else {
    std::stable_partition(splits.begin(), splits.end(), [](const StemSplit& split) {
      return language_info(std::string_view(split.locale).substr(0, split.locale.find('-'))).has_value();
    });
  }
  return splits;
}

std::string namespace_of_base(std::string_view base) {
  std::string out;
  push_namespace_chars(base, out);
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "messages";
  const std::size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

struct Layout {
  DetectedFile* file = nullptr;
  std::string stem;
  std::string extension;
  std::optional<std::string> directory_locale;
  bool base_lproj = false;
  std::vector<StemSplit> splits;
};

void settle(Layout& entry, const StemSplit* split) {
  DetectedFile& file = *entry.file;
  file.namespace_name = split != nullptr ? namespace_of_base(split->base) : namespace_of_base(entry.stem);
  if (entry.directory_locale) {
    file.locale = entry.directory_locale;
  } else if (split != nullptr && !entry.base_lproj) {
    file.locale = split->locale;
  }
  if (file.locale_hints.empty() && file.locale) file.locale_hints.push_back(*file.locale);
}

// A stem made like a locale tag ("kz", "ckb", "sr_Latin"): a language of two or three letters,
// then parts of two to eight letters or digits.
bool looks_like_locale(std::string_view stem) {
  std::size_t at = 0;
  std::size_t part = 0;
  while (true) {
    std::size_t end = stem.find_first_of("_-", at);
    if (end == std::string_view::npos) end = stem.size();
    const std::string_view text = stem.substr(at, end - at);
    const bool letters = std::all_of(text.begin(), text.end(), import_text::is_letter);
    const bool alnum = std::all_of(text.begin(), text.end(), import_text::is_alnum);
    if (part == 0 ? !(letters && (text.size() == 2 || text.size() == 3)) : !(alnum && text.size() >= 2 && text.size() <= 8)) {
      return false;
    }
    if (end == stem.size()) return true;
    at = end + 1;
    ++part;
  }
}

// What one file's path says of its namespace and locale, read on the core that detected it. On
// the heap: the splits view the stem. The directories of the import root itself never name a
// locale: a tree kept in a directory "it" or "in" is no Italian or Indonesian one.
std::unique_ptr<Layout> file_layout(const DetectedFile& file, const std::filesystem::path& root) {
  auto layout = std::make_unique<Layout>();
  layout->stem = file_stem_text(file.path).value_or("messages");
  layout->extension = lower_extension(file.path).value_or("");
  const std::filesystem::path relative = file.path == root ? file.path.filename() : file.path.lexically_relative(root);
  layout->directory_locale = locale_from_directories(relative.parent_path(), layout->base_lproj);
  std::vector<std::string> own = file.locale_hints;
  if (layout->directory_locale) add_once(own, *layout->directory_locale);
  layout->splits = stem_splits(layout->stem, own, file.format == TargetFormat::GettextPo);
  return layout;
}

// Namespaces and locales of the plain files. A directory holds one layout: when several of its
// files of one extension read as one base name and a locale (app_en.arb, app_de.arb, app_ru.arb),
// each of them is read that way, even where a name alone would read otherwise ("app_de" is also
// the language app of Germany). The directories of the import root itself never name a locale:
// a tree kept in a directory "it" or "in" is no Italian or Indonesian one.
// A directory holds one layout: when several of its files of one extension read as one base name
// and a locale (app_en.arb, app_de.arb, app_ru.arb), each of them is read that way, even where a
// name alone would read otherwise ("app_de" is also the language app of Germany). The result
// lists the files to leave out, each with the warning that says why.
std::vector<std::pair<std::size_t, Diagnostic>> settle_layout(std::vector<DetectedFile>& files,
                                                              std::vector<std::unique_ptr<Layout>>& layouts) {
  std::vector<std::pair<std::size_t, Diagnostic>> left_out;
  // By directory and extension: the entries of each group, in walk order.
  std::map<std::pair<std::filesystem::path, std::string_view>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < files.size(); ++i) {
    layouts[i]->file = &files[i];
    groups[{files[i].path.parent_path(), layouts[i]->extension}].push_back(i);
  }
  auto entries = [&](std::size_t i) -> Layout& { return *layouts[i]; };
  for (const auto& [key, members] : groups) {
    // The base most files of the group (two at least) can be read with; ties go to the base
    // read earlier in the files' names.
    // A file may also be read with no locale in its name at all (messages.properties beside
    // messages_de.properties): its whole stem is then the base.
    std::map<std::string_view, std::pair<std::size_t, std::size_t>> counts;
    for (std::size_t m : members) {
      std::set<std::string_view> seen;
      const std::vector<StemSplit>& splits = entries(m).splits;
      for (std::size_t rank = 0; rank <= splits.size(); ++rank) {
        const std::string_view base = rank < splits.size() ? splits[rank].base : std::string_view(entries(m).stem);
        if (!seen.insert(base).second) continue;
        auto& [count, ranks] = counts[base];
        ++count;
        ranks += rank;
      }
    }
    bool found = false;
    std::string_view chosen;
    std::pair<std::size_t, std::size_t> best;
    for (const auto& [base, tally] : counts) {
      if (tally.first < 2) continue;
      if (!found || tally.first > best.first || (tally.first == best.first && tally.second < best.second)) {
        chosen = base;
        best = tally;
        found = true;
      }
    }
    for (std::size_t m : members) {
      Layout& entry = entries(m);
      const StemSplit* split = entry.splits.empty() ? nullptr : &entry.splits.front();
      if (found) {
        const auto match = std::find_if(entry.splits.begin(), entry.splits.end(),
                                        [&](const StemSplit& candidate) { return candidate.base == chosen; });
        if (match != entry.splits.end()) {
          split = &*match;
        } else if (chosen == entry.stem) {
          split = nullptr;
        }
      }
      // In a directory of one file per locale (de.json, fr.json), a file whose name is made like
      // a locale is one: a registered language (ckb) is read as it, and a name that is no locale
      // (kz, sr_Latin) is left out rather than read as the source language.
      if (found && chosen.empty() && split == nullptr && !entry.directory_locale && !entry.base_lproj &&
          entry.file->locale_hints.empty() && looks_like_locale(entry.stem) && !is_generic_word(entry.stem)) {
        entry.splits = stem_splits(entry.stem, {}, true);
        if (entry.splits.empty() || !entry.splits.front().base.empty()) {
          // A lone word of three letters that is no language ("faq") is as likely a name of its own.
          if (entry.stem.size() == 3) {
            entry.splits.clear();
            settle(entry, nullptr);
            continue;
          }
          left_out.emplace_back(
              static_cast<std::size_t>(entry.file - files.data()),
              skipped_file_warning(entry.file->path,
                                   fmt::format("file skipped: its name, like those beside it, should spell a locale, "
                                               "and '{}' is none",
                                               entry.stem)));
          continue;
        }
        split = &entry.splits.front();
      }
      settle(entry, split);
    }
  }
  std::sort(left_out.begin(), left_out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return left_out;
}

}  // namespace

bool names_no_locale(const DetectedFile& file) {
  // A template is the source language's by definition; a bundle names its locales inside.
  return file.locale_hints.empty() && !file.locale && file.format != TargetFormat::GettextPot &&
         file.format != TargetFormat::AppleXcloc;
}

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
  std::vector<std::unique_ptr<Layout>> layouts(candidates.size());
  parallel_for(candidates.size(), [&](std::size_t i) {
    results[i] = detect_candidate(*candidates[i].path, candidates[i].extension);
    if (results[i].file) layouts[i] = file_layout(*results[i].file, root);
  });
  std::vector<DetectedFile> plain;
  std::vector<std::unique_ptr<Layout>> plain_layouts;
  for (std::size_t i = 0; i < results.size(); ++i) {
    CandidateResult& result = results[i];
    if (result.warning) scan.warnings.push_back(std::move(*result.warning));
    if (!result.left_out.empty()) scan.left_out.push_back(LeftOutFile{*candidates[i].path, std::move(result.left_out)});
    if (!result.file) continue;
    plain.push_back(std::move(*result.file));
    plain_layouts.push_back(std::move(layouts[i]));
  }
  std::vector<std::pair<std::size_t, Diagnostic>> unnamed = settle_layout(plain, plain_layouts);
  std::size_t next_unnamed = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    DetectedFile& file = plain[i];
    if (next_unnamed < unnamed.size() && unnamed[next_unnamed].first == i) {
      scan.warnings.push_back(std::move(unnamed[next_unnamed].second));
      scan.left_out.push_back(LeftOutFile{file.path, "whose name spells no locale"});
      ++next_unnamed;
      continue;
    }
    for (const std::string& hint : file.locale_hints) add_once(scan.locales, hint);
    if (file.source_locale) source_candidates.push_back(*file.source_locale);
    scan.files.push_back(std::move(file));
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
