// Whole-file reads and writes for the project-file operations, with their failures as Io errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// The whole file as UTF-8 text; a file that cannot be read or is not UTF-8 is Io with the path.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Creates or replaces the file with `bytes`; failure is Io with the path.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The last component of a path when it names something ("tools" for "/x/tools/" and for
// "/x/tools/."); nullopt for a root, an empty path, "." and a path ending in "..".
std::optional<std::filesystem::path> last_path_component(const std::filesystem::path& path);

// The operating system's canonical absolute path, or the path as given when that fails.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

}  // namespace lingrove
