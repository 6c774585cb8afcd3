/*
 * Turns one catalogue text into database rows by reading it twice: a parser yields the model, and
 * a line scan keeps the text as written. The model decides which rows exist and in what order; a
 * row's body and attributes come from the scan by key, or are rendered from the model when the
 * scan has no such key. A second pass then works out hash, preview, emptiness and cached form. It
 * has to run after the bodies are in place, since a message without a value is digested by its raw
 * body.
 */
#include "db/indexing.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "compiler/source_parser.h"
#include "db/ir_postcard.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "status/hash.h"
#include "status/preview.h"
#include "status/white_space.h"

namespace lingrove::db {
namespace {

using status_text::trim;

// The lines are views into `text` and must not outlive it. A final newline adds no empty line:
// "a\n" gives one line, "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> split_scan_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = newline + 1;
  }
  return lines;
}

bool starts_indented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

bool is_blank(std::string_view line) { return trim(line).empty(); }

// Fluent lets the closing brace of a select and its variant keys start in the first column.
bool continues_entry(std::string_view line, SourceFormat format) {
  // An indented line counts even when it holds nothing but white space, which is why
  // continuation_end has to cut blank lines off its end again.
  if (starts_indented(line)) return true;
  return format == SourceFormat::Fluent && !line.empty() && (line.front() == '}' || line.front() == '[' ||
                                                             line.front() == '*');
}

// One past the last continuation line of the entry whose head is line `head`: continuation lines,
// and runs of blank lines that a continuation line follows (as both catalogue readers keep them);
// blank lines at the end belong to no entry.
std::size_t continuation_end(const std::vector<std::string_view>& lines, std::size_t head, SourceFormat format) {
  std::size_t j = head + 1;
  while (j < lines.size()) {
    if (continues_entry(lines[j], format)) {
      ++j;
      continue;
    }
    if (!is_blank(lines[j])) break;
    std::size_t next = j;
    while (next < lines.size() && is_blank(lines[next]) && !continues_entry(lines[next], format)) ++next;
    if (next == lines.size() || !continues_entry(lines[next], format)) break;
    j = next;
  }
  while (j > head + 1 && is_blank(lines[j - 1])) --j;
  return j;
}

// The key of a head line, or empty when the line starts no entry.
std::string_view head_key(std::string_view line, std::size_t& equals) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return {};
  // Without this test an indented line such as "    indented = no" that follows a comment would
  // become an entry.
  if (status_text::white_space_length_at(line, 0) != 0) return {};
  // `equals` may be used only with a non-empty key: the returns above leave it untouched, a line
  // without '=' sets it to npos, and "= x" gives position 0 with an empty key.
  equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return trim(line.substr(0, equals));
}

// `started` is kept apart from text.empty() because an empty first line counts: "" and then "b"
// give "\nb".
void append_line(std::string& text, bool& started, std::string_view line) {
  if (started) text += '\n';
  text.append(line);
  started = true;
}

// A value's lines sit four spaces in, an attribute's eight (where materialisation writes them):
// exactly that indentation is removed, so text written back and read again stays the same;
// a line indented less loses all of its leading white space.
std::string_view strip_fluent_indent(std::string_view line, std::size_t width) {
  // With width 4, eight spaces before "b" leave four, and three spaces before "*b" leave none. A
  // tab among the first `width` characters also sends the line down the trimming path.
  if (line.size() >= width && line.find_first_not_of(' ') >= width) return line.substr(width);
  return status_text::trim_leading(line);
}

// Text goes to the body until the first attribute line and from then on to the latest attribute.
// An empty `first` adds no line, so "m =" followed by "    a" gives "a", not "\na".
void scan_fluent_entry(const std::vector<std::string_view>& lines, std::size_t head, std::size_t end,
                       std::string_view first, RawEntry& entry) {
  bool body_started = false;
  if (!first.empty()) append_line(entry.body, body_started, first);
  std::string* attribute = nullptr;
  bool attribute_started = false;
  for (std::size_t j = head + 1; j < end; ++j) {
    const std::string_view line = lines[j];
    const std::string_view trimmed = trim(line);
    if (trimmed.starts_with('.')) {
      const std::size_t equals = trimmed.find('=', 1);
      if (equals != std::string_view::npos) {
        const std::string_view name = trim(trimmed.substr(1, equals - 1));
        auto [position, fresh] = entry.attributes.insert_or_assign(std::string(name), std::string());
        (void)fresh;
        // Fetched again after each insertion, so the pointer is not held across a change to the
        // map. A repeated name starts over with empty text.
        attribute = &entry.attributes.entry(position).second;
        attribute_started = false;
        const std::string_view value = trim(trimmed.substr(equals + 1));
        if (!value.empty()) append_line(*attribute, attribute_started, value);
        continue;
      }
    }
    const std::string_view normalised =
        is_blank(line) ? std::string_view() : strip_fluent_indent(line, attribute != nullptr ? 8 : 4);
    if (attribute != nullptr) {
      append_line(*attribute, attribute_started, normalised);
    } else {
      append_line(entry.body, body_started, normalised);
    }
  }
}

