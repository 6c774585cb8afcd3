// XLIFF 1.2 and XLIFF 2 (2.0, 2.1, 2.2): one bilingual document per locale. A source entry and its
// translation become one unit, or a group with one unit per variant of a top-level select; inline
// content is text runs and opaque placeholders numbered alike in source and target.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/emitters.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove {

// A pattern spliced from up to three runs of elements, read one after the other: the elements
// before a select, a variant's elements and the elements after it. Points into the entries.
struct SplicedPattern {
  std::span<const PatternElement> before;
  std::span<const PatternElement> middle;
  std::span<const PatternElement> after;
};

// An expression as translators read it: $name, "text", 42, NUMBER($n, style: "percent"), id, -term.
std::string render_xliff_equiv(const Expression& expression);

// Appends the pattern's inline pieces (adjacent text runs merged, empty ones left out) and its
// warnings: function calls become opaque placeholders, inner selects their default variant.
void render_xliff_inline(std::span<const PatternElement> pattern, const FlatEntry& entry, std::string_view locale,
                         const TargetConfig& target, DiagnosticSink diagnostics, std::vector<XliffPiece>& pieces);

std::vector<XliffPiece> build_xliff_segments(const SplicedPattern& pattern, const FlatEntry& entry,
                                             std::string_view locale, const TargetConfig& target,
                                             DiagnosticSink diagnostics);

// Whether an element holding the text needs xml:space="preserve": white space at either end, a
// line break or tab, or two spaces in a row.
bool needs_space_preserve(std::string_view text);
// The same for the joined inline content, each placeholder counting as one letter.
bool segments_need_preserve(std::span<const XliffMappedPiece> pieces);

// Appends the text with every character an id may not hold replaced by one "_".
void push_xliff_id_chars(std::string_view text, std::string& out);

class XliffBaseIds;

// The ids given out in one file. Each id is kept as a view: of the entry key it was made from
// when that key is already a valid id and outlives the set, else of a copy the set owns. The
// number last tried after each base keeps repeated keys linear.
class XliffIds {
 public:
  void reserve(std::size_t count);
  // The base itself when it is free, else the first free base_2, base_3, ...; taken afterwards.
  // With `stable` the base's bytes outlive the set and are not copied.
  std::string_view take(std::string_view base, bool stable);
  // Reads the source entries' ids from `bases` from now on; they must outlive the set.
  void share(const XliffBaseIds& bases);
  bool shares() const { return bases_ != nullptr; }
  // The id of the unit or group of the shared source entry at `entry`: take(its base, true),
  // without a look-up when no other source entry has that base.
  std::string_view take_base(std::uint32_t entry);
  static std::uint64_t hash(std::string_view text);
  // Starts fetching the place where `base` would be looked up, a few units before it is; its
  // hash is kept for the take of the same bytes.
  void prefetch(std::string_view base) {
    if (slots_.empty()) return;
    const std::uint64_t h = hash(base);
    ahead_[next_ahead_++ % ahead_.size()] = {base.data(), base.size(), h};
    __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }

 private:
  // The table is probed at random, one slot per unit: a slot is only the id's hash and its place
  // among the ids, so that the table of a large file is a few megabytes (in huge pages, see
  // IndexAllocator) and the ids themselves are written one after the other.
  struct Slot {
    std::uint32_t hash = 0;  // the low half of the id's hash
    std::uint32_t id = 0;    // one past the id's index in ids_; 0 while free
  };
  struct Id {
    const char* data = nullptr;
    std::uint32_t size = 0;
    // The number last tried after this base.
    std::uint32_t last = 0;
  };
  // The hash of the base, taken from those prefetched when it is one of them.
  std::uint64_t hash_of(std::string_view base) const {
    for (const Ahead& a : ahead_) {
      if (a.data == base.data() && a.size == base.size() && a.data != nullptr) return a.hash;
    }
    return hash(base);
  }
  // The slot of the id, or the free one where it would go.
  Slot& slot(std::string_view id, std::uint64_t hash);
  // Takes the id, which must be free; its bytes must outlive the set.
  void insert(Slot& free, std::string_view id, std::uint64_t hash);

  // A copy of the text at the end of the current block (a new one when it is full).
  std::string_view copy(std::string_view text);

