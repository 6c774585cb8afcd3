#include "importers/writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "compiler/output.h"
#include "config/config.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

Result<void> check_generated_path(const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return CoreError::invalid_config(fmt::format("refusing to write the generated file '{}': not a relative path",
                                                 display(relative)));
  }
  for (const std::filesystem::path& component : relative) {
    if (component == "." || component == ".." || component.empty()) {
      return CoreError::invalid_config(
          fmt::format("refusing to write the generated file '{}': it has a '.' or '..' component", display(relative)));
    }
  }
  return {};
}

}  // namespace

Result<void> check_no_link_on_the_way(const std::filesystem::path& base, const std::filesystem::path& relative,
                                      bool including_file) {
  std::filesystem::path at = base;
  const std::filesystem::path parent = relative.parent_path();
  for (const std::filesystem::path& component : parent) {
    at /= component;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) {
      return CoreError::invalid_config(
          fmt::format("refusing to write below '{}': it is a symbolic link", display(at)));
    }
  }
  if (including_file) {
    at /= relative.filename();
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return CoreError::invalid_config(fmt::format("refusing to write '{}': it is a symbolic link", display(at)));
    }
  }
  return {};
}

Result<std::filesystem::path> write_imported_project(const std::filesystem::path& output_dir,
                                                     const ImportedProject& project) {
  for (const GeneratedSource& file : project.files) {
    LINGROVE_TRY(check_generated_path(file.path));
    LINGROVE_TRY(check_no_link_on_the_way(output_dir, file.path));
  }
  std::error_code error;
  std::filesystem::create_directories(output_dir, error);
  if (error) return io_error_at(output_dir, error);
  auto text = config_to_toml(project.config);
  if (!text) return std::move(text).error();
  const std::filesystem::path config_path = output_dir / "lingrove.toml";
  LINGROVE_TRY(write_output_file(config_path, *text));
  for (const GeneratedSource& file : project.files) {
    LINGROVE_TRY(write_output_file(output_dir / file.path, file.text));
  }
  return config_path;
}

std::vector<std::filesystem::path> catalogue_files_not_written(const std::filesystem::path& output_dir,
                                                               const ImportedProject& project) {
  std::set<std::filesystem::path> written;
  for (const GeneratedSource& file : project.files) written.insert((output_dir / file.path).lexically_normal());
  std::vector<std::filesystem::path> out;
  const std::filesystem::path locales = output_dir / "locales";
  const std::string extension = "." + std::string(source_format_extension(project.config.project.source_format));
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(locales, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    // Only catalogues of the project's syntax are read by its build; other files do no harm.
    if (it->path().extension() != extension) continue;
    if (!written.contains(it->path().lexically_normal())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lingrove
