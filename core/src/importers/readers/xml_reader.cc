/*
 * Turns XML text held in memory into one event at a time. The reader keeps its place in pos_ and
 * looks at the byte there: '<' leads to tags and other markup, '&' to a reference, anything else
 * to a run of text. Start and end tags share the stack open_, which is how nesting is checked, and
 * the first failure stays in error_ and stops all further reading. Names and raw contents are
 * handed out as slices of the input, neither decoded nor normalised, so the input has to outlive
 * them. The free functions further down decode those slices when a caller asks for it.
 */
#include "importers/ascii.h"
#include "importers/readers/xml_reader.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that cannot be part of a name; every other byte (UTF-8 sequences included) can. A table,
// since names are scanned byte by byte on every tag.
constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\r/><=\"'&;?![]")) table[c] = true;
  return table;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
// index.
bool ends_name(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

// Digits, '-' and '.' may continue a name but not start one. Bytes from 0x80 up are accepted
// without being decoded.
bool starts_name(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

// Leaves out NUL and most other control characters, the surrogates, and 0xFFFE and 0xFFFF.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of "#123" or "#x1F"; none when the number is malformed or no XML character.
std::optional<char32_t> character_reference(std::string_view name) {
  // Two bytes at least, so that digits[0] below exists.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  // Eight digits at most keep the value within 32 bits, since eight hex digits reach 0xFFFFFFFF at
  // the highest. Leading zeros count towards the eight.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit = import_text::hex_digit_value(c);
    // The digit lookup knows hex letters too, so the comparison with the base is what refuses
    // "#1F". For "#x41" the loop gives 4 and then 4 * 16 + 1 = 65, the letter A.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (!is_xml_char(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string_view> predefined_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return std::nullopt;
}

// Past the end of a name starting at `pos`.
std::size_t name_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !ends_name(text[pos])) ++pos;
  return pos;
}

}  // namespace

