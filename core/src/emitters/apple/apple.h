// The Apple targets: strings files with their stringsdict plural rules, property lists, String
// Catalogs and Xcode localization catalogs, and what they share: the per-entry placeholder
// numbering, the plural forms of a select and the property-list document.
#pragma once

#include <array>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/default_variant.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove {

class XmlWriter;

// apple_strings: {loc}.lproj/Localizable.strings, and Localizable.stringsdict beside it for the
// locale's plural entries.
Result<TargetOutput> emit_apple_strings(const CompiledProject& project, const TargetConfig& target);
// apple_plist: {loc}.lproj/Localizable.plist, one string per key.
Result<TargetOutput> emit_apple_plist(const CompiledProject& project, const TargetConfig& target);
// apple_xcstrings: one Localizable.xcstrings holding every key in every locale.
Result<TargetOutput> emit_apple_xcstrings(const CompiledProject& project, const TargetConfig& target);
// apple_xcloc: one {loc}.xcloc bundle per target locale, pairing source and translation in XLIFF.
Result<TargetOutput> emit_apple_xcloc(const CompiledProject& project, const TargetConfig& target);

// What rendering one entry for an Apple target needs: its variables numbered in first-seen order
// (positional once there are two), and the entry, target and locale its warnings name. An emitter
// keeps one and resets it per entry, so that its storage is reused.
struct AppleRenderContext {
  AppleRenderData data;
  const FlatEntry* entry = nullptr;
  const TargetConfig* target = nullptr;
  std::string_view locale;
  // The entry's variables, viewing its pattern.
  std::vector<std::string_view> names;

  // Numbers the entry's variables; the count variable is cleared.
  void reset(const FlatEntry& for_entry);
};

AppleRenderContext apple_render_context(const FlatEntry& entry, const TargetConfig& target, std::string_view locale);

// The forms of a plural select, category -> text, in the order of the variants: each variant's
// text framed by the elements around the select. A number key has no plural category: it warns
// and is left out. Plural rules need "other", so a select without one writes its default
// variant's text as "other" too. The select's own variable is the count: the caller sets it in
// the context, and its specifier is the integer one.
OrderedMap<std::string> apple_plural_variations(std::span<const PatternElement> before,
                                                std::span<const Variant> variants,
                                                std::span<const PatternElement> after,
                                                const AppleRenderContext& context,
                                                DiagnosticSink diagnostics);

// The same forms written into `forms`, emptied first (its storage is reused).
void apple_plural_variations_into(OrderedMap<std::string>& forms, std::span<const PatternElement> before,
                                  std::span<const Variant> variants, std::span<const PatternElement> after,
                                  const AppleRenderContext& context, DiagnosticSink diagnostics);

// Calls visit(entry, warnings) for every entry of the locale, flattened one message at a time so
// that the entries' storage is reused. What the visit pushes to `warnings` follows all the
// flattening warnings of the locale, as when the whole locale is flattened first.
template <class Visit>
void for_each_apple_entry(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                          std::vector<Diagnostic>& diagnostics, const Visit& visit) {
  std::vector<Diagnostic> rendered;
  EntryFlattener flattener(sources, target, ".", locale, diagnostics);
  for (const auto& [id, message] : sources.messages) {
    for (const FlatEntry& entry : flattener.flatten(message)) visit(entry, rendered);
  }
  // Mostly flattening warns of nothing: the list is then taken whole.
  if (diagnostics.empty()) {
    diagnostics.swap(rendered);
    return;
  }
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(rendered.begin()),
                     std::make_move_iterator(rendered.end()));
}

