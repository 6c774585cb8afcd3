#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_layout.h"
#include "emitters/xml_text.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

std::string doubled_braces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

char32_t last_scalar(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  return decode_utf8(text, pos).value_or(0);
}

bool needs_preserve(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  const char32_t first = decode_utf8(text, pos).value_or(0);
  return is_unicode_white_space(first) || is_unicode_white_space(last_scalar(text)) ||
         find_stop_byte<false, '\n', '\t'>(text, 0) != text.size();
}

// The pattern's variables in first-seen order, each once, in the first strings of `names`; their
// count. The strings beyond it are kept for the next entry, so that names are copied into buffers
// they fit, and a message's few names are compared one by one rather than hashed.
std::size_t collect_variables_into(const Pattern& pattern, std::vector<std::string>& names) {
  std::size_t count = 0;
  for_each_pattern_variable(pattern, [&](std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return;
    }
    if (count < names.size()) {
      names[count].assign(name);
    } else {
      names.emplace_back(name);
    }
    ++count;
  });
  return count;
}

}  // namespace

Result<TargetOutput> emit_wpf_xaml(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = escape_xml_text(concat({" ", generated_by_header(), " "}));
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    // Laid out as the XML writer indents, two spaces a level.
    XmlLayout w;
    w.reserve(256 + sources.messages.size() * 160);
    w.declaration();
    w.newline();
    w.comment(header);
    w.newline();
    w.start("ResourceDictionary", {{"xmlns", "http://schemas.microsoft.com/winfx/2006/xaml/presentation"},
                                   {"xmlns:x", "http://schemas.microsoft.com/winfx/2006/xaml"},
                                   {"xmlns:sys", "clr-namespace:System;assembly=mscorlib"}});
    FlatEntry braced;
    std::vector<std::string> variables;
    XmlCommentScratch comment;
    std::string text;
    // A dictionary with an x:Key given twice fails to load.
    DiagnosticList written;
    for_each_entry_once(sources, target, ".", locale, made.diagnostics, [&](const FlatEntry& flat) {
      const FlatEntry* entry = &flat;
      XmlEntryCleaner cleaner(target, locale, written);
      cleaner.begin(*entry);
      if (target.include_comments && entry->comment) {
        if (const std::string_view line = comment.escaped_line(*entry->comment, cleaner); !line.empty()) {
          w.raw("\n  ");
          w.comment(line);
        }
      }
      const std::span<const std::string> names(variables.data(), collect_variables_into(entry->pattern, variables));
      // String.Format reads "{{" and "}}" as literal braces in a text that has items.
      if (has_placeholder(entry->pattern) && literal_text_has_any(entry->pattern, "{}")) {
        braced = *entry;
        change_literal_text(braced.pattern.own(), doubled_braces);
        entry = &braced;
      }
      render_with_default_variant_into(
          text, *entry, target, locale, written,
          [names](std::string& out, std::span<const PatternElement> elements, const TargetConfig& t,
                  std::string_view l, const FlatEntry& e, DiagnosticSink d) {
            append_pattern_xaml(out, elements, t, l, e, d, names);
          });
      cleaner.clean(text);
      if (!text.empty() && text.front() == '{') text.insert(0, "{}");
      const bool preserve = needs_preserve(text);
      // The element as the writer's start_element, escaped_text and end_element lay it out.
      w.raw("\n  <sys:String x:Key=\"");
      w.attribute_value(entry->key);
      w.raw(preserve ? "\" xml:space=\"preserve\">" : "\">");
      w.escaped_text(text);
      w.raw("</sys:String>");
    });
    made.listed.append(std::move(written));
    w.raw("\n</ResourceDictionary>");
    std::string contents = w.take();
    if (const std::optional<std::size_t> bad = find_invalid_utf8(contents)) return xml_text_error(*bad);
    contents += '\n';
    made.files.push_back(EmittedFile{"Strings." + locale + ".xaml", std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
