// The `init` scaffold: a new project's lingrove.toml and one sample catalogue each for English and
// Spanish in the chosen source format.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

// Source locale en, locales en and es, the default include pattern of the format and the default
// targets (a fluent target only for MessageFormat 2 projects, which have no Fluent output yet).
LingroveConfig default_project_config(std::string name, SourceFormat source_format);

// The sample catalogue texts, byte for byte as the scaffold writes them.
std::string_view sample_catalogue_en(SourceFormat source_format);
std::string_view sample_catalogue_es(SourceFormat source_format);

// Creates `directory`, writes lingrove.toml unless it exists and `force` is off, and writes
// locales/en/main.{ext} and locales/es/main.{ext} the same way. Returns the project file's path.
// Files other than these three are never touched; on failure, what was written stays.
Result<std::filesystem::path> init_project(const std::filesystem::path& directory,
                                           const std::optional<std::string>& name,
                                           SourceFormat source_format, bool force);

}  // namespace lingrove
