/*
 * Writes one properties file per locale: a header comment, then for each flattened entry its
 * optional comment and a "key = value" line. The message is first rendered to ICU v1 text, and
 * only then escaped for the properties syntax, so the two layers of quoting stay separate. Keys
 * and values have their own escaping, because a blank or separator ends a key but is plain text
 * inside a value.
 */
#include "emitters/text/java_properties.h"

#include "emitters/text/hash_comments.h"
#include "emitters/icu_fluent/icu.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/byte_scan.h"

namespace lingrove {

void append_properties_key(std::string& out, std::string_view key) {
  // A line whose first character is '#' or '!' is a comment to the properties reader.
  if (!key.empty() && (key.front() == '#' || key.front() == '!')) out += '\\';
  append_replacing_stop_bytes<'\\', '\t', '\n', '\f', '\r', ' ', ':', '='>(out, key, [](char c) -> std::string_view {
    switch (c) {
      case '\\': return "\\\\";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      case ' ': return "\\ ";
      case ':': return "\\:";
      default: return "\\=";
    }
  });
}

void append_properties_value(std::string& out, std::string_view value) {
  // The reader skips blanks before a value, so those that belong to it are escaped.
  std::size_t start = 0;
  for (; start < value.size() && (value[start] == ' ' || value[start] == '\t'); ++start) {
    out += value[start] == ' ' ? "\\ " : "\\t";
  }
  append_replacing_stop_bytes<'\t', '\n', '\f', '\r', '\\'>(out, value.substr(start), [](char c) -> std::string_view {
    switch (c) {
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default: return "\\\\";
    }
  });
}

TargetOutput emit_java_properties(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  // The callback returns success on every path, so the cast drops no error of its own.
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    std::string text;
    text.reserve(64 + 64 * sources.messages.size());
    text.append("# ").append(header).append("\n\n");
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        if (target.include_comments && entry.comment) {
          append_hash_comment(text, "", *entry.comment, CommentCharacters::Any);
        }
        const std::string value = write_icu_v1_message(entry.pattern, entry, locale, target, written);
        append_properties_key(text, entry.key);
        text += " = ";
        append_properties_value(text, value);
        text += '\n';
      }
    }
    // Warnings from writing the values are gathered in their own list and join the locale's list
    // once, after the loop.
    made.listed.append(std::move(written));
    // Resource bundles separate the parts of a locale with underscores, so "pt-BR" gives
    // messages_pt_BR.properties.
    made.files.push_back(
        EmittedFile{concat({"messages_", replace_char_with(locale, '-', "_"), ".properties"}), std::move(text)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
