/*
 * Answers the `db` command with an error that names it, without reading anything from the parsed
 * arguments.
 */
#include "main/pending_commands.h"

#include <fmt/format.h>

namespace lingrove {
namespace {

CliError not_available(std::string_view command) {
  return CliError::plain(fmt::format("the `{}` command is not available in this build of lingrove yet", command));
}

}  // namespace

CommandResult run_db_command(const DbCommand&) { return not_available("db"); }

}  // namespace lingrove
