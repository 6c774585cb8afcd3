/*
 * Splits delimited text into records in one forward pass over a borrowed view, so the text must
 * outlive the reader. The parsing is all in next_fields; next copies its views into strings, and
 * read_csv_records collects those copies. Between calls the position and the line number carry the
 * state and must advance together, since error texts quote the line. The field list and the
 * rewrite buffer are emptied for each record, which is what ends the life of the previous views.
 * The line feed count at the end is independent of the reader.
 */
#include "importers/readers/csv_reader.h"

#include <fmt/format.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "importers/readers/text_readers.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

// The first delimiter, line feed or quote at or after `pos`; the text's size when there is none.
// The two delimiters the imports use are scanned for by the word.
std::size_t unquoted_field_end(std::string_view text, std::size_t pos, char delimiter) {
  if (delimiter == ',') return find_stop_byte<false, ',', '\n', '"'>(text, pos);
  if (delimiter == '\t') return find_stop_byte<false, '\t', '\n', '"'>(text, pos);
  while (pos < text.size() && text[pos] != delimiter && text[pos] != '\n' && text[pos] != '"') ++pos;
  return pos;
}

}  // namespace

CsvRecordReader::CsvRecordReader(std::string_view text, char delimiter, std::size_t first_line, bool crlf_as_lf)
    : text_(text), delimiter_(delimiter), crlf_as_lf_(crlf_as_lf), line_(first_line) {
  // Dropping one final line end makes "a,b\r\n" read as "a,b". A CR at the end without a line feed
  // is left in place here.
  if (crlf_as_lf_ && text_.ends_with('\n')) {
    text_.remove_suffix(1);
    if (text_.ends_with('\r')) text_.remove_suffix(1);
  }
}

// Resumes after a malformed record at the next line feed, or at the end of the text, so the
// following call starts on a fresh line.
void CsvRecordReader::skip_line() {
  const std::size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos) {
    pos_ = text_.size();
    return;
  }
  pos_ = end + 1;
  ++line_;
}

// A quoted field's text with each "" made one quote (and CR LF one line feed, when asked).
void CsvRecordReader::add_rewritten_field(std::string_view raw) {
  const std::size_t start = unquoted_.size();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Both pairs keep their second byte: a""b gives a"b, and CR LF gives the line feed. A CR
    // followed by anything else stays.
    if ((c == '"' || (crlf_as_lf_ && c == '\r')) && i + 1 < raw.size() && raw[i + 1] == (c == '"' ? '"' : '\n')) {
      unquoted_ += raw[++i];
      continue;
    }
    unquoted_ += c;
  }
  rewritten_.push_back({fields_.size(), start, unquoted_.size() - start});
  // An empty placeholder holds the column, so later fields keep their index until the real view is
  // filled in.
  fields_.emplace_back();
}

