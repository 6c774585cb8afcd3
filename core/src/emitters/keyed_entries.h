// A locale's flat entries by key, for the bilingual formats that pair a source entry with the
// translation of the same key. A key that repeats keeps the position of its first entry and the
// content of its last.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "emitters/shared.h"
#include "emitters/shared_flat_cache.h"
#include "model/ordered_map.h"

namespace lingrove {

// Key to the index of its last entry, in the order keys first come: a locale's own map, or the
// one its shared entries hold for every target of the build (CachedLocaleEntries::key_index).
class EntryKeyIndex {
 public:
  using value_type = EntryKeyMap::value_type;
  using const_iterator = EntryKeyMap::const_iterator;

  // Made from the entries, viewing their keys, which must stay unchanged.
  void build(std::span<const FlatEntry* const> flat) {
    shared_ = nullptr;
    own_.clear();
    own_.reserve(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
      auto [index, inserted] = own_.try_emplace(std::string_view(flat[i]->key), i);
      if (!inserted) index = i;
    }
  }
  // Reads `map` from now on; it must outlive every reader of this index.
  void share(const EntryKeyMap& map) {
    own_.clear();
    shared_ = &map;
  }

  std::size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const value_type& entry(std::size_t index) const { return map().entry(index); }
  template <class Q>
  const std::size_t* find(const Q& key) const {
    return map().find(key);
  }

 private:
  const EntryKeyMap& map() const { return shared_ != nullptr ? *shared_ : own_; }

  EntryKeyMap own_;
  const EntryKeyMap* shared_ = nullptr;
};

struct KeyedEntries {
  // The entries in flattening order: the build's shared ones where the target may use them (see
  // shared_flat_cache.h), which are only pointed at, else entries of `own`.
  std::vector<const FlatEntry*> flat;
  // Key (a view of an entry's key with that text, never changed) to the index of its last entry.
  EntryKeyIndex by_key;

  // The locale's entries for the target, with the warnings of flattening them, as
  // flatten_fluent_attributes gives them.
  void build(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
             DiagnosticSink diagnostics) {
    flat.clear();
    own_.clear();
    const std::string locale = sources.locale.to_string();
    EntryFlattener flattener(sources, target, separator, locale, diagnostics);
    const CachedLocaleEntries* const shared = flattener.shared_entries();
    const EntryKeyMap* const keys = shared != nullptr ? &shared->key_index() : nullptr;
    flat.reserve(keys != nullptr ? keys->size() : sources.messages.size());
    // Runs of messages whose shared entries raise nothing are taken whole; the others one by one.
    const std::size_t messages = sources.messages.size();
    for (std::size_t m = flattener.take_shared_run(0, flat); m < messages; m = flattener.take_shared_run(m, flat)) {
      const std::span<FlatEntry> entries = flattener.flatten(sources.messages.entry(m++).second);
      if (flattener.last_shared()) {
        for (const FlatEntry& entry : entries) flat.push_back(&entry);
      } else {
        for (FlatEntry& entry : entries) flat.push_back(&own_.emplace_back(std::move(entry)));
      }
    }
    if (keys != nullptr) {
      by_key.share(*keys);
    } else {
      by_key.build(flat);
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
