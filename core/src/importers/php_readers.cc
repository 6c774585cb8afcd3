/*
 * Turns Laravel translation files, either PHP files that return an array or flat JSON objects,
 * into catalogue messages. PHP text is first cut into tokens; a reader then walks the array
 * literal after the first top-level "return", flattens nested keys into dotted ones and keeps the
 * members whose value starts with a string literal. Both importers pass each value to one message
 * parser, which splits plural forms at '|' and hands each form to the placeholder parser. The
 * array reader only refers to the tokens, so they must outlive it, and its entries are taken after
 * the outermost read returns.
 */
#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/json_reader.h"
#include "importers/text_readers.h"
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
    Comment
  };
  Kind kind;
  std::string text;
  // How many braces are open around an identifier: a `return` inside a function body is not the file's.
  std::size_t braces = 0;
};
using Kind = PhpToken::Kind;

// Malformed input is no error here: a string or comment that runs to the end of the text still
// yields its token, and characters with no token kind are dropped. Bare numbers go too, so "5 =>
// 'x'" comes out as an arrow and a string.
std::vector<PhpToken> tokenize_php(std::string_view text) {
  std::vector<PhpToken> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t braces = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      if (c == '{') {
        ++braces;
      } else if (braces > 0) {
        // Stopping at zero keeps an unmatched '}' from wrapping the unsigned count, after which a
        // later top-level "return" would look nested.
        --braces;
      }
      ++i;
    } else if (c == '"' || c == '\'') {
      std::string value;
      ++i;
      while (i < n && text[i] != c) {
        // Both characters of an escape are consumed together, so an escaped quote does not end the
        // string. A backslash that is the last character of the text is kept as it stands.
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
              // An escape not listed keeps its backslash: "\d" stays two characters.
              default: value += '\\'; value += e; break;
            }
          } else if (e == '\'' || e == '\\') {
            // Single quotes know just these two escapes, so '\n' stays a backslash and an 'n'.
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
      tokens.push_back({Kind::String, std::move(value)});
    } else if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
      const std::size_t start = i + (c == '#' ? 1 : 2);
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = n;
      tokens.push_back({Kind::Comment, std::string(text.substr(start, end - start))});
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? n : end;
      tokens.push_back({Kind::Comment, std::string(text.substr(i + 2, stop - i - 2))});
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '<' && i + 1 < n && text[i + 1] == '?') {
      // The letters after "<?" go with it, or "php" would become an identifier token.
      i += 2;
      while (i < n && is_letter(text[i])) ++i;
    } else if (c == '=' && i + 1 < n && text[i + 1] == '>') {
      tokens.push_back({Kind::Arrow, {}});
      i += 2;
    } else if (c == '[' || c == ']' || c == '(' || c == ')' || c == ',' || c == '.' || c == ';') {
      static constexpr std::pair<char, Kind> kSingles[] = {
          {'[', Kind::OpenBracket}, {']', Kind::CloseBracket}, {'(', Kind::OpenParen}, {')', Kind::CloseParen},
          {',', Kind::Comma},       {'.', Kind::Dot},          {';', Kind::Semicolon}};
      for (const auto& [character, kind] : kSingles) {
        if (character == c) tokens.push_back({kind, {}});
      }
      ++i;
    } else if (is_letter(c) || c == '_') {
      const std::size_t start = i;
      while (i < n && (is_alnum(text[i]) || text[i] == '_')) ++i;
      tokens.push_back({Kind::Identifier, std::string(text.substr(start, i - start)), braces});
    } else {
      ++i;  // white space, digits, '$', '-', '>', '?', '=', a lone '/', anything beyond ASCII
    }
  }
  return tokens;
}

// One string member of the array: the key is the full dotted path, and the value has its escapes
// undone and its pieces joined but its placeholders and plural forms still unparsed.
struct PhpEntry {
  std::string key;
  std::string value;
  std::optional<std::string> comment;
};

