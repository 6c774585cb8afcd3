#include "importers/rendering.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>

#include "emitters/icu_fluent/fluent.h"
#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/shared.h"
#include "emitters/shared_flat_cache.h"
#include "importers/ascii.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

TargetConfig source_target(std::string id, TargetFormat format, bool include_comments) {
  TargetConfig target;
  target.id = std::move(id);
  target.format = format;
  target.output = "locales";
  target.plural_style = AndroidPluralStyle::Icu;
  target.include_comments = include_comments;
  return target;
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace

TargetConfig mf2_source_target(bool include_comments) {
  return source_target("mf2_source", TargetFormat::IcuV2, include_comments);
}

TargetConfig fluent_source_target(bool include_comments) {
  return source_target("fluent_source", TargetFormat::Fluent, include_comments);
}

namespace {

// The bytes a key keeps as they are: ASCII letters and digits, '-', '.' and '_'.
constexpr std::array<bool, 256> kKeptKeyBytes = [] {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 256; ++c) {
    kept[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                        c == '-' || c == '.' || c == '_';
  }
  return kept;
}();

bool mf2_key_char(char c) { return kKeptKeyBytes[static_cast<unsigned char>(c)]; }

// Steps `pos` over the character there (one byte of an ill-formed sequence).
void skip_character(std::string_view text, std::size_t& pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) {
    ++pos;
  } else {
    (void)decode_utf8(text, pos);
  }
}

}  // namespace

void append_mf2_source_key(std::string& out, std::string_view key) {
  if (key.empty()) {
    out += "key";
    return;
  }
  // Written in place: the key takes at most its own bytes and the "k_" before them.
  const std::size_t start = out.size();
  out.resize(start + key.size() + 2);
  char* const begin = out.data() + start;
  char* to = begin;
  std::size_t pos = 0;
  if (import_text::is_letter(key[0])) {
    *to++ = key[0];
    pos = 1;
  } else {
    *to++ = 'k';
    *to++ = '_';
    if (mf2_key_char(key[0])) {
      *to++ = key[0];
      pos = 1;
    } else {
      *to++ = '_';
      skip_character(key, pos);
    }
  }
  while (pos < key.size()) {
    // A run of characters that stay goes over in one piece.
    std::size_t end = pos;
    while (end < key.size() && mf2_key_char(key[end])) ++end;
    std::memcpy(to, key.data() + pos, end - pos);
    to += end - pos;
    pos = end;
    if (pos < key.size()) {
      *to++ = '_';
      skip_character(key, pos);
    }
  }
  for (char* last = to; last > begin && last[-1] == '.'; --last) last[-1] = '_';
  out.resize(static_cast<std::size_t>(to - out.data()));
}

namespace {

// The text of a run of a catalogue's messages and the warnings of flattening and of writing them,
// apart: the catalogue gives all flattening warnings before all writing ones.
struct RenderedRun {
  std::string text;
  std::vector<Diagnostic> flattening;
  std::vector<Diagnostic> writing;
  bool any = false;
};

// Whether flattening gives the message as it stands: one entry, its own key, and the value
// unchanged, for there is nothing in it to resolve, strip, join or normalise (no references,
// selections, markup, isolate marks, adjacent texts or variable names outside ASCII). Most
// imported messages are such plain text; they are written without a copy of their pattern.
bool flattens_to_itself(const Message& message) {
  if (!message.value || !message.attributes.empty()) return false;
  bool after_text = false;
  for (const PatternElement& element : *message.value) {
    if (const Text* text = element.get_if<Text>()) {
      if (after_text || text->value.find('\xE2') != std::string::npos) return false;
      after_text = true;
    } else if (const Variable* variable = element.get_if<Variable>()) {
      for (char c : variable->name) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      after_text = false;
    } else {
      return false;
    }
  }
  return true;
}

// Whether a byte at an end of a text leaves trim_unicode_white_space nothing to take there: ASCII
// and no white space.
inline bool is_plain_end(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
}

// trim_unicode_white_space, with no call for a text whose ends are plain, as nearly every one is.
inline std::string_view trim_ends(std::string_view text) {
  if (!text.empty() && is_plain_end(text.front()) && is_plain_end(text.back())) return text;
  return trim_unicode_white_space(text);
}

// Calls `each` with the lines comment_lines gives, without making their list: split at line
// feeds, a carriage return before one dropped, nothing after a final one.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      each(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    start = end + 1;
  }
}

// The comment lines before an entry: "# " and each line trimmed, "#" for a blank one.
void append_comment(std::string& out, std::string_view comment) {
  if (trim_ends(comment).empty()) return;
  for_each_line(comment, [&out](std::string_view line) {
    const std::string_view trimmed = trim_ends(line);
    if (trimmed.empty()) {
      out += "#\n";
    } else {
      out.append("# ").append(trimmed).append("\n");
    }
  });
}

