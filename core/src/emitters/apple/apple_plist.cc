// The property-list target and the property-list document the stringsdict files share.
#include <optional>
#include <utility>

#include "emitters/apple/apple.h"
#include "emitters/renderers.h"
#include "emitters/xml_text.h"
#include "model/utf8.h"
#include "writers/xml_writer.h"

namespace lingrove {
namespace {

// Starts a line indented by `depth` tabs. The feed comes before the line, not after it, so nothing
// trails the last tag written.
void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth, '\t');
}

// The dictionary from its start tag on; the caller has placed that tag's line.
void write_dictionary(std::string& out, const PlistDictionary& dictionary, std::size_t depth) {
  // An empty dictionary is one self-closing tag, at the top level as well as nested;
  // StreamedDictionary::finish has to make the same choice.
  if (dictionary.empty()) {
    out += "<dict/>";
    return;
  }
  out += "<dict>";
  for (const auto& [key, value] : dictionary) {
    new_line(out, depth + 1);
    out += "<key>";
    append_escaped_xml_text(out, key);
    out += "</key>";
    new_line(out, depth + 1);
    if (const auto* text = std::get_if<std::string>(&value.value)) {
      out += "<string>";
      append_escaped_xml_text(out, *text);
      out += "</string>";
    } else {
      // The nested start tag already stands on a line of depth + 1, so passing that depth lines
      // its end tag up with it.
      write_dictionary(out, std::get<PlistDictionary>(value.value), depth + 1);
    }
  }
  new_line(out, depth);
  out += "</dict>";
}

// Estimates the room for reserve(), not the exact length. The 32 is the markup of a string member
// one level deep: 7 for the feed, tab and <key>, 6 for </key>, 10 for the feed, tab and <string>,
// 9 for </string>. Escapes and deeper indentation come on top, and the string then simply grows.
std::size_t text_size(const PlistDictionary& dictionary) {
  std::size_t size = 0;
  for (const auto& [key, value] : dictionary) {
    size += key.size() + 32;
    if (const auto* text = std::get_if<std::string>(&value.value)) {
      size += text->size();
    } else {
      size += text_size(std::get<PlistDictionary>(value.value));
    }
  }
  return size;
}

// The header goes into the XML comment as it is, so it must not contain "--". The text ends with a
// line feed, which puts the root dictionary's tag on a line of its own.
void start_document(std::string& out, std::string_view header) {
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out.append("<!-- ").append(header).append(" -->\n");
  out += "<plist version=\"1.0\">\n";
}

// Checks the whole document once, so keys, texts and header are all covered whichever way the body
// was written. The reported byte counts from the start of the document, prologue included, not
// from the start of the bad text.
Result<std::string> end_document(std::string out) {
  out += "\n</plist>";
  if (const auto bad = find_invalid_utf8(out)) {
    return CoreError::plist("invalid UTF-8 at byte " + std::to_string(*bad) + " of the property list");
  }
  return out;
}

// A top-level dictionary of strings written as its members come, for a locale whose keys are all
// distinct: what write_dictionary writes for the same members, without holding them.
class StreamedDictionary {
 public:
  // Keeps a reference, so `out` must outlive this object. Ten expected members reserve 10 * 96 +
  // 64 = 1024 bytes beyond what is already there; a wrong guess costs only memory or a
  // reallocation.
  StreamedDictionary(std::string& out, std::size_t expected_members) : out_(out) {
    out_.reserve(out_.size() + expected_members * kBytesPerMember + 64);
  }

  void add(std::string_view key, std::string_view text) {
    // The start tag waits for the first member, since an empty dictionary is written as <dict/>
    // instead.
    if (empty_) out_ += "<dict>";
    empty_ = false;
    out_ += "\n\t<key>";
    append_escaped_xml_text(out_, key);
    out_ += "</key>\n\t<string>";
    append_escaped_xml_text(out_, text);
    out_ += "</string>";
  }

  // Call once, after the last add and before end_document, which appends </plist> behind it.
  void finish() { out_ += empty_ ? "<dict/>" : "\n</dict>"; }

 private:
  static constexpr std::size_t kBytesPerMember = 96;
  std::string& out_;
  bool empty_ = true;
};

}  // namespace

Result<std::string> write_apple_plist_document(const PlistDictionary& dictionary, std::string_view header) {
  std::string out;
  out.reserve(text_size(dictionary) + header.size() + 256);
  start_document(out, header);
  write_dictionary(out, dictionary, 0);
  return end_document(std::move(out));
}

// The members are copied unescaped, so the caller must have escaped them already. Empty members
// would give a start and an end tag on two lines, not the <dict/> of write_apple_plist_document.
Result<std::string> apple_plist_document_of_members(std::string_view members, std::string_view header) {
  std::string out;
  out.reserve(members.size() + header.size() + 256);
  start_document(out, header);
  out += "<dict>";
  out += members;
  out += "\n</dict>";
  return end_document(std::move(out));
}

Result<TargetOutput> emit_apple_plist(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = start_apple_output(project, target);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    AppleRenderContext context;
    context.target = &target;
    const std::string locale = locale_id.to_string();
    // A view of the local string above, which therefore has to stay unchanged while the context is
    // in use.
    context.locale = locale;
    // A key met twice keeps its first place and takes the later text, which needs the members
    // held until the end; otherwise they go straight into the document.
    const bool repeated = has_repeated_entry_keys(sources, ".");
    PlistDictionary dictionary;
    std::string document;
    std::optional<StreamedDictionary> streamed;
    const std::string header = generated_by_header();
    // Each entry's text, rendered into the buffer of the one before.
    std::string text;
    if (repeated) {
      // Only a starting size: one message can flatten into several entries.
      dictionary.reserve(sources.messages.size());
    } else {
      start_document(document, header);
      streamed.emplace(document, sources.messages.size());
    }
    for_each_apple_entry(sources, target, locale, made.listed, [&](const FlatEntry& entry, DiagnosticSink warnings) {
      warn_lost_comment(entry, target, locale, warnings);
      // Must come before rendering: it renumbers the variables for this entry, and
      // append_runs_apple reads them from context.data.
      context.reset(entry);
      text.clear();
      if (const std::optional<SplitSelect> split = split_first_select(entry.pattern)) {
        // The property list has no plural rules here, so the select shrinks to its default
        // variant, written between the elements before and after it.
        warn_default_variant(*split->select, entry, target, locale, warnings);
        append_runs_apple(text, default_variant_runs(*split), target, locale, entry, warnings, context.data);
      } else {
        const PatternRun runs[] = {entry.pattern};
        append_runs_apple(text, runs, target, locale, entry, warnings, context.data);
      }
      // Cleaning works on the finished text and before add() or write_dictionary escapes it, so it
      // sees the characters themselves and not their escapes.
      XmlEntryCleaner cleaner(target, locale, warnings);
      cleaner.begin(entry);
      cleaner.clean(text);
      if (streamed) {
        streamed->add(entry.key, text);
      } else {
        // The text is copied, not moved, because the next entry renders into the same buffer.
        dictionary.insert_or_assign(entry.key, PlistValue{text});
      }
    });
    if (streamed) {
      streamed->finish();
      // From here on the streamed writer must not be used: its target has been moved through
      // end_document and assigned back.
      LINGROVE_TRY_ASSIGN(document, end_document(std::move(document)));
    } else {
      LINGROVE_TRY_ASSIGN(document, write_apple_plist_document(dictionary, header));
    }
    made.files.push_back(EmittedFile{std::filesystem::path(locale + ".lproj") / "Localizable.plist",
                                       std::move(document)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
