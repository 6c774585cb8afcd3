#include "main/build_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "config/config.h"
#include "i18n/catalogue.h"
#include "compiler/lock.h"
#include "main/console.h"
#include "compiler/output.h"
#include "runtime/allocator.h"
#include "runtime/runtime.h"
#include "runtime/teardown.h"

namespace lingrove {
namespace {

constexpr std::size_t kManyTargets = 8;

void print_waiting_notice(std::string_view project) {
  print_err(cli_message_args("build-waiting-lock", {{"project", std::string(project)}}));
}

// The report of one run, or its error; the compiled project is done with as soon as the report is
// made (and, where the process may end without freeing it, only retired). Files of targets that
// have been emitted go to `staged` as they are ready.
Result<BuildReport> compile_and_emit(const ConfigPaths& paths, const LingroveConfig& config,
                                     const std::optional<std::string>& target, StagedOutputs* staged) {
  // No emitter reads the sources' texts once they are parsed.
  LINGROVE_TRY_ASSIGN(CompiledProject compiled, compile_project(paths.root, config, SourceTexts::Release));
  std::optional<std::string_view> filter;
  if (target) filter = *target;
  // Many targets emitted side by side free and allocate large buffers on every thread.
  if (!target && config.targets.size() >= kManyTargets) prepare_allocator_for_many_targets();
  // Nothing the build prints or writes comes from the status, so none is computed.
  Result<BuildReport> report = emit_targets(config, compiled, filter, nullptr, staged);
  retire(std::move(compiled));
  return report;
}

// A pipe holds 64 KiB unless asked for more, and a writer of hundreds of megabytes then waits for
// its reader to be woken once per 64 KiB: a pipe of 1 MiB takes such output in about a third of the
// time. Only its capacity changes; where it cannot grow (a limit of the system or of the user), it
// stays as it is.
void widen_stderr_pipe() {
  constexpr int kWidePipe = 1 << 20;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int current = ::fcntl(STDERR_FILENO, F_GETPIPE_SZ);
  if (current >= 0 && current < kWidePipe) ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, kWidePipe);
}

// Whether standard error is the null device, which discards whatever is written to it: the text
// of millions of warnings need not be made then (as GNU tar reads no file data for an archive
// written to /dev/null).
bool stderr_discards() {
  struct stat err {};
  struct stat null {};
  return ::fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(err.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && err.st_rdev == null.st_rdev;
}

std::size_t emitted_file_count(const BuildReport& report) {
  std::size_t count = 0;
  for (const TargetOutput& output : report.targets) count += output.files.size();
  return count;
}

}  // namespace

void print_diagnostics(const BuildReport& report) {
  // Large projects raise millions of warnings: they are formatted in blocks on the pool, a window
  // of blocks at a time, each straight from its records into its block's buffer, and go out block
  // by block in their order.
  static constexpr std::size_t kBlockDiagnostics = 2048;
  // Two windows are held at a time (see below): together as much as one of 64 blocks.
  static constexpr std::size_t kWindowBlocks = 32;
  // A run of one list, held either way; blocks never span two lists.
  struct Block {
    const Diagnostic* plain;
    const DiagnosticList* compact;
    std::size_t first;
    std::size_t count;
  };
  // Fewer than a window of full blocks are spread over a whole window of smaller ones, so that a
  // few thousand warnings are formatted on as many threads as a million are.
  static constexpr std::size_t kLeastBlockDiagnostics = 128;
  static constexpr std::size_t kWidePipeDiagnostics = 16384;
  const std::size_t total = all_diagnostics(report).size();
  const std::size_t per_block =
      std::clamp((total + kWindowBlocks - 1) / kWindowBlocks, kLeastBlockDiagnostics, kBlockDiagnostics);
  std::vector<Block> blocks;
  const auto add_plain = [&blocks, per_block](const std::vector<Diagnostic>& list) {
    for (std::size_t at = 0; at < list.size(); at += per_block) {
      blocks.push_back({list.data(), nullptr, at, std::min(per_block, list.size() - at)});
    }
  };
  const auto add_compact = [&blocks, per_block](const DiagnosticList& list) {
    for (std::size_t at = 0; at < list.size(); at += per_block) {
      blocks.push_back({nullptr, &list, at, std::min(per_block, list.size() - at)});
    }
  };
  add_plain(report.diagnostics);
  for (std::size_t i = 0; i < report.targets.size(); ++i) {
    if (i < report.target_diagnostics.size()) add_compact(report.target_diagnostics[i]);
    add_plain(report.targets[i].diagnostics);
  }
  if (blocks.empty() || stderr_discards()) return;
  // Below a few megabytes the default pipe takes the text about as fast.
  if (total >= kWidePipeDiagnostics) widen_stderr_pipe();
  const auto format_block = [](const Block& block, std::string& text) {
    text.clear();
    for (std::size_t i = block.first; i < block.first + block.count; ++i) {
      if (block.compact != nullptr) {
        block.compact->append_display(i, text);
      } else {
        block.plain[i].append_display(text);
      }
      text += '\n';
    }
  };
  // Two windows of buffers: one is written out by `writer` while the next is formatted, so that a
  // slow reader on a pipe or a file system holds up the formatting only when it falls a whole
  // window behind.
  std::vector<std::string> texts[2];
  std::thread writer;
  struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
      if (thread.joinable()) thread.join();
    }
  } const join_writer{writer};
  const auto write_out = [](const std::vector<std::string>& filled) {
    for (const std::string& text : filled) {
      if (!text.empty()) print_err_block(text);
    }
  };
  std::size_t window = 0;
  for (std::size_t start = 0; start < blocks.size(); start += kWindowBlocks, ++window) {
    const std::size_t count = std::min(kWindowBlocks, blocks.size() - start);
    std::vector<std::string>& filled = texts[window % 2];
    filled.resize(count);
    if (count == 1) {
      format_block(blocks[start], filled[0]);
    } else {
      parallel_for(count, [&](std::size_t b) { format_block(blocks[start + b], filled[b]); });
    }
    if (writer.joinable()) writer.join();
    if (start + count == blocks.size()) {
      write_out(filled);
    } else {
      writer = std::thread([&write_out, &filled] { write_out(filled); });
    }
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
  const std::size_t warnings = warning_count(report);
  const bool strict = request.strict || config.project.strict;
  const bool blocked = has_blocking_diagnostics(report, strict);
  // The files of a build that passes go into place while its warnings are printed: on a large
  // project both take long, and neither needs the other. What the run prints, and in which order,
  // stays as if one came after the other.
  using Written = Result<std::vector<std::filesystem::path>>;
  std::optional<Written> committed;
  std::exception_ptr commit_failure;
  {
    std::thread committer;
    struct JoinOnExit {
      std::thread& thread;
      ~JoinOnExit() {
        if (thread.joinable()) thread.join();
      }
    } const join_committer{committer};
    if (!blocked && !request.dry_run) {
      committer = std::thread([&] {
        try {
          committed.emplace(staged->commit(report.targets));
        } catch (...) {
          commit_failure = std::current_exception();
        }
      });
    }
    print_diagnostics(report);
  }
  if (commit_failure) std::rethrow_exception(commit_failure);
  if (blocked) {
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
  LINGROVE_CLI_TRY_ASSIGN(const std::vector<std::filesystem::path> written, std::move(*committed));
  print_out(cli_message_args("build-complete", {{"targets", targets},
                                                {"files", cli_message_count("count-files", written.size())},
                                                {"warnings", cli_message_count("count-warnings", warnings)}}));
  for (const std::filesystem::path& path : written) print_out("  " + display_path(path));
  retire(std::move(report));
  return {};
}

}  // namespace lingrove
