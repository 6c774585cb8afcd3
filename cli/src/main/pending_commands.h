// The commands whose runners are not part of this build yet: their arguments parse, and running
// them fails with an error that says so.
#pragma once

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

CommandResult run_db_command(const DbCommand& command);

}  // namespace lingrove
