// Delimiter-separated records as the CSV and TSV imports read them: one delimiter byte, fields
// optionally in double quotes (where the delimiter and line feeds are plain text and "" is one
// quote), no escape or comment character, rows of any length, fields untrimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace lingrove {

using CsvRecord = std::vector<std::string>;

// Reads one record at a time; a malformed record (a quote inside an unquoted field, text after a
// closing quote, an unclosed quote) is reported and reading goes on with the next line.
class CsvRecordReader {
 public:
  // `first_line`: the number of the text's first line in its file, for the error texts.
  CsvRecordReader(std::string_view text, char delimiter, std::size_t first_line = 1)
      : text_(text), delimiter_(delimiter), line_(first_line) {}

  // The next record, an error text for a malformed one, or none at the end of the text.
  std::optional<Result<CsvRecord, std::string>> next();

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::size_t line_;
};

// Every well-formed record of the text; the first malformed one ends it with its error.
Result<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text, char delimiter);

}  // namespace lingrove
