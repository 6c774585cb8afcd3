// What must hold for every project-file text, however malformed: shared by the libFuzzer driver
// (config_reader_fuzz.cc) and the bounded fuzz test, so both check the same things.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_reader.h"
#include "config/toml_scan.h"

namespace lingrove {

// Empty when the readers behaved; otherwise what went wrong. A crash or a sanitizer report is a
// finding of its own.
inline std::string check_config_reader_properties(std::string_view text) {
  (void)read_top_level_keys(text);
  (void)config_draft_from_toml(text);
  (void)workspace_config_from_toml(text);
  const auto config = config_from_toml(text);
  if (!config) {
    // A text the scan refuses is refused with the scan's message, whatever else is wrong with it.
    if (const auto problem = scan_toml_hazards(text); problem && config.error() != problem->message) {
      return "scan problem not reported: " + config.error();
    }
    return {};
  }
  const auto written = config_to_toml(*config);
  if (!written) return {};
  const auto again = config_from_toml(*written);
  if (!again) return "written configuration does not read back: " + again.error();
  if (!(*again == *config)) return "written configuration reads back different";
  return {};
}

}  // namespace lingrove
