#include "main/program.h"

#include <cstdio>
#include <exception>
#include <new>

#include "main/build_runner.h"
#include "main/glossary_runner.h"
#include "main/import_runner.h"
#include "main/init_runner.h"
#include "main/inspect.h"
#include "main/logging.h"
#include "main/db_runner.h"
#include "main/watch.h"
#include "main/workspace.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

CommandResult dispatch(const CliCommand& command) {
  return std::visit(
      Overloaded{
          [](const CliCommand::Init& init) { return run_init(init); },
          [](const CliCommand::Build& build) {
            return build_with_config(BuildRequest{build.config, build.target, build.strict, build.dry_run});
          },
          [](const CliCommand::Check& check) {
            return build_with_config(BuildRequest{check.config, check.target, check.strict, true});
          },
          [](const CliCommand::Inspect& inspect) { return run_inspect_command(inspect.config); },
          [](const CliCommand::Watch& watch) { return run_watch(watch); },
          [](const CliCommand::Import& import) { return run_import(import); },
          [](const CliCommand::Db& db) { return run_db_command(db); },
          [](const CliCommand::Glossary& glossary) { return run_glossary_command(glossary); },
      },
      command.command);
}

CommandResult async_main(int argc, char** argv) {
  install_logging();
  const Cli cli = parse_cli(argc, argv);
  return dispatch(cli.command);
}

// The blocking pool starts with the first file operation, not here: --help, --version and usage
// errors end the process before any thread exists.
CommandResult start_runtime(int argc, char** argv) {
  try {
    return async_main(argc, argv);
  } catch (const RuntimeStartError& error) {
    internal_failure(std::string("Failed building the Runtime: ") + error.what());
  }
}

int main_entry(int argc, char** argv) {
  bool out_of_memory = false;
  CommandResult result = [&]() -> CommandResult {
    try {
      return start_runtime(argc, argv);
    } catch (const std::bad_alloc&) {
      // Whatever the command had built is freed by now; what it wrote to temporary files has been
      // removed on the way out, so nothing was written.
      out_of_memory = true;
      return {};
    } catch (const std::exception& error) {
      internal_failure(std::string("unexpected exception: ") + error.what());
    }
  }();
  std::fflush(stdout);
  if (out_of_memory) {
    // Reported without allocating: memory may still be short.
    std::fputs(kOutOfMemoryReport, stderr);
    std::fflush(stderr);
    return 1;
  }
  if (result) return 0;
  const std::string report = "Error: " + format_error_report(result.error()) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace lingrove
