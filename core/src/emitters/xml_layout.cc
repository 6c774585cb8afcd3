#include "emitters/xml_layout.h"

#include <algorithm>

#include "model/byte_scan.h"

namespace lingrove {

void XmlLayout::grow(std::size_t n) {
  // The room is made in steps within what is reserved, so that a generous estimate costs no
  // bytes it does not use; beyond it the string grows as strings do.
  constexpr std::size_t kStep = 64 * 1024;
  const std::size_t wanted = used_ + n;
  std::size_t size = std::max(wanted, out_.size() + kStep);
  if (size > out_.capacity() && wanted <= out_.capacity()) size = out_.capacity();
  out_.resize(size);
}

void XmlLayout::text(std::string_view text) {
  text_from(text, find_escape_byte<0, '&', '<', '>', '\'', '"', '\r'>(text, 0));
}

void XmlLayout::text_from(std::string_view text, std::size_t pos) {
  std::size_t run = 0;
  for (; pos < text.size(); pos = find_escape_byte<0, '&', '<', '>', '\'', '"', '\r'>(text, pos + 1)) {
    raw(text.substr(run, pos - run));
    raw(xml_entity(text[pos]));
    run = pos + 1;
  }
  raw(text.substr(run));
}

void XmlLayout::escaped_tag(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes,
                            std::string_view close) {
  std::string value;
  *claim(1) = '<';
  raw(name);
  for (const XmlLayoutAttribute& a : attributes) {
    if (!a.present) continue;
    *claim(1) = ' ';
    raw(a.name);
    raw("=\"");
    value.clear();
    append_escaped_xml_attribute(value, a.value);
    raw(value);
    *claim(1) = '"';
  }
  raw(close);
}

void XmlLayout::escaped_attribute_value(std::string_view value) {
  std::string escaped;
  append_escaped_xml_attribute(escaped, value);
  raw(escaped);
}

void XmlLayout::marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t)) {
  // One pass over the text: each byte the scan stops at is a byte to escape, a tab or line feed
  // that passes as it is, a character XML forbids, or a lead byte 0xEF of some other character.
  const std::size_t n = text.size();
  std::size_t run = 0;
  const auto flush = [&](std::size_t to) {
    if (to > run) raw(text.substr(run, to - run));
  };
  for (std::size_t pos = find_escape_byte<0x20, '\xEF', '&', '<', '>', '\'', '"'>(text, 0); pos < n;
       pos = find_escape_byte<0x20, '\xEF', '&', '<', '>', '\'', '"'>(text, pos + 1)) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '\t' || c == '\n') continue;
    if (c == 0xEF) {
      // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
      if (pos + 2 < n && static_cast<unsigned char>(text[pos + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[pos + 2]) & 0xFE) == 0xBE) {
        flush(pos);
        forbidden(*this, static_cast<char32_t>(0xFFFE | (static_cast<unsigned char>(text[pos + 2]) & 1)));
        pos += 2;
        run = pos + 1;
      }
      continue;
    }
    flush(pos);
    if (c < 0x20 && c != '\r') {
      forbidden(*this, c);
    } else {
      raw(xml_entity(text[pos]));
    }
    run = pos + 1;
  }
  flush(n);
}

std::optional<XmlForbiddenChar> find_xml_forbidden(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  // Only a byte below 0x20 or 0xEF (the lead byte of U+FFFE and U+FFFF) can start one.
  for (std::size_t i = find_escape_byte<0x20, '\xEF'>(text, from); i < n;
       i = find_escape_byte<0x20, '\xEF'>(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return XmlForbiddenChar{i, 1, c};
      continue;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return XmlForbiddenChar{i, 3, static_cast<char32_t>(0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1))};
    }
  }
  return std::nullopt;
}

std::string_view XmlTextCleaner::clean(std::string_view text, std::string& scratch) {
  if (!find_xml_forbidden(text)) return text;
  scratch.assign(text);
  cleaner_.clean(scratch);
  return scratch;
}

}  // namespace lingrove