XmlPullReader::XmlPullReader(std::string_view text) : text_(text) {
  // A leading UTF-8 byte order mark is stepped over, or it would come out as text. Offsets still
  // count from the start of the input, mark included.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

XmlPullReader::XmlPullReader(std::string_view text, std::size_t from, bool part) : XmlPullReader(text) {
  // Zero keeps the position chosen by the other constructor, past a byte order mark if there is
  // one.
  if (from > 0) pos_ = from;
  // A part may end with elements still open, and may close elements that were opened before it.
  part_ = part;
}

// Resumes in the middle of a document. The last entry of `open` is the innermost element, and
// `position` is the line and column of `from`, so errors are counted on from there. `from` must
// not lie past the end of the text, because fail() slices the text at it.
XmlPullReader::XmlPullReader(std::string_view text, std::size_t from, std::vector<std::string_view> open,
                             XmlPosition position)
    : text_(text),
      pos_(from),
      open_(std::move(open)),
      base_offset_(from),
      base_line_(position.line),
      base_column_(position.column) {}

// Returns false in every case, so that a reading method can record the error and leave in one
// statement.
bool XmlPullReader::fail(std::string_view what, std::size_t at) {
  // Kept between base_offset_ and the end of the text, so the length below cannot wrap around.
  const std::size_t end = std::max(std::min(at, text_.size()), base_offset_);
  const XmlPosition where = xml_position_after(XmlPosition{base_line_, base_column_},
                                               text_.substr(base_offset_, end - base_offset_));
  error_ = fmt::format("{} at line {}, column {}", what, where.line, where.column);
  return false;
}

Result<XmlEvent, std::string> XmlPullReader::next() {
  XmlEvent event;
  // read() returns false only with error_ set, and later calls give the same error again.
  if (!read(event)) return *error_;
  return event;
}

bool XmlPullReader::read(XmlEvent& event) {
  if (error_) return false;
  // The caller may pass the same event again, so nothing of the previous one may remain in it.
  event.name = {};
  event.raw = {};
  event.attributes = {};
  // pos_ stays put here, so reading on after the end yields EndOfInput again.
  if (pos_ >= text_.size()) {
    if (!open_.empty() && !part_) {
      return fail(fmt::format("unexpected end of input: <{}> is not closed", open_.back()), text_.size());
    }
    event.kind = XmlEventKind::EndOfInput;
    event.offset = text_.size();
    return true;
  }
  event.offset = pos_;
  const char c = text_[pos_];
  if (c == '<') return read_markup(event);
  if (c == '&') return read_reference(event);
  // Text runs to the next markup or reference, found in one scan: most runs are the few blanks
  // between two tags.
  const std::size_t stop = find_stop_byte<false, '<', '&'>(text_, pos_);
  event.kind = XmlEventKind::Text;
  event.raw = text_.substr(pos_, stop - pos_);
  // The byte at pos_ was neither '<' nor '&', so a text event holds at least one byte.
  pos_ = stop;
  return true;
}

bool XmlPullReader::read_reference(XmlEvent& event) {
  const std::size_t start = pos_;
  std::size_t i = pos_ + 1;
  // With '#' stepped over, an empty number shows up as end == i, which is how "&#;" is refused.
  if (i < text_.size() && text_[i] == '#') ++i;
  const std::size_t end = name_end(text_, i);
  if (end >= text_.size()) return fail("unterminated reference", start);
  // Only the shape is checked. "&#xZZ;" passes as a reference, and its number is judged later by
  // character_reference().
  if (text_[end] != ';' || end == i || (text_[start + 1] != '#' && !starts_name(text_[i]))) {
    return fail("malformed reference", start);
  }
  event.kind = XmlEventKind::Reference;
  // The name keeps its '#', which tells numbers from entity names. In "&amp;" at offset 0, end is
  // 4, the name is "amp" and pos_ becomes 5.
  event.name = text_.substr(start + 1, end - start - 1);
  pos_ = end + 1;
  return true;
}

bool XmlPullReader::read_markup(XmlEvent& event) {
  const std::size_t start = pos_;
  // At the end of the input '\0' matches none of the cases, and read_tag() then reports the lone
  // '<'.
  const char kind = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
  if (kind == '/') return read_end_tag(event);
  if (kind == '!') {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<!--")) {
      // The search begins after the opening four bytes, so the dashes of "<!-->" cannot serve as
      // its own end.
      const std::size_t close = text_.find("-->", pos_ + 4);
      if (close == std::string_view::npos) return fail("unterminated comment", start);
      event.kind = XmlEventKind::Comment;
      event.raw = text_.substr(pos_ + 4, close - pos_ - 4);
      pos_ = close + 3;
      return true;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = text_.find("]]>", pos_ + 9);
      if (close == std::string_view::npos) return fail("unterminated CDATA section", start);
      event.kind = XmlEventKind::CData;
      event.raw = text_.substr(pos_ + 9, close - pos_ - 9);
      pos_ = close + 3;
      return true;
    }
    if (rest.starts_with("<!DOCTYPE")) return read_doctype(event);
    return fail("unknown markup declaration", start);
  }
  if (kind == '?') {
    const std::size_t close = text_.find("?>", pos_ + 2);
    if (close == std::string_view::npos) return fail("unterminated processing instruction", start);
    // '?' ends a name, so a target directly followed by "?>", as in "<?a?>", stops there.
    const std::size_t target_end = name_end(text_, pos_ + 2);
    event.name = text_.substr(pos_ + 2, std::min(target_end, close) - pos_ - 2);
    if (event.name.empty()) return fail("processing instruction without a target", start);
    // The target alone decides this, not the place in the document.
    event.kind = event.name == "xml" ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction;
    const std::size_t body = std::min(target_end, close);
    // The blanks after the target stay in raw: <?xml version="1.0"?> gives a raw part that begins
    // with a space.
    event.raw = text_.substr(body, close - body);
    pos_ = close + 2;
    return true;
  }
  return read_tag(event);
}