std::size_t leading_spaces_and_tabs(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// The MessageFormat 2 reader removes the indentation that all continuation lines share and drops
// blank lines before the first text, so the raw body does the same.
void scan_mf2_entry(const std::vector<std::string_view>& lines, std::size_t head, std::size_t end,
                    std::string_view first, RawEntry& entry) {
  // The head's own text takes no part in the shared indentation. Lines indented by two and six
  // spaces give 2, which leaves "a" and "    b".
  std::size_t indent = std::string_view::npos;
  for (std::size_t j = head + 1; j < end; ++j) {
    if (!is_blank(lines[j])) indent = std::min(indent, leading_spaces_and_tabs(lines[j]));
  }
  bool started = false;
  if (!first.empty()) append_line(entry.body, started, first);
  for (std::size_t j = head + 1; j < end; ++j) {
    if (is_blank(lines[j])) {
      if (started) append_line(entry.body, started, {});
      continue;
    }
    // `indent` is at most this line's own leading white space, so the cut stays in range. It
    // remains npos only if the continuation lines are all blank, and then this line is not
    // reached.
    append_line(entry.body, started, lines[j].substr(indent));
  }
}

// Counts UTF-8 sequences, not bytes, so that a character is not cut in half. Stepping at least one
// byte ends the loop even on a length of zero, and the final min covers a length that reaches past
// the end.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    pos += std::max<std::size_t>(1, utf8_sequence_length(text, pos));
  }
  return std::string(text.substr(0, std::min(pos, text.size())));
}

// A pattern with no elements is empty too, since all_of holds on an empty range. An element that
// is not text makes the pattern non-empty, whatever it would render to.
bool pattern_is_empty(const Pattern& pattern) {
  return std::all_of(pattern.begin(), pattern.end(), [](const PatternElement& element) {
    return element.kind() == PatternElement::kText && element.as<Text>().value.empty();
  });
}

using DiagnosticGroups = std::unordered_map<std::string, std::vector<Diagnostic>, StringHash, std::equal_to<>>;

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t state = kFnvOffsetBasis;
  fnv1a_feed(state, bytes);
  return state;
}

RawScan scan_raw_entries(std::string_view text, SourceFormat format) {
  RawScan scan;
  const std::vector<std::string_view> lines = split_scan_lines(text);
  std::size_t i = 0;
  while (i < lines.size()) {
    std::size_t equals = 0;
    const std::string_view key = head_key(lines[i], equals);
    if (key.empty()) {
      ++i;
      continue;
    }
    const std::size_t end = continuation_end(lines, i, format);
    const std::string_view first = trim(lines[i].substr(equals + 1));
    RawEntry entry;
    if (format == SourceFormat::Fluent) {
      scan_fluent_entry(lines, i, end, first, entry);
      if (key.front() == '-') {
        scan.terms.insert_or_assign(std::string(key.substr(1)), std::move(entry));
      } else {
        scan.messages.insert_or_assign(std::string(key), std::move(entry));
      }
    } else {
      scan_mf2_entry(lines, i, end, first, entry);
      scan.messages.insert_or_assign(std::string(key), std::move(entry));
    }
    // Jumping to the end keeps continuation lines from being tested as heads: the Fluent variant
    // line "*[a] x = y" would otherwise pass for one.
    i = end;
  }
  return scan;
}

EntryDigest entry_digest(const Pattern* pattern, std::string_view raw_body) {
  if (pattern != nullptr) {
    return {semantic_hash(*pattern), truncated_preview(*pattern, kPreviewChars), pattern_is_empty(*pattern)};
  }
  // The hash covers the whole trimmed body, while the preview stops at 120 characters, so texts
  // that differ later on still hash differently in practice.
  const std::string_view trimmed = trim(raw_body);
  return {fnv1a_64(trimmed), first_chars(trimmed, kPreviewChars), trimmed.empty()};
}

// Used when the line scan has no entry for a parsed id. The text is rendered from the model with a
// limit of 4096 characters, so it may differ from what was written.
TextMap collect_attribute_bodies(const OrderedMap<Pattern>& attributes) {
  TextMap bodies;
  bodies.reserve(attributes.size());
  for (const auto& [name, pattern] : attributes) {
    bodies.insert_or_assign(std::string(name), truncated_preview(pattern, kRawBodyChars));
  }
  return bodies;
}

