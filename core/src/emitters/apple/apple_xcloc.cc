// The Xcode localization catalog target: one bundle per target locale, pairing every source text
// with its translation in XLIFF 1.2.
#include <optional>
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_layout.h"
#include "emitters/xml_text.h"
#include "model/utf8.h"
#include "writers/json_writer.h"
#include "writers/xml_writer.h"

namespace lingrove {
namespace {

constexpr std::string_view kToolVersion = "0.1.0";
constexpr std::string_view kToolId = "dev.lingrove.cli";

struct XclocUnit {
  std::string text;
  std::optional<std::string> comment;
};
using XclocUnits = OrderedMap<XclocUnit>;

// Every entry of a locale, rendered, with the characters XML forbids dropped from texts and
// comments.
XclocUnits xcloc_units(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                       DiagnosticList& diagnostics) {
  XclocUnits units;
  units.reserve(sources.messages.size());
  std::vector<std::string> names;
  for_each_apple_entry(
      sources, target, locale, diagnostics,
      [&](const FlatEntry& entry, DiagnosticSink warnings) {
        // A key met again keeps its place and takes the later unit, written over the earlier one.
        XclocUnit& unit = units[entry.key];
        unit.text.clear();
        append_xcloc_text(unit.text, entry, target, locale, warnings, names);
        unit.comment = entry.comment;
        XmlEntryCleaner cleaner(target, locale, warnings);
        cleaner.begin(entry);
        cleaner.clean(unit.text);
        if (unit.comment) cleaner.clean(*unit.comment);
      },
      [&](std::string_view id) { units.prefetch(id); });
  return units;
}

std::string xcloc_contents(std::string_view header, std::string_view source_locale, const TargetConfig& target,
                           std::string_view locale) {
  PrettyJsonWriter json;
  json.begin_object();
  json.key("$comment");
  json.string_value(header);
  json.key("developmentRegion");
  json.string_value(source_locale);
  json.key("project");
  json.string_value(target.id);
  json.key("targetLocale");
  json.string_value(locale);
  json.key("toolInfo");
  json.begin_object();
  json.key("toolBuildNumber");
  json.string_value(kToolVersion);
  json.key("toolID");
  json.string_value(kToolId);
  json.key("toolName");
  json.string_value("Lingrove");
  json.key("toolVersion");
  json.string_value(kToolVersion);
  json.end_object();
  json.key("version");
  json.string_value("1.0");
  json.end_object();
  std::string text = json.take();
  text += '\n';
  return text;
}

// One element of text on a line of its own at `depth`. Inlined, so that its markup is copied in
// pieces of fixed size.
[[gnu::always_inline]] inline void text_element(XmlLayout& w, std::size_t depth, std::string_view name,
                                                std::string_view text) {
  w.indent(depth);
  w.start(name);
  w.escaped_text(text);
  w.end_line(name);
}

void write_unit(XmlLayout& w, std::string_view key, const XclocUnit* source, const XclocUnit* translation,
                const TargetConfig& target) {
  w.indent(3);
  w.raw("<trans-unit id=\"");
  w.attribute_value(key);
  w.raw("\" xml:space=\"preserve\">\n");
  text_element(w, 4, "source", source ? std::string_view(source->text) : std::string_view());
  if (translation != nullptr) text_element(w, 4, "target", translation->text);
  const std::optional<std::string>* note = nullptr;
  if (source != nullptr && source->comment) {
    note = &source->comment;
  } else if (translation != nullptr) {
    note = &translation->comment;
  }
  if (target.include_comments && note != nullptr && *note) {
    const std::string_view trimmed = trim_unicode_white_space(**note);
    if (!trimmed.empty()) text_element(w, 4, "note", trimmed);
  }
  w.indent(3);
  w.raw("</trans-unit>\n");
}

// Laid out as the XML writer indents, two spaces per level, each element on a line of its own.
Result<std::string> xcloc_xliff(std::string_view header, std::string_view source_locale, std::string_view locale,
                                const XclocUnits& sources, const XclocUnits& translations,
                                const TargetConfig& target) {
  XmlLayout w;
  // Room for every unit (its id, source and target texts, note and markup, a few more bytes for
  // escapes) and the last line break: a buffer grown while the file is written is copied whole.
  std::size_t size = 512;
  for (const auto& [key, unit] : sources) {
    size += key.size() + 2 * unit.text.size() + (unit.comment ? unit.comment->size() + 32 : 0) + 192;
  }
  for (const auto& [key, unit] : translations) size += unit.text.size() / 4;
  w.reserve(size);
  w.declaration();
  w.newline();
  w.comment(concat({" ", header, " "}));
  w.newline();
  w.start("xliff", {{"xmlns", "urn:oasis:names:tc:xliff:document:1.2"}, {"version", "1.2"}});
  w.newline();
  w.indent(1);
  w.start("file", {{"original", "Localizable.strings"},
                   {"source-language", source_locale},
                   {"target-language", locale},
                   {"datatype", "plaintext"}});
  w.newline();
  w.indent(2);
  w.start("body");
  w.newline();
  // Locales mostly list their keys in the source's order: the entry at the same position is
  // tried before a lookup.
  auto at_same_place = [](const XclocUnits& units, std::size_t index, std::string_view key) -> const XclocUnit* {
    if (index < units.size() && units.entry(index).first == key) return &units.entry(index).second;
    return units.find(key);
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& [key, unit] = sources.entry(i);
    write_unit(w, key, &unit, at_same_place(translations, i, key), target);
  }
  for (std::size_t i = 0; i < translations.size(); ++i) {
    const auto& [key, unit] = translations.entry(i);
    if (at_same_place(sources, i, key) == nullptr) write_unit(w, key, nullptr, &unit, target);
  }
  w.indent(2);
  w.end("body");
  w.newline();
  w.indent(1);
  w.end("file");
  w.newline();
  w.end("xliff");
  w.newline();
  std::string text = w.take();
  if (const auto bad = find_invalid_utf8(text)) return xml_text_error(*bad);
  return text;
}

}  // namespace

void write_xml_text_element(XmlWriter& xml, std::string_view name, std::string_view text) {
  xml.start_element(name);
  xml.escaped_text(text);
  xml.end_element(name);
}

std::string render_xcloc_text(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                              DiagnosticSink diagnostics) {
  std::vector<std::string> names;
  return render_xcloc_text(entry, target, locale, diagnostics, names);
}

std::string render_xcloc_text(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                              DiagnosticSink diagnostics, std::vector<std::string>& names) {
  std::string out;
  append_xcloc_text(out, entry, target, locale, diagnostics, names);
  return out;
}

void append_xcloc_text(std::string& out, const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                       DiagnosticSink diagnostics, std::vector<std::string>& names) {
  std::span<const std::string> variables = collect_variables_into(entry.pattern, names);
  if (variables.size() < 2 && needs_numbered_specifiers(entry.pattern, variables.size())) {
    // The format specifiers are numbered once the list holds two names; a second copy of the one
    // name (or of the name calls without a variable stand for) keeps every index at 1.
    if (names.size() < 2) names.resize(2);
    names[1] = variables.empty() ? std::string("value") : names[0];
    if (variables.empty()) names[0] = "value";
    variables = std::span<const std::string>(names.data(), 2);
  }
  const std::optional<SplitSelect> split = split_first_select(entry.pattern);
  if (!split) {
    const PatternRun runs[] = {entry.pattern};
    append_runs_apple_format(out, runs, target, locale, entry, diagnostics, variables);
    return;
  }
  push_entry_warning(diagnostics, target, locale, entry, reduced_select_code(split->select->variants),
                     {"select/plural expression in '", entry.key, "' is not natively supported in ",
                      target_format_display_name(target.format), " XLIFF 1.2; emitting default variant"});
  // One text, so that the "%" of all its parts follows the same rule.
  append_runs_apple_format(out, default_variant_runs(*split), target, locale, entry, diagnostics, variables);
}

Result<TargetOutput> emit_apple_xcloc(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = start_apple_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string source_locale = project.source_locale.to_string();
  const std::string header = generated_by_header();

  XclocUnits sources;
  if (const LocaleSources* source = project.locales.find(project.source_locale)) {
    DiagnosticList source_warnings;
    sources = xcloc_units(*source, target, source_locale, source_warnings);
    DiagnosticSink(diagnostics).append(std::move(source_warnings));
  }
  // A project of one locale gets a bundle for it even when it is the source locale.
  const bool only_locale = project.locales.size() == 1;
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& locale_sources,
                                                     LocaleOutput& made) -> Result<void> {
    const bool is_source = locale_id == project.source_locale;
    if (is_source && !only_locale) return {};
    const std::string locale = locale_id.to_string();
    XclocUnits own;
    if (!is_source) own = xcloc_units(locale_sources, target, locale, made.listed);
    const XclocUnits& translations = is_source ? sources : own;
    const std::filesystem::path bundle = locale + ".xcloc";
    made.files.push_back(EmittedFile{bundle / "contents.json", xcloc_contents(header, source_locale, target, locale)});
    LINGROVE_TRY_ASSIGN(std::string xliff, xcloc_xliff(header, source_locale, locale, sources, translations, target));
    made.files.push_back(EmittedFile{bundle / "Localized Contents" / (locale + ".xliff"), std::move(xliff)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
