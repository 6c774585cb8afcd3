// `inspect`: what a project holds (locales with their counts and files, targets), without
// building it.
#pragma once

#include <filesystem>

#include "main/error_report.h"

namespace lingrove {

// The command: one report for a project, a header and one report per member for a workspace.
CommandResult run_inspect_command(const std::filesystem::path& config);

// The report of one project.
CommandResult run_inspect(const std::filesystem::path& config);

}  // namespace lingrove
