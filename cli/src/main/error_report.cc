/*
 * Turns a command's error into printable text, and ends the process when the program finds its own
 * state broken.
 */
#include "main/error_report.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace lingrove {
namespace {

// Continuation lines of a cause line up under its first line.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (start > 0) out += indent;
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
    if (end == std::string_view::npos) return;
    start = end + 1;
    // The text ended with a line break: stopping here leaves no indent dangling after it.
    if (start == text.size()) return;
  }
}

}  // namespace

std::string format_error_report(const CliError& error) {
  std::string out = error.message;
  if (error.causes.empty()) return out;
  out += "\n\nCaused by:";
  if (error.causes.size() == 1) {
    out += "\n    ";
    append_indented(out, error.causes.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    out += fmt::format("\n{:>5}: ", i);
    // The number takes five columns and the colon and space two more, so later lines are indented
    // by seven.
    append_indented(out, error.causes[i], "       ");
  }
  return out;
}

void internal_failure(std::string_view message, std::source_location where) {
  std::fflush(stdout);
  std::fputs(fmt::format("lingrove: internal error at {}:{}:\n{}\n", where.file_name(), where.line(), message).c_str(),
             stderr);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
  // flushes above.
  std::_Exit(101);
}

}  // namespace lingrove
