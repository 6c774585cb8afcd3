#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/inference.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

constexpr auto& kCategories = kYamlPluralCategories;

bool is_category(std::string_view text) {
  for (std::string_view category : kCategories) {
    if (text == category) return true;
  }
  return false;
}

Variant yaml_plural_variant(std::string_view category, std::string_view text, bool ruby) {
  Variant variant;
  variant.key = VariantKey::identifier(std::string(category));
  variant.value = parse_yaml_value(text, ruby);
  variant.is_default = category == "other";
  return variant;
}

void warn_sequences(const ReaderInput& input, const YamlSequences& sequences, std::vector<Diagnostic>& warnings) {
  UnheldValues unheld("sequences");
  for (const std::string& name : sequences.names()) unheld.add(name);
  unheld.add_unnamed(sequences.count() - sequences.names().size());
  unheld.report(input.path, warnings);
}

void warn_too_deep(const ReaderInput& input, std::size_t count, std::vector<Diagnostic>& warnings) {
  if (count == 0) return;
  Diagnostic warning = Diagnostic::warning(
      DiagnosticCode::SyntaxError,
      fmt::format("{} {} nested deeper than {} levels passed over", count, count == 1 ? "entry" : "entries",
                  kMaxYamlNesting));
  warning.file = input.path;
  warnings.push_back(std::move(warning));
}

// An entry kept until its locale group is stored; the views point into the text or an arena.
struct KeptEntry {
  // The key within the group.
  std::string_view key;
  std::string_view value;
  // Null when there is none.
  std::string_view comment;
};

std::optional<std::string_view> comment_of(const KeptEntry& entry) {
  if (entry.comment.data() == nullptr) return std::nullopt;
  return entry.comment;
}

struct LocaleGroup {
  std::string locale;
  // One array: storing a group reads its entries again in several passes, in order and by
  // position, which a deque's small scattered blocks would turn into a cache miss each.
  std::vector<KeptEntry> entries;
};

constexpr std::uint32_t kNone = UINT32_MAX;

// The keys of one group that are plain messages or plural parents, each with what the group
// holds under it, in one open-addressing table sized for the whole group. Each slot holds its
// key's hash beside the record's position, so a probe reads a record only on a likely match;
// callers hash ahead and prefetch the slot, as a large group's slots miss the cache.
class GroupKeys {
 public:
  struct Record {
    std::string_view key;
    std::uint32_t plain = kNone;  // the last plain entry of this key
    std::uint32_t first_form = kNone;
    std::uint32_t last_form = kNone;
    bool blocked = false;
  };

  explicit GroupKeys(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, 0);
    records_.reserve(expected);
  }

  static std::uint32_t hash(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }
  void prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  std::uint32_t find(std::string_view key, std::uint32_t hash) const {
    const std::uint64_t stored = slots_[slot(key, hash)];
    return stored == 0 ? kNone : static_cast<std::uint32_t>(stored) - 1;
  }

  std::uint32_t find_or_add(std::string_view key, std::uint32_t hash) {
    const std::size_t at = slot(key, hash);
    if (slots_[at] != 0) return static_cast<std::uint32_t>(slots_[at]) - 1;
    const auto index = static_cast<std::uint32_t>(records_.size());
    records_.push_back(Record{key});
    slots_[at] = (static_cast<std::uint64_t>(hash) << 32) | (index + 1);
    if (2 * records_.size() > slots_.size()) grow();
    return index;
  }

  Record& operator[](std::uint32_t index) { return records_[index]; }

  // Frees the slots once every key is in: the records alone are read from then on.
  void release_index() { std::vector<std::uint64_t>().swap(slots_); }

 private:
  std::size_t slot(std::string_view key, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      const std::uint64_t stored = slots_[at];
      if (stored == 0) return at;
      if (static_cast<std::uint32_t>(stored >> 32) == hash &&
          records_[static_cast<std::uint32_t>(stored) - 1].key == key) {
        return at;
      }
    }
  }

  void grow() {
    std::vector<std::uint64_t> slots(2 * slots_.size(), 0);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t stored : slots_) {
      if (stored == 0) continue;
      std::size_t at = (stored >> 32) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = stored;
    }
    slots_ = std::move(slots);
  }

  std::vector<std::uint64_t> slots_;
  std::vector<Record> records_;
};

std::string_view parent_text(std::string_view key, std::uint32_t dot) { return key.substr(0, dot); }

// How far ahead the loops over a group hash their keys and prefetch their slots.
constexpr std::uint32_t kAhead = 16;

