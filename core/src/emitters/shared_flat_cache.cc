#include "emitters/shared_flat_cache.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "runtime/runtime.h"
#include "runtime/teardown.h"

namespace lingrove {
namespace {

// The caches of the builds running now; a process mostly runs one build at a time.
std::shared_mutex registry_mutex;
std::vector<FlatEntryCache*>& registry() {
  static std::vector<FlatEntryCache*> caches;
  return caches;
}

std::atomic<bool> sharing_enabled = true;

}  // namespace

void set_shared_flattening(bool enabled) { sharing_enabled = enabled; }

const EntryKeyMap& CachedLocaleEntries::key_index() const {
  std::call_once(key_index_->once, [this] {
    EntryKeyMap& map = key_index_->map;
    const std::size_t messages = reuse.size();
    std::size_t count = entries.size();
    if (base != nullptr) {
      for (std::size_t m = 0; m < messages; ++m) {
        if (reuse[m] == Reuse::Base) count += base->first_entry[m + 1] - base->first_entry[m];
      }
    }
    map.reserve(count);
    std::size_t index = 0;
    for (std::size_t m = 0; m < messages; ++m) {
      const CachedLocaleEntries& from = reuse[m] == Reuse::Base ? *base : *this;
      for (std::uint32_t e = from.first_entry[m]; e < from.first_entry[m + 1]; ++e, ++index) {
        auto [last, inserted] = map.try_emplace(std::string_view(from.entries[e].key), index);
        if (!inserted) last = index;
      }
    }
  });
  return key_index_->map;
}

FlatEntryCache::FlatEntryCache(const CompiledProject& project, std::span<const TargetConfig* const> targets) {
  if (!sharing_enabled) return;
  std::vector<std::string_view> separators;
  for (const TargetConfig* target : targets) {
    if (flattens(target->format)) separators.push_back(attribute_separator(target->format));
  }
  std::sort(separators.begin(), separators.end());
  // Holding a locale's entries costs memory and first-touch faults, about what resolving them
  // once more costs: a separator that fewer targets share is left to each of them.
  constexpr std::size_t kMinimumUsers = 4;
  std::size_t base_users = 0;
  for (std::size_t i = 0; i < separators.size(); ++i) {
    if (i > 0 && separators[i - 1] == separators[i]) continue;
    const std::size_t users = static_cast<std::size_t>(
        std::upper_bound(separators.begin() + i, separators.end(), separators[i]) - (separators.begin() + i));
    if (users < kMinimumUsers) continue;
    if (users > base_users) {
      base_users = users;
      base_separator_ = std::string(separators[i]);
    }
    for (const auto& [locale, sources] : project.locales) {
      auto slot = std::make_unique<Slot>();
      slot->separator = std::string(separators[i]);
      slot->sources = &sources;
      slots_.push_back(std::move(slot));
    }
  }
  if (slots_.empty()) return;
  for (const TargetConfig* target : targets) {
    if (!flattens(target->format)) continue;
    const std::string_view separator = attribute_separator(target->format);
    const bool shared = std::any_of(slots_.begin(), slots_.end(),
                                    [&](const auto& slot) { return slot->separator == separator; });
    if (!shared) continue;
    for (std::string_view reads : {separator, std::string_view(base_separator_)}) {
      auto found = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == reads; });
      if (found == pending_.end()) found = pending_.insert(pending_.end(), {std::string(reads), 0});
      ++found->second;
      if (reads == base_separator_) break;
    }
  }
  std::unique_lock lock(registry_mutex);
  registry().push_back(this);
}

void FlatEntryCache::done(TargetFormat format) {
  if (slots_.empty() || !flattens(format)) return;
  const std::string_view separator = attribute_separator(format);
  std::vector<std::string> finished;
  {
    std::lock_guard lock(pending_mutex_);
    for (std::string_view reads : {separator, std::string_view(base_separator_)}) {
      const auto found =
          std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == reads; });
      if (found == pending_.end()) return;  // a separator no other target shares
      if (--found->second == 0) finished.push_back(found->first);
      if (reads == base_separator_) break;
    }
  }
  for (const std::string& free : finished) free_separator(free);
}

void FlatEntryCache::free_separator(std::string_view separator) {
  for (const auto& slot : slots_) {
    if (slot->separator != separator) continue;
    // No target left reads it; one that came anyway would find nothing and resolve for itself.
    std::call_once(slot->once, [] {});
    slot->value.reset();
  }
}

FlatEntryCache::~FlatEntryCache() {
  if (slots_.empty()) return;
  {
    std::unique_lock lock(registry_mutex);
    auto& caches = registry();
    caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
  }
  // Hundreds of thousands of entries are not worth freeing one by one at the end of a run.
  retire(std::move(slots_));
}

void FlatEntryCache::prepare() {
  // Slots of the base separator come first, so the others mostly find their base done.
  std::vector<Slot*> order;
  order.reserve(slots_.size());
  for (const auto& slot : slots_) {
    if (slot->separator == base_separator_) order.push_back(slot.get());
  }
  for (const auto& slot : slots_) {
    if (slot->separator != base_separator_) order.push_back(slot.get());
  }
  parallel_for(order.size(), [&](std::size_t i) { get(*order[i]->sources, order[i]->separator); });
}

const CachedLocaleEntries* FlatEntryCache::get(const LocaleSources& sources, std::string_view separator) {
  for (const auto& slot : slots_) {
    if (slot->sources != &sources || slot->separator != separator) continue;
    std::call_once(slot->once, [&] {
      const CachedLocaleEntries* base = separator == base_separator_ ? nullptr : get(sources, base_separator_);
      slot->value = std::make_unique<CachedLocaleEntries>(flatten_for_sharing(sources, separator, base));
    });
    return slot->value.get();
  }
  return nullptr;
}

const CachedLocaleEntries* FlatEntryCache::find(const LocaleSources& sources, std::string_view separator) {
  FlatEntryCache* owner = nullptr;
  {
    std::shared_lock lock(registry_mutex);
    for (FlatEntryCache* cache : registry()) {
      const bool holds = std::any_of(cache->slots_.begin(), cache->slots_.end(),
                                     [&](const auto& slot) { return slot->sources == &sources; });
      if (holds) {
        owner = cache;
        break;
      }
    }
  }
  // A cache lives as long as the build whose emitters ask it, so it can be used unlocked.
  return owner == nullptr ? nullptr : owner->get(sources, separator);
}

}  // namespace lingrove
