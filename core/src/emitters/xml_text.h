// Characters XML 1.0 does not allow anywhere in a document (C0 controls other than tab, line feed
// and carriage return, U+FFFE and U+FFFF): not even as character references. A file holding one is
// rejected by every XML reader, so the XML emitters drop them from texts and comments and say so
// once per entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/diagnostic.h"

namespace lingrove {

struct FlatEntry;

// What drop_xml_forbidden_chars removed: whether anything, and the first character removed.
struct XmlDroppedChar {
  bool dropped = false;
  char32_t first = 0;
};
// Removes every character XML 1.0 forbids from `text`, in place.
XmlDroppedChar drop_xml_forbidden_chars(std::string& text);

// The UnsupportedBidiIsolation (W011) warning for an entry that lost `dropped`, for example
// "character U+0001 is not allowed in XML; dropped from 'key' in Android XML".
Diagnostic xml_forbidden_char_warning(const TargetConfig& target, std::string_view locale, std::string_view key,
                                      char32_t dropped);

// Cleans every text of one entry after another, pushing at most one warning per entry: the first
// character dropped is the one named.
class XmlEntryCleaner {
 public:
  XmlEntryCleaner(const TargetConfig& target, std::string_view locale, DiagnosticSink diagnostics)
      : target_(target), locale_(locale), diagnostics_(diagnostics) {}

  // Starts a new entry; its warning carries the entry's key and source position.
  void begin(const FlatEntry& entry) {
    entry_ = &entry;
    key_ = {};
    warned_ = false;
  }
  // Starts a new entry known only by its key (no source position).
  void begin(std::string_view key) {
    entry_ = nullptr;
    key_ = key;
    warned_ = false;
  }
  // Drops the forbidden characters of one text of the current entry.
  void clean(std::string& text);

 private:
  const TargetConfig& target_;
  std::string_view locale_;
  DiagnosticSink diagnostics_;
  const FlatEntry* entry_ = nullptr;
  std::string_view key_;
  bool warned_ = false;
};

}  // namespace lingrove
