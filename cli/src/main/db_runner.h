// `db`: keeps the per-user translation database in step with the projects on disk and reports on
// it (init, status, materialize, history).
#pragma once

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

CommandResult run_db_command(const DbCommand& command);

}  // namespace lingrove
