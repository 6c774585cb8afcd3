#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/toml_scan.h"
#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/readers/csv_reader.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using import_text::trim_ascii;

// The nesting bound first (toml++ recurses without one), then toml++, whose errors are exceptions.
Result<toml::table, std::string> parse_toml_catalogue(std::string_view text) {
  if (auto problem = scan_toml_hazards(text)) return std::move(problem->message);
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fmt::format("{} at line {}, column {}", e.description(), e.source().begin.line, e.source().begin.column);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the command as such
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

using TomlPairs = std::vector<std::pair<std::string, std::string>>;

// String leaves as (dotted key, text) in the tables' key order; the scan bounds the depth.
void flatten_toml_table(const toml::table& table, const std::string* prefix, TomlPairs& out) {
  for (const auto& [key, node] : table) {
    std::string path;
    if (prefix != nullptr) {
      path.reserve(prefix->size() + 1 + key.str().size());
      path.append(*prefix).append(".");
    }
    path.append(key.str());
    if (const auto* text = node.as_string()) {
      out.emplace_back(std::move(path), text->get());
    } else if (const toml::table* inner = node.as_table()) {
      flatten_toml_table(*inner, &path, out);
    }
  }
}

std::string_view strip_around(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// Full dotted key to the comment lines written directly above it.
using TomlComments = std::map<std::string, std::string, std::less<>>;

// Full dotted key to the comment lines written directly above it.
TomlComments toml_comments(std::string_view text) {
  TomlComments out;
  std::string table;
  PendingComment pending;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_text(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      pending.clear();
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && !line.starts_with("[[")) {
      table = std::string(trim_text(line.substr(1, line.size() - 2)));
      pending.clear();
      continue;
    }
    if (line.front() == '#') {
      if (const auto cleaned = cleaned_comment(line.substr(1))) pending.add(*cleaned);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = strip_around(strip_around(trim_text(line.substr(0, equals)), '"'), '\'');
    const auto comment = pending.take();
    if (!key.empty() && comment) {
      std::string full;
      if (!table.empty()) full.append(table).append(".");
      full.append(key);
      out.insert_or_assign(std::move(full), std::string(*comment));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Most catalogues are nothing but table headers of bare keys, "key = string" lines (now and then
// a plain integer or boolean, such as a version), comments and blank lines. Such a text is read here in one pass without toml++'s tree; anything else, valid
// or not, is left to toml++ (after the nesting scan), so results and errors stay toml++'s.

// The first eight bytes of a text as a big-endian number, zeros after a shorter text: numbers
// that differ order as the texts do, and equal numbers leave the order to the rest of the texts.
[[gnu::always_inline]] inline std::uint64_t order_prefix(std::string_view text) {
  unsigned char bytes[8] = {};
  if (!text.empty()) std::memcpy(bytes, text.data(), std::min<std::size_t>(8, text.size()));
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes, 8);
    return __builtin_bswap64(value);
  }
  for (unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

// Whether `a` orders before `b`, as std::string_view's operator< orders the texts, given their
// order prefixes. Catalogue keys are mostly a common word and a count ("item123456"), which the
// first eight bytes often leave tied: the next eight are compared as a number too before the
// texts themselves.
inline bool ordered_before(std::uint64_t a_prefix, std::string_view a, std::uint64_t b_prefix, std::string_view b) {
  if (a_prefix != b_prefix) return a_prefix < b_prefix;
  if (a.size() > 8 || b.size() > 8) {
    const std::uint64_t a_next = order_prefix(a.substr(std::min<std::size_t>(8, a.size())));
    const std::uint64_t b_next = order_prefix(b.substr(std::min<std::size_t>(8, b.size())));
    if (a_next != b_next) return a_next < b_next;
  }
  return a < b;
}

// The position of the first byte at or after `pos` that is no printable ASCII character (a
// control character, DEL or a byte of a longer UTF-8 sequence) or is one of `kStops`, sixteen
// bytes at a time: strings and comments are mostly runs of such characters, which need no closer
// look.
template <char... kStops>
std::size_t plain_ascii_end(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Compared as signed bytes, those of 0x80 and above are below 0x20 too.
  const auto stops_in = [](__m128i v) {
    __m128i hits = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(kStops)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    if (const unsigned m = stops_in(v); m != 0) return pos + static_cast<std::size_t>(std::countr_zero(m));
    pos += 16;
  }
#endif
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && (true && ... && (c != kStops));
  };
  while (pos < n && plain(text[pos])) ++pos;
  return pos;
}

// Equality compared in line: the member names a table is searched for are a few bytes long, and
// a library call per comparison costs more than it reads.
inline bool same_short_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A text of a simple catalogue as its place: in the text read, or with kKept in the reader's
// own buffer (a value with escapes, a comment of several lines).
struct TextPlace {
  static constexpr std::uint32_t kKept = std::uint32_t{1} << 31;
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

// A leaf of a simple catalogue, in 32 bytes: a large catalogue holds millions, and each is read
// again in the sorts.
struct SimpleString {
  // The key's first eight bytes as one number that orders as they do.
  std::uint64_t key_prefix = 0;
  // In the text; with kNotString an integer or a boolean, which no message holds but whose key
  // still counts: it clashes with a table of its name, and its comment stands in for same-named
  // keys below.
  std::uint32_t key_at = 0;
  std::uint32_t key_size = 0;
  TextPlace value;
  // kNoComment when there is none: the comment lines directly above, as the comment map would give.
  TextPlace comment{0, kNoComment};

  static constexpr std::uint32_t kNotString = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kNoComment = UINT32_MAX;
};
static_assert(sizeof(SimpleString) == 32);

struct SimpleTable {
  std::string_view name;
  std::uint64_t name_prefix = 0;
  // Its full dotted path as written in headers, for finding it again.
  std::string_view path;
  // Its strings are consecutive: the key lines below its one header.
  std::uint32_t first_string = 0;
  std::uint32_t end_string = 0;
  std::vector<std::uint32_t> tables;
  bool is_explicit = false;
};

class SimpleToml {
 public:
  // Nullopt when the text is not of the simple shape.
  static std::optional<SimpleToml> read(std::string_view text) {
    // Places are 31 bits wide; a larger text goes to toml++.
    if (text.size() >= TextPlace::kKept) return std::nullopt;
    SimpleToml document(text);
    // A string per line at most: room for them all at once spares the regrowing, which would
    // copy and touch every page of the list again. Room reserved is not memory used.
    document.strings_.reserve(count_line_feeds(text) + 1);
    if (!document.scan() || !document.order()) return std::nullopt;
    return document;
  }

  // Every string leaf as (dotted key, text, comment) in the tables' key order; the key is valid for
  // the visit only.
  template <class Visit>
  void for_each_string(Visit&& visit) const {
    std::string prefix;
    visit_table(0, prefix, visit);
  }

  // The top-level entries in key order: visit_string(key, text) and visit_table(key, member),
  // where member(name) is the table's string of that name, if any.
  template <class VisitString, class VisitTable>
  void for_each_top_level(VisitString&& visit_string, VisitTable&& visit_table) const {
    merge(tables_[0],
          [&](const SimpleString& string) {
            if (is_string(string)) visit_string(key_of(string), value_of(string));
          },
          [&](std::uint32_t index) {
            const SimpleTable& table = tables_[index];
            visit_table(table.name, [&](std::string_view name) -> std::optional<std::string_view> {
              for (std::uint32_t i = table.first_string; i < table.end_string; ++i) {
                if (same_short_text(key_of(strings_[i]), name)) {
                  return is_string(strings_[i]) ? std::optional<std::string_view>(value_of(strings_[i])) : std::nullopt;
                }
              }
              return std::nullopt;
            });
          });
  }

  std::size_t string_count() const { return strings_.size(); }
  // The entries for_each_top_level visits at most.
  std::size_t top_level_count() const {
    return tables_[0].end_string - tables_[0].first_string + tables_[0].tables.size();
  }

 private:
  explicit SimpleToml(std::string_view text) : text_(text) { tables_.emplace_back(); }

  // Places are made from views of the text, so they need no checks.
  std::string_view key_of(const SimpleString& string) const {
    return std::string_view(text_.data() + string.key_at, string.key_size & ~SimpleString::kNotString);
  }
  static bool is_string(const SimpleString& string) { return (string.key_size & SimpleString::kNotString) == 0; }
  std::string_view text_of(TextPlace place) const {
    const char* base = (place.size & TextPlace::kKept) != 0 ? kept_.data() : text_.data();
    return std::string_view(base + place.at, place.size & ~TextPlace::kKept);
  }
  std::string_view value_of(const SimpleString& string) const { return text_of(string.value); }
  // Null when there is none.
  std::string_view comment_of(const SimpleString& string) const {
    return string.comment.size == SimpleString::kNoComment ? std::string_view() : text_of(string.comment);
  }
  // A view of the text or of a buffer of the reader's, as a place.
  TextPlace place_of(std::string_view piece) {
    if (lies_within(piece, text_)) {
      return {static_cast<std::uint32_t>(piece.data() - text_.data()), static_cast<std::uint32_t>(piece.size())};
    }
    const auto at = static_cast<std::uint32_t>(kept_.size());
    kept_.append(piece);
    return {at, static_cast<std::uint32_t>(piece.size()) | TextPlace::kKept};
  }

  static bool is_bare(char c) { return import_text::is_name_char(c); }

  // The end of the run of bare key characters from `pos`, sixteen bytes at a time: keys are
  // mostly a word and a count, ten bytes or more.
  static std::size_t bare_key_end(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
#if defined(__SSE2__)
    // x in [low, low + width) as one signed comparison: the bias takes low to -128.
    const auto within = [](__m128i v, char low, int width) {
      const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - static_cast<unsigned char>(low))));
      return _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + width)));
    };
    while (pos + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      // Setting 0x20 takes the capitals to the small letters and no other byte to them.
      __m128i bare = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
      bare = _mm_or_si128(bare, within(v, '0', 10));
      bare = _mm_or_si128(bare, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
      bare = _mm_or_si128(bare, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
      if (const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(bare)) & 0xFFFFu; other != 0) {
        return pos + static_cast<std::size_t>(std::countr_zero(other));
      }
      pos += 16;
    }
#endif
    while (pos < n && is_bare(text[pos])) ++pos;
    return pos;
  }
  // The text from `from` to `to`, both positions the scan has reached: no check is needed.
  std::string_view piece(std::size_t from, std::size_t to) const { return std::string_view(text_.data() + from, to - from); }
  bool at_blank() const { return p_ < text_.size() && (text_[p_] == ' ' || text_[p_] == '\t'); }
  void skip_blank() {
    while (at_blank()) ++p_;
  }

  // At a line end (or the end of the text): steps past it.
  bool line_end() {
    if (p_ >= text_.size()) return true;
    if (text_[p_] == '\n') {
      ++p_;
      return true;
    }
    if (text_[p_] == '\r' && p_ + 1 < text_.size() && text_[p_ + 1] == '\n') {
      p_ += 2;
      return true;
    }
    return false;
  }

  // A character allowed in a comment or a string at p_, stepped over; false for a control
  // character or a byte that starts no UTF-8 sequence.
  bool text_character() {
    const auto c = static_cast<unsigned char>(text_[p_]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      ++p_;
      return true;
    }
    return decode_utf8(text_, p_).has_value();
  }

  // From '#' to the end of the line; the text after the '#'.
  std::optional<std::string_view> comment() {
    const std::size_t start = ++p_;
    for (;;) {
      p_ = plain_ascii_end<>(text_, p_);
      if (p_ >= text_.size() || text_[p_] == '\n' || text_[p_] == '\r') break;
      if (!text_character()) return std::nullopt;
    }
    const std::string_view body = piece(start, p_);
    if (!line_end()) return std::nullopt;
    return body;
  }

  std::string_view bare_key() {
    const std::size_t start = p_;
    p_ = bare_key_end(text_, p_);
    return piece(start, p_);
  }

  // A quoted key without escapes, and without the characters that would make the comment map
  // read it differently ('.', '=' and quotes).
  std::optional<std::string_view> quoted_key() {
    const char quote = text_[p_++];
    const std::size_t start = p_;
    while (p_ < text_.size() && text_[p_] != quote) {
      const char c = text_[p_];
      if (c == '.' || c == '=' || c == '"' || c == '\'' || c == '\\' || !text_character()) return std::nullopt;
    }
    if (p_ >= text_.size()) return std::nullopt;
    return piece(start, p_++);
  }

  // A one-line basic or literal string; escapes are decoded into the arena.
  std::optional<std::string_view> string_value() {
    const char quote = text_[p_];
    if (p_ + 2 < text_.size() && text_[p_ + 1] == quote && text_[p_ + 2] == quote) return std::nullopt;
    const std::size_t start = ++p_;
    bool decoded = false;
    for (;;) {
      const std::size_t run = p_;
      p_ = plain_ascii_end<'"', '\'', '\\'>(text_, p_);
      if (decoded) scratch_.append(text_.substr(run, p_ - run));
      if (p_ >= text_.size()) return std::nullopt;
      if (text_[p_] == quote) break;
      if (text_[p_] == '\\' && quote == '"') {
        if (!decoded) scratch_.assign(text_.substr(start, p_ - start));
        decoded = true;
        if (!escape()) return std::nullopt;
        continue;
      }
      const std::size_t from = p_;
      if (!text_character()) return std::nullopt;
      if (decoded) scratch_.append(text_.substr(from, p_ - from));
    }
    // A decoded value lives in the scratch until the next string: the caller keeps it.
    const std::string_view value = decoded ? std::string_view(scratch_) : piece(start, p_);
    ++p_;
    return value;
  }

  bool escape() {
    if (++p_ >= text_.size()) return false;
    const char e = text_[p_++];
    switch (e) {
      case 'b': scratch_ += '\b'; return true;
      case 't': scratch_ += '\t'; return true;
      case 'n': scratch_ += '\n'; return true;
      case 'f': scratch_ += '\f'; return true;
      case 'r': scratch_ += '\r'; return true;
      case '"': scratch_ += '"'; return true;
      case '\\': scratch_ += '\\'; return true;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        const auto parsed = import_text::parse_hex_digits(text_, p_, digits);
        if (!parsed) return false;
        const std::uint32_t scalar = *parsed;
        p_ += digits;
        // Control characters written as escapes are left to toml++ as well.
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar < 0x20 || scalar == 0x7F) {
          return false;
        }
        append_utf8(scratch_, static_cast<char32_t>(scalar));
        return true;
      }
      default:
        return false;
    }
  }

  // "[a.b.c]" of bare keys written without blanks inside, alone on its line.
  bool header() {
    ++p_;
    skip_blank();
    const std::size_t start = p_;
    std::uint32_t table = 0;
    std::size_t parts = 0;
    for (;;) {
      const std::string_view part = bare_key();
      if (part.empty() || ++parts >= kMaxTomlNesting) return false;
      const std::string_view path = piece(start, p_);
      const bool last = p_ < text_.size() && text_[p_] != '.';
      if (!indexed_ && parts == 1 && last) {
        // "[name]" below the root, as in most catalogues: while no header names a path, a table
        // is never looked for by it, and a name given twice shows when the names are sorted.
        table = static_cast<std::uint32_t>(tables_.size());
        tables_[0].tables.push_back(table);
        tables_.emplace_back();
        tables_.back().name = part;
        tables_.back().name_prefix = order_prefix(part);
        tables_.back().path = path;
        break;
      }
      if (!indexed_) index_tables();
      std::uint32_t found = find_table(path);
      if (found == kNoTable) {
        found = static_cast<std::uint32_t>(tables_.size());
        tables_[table].tables.push_back(found);
        tables_.emplace_back();
        tables_.back().name = part;
        tables_.back().name_prefix = order_prefix(part);
        tables_.back().path = path;
        add_table(path, found);
      } else if (last) {
        return false;  // a table named twice, even if only implicitly before: toml++ decides
      }
      table = found;
      if (!last) {
        ++p_;
        continue;
      }
      break;
    }
    skip_blank();
    if (p_ >= text_.size() || text_[p_] != ']') return false;
    ++p_;
    skip_blank();
    if (!line_end()) return false;
    close_table();
    current_ = table;
    tables_[table].is_explicit = true;
    tables_[table].first_string = static_cast<std::uint32_t>(strings_.size());
    return true;
  }

  bool key_value() {
    const char first = text_[p_];
    std::optional<std::string_view> key;
    if (first == '"' || first == '\'') {
      key = quoted_key();
    } else if (is_bare(first)) {
      key = bare_key();
    }
    if (!key) return false;
    skip_blank();
    if (p_ >= text_.size() || text_[p_] != '=') return false;
    ++p_;
    skip_blank();
    if (p_ >= text_.size()) return false;
    const bool is_string = text_[p_] == '"' || text_[p_] == '\'';
    const auto value = is_string ? string_value() : plain_scalar();
    if (!value) return false;
    SimpleString string;
    string.key_prefix = order_prefix(*key);
    string.key_at = static_cast<std::uint32_t>(key->data() - text_.data());
    string.key_size = static_cast<std::uint32_t>(key->size()) | (is_string ? 0 : SimpleString::kNotString);
    string.value = place_of(*value);
    skip_blank();
    if (p_ < text_.size() && text_[p_] == '#') {
      if (!comment()) return false;
    } else if (!line_end()) {
      return false;
    }
    // The comment map keeps no comment for an empty key.
    if (const auto pending = pending_.take(); pending && !key->empty()) {
      // A comment kept in the reader's buffer is there only when it is not empty.
      if (lies_within(*pending, text_) || !pending->empty()) string.comment = place_of(*pending);
    }
    strings_.push_back(string);
    return true;
  }

  // "true", "false", or a decimal integer without sign, underscores or leading zero, short of
  // any overflow; what follows it is left to the caller to check. Every other value is toml++'s.
  std::optional<std::string_view> plain_scalar() {
    const std::size_t start = p_;
    for (const std::string_view word : {std::string_view("true"), std::string_view("false")}) {
      if (text_.substr(p_, word.size()) == word) {
        p_ += word.size();
        return text_.substr(start, word.size());
      }
    }
    if (p_ >= text_.size() || !import_text::is_digit(text_[p_])) return std::nullopt;
    if (text_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < text_.size() && import_text::is_digit(text_[p_]) && p_ - start < 18) ++p_;
    }
    return piece(start, p_);
  }

  bool scan() {
    while (p_ < text_.size()) {
      prefetch_text_ahead(text_, p_);
      skip_blank();
      if (line_end()) {
        pending_.clear();
        continue;
      }
      const char c = text_[p_];
      if (c == '#') {
        const auto body = comment();
        if (!body) return false;
        if (const auto cleaned = cleaned_comment(*body)) pending_.add(*cleaned);
        continue;
      }
      if (c == '[') {
        if (p_ + 1 < text_.size() && text_[p_ + 1] == '[') return false;
        if (!header()) return false;
        pending_.clear();
        continue;
      }
      if (!key_value()) return false;
    }
    close_table();
    return true;
  }

  void close_table() { tables_[current_].end_string = static_cast<std::uint32_t>(strings_.size()); }

  static constexpr std::uint32_t kNoTable = UINT32_MAX;

  static std::uint32_t path_hash(std::string_view path) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(path));
  }

  std::uint32_t find_table(std::string_view path) const {
    const std::uint32_t hash = path_hash(path);
    const std::size_t mask = table_slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint64_t stored = table_slots_[at];
      if (stored == 0) return kNoTable;
      const auto index = static_cast<std::uint32_t>(stored) - 1;
      if (static_cast<std::uint32_t>(stored >> 32) == hash && tables_[index].path == path) return index;
    }
  }

  // Indexes the tables read so far by their paths, for the first header that names a path; from
  // then on every table is indexed as it is made.
  void index_tables() {
    indexed_ = true;
    for (std::uint32_t index = 1; index < tables_.size(); ++index) add_table(tables_[index].path, index);
  }

  void add_table(std::string_view path, std::uint32_t index) {
    if (2 * tables_.size() > table_slots_.size()) {
      std::vector<std::uint64_t> slots(2 * table_slots_.size(), 0);
      const std::size_t mask = slots.size() - 1;
      for (const std::uint64_t stored : table_slots_) {
        if (stored == 0) continue;
        std::size_t at = (stored >> 32) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = stored;
      }
      table_slots_ = std::move(slots);
    }
    const std::uint32_t hash = path_hash(path);
    const std::size_t mask = table_slots_.size() - 1;
    std::size_t at = hash & mask;
    while (table_slots_[at] != 0) at = (at + 1) & mask;
    table_slots_[at] = (static_cast<std::uint64_t>(hash) << 32) | (static_cast<std::uint64_t>(index) + 1);
  }

  // Sorts every table's members into toml++'s key order; false when a key is given twice.
  bool order() {
    // The sorts compare numbers that stand for the keys' first bytes, and the keys themselves
    // only where those are equal: most comparisons then read no key.
    const auto string_less = [this](const SimpleString& a, const SimpleString& b) {
      return ordered_before(a.key_prefix, key_of(a), b.key_prefix, key_of(b));
    };
    // A table's name with its first sixteen bytes as two numbers: a document of many tables
    // sorts them by these alone.
    struct Named {
      std::uint64_t prefix;
      std::uint64_t next;
      std::string_view text;
      std::uint32_t index;
    };
    const auto named_less = [](const Named& a, const Named& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (a.next != b.next) return a.next < b.next;
      return a.text < b.text;
    };
    std::vector<Named> named;
    for (SimpleTable& table : tables_) {
      auto first = strings_.begin() + table.first_string;
      auto last = strings_.begin() + table.end_string;
      if (!std::is_sorted(first, last, string_less)) std::sort(first, last, string_less);
      for (auto at = first; at != last && at + 1 != last; ++at) {
        // Keys that differ in their first eight bytes are not one, which most neighbours show.
        if (at->key_prefix == (at + 1)->key_prefix && key_of(*at) == key_of(*(at + 1))) return false;
      }
      named.clear();
      named.reserve(table.tables.size());
      for (std::uint32_t index : table.tables) {
        const std::string_view name = tables_[index].name;
        named.push_back(
            Named{tables_[index].name_prefix, order_prefix(name.substr(std::min<std::size_t>(8, name.size()))), name, index});
      }
      if (!std::is_sorted(named.begin(), named.end(), named_less)) std::sort(named.begin(), named.end(), named_less);
      for (std::size_t i = 0; i + 1 < named.size(); ++i) {
        if (named[i].text == named[i + 1].text) return false;  // a table named twice: toml++ decides
      }
      for (std::size_t i = 0; i < named.size(); ++i) table.tables[i] = named[i].index;
      for (std::uint32_t index : table.tables) {
        const SimpleTable& inner = tables_[index];
        if (std::binary_search(first, last, Keyed{inner.name_prefix, inner.name}, KeyLess{this})) return false;
      }
    }
    return true;
  }

  // A key to search the sorted strings of a table for.
  struct Keyed {
    std::uint64_t prefix;
    std::string_view text;
  };
  struct KeyLess {
    const SimpleToml* document;
    bool operator()(const SimpleString& a, const Keyed& b) const {
      return ordered_before(a.key_prefix, document->key_of(a), b.prefix, b.text);
    }
    bool operator()(const Keyed& a, const SimpleString& b) const {
      return ordered_before(a.prefix, a.text, b.key_prefix, document->key_of(b));
    }
  };

  // The strings and tables of a table, merged in key order.
  template <class VisitString, class VisitTable>
  void merge(const SimpleTable& table, VisitString&& visit_string, VisitTable&& visit_table) const {
    std::uint32_t string = table.first_string;
    std::size_t inner = 0;
    // Sorted, the entries of a large table are visited in no order of the text or of the tables:
    // what the next ones read is loaded some entries ahead, each step once.
    constexpr std::uint32_t kAhead = 8;
    const auto load_string = [this](const SimpleString& ahead) {
      __builtin_prefetch(text_.data() + ahead.key_at);
      __builtin_prefetch(value_of(ahead).data());
    };
    const auto load_table = [&](std::size_t at) {
      if (at + 2 * kAhead < table.tables.size()) __builtin_prefetch(&tables_[table.tables[at + 2 * kAhead]]);
      if (at + kAhead < table.tables.size()) {
        const SimpleTable& ahead = tables_[table.tables[at + kAhead]];
        if (ahead.first_string < ahead.end_string) {
          __builtin_prefetch(&strings_[ahead.first_string]);
          load_string(strings_[ahead.first_string]);
        }
      }
    };
    for (std::size_t at = 0; at < std::min<std::size_t>(2 * kAhead, table.tables.size()); ++at) {
      __builtin_prefetch(&tables_[table.tables[at]]);
    }
    while (string < table.end_string || inner < table.tables.size()) {
      if (inner == table.tables.size() ||
          (string < table.end_string && ordered_before(strings_[string].key_prefix, key_of(strings_[string]),
                                                       tables_[table.tables[inner]].name_prefix,
                                                       tables_[table.tables[inner]].name))) {
        if (string + kAhead < table.end_string) load_string(strings_[string + kAhead]);
        visit_string(strings_[string++]);
      } else {
        load_table(inner);
        visit_table(table.tables[inner++]);
      }
    }
  }

  template <class Visit>
  void visit_table(std::uint32_t index, std::string& prefix, Visit& visit) const {
    const std::size_t outer = prefix.size();
    merge(
        tables_[index],
        [&](const SimpleString& string) {
          if (!is_string(string)) return;
          const std::string_view own_key = key_of(string);
          // The full key is the prefix's buffer for the while of the visit.
          prefix.append(own_key);
          const std::string_view key = prefix;
          std::string_view comment = comment_of(string);
          // The comment map's fallback: the comment of a top-level key of the same name.
          if (comment.data() == nullptr && index != 0) {
            const SimpleTable& root = tables_[0];
            const auto first = strings_.begin() + root.first_string;
            const auto last = strings_.begin() + root.end_string;
            const auto found = std::lower_bound(first, last, Keyed{string.key_prefix, own_key}, KeyLess{this});
            if (found != last && key_of(*found) == own_key) comment = comment_of(*found);
          }
          visit(key, value_of(string),
                comment.data() != nullptr ? std::optional<std::string_view>(comment) : std::nullopt);
          prefix.resize(outer);
        },
        [&](std::uint32_t inner) {
          prefix.append(tables_[inner].name).append(".");
          visit_table(inner, prefix, visit);
          prefix.resize(outer);
        });
  }

  std::string_view text_;
  std::size_t p_ = 0;
  std::vector<SimpleTable> tables_;  // the document's root first
  // Open addressing over the tables' paths: each used slot holds the path's hash above the
  // table's index + 1; at most half full.
  std::vector<std::uint64_t> table_slots_ = std::vector<std::uint64_t>(16, 0);
  // Whether table_slots_ holds every table; until a header names a path, none is looked for.
  bool indexed_ = false;
  std::uint32_t current_ = 0;
  std::vector<SimpleString> strings_;
  PendingComment pending_;
  std::string scratch_;
  // The values with escapes and the comments of several lines, which the text does not hold as
  // they read.
  std::string kept_;
};

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace

