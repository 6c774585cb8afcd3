/*
 * Writes one flat TOML document per locale: a header comment, then an optional comment and a "key
 * = value" line for each flattened entry. Values are rendered to ICU v1 text and then quoted as
 * basic strings; keys are quoted the same way when they cannot stand bare. All lines go into the
 * one buffer owned by KeyedText, which is told where each entry begins and which key it has.
 */
#include "emitters/text/toml_catalogue.h"

#include "emitters/text/hash_comments.h"
#include "emitters/icu_fluent/icu.h"
#include "emitters/shared.h"
#include "model/byte_scan.h"
#include "model/utf8.h"
#include "writers/toml_writer.h"

namespace lingrove {
void append_toml_basic_string(std::string& out, std::string_view text) {
  out += '"';
  char unicode[] = "\\u00XX";
  append_escaping<0x20, '"', '\\', '\x7F'>(out, text, [&unicode](char ch) -> std::string_view {
    switch (ch) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\r': return "\\r";
      default: {
        // TOML forbids every other control character raw.
        constexpr char kHex[] = "0123456789ABCDEF";
        const auto c = static_cast<unsigned char>(ch);
        unicode[4] = kHex[c >> 4];
        unicode[5] = kHex[c & 0xF];
        return unicode;
      }
    }
  });
  out += '"';
}

std::string toml_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_toml_basic_string(out, text);
  return out;
}

TargetOutput emit_toml(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    // TOML rejects a document that defines a key twice, so the buffer learns up front whether the
    // locale repeats an entry key.
    KeyedText lines(has_repeated_entry_keys(sources, "."), sources.messages.size(), 112);
    std::string& text = lines.buffer();
    text.append("# ").append(header).append("\n\n");
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        // Marked before the comment is written, so that the range closed below covers the comment
        // together with its line.
        const std::size_t start = lines.mark();
        if (const auto comment = trimmed_comment(entry, target)) {
          append_hash_comment(text, "", *comment, CommentCharacters::NoControl);
        }
        const std::string value = write_icu_v1_message(entry.pattern, entry, locale, target, written);
        // A bare dotted key would be read as nested tables; quoted, "app.title" stays one flat
        // key.
        if (is_bare_toml_key(entry.key)) {
          text += entry.key;
        } else {
          append_toml_basic_string(text, entry.key);
        }
        text += " = ";
        append_toml_basic_string(text, value);
        text += '\n';
        lines.close(entry.key, start);
      }
    }
    made.listed.append(std::move(written));
    std::string file = lines.take();
    made.files.push_back(EmittedFile{locale + ".toml", std::move(file)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