class PhpArrayReader {
 public:
  explicit PhpArrayReader(const std::vector<PhpToken>& tokens) : tokens_(tokens) {}

  // Whether an array literal opens at `pos`: '[' or `array (`.
  bool opens_array(std::size_t pos) const {
    if (pos >= tokens_.size()) return false;
    if (tokens_[pos].kind == Kind::OpenBracket) return true;
    return tokens_[pos].kind == Kind::Identifier && import_text::equals_ignoring_case(tokens_[pos].text, "array") &&
           pos + 1 < tokens_.size() && tokens_[pos + 1].kind == Kind::OpenParen;
  }

  // The result may lie past the last token, so callers check the range before they index with it.
  std::size_t skip_comments(std::size_t pos) const {
    while (pos < tokens_.size() && tokens_[pos].kind == Kind::Comment) ++pos;
    return pos;
  }

  // Needs a `pos` where opens_array holds, as the opening is stepped over unchecked. Returns the
  // position after the closing token, or the end of the tokens when the array is not closed;
  // entries read up to there are kept. `depth` is 0 for the outermost array and grows by one with
  // each nested call.
  std::size_t read_array(std::size_t pos, std::size_t depth) {
    const bool bracket = tokens_[pos].kind == Kind::OpenBracket;
    const Kind close = bracket ? Kind::CloseBracket : Kind::CloseParen;
    pos += bracket ? 1 : 2;
    std::optional<std::string> pending;
    while (pos < tokens_.size()) {
      const PhpToken& token = tokens_[pos];
      if (token.kind == close) return pos + 1;
      if (token.kind == Kind::Comma || token.kind == Kind::Semicolon) {
        // A separator drops what was gathered before it, so a comment between a value and its
        // comma does not pass to the next member.
        pending.reset();
        ++pos;
        continue;
      }
      if (token.kind == Kind::Comment) {
        if (auto cleaned = clean_import_comment(token.text)) {
          pending = pending ? fmt::format("{}\n{}", *pending, *cleaned) : std::move(*cleaned);
        }
        ++pos;
        continue;
      }
      if (token.kind != Kind::String) {
        pending.reset();
        ++pos;
        continue;
      }
      // The reference stays good while `pos` moves on and nested arrays are read, because the
      // token vector is not changed.
      const std::string& key = token.text;
      pos = skip_comments(pos + 1);
      // A string without an arrow is a list element and makes no entry; `pos` is already beyond
      // it.
      if (pos >= tokens_.size() || tokens_[pos].kind != Kind::Arrow) {
        pending.reset();
        continue;
      }
      pos = skip_comments(pos + 1);
      if (opens_array(pos)) {
        pending.reset();
        // Bounds the recursion. With a limit of 3, arrays at depths 0, 1 and 2 are read and one
        // inside depth 2 is passed over, since 2 + 1 reaches the limit. It counts once, whatever
        // is nested in it.
        if (depth + 1 >= kMaxPhpArrayNesting) {
          ++too_deep_;
          pos = skip_balanced(pos);
          continue;
        }
        keys_.push_back(key);
        pos = read_array(pos, depth + 1);
        keys_.pop_back();
        continue;
      }
      if (pos < tokens_.size() && tokens_[pos].kind == Kind::String) {
        std::string value = tokens_[pos].text;
        ++pos;
        // Joins literals written with the dot operator: 'a' . 'b' becomes "ab". `pos` advances
        // only past a complete dot and string, so anything else after the last piece is left to
        // the outer loop.
        while (true) {
          const std::size_t dot = skip_comments(pos);
          if (dot >= tokens_.size() || tokens_[dot].kind != Kind::Dot) break;
          const std::size_t next = skip_comments(dot + 1);
          if (next >= tokens_.size() || tokens_[next].kind != Kind::String) break;
          value += tokens_[next].text;
          pos = next + 1;
        }
        std::string full;
        // With "auth" and "errors" open, the key "failed" becomes "auth.errors.failed".
        for (const std::string& outer : keys_) full.append(outer).append(".");
        full += key;
        entries.push_back({std::move(full), std::move(value), std::move(pending)});
        // A moved-from optional still holds a value, so without the reset the next comment would
        // be joined to a leftover string.
        pending.reset();
        continue;
      }
      // A constant, a function call, a number or a variable: passed over up to the next member.
      pending.reset();
      // Commas inside brackets belong to the expression: in "foo('a', 'b')," the first is met at
      // level 1 and only the second ends the skip. The ending comma or close is not consumed,
      // because the outer loop acts on it.
      std::size_t level = 0;
      while (pos < tokens_.size()) {
        const Kind kind = tokens_[pos].kind;
        if (level == 0 && (kind == Kind::Comma || kind == close)) break;
        if (kind == Kind::OpenBracket || kind == Kind::OpenParen) {
          ++level;
        } else if ((kind == Kind::CloseBracket || kind == Kind::CloseParen) && level > 0) {
          --level;
        }
        ++pos;
      }
    }
    return pos;
  }

