/*
 * Turns a config path into the projects it covers: the path itself for a single project, or the
 * members of a workspace. build_with_config builds them in list order, while resolve_project_roots
 * returns the list for callers that do their own loop.
 */
#include "main/workspace.h"

#include <fmt/format.h>

#include "config/config.h"
#include "main/console.h"

namespace lingrove {

void print_workspace_header(const ResolvedWorkspace& workspace) {
  print_out(fmt::format("Workspace: {} ({} members)", workspace.name, workspace.members.size()));
}

CommandResult build_with_config(const BuildRequest& request) {
  LINGROVE_CLI_TRY_ASSIGN(const LoadedConfig loaded, load_project_or_workspace(request.config));
  const auto* workspace = std::get_if<ResolvedWorkspace>(&loaded);
  if (workspace == nullptr) return run_build(request);
  print_workspace_header(*workspace);
  for (const std::filesystem::path& member : workspace->members) {
    print_out("==> " + display_path(member));
    // A member keeps the other settings of the request and replaces only the config path. The
    // first failure ends the run, so later members are not built.
    BuildRequest member_request = request;
    member_request.config = member;
    if (CommandResult result = run_build(member_request); !result) return result;
  }
  return {};
}

Result<std::vector<std::filesystem::path>, CliError> resolve_project_roots(const std::filesystem::path& config) {
  LINGROVE_CLI_TRY_ASSIGN(const LoadedConfig loaded, load_project_or_workspace(config));
  const auto* workspace = std::get_if<ResolvedWorkspace>(&loaded);
  if (workspace == nullptr) return std::vector<std::filesystem::path>{config};
  print_workspace_header(*workspace);
  return workspace->members;
}

}  // namespace lingrove
