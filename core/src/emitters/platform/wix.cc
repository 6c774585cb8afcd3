/*
 * Writes one WiX localization file, locale.wxl, for each locale of a project. String Ids are fixed
 * for the whole project first, then each locale's entries are rendered, cleaned and laid out as
 * String elements under one root. The finished text must pass a UTF-8 check before it becomes an
 * output file.
 */
#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_layout.h"
#include "emitters/xml_text.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"

namespace lingrove {

// Keeps dots and underscores as they are: app.title stays the same, while 2fa-code becomes
// _2fa_code.
std::string wix_string_id(std::string_view key) { return name_from_key(key, "._"); }

Result<TargetOutput> emit_wix_wxl(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  // Escaped once here for all locales, since w.comment is handed text that is already escaped, as
  // it is for entry comments below.
  const std::string header = escape_xml_text(concat({" ", generated_by_header(), " "}));
  // The installer looks strings up by Id in whichever culture it builds.
  const KeyNameTable ids = build_key_names(project, target, ".", wix_string_id, "WiX String Id", diagnostics);
  // A locale whose text fails the UTF-8 check returns an error, and the macro then ends the whole
  // emit with it.
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    // Laid out as the XML writer indents, two spaces a level.
    XmlLayout w;
    w.reserve(256 + sources.messages.size() * 144);
    w.declaration();
    w.newline();
    w.comment(header);
    w.newline();
    w.start("WixLocalization", {{"Culture", locale}, {"xmlns", "http://wixtoolset.org/schemas/v4/wxl"}});
    DiagnosticList written;
    KeyNameCursor ids_of_locale(ids);
    XmlCommentScratch comment;
    std::string text;
    for_each_entry_once(sources, target, ".", locale, made.diagnostics, [&](const FlatEntry& entry) {
      XmlEntryCleaner cleaner(target, locale, written);
      cleaner.begin(entry);
      if (target.include_comments && entry.comment) {
        if (const std::string_view line = comment.escaped_line(*entry.comment, cleaner); !line.empty()) {
          w.raw("\n  ");
          w.comment(line);
        }
      }
      render_with_default_variant_into(text, entry, target, locale, written, append_pattern_wix);
      cleaner.clean(text);
      // The element the writer's empty_element would write, its attributes escaped in place.
      w.raw("\n  <String Id=\"");
      w.attribute_value(ids_of_locale[entry.key]);
      w.raw("\" Value=\"");
      w.attribute_value(text);
      w.raw("\"/>");
    });
    made.listed.append(std::move(written));
    // The String elements are written raw, with their own line breaks and indent, and the root is
    // closed the same way.
    w.raw("\n</WixLocalization>");
    std::string contents = w.take();
    // Runs over the whole file, so keys, comments and values are all covered by one pass. The
    // error carries the byte offset of the first bad sequence, and no file is added for this
    // locale.
    if (const std::optional<std::size_t> bad = find_invalid_utf8(contents)) return xml_text_error(*bad);
    contents += '\n';
    made.files.push_back(EmittedFile{locale + ".wxl", std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
