/*
 * Builds one .NET .resx or Windows .resw file for each locale of a project, the flag windows_resw
 * choosing the file path, the output format and the wording of the name warnings. Names for all
 * keys are settled once, before any locale is written, and each locale's callback then only reads
 * them. Inside a locale an entry's pattern is rendered to plain text, cleaned, and escaped last,
 * straight into the growing file. Warnings met on the way gather in a list of that locale, which
 * is handed over when its entries are done.
 */
#include <algorithm>

#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/xml_text.h"
#include "model/byte_scan.h"
#include "model/target_format.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The public key token of System.Windows.Forms, which the standard ResX reader and writer carry.
constexpr std::string_view kResxHeaders =
    "  <resheader name=\"resmimetype\">\n"
    "    <value>text/microsoft-resx</value>\n"
    "  </resheader>\n"
    "  <resheader name=\"version\">\n"
    "    <value>2.0</value>\n"
    "  </resheader>\n"
    "  <resheader name=\"reader\">\n"
    "    <value>System.Resources.ResXResourceReader, System.Windows.Forms, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089</value>\n"
    "  </resheader>\n"
    "  <resheader name=\"writer\">\n"
    "    <value>System.Resources.ResXResourceWriter, System.Windows.Forms, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089</value>\n"
    "  </resheader>\n";

// The default branch stands for the carriage return, the one other stop byte append_escaped_resx
// passes. A byte added to either stop list needs its own case here, or it would be written as a
// carriage return.
std::string_view resx_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    // A raw carriage return reaches the reader as a line feed (XML end-of-line handling).
    default: return "&#13;";
  }
}

// Element text keeps quotes; the name attribute escapes them, and leaves line breaks as they are.
void append_escaped_resx(std::string& out, std::string_view text, bool attribute) {
  if (attribute) {
    append_replacing_stop_bytes<'&', '<', '>', '"', '\''>(out, text, resx_entity);
  } else {
    append_replacing_stop_bytes<'&', '<', '>', '\r'>(out, text, resx_entity);
  }
}

}  // namespace

// Uses the element text form, so a & 'q' becomes a &amp; 'q' with its quotes kept. The 8 spare
// bytes leave room for an entity or two before the string must grow.
std::string escape_resx_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_resx(out, text, false);
  return out;
}

TargetOutput emit_resx(const CompiledProject& project, const TargetConfig& target, bool windows_resw) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = windows_resw ? TargetFormat::WindowsResw : TargetFormat::DotnetResx;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  const std::string header = generated_by_header();
  const std::string_view display = target_format_display_name(target.format);
  // .NET and Windows look resources up by name without regard to case, and the resource compilers
  // reject two names that differ in case only; a name stays the same in every locale's file.
  KeyNameRules rules;
  rules.ignore_case = true;
  // The lambda returns the key unchanged, so a name differs from its key only where
  // build_key_names itself alters it.
  const KeyNameTable names = build_key_names(
      project, target, ".", [](std::string_view key) { return std::string(key); },
      windows_resw ? "Windows resource name" : ".NET resource name", diagnostics, rules);
  // Names are nearly always the keys themselves: then no entry needs to look its name up.
  const bool renamed = std::any_of(names.begin(), names.end(), [](const auto& pair) { return pair.first != pair.second; });
  // The callback's only return is a success, so dropping the Result loses no error of its own. A
  // failing return added to it would go unnoticed here, whereas emit_wix_wxl passes its Result on.
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    std::string out;
    // A size estimate, not a limit: 100 messages reserve 1024 + 19200 = 20224 bytes, and a longer
    // file simply grows the string.
    out.reserve(1024 + sources.messages.size() * 192);
    out.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- ").append(header).append(" -->\n<root>\n");
    out.append(kResxHeaders);
    // .NET's resource reader rejects a name given twice.
    DiagnosticList written;
    KeyNameCursor names_of_locale(names);
    std::string text;
    std::string comment;
    for_each_entry_once(sources, target, ".", locale, made.diagnostics, [&](const FlatEntry& entry) {
      XmlEntryCleaner cleaner(target, locale, written);
      cleaner.begin(entry);
      // The buffer is shared by the locale's entries and the calls below only append, so without
      // this an entry would begin with the previous one's text.
      text.clear();
      // The value is joined from the text before the select, the chosen variant and the text after
      // it. "You have ", a default variant "many files" and " left" give "You have many files
      // left". With no variant to choose, the two outer parts are joined alone.
      if (const std::optional<SplitSelect> split = split_first_select(entry.pattern)) {
        push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                           {"selector on '", entry.key, "' is unsupported in ", display, "; using default variant"});
        append_pattern_resx(text, split->before, target, locale, entry, written);
        if (const Variant* chosen = pick_default_variant(split->select->variants)) {
          append_pattern_resx(text, chosen->value, target, locale, entry, written);
        }
        append_pattern_resx(text, split->after, target, locale, entry, written);
      } else {
        append_pattern_resx(text, entry.pattern, target, locale, entry, written);
      }
      // Cleaning comes before escaping, so it sees the rendered characters and not the entities
      // that stand for them.
      cleaner.clean(text);
      out.append("  <data name=\"");
      append_escaped_resx(out, renamed ? std::string_view(names_of_locale[entry.key]) : std::string_view(entry.key), true);
      out.append("\" xml:space=\"preserve\">\n    <value>");
      append_escaped_resx(out, text, false);
      out.append("</value>\n");
      if (target.include_comments && entry.comment) {
        comment.assign(trim_unicode_white_space(*entry.comment));
        cleaner.clean(comment);
        // Tested after trimming and cleaning, so a comment of white space alone adds no element.
        if (!comment.empty()) {
          out.append("    <comment>");
          append_escaped_resx(out, comment, false);
          out.append("</comment>\n");
        }
      }
      out.append("  </data>\n");
    });
    made.listed.append(std::move(written));
    out.append("</root>\n");
    // For the locale fr this gives Strings/fr/Resources.resw or Strings.fr.resx.
    made.files.push_back(EmittedFile{windows_resw ? std::filesystem::path("Strings") / locale / "Resources.resw"
                                                    : std::filesystem::path("Strings." + locale + ".resx"),
                                       std::move(out)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
