#include "writers/toml_writer.h"

#include <array>
#include <cstddef>

#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// TOML forbids these raw in every string form; tab and line feed are handled by each form.
bool is_toml_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

struct TextTraits {
  bool control = false;
  bool line_feed = false;
  bool backslash = false;
  bool double_quote = false;
  bool single_quote = false;
  bool double_quote_run3 = false;
  bool single_quote_run3 = false;
};

// The position of the first byte at or after `pos` that is below 0x20, 0x7F or one of `kStops`;
// text.size() when there is none. Plain ASCII goes sixteen bytes at a time, the bytes beyond ASCII
// (never special to TOML) are stepped over.
template <char... kStops>
std::size_t find_toml_special(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  for (;;) {
    pos = find_non_printable_ascii<kStops...>(text, pos);
    if (pos == n || static_cast<unsigned char>(text[pos]) < 0x80) return pos;
    do {
      ++pos;
    } while (pos < n && static_cast<unsigned char>(text[pos]) >= 0x80);
  }
}

TextTraits scan(std::string_view text) {
  TextTraits t;
  int double_run = 0;
  int single_run = 0;
  const std::size_t n = text.size();
  for (std::size_t pos = 0;;) {
    const std::size_t next = find_toml_special<'\\', '"', '\''>(text, pos);
    // Any plain byte between breaks both quote runs.
    if (next != pos) double_run = single_run = 0;
    if (next == n) break;
    const auto c = static_cast<unsigned char>(text[next]);
    double_run = c == '"' ? double_run + 1 : 0;
    single_run = c == '\'' ? single_run + 1 : 0;
    if (double_run >= 3) t.double_quote_run3 = true;
    if (single_run >= 3) t.single_quote_run3 = true;
    switch (c) {
      case '\n': t.line_feed = true; break;
      case '\\': t.backslash = true; break;
      case '"': t.double_quote = true; break;
      case '\'': t.single_quote = true; break;
      default:
        if (is_toml_control(c)) t.control = true;
    }
    pos = next + 1;
  }
  return t;
}

// Only control characters (below 0x20 and 0x7F) come here: "\u00" and two uppercase hex digits.
void append_unicode_escape(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(buf, sizeof buf);
}

// The escapes shared by both basic forms, for everything but line feeds and double quotes.
bool append_common_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    default:
      if (is_toml_control(c)) {
        append_unicode_escape(out, c);
        return true;
      }
      return false;
  }
}

void append_basic(std::string& out, std::string_view text) {
  out += '"';
  const std::size_t n = text.size();
  for (std::size_t pos = 0;;) {
    const std::size_t next = find_toml_special<'"', '\\'>(text, pos);
    out.append(text.data() + pos, next - pos);
    if (next == n) break;
    const auto c = static_cast<unsigned char>(text[next]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (!append_common_escape(out, c)) {
      out += text[next];
    }
    pos = next + 1;
  }
  out += '"';
}

// The opening delimiter of a multi-line string swallows one line feed right after it, so one is
// always written there when the text holds a line feed: a text that starts with a line feed
// keeps it, and the text starts on a line of its own.
void append_multiline_basic(std::string& out, std::string_view text, bool line_feed) {
  out += "\"\"\"";
  if (line_feed) out += '\n';
  int quote_run = 0;
  const std::size_t n = text.size();
  for (std::size_t pos = 0;;) {
    const std::size_t next = find_toml_special<'"', '\\'>(text, pos);
    if (next != pos) {
      out.append(text.data() + pos, next - pos);
      quote_run = 0;
    }
    if (next == n) break;
    const auto c = static_cast<unsigned char>(text[next]);
    pos = next + 1;
    if (c == '"') {
      // Three raw quotes would close the string; escaping the third keeps every run shorter.
      if (quote_run == 2) {
        out += "\\\"";
        quote_run = 0;
      } else {
        out += '"';
        ++quote_run;
      }
      continue;
    }
    quote_run = 0;
    if (c == '\n' || !append_common_escape(out, c)) out += text[next];
  }
  out += "\"\"\"";
}

void append_multiline_literal(std::string& out, std::string_view text, bool line_feed) {
  out += "'''";
  if (line_feed) out += '\n';
  out += text;
  out += "'''";
}

TomlWriteError invalid_utf8() { return {"string contains invalid UTF-8 characters"}; }

}  // namespace

