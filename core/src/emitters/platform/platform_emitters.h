// The Windows, .NET, WiX and Mozilla string formats: one plain string per key, selects reduced to
// their default variant (see default_variant.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/key_names.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_text.h"
#include "model/locale_id.h"
#include "model/result.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"

namespace lingrove {

// Looks up the names of one locale's entries in a key name table. The table lists the keys in the
// order they first appear, so the entry after the one found last is nearly always the next one,
// and comparing its key spares hashing it.
class KeyNameCursor {
 public:
  explicit KeyNameCursor(const KeyNameTable& names) : names_(names) {}

  const std::string& operator[](std::string_view key) {
    if (next_ < names_.size()) {
      const auto& [at, name] = names_.entry(next_);
      if (at == key) {
        ++next_;
        return name;
      }
    }
    const std::size_t index = *names_.index_of(key);
    next_ = index + 1;
    return names_.entry(index).second;
  }

 private:
  const KeyNameTable& names_;
  std::size_t next_ = 0;
};

// A translator comment as the XAML and WiX files write it: trimmed, made safe inside <!-- -->,
// cleaned of the characters XML forbids, between spaces and escaped as element text; in buffers
// kept from entry to entry.
class XmlCommentScratch {
 public:
  // Empty when nothing is left of the comment; valid until the next call.
  std::string_view escaped_line(std::string_view comment, XmlEntryCleaner& cleaner) {
    safe_.clear();
    append_sanitized_xml_comment(safe_, trim_unicode_white_space(comment));
    cleaner.clean(safe_);
    if (safe_.empty()) return {};
    line_.assign(" ");
    append_escaped_xml_text(line_, safe_);
    line_ += ' ';
    return line_;
  }

 private:
  std::string safe_;
  std::string line_;
};

// dotnet_resx (windows_resw false): Strings.<locale>.resx; windows_resw: Strings/<locale>/Resources.resw.
TargetOutput emit_resx(const CompiledProject& project, const TargetConfig& target, bool windows_resw);
// & < > and the carriage return as references; quotes and apostrophes unchanged.
std::string escape_resx_text(std::string_view text);

// wpf_xaml: Strings.<locale>.xaml resource dictionaries with .NET composite-format placeholders.
Result<TargetOutput> emit_wpf_xaml(const CompiledProject& project, const TargetConfig& target);

// windows_rc: resource.h with an identifier per key, and <locale>.rc string tables.
TargetOutput emit_windows_rc(const CompiledProject& project, const TargetConfig& target);
// IDS_ followed by the key upper-cased, runs of other characters as one "_".
std::string windows_rc_identifier(std::string_view key);
// The LANGUAGE statement's constants for a locale, LANG_NEUTRAL for languages without a row.
std::pair<std::string_view, std::string_view> windows_language_for_locale(const LocaleId& locale);
// Backslash escapes for tab, line feed, carriage return and backslash; a double quote doubled.
std::string escape_rc_string(std::string_view text);
void append_escaped_rc(std::string& out, std::string_view text);

// windows_resjson: <locale>/resources.resjson.
Result<TargetOutput> emit_resjson(const CompiledProject& project, const TargetConfig& target);

// wix_wxl: <locale>.wxl.
Result<TargetOutput> emit_wix_wxl(const CompiledProject& project, const TargetConfig& target);
std::string wix_string_id(std::string_view key);

// mozilla_dtd: <locale>/messages.dtd.
TargetOutput emit_mozilla_dtd(const CompiledProject& project, const TargetConfig& target);
std::string dtd_entity_name(std::string_view key);
// " % & < and the carriage return as character and entity references.
std::string escape_dtd_value(std::string_view text);
void append_escaped_dtd(std::string& out, std::string_view text);

}  // namespace lingrove
