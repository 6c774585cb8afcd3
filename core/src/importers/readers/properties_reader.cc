#include <algorithm>
#include <charconv>

#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/readers/text_readers.h"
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

Result<void> import_java_properties(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  // Once a fresh catalogue holds a sample of the file, it is given room for as many entries as the
  // part read so far promises for the whole, which spares it regrowing.
  constexpr std::size_t kSample = 4096;
  const bool sized_by_sample = catalog->messages.empty();
  // The comment lines above the coming entry, joined with line feeds.
  std::string pending;
  std::string comment_text;
  // A value's text where escapes changed it.
  std::string decoded;
  LogicalLines lines(input.text);
  while (auto logical = lines.next()) {
    const std::string_view line = skip_blanks(*logical);
    if (line.empty()) {
      pending.clear();
      continue;
    }
    if (line.front() == '#' || line.front() == '!') {
      if (auto cleaned = clean_import_comment_text(line.substr(1))) {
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
    std::size_t key_end = 0;
    while (key_end < line.size()) {
      const char c = line[key_end];
      if (c == '\\') {
        key_end += 2;
        continue;
      }
      if (is_blank(c) || c == ':' || c == '=') break;
      ++key_end;
    }
    key_end = std::min(key_end, line.size());
    if (key_end == 0) continue;
    std::string_view rest = skip_blanks(line.substr(key_end));
    if (!rest.empty() && (rest.front() == ':' || rest.front() == '=')) rest = skip_blanks(rest.substr(1));
    std::string key;
    append_properties_decoded(key, line.substr(0, key_end));
    if (key.empty()) continue;
    catalog->messages.prefetch(key);
    std::string_view value = rest;
    if (rest.find('\\') != std::string_view::npos) {
      decoded.clear();
      append_properties_decoded(decoded, rest);
      value = decoded;
    }
    insert_imported_message(*catalog, std::move(key), parse_icu_v1_pattern(value), comment, input.file, std::nullopt);
    if (sized_by_sample && catalog->messages.size() == kSample && lines.position() > 0) {
      const std::size_t promised = kSample * (input.text.size() / lines.position() + 1) * 5 / 4;
      catalog->messages.reserve(std::min(promised, input.text.size() / 2 + 1));
    }
  }
  return {};
}

}  // namespace lingrove
