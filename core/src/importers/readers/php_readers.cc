#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/ordered_runs.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using import_text::is_alnum;
using import_text::is_letter;

// ---------------------------------------------------------------------------------------------
// A PHP file as tokens: enough to find the array literal after `return`, never enough to run it.

struct PhpToken {
  enum class Kind : std::uint8_t {
    OpenBracket,
    CloseBracket,
    OpenParen,
    CloseParen,
    Arrow,
    Comma,
    Dot,
    Semicolon,
    String,
    Identifier,
    Comment,
    End
  };
  Kind kind = Kind::End;
  // Into the text, or for a string with escapes into the lexer's buffer, which the next string
  // reuses.
  std::string_view text;
  // How many braces are open around an identifier: a `return` inside a function body is not the file's.
  std::size_t braces = 0;
};
using Kind = PhpToken::Kind;

// A token without text.
PhpToken mark(Kind kind) {
  PhpToken token;
  token.kind = kind;
  return token;
}

// The tokens of a text one at a time. A copy of the lexer reads on from the same place, so a
// reader can look ahead and come back.
class PhpLexer {
 public:
  PhpLexer(std::string_view text, std::string& buffer) : text_(text), buffer_(&buffer) {}

  PhpToken next() {
    const std::string_view text = text_;
    const std::size_t n = text.size();
    std::size_t& i = pos_;
    // The white space PHP separates tokens with, as one bit each.
    constexpr std::uint64_t kSpaces = (1ULL << ' ') | (1ULL << '\n') | (1ULL << '\t') | (1ULL << '\r');
    while (i < n) {
      const char c = text[i];
      // White space first, with one test a byte: most of what lies between tokens.
      if (static_cast<unsigned char>(c) <= ' ' && ((kSpaces >> static_cast<unsigned char>(c)) & 1) != 0) {
        ++i;
        continue;
      }
      // Then one branch on the byte instead of a test for each kind of token in turn.
      switch (c) {
        case '{':
          ++braces_;
          ++i;
          continue;
        case '}':
          if (braces_ > 0) --braces_;
          ++i;
          continue;
        case '"':
        case '\'':
          return string(c);
        case '#':
          return line_comment(i + 1);
        case '/':
          if (i + 1 < n && text[i + 1] == '/') return line_comment(i + 2);
          if (i + 1 < n && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? n : end;
            const std::string_view inside = text.substr(i + 2, stop - i - 2);
            i = end == std::string_view::npos ? n : end + 2;
            return {Kind::Comment, inside};
          }
          ++i;  // a lone '/'
          continue;
        case '<':
          if (i + 1 < n && text[i + 1] == '?') {
            i += 2;
            while (i < n && is_letter(text[i])) ++i;
          } else {
            ++i;
          }
          continue;
        case '=':
          if (i + 1 < n && text[i + 1] == '>') {
            i += 2;
            return mark(Kind::Arrow);
          }
          ++i;
          continue;
        case '[': ++i; return mark(Kind::OpenBracket);
        case ']': ++i; return mark(Kind::CloseBracket);
        case '(': ++i; return mark(Kind::OpenParen);
        case ')': ++i; return mark(Kind::CloseParen);
        case ',': ++i; return mark(Kind::Comma);
        case '.': ++i; return mark(Kind::Dot);
        case ';': ++i; return mark(Kind::Semicolon);
        default:
          if (is_letter(c) || c == '_') {
            const std::size_t start = i;
            while (i < n && (is_alnum(text[i]) || text[i] == '_')) ++i;
            return {Kind::Identifier, text.substr(start, i - start), braces_};
          }
          ++i;  // other white space, digits, '$', '-', '>', '?', anything beyond ASCII
          continue;
      }
    }
    return mark(Kind::End);
  }

  // How far the text is read.
  std::size_t position() const { return pos_; }

 private:
  // The comment from `start` to the end of its line.
  PhpToken line_comment(std::size_t start) {
    const std::string_view text = text_;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    pos_ = end;
    return {Kind::Comment, text.substr(start, end - start)};
  }

