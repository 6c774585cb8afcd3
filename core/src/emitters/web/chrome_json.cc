/*
 * Writes one messages.json per locale in the layout Chrome extensions load. Each flattened entry
 * becomes a member under a name folded to the allowed characters, and its text is rendered first,
 * because rendering also collects the placeholder names that the member lists after it. The member
 * is then laid out by hand inside FlatJsonObject's buffer, which settles repeated names. The
 * numbers in the placeholders come from the order of first use.
 */
#include "emitters/web/chrome_json.h"

#include <algorithm>

#include "emitters/web/flat_json.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/web/web_support.h"
#include "model/utf8.h"
#include "writers/json_writer.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A placeholder's name: the member-name characters, ASCII lower case.
std::string placeholder_name(std::string_view name) {
  std::string out;
  append_chrome_name(out, name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_placeholder(std::string_view name, std::string& out, std::vector<std::string>& placeholders) {
  // The list holds the lower-case name and the text the upper-case one: "userName" is listed as
  // "username" and written $USERNAME$. Chrome matches the two without regard to case.
  std::string lower = placeholder_name(name);
  out += '$';
  for (char c : lower) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += '$';
  // A name used again adds no second entry, so the positions, and with them the $1, $2 numbers,
  // stay those of first use.
  if (std::find(placeholders.begin(), placeholders.end(), lower) == placeholders.end()) {
    placeholders.push_back(std::move(lower));
  }
}

void append_dollars_doubled(std::string& out, std::string_view text) {
  // A single dollar would start a placeholder or a substitution, so "$5" is written "$$5".
  append_replacing_stop_bytes<'$'>(out, text, [](char) -> std::string_view { return "$$"; });
}

}  // namespace

void append_chrome_name(std::string& out, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    // An underscore is not tested for here; it falls through and is replaced by itself.
    if (is_ascii_alnum(c) || c == '@') {
      out += c;
      ++i;
      continue;
    }
    out += '_';
    // A non-ASCII character counts as one.
    const auto lead = static_cast<unsigned char>(c);
    // The lead byte gives the character's length, so a two-byte letter is skipped whole and leaves
    // one underscore. If the text ends inside a character, `i` passes the size and the loop stops.
    i += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  }
}

void render_chrome_message(std::span<const PatternElement> elements, std::string& out,
                           std::vector<std::string>& placeholders) {
  render_reduced(
      elements, [&](std::string_view text) { append_dollars_doubled(out, text); },
      [&](std::string_view name) { append_placeholder(name, out, placeholders); });
}

Result<TargetOutput> emit_chrome_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    std::vector<std::string> placeholders;
    std::string text;
    std::string name;
    const std::string locale = locale_id.to_string();
    std::string directory = locale;
    // Chrome's folder names use underscores, so "pt-BR" becomes "pt_BR"; `locale` keeps its dash
    // for the walk and the warnings.
    std::replace(directory.begin(), directory.end(), '-', '_');
    // One more than the messages, for the header member.
    FlatJsonObject members(sources.messages.size() + 1);
    {
      PrettyJsonWriter writer;
      writer.begin_object();
      writer.key("message");
      // Chrome requires "message" in every entry, so it is present though empty, and the header
      // text goes into the description.
      writer.string_value("");
      writer.key("description");
      writer.string_value(header);
      writer.end_object();
      members.add_object(kChromeHeaderMember, writer.take());
    }
    LocaleEntryWalk walk(sources, target, "_", locale, made.listed);
    const DiagnosticSink written = walk.written();
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : walk.entries(message)) {
        name.clear();
        append_chrome_name(name, entry.key);
        text.clear();
        // Numbering starts again at $1 for each entry, so names must not carry over from the one
        // before.
        placeholders.clear();
        if (render_with_first_select_reduced(entry.pattern, [&](std::span<const PatternElement> elements) {
              render_chrome_message(elements, text, placeholders);
            })) {
          push_unsupported_selector_warning(written, target, locale, entry);
        }
        // The member's object, laid out as the pretty writer lays it out one level down.
        std::string& out = members.begin_value(name);
        // `out` is the whole file's text, not just this value, so it may only be appended to until
        // end_value() records the value's size.
        out += "{\n    \"message\": ";
        append_json_string(out, text);
        if (auto description = trimmed_comment(entry, target.include_comments)) {
          out += ",\n    \"description\": ";
          append_json_string(out, *description);
        }
        if (!placeholders.empty()) {
          out += ",\n    \"placeholders\": {";
          for (std::size_t i = 0; i < placeholders.size(); ++i) {
            out += i == 0 ? "\n      " : ",\n      ";
            append_json_string(out, placeholders[i]);
            out += ": {\n        \"content\": \"$";
            // The first name used gets "$1", the first substitution the caller passes, so
            // arguments must be given in that order.
            out += std::to_string(i + 1);
            out += "\"\n      }";
          }
          out += "\n    }";
        }
        out += "\n  }";
        members.end_value();
      }
    }
    walk.finish();
    made.files.push_back(EmittedFile{"_locales/" + directory + "/messages.json", members.take_file()});
    return {};
  }));
  return output;
}

}  // namespace lingrove
