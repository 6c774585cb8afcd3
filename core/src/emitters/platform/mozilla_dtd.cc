/*
 * Writes one DTD file per locale, with an entity declaration for each message key. Entity names
 * are settled once for the whole project, before the locale loop, so the same key keeps its name
 * in each file. Within a locale, each entry is rendered to plain text, stripped of characters XML
 * forbids, then escaped straight into the output buffer.
 */
#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_text.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {

// Different keys can give the same name here: "a b" and "a_b" both become a_b, and the table from
// build_key_names then numbers the later one a_b_2.
std::string dtd_entity_name(std::string_view key) { return name_from_key(key, "-._"); }

void append_escaped_dtd(std::string& out, std::string_view text) {
  // The stop bytes and the cases below must stay in step: a byte listed without its own case would
  // be written as a carriage return.
  append_replacing_stop_bytes<'"', '%', '&', '<', '\r'>(out, text, [](char c) -> std::string_view {
    switch (c) {
      case '"': return "&quot;";
      // A bare percent sign would start a parameter entity reference inside the quoted value, and
      // XML predefines no named entity for it.
      case '%': return "&#37;";
      case '&': return "&amp;";
      case '<': return "&lt;";
      // A raw carriage return reaches the reader as a line feed (XML end-of-line handling), and so
      // does &#13;, which the declaration already expands: the reference must reach the text.
      default: return "&#38;#13;";
    }
  });
}

std::string escape_dtd_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_dtd(out, text);
  return out;
}

TargetOutput emit_mozilla_dtd(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string header = generated_by_header();
  // Documents refer to an entity by one name whatever locale's DTD they load.
  const KeyNameTable names =
      build_key_names(project, target, ".", dtd_entity_name, "Mozilla DTD entity name", diagnostics);
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    std::string out;
    out.reserve(64 + sources.messages.size() * 128);
    out.append("<!-- ").append(header).append(" -->\n\n");
    DiagnosticList written;
    // Starts afresh for each locale because its position follows that locale's entries; each key
    // looked up must be in the table.
    KeyNameCursor names_of_locale(names);
    std::string comment;
    std::string text;
    for_each_entry_once(sources, target, ".", locale, made.diagnostics, [&](const FlatEntry& entry) {
      // One cleaner serves both the comment and the text, so an entry losing characters in both is
      // warned about once.
      XmlEntryCleaner cleaner(target, locale, written);
      cleaner.begin(entry);
      if (target.include_comments && entry.comment) {
        comment.clear();
        append_sanitized_xml_comment(comment, trim_unicode_white_space(*entry.comment));
        cleaner.clean(comment);
        if (!comment.empty()) out.append("<!-- ").append(comment).append(" -->\n");
      }
      render_with_default_variant_into(text, entry, target, locale, written, append_pattern_plain);
      cleaner.clean(text);
      out.append("<!ENTITY ").append(names_of_locale[entry.key]).append(" \"");
      append_escaped_dtd(out, text);
      out.append("\">\n");
    });
    made.listed.append(std::move(written));
    made.files.push_back(EmittedFile{std::filesystem::path(locale) / "messages.dtd", std::move(out)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