namespace {

// A go-i18n message table, whose string members `member(name)` gives; nullopt when it holds no
// plural form.
template <class Member>
std::optional<Pattern> go_i18n_table_pattern(const Member& member, std::optional<std::string_view>& comment) {
  static constexpr std::string_view kForms[] = {"zero", "one", "two", "few", "many", "other"};
  comment = member("description");
  // A table holds each form once at most: no list of its own per message.
  std::pair<std::string_view, std::string_view> forms[std::size(kForms)];
  std::size_t count = 0;
  for (std::string_view form : kForms) {
    if (const std::optional<std::string_view> text = member(form)) forms[count++] = {form, *text};
  }
  if (count == 0) return std::nullopt;
  if (count == 1 && forms[0].first == "other") return parse_double_brace_placeholders(forms[0].second);
  FunctionCall call;
  call.name = "NUMBER";
  call.args.emplace_back(Variable{"Count"});
  Select select{Expression(std::move(call)), {}};
  select.variants.reserve(count);
  for (const auto& [form, text] : std::span(forms, count)) {
    Variant variant;
    variant.key = VariantKey::identifier(std::string(form));
    variant.value = parse_double_brace_placeholders(text);
    variant.is_default = form == "other";
    select.variants.push_back(std::move(variant));
  }
  Pattern pattern;
  pattern.emplace_back(std::move(select));
  return pattern;
}

}  // namespace

