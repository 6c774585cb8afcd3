// Flattening shared by the targets of one build. Every target flattens the same locales, and most
// of them with the same separator; resolving references and copying patterns for each of them
// again is most of what flattening costs. While a FlatEntryCache exists for a compiled project,
// EntryFlattener and flatten_fluent_attributes take each of its locales' entries, for a separator
// that enough of the build's targets use, from one resolution made on first use and only read
// afterwards. What a target gets is what its own resolution would have given, warnings included.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/diagnostic.h"
#include "model/ordered_map.h"

namespace lingrove {

// The keys of a locale's flat entries (views of the entries' own keys) to the index, in flattening
// order, of the last entry with that key, in the order each key first comes.
using EntryKeyMap = InsertionOrderedMap<std::string_view, std::size_t, IdHash>;

// One locale's flat entries for one separator, in message order, as resolved for a target
// format other than fluent, with the warnings of resolving them.
struct CachedLocaleEntries {
  // Whether a message's entries may be taken for a target.
  enum class Reuse : std::uint8_t {
    Any = 0,
    // Fluent string literals were decoded: every target but fluent.
    NotFluent = 1,
    // Isolates, markup or a term reference with arguments: each target resolves it itself.
    None = 2,
    // A message without attributes, whose entry no separator changes: it is the base's.
    Base = 3,
  };

  std::vector<FlatEntry> entries;
  // Message i's entries are entries[first_entry[i]] up to entries[first_entry[i + 1]].
  std::vector<std::uint32_t> first_entry;
  std::vector<Reuse> reuse;
  // Entry e's resolution warnings are warnings[first_warning[e]] up to warnings[first_warning[e + 1]];
  // they carry no target and no locale, which the target using them puts in.
  std::vector<std::uint32_t> first_warning;
  std::vector<Diagnostic> warnings;
  // The entries of another separator that messages without attributes are taken from, if any.
  const CachedLocaleEntries* base = nullptr;

  // The keys of every entry of the locale (the base's included) by EntryKeyMap, made by the first
  // caller, others waiting for it. Every target flattens a message into as many entries with the
  // same keys, so the map holds for each target reading these entries, shared or its own.
  const EntryKeyMap& key_index() const;

  bool reusable(std::size_t message, TargetFormat format) const {
    const Reuse r = reuse[message];
    return r == Reuse::Any || (r == Reuse::NotFluent && format != TargetFormat::Fluent);
  }

 private:
  struct KeyIndex {
    std::once_flag once;
    EntryKeyMap map;
  };
  std::unique_ptr<KeyIndex> key_index_ = std::make_unique<KeyIndex>();
};

class FlatEntryCache {
 public:
  // Shares the flattening of the project's locales among `targets`, for every separator that at
  // least four of them flatten with. Registered until destroyed; the project must outlive it and
  // stay unchanged meanwhile.
  FlatEntryCache(const CompiledProject& project, std::span<const TargetConfig* const> targets);
  ~FlatEntryCache();
  FlatEntryCache(const FlatEntryCache&) = delete;
  FlatEntryCache& operator=(const FlatEntryCache&) = delete;

  // Resolves every shared locale now, side by side on the pool, so that the targets find them
  // ready instead of waiting one after another for the locale they all start with.
  void prepare();

  // Called once by each target of the build as its emitter ends. A separator's entries are freed
  // as soon as every target that may read them is done (those of the other separators count for
  // the base's, which their entries lean on), so that the targets still running can use the memory.
  void done(TargetFormat format);

  // Whether the format's emitter flattens at all: fluent and rust_keys write the model as it is.
  static bool flattens(TargetFormat format) {
    return format != TargetFormat::Fluent && format != TargetFormat::RustKeys;
  }

  // The shared entries of the locale for the separator, resolved by the first caller (others
  // wait for it); null when no registered build shares them.
  static const CachedLocaleEntries* find(const LocaleSources& sources, std::string_view separator);

 private:
  struct Slot {
    std::string separator;
    const LocaleSources* sources = nullptr;
    std::once_flag once;
    std::unique_ptr<CachedLocaleEntries> value;
  };

  const CachedLocaleEntries* get(const LocaleSources& sources, std::string_view separator);

  void free_separator(std::string_view separator);

  // The separator most targets use; the others hold only the messages that have attributes.
  std::string base_separator_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Per shared separator, the targets not yet done that may read its entries.
  std::mutex pending_mutex_;
  std::vector<std::pair<std::string, std::size_t>> pending_;
};

// Whether builds share their flattening (the default); benchmarks turn it off to compare.
void set_shared_flattening(bool enabled);

// How many messages of a locale shared flattening resolves on one thread: a larger locale is
// resolved in slices of this many side by side.
inline constexpr std::size_t kSharedFlatteningSlice = 4096;

// Resolves every message of the locale for the separator, as shared flattening keeps it; with a
// base, only the messages that have attributes. The result is the same for every slice size.
CachedLocaleEntries flatten_for_sharing(const LocaleSources& sources, std::string_view separator,
                                        const CachedLocaleEntries* base = nullptr,
                                        std::size_t slice_messages = kSharedFlatteningSlice);

}  // namespace lingrove
