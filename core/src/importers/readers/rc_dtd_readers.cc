#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using import_text::equals_ignoring_case;
using import_text::is_digit;

// The comment the next entry takes: the last one that survived cleaning (and so clean, as the
// store takes it), a view of the text read.
class LastComment {
 public:
  void take(std::string_view comment) {
    if (auto cleaned = cleaned_comment(comment)) {
      text_ = *cleaned;
      held_ = true;
    }
  }
  void reset() { held_ = false; }
  std::optional<std::string_view> get() const {
    if (!held_) return std::nullopt;
    return text_;
  }

 private:
  std::string_view text_;
  bool held_ = false;
};

// The lines of a text that hold `marker`: about the entry count of a file whose entries are
// marked so, to size its catalogue once.
std::size_t count_lines_holding(std::string_view text, std::string_view marker) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    ++count;
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) break;
  }
  return count;
}

// The quoted string of a string-table line, from just after its opening quote, into `out`; the
// runs between escapes and quotes are copied whole.
void rc_string(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (true) {
    const std::size_t stop = find_stop_byte<false, '\\', '"'>(text, i);
    out.append(text.substr(i, stop - i));
    if (stop >= n) break;
    if (text[stop] == '\\') {
      if (stop + 1 >= n) {
        out += '\\';
        break;
      }
      const char e = text[stop + 1];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      i = stop + 2;
      continue;
    }
    if (stop + 1 < n && text[stop + 1] == '"') {
      out += '"';
      i = stop + 2;
      continue;
    }
    break;
  }
}

bool first_word_is(std::string_view line, std::string_view word) {
  std::size_t end = 0;
  while (end < line.size() && !import_text::is_space(line[end])) ++end;
  return equals_ignoring_case(line.substr(0, end), word);
}

// "&#169;" or "&#xA9;" at `pos` as its character; none for anything else, or for a reference to a
// character XML does not allow (NUL, a surrogate, beyond U+10FFFF).
std::optional<char32_t> numeric_reference(std::string_view text, std::size_t pos, std::size_t& length) {
  std::size_t i = pos + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits_start = i;
  std::uint32_t value = 0;
  while (i < text.size() && i - digits_start < 8) {
    const int digit = import_text::hex_digit_value(text[i]);
    if (digit < 0 || digit >= (hex ? 16 : 10)) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    ++i;
  }
  if (i == digits_start || i >= text.size() || text[i] != ';') return std::nullopt;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  length = i + 1 - pos;
  return static_cast<char32_t>(value);
}

// The five predefined entities and numeric character references decoded; every other reference
// stays as written (nothing is expanded). A value without references is its own text.
std::string_view decode_dtd_value(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::size_t i = text.find('&');
  if (i == std::string_view::npos) return text;
  out.assign(text.substr(0, i));
  while (i < text.size()) {
    if (text[i] != '&') {
      const std::size_t next = std::min(text.find('&', i), text.size());
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    bool decoded = false;
    for (const auto& [name, character] : kNamed) {
      if (text.substr(i, name.size()) == name) {
        out += character;
        i += name.size();
        decoded = true;
        break;
      }
    }
    if (decoded) continue;
    std::size_t length = 0;
    if (text.substr(i, 2) == "&#") {
      if (auto character = numeric_reference(text, i, length)) {
        append_utf8(out, *character);
        i += length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

Result<void> import_windows_rc(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (catalog->messages.empty()) catalog->messages.reserve(count_lines_holding(input.text, "\""));
  LastComment pending;
  StoreAhead store(input.file, input.text);
  std::string string_text;
  // Blocks are counted, so that only the lines directly inside a STRINGTABLE block are read: the
  // quoted captions of menus and dialogs are no messages.
  std::size_t depth = 0;
  // The depth of the string table being read; 0 outside one (a table's depth is at least 1).
  std::size_t table_depth = 0;
  bool table_announced = false;
  std::size_t line_number = 0;
  std::size_t start = 0;
  const std::string_view text = input.text;
  while (start < text.size()) {
    prefetch_text_ahead(text, start);
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // ASCII white space first, in line: most lines are indented, and only an end beyond ASCII can
    // be other white space.
    const std::string_view line = trim_text(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line.empty()) continue;
    if (line == "{" || equals_ignoring_case(line, "BEGIN")) {
      ++depth;
      if (table_announced) {
        table_depth = depth;
        table_announced = false;
      }
      continue;
    }
    if (line == "}" || equals_ignoring_case(line, "END")) {
      if (table_depth != 0 && depth == table_depth) table_depth = 0;
      if (depth > 0) --depth;
      pending.reset();
      continue;
    }
    if (line.starts_with("//")) {
      pending.take(line.substr(2));
      continue;
    }
    if (line.size() >= 4 && line.starts_with("/*") && line.ends_with("*/")) {
      pending.take(line.substr(2, line.size() - 4));
      continue;
    }
    if (first_word_is(line, "STRINGTABLE")) {
      table_announced = true;
      continue;
    }
    if (table_depth == 0 || depth != table_depth) continue;
    const std::size_t quote = line.find('"');
    if (quote == std::string_view::npos) continue;
    std::string_view id = trim_text(line.substr(0, quote));
    while (!id.empty() && id.back() == ',') id.remove_suffix(1);
    id = trim_text(id);
    if (id.empty()) continue;
    rc_string(line.substr(quote + 1), string_text);
    store.add_cleaned(*catalog, id, parse_printf_placeholders(string_text), pending.get(), line_number);
    pending.reset();
  }
  store.flush();
  return {};
}

Result<void> import_mozilla_dtd(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const std::string_view text = input.text;
  if (catalog->messages.empty()) catalog->messages.reserve(count_lines_holding(text, "<!ENTITY"));
  LastComment pending;
  StoreAhead store(input.file, input.text);
  std::string value_text;
  std::size_t pos = 0;
  while (true) {
    pos = text.find('<', pos);
    if (pos == std::string_view::npos) break;
    prefetch_text_ahead(text, pos);
    const std::string_view rest = text.substr(pos);
    if (rest.size() < 4) {
      ++pos;
      continue;
    }
    if (rest.starts_with("<!--")) {
      const std::size_t close = text.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pending.take(text.substr(pos + 4, close - pos - 4));
      pos = close + 3;
      continue;
    }
    if (!rest.starts_with("<!ENTITY")) {
      ++pos;
      continue;
    }
    // The declaration ends at the first '>' outside quotes: Gecko and libxml2 take ">> &quot;To&quot;"
    // as a value, so a '>' inside one must not cut it.
    std::size_t close = pos + 8;
    while (true) {
      close = find_stop_byte<false, '"', '\'', '>'>(text, close);
      if (close >= text.size() || text[close] == '>') break;
      close = text.find(text[close], close + 1);
      if (close == std::string_view::npos) {
        close = text.size();
        break;
      }
      ++close;
    }
    if (close >= text.size()) break;
    const std::string_view declaration = import_text::trim_ascii(text.substr(pos + 8, close - pos - 8));
    pos = close + 1;
    std::size_t split = 0;
    while (split < declaration.size() && !import_text::is_space(declaration[split])) ++split;
    if (split >= declaration.size()) continue;
    const std::string_view name = import_text::trim_ascii(declaration.substr(0, split));
    const std::string_view value = import_text::trim_ascii(declaration.substr(split));
    if (name.empty() || value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
      continue;
    }
    store.add_cleaned(*catalog, name,
                      parse_printf_placeholders(decode_dtd_value(value.substr(1, value.size() - 2), value_text)),
                      pending.get());
    pending.reset();
  }
  store.flush();
  return {};
}

}  // namespace lingrove