bool is_plural_form(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  return dot != std::string_view::npos && is_category(key.substr(dot + 1));
}

// store_group for a group without plural forms, going into a catalogue that holds nothing yet:
// each entry goes in as it comes, in order. A key given again keeps its first place and takes
// the value and the comment (or the want of one) of its last entry, as the one entry that
// store_group stores for it would leave it.
void store_plain_group(const ReaderInput& input, const std::vector<KeptEntry>& entries, bool ruby,
                       LocaleSources& catalog) {
  catalog.messages.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The catalogue's slot for a key further on, loaded while this one is stored.
    if (i + kAhead < entries.size()) catalog.messages.prefetch(entries[i + kAhead].key);
    const KeptEntry& entry = entries[i];
    const std::size_t before = catalog.messages.size();
    insert_imported_message(catalog, std::string(entry.key), parse_yaml_value(entry.value, ruby), comment_of(entry),
                            input.file, std::nullopt);
    if (catalog.messages.size() == before) {
      catalog.messages.find(entry.key)->comment = clean_import_comment(comment_of(entry));
    }
  }
}

void store_group(const ReaderInput& input, const LocaleGroup& group, bool ruby, LocaleSources& catalog) {
  const std::vector<KeptEntry>& entries = group.entries;
  if (catalog.messages.empty() &&
      std::none_of(entries.begin(), entries.end(), [](const KeptEntry& entry) { return is_plural_form(entry.key); })) {
    store_plain_group(input, entries, ruby, catalog);
    return;
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  GroupKeys keys(entries.size());
  // Each key's text before its last '.', whether what follows that '.' is a plural category, and
  // the hash of that text; the hash of the whole key.
  struct Split {
    std::uint32_t dot = kNone;
    bool form = false;
    std::uint32_t parent_hash = 0;
  };
  std::vector<Split> splits(count);
  // Hashed while the key is read for its split: the texts are long out of the cache by now, and
  // another pass over them would load them all again.
  std::vector<std::uint32_t> key_hashes(count);
  bool any_form = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view key = entries[i].key;
    key_hashes[i] = GroupKeys::hash(key);
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) continue;
    splits[i] = {static_cast<std::uint32_t>(dot), is_category(key.substr(dot + 1)), 0};
    if (splits[i].form) splits[i].parent_hash = GroupKeys::hash(key.substr(0, dot));
    any_form = any_form || splits[i].form;
  }
  // Without plural forms no parent is ever looked up; the parents of the forms are hashed already.
  if (any_form) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (splits[i].dot != kNone && !splits[i].form) {
        splits[i].parent_hash = GroupKeys::hash(parent_text(entries[i].key, splits[i].dot));
      }
    }
  }
  auto parent = [&](std::uint32_t i) { return parent_text(entries[i].key, splits[i].dot); };
  // The parent record of each plural form, and the next form of the same parent.
  std::vector<std::uint32_t> parent_of(count, kNone);
  std::vector<std::uint32_t> next_form(count, kNone);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i + kAhead < count && splits[i + kAhead].form) keys.prefetch(splits[i + kAhead].parent_hash);
    if (!splits[i].form) continue;
    const std::uint32_t record = keys.find_or_add(parent(i), splits[i].parent_hash);
    parent_of[i] = record;
    GroupKeys::Record& held = keys[record];
    if (held.first_form == kNone) {
      held.first_form = i;
    } else {
      next_form[held.last_form] = i;
    }
    held.last_form = i;
  }
  // A parent with a member that is not a plural category is no plural: its forms are plain.
  for (std::uint32_t i = 0; any_form && i < count; ++i) {
    if (i + kAhead < count && splits[i + kAhead].dot != kNone) keys.prefetch(splits[i + kAhead].parent_hash);
    if (splits[i].dot == kNone || splits[i].form) continue;
    const std::uint32_t record = keys.find(parent(i), splits[i].parent_hash);
    if (record != kNone) keys[record].blocked = true;
  }
  enum class Shape : std::uint8_t { Plain, Parent, Plural, Forms };
  struct Output {
    std::uint32_t record;
    Shape shape;
  };
  std::vector<Output> order;
  order.reserve(entries.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) keys.prefetch(key_hashes[i + kAhead]);
    if (parent_of[i] != kNone && !keys[parent_of[i]].blocked) {
      if (keys[parent_of[i]].first_form == i) order.push_back({parent_of[i], Shape::Parent});
      continue;
    }
    const std::uint32_t record = keys.find_or_add(entries[i].key, key_hashes[i]);
    GroupKeys::Record& held = keys[record];
    if (held.plain == kNone) order.push_back({record, Shape::Plain});
    held.plain = i;
  }
  // What only the lookups needed goes before the messages are made.
  keys.release_index();
  std::vector<Split>().swap(splits);
  std::vector<std::uint32_t>().swap(key_hashes);
  std::vector<std::uint32_t>().swap(parent_of);
  // A parent with at least two forms, "one" or "other" among them, is one plural message; the
  // forms of any other parent are messages of their own. The catalogue then grows once.
  std::size_t messages = 0;
  for (Output& output : order) {
    if (output.shape == Shape::Plain) {
      ++messages;
      continue;
    }
    const GroupKeys::Record& record = keys[output.record];
    std::size_t members = 0;
    bool has_one_or_other = false;
    for (std::uint32_t form = record.first_form; form != kNone; form = next_form[form]) {
      const std::string_view category = entries[form].key.substr(record.key.size() + 1);
      has_one_or_other = has_one_or_other || category == "one" || category == "other";
      ++members;
    }
    const bool plural = members >= 2 && has_one_or_other;
    output.shape = plural ? Shape::Plural : Shape::Forms;
    messages += plural ? 1 : members;
  }
  catalog.messages.reserve(catalog.messages.size() + messages);
  for (std::size_t at = 0; at < order.size(); ++at) {
    // The catalogue's slot for a key further on, loaded while this one is stored.
    if (at + kAhead < order.size()) catalog.messages.prefetch(keys[order[at + kAhead].record].key);
    const Output& output = order[at];
    const GroupKeys::Record& record = keys[output.record];
    if (output.shape == Shape::Plain) {
      const KeptEntry& entry = entries[record.plain];
      insert_imported_message(catalog, std::string(record.key), parse_yaml_value(entry.value, ruby), comment_of(entry),
                              input.file, std::nullopt);
      continue;
    }
    if (output.shape == Shape::Plural) {
      Select select{Expression(Variable{"count"}), {}};
      std::size_t forms = 0;
      for (std::uint32_t form = record.first_form; form != kNone; form = next_form[form]) ++forms;
      select.variants.reserve(forms);
      std::optional<std::string_view> comment;
      for (std::uint32_t form = record.first_form; form != kNone; form = next_form[form]) {
        const KeptEntry& entry = entries[form];
        select.variants.push_back(yaml_plural_variant(entry.key.substr(record.key.size() + 1), entry.value, ruby));
        if (!comment) comment = comment_of(entry);
      }
      Pattern pattern;
      pattern.emplace_back(std::move(select));
      insert_imported_message(catalog, std::string(record.key), std::move(pattern), comment, input.file, std::nullopt);
      continue;
    }
    for (std::uint32_t form = record.first_form; form != kNone; form = next_form[form]) {
      const KeptEntry& entry = entries[form];
      insert_imported_message(catalog, std::string(entry.key), parse_yaml_value(entry.value, ruby), comment_of(entry),
                              input.file, std::nullopt);
    }
  }
}

