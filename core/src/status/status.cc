#include "status/status.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "runtime/runtime.h"
#include "status/hash.h"
#include "status/preview.h"
#include "status/white_space.h"

namespace lingrove {
namespace {

constexpr std::size_t kPreviewChars = 120;

bool is_blank_pattern(const Pattern& pattern) {
  for (const PatternElement& element : pattern) {
    const auto* text = element.get_if<Text>();
    if (!text || !status_text::is_white_space_only(text->value)) return false;
  }
  return true;
}

std::string attribute_key(std::string_view id, std::string_view attribute) {
  std::string key;
  key.reserve(id.size() + 1 + attribute.size());
  key += id;
  key += '.';
  key += attribute;
  return key;
}

// How many entries ahead the walks below ask for the elements of a pattern: the messages lie in
// one array, but each pattern's elements are a heap block of their own, and reading the first
// element of each is what the hash and preview passes wait on in a large catalogue.
constexpr std::size_t kPrefetchAhead = 8;

// The whole first element: its kind is kept at its end, which may lie in the next cache line.
void prefetch_elements(const Pattern& pattern) {
  if (pattern.empty()) return;
  const char* first = reinterpret_cast<const char*>(pattern.data());
  __builtin_prefetch(first);
  __builtin_prefetch(first + sizeof(PatternElement) - 1);
}

void prefetch_value(const Message& message) {
  if (message.value) prefetch_elements(*message.value);
}

template <class Visit>
void for_each_entry(const OrderedMap<Message>& messages, Visit visit) {
  const std::size_t n = messages.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) prefetch_value(messages.entry(i + kPrefetchAhead).second);
    const auto& [id, message] = messages.entry(i);
    if (message.value) visit(std::string_view(id), message, *message.value);
    for (const auto& [name, pattern] : message.attributes) visit(attribute_key(id, name), message, pattern);
  }
}

SourceEntryInfo make_info(std::string key, const Message& message, const Pattern& pattern,
                          SourceFormat source_format) {
  SourceEntryInfo info;
  info.key = std::move(key);
  info.line = message.line;
  info.column = message.column;
  info.file = message.file;
  info.preview = truncated_preview(pattern, kPreviewChars, source_format);
  info.plain_text = plain_text_value(pattern);
  info.semantic_hash = semantic_hash(pattern);
  info.is_empty = is_blank_pattern(pattern);
  return info;
}

// A locale's entries by key, as the comparison needs them: the hash and emptiness of each (made
// afterwards, a slice at a time, by `hash_slice`), with the message and pattern for the position
// and the preview. Value keys view the project's message ids, so only attribute keys are built.
struct IndexedEntry {
  const Message* message = nullptr;
  const Pattern* pattern = nullptr;
  std::uint64_t semantic_hash = 0;
  bool is_empty = false;
};

class LocaleIndex {
 public:
  explicit LocaleIndex(const OrderedMap<Message>& messages) {
    // An attribute key can only equal another key when some message id holds a dot; only then
    // can a key come twice, and the index is needed while the entries are collected.
    const bool has_attributes = std::any_of(messages.begin(), messages.end(),
                                            [](const auto& entry) { return !entry.second.attributes.empty(); });
    const bool keys_may_repeat =
        has_attributes && std::any_of(messages.begin(), messages.end(), [](const auto& entry) {
          return entry.first.find('.') != std::string::npos;
        });
    entries_.reserve(messages.size());
    if (keys_may_repeat) index_.reserve(messages.size());
    for_each_entry(messages, [&](auto key, const Message& message, const Pattern& pattern) {
      std::string_view view = key;
      if constexpr (std::is_same_v<decltype(key), std::string>) view = attribute_keys_.emplace_back(std::move(key));
      const IndexedEntry entry{&message, &pattern};
      if (keys_may_repeat) {
        // A key seen again takes its later definition where it stands.
        const auto [at, added] = index_.try_emplace(view, entries_.size());
        if (!added) {
          entries_[at].second = entry;
          return;
        }
      }
      entries_.emplace_back(view, entry);
    });
    indexed_ = keys_may_repeat;
  }
  LocaleIndex(const LocaleIndex&) = delete;
  LocaleIndex& operator=(const LocaleIndex&) = delete;