  // The bases prefetched last (their bytes, which do not change, and hashes).
  struct Ahead {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t hash = 0;
  };
  std::array<Ahead, 4> ahead_{};
  std::size_t next_ahead_ = 0;
  // Open addressing, a power of two of slots, at most two thirds of them used.
  std::vector<Slot, IndexAllocator<Slot>> slots_;
  // The ids in the order they were taken.
  std::vector<Id> ids_;
  // The source entries' bases, when shared: a base no other source entry has is only ever in
  // the set as taken_[entry] (it is never in slots_), every other id only in slots_.
  const XliffBaseIds* bases_ = nullptr;
  std::vector<std::uint8_t> taken_;
  // The ids that are not views into the entries, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
};
// The ids the units or groups of a locale's source entries take in every file, made once: each
// entry's base (its key when that is an id, else the key with every other character replaced)
// and a table of the bases that no other entry has.
class XliffBaseIds {
 public:
  // From the keys and their entries' places in a list of `entries`; the keys must outlive the set.
  void build(std::size_t entries, std::span<const std::pair<std::string_view, std::uint32_t>> keys);
  std::size_t size() const { return bases_.size(); }
  std::string_view base(std::uint32_t entry) const { return bases_[entry]; }
  bool unique(std::uint32_t entry) const { return unique_[entry] != 0; }
  // The entry whose base the id is, if no other entry has that base; `hash` is XliffIds::hash(id).
  std::optional<std::uint32_t> find(std::string_view id, std::uint64_t hash) const;

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // one past the entry's place; 0 while free
  };
  std::vector<Slot, IndexAllocator<Slot>> slots_;
  // One bit per bucket of the hashes' high bits, set where some base falls: the ids of a group's
  // units are looked up here first, in a few cache lines, and rarely in the table.
  std::vector<std::uint64_t> filter_;
  std::vector<std::string_view> bases_;
  std::vector<std::uint8_t> unique_;
  // The bases that are not keys, in blocks that never move.
  std::deque<std::string> made_;
};

// The key as an id ("unit" when nothing is left), made unique in the file with _2, _3, ...; the
// view stays valid as long as `used_ids`.
std::string_view xliff_unique_id(std::string_view key, XliffIds& used_ids);

// One entry pair: the source entry, its translation when the file's locale has one.
struct XliffSourceContent;
struct XliffEntryPair {
  const FlatEntry* source = nullptr;
  const FlatEntry* target = nullptr;
  // The source pattern's inline content made once for every locale's file, when it was.
  const XliffSourceContent* source_content = nullptr;
  // The source entry's place among the shared bases (XliffBaseIds), when the file's ids share
  // them: the primary entry's key is the source entry's.
  static constexpr std::uint32_t kNoBase = ~std::uint32_t{0};
  std::uint32_t base = kNoBase;
};

struct XliffUnitPlan {
  std::string_view id;
  std::optional<std::string_view> label;
  std::optional<std::string_view> note;
  SplicedPattern source;
  std::optional<SplicedPattern> target;
};

// A single unit, or a group (id, label, note) with one unit per variant.
struct XliffEntryPlan {
  bool is_group = false;
  std::string_view group_id;
  std::string_view group_label;
  std::optional<std::string_view> group_note;
  std::vector<XliffUnitPlan> units;
  // A buffer for the keys of a group's units.
  std::string unit_key;
};

// Fills `plan`, whose buffers are reused from entry to entry.
// `base` is the pair's place among the bases `used_ids` shares, if it has one.
void plan_xliff_units(const FlatEntry& source, const FlatEntry* target, bool is_source, const TargetConfig& config,
                      XliffIds& used_ids, XliffEntryPlan& plan, std::uint32_t base = XliffEntryPair::kNoBase);

// The numbered inline content of one unit and its data list (data id, code).
struct XliffUnitContent {
  std::vector<XliffMappedPiece> source;
  std::optional<std::vector<XliffMappedPiece>> target;
  std::vector<std::pair<std::string, std::string>> data;
};

// Source warnings are kept only where no translation stands beside them (the source locale's own
// file, a missing translation), so a source text is not reported again in every locale's file.
XliffUnitContent prepare_xliff_unit_content(const XliffUnitPlan& unit, const FlatEntry& source,
                                            const FlatEntry* target, bool is_source, std::string_view locale,
                                            const TargetConfig& config, DiagnosticSink diagnostics);

}  // namespace lingrove
