// The strings target: quoted pairs in Localizable.strings, and the plural entries as plural rules
// in Localizable.stringsdict beside it.
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_text.h"
#include "model/byte_scan.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"

namespace lingrove {
namespace {

// Writes one Localizable.strings per locale, plus a Localizable.stringsdict when the locale has
// plural entries. Each flattened entry takes one path: a select with plural categories becomes a
// plural rule, and anything else becomes a quoted pair, with its comment above it if wanted.
// Plural rules are either appended as ready XML or collected in a dictionary, a choice made once
// per locale by whether its keys repeat. Both ways must give the same document, so a change to one
// layout needs the same change in the other.
void append_strings_escaped(std::string& out, std::string_view text) {
  append_escaping<0, '\\', '"', '\n', '\r', '\t'>(out, text, [](char c) -> std::string_view {
    switch (c) {
      case '\\': return "\\\\";
      case '"': return "\\\"";
      case '\n': return "\\n";
      case '\r': return "\\r";
      default: return "\\t";
    }
  });
}

// "*/" would end the comment early.
void append_comment_text(std::string& out, std::string_view comment) {
  for (std::size_t end = comment.find("*/"); end != std::string_view::npos; end = comment.find("*/")) {
    out.append(comment.substr(0, end)).append("* /");
    comment.remove_prefix(end + 2);
  }
  out.append(comment);
}

// "%#@value@" takes the count from the first argument; once the placeholders are numbered the
// count's own position has to be named.
std::string plural_format_key(const AppleRenderContext& context) {
  std::string format_key = "%";
  // A count in second place gives "%2$#@value@". Without positional data, a count variable or a
  // recorded position, the key stays "%#@value@".
  if (context.data.positional && context.data.count_variable) {
    if (const std::uint32_t* position = context.data.variable_positions.find(*context.data.count_variable)) {
      format_key += std::to_string(*position);
      format_key += '$';
    }
  }
  format_key += "#@value@";
  return format_key;
}

// The plural rule of one entry.
PlistDictionary plural_rule(const AppleRenderContext& context, OrderedMap<std::string> forms) {
  std::string format_key = plural_format_key(context);
  PlistDictionary value;
  // Two more than the forms, for the fixed type keys that precede them.
  value.reserve(forms.size() + 2);
  value.insert_or_assign("NSStringFormatSpecTypeKey", PlistValue{std::string("NSStringPluralRuleType")});
  value.insert_or_assign("NSStringFormatValueTypeKey", PlistValue{std::string("lld")});
  for (auto& [category, text] : forms) value.insert_or_assign(category, PlistValue{std::move(text)});
  PlistDictionary rule;
  rule.insert_or_assign("NSStringLocalizedFormatKey", PlistValue{std::move(format_key)});
  // This key must match the name between the at signs in the format key, which is how the rule is
  // found.
  rule.insert_or_assign("value", PlistValue{std::move(value)});
  return rule;
}

// The plural rule of one entry as a member of the stringsdict's top-level dictionary, laid out as
// write_apple_plist_document lays out the dictionary plural_rule makes.
void append_plural_rule_member(std::string& out, std::string_view key, std::string_view format_key,
                               const OrderedMap<std::string>& forms) {
  // The member starts with a line feed and ends without one, so members can be appended back to
  // back.
  out += "\n\t<key>";
  append_escaped_xml_text(out, key);
  out += "</key>\n\t<dict>\n\t\t<key>NSStringLocalizedFormatKey</key>\n\t\t<string>";
  append_escaped_xml_text(out, format_key);
  out +=
      "</string>\n\t\t<key>value</key>\n\t\t<dict>"
      "\n\t\t\t<key>NSStringFormatSpecTypeKey</key>\n\t\t\t<string>NSStringPluralRuleType</string>"
      "\n\t\t\t<key>NSStringFormatValueTypeKey</key>\n\t\t\t<string>lld</string>";
  for (const auto& [category, text] : forms) {
    out += "\n\t\t\t<key>";
    append_escaped_xml_text(out, category);
    out += "</key>\n\t\t\t<string>";
    append_escaped_xml_text(out, text);
    out += "</string>";
  }
  out += "\n\t\t</dict>\n\t</dict>";
}

}  // namespace

std::string escape_apple_strings(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_strings_escaped(out, text);
  return out;
}

Result<TargetOutput> emit_apple_strings(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = start_apple_output(project, target);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    AppleRenderContext context;
    context.target = &target;
    const std::string locale = locale_id.to_string();
    context.locale = locale;
    const std::filesystem::path directory = locale + ".lproj";
    std::string strings;
    // A rough guess to limit regrowth; longer texts still fit because the string grows.
    strings.reserve(64 * sources.messages.size() + 128);
    strings.append("/* ").append(generated_by_header()).append(" */\n\n");
    // A key met twice keeps its first place and takes the later rule, which needs the rules held
    // until the end; otherwise they are laid out as they come.
    const bool repeated = has_repeated_entry_keys(sources, ".");
    // Only one of these two is filled for a locale, depending on `repeated`.
    PlistDictionary plurals;
    std::string streamed_plurals;
    std::string text;
    for_each_apple_entry(sources, target, locale, made.listed, [&](const FlatEntry& entry, DiagnosticSink warnings) {
      // One context serves all entries of the locale, so it is reset before the count variable is
      // set below.
      context.reset(entry);
      const std::optional<SplitSelect> split = split_first_select(entry.pattern);
      if (split && classify_select(split->select->variants) != SelectClass::NonPlural) {
        // A plural rule has no place for a comment.
        warn_lost_comment(entry, target, locale, warnings);
        // Must be set before plural_format_key runs, which looks up the count's position by this
        // name.
        context.data.count_variable = first_variable_name(split->select->selector);
        OrderedMap<std::string> forms =
            apple_plural_variations(split->before, split->select->variants, split->after, context, warnings);
        XmlEntryCleaner cleaner(target, locale, warnings);
        cleaner.begin(entry);
        // Forms are cleaned before the two ways part, so both write the same text. Plain pairs
        // skip this, as the .strings file is not XML.
        for (auto& [category, text] : forms) cleaner.clean(text);
        if (repeated) {
          plurals.insert_or_assign(entry.key, PlistValue{plural_rule(context, std::move(forms))});
        } else {
          append_plural_rule_member(streamed_plurals, entry.key, plural_format_key(context), forms);
        }
        // A plural entry ends here and gets no pair in the .strings file.
        return;
      }
      // The buffer is shared between entries and the renderer appends to it, so the previous text
      // has to go first.
      text.clear();
      const PatternRun runs[] = {entry.pattern};
      append_runs_apple(text, runs, target, locale, entry, warnings, context.data);
      if (target.include_comments && entry.comment) {
        strings += "/* ";
        append_comment_text(strings, *entry.comment);
        strings += " */\n";
      }
      strings += '"';
      append_strings_escaped(strings, entry.key);
      strings += "\" = \"";
      append_strings_escaped(strings, text);
      strings += "\";\n\n";
    });
    // Written even for a locale without plain entries, which then holds just the header; the
    // stringsdict is left out when there are no rules.
    made.files.push_back(EmittedFile{directory / "Localizable.strings", std::move(strings)});
    if (!streamed_plurals.empty()) {
      LINGROVE_TRY_ASSIGN(std::string document, apple_plist_document_of_members(streamed_plurals, generated_by_header()));
      made.files.push_back(EmittedFile{directory / "Localizable.stringsdict", std::move(document)});
    } else if (!plurals.empty()) {
      LINGROVE_TRY_ASSIGN(std::string document, write_apple_plist_document(plurals, generated_by_header()));
      made.files.push_back(EmittedFile{directory / "Localizable.stringsdict", std::move(document)});
    }
    return {};
  }));
  return output;
}

}  // namespace lingrove
