// Console output: every line ends with one line feed. Results go to standard output; diagnostics,
// notices and errors to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lingrove {

void print_out(std::string_view line);
void print_err(std::string_view line);
// Many lines at once on standard error, each already ending with a line feed.
void print_err_block(std::string_view lines);
// Pushes buffered standard output out, so a reader on a pipe sees each step as it happens.
void flush_out();

// A path as the user reads it: its bytes, with sequences that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace lingrove
