// The per-locale message status: every target locale of a compiled project compared with the
// source locale key by key (translated, untranslated, missing, exempt), plus the translations
// without a source counterpart and the keys defined twice in one locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/compiled_project.h"
#include "model/model.h"
#include "model/ordered_map.h"

namespace lingrove {

// One message value or attribute of one locale, as the status comparison sees it.
struct SourceEntryInfo {
  // The message id for a value; "id.attribute" for an attribute.
  std::string key;
  // Attributes carry their message's position.
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  // Shared with the message: a catalogue of many entries holds each file's path once.
  SharedPath file;
  // The compact preview, at most 120 characters plus an ellipsis.
  std::string preview;
  std::optional<std::string> plain_text;
  std::uint64_t semantic_hash = 0;
  // True when the pattern holds nothing but white-space text (or nothing at all).
  bool is_empty = false;
};

// Entries by key, in the order of the locale's messages.
using EntryIndex = OrderedMap<SourceEntryInfo>;

using TextSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Keys whose plain text matches are exempt from translation. `lowercase` holds lower-case
// forms; filling it with lower-case texts is the caller's task.
struct StatusKeyFilter {
  TextSet exact;
  TextSet lowercase;
};

// The position of one definition.
struct SourcePosition {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  // Shared with the message it comes from, so a report of many rows holds each path once.
  SharedPath file;
  friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

enum class KeyState : std::uint8_t { Translated, Exempt, Untranslated, Missing };

// The state of one source key in one target locale.
struct LocaleCell {
  KeyState state = KeyState::Missing;
  // The target entry's hash and position; absent for Missing.
  std::optional<std::uint64_t> semantic_hash;
  std::optional<SourcePosition> position;
  // Later definitions of this key in the target locale, in record order.
  std::vector<SourcePosition> duplicate_positions;
};

// One source entry with its state in every target locale.
struct KeyStatus {
  std::string key;
  std::string preview;
  std::uint64_t semantic_hash = 0;
  SourcePosition position;
  bool exempt = false;
  // Later definitions of this key in the source locale, in record order.
  std::vector<SourcePosition> source_duplicates;
  // One cell per target locale (by text form), in target order.
  OrderedMap<LocaleCell> cells;
};

// A target entry whose key has no source entry.
struct ExtraEntry {
  std::string locale;
  std::string key;
  std::string preview;
  std::uint64_t semantic_hash = 0;
  SourcePosition position;
};

struct LocaleSummary {
  std::string locale;
  bool is_source = false;
  std::uint64_t total = 0;
  std::uint64_t translated = 0;
  std::uint64_t exempt = 0;
  std::uint64_t untranslated = 0;
  std::uint64_t missing = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t extra = 0;
  // In source order.
  std::vector<std::string> missing_keys;
  std::vector<std::string> untranslated_keys;
  std::vector<LocaleDuplicate> duplicate_records;
  // In the order of the locale's entries.
  std::vector<ExtraEntry> extra_entries;
};

struct StatusReport {
  std::string source_locale;
  // Every other locale, in project order.
  std::vector<std::string> target_locales;
  // The source locale's summary first, then one per target locale.
  std::vector<LocaleSummary> locales;
  // One per source entry, in source order.
  std::vector<KeyStatus> keys;
  // All target locales' extra entries, locale by locale.
  std::vector<ExtraEntry> extra_entries;
  // The source locale's records, then each target locale's.
  std::vector<LocaleDuplicate> duplicate_records;
  std::uint64_t total_keys = 0;
  // Sums over the target locales; the source summary is not added.
  std::uint64_t translated = 0;
  std::uint64_t exempt = 0;
  std::uint64_t untranslated = 0;
  std::uint64_t missing = 0;
  std::uint64_t extra = 0;
  // Length of duplicate_records, source locale included.
  std::uint64_t duplicates = 0;
};

// One entry per message value and per attribute, in message order. A message without a value
// contributes only its attributes. Previews show the string literals of Fluent sources decoded.
EntryIndex index_source_entries(const OrderedMap<Message>& messages, SourceFormat source_format = SourceFormat::IcuV2);

// Whether the text, trimmed of white space, is in `exact`, or its lower-case form in
// `lowercase`. An empty text never matches.
bool key_filter_matches(const StatusKeyFilter& filter, std::string_view text);

// Compares every target locale with the source locale. Never fails.
StatusReport compute_locale_status(const CompiledProject& project, const StatusKeyFilter& filter);

}  // namespace lingrove
