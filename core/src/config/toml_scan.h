// What a TOML text must not hold before a TOML parser reads it. toml++ builds dotted keys and
// table headers by recursion without a limit of its own, so a key of a hundred thousand parts
// exhausts the stack, and some characters outside strings lead it into undefined behaviour; every
// reader of TOML from outside (project files, imported catalogues) scans the text with this first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// Far beyond what a project file or a catalogue needs, and far below what exhausts the stack.
inline constexpr std::size_t kMaxTomlNesting = 100;

struct TomlScanProblem {
  std::size_t line = 0;  // 1-based
  // "TOML nesting deeper than 100 levels at line 4"; for a character beyond ASCII where toml++
  // cannot take it, "character outside a string or comment at line 4" or "character beyond
  // ASCII after a backslash at line 4" (right after a backslash in a basic string, or after a
  // line-ending backslash and the blanks that follow it).
  std::string message;
};

// The first problem of the text, or nullopt. A level of nesting is one part of a table header or
// of a dotted key, one array or one inline table; the levels of a key add to those of the table
// header above it. Text that is not valid TOML otherwise is scanned as well as it can be; the
// TOML parser reports its errors afterwards.
std::optional<TomlScanProblem> scan_toml_hazards(std::string_view text, std::size_t limit = kMaxTomlNesting);

// InvalidConfig with the problem's message when the text has one.
Result<void> check_config_hazards(std::string_view text);

}  // namespace lingrove
