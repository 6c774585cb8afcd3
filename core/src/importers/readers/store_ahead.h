// Stores a reader's entries some way behind its reading, so that the catalogue's index is
// loaded long before an entry goes in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "importers/catalogue.h"

namespace lingrove {

// In a large catalogue the index slot an entry's key takes is a cache miss (and often a TLB miss):
// loading it one entry ahead, as ImportedMessageWriter does, hides only the parsing of one entry,
// and the store still waited for most of the load. Here an entry handed over starts that load and
// goes in `kDepth` entries later. Entries go in in the order handed over, each exactly as
// insert_imported_message stores it; what a reader reads back from a record may lack the last
// `kDepth` entries until `flush`. A reader flushes before it asks for a locale it has not used yet
// (a new record may move the others), before it reads its records back and before it returns;
// entries still held when the store goes are dropped (a reader that fails hands back nothing).
class StoreAhead {
 public:
  static constexpr std::size_t kDepth = 16;

  // A comment that lies in `text` (the text read, which outlives the store) is held as a view;
  // any other is copied.
  explicit StoreAhead(const SharedPath& file, std::string_view text = {}) : file_(file), text_(text) {}
  StoreAhead(const StoreAhead&) = delete;
  StoreAhead& operator=(const StoreAhead&) = delete;

  // `comment` may point into a buffer the reader reuses: it is cleaned and copied here. The key is
  // hashed once, for the prefetch and for the insertion; it is made as the message's id when handed
  // over (a view of the text makes it with no string between).
  [[gnu::always_inline]] void add(LocaleSources& catalog, CompactString key, Pattern pattern,
                                  std::optional<std::string_view> comment,
                                  std::optional<std::uint64_t> line = std::nullopt) {
    put<true>(catalog, std::move(key), std::move(pattern), comment, line);
  }

  // `add` for a comment cleaned already, as clean_import_comment_text leaves it (or none): a
  // reader that gives one comment to several entries cleans it once.
  [[gnu::always_inline]] void add_cleaned(LocaleSources& catalog, CompactString key, Pattern pattern,
                                          std::optional<std::string_view> cleaned,
                                          std::optional<std::uint64_t> line = std::nullopt) {
    put<false>(catalog, std::move(key), std::move(pattern), cleaned, line);
  }

  void flush() {
    while (count_ > 0) store_oldest();
  }

 private:
  template <bool kClean>
  [[gnu::always_inline]] void put(LocaleSources& catalog, CompactString&& key, Pattern&& pattern,
                                  std::optional<std::string_view> comment, std::optional<std::uint64_t> line) {
    const std::uint32_t hash = catalog.messages.hash_of(key);
    catalog.messages.prefetch_hashed(hash);
    if (count_ == kDepth) store_oldest();
    Held& held = held_[(first_ + count_) % kDepth];
    held.catalog = &catalog;
    held.hash = hash;
    held.key = std::move(key);
    held.pattern = std::move(pattern);
    const std::optional<std::string_view> cleaned =
        kClean && comment ? clean_import_comment_text(*comment) : comment;
    held.has_comment = cleaned.has_value();
    if (cleaned) {
      const std::less<const char*> before;
      if (!text_.empty() && !before(cleaned->data(), text_.data()) &&
          !before(text_.data() + text_.size(), cleaned->data() + cleaned->size())) {
        held.comment = *cleaned;
      } else {
        held.comment_copy.assign(*cleaned);
        held.comment = held.comment_copy;
      }
    }
    held.line = line;
    ++count_;
  }

  struct Held {
    LocaleSources* catalog = nullptr;
    std::uint32_t hash = 0;  // of the key in the catalogue's index
    CompactString key;
    Pattern pattern;
    bool has_comment = false;
    std::string_view comment;  // into the text or `comment_copy`
    std::string comment_copy;
    std::optional<std::uint64_t> line;
  };

  void store_oldest() {
    Held& held = held_[first_];
    first_ = (first_ + 1) % kDepth;
    --count_;
    insert_cleaned_imported_message(*held.catalog, held.hash, std::move(held.key), std::move(held.pattern),
                                    held.has_comment ? std::optional<std::string_view>(held.comment) : std::nullopt,
                                    file_, held.line);
  }

  const SharedPath& file_;
  std::string_view text_;
  std::array<Held, kDepth> held_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace lingrove
