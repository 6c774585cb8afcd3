/*
 * Splits delimited text into records in one forward pass. Each call of next() resumes at pos_ and,
 * on success, leaves it past the record's line feed or at the end of the text. line_ also counts
 * line feeds inside quotes, so error texts name the line of the whole text.
 */
#include "importers/csv_reader.h"

#include <fmt/format.h>

namespace lingrove {

std::optional<Result<CsvRecord, std::string>> CsvRecordReader::next() {
  const std::size_t n = text_.size();
  if (pos_ >= n) return std::nullopt;
  CsvRecord record;
  std::string field;
  const std::size_t start_line = line_;
  auto skip_line = [&] {
    while (pos_ < n && text_[pos_] != '\n') ++pos_;
    if (pos_ < n) {
      ++pos_;
      ++line_;
    }
  };
  while (true) {
    field.clear();
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      while (true) {
        // The text is used up here, so the call after this error returns none. The line named is
        // where the record began.
        if (pos_ >= n) return Result<CsvRecord, std::string>(fmt::format("unclosed quoted field on line {}", start_line));
        const char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < n && text_[pos_] == '"') {
            field += '"';
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field += c;
      }
      if (pos_ < n && text_[pos_] != delimiter_ && text_[pos_] != '\n' &&
          !(text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n')) {
        // Saved first because skip_line moves line_ on.
        const std::size_t bad_line = line_;
        skip_line();
        return Result<CsvRecord, std::string>(fmt::format("text after a closing quote on line {}", bad_line));
      }
    } else {
      while (pos_ < n && text_[pos_] != delimiter_ && text_[pos_] != '\n') {
        if (text_[pos_] == '"') {
          const std::size_t bad_line = line_;
          skip_line();
          return Result<CsvRecord, std::string>(fmt::format("quote inside an unquoted field on line {}", bad_line));
        }
        field += text_[pos_++];
      }
      // Drops the carriage return of a CRLF ending; one in mid-field stays.
      if (!field.empty() && field.back() == '\r' && (pos_ >= n || text_[pos_] == '\n')) field.pop_back();
    }
    record.push_back(field);
    // After a delimiter another field always follows: "a," gives "a" and an empty field, even at
    // the end of the text.
    if (pos_ < n && text_[pos_] == delimiter_) {
      ++pos_;
      continue;
    }
    if (pos_ < n && text_[pos_] == '\r') ++pos_;
    if (pos_ < n && text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
    // An empty line gives a record of one empty field.
    return Result<CsvRecord, std::string>(std::move(record));
  }
}

Result<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text, char delimiter) {
  CsvRecordReader reader(text, delimiter);
  std::vector<CsvRecord> records;
  while (auto record = reader.next()) {
    if (!*record) return std::move(*record).error();
    records.push_back(std::move(**record));
  }
  return records;
}

}  // namespace lingrove
