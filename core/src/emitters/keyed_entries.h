// A locale's flat entries by key, for the bilingual formats that pair a source entry with the
// translation of the same key. A key that repeats keeps the position of its first entry and the
// content of its last.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

#include "emitters/shared.h"
#include "model/ordered_map.h"

namespace lingrove {

struct KeyedEntries {
  // The entries in flattening order: the build's shared ones where the target may use them (see
  // shared_flat_cache.h), which are only pointed at, else entries of `own`.
  std::vector<const FlatEntry*> flat;
  // Key (a view of the first entry's key, which is never changed) to the index of its last entry.
  InsertionOrderedMap<std::string_view, std::size_t, StringHash> by_key;

  // The locale's entries for the target, with the warnings of flattening them, as
  // flatten_fluent_attributes gives them.
  void build(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
             DiagnosticSink diagnostics) {
    flat.clear();
    own_.clear();
    flat.reserve(sources.messages.size());
    const std::string locale = sources.locale.to_string();
    EntryFlattener flattener(sources, target, separator, locale, diagnostics);
    for (const auto& [id, message] : sources.messages) {
      const std::span<FlatEntry> entries = flattener.flatten(message);
      if (flattener.last_shared()) {
        for (const FlatEntry& entry : entries) flat.push_back(&entry);
      } else {
        for (FlatEntry& entry : entries) flat.push_back(&own_.emplace_back(std::move(entry)));
      }
    }
    by_key.clear();
    by_key.reserve(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
      auto [index, inserted] = by_key.try_emplace(std::string_view(flat[i]->key), i);
      if (!inserted) index = i;
    }
  }
  const FlatEntry* find(std::string_view key) const {
    const std::size_t* index = by_key.find(key);
    return index ? flat[*index] : nullptr;
  }
  // The same, trying the key at `position` of by_key first: locales mostly list their messages
  // in the same order, so walking one locale's keys finds the other's at the same place.
  const FlatEntry* find(std::string_view key, std::size_t position) const {
    if (position < by_key.size()) {
      const auto& [at, index] = by_key.entry(position);
      if (at == key) return flat[index];
    }
    return find(key);
  }

 private:
  // A deque, so that the entries stay where `flat` points while more are added.
  std::deque<FlatEntry> own_;
};

}  // namespace lingrove
