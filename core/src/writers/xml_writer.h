// A streaming XML writer into a byte buffer, shared by every XML emitter so that layout and
// attribute escaping are the same everywhere. Text and comment events are written exactly as given:
// callers escape element text with escape_xml_text, since some formats escape further themselves.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace lingrove {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The entity written for a byte that XML text or an attribute value cannot hold as it is: & < > '
// " as named entities, carriage return, tab and line feed as character references.
inline std::string_view xml_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '\r': return "&#13;";
    case '\t': return "&#9;";
    default: return "&#10;";
  }
}

// Element text made safe: & < > ' " as entities, a carriage return as &#13; (a reader would
// otherwise turn it into a line feed); tab and line feed stay as they are.
std::string escape_xml_text(std::string_view text);
void append_escaped_xml_text(std::string& out, std::string_view text);

// An attribute value made safe: as escape_xml_text, and tab, line feed and carriage return as
// &#9; &#10; &#13;, which a reader would otherwise normalise to spaces.
void append_escaped_xml_attribute(std::string& out, std::string_view value);

class XmlWriter {
 public:
  // No white space of its own: every line break is the caller's text.
  XmlWriter() = default;
  // Every event after the first on a line of its own, indented by `width` copies of `indent` per
  // open element; an end tag that follows a text event (even an empty one) stays on the text's line.
  XmlWriter(char indent, std::size_t width) : indent_(indent), width_(width), indented_(true) {}

  // <?xml version="1.0" encoding="utf-8"?>
  void declaration();
  // <?xml version="1.0" encoding="{encoding}"?>, for formats whose readers expect another spelling.
  void declaration(std::string_view encoding);
  // <!DOCTYPE text>
  void doctype(std::string_view text);
  // <!--text-->
  void comment(std::string_view text);
  void text(std::string_view text) {
    started_ = true;
    after_text_ = true;
    out_.append(text);
  }
  // A text event of `text` escaped as escape_xml_text does, written straight into the buffer.
  void escaped_text(std::string_view text);
  void start_element(std::string_view name, std::initializer_list<XmlAttribute> attributes = {}) {
    start_element(name, std::span<const XmlAttribute>(attributes.begin(), attributes.size()));
  }
  void start_element(std::string_view name, std::span<const XmlAttribute> attributes);
  // <name attributes/>
  void empty_element(std::string_view name, std::initializer_list<XmlAttribute> attributes = {}) {
    empty_element(name, std::span<const XmlAttribute>(attributes.begin(), attributes.size()));
  }
  void empty_element(std::string_view name, std::span<const XmlAttribute> attributes);
  // Closes the innermost open element, which the caller names.
  void end_element(std::string_view name);
  // A whole element the caller lays out from `pieces` (markup and text escaped already), placed
  // as an empty element would be: written in one step where a start tag, a text and an end tag
  // take three.
  void element_markup(std::initializer_list<std::string_view> pieces);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::size_t depth() const { return depth_; }
  // The bytes written so far; the writer starts over empty afterwards.
  std::string take();
  const std::string& buffer() const { return out_; }

 private:
  void break_line();
  // <name attributes followed by `close`.
  void tag(std::string_view name, std::span<const XmlAttribute> attributes, std::string_view close);

  std::string out_;
  std::size_t depth_ = 0;
  char indent_ = ' ';
  std::size_t width_ = 0;
  bool indented_ = false;
  bool started_ = false;
  bool after_text_ = false;
};

}  // namespace lingrove