  std::vector<PhpEntry> entries;
  std::size_t too_deep() const { return too_deep_; }

 private:
  // Past the literal opening at `pos` and everything nested in it.
  std::size_t skip_balanced(std::size_t pos) const {
    if (tokens_[pos].kind == Kind::Identifier) ++pos;
    std::size_t level = 0;
    while (pos < tokens_.size()) {
      // Advancing before the test leaves `pos` after the closing token when the loop breaks.
      // Square and round brackets share one count.
      const Kind kind = tokens_[pos++].kind;
      if (kind == Kind::OpenBracket || kind == Kind::OpenParen) {
        ++level;
      } else if (kind == Kind::CloseBracket || kind == Kind::CloseParen) {
        if (level > 0) --level;
        if (level == 0) break;
      }
    }
    return pos;
  }

  const std::vector<PhpToken>& tokens_;
  // The keys of the arrays open around the current position, outermost first.
  std::vector<std::string> keys_;
  std::size_t too_deep_ = 0;
};

}  // namespace

Pattern parse_colon_placeholders(std::string_view text) {
  std::vector<PatternElement> elements;
  std::string buffer;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // A colon starts a placeholder only before a letter or underscore, and not after another
    // colon, a letter or a digit. "Hi :name" has one, while "10:30", "a:b" and "::name" stay text.
    const bool starts = text[i] == ':' && i + 1 < n && (is_letter(text[i + 1]) || text[i + 1] == '_') &&
                        (i == 0 || !(text[i - 1] == ':' || is_alnum(text[i - 1])));
    if (!starts) {
      buffer += text[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && (is_alnum(text[end]) || text[end] == '_')) ++end;
    if (!buffer.empty()) elements.emplace_back(Text{std::move(buffer)});
    buffer.clear();
    elements.emplace_back(Variable{std::string(text.substr(i + 1, end - i - 1))});
    i = end;
  }
  if (!buffer.empty()) elements.emplace_back(Text{std::move(buffer)});
  return build_import_pattern(std::move(elements));
}