std::size_t indentation(std::string_view line) { return leading_spaces(line); }

// The first ':' outside quotes that ends the line or precedes ASCII white space.
std::optional<std::size_t> vue_separator(std::string_view line) {
  bool in_double = false;
  bool in_single = false;
  // Only these bytes change what the loop knows: the scan goes from one to the next.
  const auto next_stop = [line](std::size_t from) { return find_stop_byte<false, ':', '"', '\'', '\\'>(line, from); };
  for (std::size_t i = next_stop(0); i < line.size(); i = next_stop(i + 1)) {
    const char c = line[i];
    if (in_double && c == '\\') {
      ++i;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == ':' && !in_double && !in_single &&
               (i + 1 == line.size() || import_text::is_space(line[i + 1]))) {
      return i;
    }
  }
  return std::nullopt;
}

bool is_block_indicator(std::string_view value) {
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  return value.size() == 1 || (value.size() == 2 && (value[1] == '-' || value[1] == '+'));
}

}  // namespace

namespace {

Result<void> import_yaml_text(const ReaderInput& input, bool ruby, bool leading_tabs_as_spaces,
                              NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  if (const auto streamed = stream_yaml_file(input, ruby, leading_tabs_as_spaces, catalogs)) {
    warn_too_deep(input, streamed->too_deep, warnings);
    warn_sequences(input, streamed->sequences, warnings);
    return {};
  }
  std::vector<LocaleGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  // An entry per line at most. The first group, which in most files is the only one, is given
  // room for them all at once, sparing the regrowing that would copy and touch the whole list
  // again; room reserved is not memory used.
  const std::size_t lines = static_cast<std::size_t>(std::count(input.text.begin(), input.text.end(), '\n')) + 1;
  auto group_for = [&](std::string_view locale) -> std::size_t {
    auto [held, created] = group_of.try_emplace(std::string(locale), groups.size());
    if (created) {
      groups.push_back(LocaleGroup{std::string(locale), {}});
      if (groups.size() == 1) groups.back().entries.reserve(lines);
    }
    return held->second;
  };
  std::optional<std::size_t> given;
  // Every entry of a Rails file starts with one of a few first segments: each is looked up once,
  // and the last one is kept at hand.
  std::unordered_map<std::string, std::optional<std::size_t>> segment_groups;
  std::string last_segment;
  std::optional<std::size_t> last_group;
  bool has_last = false;
  // Keys, and values and comments that are no part of the text as written.
  TextArena arena;
  auto keep = [&](std::string_view text) { return lies_within(text, input.text) ? text : arena.keep(text); };
  YamlEntryReader reader(input.text, leading_tabs_as_spaces);
  YamlEntryView entry;
  while (reader.next(entry)) {
    KeptEntry kept{{}, keep(entry.value), entry.comment ? keep(*entry.comment) : std::string_view()};
    if (ruby) {
      const std::size_t dot = entry.key.find('.');
      if (dot != std::string_view::npos && dot + 1 < entry.key.size()) {
        const std::string_view segment = entry.key.substr(0, dot);
        if (!has_last || segment != last_segment) {
          auto found = segment_groups.find(std::string(segment));
          if (found == segment_groups.end()) {
            std::optional<std::size_t> group;
            if (auto locale = locale_from_segment(segment)) group = group_for(*locale);
            found = segment_groups.emplace(std::string(segment), group).first;
          }
          last_segment.assign(segment);
          last_group = found->second;
          has_last = true;
        }
        if (last_group) {
          kept.key = arena.keep(entry.key.substr(dot + 1));
          groups[*last_group].entries.push_back(std::move(kept));
          continue;
        }
      }
    }
    if (!given) given = group_for(input.locale);
    kept.key = arena.keep(entry.key);
    groups[*given].entries.push_back(std::move(kept));
  }
  warn_too_deep(input, reader.too_deep(), warnings);
  warn_sequences(input, reader.sequences(), warnings);
  for (const LocaleGroup& group : groups) {
    LocaleSources* catalog = catalog_for_locale(catalogs, group.locale, input.source_format);
    if (catalog == nullptr) continue;
    store_group(input, group, ruby, *catalog);
  }
  return {};
}

}  // namespace