// Completes an entry whose key and " = " are written, followed from `body` on by its message:
// a message that would read as a complex one goes between "{{" and "}}", an empty one is "{{}}",
// and one of several lines goes below the key, each line indented. `lines` is room to reuse.
void finish_entry(std::string& out, std::size_t body, std::string& lines) {
  std::string_view text = std::string_view(out).substr(body);
  if (text.empty()) {
    out.append("{{}}\n");
    return;
  }
  // A body that begins with a plain byte other than '.' and '{' is neither complex nor taken for it.
  const bool plain_start = is_plain_end(text.front()) && text.front() != '.' && text.front() != '{';
  if (!plain_start && !text.starts_with(".input") && !text.starts_with(".local") && !text.starts_with(".match") &&
      !text.starts_with("{{")) {
    const std::string_view lead = trim_unicode_white_space(text);
    if (!lead.empty() && lead.front() == '.') {
      out.insert(body, "{{");
      out.append("}}");
      text = std::string_view(out).substr(body);
    }
  }
  if (std::memchr(text.data(), '\n', text.size()) == nullptr) {
    out += '\n';
    return;
  }
  lines.assign(text);
  // " = " before the body becomes " =" and a line feed.
  out.resize(body - 1);
  out += '\n';
  for_each_line(lines, [&out](std::string_view line) { out.append("    ").append(line).append("\n"); });
}

void write_mf2_run(const LocaleSources& catalog, const TargetConfig& target, std::string_view locale,
                   std::size_t begin, std::size_t end, RenderedRun& run) {
  const bool include_comments = target.include_comments;
  std::string& out = run.text;
  EntryFlattener flattener(catalog, target, ".", locale, run.flattening);
  // A build that shares its flattening hands out entries of its own: then every message goes
  // through the flattener.
  const bool shared = FlatEntryCache::find(catalog, ".") != nullptr;
  std::string lines;
  for (std::size_t i = begin; i < end; ++i) {
    const Message& message = catalog.messages.entry(i).second;
    if (!shared && flattens_to_itself(message)) {
      // Written from the message itself: its id is the key, and nothing in it can warn.
      if (run.any) out += '\n';
      run.any = true;
      if (include_comments && message.comment) append_comment(out, *message.comment);
      append_mf2_source_key(out, message.id);
      out.append(" = ");
      const std::size_t body = out.size();
      append_mf2_plain_message(out, *message.value);
      finish_entry(out, body, lines);
      continue;
    }
    for (FlatEntry& entry : flattener.flatten(message)) {
      if (run.any) out += '\n';
      run.any = true;
      if (include_comments && entry.comment) append_comment(out, *entry.comment);
      append_mf2_source_key(out, entry.key);
      out.append(" = ");
      const std::size_t body = out.size();
      append_mf2_message(out, entry.pattern.get(), entry, locale, target, run.writing);
      finish_entry(out, body, lines);
    }
  }
}

// Messages per run: a large catalogue is written on several cores, a run on each.
constexpr std::size_t kMessagesPerRun = 8192;
// Runs handed over as they are written are shorter: the text of the runs in flight is all that is
// held, and a run that waits for an earlier one holds less. Each is one write of 100-200 KB:
// ext4 takes text in writes of that size in about three quarters of the time it takes in writes of
// 50 KB, while what the runs in flight hold stays about as small.
constexpr std::size_t kMessagesPerHandedRun = 1024;

}  // namespace

std::string mf2_source_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  append_mf2_source_key(out, key);
  return out;
}

namespace {

// The resource comments that open a catalogue's text.
void append_resource_header(const LocaleSources& catalog, bool include_comments, std::string& out) {
  if (!include_comments) return;
  for (const std::string& comment : catalog.resource_comments) {
    for (std::string_view line : comment_lines(comment)) {
      if (is_blank(line)) {
        out += "###\n";
      } else {
        out.append("### ").append(line).append("\n");
      }
    }
    out += '\n';
  }
}

// Writes the catalogue's messages in runs, the first alone and the rest on several cores, calling
// `written(r)` as each run is done (from the core that wrote it). `fresh(text)` may give a run's
// empty text room that an earlier run no longer needs.
template <class Fresh, class Written>
void write_mf2_runs(const LocaleSources& catalog, const TargetConfig& target, std::string_view locale,
                    std::size_t per_run, std::vector<RenderedRun>& runs, Fresh&& fresh, Written&& written) {
  const std::size_t count = catalog.messages.size();
  runs.resize((count + per_run - 1) / per_run);
  // A run reserves about what the first one took per message, so that none holds room it grew
  // into and does not use.
  std::size_t bytes_per_message = 48;
  const auto write_run = [&](std::size_t r) {
    const std::size_t begin = r * per_run;
    const std::size_t end = std::min(count, begin + per_run);
    // A first run of very long messages says little of the others: no run reserves more than a
    // few times what a run of ordinary messages takes.
    fresh(runs[r].text);
    runs[r].text.reserve(std::min((end - begin) * bytes_per_message, std::size_t{16} << 20));
    write_mf2_run(catalog, target, locale, begin, end, runs[r]);
    written(r);
  };
  if (!runs.empty()) write_run(0);
  if (runs.size() > 1) {
    const std::size_t first = std::min(count, per_run);
    bytes_per_message = runs[0].text.size() / first + runs[0].text.size() / first / 16 + 8;
    parallel_for(runs.size() - 1, [&](std::size_t r) { write_run(r + 1); });
  }
}

// The catalogue gives all flattening warnings before all writing ones.
void take_run_warnings(std::vector<RenderedRun>& runs, std::vector<Diagnostic>& warnings) {
  for (RenderedRun& run : runs) {
    warnings.insert(warnings.end(), std::make_move_iterator(run.flattening.begin()),
                    std::make_move_iterator(run.flattening.end()));
  }
  for (RenderedRun& run : runs) {
    warnings.insert(warnings.end(), std::make_move_iterator(run.writing.begin()),
                    std::make_move_iterator(run.writing.end()));
  }
}

}  // namespace

