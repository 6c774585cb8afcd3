// Hand-laid XML documents (XLIFF, Qt Linguist) over the XML writer without indentation: line
// breaks and indentation are text events of their own, attributes may be left out by a flag, and
// characters XML forbids are either marked in a format's own form or dropped with a warning.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "emitters/locale_files.h"
#include "emitters/xml_text.h"
#include "model/diagnostic.h"
#include "writers/xml_writer.h"

namespace lingrove {

struct FlatEntry;

// An attribute written only when `present` holds.
struct XmlLayoutAttribute {
  std::string_view name;
  std::string_view value;
  bool present = true;
};

class XmlLayout {
 public:
  void reserve(std::size_t bytes) { writer_.reserve(bytes); }
  void declaration() { writer_.declaration(); }
  void comment(std::string_view text) { writer_.comment(text); }
  void doctype(std::string_view text) { writer_.doctype(text); }
  void start(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes = {});
  void end(std::string_view name) { writer_.end_element(name); }
  void empty(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes = {});
  // Element text, escaped with escape_xml_text.
  void text(std::string_view text);
  // Appends the text as it stands when it holds nothing to escape and no character XML forbids,
  // as most texts do, in one scan; false, writing nothing, otherwise.
  bool try_plain_text(std::string_view text);
  // Escaped text in which each character XML forbids is written by `forbidden` instead.
  void text_marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t));
  void newline() { writer_.text("\n"); }
  // Two spaces per depth level.
  void indent(std::size_t depth);

  std::string take() { return writer_.take(); }

  // A document written into a file made in pieces: reserves what the whole document takes when
  // it is gathered, or a buffer's worth when it streams.
  void reserve_for(const PieceFile& file, std::size_t document_bytes) {
    writer_.reserve(file.streams() ? kStreamBuffer : document_bytes);
  }
  // Hands what is written so far on to a file that streams once it is large. Nothing of a layout
  // without indentation depends on what came before, so the document goes on where it was.
  void hand_on(PieceFile& file) {
    if (!file.streams() || writer_.buffer().size() < PieceFile::kFlushBytes) return;
    file.adopt(writer_.take());
    writer_.reserve(kStreamBuffer);
  }
  // Hands the rest of the document to the file.
  void finish_into(PieceFile& file) { file.adopt(writer_.take()); }

 private:
  static constexpr std::size_t kStreamBuffer = PieceFile::kFlushBytes + PieceFile::kFlushBytes / 4;

  XmlWriter writer_;
};

// The first character XML 1.0 cannot carry at all (C0 controls other than tab, line feed and
// carriage return; U+FFFE, U+FFFF) at or after `from`: its byte offset and length and its code point.
struct XmlForbiddenChar {
  std::size_t offset = 0;
  std::size_t length = 0;
  char32_t code_point = 0;
};
std::optional<XmlForbiddenChar> find_xml_forbidden(std::string_view text, std::size_t from = 0);

// The texts of one entry after another, the characters XML forbids dropped (one warning per
// entry); texts without any are passed through without a copy.
class XmlTextCleaner {
 public:
  XmlTextCleaner(const TargetConfig& target, std::string_view locale, std::vector<Diagnostic>& diagnostics)
      : cleaner_(target, locale, diagnostics) {}

  void begin(const FlatEntry& entry) { cleaner_.begin(entry); }
  // The text without them: a view of `text` itself, or of `scratch`.
  std::string_view clean(std::string_view text, std::string& scratch);

 private:
  XmlEntryCleaner cleaner_;
};

}  // namespace lingrove