Result<void> import_yaml(const ReaderInput& input, bool ruby, NamespaceCatalogs& catalogs,
                         std::vector<Diagnostic>& warnings) {
  return import_yaml_text(input, ruby, false, catalogs, warnings);
}

Result<void> import_yaml_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  return import_yaml(input, false, catalogs, warnings);
}

Result<void> import_ruby_i18n(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  return import_yaml(input, true, catalogs, warnings);
}

std::string neon_as_yaml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t') ++tabs;
    out.append(2 * tabs, ' ');
    out.append(line.substr(tabs));
    out += '\n';
  }
  return out;
}

Result<void> import_nette_neon(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  // Read as `neon_as_yaml` would convert it, without a converted copy of the text: the tabs that
  // lead a line count as two spaces each, and the line ends it rewrites are white space to the
  // YAML reader anyway.
  return import_yaml_text(input, false, true, catalogs, warnings);
}

namespace {

struct VueEntryView {
  std::string_view key;
  std::string_view value;
  std::optional<std::string_view> comment;
  std::size_t line = 0;
};

// The lines of a text split at line feeds (a carriage return before each removed), with a last
// empty line after a final line feed, as a cursor that can be saved and put back.
struct LineCursor {
  std::string_view text;
  std::size_t pos = 0;
  std::size_t number = 0;  // of the line last taken
  bool done = false;

  bool next(std::string_view& line) {
    if (done) return false;
    prefetch_text_ahead(text, pos);
    // Lines are short: an inline scan beats a call per line.
    const std::size_t end = find_stop_byte<false, '\n'>(text, pos);
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == text.size()) done = true;
    pos = end + 1;
    ++number;
    return true;
  }
};

// The Vue I18n entries of a text one at a time.
class VueEntryReader {
 public:
  explicit VueEntryReader(std::string_view text) : lines_{text} {}

