#include "emitters/default_variant.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/key_names.h"
#include "model/utf8.h"

namespace lingrove {

Result<TargetOutput> emit_resjson(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                 LocaleOutput& made) -> Result<void> {
    std::string comment_key;
    const std::string locale = locale_id.to_string();
    // A key met again keeps its first position and takes the later text.
    OrderedMap<std::string> members;
    members.reserve(sources.messages.size() * 2 + 1);
    std::size_t size = 0;
    auto insert = [&](std::string_view key, std::string value) {
      size += key.size() + value.size();
      members.insert_or_assign(std::string(key), std::move(value));
    };
    insert("_lingrove.comment", generated_by_header());
    // The warnings of rendering follow those of flattening the locale.
    DiagnosticList written;
    EntryFlattener flattener(sources, target, ".", locale, made.diagnostics);
    // The map of a large locale is larger than the caches: the slots of a message's keys (its
    // value's, its attributes', their comments') are fetched a few messages before they are filed.
    constexpr std::size_t kLookahead = 4;
    std::string ahead;
    const auto prefetch_key = [&](std::string_view key, bool comment) {
      members.prefetch(key);
      if (!comment) return;
      ahead.assign("_").append(key).append(".comment");
      members.prefetch(std::string_view(ahead));
    };
    for (std::size_t i = 0; i < sources.messages.size(); ++i) {
      if (i + kLookahead < sources.messages.size()) {
        const auto& [id, message] = sources.messages.begin()[i + kLookahead];
        const bool comment = target.include_comments && message.comment;
        prefetch_key(id, comment);
        std::string key;
        for (const auto& [name, pattern] : message.attributes) {
          key.assign(id).append(".").append(name);
          prefetch_key(key, comment);
        }
      }
      for (const FlatEntry& entry : flattener.flatten(sources.messages.begin()[i].second)) {
        insert(entry.key, render_with_default_variant(entry, target, locale, written, render_pattern_plain));
        if (target.include_comments && entry.comment) {
          const std::string_view comment = trim_unicode_white_space(*entry.comment);
          if (!comment.empty()) {
            comment_key.assign("_").append(entry.key).append(".comment");
            insert(comment_key, std::string(comment));
          }
        }
      }
    }
    made.listed.append(std::move(written));
    Result<std::string> json = to_pretty_json(members, size);
    if (!json) return json.error();
    std::string contents = std::move(json).value();
    contents += '\n';
    made.files.push_back(EmittedFile{std::filesystem::path(locale) / "resources.resjson", std::move(contents)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
