// The project file lingrove.toml: the records read from a project file and from a workspace file.
// Fields are in declaration order, which is also the order in which missing keys are reported
// and the order in which the writer emits them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "target_format.h"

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

}  // namespace lingrove
