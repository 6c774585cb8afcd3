#include "writers/xml_writer.h"

#include <utility>

namespace lingrove {
namespace {

// Copies runs without special characters in one append: most texts have none.
template <bool kAttribute>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      case '\r': entity = "&#13;"; break;
      case '\t':
        if (!kAttribute) continue;
        entity = "&#9;";
        break;
      case '\n':
        if (!kAttribute) continue;
        entity = "&#10;";
        break;
      default: continue;
    }
    out.append(text.data() + run, i - run);
    out.append(entity);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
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

void XmlWriter::tag(std::string_view name, std::span<const XmlAttribute> attributes) {
  out_ += '<';
  out_.append(name);
  for (const XmlAttribute& attribute : attributes) {
    out_ += ' ';
    out_.append(attribute.name);
    out_ += "=\"";
    append_escaped<true>(out_, attribute.value);
    out_ += '"';
  }
}

void XmlWriter::declaration() { declaration("utf-8"); }

void XmlWriter::declaration(std::string_view encoding) {
  break_line();
  out_ += "<?xml version=\"1.0\" encoding=\"";
  out_.append(encoding);
  out_ += "\"?>";
}

void XmlWriter::doctype(std::string_view text) {
  break_line();
  out_ += "<!DOCTYPE ";
  out_.append(text);
  out_ += '>';
}

void XmlWriter::comment(std::string_view text) {
  break_line();
  out_ += "<!--";
  out_.append(text);
  out_ += "-->";
}

void XmlWriter::text(std::string_view text) {
  started_ = true;
  after_text_ = true;
  out_.append(text);
}

void XmlWriter::start_element(std::string_view name, std::span<const XmlAttribute> attributes) {
  break_line();
  tag(name, attributes);
  out_ += '>';
  ++depth_;
}

void XmlWriter::empty_element(std::string_view name, std::span<const XmlAttribute> attributes) {
  break_line();
  tag(name, attributes);
  out_ += "/>";
}

void XmlWriter::end_element(std::string_view name) {
  if (depth_ > 0) --depth_;
  if (!after_text_) {
    break_line();
  } else {
    after_text_ = false;
  }
  out_ += "</";
  out_.append(name);
  out_ += '>';
}

std::string XmlWriter::take() {
  depth_ = 0;
  started_ = false;
  after_text_ = false;
  return std::exchange(out_, {});
}

}  // namespace lingrove
