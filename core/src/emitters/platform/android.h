// Android string resources (android_xml) and the pieces the Compose resources emitter shares
// with them: resource directories, the string escaper and the entry writer with its plurals form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/placeholders.h"
#include "emitters/shared.h"
#include "emitters/xml_layout.h"
#include "emitters/xml_text.h"
#include "model/locale_id.h"
#include "writers/xml_writer.h"

namespace lingrove {

TargetOutput emit_android_xml(const CompiledProject& project, const TargetConfig& target);
TargetOutput emit_compose_resources(const CompiledProject& project, const TargetConfig& target);

// How a resource text is made safe beyond the escaper. aapt2 (the Android build) collapses white
// space and checks Java format strings; the Compose reader keeps text as written and replaces only
// %N$s and %N$d, so Compose files take the text as escaped.
enum class AndroidReader : std::uint8_t { Aapt, Compose };

// values, values-fr, values-pt-rBR, values-b+zh+Hant, values-b+sr+Latn+RS. aapt2 accepts a
// numeric region only in the b+ form (values-b+es+419); the Compose reader names it es-r419.
std::string android_values_dir(const LocaleId& locale, const LocaleId& source_locale, AndroidReader reader);

// The start of a strings.xml: the declaration, the comment `header` and <resources>, laid out as
// the files are, each element on a line of its own indented by four spaces a level.
void start_android_document(XmlLayout& w, std::string_view header);
// </resources> and the last line break.
void end_android_document(XmlLayout& w);
// A comment line of the document, <!--text-->, `text` sanitized already.
void write_android_comment(XmlLayout& w, std::string_view text);

// Backslash escapes for tab, line feed, quotes and backslash, a leading ? or @ escaped, & < > and
// the carriage return as references; non-ASCII characters unchanged.
std::string escape_android_string(std::string_view text);
// The same, appended to `out`.
void append_escaped_android_string(std::string& out, std::string_view text);

// Buffers an emitter keeps from entry to entry: an entry's variables, its rendered text and that
// text escaped.
struct AndroidEntryScratch {
  std::string text;
  std::string escaped;
  std::string comment;
};

// The entry's texts as aapt2 must read them (see AndroidReader) and its dropped characters.
struct AndroidEntryContext {
  const TargetConfig& target;
  std::string_view locale;
  DiagnosticSink diagnostics;
  AndroidReader reader;
  XmlEntryCleaner& cleaner;
  AndroidEntryScratch& scratch;
};

// One <string> of the rendered `text` as `context.reader` must read it, its characters XML forbids
// dropped (`text` is cleaned in place when it holds one); `formatted_false` adds formatted="false".
void write_android_text(XmlLayout& w, std::string_view name, std::string& text, bool formatted_false,
                        const AndroidEntryContext& context);

// One entry in the plurals style: the first top-level plural select becomes <plurals> with an
// item per category, anything else a <string> with positional placeholders.
void write_android_entry(XmlLayout& w, std::string_view name, const FlatEntry& entry,
                         const AndroidEntryContext& context);

}  // namespace lingrove
