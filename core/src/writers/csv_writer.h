// Delimiter-separated records written by hand: a field is quoted only when it holds the
// delimiter, a double quote, a carriage return or a line feed (a quote inside doubled); every
// record ends with a line feed; no byte order mark.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lingrove {

void append_csv_field(std::string& out, std::string_view field, char delimiter);
void append_csv_record(std::string& out, std::span<const std::string_view> fields, char delimiter);

}  // namespace lingrove