// The same with the warnings kept compact: the visit is given a DiagnosticSink. Before each
// message, ahead(id) is given the id of the message a few places further on, for a visit that
// files entries in a map larger than the caches to start fetching its slot.
template <class Visit, class Ahead>
void for_each_apple_entry(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                          DiagnosticList& diagnostics, const Visit& visit, const Ahead& ahead) {
  constexpr std::size_t kLookahead = 4;
  DiagnosticList rendered;
  EntryFlattener flattener(sources, target, ".", locale, diagnostics);
  const auto messages = sources.messages.begin();
  for (std::size_t i = 0; i < sources.messages.size(); ++i) {
    if (i + kLookahead < sources.messages.size()) ahead(std::string_view(messages[i + kLookahead].first));
    for (const FlatEntry& entry : flattener.flatten(messages[i].second)) visit(entry, DiagnosticSink(rendered));
  }
  diagnostics.append(std::move(rendered));
}

template <class Visit>
void for_each_apple_entry(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                          DiagnosticList& diagnostics, const Visit& visit) {
  for_each_apple_entry(sources, target, locale, diagnostics, visit, [](std::string_view) {});
}

// A TargetOutput for the target after the steps every Apple emitter starts with: the term and
// missing-translation warnings.
TargetOutput start_apple_output(const CompiledProject& project, const TargetConfig& target);

// UnsupportedComment for an entry whose comment the format cannot keep (none for a blank one, or
// without include_comments).
void warn_lost_comment(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                       DiagnosticSink diagnostics);

// The code of the warning for a selection reduced to one variant: UnsupportedExactNumericSelector
// when a key is a number, else UnsupportedSelector.
DiagnosticCode reduced_select_code(std::span<const Variant> variants);

// The runs a target without selections writes for a split pattern: the elements before the
// select, those of its default variant, the elements after it.
std::array<PatternRun, 3> default_variant_runs(const SplitSelect& split);

// Whether the specifiers of an entry with this many distinct variables are numbered: from two
// variables on, and also when one text holds two specifiers of fewer, since unnumbered
// specifiers each take an argument of their own ("%@ and %@" would read a second argument that
// is never passed).
bool needs_numbered_specifiers(std::span<const PatternElement> pattern, std::size_t variables);

// The distinct variables of the pattern in first-seen order, written into `storage` (whose strings
// are reused); the result views its first entries.
std::span<const std::string> collect_variables_into(const Pattern& pattern, std::vector<std::string>& storage);

// A property-list value of the Apple targets: a string or a dictionary of values.
struct PlistValue;
using PlistDictionary = OrderedMap<PlistValue>;
struct PlistValue {
  std::variant<std::string, PlistDictionary> value;
};

// The XML property-list document of a dictionary: Apple's prologue, the generated-by header as a
// comment before <plist>, tab indentation, and no line feed after </plist>. Fails with CoreError
// Plist when a text is not valid UTF-8.
Result<std::string> write_apple_plist_document(const PlistDictionary& dictionary, std::string_view header);

// What write_apple_plist_document gives for a dictionary that is not empty, from its members as
// it lays them out one level deep ("\n\t<key>...</key>\n\t" and the value, for each in turn): for
// a writer that lays out the members as they come.
Result<std::string> apple_plist_document_of_members(std::string_view members, std::string_view header);

// The XLIFF text of one entry of an Xcode localization catalog: format specifiers, numbered from
// two variables on, a selection reduced to its default variant with a warning.
std::string render_xcloc_text(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                              DiagnosticSink diagnostics);
// The same, with `names` as reused storage for the entry's variable names.
std::string render_xcloc_text(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                              DiagnosticSink diagnostics, std::vector<std::string>& names);

// The same text appended to `out`.
void append_xcloc_text(std::string& out, const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                       DiagnosticSink diagnostics, std::vector<std::string>& names);

// <name>text</name>, the text escaped straight into the writer.
void write_xml_text_element(XmlWriter& xml, std::string_view name, std::string_view text);

// The text escaped for a quoted .strings key or value: backslash, double quote, line feed,
// carriage return and tab as backslash escapes.
std::string escape_apple_strings(std::string_view text);

}  // namespace lingrove
