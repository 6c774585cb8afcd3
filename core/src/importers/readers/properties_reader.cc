#include <algorithm>
#include <charconv>

#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/ordered_runs.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The properties format's own white space: space, tab and form feed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view skip_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

bool is_comment(std::string_view line) {
  const std::string_view rest = skip_blanks(line);
  return !rest.empty() && (rest.front() == '#' || rest.front() == '!');
}

// Physical lines joined where a line ends in an odd run of backslashes; comment lines never continue.
// Lines end at "\n", "\r\n" or a lone "\r", as Java's Properties.load reads them. A line that
// does not continue is handed out as a view of the text; only a joined one is copied.
class LogicalLines {
 public:
  explicit LogicalLines(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    bool continuing = false;
    while (start_ < text_.size()) {
      prefetch_text_ahead(text_, start_);
      const std::size_t end = find_stop_byte<false, '\n', '\r'>(text_, start_);
      const std::string_view line = text_.substr(start_, end - start_);
      start_ = end + 1;
      if (end < text_.size() && text_[end] == '\r' && start_ < text_.size() && text_[start_] == '\n') ++start_;
      std::string_view buffer = line;
      if (continuing) {
        joined_.append(skip_blanks(line));
        buffer = joined_;
      }
      if (buffer.empty() || (!continuing && is_comment(buffer))) return buffer;
      std::size_t backslashes = 0;
      while (backslashes < buffer.size() && buffer[buffer.size() - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return buffer;
      if (!continuing) joined_.assign(line);
      joined_.pop_back();
      continuing = true;
    }
    if (continuing) return std::string_view(joined_);
    return std::nullopt;
  }

  // How far the text is read.
  std::size_t position() const { return std::min(start_, text_.size()); }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::string joined_;
};

}  // namespace

namespace {

// Appends the decoded text to `out`; the runs between backslashes go whole.
void append_properties_decoded(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t backslash = find_stop_byte<false, '\\'>(text, i);
    out.append(text.data() + i, backslash - i);
    i = backslash;
    if (i >= n) break;
    if (i + 1 >= n) {
      out += '\\';
      break;
    }
    const char e = text[++i];
    switch (e) {
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const std::string_view digits = text.substr(i + 1, 4);
        std::string_view number = digits;
        if (!number.empty() && number.front() == '+') number.remove_prefix(1);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, 16);
        const bool whole = digits.size() == 4 && !number.empty() && error == std::errc() &&
                           end == number.data() + number.size();
        if (whole && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
          append_utf8(out, static_cast<char32_t>(value));
        } else {
          out.append("\\u").append(digits);
        }
        i += digits.size();
        break;
      }
      default: out += e; break;
    }
    ++i;
  }
}

}  // namespace

