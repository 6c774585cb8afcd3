/*
 * Turns a project file into a checked configuration. Both loaders read the text and pass it to
 * parse_config, which scans it, reads it as TOML and gives the record to validate_config; the
 * first step that fails ends the chain with its error. resolve_config_path is a step before them,
 * which finds the file to load from a directory or file path.
 */
#include <algorithm>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "config/config.h"
#include "config/config_io.h"
#include "config/toml_scan.h"
#include "model/locale_id.h"
#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace

ConfigPaths resolve_config_path(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code overload, a path that does not exist or cannot be looked up counts as no
  // directory instead of throwing.
  if (std::filesystem::is_directory(path, ec)) return {path, path / "lingrove.toml"};
  // A root or an empty path has no parent worth naming; "/".parent_path() would be "/" again.
  std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : std::filesystem::path();
  if (parent.empty()) parent = ".";
  return {std::move(parent), path};
}

Result<LingroveConfig> load_config_async(const std::filesystem::path& config_path) {
  // The task holds its own copy of the path. The caller still waits in get(), which also rethrows
  // what the task threw.
  std::future<Result<std::string>> read = spawn_blocking([config_path] { return read_utf8_file(config_path); });
  Result<std::string> text = [&]() -> Result<std::string> {
    try {
      // bad_alloc derives from std::exception, so its handler has to stand first.
      return read.get();
    } catch (const std::bad_alloc&) {
      throw;  // out of memory ends the command as such
    } catch (const std::exception& e) {
      return CoreError::io(config_path, std::string(e.what()));
    }
  }();
  if (!text) return std::move(text).error();
  return parse_config(*text, config_path);
}

Result<LingroveConfig> load_config_file(const std::filesystem::path& config_path) {
  LINGROVE_TRY_ASSIGN(const std::string text, read_utf8_file(config_path));
  return parse_config(text, config_path);
}

Result<LingroveConfig> parse_config(std::string_view text, const std::filesystem::path& config_path) {
  LINGROVE_TRY(check_config_hazards(text));
  auto config = config_from_toml(text);
  if (!config) return CoreError::config_parse(config_path, std::move(config).error());
  return validate_config(std::move(*config));
}

Result<LingroveConfig> validate_config(LingroveConfig config) {
  if (config.version != 1) {
    return CoreError::invalid_config("unsupported config version " + std::to_string(config.version) +
                                     ", expected 1");
  }
  ProjectConfig& project = config.project;
  if (is_blank(project.name)) return CoreError::invalid_config("project.name cannot be empty");
  LINGROVE_TRY(parse_locale_id(project.source_locale));

  auto& locales = project.locales;
  // The comparison is exact, so EN does not count as en. A source locale found further back stays
  // where it is.
  if (std::find(locales.begin(), locales.end(), project.source_locale) == locales.end()) {
    locales.insert(locales.begin(), project.source_locale);
  }
  for (const std::string& locale : locales) LINGROVE_TRY(parse_locale_id(locale));

  // Holds views into config.targets, whose ids must not change while the set is in use.
  std::unordered_set<std::string_view> seen_ids;
  for (const TargetConfig& target : config.targets) {
    // Blank is checked before duplicate, so two blank ids are reported as empty.
    if (is_blank(target.id)) return CoreError::invalid_config("target.id cannot be empty");
    if (!seen_ids.insert(target.id).second) {
      return CoreError::invalid_config("duplicate target.id '" + target.id + "'");
    }
  }
  return config;
}

}  // namespace lingrove
