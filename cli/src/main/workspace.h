// Commands that accept a project or a workspace file: a workspace runs its members one after
// another, each announced by a line, and the first failing member ends the command.
#pragma once

#include <filesystem>
#include <vector>

#include "main/build_runner.h"
#include "main/error_report.h"

namespace lingrove {

// build, check and watch: run_build once for a project, once per member for a workspace.
CommandResult build_with_config(const BuildRequest& request);

// The project files a command works on: the path itself for a project, the members for a
// workspace (after its header line).
Result<std::vector<std::filesystem::path>, CliError> resolve_project_roots(const std::filesystem::path& config);

// "Workspace: {name} ({count} members)".
void print_workspace_header(const ResolvedWorkspace& workspace);

}  // namespace lingrove