Result<void> import_toml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  if (const auto simple = SimpleToml::read(input.text)) {
    LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
    if (catalog == nullptr) return {};
    catalog->messages.reserve(catalog->messages.size() + simple->string_count());
    StoreAhead store(input.file, input.text);
    simple->for_each_string([&](std::string_view key, std::string_view text,
                                std::optional<std::string_view> comment) {
      // Each comment line was cleaned as it was read, which leaves the whole clean.
      store.add_cleaned(*catalog, key, parse_icu_v1_pattern(text), comment);
    });
    store.flush();
    return {};
  }
  auto document = parse_toml_catalogue(input.text);
  if (!document) {
    return CoreError::invalid_config(fmt::format("invalid TOML {}: {}", display(input.path), document.error()));
  }
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const auto comments = toml_comments(input.text);
  TomlPairs pairs;
  flatten_toml_table(*document, nullptr, pairs);
  StoreAhead store(input.file);
  for (auto& [key, text] : pairs) {
    std::optional<std::string_view> comment;
    if (auto found = comments.find(key); found != comments.end()) {
      comment = found->second;
    } else if (const std::size_t dot = key.rfind('.'); dot != std::string::npos) {
      if (auto last = comments.find(std::string_view(key).substr(dot + 1)); last != comments.end()) comment = last->second;
    }
    store.add(*catalog, std::move(key), parse_icu_v1_pattern(text), comment);
  }
  store.flush();
  return {};
}

