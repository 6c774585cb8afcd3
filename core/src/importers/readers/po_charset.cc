#include "importers/readers/po_charset.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/file_text.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The name without case, '-' and '_': "UTF-8", "utf8" and "Utf_8" are one.
bool same_charset(std::string_view charset, std::string_view plain) {
  std::size_t k = 0;
  for (const char c : charset) {
    if (c == '-' || c == '_') continue;
    if (k == plain.size() || import_text::to_lower(c) != plain[k]) return false;
    ++k;
  }
  return k == plain.size();
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string file_name(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

bool is_shift_jis(std::string_view charset) { return same_charset(charset, "shiftjis") || same_charset(charset, "sjis"); }

// The ICU converter for a charset name. ICU's EUC-JP and Shift_JIS follow Microsoft's table (〜 as
// the fullwidth tilde, − as the fullwidth hyphen); gettext's own runtimes (iconv, Python) read these
// files by the JIS table, so the JIS converters are taken.
std::string converter_name(std::string_view charset) {
  if (same_charset(charset, "eucjp")) return "ibm-954";
  if (is_shift_jis(charset)) return "ibm-943_P130-1999";
  return std::string(charset);
}

}  // namespace

std::optional<std::string_view> po_header_charset(std::string_view bytes) {
  const std::size_t field = bytes.find("Content-Type:");
  if (field == std::string_view::npos) return std::nullopt;
  // The field ends with its escaped line feed; a header string may be cut into several quoted lines.
  const std::size_t end = bytes.find("\\n", field);
  const std::string_view value = bytes.substr(field, end == std::string_view::npos ? std::string_view::npos : end - field);
  const std::size_t at = value.find("charset=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(at + 8);
  std::size_t length = 0;
  while (length < charset.size() && !import_text::is_space(charset[length]) && charset[length] != '"' &&
         charset[length] != '\\' && charset[length] != ';') {
    ++length;
  }
  charset = charset.substr(0, length);
  if (charset.empty()) return std::nullopt;
  return charset;
}

bool po_charset_reads_as_utf8(std::string_view charset) {
  // "CHARSET" is what a template says before a translator chose; msgfmt takes it for ASCII.
  return same_charset(charset, "utf8") || same_charset(charset, "ascii") || same_charset(charset, "usascii") ||
         charset == "CHARSET";
}

Result<std::string_view> po_text_as_utf8(const std::filesystem::path& path, std::string_view bytes,
                                         std::string& converted, bool checked_utf8) {
  const std::optional<std::string_view> charset = po_header_charset(bytes);
  if (!charset || po_charset_reads_as_utf8(*charset)) {
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (checked_utf8 || !find_nul_or_invalid_utf8_in_parts(text)) return text;
    // Not UTF-8 after all: the shared decoding says why, or reads a UTF-16 file.
    auto decoded = decode_import_text(std::string(bytes));
    if (!decoded) return CoreError::io(path, decoded.error().reason);
    converted = std::move(*decoded);
    return std::string_view(converted);
  }
  const std::string name(*charset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name(name).c_str(), &status));
  if (U_FAILURE(status) || converter == nullptr) {
    return CoreError::invalid_config(fmt::format("cannot read PO file {}: its header names the charset '{}', which is unknown",
                                                 file_name(path), name));
  }
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  converted.clear();
  converted.reserve(bytes.size() + bytes.size() / 2);
  const char* source = bytes.data();
  const char* const source_limit = bytes.data() + bytes.size();
  std::array<UChar, 4096> buffer;
  char16_t high = 0;  // a lead surrogate whose trail comes in the next piece
  // The JIS table reads the single bytes 0x5C and 0x7E as ¥ and ‾; to msgfmt they are the PO
  // syntax's backslash and tilde.
  const bool ascii_roman = is_shift_jis(name);
  while (true) {
    UChar* target = buffer.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_limit, nullptr, true,
                   &status);
    for (const UChar* unit = buffer.data(); unit < target; ++unit) {
      char16_t u = *unit;
      if (ascii_roman && u == 0x00A5) u = '\\';
      if (ascii_roman && u == 0x203E) u = '~';
      if (high != 0 && u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(converted, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        continue;
      }
      if (high != 0) append_utf8(converted, kReplacementCharacter);
      high = 0;
      if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(converted, kReplacementCharacter);
      } else {
        append_utf8(converted, u);
      }
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) {
      char invalid[32];
      int8_t invalid_length = sizeof(invalid);
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter.get(), invalid, &invalid_length, &ignored);
      const std::size_t offset = static_cast<std::size_t>(source - bytes.data()) -
                                 static_cast<std::size_t>(U_SUCCESS(ignored) ? invalid_length : 0);
      return CoreError::invalid_config(fmt::format("cannot read PO file {}: byte {} is no {} text, the charset its header names",
                                                   file_name(path), offset, name));
    }
    break;
  }
  if (high != 0) append_utf8(converted, kReplacementCharacter);
  if (converted.find('\0') != std::string::npos) return CoreError::io(path, "holds a NUL byte");
  return std::string_view(converted);
}

}  // namespace lingrove
