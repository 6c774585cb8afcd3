#include "main/pending_commands.h"

#include <fmt/format.h>

namespace lingrove {
namespace {

CliError not_available(std::string_view command) {
  return CliError::plain(fmt::format("the `{}` command is not available in this build of lingrove yet", command));
}

}  // namespace

CommandResult run_glossary_command(const GlossaryCommand&) { return not_available("glossary"); }

}  // namespace lingrove
