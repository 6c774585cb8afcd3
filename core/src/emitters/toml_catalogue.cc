/*
 * Writes one TOML file per locale, with a "key = value" line for each flattened entry and the
 * translator's comment above it where comments are wanted. Entries are written straight into one
 * buffer, and KeyedLines remembers which range belongs to which key, so that a repeated key can be
 * settled without rewriting text. The header and the surviving ranges are then joined into the
 * file. Keys and values share one string escaper.
 */
#include "emitters/toml_catalogue.h"

#include <cstdio>

#include "emitters/hash_comments.h"
#include "emitters/icu.h"
#include "emitters/shared.h"
#include "model/utf8.h"
#include "writers/toml_writer.h"

namespace lingrove {
namespace {

// The lines of one locale's file, each key's lines (comment and "key = value") kept as one range
// of a single buffer. TOML forbids a key twice in a table: a later entry with the same key takes
// the first one's place, its lines appended to the buffer and the range moved to them.
class KeyedLines {
 public:
  // The sizes are only guesses to save reallocations; a message may flatten into several entries.
  explicit KeyedLines(std::size_t expected) {
    ranges_.reserve(expected);
    index_.reserve(expected);
    text_.reserve(64 * expected);
  }

  std::string& text() { return text_; }
  std::size_t mark() const { return text_.size(); }

  // `start` must be the mark() taken before the entry's first byte, and the entry must be fully
  // written by now, since the range ends at the buffer's current end.
  void close(std::string_view key, std::size_t start) {
    auto [slot, inserted] = index_.try_emplace(std::string(key), ranges_.size());
    if (inserted) {
      ranges_.push_back({start, text_.size()});
    } else {
      // With a at 0 to 10, b at 10 to 20 and a again at 20 to 30, the ranges become 20 to 30, then
      // 10 to 20. The first ten bytes stay in the buffer but are not copied out.
      ranges_[slot] = {start, text_.size()};
      moved_ = true;
    }
  }

  // The lines in key order, appended to `out`.
  void append_to(std::string& out) const {
    // With no key repeated, the ranges cover the buffer in order, so one copy gives the same text.
    if (!moved_) {
      out += text_;
      return;
    }
    for (const auto& [start, end] : ranges_) out.append(text_, start, end - start);
  }

 private:
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  OrderedMap<std::size_t> index_;
  bool moved_ = false;
};

}  // namespace

void append_toml_basic_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the `c < 0x20`
    // test below; unsigned, they are copied as they are.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // TOML forbids every other control character raw.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string toml_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_toml_basic_string(out, text);
  return out;
}

TargetOutput emit_toml(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  const std::string header = generated_by_header();
  for (const auto& [locale_id, sources] : project.locales) {
    const std::string locale = locale_id.to_string();
    // Kept apart from `diagnostics` and added after the loop, so these follow what the flattener
    // reported during it.
    std::vector<Diagnostic> written;
    KeyedLines lines(sources.messages.size());
    std::string& text = lines.text();
    EntryFlattener flattener(sources, target, ".", locale, diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        // Taken before the comment, so that a comment moves or disappears together with its key.
        const std::size_t start = lines.mark();
        if (target.include_comments && entry.comment) {
          const std::string_view comment = trim_unicode_white_space(*entry.comment);
          if (!comment.empty()) append_hash_comment(text, "", comment, CommentCharacters::NoControl);
        }
        const std::string value = write_icu_v1_message(entry.pattern, entry, locale, target, written);
        // In TOML an unquoted dot separates nested tables, while a quoted key is one name whatever
        // it holds.
        if (is_bare_toml_key(entry.key)) {
          text += entry.key;
        } else {
          append_toml_basic_string(text, entry.key);
        }
        text += " = ";
        append_toml_basic_string(text, value);
        text += '\n';
        lines.close(entry.key, start);
      }
    }
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(written.begin()),
                       std::make_move_iterator(written.end()));
    std::string file;
    file.reserve(header.size() + text.size() + 8);
    file.append("# ").append(header).append("\n\n");
    lines.append_to(file);
    output.files.push_back(EmittedFile{locale + ".toml", std::move(file)});
  }
  return output;
}

}  // namespace lingrove
