#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/text_helpers.h"
#include "emitters/xml_text.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"

namespace lingrove {

std::string wix_string_id(std::string_view key) { return name_from_key(key, "._"); }

Result<TargetOutput> emit_wix_wxl(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string header = escape_xml_text(concat({" ", generated_by_header(), " "}));
  // The installer looks strings up by Id in whichever culture it builds.
  const KeyNameTable ids = build_key_names(project, target, ".", wix_string_id, "WiX String Id", diagnostics);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    XmlWriter writer(' ', 2);
    writer.reserve(256 + sources.messages.size() * 144);
    writer.declaration();
    writer.comment(header);
    writer.start_element("WixLocalization", {{"Culture", locale}, {"xmlns", "http://wixtoolset.org/schemas/v4/wxl"}});
    DiagnosticList written;
    KeyNameCursor ids_of_locale(ids);
    XmlCommentScratch comment;
    std::string text;
    std::string id;
    std::string value;
    for_each_entry_once(sources, target, ".", locale, made.diagnostics, [&](const FlatEntry& entry) {
      XmlEntryCleaner cleaner(target, locale, written);
      cleaner.begin(entry);
      if (target.include_comments && entry.comment) {
        if (const std::string_view line = comment.escaped_line(*entry.comment, cleaner); !line.empty()) {
          writer.comment(line);
        }
      }
      render_with_default_variant_into(text, entry, target, locale, written, append_pattern_wix);
      cleaner.clean(text);
      // The element empty_element would write, its attributes escaped as it escapes them, in one step.
      id.clear();
      append_escaped_xml_attribute(id, ids_of_locale[entry.key]);
      value.clear();
      append_escaped_xml_attribute(value, text);
      writer.element_markup({"<String Id=\"", id, "\" Value=\"", value, "\"/>"});
    });
    made.listed.append(std::move(written));
    writer.end_element("WixLocalization");
    std::string contents = writer.take();
    if (const std::optional<std::size_t> bad = find_invalid_utf8(contents)) return xml_text_error(*bad);
    contents += '\n';
    made.files.push_back(EmittedFile{locale + ".wxl", std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
