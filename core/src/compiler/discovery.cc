/*
 * Finds the catalogue files of each configured locale on disk. discover_sources compiles the
 * include globs and parses the locale tags first, so a bad pattern or tag fails before the disk is
 * touched. Each locale then collects flat files named after it and the matching files of its own
 * directory, and the paths are sorted and freed of duplicates. Directories that cannot be opened
 * are passed over without an error.
 */
#include "compiler/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "compiler/glob.h"
#include "compiler/source_parser.h"
#include "model/target_format.h"

namespace lingrove {
namespace {

enum class EntryType { Directory, Regular, Other };

// Follows links, unlike the entries of the walk below, so a flat file or a locale directory may
// itself be a link. A path that cannot be examined counts as Other.
EntryType stat_type(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return EntryType::Other;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  if (S_ISREG(st.st_mode)) return EntryType::Regular;
  return EntryType::Other;
}

// The text after the last "." of a file name; a name whose only "." leads it has none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.b.ftl" gives "ftl", while ".ftl" and "name" give nothing.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool has_parser_extension(std::string_view relative, std::span<const std::string_view> extensions) {
  // Just the last component counts, so the dot in "v1.2/readme" is not taken for an extension. The
  // comparison is case-sensitive.
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const std::string_view extension = extension_of(name);
  if (extension.empty()) return false;
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

Result<GlobSet> compile_include_globs(const ProjectConfig& project) {
  // A configured include list replaces the default patterns rather than adding to them.
  const std::vector<std::string> patterns =
      project.include.empty() ? default_include_globs(project.source_format) : project.include;
  GlobSet set;
  for (const std::string& pattern : patterns) {
    auto glob = Glob::compile(pattern);
    if (!glob) return CoreError::invalid_glob(pattern, std::move(glob).error());
    set.add(std::move(*glob));
  }
  return set;
}

// The next component of a "/"-separated path starting at `pos`; a leading "/" is a component of
// its own, and repeated separators count as one.
std::string_view next_component(std::string_view path, std::size_t& pos) {
  // "/a//b/" yields "/", "a", "b" and then an empty view. Since separators are skipped, an empty
  // view can only mean the end.
  if (pos == 0 && !path.empty() && path[0] == '/') {
    pos = 1;
    return path.substr(0, 1);
  }
  while (pos < path.size() && path[pos] == '/') ++pos;
  const std::size_t start = pos;
  while (pos < path.size() && path[pos] != '/') ++pos;
  return path.substr(start, pos - start);
}

}  // namespace

int path_components_compare(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  for (;;) {
    const std::string_view ca = next_component(a, pa);
    const std::string_view cb = next_component(b, pb);
    // A path that runs out first sorts first, so "en" comes before "en/a.ftl". "a/b" and "a//b/"
    // compare equal.
    if (ca.empty() || cb.empty()) return ca.empty() ? (cb.empty() ? 0 : -1) : 1;
    if (const int order = ca.compare(cb); order != 0) return order < 0 ? -1 : 1;
  }
}

void sort_unique_paths(std::vector<std::filesystem::path>& paths) {
  // Sorting brings equal paths together, as std::unique needs, and its stability means that the
  // spelling found first is the one kept.
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return path_components_compare(a.native(), b.native()) < 0;
  });
  auto end = std::unique(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return path_components_compare(a.native(), b.native()) == 0;
  });
  paths.erase(end, paths.end());
}

// Uses a stack instead of recursion. Files come in whatever order the directories list them, so
// callers that need an order must sort.
std::vector<WalkedFile> walk_regular_files(const std::filesystem::path& dir) {
  struct Pending {
    std::string path;
    std::string relative;
  };
  std::vector<WalkedFile> files;
  std::vector<Pending> pending{{dir.native(), {}}};
  bool root = true;
  while (!pending.empty()) {
    // Moved out before the pop, because pushing subdirectories below may reallocate `pending`.
    Pending current = std::move(pending.back());
    pending.pop_back();
    // Only the walk's own directory may be reached through a link.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW);
    root = false;
    const int fd = ::open(current.path.c_str(), flags);
    if (fd < 0) continue;
    // On success the stream owns the descriptor and closedir closes it; it needs its own close
    // just when fdopendir fails.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      ::close(fd);
      continue;
    }
    const bool has_slash = !current.path.empty() && current.path.back() == '/';
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryType type = EntryType::Other;
      if (entry->d_type == DT_DIR) {
        type = EntryType::Directory;
      } else if (entry->d_type == DT_REG) {
        type = EntryType::Regular;
      } else if (entry->d_type == DT_UNKNOWN) {
        // Some file systems do not report a type. The lookup does not follow links, so a link
        // stays Other here too.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISDIR(st.st_mode)) type = EntryType::Directory;
          if (S_ISREG(st.st_mode)) type = EntryType::Regular;
        }
      }
      if (type == EntryType::Other) continue;
      std::string path = current.path;
      if (!has_slash) path += '/';
      path += name;
      std::string relative = current.relative;
      if (!relative.empty()) relative += '/';
      relative += name;
      if (type == EntryType::Directory) {
        pending.push_back({std::move(path), std::move(relative)});
      } else {
        files.push_back({std::filesystem::path(std::move(path)), std::move(relative)});
      }
    }
    ::closedir(stream);
  }
  return files;
}

Result<SourceSet> discover_sources(const std::filesystem::path& project_root, const ProjectConfig& project) {
  const std::filesystem::path source_dir = project_root / project.source_dir;
  LINGROVE_TRY_ASSIGN(const GlobSet globs, compile_include_globs(project));
  const std::span<const std::string_view> extensions = source_parser_for(project.source_format).extensions();

  SourceSet set;
  for (const std::string& tag : project.locales) {
    LINGROVE_TRY_ASSIGN(LocaleId locale, parse_locale_id(tag));
    // Every configured locale gets an entry, which stays empty when no files are found.
    if (!set.contains(locale)) set.insert_or_assign(std::move(locale), {});
  }

  struct stat st {};
  // A missing source directory is not an error: each locale simply has no files.
  if (::stat(source_dir.c_str(), &st) != 0) return set;

  // A repeated tag shares its locale's entry, so each entry is searched once; finding its files
  // again would only add duplicates that the final step drops.
  for (auto& [locale, paths] : set) {
    // File names are matched against the parsed locale's text, not the tag as configured.
    const std::string text = locale.to_string();
    for (const std::string_view extension : extensions) {
      std::filesystem::path flat = source_dir / (text + "." + std::string(extension));
      if (stat_type(flat) == EntryType::Regular) paths.push_back(std::move(flat));
    }
    const std::filesystem::path locale_dir = source_dir / text;
    if (stat_type(locale_dir) != EntryType::Directory) continue;
    for (WalkedFile& file : walk_regular_files(locale_dir)) {
      // Globs see the path below the locale directory, such as "sub/a.ftl" without "en/". They can
      // only add files, as a parser extension is enough by itself.
      if (has_parser_extension(file.relative, extensions) || globs.matches(file.relative)) {
        paths.push_back(std::move(file.path));
      }
    }
    sort_unique_paths(paths);
  }
  return set;
}

}  // namespace lingrove
