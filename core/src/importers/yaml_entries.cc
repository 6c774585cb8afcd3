/*
 * Turns YAML text into a flat list of entries whose keys carry the names of the mappings around
 * them. The reader walks the text line by line, keeps the open mappings on a stack ordered by
 * indentation, and holds comment lines back until an entry takes them. Each line is split at its
 * separator, then key and value are unquoted, which resolves doubled quotes and backslash escapes.
 * No state outlives a call.
 */
#include "importers/yaml_entries.h"

#include "importers/catalogue.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The first colon outside quoted parts that ends the line or precedes a space or tab.
std::optional<std::size_t> find_separator(std::string_view line) {
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      while (i < n && !(line[i] == '"' && line[i - 1] != '\\')) ++i;
      if (i >= n) return std::nullopt;
    } else if (c == '\'') {
      // A doubled quote closes the part and at once opens another, so 'it''s' needs no case of its
      // own.
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == ':' && (i + 1 == n || line[i + 1] == ' ' || line[i + 1] == '\t')) {
      return i;
    }
  }
  return std::nullopt;
}

// The scalar a YAML hex escape of `digits` digits at `at` names; none when they are no hex digits
// or no scalar value.
std::optional<char32_t> hex_escape(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  // At most eight digits are read, which fit 32 bits, so the value cannot overflow before this
  // check. Surrogates pass, for the caller to pair.
  if (value > 0x10FFFF) return std::nullopt;
  return value;
}

// Appends the escape after a backslash at `inside[i]` and advances `i` to its last character. YAML's
// escapes, which our own YAML, NEON and Vue writers use for control characters ("\u000C"); a
// UTF-16 surrogate pair of two \u escapes is one character, a lone surrogate U+FFFD.
void append_yaml_escape(std::string& out, std::string_view inside, std::size_t& i) {
  const char next = inside[i];
  switch (next) {
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case '0': out += '\0'; return;
    case 'a': out += '\a'; return;
    case 'b': out += '\b'; return;
    case 'e': out += '\x1B'; return;
    case 'f': out += '\f'; return;
    case 'v': out += '\v'; return;
    case 'N': append_utf8(out, 0x85); return;
    case '_': append_utf8(out, 0xA0); return;
    case 'L': append_utf8(out, 0x2028); return;
    case 'P': append_utf8(out, 0x2029); return;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t digits = next == 'x' ? 2 : next == 'u' ? 4 : 8;
      std::optional<char32_t> value = hex_escape(inside, i + 1, digits);
      // Missing or bad digits leave `i` on the letter: only the backslash is lost and the rest is
      // copied as plain text.
      if (!value) break;
      i += digits;
      if (*value >= 0xD800 && *value <= 0xDBFF && inside.substr(i + 1, 2) == "\\u") {
        if (const auto low = hex_escape(inside, i + 3, 4); low && *low >= 0xDC00 && *low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00));
          i += 6;
          return;
        }
      }
      append_utf8(out, *value >= 0xD800 && *value <= 0xDFFF ? kReplacementCharacter : *value);
      return;
    }
    default: break;
  }
  // Quotes, backslashes and unknown letters stand for themselves.
  out += next;
}

}  // namespace

std::string unquote_yaml_scalar(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string out;
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      out += inside[i];
      if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (inside[i] != '\\' || i + 1 >= inside.size()) {
        out += inside[i];
        continue;
      }
      // The increment passes `i` itself by reference, so the characters an escape uses up are
      // skipped by this loop too.
      append_yaml_escape(out, inside, ++i);
    }
    return out;
  }
  return std::string(text);
}

std::vector<YamlEntry> read_yaml_entries(std::string_view text, std::size_t* too_deep) {
  struct Open {
    std::size_t indent;
    std::string key;
  };
  std::vector<Open> stack;
  std::optional<std::string> pending;
  std::vector<YamlEntry> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    const std::string_view line = trim_unicode_white_space(raw);
    // Blank lines and markers leave the pending comment alone, so it still reaches an entry after
    // a gap.
    if (line.empty() || line == "---" || line == "...") {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '#') {
      if (auto cleaned = clean_import_comment(line.substr(1))) {
        if (pending) {
          *pending += '\n';
          *pending += *cleaned;
        } else {
          pending = std::move(cleaned);
        }
      }
      if (end == text.size()) break;
      continue;
    }
    // Counted on the untrimmed line. Mappings at the same or a greater indent are closed: after
    // `a:` at 0 and `b:` at 2, a line `c: 1` at 2 drops b and yields a.c.
    std::size_t indent = 0;
    while (indent < raw.size() && raw[indent] == ' ') ++indent;
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    const auto separator = find_separator(line);
    if (!separator) {
      // Without this the comment would land on a later, unrelated entry.
      pending.reset();
      if (end == text.size()) break;
      continue;
    }
    std::string key = unquote_yaml_scalar(line.substr(0, *separator));
    if (key.empty()) {
      pending.reset();
      if (end == text.size()) break;
      continue;
    }
    const std::string_view rest = trim_unicode_white_space(line.substr(*separator + 1));
    if (rest.empty()) {
      // A key without a value yields no entry of its own. The pending comment is kept and goes to
      // the first entry that follows.
      stack.push_back(Open{indent, std::move(key)});
    } else if (rest.front() == '*' || rest.front() == '&') {
      pending.reset();
    } else if (stack.size() >= kMaxYamlNesting) {
      // The depth is tested per entry, not when a mapping opens, so the stack keeps matching the
      // indentation: 255 open mappings still give an entry, 256 only a count.
      pending.reset();
      if (too_deep != nullptr) ++*too_deep;
    } else {
      YamlEntry entry;
      for (const Open& open : stack) {
        entry.key += open.key;
        entry.key += '.';
      }
      entry.key += key;
      entry.value = unquote_yaml_scalar(rest);
      entry.comment = std::move(pending);
      // A moved-from optional still holds a value, so without the reset the next entry would get a
      // leftover comment.
      pending.reset();
      entries.push_back(std::move(entry));
    }
    if (end == text.size()) break;
  }
  return entries;
}

}  // namespace lingrove
