// Writing an imported project: lingrove.toml and every generated catalogue below the output
// directory, all or nothing.
#pragma once

#include <filesystem>
#include <vector>

#include "importers/builder.h"
#include "model/result.h"

namespace lingrove {

// Returns the path of the written project file. A generated path that is absolute or has "." or
// ".." components, or a directory on the way that is a symbolic link, is refused before anything
// is written. Existing files are replaced. The first failure ends it and leaves the output
// directory as it was: the files it replaced are back, and nothing it wrote or created stays.
Result<std::filesystem::path> write_imported_project(const std::filesystem::path& output_dir,
                                                     const ImportedProject& project);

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
