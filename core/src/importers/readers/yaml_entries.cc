#include "importers/ascii.h"
#include "importers/readers/yaml_entries.h"

#include "importers/catalogue.h"
#include "importers/readers/text_readers.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The first colon outside quoted parts that ends the line or precedes a space or tab.
std::optional<std::size_t> find_separator(std::string_view line) {
  const std::size_t n = line.size();
  // Plain text between the quotes and colons is passed over a word at a time.
  const auto next_stop = [line](std::size_t from) { return find_stop_byte<false, ':', '"', '\''>(line, from); };
  for (std::size_t i = next_stop(0); i < n; i = next_stop(i + 1)) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      while (i < n && !(line[i] == '"' && line[i - 1] != '\\')) ++i;
      if (i >= n) return std::nullopt;
    } else if (c == '\'') {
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
  const auto value = import_text::parse_hex_digits(text, at, digits);
  if (!value || *value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(*value);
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
  out += next;
}

}  // namespace

std::string_view unquote_trimmed_yaml_scalar(std::string_view text, std::string& scratch) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    const std::string_view inside = text.substr(1, text.size() - 2);
    // Values are short: an inline scan beats a library call for each.
    if (find_escape_byte<0, '\''>(inside, 0) == inside.size()) return inside;
    scratch.clear();
    for (std::size_t i = 0; i < inside.size(); ++i) {
      scratch += inside[i];
      if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
    }
    return scratch;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string_view inside = text.substr(1, text.size() - 2);
    std::size_t i = find_escape_byte<0, '\\'>(inside, 0);
    if (i == inside.size()) return inside;
    scratch.assign(inside.substr(0, i));
    for (; i < inside.size(); ++i) {
      if (inside[i] != '\\' || i + 1 >= inside.size()) {
        scratch += inside[i];
        continue;
      }
      append_yaml_escape(scratch, inside, ++i);
    }
    return scratch;
  }
  return text;
}

std::string unquote_yaml_scalar(std::string_view text) {
  std::string scratch;
  const std::string_view value = unquote_yaml_scalar(text, scratch);
  return value.data() == scratch.data() ? std::move(scratch) : std::string(value);
}

std::optional<std::string_view> cleaned_comment(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  // The marks of a generated file's header ("DO NOT EDIT" the shortest) do not fit in a shorter
  // comment, as most are: it needs no search for them.
  constexpr std::size_t kShortestHeaderMark = std::string_view("DO NOT EDIT").size();
  if (trimmed.size() >= kShortestHeaderMark && is_generated_header_trimmed(trimmed)) return std::nullopt;
  return trimmed;
}

bool YamlEntryReader::next(YamlEntryView& entry) {
  while (!done_) {
    prefetch_text_ahead(text_, start_);
    // Lines are short: an inline scan beats a call per line.
    const std::size_t end = find_stop_byte<false, '\n'>(text_, start_);
    const std::string_view raw = text_.substr(start_, end - start_);
    start_ = end + 1;
    if (end == text_.size()) done_ = true;
    // The indentation first: the trimming then starts past it.
    std::size_t at = 0;
    std::size_t indent = 0;
    if (leading_tabs_as_spaces_) {
      while (at < raw.size() && raw[at] == '\t') ++at;
      indent = 2 * at;
    }
    const std::size_t spaces = leading_spaces(raw.substr(at));
    at += spaces;
    indent += spaces;
    const std::string_view line = trim_text(raw.substr(at));
    if (line.empty() || is_document_marker(line)) continue;
    if (line.front() == '#') {
      if (const auto cleaned = cleaned_comment(line.substr(1))) pending_.add(*cleaned);
      continue;
    }
    if (sequences_.skips(line, indent, path_)) {
      pending_.clear();
      continue;
    }
    path_.close_to(indent);
    const auto separator = find_separator(line);
    if (!separator) {
      pending_.clear();
      continue;
    }
    const std::string_view key = unquote_yaml_scalar(line.substr(0, *separator), key_scratch_);
    if (key.empty()) {
      pending_.clear();
      continue;
    }
    const std::string_view rest = trim_text(line.substr(*separator + 1));
    if (rest.empty()) {
      sequences_.opened();
      path_.open(indent, key);
      continue;
    }
    if (rest.front() == '*' || rest.front() == '&') {
      pending_.clear();
      continue;
    }
    if (rest.front() == '[') {
      sequences_.add(path_.full_key(key));
      pending_.clear();
      continue;
    }
    if (path_.depth() >= kMaxYamlNesting) {
      pending_.clear();
      ++too_deep_;
      continue;
    }
    entry.key = path_.full_key(key);
    // The rest is trimmed already: only a quoted value needs a closer look.
    entry.value = rest;
    if (rest.front() == '\'' || rest.front() == '"') entry.value = unquote_trimmed_yaml_scalar(rest, value_scratch_);
    entry.comment = pending_.take();
    return true;
  }
  return false;
}

std::vector<YamlEntry> read_yaml_entries(std::string_view text, std::size_t* too_deep) {
  std::vector<YamlEntry> entries;
  YamlEntryReader reader(text);
  YamlEntryView entry;
  while (reader.next(entry)) {
    entries.push_back({std::string(entry.key), std::string(entry.value),
                       entry.comment ? std::optional<std::string>(*entry.comment) : std::nullopt});
  }
  if (too_deep != nullptr) *too_deep += reader.too_deep();
  return entries;
}

}  // namespace lingrove
