// A small index of named items for emitters that keep a name per message: the items are numbers,
// their names are held by the caller and read back through a function, and each slot is eight
// bytes (a part of the name's hash and the item's number). A set of views or strings costs a
// node, a copy of the name and a hash per entry; this costs about sixteen bytes a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/ordered_map.h"

namespace lingrove {

class NameIndex {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  // Room for `expected` names before the slots first grow.
  explicit NameIndex(std::size_t expected = 0) { slots_.resize(capacity_for(expected), 0); }

  static std::uint32_t hash(std::string_view name) { return static_cast<std::uint32_t>(IdHash{}(name)); }

  // The item named `name` (whose hash is `h`), or kAbsent; name_of(item) gives an item's name.
  template <class NameOf>
  std::uint32_t find(std::string_view name, std::uint32_t h, const NameOf& name_of) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t held = slots_[slot];
      if (held == 0) return kAbsent;
      if (static_cast<std::uint32_t>(held >> 32) != h) continue;
      const auto item = static_cast<std::uint32_t>(held) - 1;
      if (name_of(item) == name) return item;
    }
  }

  // Adds an item whose name (of hash `h`) no item has yet.
  void insert(std::uint32_t item, std::uint32_t h) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    place(slots_, (static_cast<std::uint64_t>(h) << 32) | (static_cast<std::uint64_t>(item) + 1));
    ++size_;
  }

  std::size_t size() const { return size_; }

 private:
  static std::size_t capacity_for(std::size_t names) {
    std::size_t capacity = 16;
    while (capacity < 2 * names) capacity *= 2;
    return capacity;
  }

  static void place(std::vector<std::uint64_t>& slots, std::uint64_t held) {
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = static_cast<std::uint32_t>(held >> 32) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = held;
  }

  void grow() {
    std::vector<std::uint64_t> larger(2 * slots_.size(), 0);
    for (const std::uint64_t held : slots_) {
      if (held != 0) place(larger, held);
    }
    slots_.swap(larger);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace lingrove
