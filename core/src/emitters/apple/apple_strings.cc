// The strings target: quoted pairs in Localizable.strings, and the plural entries as plural rules
// in Localizable.stringsdict beside it.
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_text.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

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

// The plural rule of one entry. "%#@value@" takes the count from the first argument; once the
// placeholders are numbered the count's own position has to be named.
PlistDictionary plural_rule(const AppleRenderContext& context, OrderedMap<std::string> forms) {
  std::string format_key = "%";
  if (context.data.positional && context.data.count_variable) {
    if (const std::uint32_t* position = context.data.variable_positions.find(*context.data.count_variable)) {
      format_key += std::to_string(*position);
      format_key += '$';
    }
  }
  format_key += "#@value@";
  PlistDictionary value;
  value.reserve(forms.size() + 2);
  value.insert_or_assign("NSStringFormatSpecTypeKey", PlistValue{std::string("NSStringPluralRuleType")});
  value.insert_or_assign("NSStringFormatValueTypeKey", PlistValue{std::string("lld")});
  for (auto& [category, text] : forms) value.insert_or_assign(category, PlistValue{std::move(text)});
  PlistDictionary rule;
  rule.insert_or_assign("NSStringLocalizedFormatKey", PlistValue{std::move(format_key)});
  rule.insert_or_assign("value", PlistValue{std::move(value)});
  return rule;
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
    strings.reserve(64 * sources.messages.size() + 128);
    strings.append("/* ").append(generated_by_header()).append(" */\n\n");
    PlistDictionary plurals;
    for_each_apple_entry(sources, target, locale, made.listed, [&](const FlatEntry& entry, DiagnosticSink warnings) {
      context.reset(entry);
      const std::optional<SplitSelect> split = split_first_select(entry.pattern);
      if (split && classify_select(split->select->variants) != SelectClass::NonPlural) {
        // A plural rule has no place for a comment.
        warn_lost_comment(entry, target, locale, warnings);
        context.data.count_variable = first_variable_name(split->select->selector);
        OrderedMap<std::string> forms =
            apple_plural_variations(split->before, split->select->variants, split->after, context, warnings);
        XmlEntryCleaner cleaner(target, locale, warnings);
        cleaner.begin(entry);
        for (auto& [category, text] : forms) cleaner.clean(text);
        plurals.insert_or_assign(entry.key, PlistValue{plural_rule(context, std::move(forms))});
        return;
      }
      const std::string text = render_pattern_apple(entry.pattern, target, locale, entry, warnings, context.data);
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
    made.files.push_back(EmittedFile{directory / "Localizable.strings", std::move(strings)});
    if (!plurals.empty()) {
      LINGROVE_TRY_ASSIGN(std::string document, write_apple_plist_document(plurals, generated_by_header()));
      made.files.push_back(EmittedFile{directory / "Localizable.stringsdict", std::move(document)});
    }
    return {};
  }));
  return output;
}

}  // namespace lingrove
