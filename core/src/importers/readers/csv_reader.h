// Delimiter-separated records as the CSV and TSV imports read them: one delimiter byte, fields
// optionally in double quotes (where the delimiter and line feeds are plain text and "" is one
// quote), no escape or comment character, rows of any length, fields untrimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
  // `first_line`: the number of the text's first line in its file, for the error texts. With
  // `crlf_as_lf` the text reads as its lines would, each without its line end, joined with line
  // feeds: each CR LF a lone line feed (inside quoted fields too), and no line end after the last
  // line. That spares a converted copy of the text.
  CsvRecordReader(std::string_view text, char delimiter, std::size_t first_line = 1, bool crlf_as_lf = false);

  // The next record, an error text for a malformed one, or none at the end of the text.
  std::optional<Result<CsvRecord, std::string>> next();

  // The same record as views, valid until the next call: into the text, or for a field whose
  // quotes or line ends had to be rewritten, into the reader's own buffer. Reading a large table
  // this way allocates nothing per row.
  std::optional<Result<std::span<const std::string_view>, std::string>> next_fields();

 private:
  // A field whose quotes or line ends were rewritten: its place in the record and its text in
  // `unquoted_`, which may move until the record is read whole.
  struct Rewritten {
    std::size_t field = 0;
    std::size_t start = 0;
    std::size_t size = 0;
  };

  void add_rewritten_field(std::string_view raw);
  void skip_line();

  std::string_view text_;
  char delimiter_;
  bool crlf_as_lf_;
  std::size_t pos_ = 0;
  std::size_t line_;
  std::vector<Rewritten> rewritten_;
  std::vector<std::string_view> fields_;
  std::string unquoted_;
};

// The number of line feeds in the text, sixteen bytes at a time: readers size their tables by
// the lines of files of hundreds of megabytes.
std::size_t count_line_feeds(std::string_view text);

// Every well-formed record of the text; the first malformed one ends it with its error.
Result<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text, char delimiter);

}  // namespace lingrove
