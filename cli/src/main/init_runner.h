// `init`: scaffolds a project and lists the files it stands for.
#pragma once

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

CommandResult run_init(const CliCommand::Init& request);

}  // namespace lingrove
