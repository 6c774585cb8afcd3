/*
 * Refuses to touch an existing config file unless forced, then has init_project create the
 * skeleton and prints what belongs to it. The check comes first, so a refusal returns before
 * init_project is called. The printed list joins the path init_project returned with two locale
 * paths put together here.
 */
#include "main/init_runner.h"

#include <system_error>

#include "i18n/catalogue.h"
#include "main/console.h"
#include "config/scaffold.h"

namespace lingrove {

CommandResult run_init(const CliCommand::Init& request) {
  const std::filesystem::path config_path = request.path / "lingrove.toml";
  // Anything at that path blocks the scaffold, a directory included; a path whose metadata
  // cannot be read counts as free.
  std::error_code error;
  const bool present = std::filesystem::status(config_path, error).type() != std::filesystem::file_type::not_found &&
                       !error;
  if (present && !request.force) {
    return CliError::plain(cli_message_args("init-already-exists", {{"path", display_path(config_path)}}));
  }
  LINGROVE_CLI_TRY_ASSIGN(const std::filesystem::path written,
                          init_project(request.path, request.name, request.source_format, request.force));
  const std::string extension(source_format_extension(request.source_format));
  print_out(cli_message_args("init-success", {{"format", source_format_label(request.source_format)},
                                              {"dir", display_path(request.path)}}));
  print_out("  - " + display_path(written));
  // This path and the next are built from the request and the format's extension and printed
  // without looking at the disk.
  print_out("  - " + display_path(request.path / ("locales/en/main." + extension)));
  print_out("  - " + display_path(request.path / ("locales/es/main." + extension)));
  return {};
}

}  // namespace lingrove
