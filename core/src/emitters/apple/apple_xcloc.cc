// The Xcode localization catalog target: one bundle per target locale, pairing every source text
// with its translation in XLIFF 1.2.
#include <algorithm>
#include <cstdint>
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

struct TextRange {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// One unit of a locale: its key, text and comment, in its locale's buffer.
struct XclocUnit {
  TextRange key;
  TextRange text;
  TextRange comment;
  bool has_comment = false;
};

// Every unit of a locale, their texts one after another in one buffer. A key met again keeps its
// first place and takes the later unit.
class XclocUnits {
 public:
  // The units made for one entry after another, then indexed once all are made (the keys view
  // the buffer, which no longer moves).
  void add(std::string_view key, std::string_view text, const std::string* comment) {
    XclocUnit& unit = units_.emplace_back();
    unit.key = append(key);
    unit.text = append(text);
    if (comment != nullptr) {
      unit.has_comment = true;
      unit.comment = append(*comment);
    }
  }
  void index() {
    places_.reserve(units_.size());
    for (std::uint32_t u = 0; u < units_.size(); ++u) places_.try_emplace(view(units_[u].key)).first = u;
  }

  std::size_t size() const { return places_.size(); }
  std::string_view key(std::size_t place) const { return places_.entry(place).first; }
  const XclocUnit& unit(std::size_t place) const { return units_[places_.entry(place).second]; }
  const XclocUnit* find(std::string_view key) const {
    const std::uint32_t* u = places_.find(key);
    return u != nullptr ? &units_[*u] : nullptr;
  }
  std::string_view view(TextRange range) const { return std::string_view(buffer_).substr(range.offset, range.size); }
  void reserve(std::size_t entries) {
    units_.reserve(entries);
    // Always on the heap, so that moving the units leaves the keys' views valid.
    buffer_.reserve(std::max<std::size_t>(entries * 64, 64));
  }

 private:
  TextRange append(std::string_view text) {
    const auto offset = static_cast<std::uint32_t>(buffer_.size());
    buffer_.append(text);
    return {offset, static_cast<std::uint32_t>(text.size())};
  }

  std::string buffer_;
  std::vector<XclocUnit> units_;
  // By key, in order of first appearance: the unit that stands there.
  InsertionOrderedMap<std::string_view, std::uint32_t, StringHash> places_;
};

// Every entry of a locale, rendered, with the characters XML forbids dropped from texts and
// comments.
XclocUnits xcloc_units(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                       DiagnosticList& diagnostics) {
  XclocUnits units;
  units.reserve(sources.messages.size());
  std::vector<std::string> names;
  std::string text;
  std::string comment;
  for_each_apple_entry(sources, target, locale, diagnostics, [&](const FlatEntry& entry, DiagnosticSink warnings) {
    text.clear();
    append_xcloc_text(text, entry, target, locale, warnings, names);
    XmlEntryCleaner cleaner(target, locale, warnings);
    cleaner.begin(entry);
    cleaner.clean(text);
    if (entry.comment) {
      comment.assign(*entry.comment);
      cleaner.clean(comment);
    }
    units.add(entry.key, text, entry.comment ? &comment : nullptr);
  });
  units.index();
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

void write_unit(XmlLayout& w, std::string_view key, const XclocUnits* sources, const XclocUnit* source,
                const XclocUnits& translations, const XclocUnit* translation, const TargetConfig& target) {
  w.indent(3);
  w.raw("<trans-unit id=\"");
  w.attribute_value(key);
  w.raw("\" xml:space=\"preserve\">\n");
  text_element(w, 4, "source", source ? sources->view(source->text) : std::string_view());
  if (translation != nullptr) text_element(w, 4, "target", translations.view(translation->text));
  std::optional<std::string_view> note;
  if (source != nullptr && source->has_comment) {
    note = sources->view(source->comment);
  } else if (translation != nullptr && translation->has_comment) {
    note = translations.view(translation->comment);
  }
  if (target.include_comments && note) {
    const std::string_view trimmed = trim_unicode_white_space(*note);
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
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const XclocUnit& unit = sources.unit(i);
    size += unit.key.size + 2 * unit.text.size + (unit.has_comment ? unit.comment.size + 32 : 0) + 192;
  }
  for (std::size_t i = 0; i < translations.size(); ++i) size += translations.unit(i).text.size / 4;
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
    if (index < units.size() && units.key(index) == key) return &units.unit(index);
    return units.find(key);
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string_view key = sources.key(i);
    write_unit(w, key, &sources, &sources.unit(i), translations, at_same_place(translations, i, key), target);
  }
  for (std::size_t i = 0; i < translations.size(); ++i) {
    const std::string_view key = translations.key(i);
    if (at_same_place(sources, i, key) == nullptr) {
      write_unit(w, key, nullptr, nullptr, translations, &translations.unit(i), target);
    }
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
