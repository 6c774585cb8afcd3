/*
 * Builds one strings.xml per locale for the Compose reader, going through the shared Android entry
 * writer. Resource names are settled once for the whole project, then each locale fills its own
 * layout, entry by entry, and hands over the finished text as a file. Plural selects take the
 * plurals form here whatever the target's plural style.
 */
#include "emitters/platform/android.h"
#include "emitters/key_names.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {

TargetOutput emit_compose_resources(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string header = concat({" ", generated_by_header(), " "});
  // Generated accessors are named after the resources, so a key keeps its name in every locale.
  const KeyNameTable names =
      build_key_names(project, target, "_", android_resource_name, "Compose resource identifier", diagnostics);
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    XmlLayout w;
    w.reserve(128 + sources.messages.size() * 160);
    start_android_document(w, header);
    DiagnosticList written;
    AndroidEntryScratch scratch;
    KeyNameCursor names_of_locale(names);
    for_each_entry_once(sources, target, "_", locale, made.diagnostics, [&](const FlatEntry& entry) {
      XmlEntryCleaner cleaner(target, locale, written);
      // With the Compose reader the entry writer neither adds quotes around spaces nor doubles
      // percent signs, so "50%" stays "50%" even beside a placeholder.
      const AndroidEntryContext context{target, locale, written, AndroidReader::Compose, cleaner, scratch};
      cleaner.begin(entry);
      if (target.include_comments && entry.comment) {
        // Borrows the buffer the entry's text is rendered into, so the comment must be written out
        // before write_android_entry clears it.
        std::string& comment = scratch.text;
        comment.assign(trim_unicode_white_space(*entry.comment));
        cleaner.clean(comment);
        // Tested after trimming and cleaning, since either can leave nothing to write.
        if (!comment.empty()) {
          std::string& line = scratch.comment;
          line.assign(" ");
          append_sanitized_xml_comment(line, comment);
          line += ' ';
          write_android_comment(w, line);
        }
      }
      write_android_entry(w, names_of_locale[entry.key], entry, context);
    });
    // Moved only after the last entry, because the cleaner and the context report into this list
    // throughout the loop.
    made.listed.append(std::move(written));
    end_android_document(w);
    std::string contents = w.take();
    made.files.push_back(EmittedFile{
        std::filesystem::path(android_values_dir(locale_id, project.source_locale, AndroidReader::Compose)) /
            "strings.xml",
        std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