// The declaration and its internal subset are passed over unread: quoted literals, comments and
// processing instructions inside it may hold '>' or ']'.
bool XmlPullReader::read_doctype(XmlEvent& event) {
  const std::size_t start = pos_;
  std::size_t i = pos_ + 9;
  bool in_subset = false;
  while (i < text_.size()) {
    const char c = text_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text_.find(c, i + 1);
      // Leaving the loop leads to the one error at the end, reported at the start of the
      // declaration.
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (in_subset && text_.substr(i).starts_with("<!--")) {
      const std::size_t close = text_.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (in_subset && text_.substr(i).starts_with("<?")) {
      const std::size_t close = text_.find("?>", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    if (c == '[') in_subset = true;
    if (c == ']') in_subset = false;
    // Inside the subset '>' ends an inner declaration such as <!ENTITY b "]>">, not the document
    // type. The quoted "]>" has been jumped over by then, so the subset ends at its real ']'.
    if (c == '>' && !in_subset) {
      event.kind = XmlEventKind::Doctype;
      event.raw = text_.substr(start + 9, i - start - 9);
      pos_ = i + 1;
      return true;
    }
    ++i;
  }
  return fail("unterminated document type declaration", start);
}

bool XmlPullReader::read_end_tag(XmlEvent& event) {
  const std::size_t start = pos_;
  const std::size_t name_start = pos_ + 2;
  // The end tag nearly always closes the open element: its name is compared in place, so that
  // only a tag that does not match is scanned name byte by name byte.
  bool matched = false;
  std::size_t end = name_start;
  if (!open_.empty()) {
    const std::string_view open = open_.back();
    const std::size_t after = name_start + open.size();
    // The byte after the name must end it, or </ab> would be taken as closing an open <a>. The
    // length test comes first because it guards both reads.
    matched = after < text_.size() && text_.compare(name_start, open.size(), open) == 0 && ends_name(text_[after]);
    if (matched) end = after;
  }
  if (!matched) end = name_end(text_, name_start);
  const std::string_view name = text_.substr(name_start, end - name_start);
  std::size_t i = end;
  while (i < text_.size() && is_space(text_[i])) ++i;
  if (i >= text_.size()) return fail("unterminated end tag", start);
  // A blank directly after "</" leaves the name empty and is refused, while blanks after the name
  // are allowed.
  if (name.empty() || text_[i] != '>') return fail("malformed end tag", start);
  if (open_.empty() && part_) {
    // The element was opened before this part. Names collect in closing order, innermost first,
    // for whoever joins the parts.
    closed_outer_.push_back(name);
  } else if (open_.empty()) {
    return fail(fmt::format("end tag </{}> without an open element", name), start);
  } else if (!matched && open_.back() != name) {
    return fail(fmt::format("mismatched end tag: expected </{}>, found </{}>", open_.back(), name), start);
  }
  if (!open_.empty()) open_.pop_back();
  event.kind = XmlEventKind::EndTag;
  event.name = name;
  pos_ = i + 1;
  return true;
}

bool XmlPullReader::read_tag(XmlEvent& event) {
  const std::size_t start = pos_;
  const std::size_t name_start = pos_ + 1;
  if (name_start >= text_.size()) return fail("unterminated tag", start);
  if (!starts_name(text_[name_start])) return fail("malformed tag", start);
  const std::size_t end = name_end(text_, name_start);
  event.name = text_.substr(name_start, end - name_start);
  // The list is a member reused from tag to tag, so the attributes of the previous tag have to go
  // first.
  attributes_.clear();
  std::size_t i = end;
  while (true) {
    const std::size_t before_space = i;
    while (i < text_.size() && is_space(text_[i])) ++i;
    if (i >= text_.size()) return fail("unterminated tag", start);
    const char c = text_[i];
    // A '/' counts only directly before '>'. Elsewhere it falls through and is reported as a
    // malformed attribute.
    if (c == '>' || (c == '/' && i + 1 < text_.size() && text_[i + 1] == '>')) {
      const bool empty = c == '/';
      pos_ = i + (empty ? 2 : 1);
      // Has to run before the list is handed to the event, so that the event carries the marks.
      mark_duplicates();
      event.attributes = attributes_;
      if (empty) {
        event.kind = XmlEventKind::EmptyTag;
        return true;
      }
      // Bounds the open-element stack. Empty tags return above, since they never go onto it.
      if (open_.size() >= kMaxXmlDepth) {
        return fail(fmt::format("more than {} nested elements", kMaxXmlDepth), start);
      }
      open_.push_back(event.name);
      event.kind = XmlEventKind::StartTag;
      return true;
    }
    // An unmoved i means no blank came before the attribute, so a="1"b="2" is refused.
    if (i == before_space || !starts_name(c)) return fail("malformed attribute", i);
    const std::size_t attribute_end = name_end(text_, i);
    XmlTagAttribute attribute;
    attribute.name = text_.substr(i, attribute_end - i);
    i = attribute_end;
    while (i < text_.size() && is_space(text_[i])) ++i;
    if (i >= text_.size() || text_[i] != '=') return fail("expected '=' after an attribute name", i);
    ++i;
    while (i < text_.size() && is_space(text_[i])) ++i;
    if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return fail("expected a quoted attribute value", i);
    const char quote = text_[i];
    // Only the same kind of quote closes the value, so "it's" is one value.
    const std::size_t close = text_.find(quote, i + 1);
    if (close == std::string_view::npos) return fail("unterminated attribute value", i);
    attribute.raw_value = text_.substr(i + 1, close - i - 1);
    if (attribute.raw_value.find('<') != std::string_view::npos) return fail("'<' in an attribute value", i);
    attributes_.push_back(attribute);
    // In <a b="1"/> the quotes are at 5 and 7, so i becomes 8. The loop then finds "/>" there and
    // sets pos_ to 10.
    i = close + 1;
  }
}

// A short list is compared pair by pair; a long one goes through a set, so that a tag with a great
// many attributes costs linear time.
void XmlPullReader::mark_duplicates() {
  // A repeated name is marked, not treated as an error. The first occurrence stays unmarked: for
  // a, b, a only the third is a duplicate.
  const std::size_t count = attributes_.size();
  if (count < 2) return;
  // Up to 16 names need at most 120 comparisons and no allocation.
  if (count <= 16) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (attributes_[j].name == attributes_[i].name) {
          attributes_[i].duplicate = true;
          break;
        }
      }
    }
    return;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (XmlTagAttribute& attribute : attributes_) attribute.duplicate = !seen.insert(attribute.name).second;
}

// An offset past the end gives the position of the end.
XmlPosition xml_position(std::string_view text, std::size_t offset) {
  return xml_position_after(XmlPosition{}, text.substr(0, std::min(offset, text.size())));
}

XmlPosition xml_position_after(XmlPosition at, std::string_view text) {
  const std::size_t last = text.rfind('\n');
  if (last == std::string_view::npos) {
    // Still on the same line, so the column is carried on instead of starting anew.
    at.column += count_scalars(to_utf8_lossy(text));
    return at;
  }
  const std::string_view lines = text.substr(0, last + 1);
  at.line += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
  at.column = count_scalars(to_utf8_lossy(text.substr(last + 1))) + 1;
  return at;
}

// Turns "\r\n" and a lone '\r' into '\n', as XML asks of line ends: "a\r\nb\rc" becomes "a\nb\nc".
// A pair must arrive within one call, since split over two it would give two newlines.
void append_xml_text(std::string& out, std::string_view raw) {
  std::size_t start = 0;
  while (true) {
    const std::size_t cr = raw.find('\r', start);
    if (cr == std::string_view::npos) {
      out.append(raw.substr(start));
      return;
    }
    out.append(raw.substr(start, cr - start));
    out.push_back('\n');
    start = cr + 1;
    if (start < raw.size() && raw[start] == '\n') ++start;
  }
}

void append_entity_reference_text(std::string& out, std::string_view name) {
  if (auto character = character_reference(name)) {
    append_utf8(out, *character);
    return;
  }
  if (auto predefined = predefined_entity(name)) {
    out.append(*predefined);
    return;
  }
  // An unknown or malformed reference is written back as it stood, so the text loses nothing.
  out.push_back('&');
  out.append(name);
  out.push_back(';');
}

std::string entity_reference_text(std::string_view name) {
  std::string out;
  append_entity_reference_text(out, name);
  return out;
}

namespace {

// The length of the part of an attribute value before its first byte that normalising replaces.
std::size_t plain_attribute_prefix(std::string_view raw) {
  std::size_t plain = 0;
  while (plain < raw.size() && raw[plain] != '&' && raw[plain] != '\t' && raw[plain] != '\n' && raw[plain] != '\r') {
    ++plain;
  }
  return plain;
}

// normalize_attribute_value into `out`, whose first `plain` bytes of `raw` hold nothing to replace.
bool normalize_attribute_value_into(std::string& out, std::string_view raw, std::size_t plain) {
  // `raw` must not point into `out`, which is emptied here. After a false return `out` holds an
  // unfinished value.
  out.clear();
  // Each replacement is no longer than what it replaces, so this one reservation is enough.
  out.reserve(raw.size());
  out.append(raw.substr(0, plain));
  for (std::size_t i = plain; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out.push_back(' ');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out.push_back(' ');
    } else if (c == '&') {
      const std::size_t semicolon = raw.find(';', i + 1);
      if (semicolon == std::string_view::npos) return false;
      const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
      if (auto character = character_reference(name)) {
        // A character given by number is kept as it is: "&#10;" yields a real newline, while a
        // literal newline becomes a space.
        append_utf8(out, *character);
      } else if (auto predefined = predefined_entity(name)) {
        out.append(*predefined);
      } else {
        return false;
      }
      // The loop's own step then moves past the semicolon.
      i = semicolon;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> normalize_attribute_value(std::string_view raw) {
  // Most values hold nothing to replace: they are copied whole up to the first byte that is.
  std::string out;
  if (!normalize_attribute_value_into(out, raw, plain_attribute_prefix(raw))) return std::nullopt;
  return out;
}

// No value means either that the attribute is absent or that it holds a reference that cannot be
// resolved. Callers cannot tell the two apart.
std::optional<std::string> element_attribute(const XmlEvent& tag, std::string_view name) {
  for (const XmlTagAttribute& attribute : tag.attributes) {
    if (attribute.duplicate || attribute.name != name) continue;
    return normalize_attribute_value(attribute.raw_value);
  }
  return std::nullopt;
}

std::optional<std::string_view> element_attribute_view(const XmlEvent& tag, std::string_view name,
                                                       std::string& scratch) {
  for (const XmlTagAttribute& attribute : tag.attributes) {
    if (attribute.duplicate || attribute.name != name) continue;
    const std::string_view raw = attribute.raw_value;
    const std::size_t plain = plain_attribute_prefix(raw);
    // Nothing to replace: the result is the input itself and `scratch` is left untouched.
    if (plain == raw.size()) return raw;
    if (!normalize_attribute_value_into(scratch, raw, plain)) return std::nullopt;
    // This view lasts until `scratch` is changed, so two results needed at once call for two
    // scratch strings.
    return std::string_view(scratch);
  }
  return std::nullopt;
}

// Cuts at the last colon: "a:b:c" gives "c", and a name ending in a colon gives an empty result.
std::string_view xml_local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace lingrove
