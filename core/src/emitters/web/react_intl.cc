/*
 * Writes one flat JSON object per locale, mapping each entry's key to an object with its ICU text
 * and, if there is one, its comment. A pattern is rendered to ICU text, then has its angle
 * brackets quoted, and is last escaped for JSON, each step reading the result of the one before.
 * Keys are passed on whole, not split at dots.
 */
#include "emitters/web/react_intl.h"

#include "emitters/web/flat_json.h"
#include "emitters/icu_fluent/icu.h"
#include "emitters/shared.h"
#include "emitters/web/web_support.h"
#include "writers/json_writer.h"

namespace lingrove {

Result<TargetOutput> emit_react_intl_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    // Rendering warnings are gathered apart and appended after the loop, so they follow those the
    // flattener puts in `made.listed`.
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    const std::string locale = locale_id.to_string();
    // A message keyed "$comment" replaces the header in place.
    FlatJsonObject members(sources.messages.size() + 1);
    members.add_string("$comment", header);
    // Reused from entry to entry.
    std::string icu;
    std::string quoted;
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        // FormatJS reads "<" followed by a letter as a rich-text tag.
        icu.clear();
        append_icu_v1_message(icu, entry.pattern, entry, locale, target, written);
        quoted.clear();
        append_icu_quoting_angles(quoted, icu);
        // The value is built in place through this reference, so end_value() must come before the
        // next member begins.
        std::string& object = members.begin_value(entry.key);
        object += "{\n    \"defaultMessage\": ";
        append_json_string(object, quoted);
        if (auto description = trimmed_comment(entry, target.include_comments)) {
          object += ",\n    \"description\": ";
          append_json_string(object, *description);
        }
        object += "\n  }";
        members.end_value();
      }
    }
    made.listed.append(std::move(written));
    made.files.push_back(EmittedFile{locale + ".json", members.take_file()});
    return {};
  }));
  return output;
}

}  // namespace lingrove