  // The string opening at the current position, quote `c`.
  PhpToken string(char c) {
    const std::string_view text = text_;
    const std::size_t n = text.size();
    std::size_t i = pos_ + 1;
    prefetch_text_ahead(text, i);
    const std::size_t start = i;
    i = c == '"' ? find_stop_byte<false, '"', '\\'>(text, i) : find_stop_byte<false, '\'', '\\'>(text, i);
    if (i == n || text[i] == c) {
      pos_ = i == n ? n : i + 1;  // an unterminated string still counts
      return {Kind::String, text.substr(start, i - start)};
    }
    std::string& value = *buffer_;
    value.assign(text.substr(start, i - start));
    while (i < n && text[i] != c) {
      if (text[i] == '\\' && i + 1 < n) {
        const char e = text[i + 1];
        if (c == '"') {
          switch (e) {
            case '"': value += '"'; break;
            case '$': value += '$'; break;
            case '\\': value += '\\'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: value += '\\'; value += e; break;
          }
        } else if (e == '\'' || e == '\\') {
          value += e;
        } else {
          value += '\\';
          value += e;
        }
        i += 2;
        continue;
      }
      value += text[i++];
    }
    if (i < n) ++i;  // the closing quote; an unterminated string still counts
    pos_ = i;
    return {Kind::String, value};
  }

  std::string_view text_;
  std::string* buffer_;
  std::size_t pos_ = 0;
  std::size_t braces_ = 0;
};

// Reads the array literal after `return` and stores each entry as it is complete.
class PhpArrayReader {
 public:
  PhpArrayReader(const ReaderInput& input, LocaleSources& catalog, std::string& buffer)
      : input_(input),
        catalog_(catalog),
        lexer_(input.text, buffer),
        sized_by_sample_(catalog.messages.empty()),
        store_(input.file, input.text) {}

  // Up to the first `return` outside braces and the comments after it; false when no array
  // literal opens there.
  bool find_returned_array() {
    advance();
    while (token_.kind != Kind::End && !(token_.kind == Kind::Identifier && token_.braces == 0 &&
                                         import_text::equals_ignoring_case(token_.text, "return"))) {
      advance();
    }
    if (token_.kind == Kind::End) return false;
    advance();
    skip_comments();
    return opens_array();
  }

  // The literal opening at the current token, up to and past its closing token.
  void read_array(std::size_t depth) {
    const bool bracket = token_.kind == Kind::OpenBracket;
    const Kind close = bracket ? Kind::CloseBracket : Kind::CloseParen;
    advance();
    if (!bracket) advance();
    pending_.clear();
    while (token_.kind != Kind::End) {
      if (token_.kind == close) {
        advance();
        return;
      }
      if (token_.kind == Kind::Comma || token_.kind == Kind::Semicolon) {
        pending_.clear();
        advance();
        continue;
      }
      if (token_.kind == Kind::Comment) {
        if (const auto cleaned = cleaned_comment(token_.text)) pending_.add(*cleaned);
        advance();
        continue;
      }
      if (token_.kind != Kind::String) {
        pending_.clear();
        advance();
        continue;
      }
      key_.assign(token_.text);
      advance();
      skip_comments();
      if (token_.kind != Kind::Arrow) {
        pending_.clear();
        continue;
      }
      advance();
      skip_comments();
      if (opens_array()) {
        pending_.clear();
        if (depth + 1 >= kMaxPhpArrayNesting) {
          ++too_deep_;
          skip_balanced();
          continue;
        }
        const std::size_t outer = path_.size();
        path_.append(key_).append(".");
        read_array(depth + 1);
        path_.resize(outer);
        pending_.clear();
        continue;
      }
      if (token_.kind == Kind::String) {
        const std::string_view value = read_concatenation();
        // The full key is the path's buffer while it is handed over.
        const std::size_t outer = path_.size();
        path_.append(key_);
        // Each comment was cleaned as it was read.
        store_.add_cleaned(catalog_, std::string_view(path_), parse_laravel_message(value), pending_.take());
        path_.resize(outer);
        size_by_sample();
        continue;
      }
      // A constant, a function call, a number or a variable: passed over up to the next member.
      pending_.clear();
      std::size_t level = 0;
      while (token_.kind != Kind::End) {
        const Kind kind = token_.kind;
        if (level == 0 && (kind == Kind::Comma || kind == close)) break;
        if (kind == Kind::OpenBracket || kind == Kind::OpenParen) {
          ++level;
        } else if ((kind == Kind::CloseBracket || kind == Kind::CloseParen) && level > 0) {
          --level;
        }
        advance();
      }
    }
  }

