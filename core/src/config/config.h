// The project file lingrove.toml: the records read from a project file and from a workspace file.
// Fields are in declaration order, which is also the order in which missing keys are reported
// and the order in which the writer emits them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/core_error.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

struct TargetConfig {
  std::string id;
  TargetFormat format = TargetFormat::Fluent;
  std::filesystem::path output;
  AndroidPluralStyle plural_style = AndroidPluralStyle::Icu;
  bool include_comments = true;
  friend bool operator==(const TargetConfig&, const TargetConfig&) = default;
};

struct ProjectConfig {
  std::string name;
  SourceFormat source_format = SourceFormat::IcuV2;
  std::string source_locale;
  std::vector<std::string> locales;
  std::filesystem::path source_dir = "locales";
  std::vector<std::string> include;
  bool strict = false;
  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

struct LingroveConfig {
  std::uint32_t version = 1;
  ProjectConfig project;
  std::vector<TargetConfig> targets;
  friend bool operator==(const LingroveConfig&, const LingroveConfig&) = default;
};

struct WorkspaceTable {
  std::optional<std::string> name;
  std::vector<std::filesystem::path> members;
  friend bool operator==(const WorkspaceTable&, const WorkspaceTable&) = default;
};

struct WorkspaceConfig {
  std::uint32_t version = 1;
  WorkspaceTable workspace;
  friend bool operator==(const WorkspaceConfig&, const WorkspaceConfig&) = default;
};

// The lenient reading of [project]: no key is required and no source format is filled in.
struct ProjectConfigDraft {
  std::string name;
  std::optional<SourceFormat> source_format;
  std::optional<std::string> source_locale;
  std::vector<std::string> locales;
  std::filesystem::path source_dir = "locales";
  std::vector<std::string> include;
  bool strict = false;
  friend bool operator==(const ProjectConfigDraft&, const ProjectConfigDraft&) = default;
};

struct LingroveConfigDraft {
  std::uint32_t version = 1;
  ProjectConfigDraft project;
  std::vector<TargetConfig> targets;
  friend bool operator==(const LingroveConfigDraft&, const LingroveConfigDraft&) = default;
};

// ---------------------------------------------------------------------------------------------
// Reading a TOML text into a record. These touch no file: they return the record or the reader's
// error text, which names the offending key, value or accepted names and ends with the position
// ("... at line 3, column 9"). Callers attach the file path and report it as ConfigParse.

Result<LingroveConfig, std::string> config_from_toml(std::string_view text);
Result<LingroveConfigDraft, std::string> config_draft_from_toml(std::string_view text);
Result<WorkspaceConfig, std::string> workspace_config_from_toml(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Finding and loading a project file.

struct ConfigPaths {
  std::filesystem::path root;
  std::filesystem::path config_path;
  friend bool operator==(const ConfigPaths&, const ConfigPaths&) = default;
};

// A directory stands for the lingrove.toml inside it; any other path is the project file itself,
// with its parent (or ".") as the root. Never fails and reads nothing.
ConfigPaths resolve_config_path(const std::filesystem::path& path);

// Reads the project file on the blocking pool, then parses and validates it.
Result<LingroveConfig> load_config_async(const std::filesystem::path& config_path);
// The same on the calling thread.
Result<LingroveConfig> load_config_file(const std::filesystem::path& config_path);
// Strict reading plus validation; the path only names the file in errors.
Result<LingroveConfig> parse_config(std::string_view text, const std::filesystem::path& config_path);
// Checks version, name, locales and target ids, and puts the source locale in front of `locales`
// when the list does not hold it.
Result<LingroveConfig> validate_config(LingroveConfig config);

// ---------------------------------------------------------------------------------------------
// Workspaces and classification.

struct ResolvedWorkspace {
  std::string name;                   // never empty
  std::filesystem::path root;         // as resolved, not canonical
  std::filesystem::path config_path;  // as resolved, not canonical
  WorkspaceConfig config;
  // One project file per listed member, in listed order (joined with root, not canonical).
  std::vector<std::filesystem::path> members;
  friend bool operator==(const ResolvedWorkspace&, const ResolvedWorkspace&) = default;
};

// A project file, read leniently; it is loaded strictly again when a command uses it.
struct LoadedProject {
  std::filesystem::path root;
  std::filesystem::path config_path;
  LingroveConfigDraft draft;
  friend bool operator==(const LoadedProject&, const LoadedProject&) = default;
};

using LoadedConfig = std::variant<LoadedProject, ResolvedWorkspace>;

Result<LoadedConfig> load_project_or_workspace(const std::filesystem::path& path);
Result<WorkspaceConfig> parse_workspace_config(std::string_view text,
                                               const std::filesystem::path& config_path);
Result<void> validate_workspace_config(const WorkspaceConfig& config);
// Checks every member (project file present, not the workspace itself, not listed twice, TOML,
// not a workspace) and derives the workspace name.
Result<ResolvedWorkspace> resolve_workspace(std::filesystem::path root, std::filesystem::path config_path,
                                            WorkspaceConfig config);

// ---------------------------------------------------------------------------------------------
// Writing the project file. The text reads back into an equal configuration. Fails with
// ConfigSerialize when a text or path cannot be written as TOML (not valid UTF-8).
Result<std::string> config_to_toml(const LingroveConfig& config);

}  // namespace lingrove
