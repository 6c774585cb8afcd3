#include "emitters/react_intl.h"

#include "emitters/icu.h"
#include "emitters/shared.h"
#include "emitters/web_support.h"
#include "writers/json_writer.h"

namespace lingrove {

Result<TargetOutput> emit_react_intl_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  std::vector<Diagnostic> written;
  for (const auto& [locale_id, sources] : project.locales) {
    const std::string locale = locale_id.to_string();
    // Each descriptor's members as JSON text, so that a later entry of the same id replaces the
    // earlier one in place.
    OrderedMap<std::string> members;
    members.reserve(sources.messages.size());
    EntryFlattener flattener(sources, target, ".", locale, output.diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        // FormatJS reads "<" followed by a letter as a rich-text tag.
        const std::string icu = write_icu_v1_message(entry.pattern, entry, locale, target, written);
        std::string object = "{\n    \"defaultMessage\": ";
        append_json_string(object, quote_icu_angles(icu));
        if (auto description = trimmed_comment(entry, target.include_comments)) {
          object += ",\n    \"description\": ";
          append_json_string(object, *description);
        }
        object += "\n  }";
        members.insert_or_assign(entry.key, std::move(object));
      }
    }
    append_diagnostics(output.diagnostics, written);
    // A message keyed "$comment" takes the header's place.
    std::string file = "{\n  \"$comment\": ";
    if (const std::string* own = members.find(std::string_view("$comment"))) {
      file += *own;
    } else {
      append_json_string(file, header);
    }
    for (const auto& [key, object] : members) {
      if (key == "$comment") continue;
      file += ",\n  ";
      append_json_string(file, key);
      file += ": ";
      file += object;
    }
    file += "\n}\n";
    output.files.push_back(EmittedFile{locale + ".json", std::move(file)});
  }
  return output;
}

}  // namespace lingrove