bool is_bare_toml_key(std::string_view key) {
  // One table load a byte, leaving at the first byte that fails.
  static constexpr std::array<bool, 256> kBare = [] {
    std::array<bool, 256> bare{};
    for (int c = 0; c < 256; ++c) {
      bare[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    return bare;
  }();
  if (key.empty()) return false;
  for (const char c : key) {
    if (!kBare[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

void append_toml_string(std::string& out, std::string_view text) {
  // Most texts hold nothing the basic form escapes: they are written as they are after one scan.
  if (find_toml_special<'"', '\\'>(text, 0) == text.size()) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  const TextTraits t = scan(text);
  if (!t.control && !t.backslash && !t.double_quote && !t.line_feed) {
    append_basic(out, text);
  } else if (!t.control && !t.line_feed && !t.single_quote) {
    out += '\'';
    out += text;
    out += '\'';
  } else if (!t.control && !t.backslash && !t.double_quote_run3) {
    append_multiline_basic(out, text, t.line_feed);
  } else if (!t.control && !t.single_quote_run3) {
    append_multiline_literal(out, text, t.line_feed);
  } else if (t.line_feed) {
    append_multiline_basic(out, text, true);
  } else {
    append_basic(out, text);
  }
}

void append_toml_key(std::string& out, std::string_view key) {
  if (is_bare_toml_key(key)) {
    out += key;
    return;
  }
  const TextTraits t = scan(key);
  const bool control = t.control || t.line_feed;
  if (!control && !t.backslash && !t.double_quote) {
    append_basic(out, key);
  } else if (!control && !t.single_quote) {
    out += '\'';
    out += key;
    out += '\'';
  } else {
    append_basic(out, key);
  }
}

void TomlWriter::begin_table(std::vector<std::string> path) {
  pending_path_ = std::move(path);
  pending_array_ = false;
  header_pending_ = true;
}

void TomlWriter::begin_array_table(std::vector<std::string> path) {
  pending_path_ = std::move(path);
  pending_array_ = true;
  header_pending_ = true;
}

void TomlWriter::begin_field(std::string_view key) {
  if (header_pending_) {
    if (!out_.empty()) out_ += '\n';
    out_ += pending_array_ ? "[[" : "[";
    for (std::size_t i = 0; i < pending_path_.size(); ++i) {
      if (i > 0) out_ += '.';
      append_toml_key(out_, pending_path_[i]);
    }
    out_ += pending_array_ ? "]]\n" : "]\n";
    header_pending_ = false;
  }
  append_toml_key(out_, key);
  out_ += " = ";
}

TomlWriteResult TomlWriter::check_names(std::string_view key) const {
  if (!is_valid_utf8(key)) return invalid_utf8();
  if (header_pending_) {
    for (const auto& part : pending_path_) {
      if (!is_valid_utf8(part)) return invalid_utf8();
    }
  }
  return {};
}

TomlWriteResult TomlWriter::write_string(std::string_view key, std::string_view text) {
  LINGROVE_TRY(check_names(key));
  if (!is_valid_utf8(text)) return invalid_utf8();
  begin_field(key);
  append_toml_string(out_, text);
  out_ += '\n';
  return {};
}

TomlWriteResult TomlWriter::write_integer(std::string_view key, std::int64_t value) {
  LINGROVE_TRY(check_names(key));
  begin_field(key);
  out_ += std::to_string(value);
  out_ += '\n';
  return {};
}

TomlWriteResult TomlWriter::write_bool(std::string_view key, bool value) {
  LINGROVE_TRY(check_names(key));
  begin_field(key);
  out_ += value ? "true" : "false";
  out_ += '\n';
  return {};
}

TomlWriteResult TomlWriter::write_string_array(std::string_view key, std::span<const std::string> items) {
  LINGROVE_TRY(check_names(key));
  for (const auto& item : items) {
    if (!is_valid_utf8(item)) return invalid_utf8();
  }
  begin_field(key);
  if (items.empty()) {
    out_ += "[]\n";
  } else if (items.size() == 1) {
    out_ += '[';
    append_toml_string(out_, items[0]);
    out_ += "]\n";
  } else {
    out_ += "[\n";
    for (const auto& item : items) {
      out_ += "    ";
      append_toml_string(out_, item);
      out_ += ",\n";
    }
    out_ += "]\n";
  }
  return {};
}

}  // namespace lingrove