Result<void> import_go_i18n_toml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  if (const auto simple = SimpleToml::read(input.text)) {
    LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
    if (catalog == nullptr) return {};
    catalog->messages.reserve(catalog->messages.size() + simple->top_level_count());
    StoreAhead store(input.file);
    simple->for_each_top_level(
        [&](std::string_view key, std::string_view text) {
          store.add(*catalog, key, parse_double_brace_placeholders(text), std::nullopt);
        },
        [&](std::string_view key, const auto& member) {
          std::optional<std::string_view> comment;
          if (auto pattern = go_i18n_table_pattern(member, comment)) {
            store.add(*catalog, key, std::move(*pattern), comment);
          }
        });
    store.flush();
    return {};
  }
  auto document = parse_toml_catalogue(input.text);
  if (!document) return CoreError::config_parse(input.path, std::move(document).error());
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  for (const auto& [key, node] : *document) {
    Pattern pattern;
    std::optional<std::string_view> comment;
    if (const auto* text = node.as_string()) {
      pattern = parse_double_brace_placeholders(text->get());
    } else if (const toml::table* table = node.as_table()) {
      auto member = [&](std::string_view name) -> std::optional<std::string_view> {
        if (const auto* value = table->get(name); value != nullptr && value->is_string()) {
          return std::string_view(value->as_string()->get());
        }
        return std::nullopt;
      };
      auto read = go_i18n_table_pattern(member, comment);
      if (!read) continue;
      pattern = std::move(*read);
    } else {
      continue;
    }
    insert_imported_message(*catalog, std::string(key.str()), std::move(pattern), comment, input.file, std::nullopt);
  }
  return {};
}

}  // namespace lingrove
