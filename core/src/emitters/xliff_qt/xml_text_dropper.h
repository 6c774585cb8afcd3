// The texts of one entry after another with the characters XML forbids dropped, for the XLIFF and
// Qt Linguist writers, whose warnings go to any sink (a locale's compact list in a build).
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "emitters/xml_layout.h"
#include "emitters/xml_text.h"
#include "model/diagnostic.h"

namespace lingrove {

// As XmlTextCleaner: one warning per entry, and a text without such a character passed through
// without a copy.
class XmlTextDropper {
 public:
  XmlTextDropper(const TargetConfig& target, std::string_view locale, DiagnosticSink diagnostics)
      : cleaner_(target, locale, diagnostics) {}

  void begin(const FlatEntry& entry) { cleaner_.begin(entry); }
  // The text without them: a view of `text` itself, or of `scratch`.
  std::string_view clean(std::string_view text, std::string& scratch) {
    if (!find_xml_forbidden(text)) return text;
    scratch.assign(text);
    cleaner_.clean(scratch);
    return scratch;
  }

 private:
  XmlEntryCleaner cleaner_;
};

}  // namespace lingrove