  bool next(VueEntryView& entry) {
    std::string_view raw;
    while (lines_.next(raw)) {
      const std::size_t line_number = lines_.number;
      // The indentation first: the trimming then starts past it.
      const std::size_t indent = indentation(raw);
      const std::string_view line = trim_text(raw.substr(indent));
      if (line.empty() || is_document_marker(line)) continue;
      if (line.front() == '#') {
        if (const auto cleaned = cleaned_comment(line.substr(1))) pending_.add(*cleaned);
        continue;
      }
      if (sequences_.skips(line, indent, path_)) {
        pending_.clear();
        continue;
      }
      path_.close_to(indent);
      const auto separator = vue_separator(line);
      if (!separator) {
        pending_.clear();
        continue;
      }
      const std::string_view key = unquote_yaml_scalar(line.substr(0, *separator), key_scratch_);
      const std::string_view value = trim_text(line.substr(*separator + 1));
      if (value.empty()) {
        sequences_.opened();
        path_.open(indent, key);
        pending_.clear();
        continue;
      }
      if (value.front() == '[') {
        sequences_.add(path_.full_key(key));
        pending_.clear();
        continue;
      }
      // The value is trimmed already: only a quoted one needs a closer look.
      std::string_view text = value;
      if (is_block_indicator(value)) {
        text = read_block(indent, value[0] == '|');
      } else if (value.front() == '\'' || value.front() == '"') {
        text = unquote_trimmed_yaml_scalar(value, value_scratch_);
      }
      if (path_.depth() >= kMaxYamlNesting) {
        pending_.clear();
        ++too_deep_;
        continue;
      }
      entry.key = path_.full_key(key);
      entry.value = text;
      entry.comment = pending_.take();
      entry.line = line_number;
      return true;
    }
    return false;
  }

  std::size_t too_deep() const { return too_deep_; }
  const YamlSequences& sequences() const { return sequences_; }
  // How far the text is read.
  std::size_t position() const { return std::min(lines_.pos, lines_.text.size()); }

 private:
  // The block scalar below a key line at `indent`; the cursor stops before the line that ends it.
  std::string_view read_block(std::size_t indent, bool literal) {
    std::string& out = value_scratch_;
    out.clear();
    std::optional<std::size_t> block_indent;
    bool first = true;
    for (;;) {
      const LineCursor before = lines_;
      std::string_view next;
      if (!lines_.next(next)) break;
      const bool blank = trim_text(next).empty();
      if (!blank && indentation(next) <= indent) {
        lines_ = before;
        break;
      }
      if (!first) out += literal ? '\n' : ' ';
      first = false;
      if (blank) continue;
      if (!block_indent) block_indent = indentation(next);
      out.append(next.substr(std::min(indentation(next), *block_indent)));
    }
    if (literal) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    }
    return trim_text(out);
  }

  LineCursor lines_;
  YamlKeyPath path_;
  PendingComment pending_;
  std::string key_scratch_;
  std::string value_scratch_;
  std::size_t too_deep_ = 0;
  YamlSequences sequences_;
};

}  // namespace

std::vector<VueYamlEntry> read_vue_yaml_entries(std::string_view text, std::size_t* too_deep) {
  std::vector<VueYamlEntry> entries;
  VueEntryReader reader(text);
  VueEntryView entry;
  while (reader.next(entry)) {
    entries.push_back({std::string(entry.key), std::string(entry.value),
                       entry.comment ? std::optional<std::string>(*entry.comment) : std::nullopt, entry.line});
  }
  if (too_deep != nullptr) *too_deep += reader.too_deep();
  return entries;
}

Result<void> import_vue_i18n_yaml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  // Once a fresh catalogue holds a sample of the file, it is given room for as many entries as the
  // part read so far promises for the whole, which spares it regrowing.
  constexpr std::size_t kSample = 4096;
  const bool sized_by_sample = catalog->messages.empty();
  VueEntryReader reader(input.text);
  VueEntryView entry;
  StoreAhead store(input.file, input.text);
  while (reader.next(entry)) {
    // The comment's lines were each cleaned as they were read, which leaves the whole clean.
    store.add_cleaned(*catalog, entry.key, parse_vue_message(entry.value), entry.comment, entry.line);
    if (sized_by_sample && catalog->messages.size() == kSample && reader.position() > 0) {
      const std::size_t promised = kSample * (input.text.size() / reader.position() + 1) * 5 / 4;
      catalog->messages.reserve(std::min(promised, input.text.size() / 4 + 1));
    }
  }
  store.flush();
  warn_too_deep(input, reader.too_deep(), warnings);
  warn_sequences(input, reader.sequences(), warnings);
  return {};
}

}  // namespace lingrove
