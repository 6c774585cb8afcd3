/*
 * Loads a path as either a single project or a workspace, and turns a workspace's member list into
 * checked project file paths. load_project_or_workspace reads the text once and uses its top-level
 * keys to pick the branch; the workspace branch then goes through parse_workspace_config, which
 * also validates, and resolve_workspace. The first failing check returns at once, so the order of
 * checks decides which error is reported. Members are not fully parsed here, only checked for
 * being present, distinct and not workspaces themselves.
 */
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "config/config_io.h"
#include "config/toml_scan.h"
#include "config/config_reader.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBothTables = "lingrove.toml cannot define both [workspace] and [project]";

// Serves the error messages only; the conversion may lose bytes, so do not open files with the
// result.
std::string path_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

// Paths compare component by component; repeated separators and "." components do not count.
std::vector<std::string> comparable_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    // A trailing separator yields an empty last element, so "a/b/" and "a/b" both give {"a", "b"}.
    // ".." is kept, which is why callers compare paths that went through canonical_or_given.
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

bool same_path(const fs::path& a, const fs::path& b) { return comparable_components(a) == comparable_components(b); }

// A configured name of only white space counts as unset: "   " in a directory tools gives "tools",
// while " Team A " gives "Team A".
std::string workspace_name(const WorkspaceConfig& config, const fs::path& root) {
  if (config.workspace.name) {
    const std::string_view trimmed = trim_unicode_white_space(*config.workspace.name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const auto last = last_path_component(canonical_or_given(root))) {
    const std::string& text = last->native();
    if (is_valid_utf8(text)) {
      const std::string_view trimmed = trim_unicode_white_space(text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return "Workspace";
}

}  // namespace

Result<LoadedConfig> load_project_or_workspace(const fs::path& path) {
  ConfigPaths paths = resolve_config_path(path);
  LINGROVE_TRY_ASSIGN(const std::string text, read_utf8_file(paths.config_path));
  LINGROVE_TRY(check_config_hazards(text));
  // The keys are read before the full parse because they choose the parser. A file with neither
  // table takes the project branch and gets that parser's error.
  auto keys = read_top_level_keys(text);
  if (!keys) return CoreError::config_parse(paths.config_path, std::move(keys).error());
  if (keys->workspace && keys->project) return CoreError::invalid_config(std::string(kBothTables));
  if (keys->workspace) {
    LINGROVE_TRY_ASSIGN(WorkspaceConfig config, parse_workspace_config(text, paths.config_path));
    LINGROVE_TRY_ASSIGN(ResolvedWorkspace workspace,
                        resolve_workspace(std::move(paths.root), std::move(paths.config_path), std::move(config)));
    return LoadedConfig(std::in_place_type<ResolvedWorkspace>, std::move(workspace));
  }
  // The draft tolerates a missing project name, leaving it empty; load_config_file is the strict
  // path that refuses it.
  auto draft = config_draft_from_toml(text);
  if (!draft) return CoreError::config_parse(paths.config_path, std::move(draft).error());
  return LoadedConfig(std::in_place_type<LoadedProject>, std::move(paths.root), std::move(paths.config_path),
                      std::move(*draft));
}

// Repeats the hazard and key checks because it can also be called directly. config_path only
// labels parse errors; nothing is read from it.
Result<WorkspaceConfig> parse_workspace_config(std::string_view text, const fs::path& config_path) {
  LINGROVE_TRY(check_config_hazards(text));
  auto keys = read_top_level_keys(text);
  if (!keys) return CoreError::config_parse(config_path, std::move(keys).error());
  if (keys->workspace && keys->project) return CoreError::invalid_config(std::string(kBothTables));
  auto config = workspace_config_from_toml(text);
  if (!config) return CoreError::config_parse(config_path, std::move(config).error());
  LINGROVE_TRY(validate_workspace_config(*config));
  return std::move(*config);
}

Result<void> validate_workspace_config(const WorkspaceConfig& config) {
  if (config.version != 1) {
    return CoreError::invalid_config("unsupported config version " + std::to_string(config.version) +
                                     ", expected 1");
  }
  if (config.workspace.members.empty()) return CoreError::invalid_config("workspace.members cannot be empty");
  for (const fs::path& member : config.workspace.members) {
    // An empty entry joined to the root would point back at the workspace directory, so it is
    // refused before any path is resolved.
    if (trim_unicode_white_space(member.native()).empty()) {
      return CoreError::invalid_config("workspace.members cannot contain empty paths");
    }
  }
  return {};
}

Result<ResolvedWorkspace> resolve_workspace(fs::path root, fs::path config_path, WorkspaceConfig config) {
  // Canonical paths serve comparison only; the returned root, config_path and members keep the
  // form they were built in.
  const fs::path canonical_workspace = canonical_or_given(config_path);
  std::set<std::vector<std::string>> seen;
  std::vector<fs::path> members;
  members.reserve(config.workspace.members.size());

  for (const fs::path& listed : config.workspace.members) {
    const fs::path member_path = listed.is_absolute() ? listed : root / listed;
    fs::path member_file = resolve_config_path(member_path).config_path;

    std::error_code ec;
    // With the error_code overload, a failed query returns false instead of throwing and is
    // reported as a missing file.
    if (!fs::is_regular_file(member_file, ec)) {
      return CoreError::invalid_config("workspace member '" + path_text(listed) +
                                       "' does not contain a lingrove.toml (expected '" + path_text(member_file) +
                                       "')");
    }
    const fs::path canonical_member = canonical_or_given(member_file);
    if (same_path(canonical_member, canonical_workspace)) {
      return CoreError::invalid_config("workspace member '" + path_text(listed) +
                                       "' cannot reference the workspace itself");
    }
    // Keyed by canonical components, so "a", "./a" and a symlink to a collide; insert then reports
    // false.
    if (!seen.insert(comparable_components(canonical_member)).second) {
      return CoreError::invalid_config("duplicate workspace member '" + path_text(listed) + "'");
    }

    LINGROVE_TRY_ASSIGN(const std::string text, read_utf8_file(member_file));
    auto keys = read_top_level_keys(text);
    if (!keys) return CoreError::config_parse(member_file, std::move(keys).error());
    if (keys->workspace) {
      return CoreError::invalid_config("nested workspaces are not allowed: '" + path_text(member_file) +
                                       "' defines [workspace]");
    }
    members.push_back(std::move(member_file));
  }

  ResolvedWorkspace workspace;
  // Must run first, because the lines below move root and config away.
  workspace.name = workspace_name(config, root);
  workspace.root = std::move(root);
  workspace.config_path = std::move(config_path);
  workspace.config = std::move(config);
  workspace.members = std::move(members);
  return workspace;
}

}  // namespace lingrove
