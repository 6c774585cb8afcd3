#include "emitters/xml_layout.h"

#include "emitters/shared.h"

namespace lingrove {
namespace {

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': if (attribute) out += "&#9;"; else out += c; break;
      case '\n': if (attribute) out += "&#10;"; else out += c; break;
      default: out += c;
    }
  }
}

}  // namespace

void XmlLayout::reserve(std::size_t bytes) { out_.reserve(bytes); }

void XmlLayout::declaration() { out_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>"; }

void XmlLayout::comment(std::string_view text) {
  out_ += "<!--";
  out_ += text;
  out_ += "-->";
}

void XmlLayout::doctype(std::string_view text) {
  out_ += "<!DOCTYPE ";
  out_ += text;
  out_ += '>';
}

void XmlLayout::attributes(std::initializer_list<XmlAttribute> attributes) {
  for (const XmlAttribute& a : attributes) {
    if (!a.present) continue;
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    append_escaped(out_, a.value, true);
    out_ += '"';
  }
}

void XmlLayout::start(std::string_view name, std::initializer_list<XmlAttribute> attributes) {
  out_ += '<';
  out_ += name;
  this->attributes(attributes);
  out_ += '>';
}

void XmlLayout::end(std::string_view name) {
  out_ += "</";
  out_ += name;
  out_ += '>';
}

void XmlLayout::empty(std::string_view name, std::initializer_list<XmlAttribute> attributes) {
  out_ += '<';
  out_ += name;
  this->attributes(attributes);
  out_ += "/>";
}

void XmlLayout::raw_text(std::string_view text) { out_ += text; }

void XmlLayout::text(std::string_view text) { append_escaped(out_, text, false); }

void XmlLayout::text_marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t)) {
  std::size_t from = 0;
  for (std::optional<XmlForbiddenChar> found = find_xml_forbidden(text); found;
       found = find_xml_forbidden(text, from)) {
    this->text(text.substr(from, found->offset - from));
    forbidden(*this, found->code_point);
    from = found->offset + found->length;
  }
  this->text(text.substr(from));
}

void XmlLayout::newline() { out_ += '\n'; }

void XmlLayout::indent(std::size_t depth) { out_.append(2 * depth, ' '); }

Result<std::string> XmlLayout::finish() {
  if (error_) return std::move(*error_);
  return std::move(out_);
}

std::optional<XmlForbiddenChar> find_xml_forbidden(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return XmlForbiddenChar{i, 1, c};
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return XmlForbiddenChar{i, 3, static_cast<char32_t>(0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1))};
    }
  }
  return std::nullopt;
}

std::string_view XmlForbiddenDropper::drop(std::string_view text, const FlatEntry& entry, std::string& scratch) {
  std::optional<XmlForbiddenChar> found = find_xml_forbidden(text);
  if (!found) return text;
  scratch.clear();
  std::size_t from = 0;
  while (found) {
    scratch.append(text.substr(from, found->offset - from));
    from = found->offset + found->length;
    found = find_xml_forbidden(text, from);
  }
  scratch.append(text.substr(from));
  diagnostics_.push_back(entry_warning(target_, locale_, entry, DiagnosticCode::UnsupportedBidiIsolation,
                                       concat({"characters XML does not allow in '", entry.key, "' are dropped in ",
                                               target_format_display_name(target_.format)})));
  return scratch;
}

}  // namespace lingrove
