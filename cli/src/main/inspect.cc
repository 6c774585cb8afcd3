/*
 * Prints a report on one project, or on the members of a workspace in turn. The command loads the
 * path to learn which of the two it has, then passes a path, not the loaded data, to the
 * per-project report, which resolves and loads the config itself. That report finishes discovery
 * and compilation before its first line of output, so a project that fails in either step prints
 * none of its report.
 */
#include "main/inspect.h"

#include <fmt/format.h>

#include "compiler/compiler.h"
#include "config/config.h"
#include "compiler/discovery.h"
#include "i18n/catalogue.h"
#include "main/console.h"
#include "main/workspace.h"

namespace lingrove {

CommandResult run_inspect_command(const std::filesystem::path& config) {
  LINGROVE_CLI_TRY_ASSIGN(const LoadedConfig loaded, load_project_or_workspace(config));
  const auto* workspace = std::get_if<ResolvedWorkspace>(&loaded);
  if (workspace == nullptr) return run_inspect(config);
  print_workspace_header(*workspace);
  print_out("Config: " + display_path(workspace->config_path));
  for (const std::filesystem::path& member : workspace->members) {
    print_out("");
    // The first member that fails ends the run: reports already printed stay on the output, and
    // later members are not inspected.
    if (CommandResult result = run_inspect(member); !result) return result;
  }
  return {};
}

CommandResult run_inspect(const std::filesystem::path& config_argument) {
  const ConfigPaths paths = resolve_config_path(config_argument);
  LINGROVE_CLI_TRY_ASSIGN(const LingroveConfig config, load_config_async(paths.config_path));
  LINGROVE_CLI_TRY_ASSIGN(const SourceSet sources, discover_sources(paths.root, config.project));
  LINGROVE_CLI_TRY_ASSIGN(const CompiledProject compiled, compile_project(paths.root, config));

  print_out(cli_message_args("inspect-project", {{"name", config.project.name},
                                                 {"format", source_format_label(config.project.source_format)},
                                                 {"source", config.project.source_locale}}));
  print_out(cli_message_args("inspect-config", {{"path", display_path(paths.config_path)}}));
  print_out(cli_message("inspect-locales-heading"));
  // Goes over the discovered sources, not the compiled locales, so a locale that has files but no
  // compiled entry is still listed, with zero messages and zero terms. The file count comes from
  // discovery in both cases.
  for (const auto& [locale, files] : sources) {
    std::size_t messages = 0;
    std::size_t terms = 0;
    if (const LocaleSources* found = compiled.locales.find(locale)) {
      messages = found->messages.size();
      terms = found->terms.size();
    }
    print_out(cli_message_args("inspect-locale-summary", {{"locale", locale.to_string()},
                                                          {"messages", cli_message_count("count-messages", messages)},
                                                          {"terms", cli_message_count("count-terms", terms)},
                                                          {"files", cli_message_count("count-files", files.size())}}));
    for (const std::filesystem::path& file : files) print_out("      " + display_path(file));
  }
  print_out(cli_message("inspect-targets-heading"));
  for (const TargetConfig& target : config.targets) {
    print_out(cli_message_args("inspect-target-summary", {{"id", target.id},
                                                          {"format", target_format_label(target.format)},
                                                          {"output", display_path(target.output)}}));
  }
  return {};
}

}  // namespace lingrove
