/*
 * Appends XML events to one growing string and decides, event by event, whether white space goes
 * before the next markup. Three pieces of state steer this: the number of open elements, whether
 * anything was written yet, and whether the last event was text. Markup goes through break_line,
 * which uses and updates that state, except for an end tag right after text and for
 * element_markup, which does the same work inline. Attribute values and escaped_text are escaped;
 * names, doctypes, comments and ready markup go in as given.
 */
#include "writers/xml_writer.h"

#include <cstring>
#include <utility>

#include "model/byte_scan.h"

namespace lingrove {
namespace {

using namespace std::string_view_literals;

// An escaped byte without a case of its own in xml_entity would come out as the line feed
// reference, the default there.
template <bool kAttribute>
void append_escaped(std::string& out, std::string_view text) {
  if constexpr (kAttribute) {
    append_escaping<0, '&', '<', '>', '\'', '"', '\r', '\t', '\n'>(out, text, xml_entity);
  } else {
    append_escaping<0, '&', '<', '>', '\'', '"', '\r'>(out, text, xml_entity);
  }
}

// Whether append_escaped<true> leaves `value` as it is.
bool plain_attribute(std::string_view value) {
  // Must list the same bytes as the attribute branch of append_escaped: tag copies a value raw
  // when this says yes.
  return find_escape_byte<0, '&', '<', '>', '\'', '"', '\r', '\t', '\n'>(value, 0) == value.size();
}

}  // namespace

void append_escaped_xml_text(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped<false>(out, text);
  return out;
}

void append_escaped_xml_attribute(std::string& out, std::string_view value) { append_escaped<true>(out, value); }

void XmlWriter::break_line() {
  if (indented_) {
    if (started_) {
      out_ += '\n';
      out_.append(depth_ * width_, indent_);
    }
    started_ = true;
  }
  after_text_ = false;
}

void XmlWriter::tag(std::string_view name, std::span<const XmlAttribute> attributes, std::string_view close) {
  // Most tags need no escape: those are laid out in one step, their pieces copied into place.
  std::size_t size = 1 + name.size() + close.size();
  bool plain = true;
  for (const XmlAttribute& attribute : attributes) {
    // The 4 is the space, the equals sign and two quotes. A start tag string with name="a" comes
    // to 1 + 6 + 1 + (4 + 1 + 4) = 17 bytes.
    size += attribute.name.size() + attribute.value.size() + 4;
    plain = plain && plain_attribute(attribute.value);
  }
  if (!plain) {
    out_ += '<';
    out_.append(name);
    for (const XmlAttribute& attribute : attributes) {
      out_ += ' ';
      out_.append(attribute.name);
      out_ += "=\""sv;
      append_escaped<true>(out_, attribute.value);
      out_ += '"';
    }
    out_.append(close);
    return;
  }
  // An offset, not a pointer, because resize may move the buffer; for the same reason no argument
  // may view into buffer().
  const std::size_t at = out_.size();
  out_.resize(at + size);
  char* to = out_.data() + at;
  const auto put = [&to](std::string_view piece) {
    if (piece.empty()) return;
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  };
  *to++ = '<';
  put(name);
  for (const XmlAttribute& attribute : attributes) {
    *to++ = ' ';
    put(attribute.name);
    *to++ = '=';
    *to++ = '"';
    put(attribute.value);
    *to++ = '"';
  }
  put(close);
}

void XmlWriter::declaration() { declaration("utf-8"); }

void XmlWriter::declaration(std::string_view encoding) {
  break_line();
  out_ += "<?xml version=\"1.0\" encoding=\""sv;
  out_.append(encoding);
  out_ += "\"?>"sv;
}

void XmlWriter::doctype(std::string_view text) {
  break_line();
  out_ += "<!DOCTYPE "sv;
  out_.append(text);
  out_ += '>';
}

void XmlWriter::comment(std::string_view text) {
  break_line();
  out_ += "<!--"sv;
  out_.append(text);
  out_ += "-->"sv;
}

void XmlWriter::escaped_text(std::string_view text) {
  started_ = true;
  after_text_ = true;
  append_escaped<false>(out_, text);
}

void XmlWriter::start_element(std::string_view name, std::span<const XmlAttribute> attributes) {
  break_line();
  tag(name, attributes, ">");
  ++depth_;
}

void XmlWriter::empty_element(std::string_view name, std::span<const XmlAttribute> attributes) {
  break_line();
  tag(name, attributes, "/>");
}

void XmlWriter::end_element(std::string_view name) {
  // Lowered before the break so that the end tag lines up with its start tag. At zero it stays, as
  // the unsigned count would wrap to a huge indentation.
  if (depth_ > 0) --depth_;
  if (!after_text_) {
    break_line();
  } else {
    after_text_ = false;
  }
  const std::size_t at = out_.size();
  out_.resize(at + name.size() + 3);
  char* to = out_.data() + at;
  *to++ = '<';
  *to++ = '/';
  if (!name.empty()) std::memcpy(to, name.data(), name.size());
  to[name.size()] = '>';
}

void XmlWriter::element_markup(std::initializer_list<std::string_view> pieces) {
  const bool line = indented_ && started_;
  const std::size_t indent = line ? depth_ * width_ : 0;
  std::size_t size = line ? 1 + indent : 0;
  for (const std::string_view piece : pieces) size += piece.size();
  // The local line was read above, so the first element of a document still gets no break. depth_
  // is untouched because the pieces open and close their own element.
  started_ = true;
  after_text_ = false;
  const std::size_t at = out_.size();
  out_.resize(at + size);
  char* to = out_.data() + at;
  if (line) {
    *to++ = '\n';
    std::memset(to, indent_, indent);
    to += indent;
  }
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

std::string XmlWriter::take() {
  // Elements left open must not indent the next document; the indent settings stay.
  depth_ = 0;
  started_ = false;
  after_text_ = false;
  return std::exchange(out_, {});
}

}  // namespace lingrove
