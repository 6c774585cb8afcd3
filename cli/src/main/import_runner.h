// `lingrove import`: scan a tree of localization files, build the new project in memory and
// write it, then print one summary line.
#pragma once

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

CommandResult run_import(const CliCommand::Import& request);

}  // namespace lingrove