  std::size_t too_deep() const { return too_deep_; }
  // Stores the entries still held.
  void flush() { store_.flush(); }

 private:
  void advance() { token_ = lexer_.next(); }

  // Once a fresh catalogue holds a sample of the file, it is given room for as many entries as the
  // part read so far promises for the whole, which spares it regrowing.
  void size_by_sample() {
    constexpr std::size_t kSample = 4096;
    if (!sized_by_sample_ || catalog_.messages.size() != kSample || lexer_.position() == 0) return;
    const std::size_t size = input_.text.size();
    catalog_.messages.reserve(std::min(kSample * (size / lexer_.position() + 1) * 5 / 4, size / 8 + 1));
  }

  void skip_comments() {
    while (token_.kind == Kind::Comment) advance();
  }

  // Whether an array literal opens at the current token: '[' or `array (`.
  bool opens_array() const {
    if (token_.kind == Kind::OpenBracket) return true;
    if (token_.kind != Kind::Identifier || !import_text::equals_ignoring_case(token_.text, "array")) return false;
    PhpLexer ahead = lexer_;
    return ahead.next().kind == Kind::OpenParen;
  }

  // The string at the current token and those joined to it by '.', comments between them passed
  // over; what follows the last of them is the current token again. A string of the text as
  // written stays a view of it; one with escapes, which the lexer's buffer holds until the next
  // string, and a concatenation are copied.
  std::string_view read_concatenation() {
    const std::string_view first = token_.text;
    bool copied = !lies_within(first, input_.text);
    if (copied) value_.assign(first);
    advance();
    for (;;) {
      const PhpLexer lexer = lexer_;
      const PhpToken token = token_;
      skip_comments();
      if (token_.kind == Kind::Dot) {
        if (!copied) value_.assign(first);
        copied = true;
        advance();
        skip_comments();
        if (token_.kind == Kind::String) {
          value_ += token_.text;
          advance();
          continue;
        }
      }
      // Only comments, a '.' and a token other than a string were read: none of them is held
      // in the lexer's buffer.
      lexer_ = lexer;
      token_ = token;
      return copied ? std::string_view(value_) : first;
    }
  }

  // Past the literal opening at the current token and everything nested in it.
  void skip_balanced() {
    if (token_.kind == Kind::Identifier) advance();
    std::size_t level = 0;
    while (token_.kind != Kind::End) {
      const Kind kind = token_.kind;
      advance();
      if (kind == Kind::OpenBracket || kind == Kind::OpenParen) {
        ++level;
      } else if (kind == Kind::CloseBracket || kind == Kind::CloseParen) {
        if (level > 0) --level;
        if (level == 0) break;
      }
    }
  }

  const ReaderInput& input_;
  LocaleSources& catalog_;
  PhpLexer lexer_;
  bool sized_by_sample_;
  PhpToken token_;
  // The keys of the enclosing arrays, each followed by '.'.
  std::string path_;
  std::string key_;
  std::string value_;
  PendingComment pending_;
  std::size_t too_deep_ = 0;
  StoreAhead store_;
};

}  // namespace

namespace {

// The pieces of a text with ":name" placeholders (its first ':' at `first_colon`), counted, or with
// kBuild appended to `out`. Text runs are cut only at placeholders, so no two text elements are
// neighbours.
template <bool kBuild>
std::size_t colon_pieces(std::string_view text, std::size_t first_colon, Pattern& out) {
  std::size_t count = 0;
  const std::size_t n = text.size();
  std::size_t run = 0;  // where the text not yet taken begins
  for (std::size_t i = first_colon; i < n;) {
    const bool starts = i + 1 < n && (is_letter(text[i + 1]) || text[i + 1] == '_') &&
                        (i == 0 || !(text[i - 1] == ':' || is_alnum(text[i - 1])));
    if (!starts) {
      i = find_escape_byte<0, ':'>(text, i + 1);
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && (is_alnum(text[end]) || text[end] == '_')) ++end;
    if (i > run) {
      ++count;
      if constexpr (kBuild) out.emplace_back(std::in_place_type<Text>, std::string_view(text.data() + run, i - run));
    }
    ++count;
    if constexpr (kBuild) {
      out.emplace_back(std::in_place_type<Variable>, std::string_view(text.data() + i + 1, end - i - 1));
    }
    run = end;
    i = find_escape_byte<0, ':'>(text, end);
  }
  if (run < n) {
    ++count;
    if constexpr (kBuild) out.emplace_back(std::in_place_type<Text>, std::string_view(text.data() + run, n - run));
  }
  return count;
}

}  // namespace

