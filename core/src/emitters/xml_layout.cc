#include "emitters/xml_layout.h"

#include <array>
#include <new>
#include <span>

#include "model/byte_scan.h"

namespace lingrove {
namespace {

// The attributes present, in order; no element here has more than a few.
struct PresentAttributes {
  static constexpr std::size_t kMost = 8;
  // Left unset beyond `count`: a tag is written for every element, and most have one or two.
  union Slots {
    Slots() {}
    XmlAttribute items[kMost];
  } slots;
  std::size_t count = 0;

  explicit PresentAttributes(std::initializer_list<XmlLayoutAttribute> attributes) {
    for (const XmlLayoutAttribute& a : attributes) {
      if (a.present && count < kMost) new (&slots.items[count++]) XmlAttribute{a.name, a.value};
    }
  }
  std::span<const XmlAttribute> span() const { return {slots.items, count}; }
};

}  // namespace

void XmlLayout::start(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes) {
  writer_.start_element(name, PresentAttributes(attributes).span());
}

void XmlLayout::empty(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes) {
  writer_.empty_element(name, PresentAttributes(attributes).span());
}

void XmlLayout::text(std::string_view text) { writer_.escaped_text(text); }

bool XmlLayout::try_plain_text(std::string_view text) {
  // Below 0x20 are the carriage return that is escaped and the controls XML forbids; 0xEF leads
  // U+FFFE and U+FFFF.
  if (find_escape_byte<0x20, '\xEF', '&', '<', '>', '\'', '"'>(text, 0) != text.size()) {
    // Tabs and line feeds pass as they are: only the scan's shortcut is lost.
    return false;
  }
  writer_.text(text);
  return true;
}

void XmlLayout::text_marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t)) {
  if (try_plain_text(text)) return;
  std::size_t from = 0;
  for (std::optional<XmlForbiddenChar> found = find_xml_forbidden(text); found;
       found = find_xml_forbidden(text, from)) {
    this->text(text.substr(from, found->offset - from));
    forbidden(*this, found->code_point);
    from = found->offset + found->length;
  }
  this->text(text.substr(from));
}

void XmlLayout::indent(std::size_t depth) {
  static constexpr std::string_view kSpaces = "                                ";
  for (std::size_t left = 2 * depth; left > 0;) {
    const std::size_t n = std::min(left, kSpaces.size());
    writer_.text(kSpaces.substr(0, n));
    left -= n;
  }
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