// Without a '|' the message is a plain pattern; otherwise it becomes a select on "count" with one
// variant per part, in the order written.
Pattern parse_laravel_message(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return parse_colon_placeholders(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  Select select{Expression(Variable{"count"}), {}};
  bool has_default = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim_unicode_white_space(parts[i]);
    Variant variant;
    std::string_view form = part;
    const std::size_t brace = part.find('}');
    const std::size_t bracket = part.find(']');
    // An exact count: "{0} None" is keyed "zero", "{1} One" is keyed "one", and "{5} Five" keeps
    // the number 5. A '{' that is not closed falls through to the rules below.
    if (part.starts_with('{') && brace != std::string_view::npos) {
      const std::string_view inside = trim_unicode_white_space(part.substr(1, brace - 1));
      variant.key = inside == "1"   ? VariantKey::identifier("one")
                    : inside == "0" ? VariantKey::identifier("zero")
                                    : VariantKey::number(std::string(inside));
      form = part.substr(brace + 1);
      while (!form.empty() && import_text::is_space(form.front())) form.remove_prefix(1);
    } else if (part.starts_with('[') && bracket != std::string_view::npos) {
      // A range such as "[2,*] Many" becomes the default "other" form; its bounds are not kept.
      variant.key = VariantKey::identifier("other");
      variant.is_default = true;
      form = part.substr(bracket + 1);
      while (!form.empty() && import_text::is_space(form.front())) form.remove_prefix(1);
    } else if (parts.size() == 2) {
      variant.key = VariantKey::identifier(i == 0 ? "one" : "other");
      variant.is_default = i == 1;
    } else {
      const bool last = i + 1 == parts.size();
      // Unmarked parts are keyed by position, and marked parts count towards it. Both
      // "None|One|Many" and "{0} None|One|Many" give zero, one, other.
      variant.key = VariantKey::identifier(last ? "other" : i == 0 ? "zero" : "one");
      variant.is_default = last;
    }
    has_default = has_default || variant.is_default;
    variant.value = parse_colon_placeholders(form);
    select.variants.push_back(std::move(variant));
  }
  // The select must have a default. In "{0} None|{1} One" no part claimed it, so the last one
  // takes it.
  if (!has_default) select.variants.back().is_default = true;
  Pattern pattern;
  pattern.emplace_back(std::move(select));
  return pattern;
}

Result<void> import_php_array(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const std::vector<PhpToken> tokens = tokenize_php(input.text);
  std::size_t pos = 0;
  // Only the first "return" outside braces counts; if no array literal follows it, nothing is
  // imported.
  while (pos < tokens.size() && !(tokens[pos].kind == Kind::Identifier && tokens[pos].braces == 0 &&
                                   import_text::equals_ignoring_case(tokens[pos].text, "return"))) {
    ++pos;
  }
  PhpArrayReader reader(tokens);
  // With no "return" found, this starts beyond the tokens, which the range check below turns into
  // an empty import.
  pos = reader.skip_comments(pos + 1);
  if (pos >= tokens.size() || !reader.opens_array(pos)) return {};
  reader.read_array(pos, 0);
  // Arrays passed over for depth give one warning for the whole file, and the entries that were
  // read are still imported.
  if (reader.too_deep() > 0) {
    Diagnostic warning = Diagnostic::warning(
        DiagnosticCode::SyntaxError, fmt::format("{} {} nested deeper than {} levels passed over", reader.too_deep(),
                                                 reader.too_deep() == 1 ? "array" : "arrays", kMaxPhpArrayNesting));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  }
  for (PhpEntry& entry : reader.entries) {
    insert_imported_message(*catalog, std::move(entry.key), parse_laravel_message(entry.value),
                            entry.comment ? std::optional<std::string_view>(*entry.comment) : std::nullopt, input.file,
                            std::nullopt);
  }
  return {};
}

Result<void> import_laravel_json(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, parse_json_document(input.text));
  // This comes before the catalogue lookup, which can add a locale, so a document that is not an
  // object adds none.
  if (!document->is_object()) return {};
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const JsonObject members = document->object();
  // An upper bound, since members that are not strings are counted too.
  if (catalog->messages.empty()) catalog->messages.reserve(members.size());
  for (const auto& [name, value] : members) {
    // Each name is used whole as the key, and a nested object is skipped, not flattened as in the
    // PHP reader.
    if (name == "$comment" || !value.is_string()) continue;
    insert_imported_message(*catalog, std::string(name), parse_laravel_message(value.text()), std::nullopt,
                            input.file, std::nullopt);
  }
  return {};
}

}  // namespace lingrove