Pattern parse_colon_placeholders(std::string_view text) {
  Pattern out;
  // Most texts hold no ':' at all; the others are counted first, so that their pattern is made
  // at its size without regrowing.
  const std::size_t colon = find_escape_byte<0, ':'>(text, 0);
  if (colon == text.size()) {
    if (!text.empty()) {
      out.reserve(1);
      out.emplace_back(std::in_place_type<Text>, text);
    }
    return out;
  }
  out.reserve(colon_pieces<false>(text, colon, out));
  colon_pieces<true>(text, colon, out);
  return out;
}

Pattern parse_laravel_message(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t bar = find_escape_byte<0, '|'>(text, 0);
  if (bar == n) return parse_colon_placeholders(text);
  std::size_t count = 1;
  for (std::size_t at = bar; at < n; at = find_escape_byte<0, '|'>(text, at + 1)) ++count;
  // Made where the pattern keeps it, in its box: no select to move there.
  Pattern pattern;
  pattern.reserve(1);
  Select& select = pattern.emplace_back(std::in_place_type<Select>).as<Select>();
  select.selector = Expression(Variable{CompactString("count")});
  select.variants.reserve(count);
  bool has_default = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view part = trim_text(std::string_view(text.data() + start, bar - start));
    start = bar + 1;
    if (i + 1 < count) bar = find_escape_byte<0, '|'>(text, start);
    Variant& variant = select.variants.emplace_back();
    std::string_view form = part;
    // Only a part that opens with '{' or '[' is searched for its close.
    const std::size_t brace = part.starts_with('{') ? part.find('}') : std::string_view::npos;
    const std::size_t bracket = part.starts_with('[') ? part.find(']') : std::string_view::npos;
    if (brace != std::string_view::npos) {
      const std::string_view inside = trim_text(part.substr(1, brace - 1));
      if (inside == "1") {
        variant.key.value = CompactString("one");
      } else if (inside == "0") {
        variant.key.value = CompactString("zero");
      } else {
        variant.key = VariantKey::number(inside);
      }
      form = part.substr(brace + 1);
      while (!form.empty() && import_text::is_space(form.front())) form.remove_prefix(1);
    } else if (bracket != std::string_view::npos) {
      variant.key.value = CompactString("other");
      variant.is_default = true;
      form = part.substr(bracket + 1);
      while (!form.empty() && import_text::is_space(form.front())) form.remove_prefix(1);
    } else if (count == 2) {
      variant.key.value = CompactString(i == 0 ? std::string_view("one") : std::string_view("other"));
      variant.is_default = i == 1;
    } else {
      const bool last = i + 1 == count;
      variant.key.value = CompactString(last     ? std::string_view("other")
                                        : i == 0 ? std::string_view("zero")
                                                 : std::string_view("one"));
      variant.is_default = last;
    }
    has_default = has_default || variant.is_default;
    variant.value = parse_colon_placeholders(form);
  }
  if (!has_default) select.variants.back().is_default = true;
  return pattern;
}

Result<void> import_php_array(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  std::string buffer;
  PhpArrayReader reader(input, *catalog, buffer);
  if (!reader.find_returned_array()) return {};
  reader.read_array(0);
  reader.flush();
  if (reader.too_deep() > 0) {
    Diagnostic warning = Diagnostic::warning(
        DiagnosticCode::SyntaxError, fmt::format("{} {} nested deeper than {} levels passed over", reader.too_deep(),
                                                 reader.too_deep() == 1 ? "array" : "arrays", kMaxPhpArrayNesting));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  }
  return {};
}

