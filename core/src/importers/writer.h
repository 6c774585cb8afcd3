// Writing an imported project: lingrove.toml and every generated catalogue below the output
// directory, all or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "importers/builder.h"
#include "model/result.h"

namespace lingrove {

class ImportTransaction;
class ImportStaging;

// One catalogue written below an import's staging directory while it is made. After a failed
// write further writes do nothing; the failure is reported when the project is written.
class StagedFile {
 public:
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Appends `first`, then `second`.
  void write(std::string_view first, std::string_view second = {});
  // Closes the file, which the project is to hold.
  void keep();
  // Closes and removes the file: the project does not hold it after all.
  void discard();

 private:
  friend class ImportStaging;
  StagedFile(ImportStaging& staging, std::filesystem::path relative, std::filesystem::path staged, int fd,
             std::optional<CoreError> error, bool replaces);
  void close();
  void start_writeback(bool all);

  ImportStaging& staging_;
  std::filesystem::path relative_;
  std::filesystem::path staged_;
  int fd_ = -1;
  int errno_ = 0;
  std::optional<CoreError> error_;
  bool settled_ = false;
  // A file that is to replace another has its text written out to the disk as it goes (the rename
  // over the old file would otherwise wait for all of it at the end): the bytes written so far,
  // and those whose writing out has been started.
  bool replaces_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t written_out_ = 0;
};

// An import's catalogues written as they are made, below a hidden staging directory in the output
// directory, for write_imported_project to move into place with the project file. Until then
// (and when anything fails) destroying it removes all it made: the output directory is left as
// it was.
class ImportStaging {
 public:
  explicit ImportStaging(std::filesystem::path output_dir);
  ImportStaging(const ImportStaging&) = delete;
  ImportStaging& operator=(const ImportStaging&) = delete;
  ~ImportStaging();

  // Makes the staging directory for files at these paths below the output directory. False (and
  // nothing made) when a path is refused or appears twice, or the directory cannot be made: then
  // the files are to be written by write_imported_project alone, which reports what went wrong.
  bool begin(const std::vector<std::filesystem::path>& relatives);
  bool begun() const;

  // A new file at one of the paths given to begin, open for writing (or holding the failure).
  std::unique_ptr<StagedFile> open(const std::filesystem::path& relative);

 private:
  friend class StagedFile;
  friend Result<std::filesystem::path> write_imported_project(const std::filesystem::path&, const ImportedProject&,
                                                              ImportStaging*);
  void settled(const std::filesystem::path& relative, std::optional<CoreError> error, bool kept);

  std::filesystem::path output_dir_;
  std::unique_ptr<ImportTransaction> transaction_;
  std::mutex mutex_;
  // The failure of each staged file the project holds (none when it was written whole).
  std::map<std::filesystem::path, std::optional<CoreError>> kept_;
};

// Returns the path of the written project file. A generated path that is absolute or has "." or
// ".." components, or a directory on the way that is a symbolic link, is refused before anything
// is written. Existing files are replaced. The first failure ends it and leaves the output
// directory as it was: the files it replaced are back, and nothing it wrote or created stays.
// With `staging` begun, the files it staged (GeneratedSource::staged) are moved into place with
// the others; a staged file's failure is reported as that file's.
Result<std::filesystem::path> write_imported_project(const std::filesystem::path& output_dir,
                                                     const ImportedProject& project, ImportStaging* staging = nullptr);

// Every directory between `base` and the file at `relative` below it must be a real directory
// (or not exist yet), and with `including_file` the file itself must be no link: a symbolic link
// there would carry the write elsewhere. The error names the link.
Result<void> check_no_link_on_the_way(const std::filesystem::path& base, const std::filesystem::path& relative,
                                      bool including_file = false);

// The catalogues (files of the project's source syntax) below output_dir/locales that the project
// does not write: an earlier import's, which the build would still read.
std::vector<std::filesystem::path> catalogue_files_not_written(const std::filesystem::path& output_dir,
                                                               const ImportedProject& project);

}  // namespace lingrove
