// A locale's flat entries by key, for the bilingual formats that pair a source entry with the
// translation of the same key. A key that repeats keeps the position of its first entry and the
// content of its last.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "emitters/shared.h"
#include "model/ordered_map.h"

namespace lingrove {

struct KeyedEntries {
  std::vector<FlatEntry> flat;
  // Key (a view of the first entry's key, which is never changed) to the index of its last entry.
  InsertionOrderedMap<std::string_view, std::size_t, StringHash> by_key;

  void build(std::vector<FlatEntry> entries) {
    flat = std::move(entries);
    by_key.clear();
    by_key.reserve(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
      auto [index, inserted] = by_key.try_emplace(std::string_view(flat[i].key), i);
      if (!inserted) index = i;
    }
  }
  const FlatEntry* find(std::string_view key) const {
    const std::size_t* index = by_key.find(key);
    return index ? &flat[*index] : nullptr;
  }
};

}  // namespace lingrove