namespace {

// A Laravel file is one object of plain strings as a rule: such a text is read here into its
// members as views, without the document, its values and its index; anything else (an escape,
// another value, a nested object, a syntax error) is left to the JSON reader, so results and
// errors stay its own. The members come in document order with any repeated name as written:
// storing them keeps a repeated name's first place and last value, as the document's object does.
using LaravelMembers = std::vector<std::pair<std::string_view, std::string_view>>;

bool read_plain_laravel_object(std::string_view text, LaravelMembers& members) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < n && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t')) ++pos;
  };
  // A string without escapes or control characters at pos, stepped over.
  const auto plain_string = [&](std::string_view& out) {
    if (pos >= n || text[pos] != '"') return false;
    const std::size_t start = ++pos;
    pos = find_escape_byte<0x20, '"', '\\'>(text, pos);
    if (pos >= n || text[pos] != '"') return false;
    out = text.substr(start, pos++ - start);
    return true;
  };
  skip_space();
  if (pos >= n || text[pos++] != '{') return false;
  skip_space();
  if (pos < n && text[pos] == '}') {
    ++pos;
  } else {
    for (;;) {
      prefetch_text_ahead(text, pos);
      std::string_view name;
      std::string_view value;
      if (!plain_string(name)) return false;
      skip_space();
      if (pos >= n || text[pos++] != ':') return false;
      skip_space();
      if (!plain_string(value)) return false;
      members.emplace_back(name, value);
      skip_space();
      if (pos >= n) return false;
      const char c = text[pos++];
      if (c == '}') break;
      if (c != ',') return false;
      skip_space();
    }
  }
  skip_space();
  return pos == n;
}

// The check read_json makes before it reads.
bool is_readable_json_text(std::string_view text) {
  if (text.size() >= kMaxJsonBytes) return false;
  const bool large = text.size() >= import_run_sizes().from_bytes;
  return !(large ? find_first_in_utf8_parts(text, import_run_sizes().run_bytes, find_invalid_utf8)
                 : find_invalid_utf8(text));
}

}  // namespace

Result<void> import_laravel_json(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  // The catalogue's slot for a key further on is loaded while this one is stored: in a large
  // catalogue each is a cache miss.
  constexpr std::size_t kAhead = 8;
  LaravelMembers plain;
  // Room for members of sixty-four bytes or more; room reserved and never used costs no memory.
  plain.reserve(input.text.size() / 64 + 16);
  if (is_readable_json_text(input.text) && read_plain_laravel_object(input.text, plain)) {
    LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
    if (catalog == nullptr) return {};
    if (catalog->messages.empty()) catalog->messages.reserve(plain.size());
    // Each name is hashed once, for its prefetch and its insertion.
    std::array<std::uint32_t, kAhead> hashes{};
    const auto hash_ahead = [&](std::size_t i) {
      const std::uint32_t hash = catalog->messages.hash_of(plain[i].first);
      catalog->messages.prefetch_hashed(hash);
      hashes[i % kAhead] = hash;
    };
    for (std::size_t i = 0; i < std::min(kAhead, plain.size()); ++i) hash_ahead(i);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const std::uint32_t hash = hashes[i % kAhead];
      if (i + kAhead < plain.size()) hash_ahead(i + kAhead);
      const auto& [name, value] = plain[i];
      if (name == "$comment") continue;
      insert_cleaned_imported_message(*catalog, hash, CompactString(name), parse_laravel_message(value), std::nullopt,
                                      input.file, std::nullopt);
    }
    return {};
  }
  // The members read up to what the plain reading could not take go before the document is made.
  LaravelMembers().swap(plain);
  LINGROVE_TRY_ASSIGN(const JsonDocument document, parse_json_document(input.text));
  if (!document->is_object()) return {};
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const JsonObject members = document->object();
  if (catalog->messages.empty()) catalog->messages.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + kAhead < members.size()) catalog->messages.prefetch(members.entry(i + kAhead).name);
    const auto& [name, value] = members.entry(i);
    if (name == "$comment" || !value.is_string()) continue;
    insert_imported_message(*catalog, std::string(name), parse_laravel_message(value.text()), std::nullopt,
                            input.file, std::nullopt);
  }
  return {};
}

}  // namespace lingrove