std::optional<Result<std::span<const std::string_view>, std::string>> CsvRecordReader::next_fields() {
  using Fields = Result<std::span<const std::string_view>, std::string>;
  const std::size_t n = text_.size();
  // Tested only between records: in "a," the text ends after the delimiter, yet the loop still
  // adds the empty second field.
  if (pos_ >= n) return std::nullopt;
  fields_.clear();
  rewritten_.clear();
  unquoted_.clear();
  prefetch_text_ahead(text_, pos_);
  const std::size_t start_line = line_;
  // The carriage returns a line end may carry before its line feed: the CR of a CR LF read as a
  // line feed, then the one a record may end with.
  const std::size_t line_end_returns = crlf_as_lf_ ? 2 : 1;
  while (true) {
    if (pos_ < n && text_[pos_] == '"') {
      const std::size_t begin = ++pos_;
      bool rewrite = false;
      while (true) {
        pos_ = find_stop_byte<false, '"', '\n'>(text_, pos_);
        // The position is now at the end of the text, so the next call returns none.
        if (pos_ >= n) return Fields(fmt::format("unclosed quoted field on line {}", start_line));
        const char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
            rewrite = true;
            pos_ += 2;
            continue;
          }
          break;
        }
        if (c == '\n') {
          ++line_;
          // The bound on the field's start keeps the look-back from reading before the field.
          if (crlf_as_lf_ && pos_ > begin && text_[pos_ - 1] == '\r') rewrite = true;
        }
        ++pos_;
      }
      const std::string_view raw = text_.substr(begin, pos_ - begin);
      ++pos_;
      if (rewrite) {
        add_rewritten_field(raw);
      } else {
        fields_.push_back(raw);
      }
      std::size_t after = pos_;
      for (std::size_t k = 0; k < line_end_returns && after < n && text_[after] == '\r'; ++k) ++after;
      const bool at_end = pos_ >= n || text_[pos_] == delimiter_ || text_[pos_] == '\n' ||
                          (after > pos_ && after < n && text_[after] == '\n');
      if (!at_end) {
        // Saved first because skip_line advances the line number.
        const std::size_t bad_line = line_;
        skip_line();
        return Fields(fmt::format("text after a closing quote on line {}", bad_line));
      }
    } else if (pos_ < n && text_[pos_] == delimiter_) {
      // An empty field, as most of a sparse table's are: no scan needed.
      fields_.push_back(text_.substr(pos_, 0));
    } else {
      const std::size_t begin = pos_;
      pos_ = unquoted_field_end(text_, pos_, delimiter_);
      if (pos_ < n && text_[pos_] == '"') {
        const std::size_t bad_line = line_;
        skip_line();
        return Fields(fmt::format("quote inside an unquoted field on line {}", bad_line));
      }
      std::size_t end = pos_;
      // A CR before a delimiter is data and stays. Before a line feed, "a\r\r\n" gives "a" when CR
      // LF is read as a line feed, otherwise "a\r".
      const std::size_t returns = pos_ >= n ? 1 : text_[pos_] == '\n' ? line_end_returns : 0;
      for (std::size_t k = 0; k < returns && end > begin && text_[end - 1] == '\r'; ++k) --end;
      fields_.push_back(text_.substr(begin, end - begin));
    }
    if (pos_ < n && text_[pos_] == delimiter_) {
      ++pos_;
      continue;
    }
    while (pos_ < n && text_[pos_] == '\r') ++pos_;
    if (pos_ < n && text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
    break;
  }
  // Views into the buffer are made only now, when it has stopped growing; an earlier append could
  // have reallocated it.
  for (const Rewritten& field : rewritten_) {
    fields_[field.field] = std::string_view(unquoted_).substr(field.start, field.size);
  }
  return Fields(std::span<const std::string_view>(fields_));
}

std::size_t count_line_feeds(std::string_view text) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  while (pos + 16 <= n) {
    // Each byte lane counts up to 255 blocks before the lanes are summed.
    const std::size_t blocks = std::min<std::size_t>(255, (n - pos) / 16);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t block = 0; block < blocks; ++block, pos += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      // A matching byte compares as -1, so subtracting adds one to its lane.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
    }
    // Sums each half's eight lanes into a 64-bit total; the two halves are then added.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  // Counts what the blocks left: of 40 bytes, the last 8. Without SSE2 it counts the whole text.
  for (; pos < n; ++pos) count += data[pos] == '\n' ? 1 : 0;
  return count;
}

std::optional<Result<CsvRecord, std::string>> CsvRecordReader::next() {
  auto fields = next_fields();
  if (!fields) return std::nullopt;
  if (!*fields) return Result<CsvRecord, std::string>(std::move(*fields).error());
  return Result<CsvRecord, std::string>(CsvRecord((*fields)->begin(), (*fields)->end()));
}

Result<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text, char delimiter) {
  CsvRecordReader reader(text, delimiter);
  std::vector<CsvRecord> records;
  while (auto record = reader.next()) {
    // Records already collected are discarded with the error.
    if (!*record) return std::move(*record).error();
    records.push_back(std::move(**record));
  }
  return records;
}

}  // namespace lingrove
