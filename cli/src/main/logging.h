// Logging set-up: one colour-capable sink on standard output shared by one logger per log target,
// each logger's level chosen by the directives of LINGROVE_LOG (comma-separated; ERROR for every
// target when no directive is given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

inline constexpr std::string_view kLogFilterVariable = "LINGROVE_LOG";
// The program's own log target.
inline constexpr std::string_view kCliLogTarget = "lingrove";

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// One directive: `level`, `target`, `target=level`, optionally with span and field constraints
// (`target[span{field=value}]=level`). A bare target enables every level for it.
struct LogDirective {
  std::optional<std::string> target;
  // Span and field constraints only match inside spans, and the program opens none, so such a
  // directive is accepted but enables nothing.
  bool span_constrained = false;
  LogLevel level = LogLevel::Trace;
};

struct LogFilter {
  std::vector<LogDirective> directives;

  // The most verbose level enabled for a target: that of the most specific directive naming it
  // (the target itself or a parent "a::b" of "a::b::c"), else of the last bare level; Off when
  // directives exist and none applies; Error when there are none.
  LogLevel level_for(std::string_view target) const;
};

struct ParsedLogFilter {
  LogFilter filter;
  // One line per piece that did not parse: "ignoring `{piece}`: {reason}".
  std::vector<std::string> ignored;
};

ParsedLogFilter parse_log_filter(std::string_view value);

// Colours stay on unless NO_COLOR is set to a non-empty, valid UTF-8 value.
bool colours_enabled(const char* no_color);

// A debug event of the program's own target (for example which paths `watch` covers).
void log_debug(std::string_view text);

// Reads LINGROVE_LOG and NO_COLOR, reports ignored directives on standard error and installs the
// loggers. A second installation is an internal failure.
void install_logging();

}  // namespace lingrove