  // Fills in the hash and emptiness of the entries [begin, end).
  void hash_slice(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kPrefetchAhead < end) prefetch_elements(*entries_[i + kPrefetchAhead].second.pattern);
      IndexedEntry& entry = entries_[i].second;
      entry.semantic_hash = semantic_hash(*entry.pattern);
      entry.is_empty = is_blank_pattern(*entry.pattern);
    }
  }

  // The entry of a key. Keys are asked in the source order, and a locale's messages mostly stand
  // in that order too: the entry after the last one found is tried first, and the keys are
  // hashed into an index only once that fails.
  const IndexedEntry* find_next(std::string_view key) {
    if (next_ < entries_.size() && entries_[next_].first == key) return &entries_[next_++].second;
    ensure_indexed();
    const std::size_t* index = index_.find(key);
    if (!index) return nullptr;
    next_ = *index + 1;
    return &entries_[*index].second;
  }

  // Whether a key is present; only after ensure_indexed().
  bool contains(std::string_view key) const { return index_.contains(key); }

  void ensure_indexed() {
    if (indexed_) return;
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.try_emplace(entries_[i].first, i);
    indexed_ = true;
  }

  // Each key once, in the order of the locale's entries.
  const std::vector<std::pair<std::string_view, IndexedEntry>>& entries() const { return entries_; }

 private:
  // A deque never moves its elements, so the views into it stay valid.
  std::deque<std::string> attribute_keys_;
  std::vector<std::pair<std::string_view, IndexedEntry>> entries_;
  InsertionOrderedMap<std::string_view, std::size_t, StringHash> index_;
  bool indexed_ = false;
  std::size_t next_ = 0;
};

SourcePosition position_of(const Message& message) { return {message.line, message.column, message.file}; }

SourcePosition second_position(const LocaleDuplicate& duplicate) {
  return {duplicate.second_line, duplicate.second_column, duplicate.second_file};
}

// Later definitions by key, as indexes into the locale's duplicate records.
using DuplicatesByKey = std::unordered_map<std::string_view, std::vector<std::size_t>>;

DuplicatesByKey duplicates_by_key(const std::vector<LocaleDuplicate>& records) {
  DuplicatesByKey by_key;
  for (std::size_t i = 0; i < records.size(); ++i) by_key[records[i].key].push_back(i);
  return by_key;
}

std::vector<SourcePosition> positions_for(const DuplicatesByKey& by_key, const std::vector<LocaleDuplicate>& records,
                                          std::string_view key) {
  std::vector<SourcePosition> positions;
  if (by_key.empty()) return positions;
  auto it = by_key.find(key);
  if (it == by_key.end()) return positions;
  positions.reserve(it->second.size());
  for (std::size_t index : it->second) positions.push_back(second_position(records[index]));
  return positions;
}

KeyState classify(std::uint64_t source_hash, const IndexedEntry* target, bool exempt) {
  if (!target) return KeyState::Missing;
  if (target->is_empty) return KeyState::Untranslated;
  if (target->semantic_hash != source_hash) return KeyState::Translated;
  return exempt ? KeyState::Exempt : KeyState::Untranslated;
}

// The full Unicode lower-case mapping, independent of the process locale.
std::string unicode_lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

EntryIndex index_source_entries(const OrderedMap<Message>& messages, SourceFormat source_format) {
  EntryIndex index;
  index.reserve(messages.size());
  for_each_entry(messages, [&](auto key, const Message& message, const Pattern& pattern) {
    std::string map_key(key);
    index.insert_or_assign(std::move(map_key), make_info(std::string(key), message, pattern, source_format));
  });
  return index;
}

bool key_filter_matches(const StatusKeyFilter& filter, std::string_view text) {
  const std::string_view trimmed = status_text::trim(text);
  if (trimmed.empty()) return false;
  if (!filter.exact.empty() && filter.exact.contains(trimmed)) return true;
  if (!filter.lowercase.empty() && filter.lowercase.contains(unicode_lowercase(trimmed))) return true;
  return false;
}

