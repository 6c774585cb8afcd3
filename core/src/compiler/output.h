// Where emitted files land on disk, and writing them so that a final file never holds partial
// contents: each goes to a fresh temporary file beside it and is renamed over the final path.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "compiler/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

namespace lingrove {

// The root joined with the target's output, joined with the emitted file's relative path. A
// target of a single-file format whose output names a file (rust_keys, apple_xcstrings, csv and
// tsv with an extension; gettext_pot ending in ".pot") is written to the output itself.
std::filesystem::path target_output_path(const std::filesystem::path& project_root, const TargetConfig& target,
                                         const std::filesystem::path& file);

// ".{name}.{pid}.{n}.lingrove.tmp" beside the final path, n from a process-wide counter that
// every call advances; "output" stands for a name that is missing or not UTF-8.
std::filesystem::path temp_output_path(const std::filesystem::path& final_path);

CoreError io_error_at(const std::filesystem::path& path, std::error_code error);

// An emitted path must stay below its target's output: absolute paths and ".." are refused.
Result<void> check_emitted_path(const TargetConfig& target, const std::filesystem::path& relative);

// Creates the parent directories, writes a new temporary file (never an existing file or link:
// a name that is taken moves on to the next counter value) and renames it over `final_path`.
// On failure the temporary file is removed; the error names the directory, the temporary file
// (writing) or the final path (renaming).
Result<void> write_output_file(const std::filesystem::path& final_path, std::string_view contents);

// Writes every file of every output, in order, on the blocking pool, each with the target whose
// id the output carries. Returns the written paths in write order; the first failure ends it and
// the files written before it stay.
Result<std::vector<std::filesystem::path>> write_target_outputs(const std::filesystem::path& project_root,
                                                                const std::vector<TargetConfig>& targets,
                                                                const std::vector<TargetOutput>& outputs);

}  // namespace lingrove
