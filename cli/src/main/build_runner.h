// The build of one project: lock, load, compile, emit, print the diagnostics, judge, then report
// a dry run or write every emitted file and list it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "compiler/compiler.h"
#include "main/error_report.h"

namespace lingrove {

struct BuildRequest {
  std::filesystem::path config;
  std::optional<std::string> target;
  bool strict = false;
  bool dry_run = false;
};

CommandResult run_build(const BuildRequest& request);

// Every diagnostic of the report on standard error, one per line, compile diagnostics first.
void print_diagnostics(const BuildReport& report);

}  // namespace lingrove
