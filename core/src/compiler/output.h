// Where emitted files land on disk, and writing them so that a final file never holds partial
// contents: each goes to a fresh temporary file beside it and is renamed over the final path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <system_error>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/result.h"
#include "emitters/locale_files.h"

namespace lingrove {

// The root joined with the target's output, joined with the emitted file's relative path. A
// target of a single-file format whose output names a file (rust_keys, apple_xcstrings, csv and
// tsv with an extension; gettext_pot ending in ".pot") is written to the output itself.
std::filesystem::path target_output_path(const std::filesystem::path& project_root, const TargetConfig& target,
                                         const std::filesystem::path& file);

// The longest file name (one path component, in bytes) that the file systems lingrove writes to
// accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// ".{name}.{pid}.{n}.lingrove.tmp" beside the final path, n from a process-wide counter that
// every call advances; "output" stands for a name that is missing or not UTF-8. A long name is
// shortened so that the temporary name stays within kMaxFileNameBytes.
std::filesystem::path temp_output_path(const std::filesystem::path& final_path);

CoreError io_error_at(const std::filesystem::path& path, std::error_code error);

// An emitted path must stay below its target's output: absolute paths and ".." are refused.
Result<void> check_emitted_path(const TargetConfig& target, const std::filesystem::path& relative);

// Writes `contents` to a new file at `path` (never an existing file or link); on failure nothing
// is left there and the error names `named`, the path the user knows the file by.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view contents,
                            const std::filesystem::path& named);

// Creates the parent directories, writes a new temporary file (never an existing file or link:
// a name that is taken moves on to the next counter value) and renames it over `final_path`.
// On failure the temporary file is removed; the error names the directory that could not be
// created or the final path.
Result<void> write_output_file(const std::filesystem::path& final_path, std::string_view contents);

// Writes every file of every output, in order, on the blocking pool, each with the target whose
// id the output carries. Returns the written paths in write order; the first failure ends it and
// the files written before it stay.
Result<std::vector<std::filesystem::path>> write_target_outputs(const std::filesystem::path& project_root,
                                                                const std::vector<TargetConfig>& targets,
                                                                const std::vector<TargetOutput>& outputs);

// The files of one build, written to their temporary files while the build still runs: as soon
// as a target's emitter finishes, its files go to disk on the pool and their contents are freed,
// instead of every target's files waiting in memory for the verdict. Nothing reaches a final path
// before `commit`, which renames the staged files in the order write_target_outputs would write
// them and gives the same result and the same first error; when the build fails (an emitter
// error, or diagnostics that block it), destroying this removes every temporary file, so a failed
// build still writes nothing. The directories the build creates are made by the commit, in write
// order, with their files: until then a file bound for one waits in the nearest directory above it
// that exists (on the same file system, so the rename still moves it in place whole).
class StagedOutputs {
 public:
  StagedOutputs(std::filesystem::path project_root, const std::vector<TargetConfig>& targets);
  ~StagedOutputs();
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // One slot per target to be emitted, in emission order; called before any `stage`.
  void expect(std::size_t outputs);
  // Writes the temporary files of one locale's files of the target in slot `index` while its
  // emitter still runs, and frees the contents it wrote (the paths stay). `locale` orders them:
  // `stage` finds them in the finished output, in locale order. Calls may run at the same time.
  void stage_locale(std::size_t index, std::string_view target_id, std::size_t locale,
                    std::span<EmittedFile> files);
  // A file of the target in slot `index` (see LocaleFileSink::open_pieces) whose contents go to
  // its temporary file as they come; null when it cannot be staged before its contents are
  // whole, which are then gathered and staged as any other file's. Calls may run at the same time.
  std::unique_ptr<FilePieces> open_pieces(std::size_t index, std::string_view target_id, std::size_t locale,
                                          const std::filesystem::path& relative);
  // Writes the temporary files of the output in slot `index` (those not staged by locale) and
  // frees the contents it wrote. Calls for different slots may run at the same time.
  void stage(std::size_t index, TargetOutput& output);
  // What write_target_outputs gives for these outputs (the ones staged, in slot order), writing
  // only what was not staged.
  Result<std::vector<std::filesystem::path>> commit(const std::vector<TargetOutput>& outputs);

 private:
  struct StagedFile {
    bool staged = false;
    std::filesystem::path temp;       // empty once renamed, or when writing it failed
    std::optional<CoreError> error;   // the failure the sequential write would have met
    std::filesystem::path grave;      // a second link to the file the rename replaces, if any
    std::filesystem::path displaced;  // the replaced file, under the temporary name, once renamed
    // The final file's directory did not exist: the temporary file waits in the nearest directory
    // above it that does, and the commit creates the directories before the rename.
    bool creates_parent = false;
  };

  // A file staged by locale, before its place in the output is known.
  struct EarlyFile {
    std::size_t locale = 0;
    std::filesystem::path relative;
    StagedFile file;
    // Written in pieces: its emitter hands it over later with empty contents, which stand for these.
    bool awaits_handover = false;
  };

  // Where a file's temporary file goes while the build runs.
  struct Placement {
    std::filesystem::path final_path;
    // Beside the final path, or in the nearest directory above it that exists when the commit
    // creates the final one.
    std::filesystem::path beside;
    bool creates_parent = false;
  };
  class Pieces;

  // Null when the file must wait for the commit.
  std::optional<Placement> place(const TargetConfig& target, const std::filesystem::path& relative) const;
  // Takes the second link that keeps the replaced file's contents alive through the rename.
  static void link_grave(const std::filesystem::path& final_path, StagedFile& staged);
  void add_early(std::size_t index, std::vector<EarlyFile> made);
  // Whether a file of the locale written in pieces waits for this handover; it is taken by it.
  bool handed_over(std::size_t index, std::size_t locale, const std::filesystem::path& relative);

  // Writes one file's temporary file, or leaves it (staged stays false) to the commit.
  void stage_file(const TargetConfig& target, EmittedFile& emitted, StagedFile& staged);
  static void remove_file(StagedFile& file);
  // Removes every temporary file not yet renamed, and the graves.
  void remove_staged();
  // Drops the second links to the replaced files.
  void remove_graves();

  std::filesystem::path root_;
  std::unordered_map<std::string_view, const TargetConfig*> by_id_;
  std::vector<std::vector<StagedFile>> slots_;
  std::mutex early_mutex_;
  std::vector<std::vector<EarlyFile>> early_;
  // Set when a file staged by locale did not come in its output: its contents are gone, so the
  // commit must fail rather than write less than was made. Set under early_mutex_.
  std::optional<CoreError> lost_;
};

}  // namespace lingrove
