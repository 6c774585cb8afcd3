/*
 * Turns each locale's messages into a nested JSON file whose texts mark placeholders as {{name}}.
 * Every flattened entry is rendered into a reused string, its key is split into a path, and the
 * pair goes into a key tree that is written out once the walk is finished. What the format cannot
 * hold, translator comments and selectors, is reported as warnings through the walk's sink.
 */
#include "emitters/web/angular_translate.h"

#include <vector>

#include "emitters/key_tree.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/web/web_support.h"

namespace lingrove {
namespace {

void append_braced(std::string& out, std::string_view name) {
  out += "{{";
  out += name;
  out += "}}";
}

void render_angular_into(std::string& out, std::span<const PatternElement> elements) {
  render_reduced(
      elements, [&](std::string_view text) { out += text; }, [&](std::string_view name) { append_braced(out, name); });
}

}  // namespace

std::string render_angular_message(std::span<const PatternElement> elements) {
  std::string out;
  render_angular_into(out, elements);
  return out;
}

Result<TargetOutput> emit_angular_translate_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  const std::string_view display = target_format_display_name(target.format);
  // The callback changes only its own locals and `made`, so one locale's work does not touch
  // another's results.
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    std::vector<std::string_view> path;
    const std::string locale = locale_id.to_string();
    KeyTree tree;
    tree.reserve(locale_entry_count(sources));
    tree.reserve_texts(sources.messages.size() * 64);
    std::string value;
    LocaleEntryWalk walk(sources, target, ".", locale, made.listed);
    const DiagnosticSink written = walk.written();
    // The loop runs by index so that it can name the message kKeyTreeLookahead places ahead; the
    // check below skips this near the end, where there is none.
    for (std::size_t i = 0; i < sources.messages.size(); ++i) {
      if (i + kKeyTreeLookahead < sources.messages.size()) {
        tree.prefetch_top(sources.messages.begin()[i + kKeyTreeLookahead].first);
      }
      for (const FlatEntry& entry : walk.entries(sources.messages.begin()[i].second)) {
        // The warning appears only if comments were asked for; with them off, nothing requested is
        // lost.
        if (target.include_comments && entry.comment) {
          push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedComment,
                             {"translator comment on '", entry.key, "' is omitted in ", display, " JSON map"});
        }
        // Rendering appends, so without this the text would begin with the previous entry's.
        value.clear();
        // A true result means a selector was reduced to one variant, which the user is told about.
        if (render_with_first_select_reduced(entry.pattern, [&](std::span<const PatternElement> elements) {
              render_angular_into(value, elements);
            })) {
          push_unsupported_selector_warning(written, target, locale, entry);
        }
        split_locale_key_path(entry.key, sources, path);
        tree.insert(entry.key, path, value);
      }
    }
    walk.finish();
    made.files.push_back(nested_json_file(tree, header, locale, made.sink, made.locale));
    return {};
  }));
  return output;
}

}  // namespace lingrove
