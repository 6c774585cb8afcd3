// Low-level pieces of JSON text shared by every JSON writer of the project.
#pragma once

#include <string>
#include <string_view>

namespace lingrove {

// Appends `text` (UTF-8) as a JSON string with its quotes. Escapes `"`, `\`, the short control
// escapes \b \f \n \r \t and every other control character as a lower-case \u00xx; leaves "/",
// DEL and non-ASCII text as they are.
void append_json_string(std::string& out, std::string_view text);

inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace lingrove
