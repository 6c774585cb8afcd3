// The subset of YAML that translation files use, read line by line without a YAML library: block
// mappings nested by space indentation, "key: value" lines, whole-line comments, document markers
// and quoted scalars. What does not fit is skipped; reading never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

struct YamlEntry {
  // The keys of the enclosing mappings and the entry's own, joined with '.'.
  std::string key;
  std::string value;
  // The comment lines directly above, cleaned and joined with line feeds.
  std::optional<std::string> comment;
  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// Entries below this many enclosing mappings are passed over: full keys grow with the depth times
// the entries, so a deep file would cost far more memory than its size.
inline constexpr std::size_t kMaxYamlNesting = 256;

// `too_deep`, when given, counts the entries passed over below the nesting bound.
std::vector<YamlEntry> read_yaml_entries(std::string_view text, std::size_t* too_deep = nullptr);

// A scalar's value: quotes removed, "''" in single quotes and the escapes of double quotes resolved.
std::string unquote_yaml_scalar(std::string_view text);

}  // namespace lingrove