IndexedFile index_source_file(SourceFormat format, std::string_view locale, std::string_view path,
                              std::string_view text) {
  // The parse and the line scan read the same text independently: a large file has them side by
  // side.
  ParseOutput parsed;
  RawScan raw;
  constexpr std::size_t kSideBySideBytes = 1 << 20;
  // Below one mebibyte the two run in turn. Otherwise the parts write to separate variables and
  // need no lock, and the code after them relies on both having finished.
  if (text.size() < kSideBySideBytes) {
    parsed = source_parser_for(format).parse(text, path, locale);
    raw = scan_raw_entries(text, format);
  } else {
    parallel_for(2, [&](std::size_t part) {
      if (part == 0) {
        parsed = source_parser_for(format).parse(text, path, locale);
      } else {
        raw = scan_raw_entries(text, format);
      }
    });
  }

  DiagnosticGroups groups;
  for (Diagnostic& diagnostic : parsed.diagnostics) {
    // Diagnostics without a message id gather under the empty string. Groups that no message
    // claims below are dropped with the map.
    groups[diagnostic.message_id.value_or(std::string())].push_back(std::move(diagnostic));
  }

  const Resource& resource = parsed.resource;
  IndexedFile file;
  file.entry_order.reserve(resource.messages.size() + resource.terms.size());
  file.entries.reserve(resource.messages.size() + resource.terms.size());
  // These match file.entries by position: entry i is messages[i], or terms[i - messages.size()]
  // after the messages. The pointers reach into `parsed`, which must stay unchanged until the
  // digests are done.
  std::vector<const Message*> messages;
  std::vector<const Term*> terms;
  messages.reserve(resource.messages.size());
  terms.reserve(resource.terms.size());

  for (const auto& [id, message] : resource.messages) {
    file.entry_order.push_back(std::string(id));
    IndexedEntry& entry = file.entries.emplace_back();
    entry.entry_kind = "message";
    entry.entry_key = id;
    if (RawEntry* found = raw.messages.find(id)) {
      entry.raw_body = std::move(found->body);
      entry.attributes = std::move(found->attributes);
    } else {
      if (message.value) entry.raw_body = truncated_preview(*message.value, kRawBodyChars);
      entry.attributes = collect_attribute_bodies(message.attributes);
    }
    messages.push_back(&message);
    if (auto group = groups.find(id); group != groups.end()) {
      entry.diagnostics = std::move(group->second);
      groups.erase(group);
    }
    entry.comment = std::optional<std::string>(message.comment);
  }

  for (const auto& [id, term] : resource.terms) {
    // The '-' keeps a term and a message with the same id apart in entry_order; in the rows
    // entry_kind does that.
    file.entry_order.push_back("-" + id);
    IndexedEntry& entry = file.entries.emplace_back();
    entry.entry_kind = "term";
    entry.entry_key = id;
    if (RawEntry* found = raw.terms.find(id)) {
      entry.raw_body = std::move(found->body);
      entry.attributes = std::move(found->attributes);
    } else {
      entry.raw_body = truncated_preview(term.value, kRawBodyChars);
      entry.attributes = collect_attribute_bodies(term.attributes);
    }
    terms.push_back(&term);
    entry.comment = std::optional<std::string>(term.comment);
  }

  // Hashes, previews and cached binary forms depend on nothing but their own entry: a large file
  // has them worked out on all cores.
  auto digest_one = [&](std::size_t i) {
    // A call writes to entry i alone, so calls for different i may overlap as long as file.entries
    // does not grow meanwhile.
    IndexedEntry& entry = file.entries[i];
    const bool is_message = i < messages.size();
    const Pattern* value = nullptr;
    if (is_message) {
      if (messages[i]->value) value = &*messages[i]->value;
    } else {
      value = &terms[i - messages.size()]->value;
    }
    EntryDigest digest = entry_digest(value, entry.raw_body);
    entry.semantic_hash = digest.semantic_hash;
    entry.preview = std::move(digest.preview);
    entry.is_empty = digest.is_empty;
    entry.ir_postcard = is_message ? encode_message_ir(*messages[i]) : encode_term_ir(*terms[i - messages.size()]);
  };
  constexpr std::size_t kDigestChunk = 1024;
  const std::size_t n = file.entries.size();
  if (n <= 2 * kDigestChunk) {
    for (std::size_t i = 0; i < n; ++i) digest_one(i);
  } else {
    // The division rounds up: 5000 entries give 5 chunks, the last one covering 4096 to 4999.
    parallel_for((n + kDigestChunk - 1) / kDigestChunk, [&](std::size_t chunk) {
      const std::size_t end = std::min(n, (chunk + 1) * kDigestChunk);
      for (std::size_t i = chunk * kDigestChunk; i < end; ++i) digest_one(i);
    });
  }

  file.resource_comments = resource.resource_comments;
  return file;
}

}  // namespace lingrove::db
