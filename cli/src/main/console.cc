#include "main/console.h"

#include <cstdio>

#include "model/utf8.h"

namespace lingrove {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  // One write for the line and its end, since standard error is unbuffered.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void print_out(std::string_view line) { write_line(stdout, line); }

void print_err(std::string_view line) {
  // Standard output goes first, so that lines of both streams sent to one terminal or file keep
  // their order.
  std::fflush(stdout);
  write_line(stderr, line);
}

void print_err_block(std::string_view lines) {
  std::fflush(stdout);
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

void flush_out() { std::fflush(stdout); }

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace lingrove
