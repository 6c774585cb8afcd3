#include "main/build_runner.h"

#include <algorithm>
#include <vector>

#include "config/config.h"
#include "i18n/catalogue.h"
#include "compiler/lock.h"
#include "main/console.h"
#include "compiler/output.h"
#include "runtime/runtime.h"
#include "runtime/teardown.h"

namespace lingrove {
namespace {

void print_waiting_notice(std::string_view project) {
  print_err(cli_message_args("build-waiting-lock", {{"project", std::string(project)}}));
}

// The report of one run, or its error; the compiled project is done with as soon as the report is
// made (and, where the process may end without freeing it, only retired). Files of targets that
// have been emitted go to `staged` as they are ready.
Result<BuildReport> compile_and_emit(const ConfigPaths& paths, const LingroveConfig& config,
                                     const std::optional<std::string>& target, StagedOutputs* staged) {
  LINGROVE_TRY_ASSIGN(CompiledProject compiled, compile_project(paths.root, config));
  std::optional<std::string_view> filter;
  if (target) filter = *target;
  Result<BuildReport> report = emit_targets(config, compiled, filter, StatusKeyFilter{}, staged);
  retire(std::move(compiled));
  return report;
}

std::size_t emitted_file_count(const BuildReport& report) {
  std::size_t count = 0;
  for (const TargetOutput& output : report.targets) count += output.files.size();
  return count;
}

}  // namespace

void print_diagnostics(const BuildReport& report) {
  // Large projects raise hundreds of thousands of warnings: they are formatted in blocks on the
  // pool, a window of blocks at a time, and go out block by block in their order.
  constexpr std::size_t kBlockDiagnostics = 2048;
  constexpr std::size_t kWindowBlocks = 64;
  const DiagnosticsView all = all_diagnostics(report);
  std::vector<const Diagnostic*> diagnostics;
  diagnostics.reserve(all.size());
  for (const Diagnostic& diagnostic : all) diagnostics.push_back(&diagnostic);
  const auto format_block = [&](std::size_t first, std::string& block) {
    const std::size_t last = std::min(diagnostics.size(), first + kBlockDiagnostics);
    for (std::size_t i = first; i < last; ++i) {
      block += diagnostics[i]->display();
      block += '\n';
    }
  };
  if (diagnostics.size() <= kBlockDiagnostics) {
    std::string block;
    format_block(0, block);
    if (!block.empty()) print_err_block(block);
    return;
  }
  std::vector<std::string> blocks(kWindowBlocks);
  for (std::size_t start = 0; start < diagnostics.size(); start += kWindowBlocks * kBlockDiagnostics) {
    const std::size_t count =
        std::min(kWindowBlocks, (diagnostics.size() - start + kBlockDiagnostics - 1) / kBlockDiagnostics);
    parallel_for(count, [&](std::size_t b) {
      blocks[b].clear();
      format_block(start + b * kBlockDiagnostics, blocks[b]);
    });
    for (std::size_t b = 0; b < count; ++b) print_err_block(blocks[b]);
  }
}

CommandResult run_build(const BuildRequest& request) {
  free_retired();
  const ConfigPaths paths = resolve_config_path(request.config);
  // Held until this function returns, whichever way.
  LINGROVE_CLI_TRY_ASSIGN(const std::optional<BuildLock> lock,
                          take_build_lock(paths.root, project_lock_label(paths.root), request.dry_run,
                                          print_waiting_notice));
  LINGROVE_CLI_TRY_ASSIGN(const LingroveConfig config, load_config_async(paths.config_path));
  // Declared before the report: a failed run removes the staged temporary files only after the
  // report, which no longer needs them, is gone.
  std::optional<StagedOutputs> staged;
  if (!request.dry_run) staged.emplace(paths.root, config.targets);
  LINGROVE_CLI_TRY_ASSIGN(BuildReport report,
                          compile_and_emit(paths, config, request.target, staged ? &*staged : nullptr));
  print_diagnostics(report);

  const std::size_t warnings = warning_count(report);
  const bool strict = request.strict || config.project.strict;
  if (has_blocking_diagnostics(report, strict)) {
    return CliError::plain(cli_message_args(strict ? "build-failed-strict" : "build-failed",
                                            {{"errors", cli_message_count("count-errors", error_count(report))},
                                             {"warnings", cli_message_count("count-warnings", warnings)}}));
  }
  const std::string targets = cli_message_count("count-targets", report.targets.size());
  if (request.dry_run) {
    print_out(cli_message_args("build-dry-run-complete",
                               {{"targets", targets},
                                {"files", cli_message_count("count-generated-files", emitted_file_count(report))},
                                {"warnings", cli_message_count("count-warnings", warnings)}}));
    return {};
  }
  LINGROVE_CLI_TRY_ASSIGN(const std::vector<std::filesystem::path> written, staged->commit(report.targets));
  print_out(cli_message_args("build-complete", {{"targets", targets},
                                                {"files", cli_message_count("count-files", written.size())},
                                                {"warnings", cli_message_count("count-warnings", warnings)}}));
  for (const std::filesystem::path& path : written) print_out("  " + display_path(path));
  retire(std::move(report));
  return {};
}

}  // namespace lingrove
