// A pull reader over the whole text of one XML file, for the importers. It reports what was
// written and expands nothing: entity and character references arrive as events of their own,
// the document type declaration (internal subset included) is passed over unread, so no entity it
// declares is ever expanded and no external DTD or entity is ever opened. Empty-element tags are
// kept apart from a start and an end tag, which some formats read differently. Reading is linear in
// the size of the text, duplicate attributes included, and the nesting depth is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace lingrove {

// More open elements than this are refused rather than tracked without bound.
inline constexpr std::size_t kMaxXmlDepth = 1024;

enum class XmlEventKind : std::uint8_t {
  StartTag,
  EndTag,
  EmptyTag,  // "<a/>": no end tag follows
  Text,
  CData,
  Comment,
  Declaration,  // "<?xml ...?>"
  ProcessingInstruction,
  Doctype,
  Reference,  // "&name;" or "&#123;" / "&#x1F;"
  EndOfInput,
};

struct XmlTagAttribute {
  // The qualified name as written ("x:Key").
  std::string_view name;
  // The value between the quotes, references not yet replaced.
  std::string_view raw_value;
  // A later attribute of a name already given in the same tag.
  bool duplicate = false;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::EndOfInput;
  // The qualified name of a tag, the target of a processing instruction, or a reference's name
  // between '&' and ';' (starting with '#' for a character reference).
  std::string_view name;
  // As written: text (without end-of-line handling), CDATA, comment and doctype contents, the
  // body of a processing instruction or declaration.
  std::string_view raw;
  // A start or empty-element tag's attributes in order; valid until the next event.
  std::span<const XmlTagAttribute> attributes;
  // Byte offset of the event's first character.
  std::size_t offset = 0;
};

// Line and column (both from 1, the column in characters) of a byte offset.
struct XmlPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

class XmlPullReader {
 public:
  // A UTF-8 byte-order mark at the start is passed over.
  explicit XmlPullReader(std::string_view text);
  // A reader of a part of a document, from `from` to the end of `text`, for a document read in
  // runs: the end of the text may come with elements open, and end tags may close elements opened
  // before `from` (closed_outer lists them in order); whoever joins the runs checks that they match.
  XmlPullReader(std::string_view text, std::size_t from, bool part);
  // A reader that goes on with a reading from the front at `from`, where that reading stood with
  // `open` open (outermost first, views the caller keeps) at line and column `position`: it reads
  // and reports as that reading would, without looking at the text before `from`.
  XmlPullReader(std::string_view text, std::size_t from, std::vector<std::string_view> open, XmlPosition position);

  // The next event, or what is wrong with the text there ("mismatched end tag: expected </a>, found
  // </b> at line 3, column 5"). After EndOfInput or an error, every call repeats it.
  Result<XmlEvent, std::string> next();

  // The same without wrapping the event: fills `event` and returns true, or returns false and
  // leaves the description in error(). The loop of choice for readers of large files.
  bool read(XmlEvent& event);
  const std::string& error() const { return *error_; }

  // Elements open after the last event.
  std::size_t depth() const { return open_.size(); }
  // Of a part: the elements still open that it opened, outermost first, and the names of the end
  // tags that closed elements opened before it, in order.
  const std::vector<std::string_view>& open_elements() const { return open_; }
  const std::vector<std::string_view>& closed_outer() const { return closed_outer_; }

 private:
  bool fail(std::string_view what, std::size_t at);
  bool read_markup(XmlEvent& event);
  bool read_tag(XmlEvent& event);
  bool read_end_tag(XmlEvent& event);
  bool read_reference(XmlEvent& event);
  bool read_doctype(XmlEvent& event);
  void mark_duplicates();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool part_ = false;
  std::vector<std::string_view> closed_outer_;
  std::vector<XmlTagAttribute> attributes_;
  std::optional<std::string> error_;
  // Where a reader that goes on with another's reading starts, and the line and column there.
  std::size_t base_offset_ = 0;
  std::uint64_t base_line_ = 1;
  std::uint64_t base_column_ = 1;
};

XmlPosition xml_position(std::string_view text, std::size_t offset);
// The position just past `text`, whose first byte (the first of a character) is at `at`.
XmlPosition xml_position_after(XmlPosition at, std::string_view text);

// Appends text or CDATA contents with XML end-of-line handling: CR LF and a lone CR become LF.
void append_xml_text(std::string& out, std::string_view raw);

// What a reference stands for: the character of a character reference, or one of the five
// predefined entities; anything else (an undeclared entity, a number that is no XML character)
// stays as written, "&name;".
void append_entity_reference_text(std::string& out, std::string_view name);
std::string entity_reference_text(std::string_view name);

// An attribute value with its references replaced and tab, LF, CR and CR LF each made one space;
// none when it refers to an undeclared entity or holds a malformed reference.
std::optional<std::string> normalize_attribute_value(std::string_view raw);

// The normalised value of the first well-formed attribute of that exact qualified name; none when
// it is missing or cannot be normalised.
std::optional<std::string> element_attribute(const XmlEvent& tag, std::string_view name);
// The same as a view: of the value as written when it holds nothing to replace (most do), else of
// `scratch`, which then holds the normalised value. Valid until the next event or `scratch`'s next use.
std::optional<std::string_view> element_attribute_view(const XmlEvent& tag, std::string_view name,
                                                       std::string& scratch);

// The part of a qualified name after the last ':'.
std::string_view xml_local_name(std::string_view name);

}  // namespace lingrove
