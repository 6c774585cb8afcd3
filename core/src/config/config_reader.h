// Pieces of the project-file reader that classification needs besides the typed readings.
#pragma once

#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// Which of the two root tables a TOML text defines (presence only, whatever the value's type).
struct TopLevelKeys {
  bool workspace = false;
  bool project = false;
};

// Parses the text as a TOML document of arbitrary keys; fails with the reader's error text.
Result<TopLevelKeys, std::string> read_top_level_keys(std::string_view text);

}  // namespace lingrove
