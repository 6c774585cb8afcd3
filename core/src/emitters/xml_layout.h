// Hand-laid XML documents (XLIFF, Qt Linguist) over the XML writer without indentation: line
// breaks and indentation are text events of their own, attributes may be left out by a flag, and
// characters XML forbids are either marked in a format's own form or dropped with a warning.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "emitters/locale_files.h"
#include "emitters/xml_text.h"
#include "model/byte_scan.h"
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
  void reserve(std::size_t bytes) {
    if (bytes > out_.capacity()) out_.reserve(bytes);
  }
  [[gnu::always_inline]] void declaration() { raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>"); }
  [[gnu::always_inline]] void comment(std::string_view text) { put3("<!--", text, "-->"); }
  [[gnu::always_inline]] void doctype(std::string_view text) { put3("<!DOCTYPE ", text, ">"); }
  [[gnu::always_inline]] void start(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes = {}) {
    if (attributes.size() == 0) {
      put3("<", name, ">");
    } else {
      tag(name, attributes, ">");
    }
  }
  [[gnu::always_inline]] void end(std::string_view name) { put3("</", name, ">"); }
  // The end tag and a line break.
  [[gnu::always_inline]] void end_line(std::string_view name) { put3("</", name, ">\n"); }
  void empty(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes = {}) {
    tag(name, attributes, "/>");
  }
  // Element text, escaped with escape_xml_text.
  void text(std::string_view text);
  // The same in one scan: a text with nothing to escape, as most are, is copied as it stands, and
  // one with something is escaped from the first such byte on.
  [[gnu::always_inline]] void escaped_text(std::string_view text) {
    const std::size_t pos = find_escape_byte<0, '&', '<', '>', '\'', '"', '\r'>(text, 0);
    if (pos == text.size()) [[likely]] {
      raw(text);
    } else {
      text_from(text, pos);
    }
  }
  // Appends the text as it stands when it holds nothing to escape and no character XML forbids,
  // as most texts do, in one scan; false, writing nothing, otherwise.
  [[gnu::always_inline]] bool try_plain_text(std::string_view text) {
    // Below 0x20 are the carriage return that is escaped and the controls XML forbids; 0xEF leads
    // U+FFFE and U+FFFF. Tabs and line feeds pass as they are: only the scan's shortcut is lost.
    if (find_escape_byte<0x20, '\xEF', '&', '<', '>', '\'', '"'>(text, 0) != text.size()) return false;
    raw(text);
    return true;
  }
  // Escaped text in which each character XML forbids is written by `forbidden` instead.
  [[gnu::always_inline]] void text_marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t)) {
    if (!try_plain_text(text)) marking_forbidden(text, forbidden);
  }
  [[gnu::always_inline]] void newline() { *claim(1) = '\n'; }
  // Two spaces per depth level.
  [[gnu::always_inline]] void indent(std::size_t depth) {
    if (depth <= kSpaces.size() / 2) {
      // One copy of a fixed size into room for all of it, of which the indentation is kept.
      if (out_.size() - used_ < kSpaces.size()) [[unlikely]] grow(kSpaces.size());
      std::memcpy(out_.data() + used_, kSpaces.data(), kSpaces.size());
      used_ += 2 * depth;
    } else {
      std::memset(claim(2 * depth), ' ', 2 * depth);
    }
  }
  // Markup written as it stands.
  [[gnu::always_inline]] void raw(std::string_view text) {
    if (!text.empty()) std::memcpy(claim(text.size()), text.data(), text.size());
  }
  // Appends an attribute's value as it stands when it holds nothing to escape and no character XML
  // forbids, in one scan; false, writing nothing, otherwise.
  [[gnu::always_inline]] bool try_plain_attribute_value(std::string_view value) {
    // Tab, line feed and carriage return are below 0x20, and an attribute escapes them all.
    if (find_escape_byte<0x20, '\xEF', '&', '<', '>', '\'', '"'>(value, 0) != value.size()) return false;
    raw(value);
    return true;
  }
  // An attribute's value between the quotes markup around it writes, escaped as in a tag.
  [[gnu::always_inline]] void attribute_value(std::string_view value) {
    if (plain_attribute(value)) {
      raw(value);
    } else {
      escaped_attribute_value(value);
    }
  }

  // The bytes written so far; the layout starts over empty afterwards.
  std::string take() {
    out_.resize(used_);
    used_ = 0;
    std::string taken = std::move(out_);
    out_.clear();
    return taken;
  }
  std::size_t size() const { return used_; }
  // Drops what was written after the first `size` bytes.
  void rewind(std::size_t size) {
    if (size < used_) used_ = size;
  }

  // A document written into a file made in pieces: reserves what the whole document takes when
  // it is gathered, or a buffer's worth when it streams.
  void reserve_for(const PieceFile& file, std::size_t document_bytes) {
    reserve(file.streams() ? kStreamBuffer : document_bytes);
  }
  // Hands what is written so far on to a file that streams once it is large. Nothing of a layout
  // without indentation depends on what came before, so the document goes on where it was.
  void hand_on(PieceFile& file) {
    if (!file.streams() || used_ < PieceFile::kFlushBytes) return;
    file.adopt(take());
    reserve(kStreamBuffer);
  }
  // Hands the rest of the document to the file.
  void finish_into(PieceFile& file) { file.adopt(take()); }

 private:
  static constexpr std::size_t kStreamBuffer = PieceFile::kFlushBytes + PieceFile::kFlushBytes / 4;
  static constexpr std::string_view kSpaces = "                                                                ";

  // Room for `n` more bytes at the end of what is written, which the caller fills.
  [[gnu::always_inline]] char* claim(std::size_t n) {
    if (out_.size() - used_ < n) [[unlikely]] grow(n);
    char* at = out_.data() + used_;
    used_ += n;
    return at;
  }
  void grow(std::size_t n);
  [[gnu::always_inline]] void put3(std::string_view a, std::string_view b, std::string_view c) {
    char* to = claim(a.size() + b.size() + c.size());
    std::memcpy(to, a.data(), a.size());
    if (!b.empty()) std::memcpy(to + a.size(), b.data(), b.size());
    std::memcpy(to + a.size() + b.size(), c.data(), c.size());
  }
  // <name attributes followed by `close`; the attributes present only.
  void tag(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes, std::string_view close) {
    std::size_t size = 1 + name.size() + close.size();
    for (const XmlLayoutAttribute& a : attributes) {
      if (!a.present) continue;
      if (!plain_attribute(a.value)) [[unlikely]] {
        escaped_tag(name, attributes, close);
        return;
      }
      size += a.name.size() + a.value.size() + 4;
    }
    char* to = claim(size);
    *to++ = '<';
    std::memcpy(to, name.data(), name.size());
    to += name.size();
    for (const XmlLayoutAttribute& a : attributes) {
      if (!a.present) continue;
      *to++ = ' ';
      std::memcpy(to, a.name.data(), a.name.size());
      to += a.name.size();
      *to++ = '=';
      *to++ = '"';
      if (!a.value.empty()) std::memcpy(to, a.value.data(), a.value.size());
      to += a.value.size();
      *to++ = '"';
    }
    std::memcpy(to, close.data(), close.size());
  }
  // Whether append_escaped_xml_attribute leaves the value as it is.
  [[gnu::always_inline]] static bool plain_attribute(std::string_view value) {
    return find_escape_byte<0, '&', '<', '>', '\'', '"', '\r', '\t', '\n'>(value, 0) == value.size();
  }
  void escaped_tag(std::string_view name, std::initializer_list<XmlLayoutAttribute> attributes,
                   std::string_view close);
  void marking_forbidden(std::string_view text, void (*forbidden)(XmlLayout&, char32_t));
  // `text` escaped, `pos` its first byte to escape.
  void text_from(std::string_view text, std::size_t pos);
  void escaped_attribute_value(std::string_view value);

  // Bytes up to used_ are the document; the rest, up to out_.size(), is room already made.
  std::string out_;
  std::size_t used_ = 0;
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
