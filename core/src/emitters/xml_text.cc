#include "emitters/xml_text.h"

#include <cstdio>

#include "emitters/shared.h"
#include "model/byte_scan.h"
#include "model/target_format.h"

namespace lingrove {
namespace {

bool is_forbidden_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// U+FFFE and U+FFFF are EF BF BE and EF BF BF.
bool is_forbidden_noncharacter(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xEF && i + 2 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

// The byte length of a forbidden character at `i`, 0 when there is none.
std::size_t forbidden_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (is_forbidden_control(c)) return 1;
  if (c == 0xEF && is_forbidden_noncharacter(text, i)) return 3;
  return 0;
}

// The first byte at or after `pos` that can start a forbidden character: a C0 control but tab,
// line feed and carriage return, or 0xEF, the lead byte of U+FFFE and U+FFFF.
std::size_t find_suspect(std::string_view text, std::size_t pos) {
  for (pos = find_escape_byte<0x20, '\xEF'>(text, pos); pos < text.size();
       pos = find_escape_byte<0x20, '\xEF'>(text, pos + 1)) {
    const char c = text[pos];
    if (c != '\t' && c != '\n' && c != '\r') return pos;
  }
  return text.size();
}

}  // namespace

XmlDroppedChar drop_xml_forbidden_chars(std::string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Most texts hold none: find the first before moving anything.
  for (;; ++i) {
    i = find_suspect(text, i);
    if (i == n) return {};
    if (forbidden_length(text, i) != 0) break;
  }
  XmlDroppedChar result;
  result.dropped = true;
  result.first = forbidden_length(text, i) == 1 ? static_cast<unsigned char>(text[i])
                                                : (static_cast<unsigned char>(text[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF);
  std::size_t out = i;
  while (i < n) {
    const std::size_t length = forbidden_length(text, i);
    if (length != 0) {
      i += length;
    } else {
      text[out++] = text[i++];
    }
  }
  text.resize(out);
  return result;
}

Diagnostic xml_forbidden_char_warning(const TargetConfig& target, std::string_view locale, std::string_view key,
                                      char32_t dropped) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(dropped));
  return entry_key_warning(target, locale, key, DiagnosticCode::UnsupportedBidiIsolation,
                           concat({"character ", code, " is not allowed in XML; dropped from '", key, "' in ",
                                   target_format_display_name(target.format)}));
}

void XmlEntryCleaner::clean(std::string& text) {
  const XmlDroppedChar dropped = drop_xml_forbidden_chars(text);
  if (!dropped.dropped || warned_) return;
  warned_ = true;
  const std::string_view key = entry_ != nullptr ? std::string_view(entry_->key) : key_;
  Diagnostic d = xml_forbidden_char_warning(target_, locale_, key, dropped.first);
  if (entry_ != nullptr) {
    d.file = entry_->file;
    d.line = entry_->line;
    d.column = entry_->column;
  }
  diagnostics_.push_back(std::move(d));
}

}  // namespace lingrove