StatusReport compute_locale_status(const CompiledProject& project, const StatusKeyFilter& filter) {
  StatusReport report;
  report.source_locale = project.source_locale.to_string();

  const LocaleSources* source = project.locales.find(project.source_locale);
  static const std::vector<LocaleDuplicate> kNoDuplicates;
  const std::vector<LocaleDuplicate>& source_records = source ? source->duplicates : kNoDuplicates;
  const bool filtering = !filter.exact.empty() || !filter.lowercase.empty();

  std::vector<const LocaleSources*> targets;
  for (const auto& [locale, sources] : project.locales) {
    if (locale == project.source_locale) continue;
    targets.push_back(&sources);
    report.target_locales.push_back(locale.to_string());
  }
  // Each key's cells are made with its row, one per target locale in target order, and each
  // target's pass then fills its own cell of every key where it stands. Two locales of the same
  // text share a cell, the later one's result kept: those passes run one after another.
  std::vector<std::size_t> cell_of_target(targets.size());
  bool cells_shared = false;
  OrderedMap<LocaleCell> empty_cells;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto [index, fresh] = empty_cells.insert_or_assign(report.target_locales[t], LocaleCell{});
    cell_of_target[t] = index;
    cells_shared = cells_shared || !fresh;
  }

  // Every locale's entries by key, the source's first (its rows are the report's keys); then the
  // previews and hashes, a slice of rows of any locale at a time, so that the work spreads over
  // the cores evenly however many locales there are.
  static const OrderedMap<Message> kNoMessages;
  std::vector<std::unique_ptr<LocaleIndex>> indexes(targets.size() + 1);
  parallel_for(indexes.size(), [&](std::size_t l) {
    const OrderedMap<Message>& messages = l == 0 ? (source ? source->messages : kNoMessages) : targets[l - 1]->messages;
    indexes[l] = std::make_unique<LocaleIndex>(messages);
  });
  LocaleIndex& source_index = *indexes[0];
  const auto& rows = source_index.entries();
  const std::size_t key_count = rows.size();
  report.keys.resize(key_count);

  constexpr std::size_t kRowsPerSlice = 2048;
  struct Slice {
    std::size_t locale;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Slice> slices;
  for (std::size_t l = 0; l < indexes.size(); ++l) {
    const std::size_t n = indexes[l]->entries().size();
    for (std::size_t begin = 0; begin < n; begin += kRowsPerSlice) {
      slices.push_back({l, begin, std::min(n, begin + kRowsPerSlice)});
    }
  }
  parallel_for(slices.size(), [&](std::size_t s) {
    const Slice& slice = slices[s];
    if (slice.locale != 0) {
      indexes[slice.locale]->hash_slice(slice.begin, slice.end);
      return;
    }
    for (std::size_t i = slice.begin; i < slice.end; ++i) {
      if (i + kPrefetchAhead < slice.end) prefetch_elements(*rows[i + kPrefetchAhead].second.pattern);
      const Pattern& pattern = *rows[i].second.pattern;
      KeyStatus& status = report.keys[i];
      status.key.assign(rows[i].first);
      status.preview = truncated_preview(pattern, kPreviewChars, source->source_format);
      status.semantic_hash = semantic_hash(pattern);
      status.position = position_of(*rows[i].second.message);
      status.cells = empty_cells;
      if (filtering) {
        const std::optional<std::string> plain = plain_text_value(pattern);
        status.exempt = plain && key_filter_matches(filter, *plain);
      }
    }
  });
  std::uint64_t exempt_count = 0;
  for (const KeyStatus& status : report.keys) exempt_count += status.exempt ? 1 : 0;

  report.duplicate_records = source_records;
  for (const LocaleSources* target : targets) {
    report.duplicate_records.insert(report.duplicate_records.end(), target->duplicates.begin(),
                                    target->duplicates.end());
  }

  LocaleSummary& source_summary = report.locales.emplace_back();
  source_summary.locale = report.source_locale;
  source_summary.is_source = true;
  source_summary.total = key_count;
  source_summary.translated = key_count;
  source_summary.exempt = exempt_count;
  source_summary.duplicates = source_records.size();
  source_summary.duplicate_records = source_records;

  const DuplicatesByKey source_duplicates = duplicates_by_key(source_records);
  if (!source_duplicates.empty()) {
    for (KeyStatus& status : report.keys) {
      status.source_duplicates = positions_for(source_duplicates, source_records, status.key);
    }
  }

  // Each target locale is compared with the source on its own.
  std::vector<LocaleSummary> summaries(targets.size());
  // One byte per target, not std::vector<bool>: the passes set theirs side by side.
  std::vector<std::uint8_t> all_matched(targets.size(), 0);
  const auto compare_target = [&](std::size_t t) {
    const LocaleSources& target = *targets[t];
    LocaleIndex& target_index = *indexes[t + 1];
    const DuplicatesByKey target_duplicates = duplicates_by_key(target.duplicates);

    LocaleSummary& summary = summaries[t];
    summary.locale = report.target_locales[t];
    summary.total = key_count;
    summary.duplicates = target.duplicates.size();
    summary.duplicate_records = target.duplicates;

    const std::size_t cell_index = cell_of_target[t];
    std::size_t found_count = 0;
    for (std::size_t i = 0; i < key_count; ++i) {
      KeyStatus& status = report.keys[i];
      const IndexedEntry* found = target_index.find_next(status.key);
      found_count += found ? 1 : 0;
      LocaleCell& cell = status.cells.entry(cell_index).second;
      cell = LocaleCell{};
      cell.state = classify(status.semantic_hash, found, status.exempt);
      switch (cell.state) {
        case KeyState::Translated: ++summary.translated; break;
        case KeyState::Exempt: ++summary.exempt; break;
        case KeyState::Untranslated:
          ++summary.untranslated;
          summary.untranslated_keys.push_back(status.key);
          break;
        case KeyState::Missing:
          ++summary.missing;
          summary.missing_keys.push_back(status.key);
          break;
      }
      if (found) {
        cell.semantic_hash = found->semantic_hash;
        cell.position = position_of(*found->message);
      }
      cell.duplicate_positions = positions_for(target_duplicates, target.duplicates, status.key);
    }
    // Every target entry matched a source key: there is nothing extra to look for, and the
    // index's memory serves the passes still running.
    all_matched[t] = found_count == target_index.entries().size() ? 1 : 0;
    if (all_matched[t] != 0) indexes[t + 1].reset();
  };
  if (cells_shared) {
    for (std::size_t t = 0; t < targets.size(); ++t) compare_target(t);
  } else {
    parallel_for(targets.size(), compare_target);
  }

  // The entries of a target locale that the source lacks, in the order of the locale's entries.
  if (std::find(all_matched.begin(), all_matched.end(), 0) != all_matched.end()) {
    source_index.ensure_indexed();
    parallel_for(targets.size(), [&](std::size_t t) {
      if (all_matched[t] != 0) return;
      LocaleSummary& summary = summaries[t];
      for (const auto& [key, indexed] : indexes[t + 1]->entries()) {
        if (source_index.contains(key)) continue;
        ExtraEntry& extra = summary.extra_entries.emplace_back();
        extra.locale = summary.locale;
        extra.key = std::string(key);
        extra.preview = truncated_preview(*indexed.pattern, kPreviewChars, targets[t]->source_format);
        extra.semantic_hash = indexed.semantic_hash;
        extra.position = position_of(*indexed.message);
      }
      indexes[t + 1].reset();
    });
  }
  indexes.clear();

  for (LocaleSummary& summary : summaries) {
    summary.extra = summary.extra_entries.size();
    report.extra_entries.insert(report.extra_entries.end(), summary.extra_entries.begin(),
                                summary.extra_entries.end());
    report.translated += summary.translated;
    report.exempt += summary.exempt;
    report.untranslated += summary.untranslated;
    report.missing += summary.missing;
    report.extra += summary.extra;
    report.locales.push_back(std::move(summary));
  }

  report.total_keys = key_count;
  report.duplicates = report.duplicate_records.size();
  return report;
}

}  // namespace lingrove
