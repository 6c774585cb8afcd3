#include "emitters/default_variant.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/key_names.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "writers/json_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The first text of a member that is not valid UTF-8, as the error to_pretty_json gives for it.
void check_member_text(std::string_view text, std::optional<CoreError>& error) {
  if (error || is_ascii(text)) return;
  if (const std::optional<std::size_t> bad = find_invalid_utf8(text)) {
    error = CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of '" + to_utf8_lossy(text) + "'");
  }
}

// Whether every member key of the locale is met once, so that the members can be written as they
// come: no two entries share a key, no key starts with "_", as the header's and the comments' keys
// do, and no entry is keyed "lingrove", whose comment's key would be the header's.
bool members_written_in_order(const LocaleSources& sources) {
  for (const auto& [id, message] : sources.messages) {
    if ((!id.empty() && id.front() == '_') || id == "lingrove") return false;
  }
  return !has_repeated_keys(sources, ".");
}

}  // namespace

Result<TargetOutput> emit_resjson(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                 LocaleOutput& made) -> Result<void> {
    std::string comment_key;
    const std::string locale = locale_id.to_string();
    if (members_written_in_order(sources)) {
      // The members go straight to the writer, in the order and with the texts the map would
      // hold; the warnings of rendering follow those of flattening the locale.
      PrettyJsonWriter writer;
      writer.buffer().reserve(64 + sources.messages.size() * 128);
      writer.begin_object();
      std::optional<CoreError> error;
      const auto member = [&](std::string_view key, std::string_view value) {
        check_member_text(key, error);
        check_member_text(value, error);
        writer.key(key);
        writer.string_value(value);
      };
      member("_lingrove.comment", generated_by_header());
      DiagnosticList written;
      EntryFlattener flattener(sources, target, ".", locale, made.diagnostics);
      std::string text;
      const auto messages = sources.messages.begin();
      for (std::size_t i = 0; i < sources.messages.size(); ++i) {
        if (i + kPatternLookahead < sources.messages.size()) prefetch_message_value(messages[i + kPatternLookahead].second);
        for (const FlatEntry& entry : flattener.flatten(messages[i].second)) {
          render_with_default_variant_into(text, entry, target, locale, written, append_pattern_plain);
          member(entry.key, text);
          if (target.include_comments && entry.comment) {
            const std::string_view comment = trim_unicode_white_space(*entry.comment);
            if (!comment.empty()) {
              comment_key.assign("_").append(entry.key).append(".comment");
              member(comment_key, comment);
            }
          }
        }
      }
      made.listed.append(std::move(written));
      if (error) return std::move(*error);
      writer.end_object();
      std::string contents = writer.take();
      contents += '\n';
      made.files.push_back(EmittedFile{std::filesystem::path(locale) / "resources.resjson", std::move(contents)});
      return {};
    }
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