void write_mf2_source_to(const LocaleSources& catalog, bool include_comments, std::vector<Diagnostic>& warnings,
                         const RenderedSink& sink) {
  const TargetConfig target = mf2_source_target(include_comments);
  const std::string locale = catalog.locale.to_string();
  {
    std::string header;
    append_resource_header(catalog, include_comments, header);
    if (!header.empty()) sink({}, header);
  }
  // Runs go to the sink in order as soon as they and every run before them are written; the
  // core that finds the next run done hands over all that are ready, while the others go on.
  std::vector<RenderedRun> runs;
  std::mutex mutex;
  std::vector<char> done;
  std::size_t next = 0;
  bool handing_over = false;
  bool first = true;
  // The texts of runs handed over, emptied, for later runs to write into: their pages stay
  // the process's own instead of going back to the system and faulting in again.
  std::vector<std::string> spare;
  const auto fresh = [&](std::string& text) {
    std::lock_guard lock(mutex);
    if (spare.empty()) return;
    text = std::move(spare.back());
    spare.pop_back();
  };
  write_mf2_runs(catalog, target, locale, kMessagesPerHandedRun, runs, fresh, [&](std::size_t r) {
    std::unique_lock lock(mutex);
    if (done.empty()) done.resize(runs.size());
    done[r] = 1;
    if (handing_over) return;
    handing_over = true;
    while (next < runs.size() && done[next]) {
      RenderedRun& run = runs[next++];
      lock.unlock();
      if (run.any) {
        // Runs are set apart by a blank line, as the messages within one.
        sink(first ? std::string_view() : std::string_view("\n"), run.text);
        first = false;
      }
      run.text.clear();
      lock.lock();
      spare.push_back(std::move(run.text));
    }
    handing_over = false;
  });
  take_run_warnings(runs, warnings);
}

std::vector<std::string> write_mf2_source_parts(const LocaleSources& catalog, bool include_comments,
                                                std::vector<Diagnostic>& warnings) {
  const TargetConfig target = mf2_source_target(include_comments);
  const std::string locale = catalog.locale.to_string();
  std::vector<std::string> parts(1);
  append_resource_header(catalog, include_comments, parts.front());
  // Every run's text waits until the whole catalogue is written.
  std::vector<RenderedRun> runs;
  write_mf2_runs(catalog, target, locale, kMessagesPerRun, runs, [](std::string&) {}, [](std::size_t) {});
  bool first = true;
  for (RenderedRun& run : runs) {
    if (!run.any) continue;
    // Runs are set apart by a blank line, as the messages within one.
    if (!first) parts.back() += '\n';
    first = false;
    if (parts.size() == 1 && parts.front().empty()) {
      parts.front() = std::move(run.text);
    } else {
      parts.push_back(std::move(run.text));
    }
  }
  take_run_warnings(runs, warnings);
  return parts;
}

namespace {

std::string joined(std::vector<std::string>&& parts) {
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t size = 0;
  for (const std::string& part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string& part : parts) {
    out += part;
    std::string().swap(part);
  }
  return out;
}

}  // namespace

std::string write_mf2_source(const LocaleSources& catalog, bool include_comments, std::vector<Diagnostic>& warnings) {
  return joined(write_mf2_source_parts(catalog, include_comments, warnings));
}

std::vector<std::string> render_imported_source_parts(const LocaleSources& catalog, SourceFormat source_format,
                                                      bool include_comments, std::vector<Diagnostic>& warnings) {
  if (source_format == SourceFormat::Fluent) {
    std::vector<std::string> parts;
    parts.push_back(write_ftl_resource(catalog, fluent_source_target(include_comments), true, warnings));
    return parts;
  }
  return write_mf2_source_parts(catalog, include_comments, warnings);
}

void render_imported_source_to(const LocaleSources& catalog, SourceFormat source_format, bool include_comments,
                               std::vector<Diagnostic>& warnings, const RenderedSink& sink) {
  if (source_format == SourceFormat::Fluent) {
    const std::string text = write_ftl_resource(catalog, fluent_source_target(include_comments), true, warnings);
    sink({}, text);
    return;
  }
  write_mf2_source_to(catalog, include_comments, warnings, sink);
}

std::string render_imported_source(const LocaleSources& catalog, SourceFormat source_format, bool include_comments,
                                   std::vector<Diagnostic>& warnings) {
  return joined(render_imported_source_parts(catalog, source_format, include_comments, warnings));
}

}  // namespace lingrove
