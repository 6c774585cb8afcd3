// The program's outer shell: start-up, logging, the command line, the dispatch over the commands
// and the mapping of the command's result to the exit status.
#pragma once

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

// What a command that ran out of memory ends with on standard error.
inline constexpr const char* kOutOfMemoryReport = "Error: out of memory\n";

// The process entry: runs everything and returns the exit status (0, or 1 after the error report;
// running out of memory, wherever it happens, is such an error).
int main_entry(int argc, char** argv);

// Runs async_main on the calling thread; the blocking pool starts on first use, and a pool that
// cannot start is an internal failure.
CommandResult start_runtime(int argc, char** argv);

// Logging, the command line, then the command.
CommandResult async_main(int argc, char** argv);

CommandResult dispatch(const CliCommand& command);

}  // namespace lingrove
