// Hand-laid XML documents (XLIFF, Qt Linguist): the writer adds no white space, so line breaks and
// indentation are text events of their own. The first writer failure is kept and every later
// event is skipped, so a document is written top to bottom and checked once at the end.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "config/config.h"
#include "model/core_error.h"
#include "model/diagnostic.h"
#include "model/result.h"

namespace lingrove {

struct FlatEntry;

struct XmlAttribute {
  std::string_view name;
  std::string_view value;
  bool present = true;
};

class XmlLayout {
 public:
  void reserve(std::size_t bytes);
  void declaration();
  // <!-- text -->, the text as given.
  void comment(std::string_view text);
  // <!DOCTYPE text>
  void doctype(std::string_view text);
  void start(std::string_view name, std::initializer_list<XmlAttribute> attributes = {});
  void end(std::string_view name);
  void empty(std::string_view name, std::initializer_list<XmlAttribute> attributes = {});
  // Text written exactly as given: the caller escapes it.
  void raw_text(std::string_view text);
  // Escaped text (escape_xml_text).
  void text(std::string_view text);
  // Escaped text in which each character XML forbids is written by `forbidden` instead.
  void text_marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t));
  void newline();
  // Two spaces per depth level.
  void indent(std::size_t depth);

  // The document, or the first failure as CoreError Xml.
  Result<std::string> finish();

 private:
  void attributes(std::initializer_list<XmlAttribute> attributes);

  std::string out_;
  std::optional<CoreError> error_;
};

// The first character XML 1.0 cannot carry at all (C0 controls other than tab, line feed and
// carriage return; U+FFFE, U+FFFF) at or after `from`: its byte offset and length and its code point.
struct XmlForbiddenChar {
  std::size_t offset = 0;
  std::size_t length = 0;
  char32_t code_point = 0;
};
std::optional<XmlForbiddenChar> find_xml_forbidden(std::string_view text, std::size_t from = 0);

// Drops the characters XML forbids from texts that cannot mark them (attributes, notes, formats
// without a form of their own), with one warning per text about the entry.
class XmlForbiddenDropper {
 public:
  XmlForbiddenDropper(const TargetConfig& target, std::string_view locale, std::vector<Diagnostic>& diagnostics)
      : target_(target), locale_(locale), diagnostics_(diagnostics) {}

  // The text without them: a view of `text` itself, or of `scratch`.
  std::string_view drop(std::string_view text, const FlatEntry& entry, std::string& scratch);

 private:
  const TargetConfig& target_;
  std::string_view locale_;
  std::vector<Diagnostic>& diagnostics_;
};

}  // namespace lingrove
