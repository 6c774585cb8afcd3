// GNU gettext catalogues: one PO file per locale (gettext_po) and the template of the source
// locale (gettext_pot). The message key is the context, the source locale's text the msgid.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/locale_id.h"
#include "model/result.h"

namespace lingrove {

// A language's plural rule as gettext writes it, and the CLDR category each msgstr index stands
// for, in index order.
struct GettextPluralForms {
  std::string_view rule;  // "nplurals=3; plural=(...);"
  std::span<const std::string_view> categories;
  // Bit i set: the rule picks form i for fewer than five counts of 0 to 1000 (English "one" is 1
  // alone), so msgfmt lets that form leave out placeholders of msgid_plural.
  std::uint32_t rare_forms = 0;
};

// The rule of the locale's language; languages without an entry of their own get the two-form
// rule of English, plural=(n != 1).
const GettextPluralForms& gettext_plural_forms(const LocaleId& locale);

// What renders the source texts: the target (for the renderer's names) and a locale text. The
// warnings of these renderings are never reported.
struct GettextSourceScope {
  const TargetConfig& target;
  std::string_view locale;
};

// The msgid of a singular message: the source entry rendered, or the key without one.
std::string gettext_source_text(const FlatEntry* source, std::string_view key, const GettextSourceScope& scope);
// The msgid and msgid_plural of a plural message, from the source entry's one and other variants.
std::pair<std::string, std::string> gettext_plural_source_text(const FlatEntry* source, std::string_view key,
                                                               const GettextSourceScope& scope);

// One message of a catalogue as the PO writer takes it; the texts belong to the caller.
struct PoMessage {
  std::string_view comment;  // extracted comment, "#. " lines
  std::string_view context;
  std::string_view msgid;
  std::string_view msgid_plural;
  std::string_view msgstr;
  std::span<const std::string> msgstrs;
  bool plural = false;
  // Written "#, python-brace-format": the texts are brace format strings, their literal braces
  // doubled.
  bool brace_format = false;
};

// Whether a text written as a brace format string holds a placeholder: every literal brace in it
// is doubled, so a "{" that is not is one.
bool holds_brace_placeholder(std::string_view text);
// The names of a brace format string's placeholders, appended to `names`.
void append_brace_placeholder_names(std::string_view text, std::vector<std::string_view>& names);
// Whether `msgfmt -c` accepts the message as a python-brace-format entry: a singular msgstr names
// the msgid's placeholders exactly; a plural msgid names none that msgid_plural lacks, and each
// msgstr[i] none that msgid_plural lacks and, unless form i is rare, all of them. An untranslated
// entry (empty msgstr) is checked for its msgids only.
bool msgfmt_accepts_brace_format(const PoMessage& message, std::uint32_t rare_forms);
// Every doubled brace of a brace format string halved, left to right: the text as gettext()
// shows it without str.format.
void halve_doubled_braces(std::string& text);

// Appends one field, "name" and its quoted text: on one line when that fits in 78 columns and the
// text holds at most one line feed, else as "" followed by the text cut after each \n and
// wrapped after spaces at 77 characters.
void append_po_field(std::string& out, std::string_view name, std::string_view text);
// Appends a message's comment, fields and the empty line after it.
void append_po_message(std::string& out, const PoMessage& message);
// Appends the header entry (msgid "" and the header text as msgstr) and its empty line.
void append_po_header(std::string& out, std::string_view header);

// gettext_po: {locale}.po for every locale.
Result<TargetOutput> emit_gettext_po(const CompiledProject& project, const TargetConfig& target);
// gettext_pot: one template, named by the output when that ends in .pot, else messages.pot.
Result<TargetOutput> emit_gettext_pot(const CompiledProject& project, const TargetConfig& target);

}  // namespace lingrove