std::string decode_properties_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_properties_decoded(out, text);
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) append_utf8(out, static_cast<char32_t>(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// Reads the entries the lines give (of a whole file, or of a run of one that starts where an entry
// may) in order, handing each to `emit(key, pattern, comment)`; the key and the comment view
// buffers the next entry reuses. The comment is clean: each of its lines was cleaned as it was read.
template <class Emit>
void read_properties_entries(LogicalLines& lines, Emit&& emit) {
  // The comment lines above the coming entry, joined with line feeds.
  std::string pending;
  std::string comment_text;
  // A value's text where escapes changed it.
  std::string decoded;
  std::string key;
  while (auto logical = lines.next()) {
    const std::string_view line = skip_blanks(*logical);
    if (line.empty()) {
      pending.clear();
      continue;
    }
    if (line.front() == '#' || line.front() == '!') {
      if (auto cleaned = cleaned_comment(line.substr(1))) {
        if (!pending.empty()) pending += '\n';
        pending.append(*cleaned);
      }
      continue;
    }
    std::optional<std::string_view> comment;
    if (!pending.empty()) {
      comment_text.swap(pending);
      pending.clear();
      comment = comment_text;
    }
    // The key runs to the first blank, ':' or '=' that no backslash escapes; the scan goes from
    // one of those bytes (or a backslash) to the next.
    std::size_t key_end = 0;
    bool key_escaped = false;
    for (;;) {
      key_end = find_stop_byte<false, '\\', ' ', '\t', '\f', ':', '='>(line, key_end);
      if (key_end >= line.size() || line[key_end] != '\\') break;
      key_escaped = true;
      key_end += 2;
    }
    key_end = std::min(key_end, line.size());
    if (key_end == 0) continue;
    std::string_view rest = skip_blanks(line.substr(key_end));
    if (!rest.empty() && (rest.front() == ':' || rest.front() == '=')) rest = skip_blanks(rest.substr(1));
    // A key without escapes is handed out as written.
    std::string_view key_text = line.substr(0, key_end);
    if (key_escaped) {
      key.clear();
      append_properties_decoded(key, key_text);
      key_text = key;
    }
    if (key_text.empty()) continue;
    std::string_view value = rest;
    if (rest.find('\\') != std::string_view::npos) {
      decoded.clear();
      append_properties_decoded(decoded, rest);
      value = decoded;
    }
    emit(key_text, parse_icu_v1_pattern(value), comment);
  }
}

// Whether reading may start afresh at `at`, the start of a line: the line before it is not
// continued onto this one (it ends in no backslash) and leaves no comment pending (it is no
// comment line, so it is blank or part of an entry, either of which clears them). A line holding
// a carriage return is passed over: it may hold a comment line of its own.
bool entry_may_start(std::string_view text, std::size_t at) {
  const std::size_t content_end = at - 1;
  const std::size_t newline = content_end == 0 ? std::string_view::npos : text.rfind('\n', content_end - 1);
  const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  const std::string_view before = text.substr(start, content_end - start);
  if (before.find('\r') != std::string_view::npos) return false;
  if (!before.empty() && before.back() == '\\') return false;
  return !is_comment(before);
}

std::size_t run_end(std::string_view text, std::size_t from) {
  for (std::size_t at = from + std::max<std::size_t>(import_run_sizes().run_bytes, 1); at < text.size();) {
    const std::size_t newline = text.find('\n', at - 1);
    if (newline == std::string_view::npos || newline + 1 >= text.size()) break;
    at = newline + 1;
    if (entry_may_start(text, at)) return at;
    ++at;
  }
  return text.size();
}

struct PropertiesEntry {
  CompactString key;
  Pattern pattern;
  bool has_comment = false;
  std::string comment;
};

}  // namespace

Result<void> import_java_properties(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const std::string_view text = input.text;
  const bool fresh = catalog->messages.empty();
  // A large file is read in runs on several cores, and the runs stored in order.
  if (text.size() >= import_run_sizes().from_bytes) {
    std::vector<std::size_t> bounds{0};
    while (bounds.back() < text.size()) bounds.push_back(run_end(text, bounds.back()));
    std::vector<std::vector<PropertiesEntry>> runs(bounds.size() - 1);
    StoreAhead store(input.file);
    prepare_and_store_in_order(
        runs.size(),
        [&](std::size_t r) {
          LogicalLines lines(text.substr(bounds[r], bounds[r + 1] - bounds[r]));
          read_properties_entries(lines, [&](std::string_view key, Pattern pattern,
                                             std::optional<std::string_view> comment) {
            PropertiesEntry& entry = runs[r].emplace_back();
            entry.key = key;
            entry.pattern = std::move(pattern);
            if (comment) {
              entry.has_comment = true;
              entry.comment.assign(*comment);
            }
          });
          // The entries hold copies: the run's text is read no more.
          if (input.text_releasable) release_read_text(text.substr(bounds[r], bounds[r + 1] - bounds[r]));
        },
        [&](std::size_t r) {
          if (r == 0 && fresh) {
            // Room for as many entries as the first run promises for the whole.
            const std::size_t promised = runs[0].size() * (text.size() / bounds[1] + 1) * 5 / 4;
            catalog->messages.reserve(std::min(promised, text.size() / 2 + 1));
          }
          for (PropertiesEntry& entry : runs[r]) {
            store.add_cleaned(*catalog, std::move(entry.key), std::move(entry.pattern),
                              entry.has_comment ? std::optional<std::string_view>(entry.comment) : std::nullopt);
          }
          store.flush();
          std::vector<PropertiesEntry>().swap(runs[r]);
        });
    return {};
  }
  // Once a fresh catalogue holds a sample of the file, it is given room for as many entries as the
  // part read so far promises for the whole, which spares it regrowing.
  constexpr std::size_t kSample = 4096;
  LogicalLines lines(text);
  StoreAhead store(input.file);
  read_properties_entries(lines, [&](std::string_view key, Pattern pattern, std::optional<std::string_view> comment) {
    store.add_cleaned(*catalog, key, std::move(pattern), comment);
    if (fresh && catalog->messages.size() == kSample && lines.position() > 0) {
      const std::size_t promised = kSample * (text.size() / lines.position() + 1) * 5 / 4;
      catalog->messages.reserve(std::min(promised, text.size() / 2 + 1));
    }
  });
  store.flush();
  return {};
}

}  // namespace lingrove
