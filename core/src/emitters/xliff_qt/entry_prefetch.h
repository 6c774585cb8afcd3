// Fetching flat entries ahead of the bilingual writers. They read the entries of two locales in
// the source's key order, all over memory, and each entry is a chain of loads (the entry, its
// pattern, the pattern's elements, their texts and boxes, a select's variants and theirs): each
// link is fetched a few entries before it is read, one link further down per entry nearer, so that
// writing one entry overlaps the cache misses of the next ones. Only hints: nothing is read that
// is not fetched one step before.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "emitters/shared.h"
#include "model/model.h"

namespace lingrove {

// Starts fetching the lines of `bytes` bytes at `at` (at most four).
[[gnu::always_inline]] inline void prefetch_bytes(const void* at, std::size_t bytes) {
  const auto* const first = static_cast<const char*>(at);
  const std::size_t lines = std::min<std::size_t>((bytes + 63) / 64, 4);
  for (std::size_t line = 0; line < lines; ++line) __builtin_prefetch(first + 64 * line);
  // The last byte's line, when the bytes straddle one more.
  if (bytes > 0) __builtin_prefetch(first + std::min<std::size_t>(bytes, 256) - 1);
}

// The start of a pattern's block: the size in front of the elements and the first elements,
// without reading the block (its size is not known yet).
[[gnu::always_inline]] inline void prefetch_block(const Pattern& pattern) {
  const char* const elements = reinterpret_cast<const char*>(pattern.data());
  if (elements == nullptr) return;
  __builtin_prefetch(elements - 1);
  __builtin_prefetch(elements + 64);
}

// The rest of a block whose start is fetched already.
[[gnu::always_inline]] inline void prefetch_block_rest(const Pattern& pattern) {
  const std::size_t bytes = pattern.size() * sizeof(PatternElement);
  if (bytes > 128) prefetch_bytes(reinterpret_cast<const char*>(pattern.data()) + 128, bytes - 128);
}

inline void prefetch_pattern_level(std::span<const PatternElement> pattern, int level);

// The nodes `level` links below the elements of a pattern whose lower levels are fetched already:
// 1 the text of a run and the box of a call or select, 2 a call's arguments and a select's
// variants, 3 each variant's block, 4 and on the variants' own elements one level lower.
[[gnu::always_inline]] inline void prefetch_element_level(const PatternElement& element, int level) {
  switch (element.kind()) {
    case PatternElement::kText:
      if (level == 1) __builtin_prefetch(std::string_view(element.as<Text>().value).data());
      return;
    case PatternElement::kFunctionCall: {
      const FunctionCall& call = element.as<FunctionCall>();
      if (level == 1) {
        __builtin_prefetch(&call);
      } else if (level == 2 && call.args.data() != nullptr) {
        // Its size is in front of the arguments.
        __builtin_prefetch(reinterpret_cast<const char*>(call.args.data()) - 1);
      }
      return;
    }
    case PatternElement::kSelect: {
      const Select& select = element.as<Select>();
      if (level == 1) {
        __builtin_prefetch(&select);
      } else if (level == 2) {
        prefetch_bytes(select.variants.data(), select.variants.size() * sizeof(Variant));
      } else {
        for (const Variant& variant : select.variants) {
          if (level == 3) {
            prefetch_block(variant.value);
          } else {
            prefetch_pattern_level(variant.value, level - 3);
          }
        }
      }
      return;
    }
    default:
      return;
  }
}

inline void prefetch_pattern_level(std::span<const PatternElement> pattern, int level) {
  for (const PatternElement& element : pattern) prefetch_element_level(element, level);
}

// Whether any element of the pattern is boxed (a call or select), so that its nodes go further
// down than its block and texts.
[[gnu::always_inline]] inline bool has_boxes(std::span<const PatternElement> pattern) {
  for (const PatternElement& element : pattern) {
    if (element.kind() == PatternElement::kFunctionCall || element.kind() == PatternElement::kSelect) return true;
  }
  return false;
}

// Fetches entries ahead of the one read at `i`, the links due at this step of each: `each(at,
// touch)` calls touch(const FlatEntry&) for every entry of position `at` (nothing past the end).
// The entries below their elements' texts are walked only where some element is boxed, which most
// are not.
class EntryPrefetcher {
 public:
  template <class Each>
  [[gnu::always_inline]] void ahead(std::size_t i, Each&& each) {
    each(i + 14, [](const FlatEntry& entry) { prefetch_bytes(&entry, sizeof(FlatEntry)); });
    each(i + 10, [](const FlatEntry& entry) {
      __builtin_prefetch(std::string_view(entry.key).data());
      __builtin_prefetch(&entry.pattern.get());
      if (entry.comment) __builtin_prefetch(std::string_view(*entry.comment).data());
    });
    each(i + 8, [](const FlatEntry& entry) { prefetch_block(entry.pattern); });
    each(i + 7, [](const FlatEntry& entry) { prefetch_block_rest(entry.pattern); });
    bool& boxed = boxed_[(i + 6) % boxed_.size()];
    boxed = false;
    each(i + 6, [&](const FlatEntry& entry) {
      prefetch_pattern_level(entry.pattern.get(), 1);
      boxed = boxed || has_boxes(entry.pattern.get());
    });
    for (std::size_t level = 2; level <= 5; ++level) {
      const std::size_t at = i + 7 - level;
      if (!boxed_[at % boxed_.size()]) continue;
      each(at, [&](const FlatEntry& entry) { prefetch_pattern_level(entry.pattern.get(), static_cast<int>(level)); });
    }
  }

 private:
  // Whether the entries of a position (i + 6 down to i + 2) have boxed elements.
  std::array<bool, 8> boxed_{};
};

}  // namespace lingrove
