// The error a command ends with, the report printed for it, and internal failures.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "model/core_error.h"
#include "model/result.h"

namespace lingrove {

// A top-level message with the chain of its causes, nearest first. Failures the command line
// finds itself are plain messages; core errors keep their own causes.
struct CliError {
  std::string message;
  std::vector<std::string> causes;

  static CliError plain(std::string message) { return CliError{std::move(message), {}}; }
  static CliError from(const CoreError& error) { return CliError{error.display(), error.causes()}; }
  static const CliError& from(const CliError& error) { return error; }
};

using CommandResult = Result<void, CliError>;

// Like LINGROVE_TRY, for a core operation inside a command: its CoreError becomes the command's
// error with the same causes.
#define LINGROVE_CLI_TRY(expr)                                                             \
  do {                                                                                     \
    auto&& lingrove_cli_try_result_ = (expr);                                              \
    if (!lingrove_cli_try_result_) return ::lingrove::CliError::from(lingrove_cli_try_result_.error()); \
  } while (false)

#define LINGROVE_CLI_TRY_ASSIGN(decl, expr)                                                 \
  auto LINGROVE_CONCAT(lingrove_cli_try_, __LINE__) = (expr);                               \
  if (!LINGROVE_CONCAT(lingrove_cli_try_, __LINE__))                                        \
    return ::lingrove::CliError::from(LINGROVE_CONCAT(lingrove_cli_try_, __LINE__).error()); \
  decl = std::move(*LINGROVE_CONCAT(lingrove_cli_try_, __LINE__))

// The report that follows "Error: ": the message, then, when there are causes, an empty line,
// "Caused by:" and the causes (one indented by four spaces; several numbered from 0). No final
// line break.
std::string format_error_report(const CliError& error);

// A broken invariant of the program itself: reports where and what on standard error and ends
// the process with status 101.
[[noreturn]] void internal_failure(std::string_view message,
                                   std::source_location where = std::source_location::current());

}  // namespace lingrove
