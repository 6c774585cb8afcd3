/*
 * Builds records by appending to the caller's string: each field is scanned first and copied whole
 * unless quoting is needed, so an empty field adds nothing between its delimiters.
 */
#include "writers/csv_writer.h"

namespace lingrove {

void append_csv_field(std::string& out, std::string_view field, char delimiter) {
  bool quote = false;
  for (const char c : field) {
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(field);
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '"') continue;
    // The run goes out with its quote included and a second quote follows, so a"b becomes "a""b".
    out.append(field.data() + run, i + 1 - run);
    out += '"';
    run = i + 1;
  }
  out.append(field.data() + run, field.size() - run);
  out += '"';
}

void append_csv_record(std::string& out, std::span<const std::string_view> fields, char delimiter) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += delimiter;
    append_csv_field(out, fields[i], delimiter);
  }
  out += '\n';
}

}  // namespace lingrove
