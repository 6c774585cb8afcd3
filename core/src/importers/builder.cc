#include "importers/builder.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "emitters/icu_fluent/fluent.h"
#include "emitters/shared.h"
#include "importers/ascii.h"
#include "importers/inference.h"
#include "importers/rendering.h"
#include "importers/writer.h"
#include "model/locale_id.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "runtime/teardown.h"
#include "status/hash.h"

namespace lingrove {
namespace {

std::uint64_t value_hash(const Message& message) {
  if (!message.value) return 0;
  return semantic_hash(*message.value);
}

// The changes the duplicate policy makes to one catalog, applied in one rebuild of its message
// map: removing keys one by one from a large map would cost a pass over the map each time.
struct CatalogEdit {
  NameSet removed;
  std::vector<std::pair<std::string, Message>> appended;
  NameSet appended_names;
  // Where in `appended` each message moved in by the duplicate policy stands.
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> moved;
};

bool holds(const LocaleSources& catalog, const CatalogEdit* edit, std::string_view key) {
  if (edit != nullptr) {
    if (edit->appended_names.contains(key)) return true;
    if (edit->removed.contains(key)) return false;
  }
  return catalog.messages.contains(key);
}

void apply_edit(LocaleSources& catalog, CatalogEdit& edit) {
  OrderedMap<Message> messages;
  messages.reserve(catalog.messages.size() + edit.appended.size());
  for (auto& [key, message] : catalog.messages) {
    if (!edit.removed.contains(key)) messages.insert_or_assign(key, std::move(message));
  }
  for (auto& [key, message] : edit.appended) messages.insert_or_assign(std::move(key), std::move(message));
  catalog.messages = std::move(messages);
}

Diagnostic duplicate_warning(std::string message, std::string_view key, std::string_view locale) {
  Diagnostic warning = Diagnostic::warning(DiagnosticCode::BundleValidation, std::move(message));
  warning.locale = std::string(locale);
  warning.message_id = std::string(key);
  return warning;
}

std::string prefix_for(std::string_view namespace_name) {
  std::string slug;
  push_slug_chars(namespace_name, slug);
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "imported";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.empty() || !import_text::is_letter(slug[0])) return "imported";
  return slug;
}

class DuplicatePolicy {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  DuplicatePolicy(OrderedMap<NamespaceCatalogs>& catalogs, const ImportOptions& options,
                  std::vector<Diagnostic>& warnings)
      : catalogs_(catalogs), options_(options), warnings_(warnings) {}

  void run() {
    // Keys of one namespace never meet a copy in another.
    if (catalogs_.size() < 2) return;
    // The index of every key to the namespaces that hold it, complete before anything changes.
    // Most keys live in one namespace; only keys met in a second one get a list of their own.
    struct Seen {
      std::size_t first = 0;
      std::size_t list = kNone;
    };
    std::vector<std::vector<std::size_t>> lists;
    OrderedMap<Seen> index;
    for (std::size_t n = 0; n < catalogs_.size(); ++n) {
      for (const auto& [locale, catalog] : catalogs_.entry(n).second) {
        for (const auto& [key, message] : catalog.messages) {
          auto [seen, inserted] = index.try_emplace(std::string(key));
          if (inserted) {
            seen.first = n;
            continue;
          }
          if (seen.list == kNone) {
            if (seen.first == n) continue;
            seen.list = lists.size();
            lists.push_back({seen.first, n});
            continue;
          }
          std::vector<std::size_t>& namespaces = lists[seen.list];
          if (std::find(namespaces.begin(), namespaces.end(), n) == namespaces.end()) namespaces.push_back(n);
        }
      }
    }
    for (const auto& [key, seen] : index) {
      if (seen.list == kNone) continue;
      const std::vector<std::size_t>& namespaces = lists[seen.list];
      if (const std::optional<std::string>* resolution = options_.resolutions.find(key)) {
        if (*resolution) {
          std::size_t kept = namespaces.front();
          for (std::size_t n : namespaces) {
            if (catalogs_.entry(n).first == **resolution) kept = n;
          }
          deduplicate(key, namespaces, kept);
        } else {
          prefix(key, namespaces);
        }
        continue;
      }
      switch (options_.on_duplicate) {
        case OnDuplicate::Deduplicate: deduplicate(key, namespaces, namespaces.front()); break;
        case OnDuplicate::Prefix: prefix(key, namespaces); break;
        case OnDuplicate::Keep: break;
      }
    }
    for (auto& [ns, edits] : edits_) {
      for (auto& [locale_index, edit] : edits) apply_edit(catalogs_.entry(ns).second.entry(locale_index).second, edit);
    }
  }

 private:
  CatalogEdit& edit_of(std::size_t ns, std::size_t locale_index) {
    return edits_[ns][locale_index];
  }
  const CatalogEdit* find_edit(std::size_t ns, std::size_t locale_index) const {
    auto outer = edits_.find(ns);
    if (outer == edits_.end()) return nullptr;
    auto inner = outer->second.find(locale_index);
    return inner == outer->second.end() ? nullptr : &inner->second;
  }

  // The message under `key` in a catalog as the edits so far leave it; null when it has none.
  const Message* message_in(const LocaleSources& catalog, const CatalogEdit* edit, std::string_view key) const {
    if (edit != nullptr) {
      if (const auto moved = edit->moved.find(key); moved != edit->moved.end()) return &edit->appended[moved->second].second;
      if (edit->removed.contains(key)) return nullptr;
    }
    return catalog.messages.find(key);
  }

  void deduplicate(const std::string& key, const std::vector<std::size_t>& namespaces, std::size_t kept) {
    const std::string& kept_name = catalogs_.entry(kept).first;
    for (std::size_t n : namespaces) {
      if (n == kept || catalogs_.entry(n).first == kept_name) continue;
      NamespaceCatalogs& other = catalogs_.entry(n).second;
      for (std::size_t l = 0; l < other.size(); ++l) {
        auto& [locale, catalog] = other.entry(l);
        if (!holds(catalog, find_edit(n, l), key)) continue;
        const Message* dropped = catalog.messages.find(key);
        edit_of(n, l).removed.insert(key);
        const std::string locale_text = locale.to_string();
        NamespaceCatalogs& kept_catalogs = catalogs_.entry(kept).second;
        std::optional<std::size_t> kept_locale = kept_catalogs.index_of(locale);
        const Message* kept_message =
            kept_locale ? message_in(kept_catalogs.entry(*kept_locale).second, find_edit(kept, *kept_locale), key)
                        : nullptr;
        if (kept_message == nullptr) {
          // The kept namespace has no translation for this locale: the message moves there, so
          // that no locale loses it (a whole locale, where every key of a file is such a one).
          if (dropped == nullptr) continue;
          if (!kept_locale) {
            kept_catalogs.try_emplace(locale, new_locale_sources(locale, options_.source_format));
            kept_locale = kept_catalogs.size() - 1;
          }
          CatalogEdit& edit = edit_of(kept, *kept_locale);
          edit.appended_names.insert(key);
          edit.moved.emplace(key, edit.appended.size());
          edit.appended.emplace_back(key, *dropped);
          warnings_.push_back(duplicate_warning(
              fmt::format("duplicate key '{}' in '{}' was moved into '{}', which had no translation of it ({})", key,
                          catalogs_.entry(n).first, kept_name, locale_text),
              key, locale_text));
        } else if (dropped != nullptr && value_hash(*kept_message) != value_hash(*dropped)) {
          warnings_.push_back(duplicate_warning(
              fmt::format("duplicate key '{}' in '{}' differed from '{}' ({}) and was dropped", key,
                          catalogs_.entry(n).first, kept_name, locale_text),
              key, locale_text));
        }
      }
    }
  }

  void prefix(const std::string& key, const std::vector<std::size_t>& namespaces) {
    const std::string_view separator = options_.source_format == SourceFormat::IcuV2 ? "." : "-";
    for (std::size_t n : namespaces) {
      const std::string base = prefix_for(catalogs_.entry(n).first) + std::string(separator) + key;
      NamespaceCatalogs& catalogs = catalogs_.entry(n).second;
      for (std::size_t l = 0; l < catalogs.size(); ++l) {
        LocaleSources& catalog = catalogs.entry(l).second;
        if (!holds(catalog, find_edit(n, l), key)) continue;
        CatalogEdit& edit = edit_of(n, l);
        Message moved = *catalog.messages.find(key);
        edit.removed.insert(key);
        std::string candidate = base;
        for (std::uint64_t counter = 2; holds(catalog, &edit, candidate); ++counter) {
          candidate = fmt::format("{}_{}", base, counter);
        }
        moved.id = candidate;
        edit.appended_names.insert(candidate);
        edit.appended.emplace_back(std::move(candidate), std::move(moved));
      }
    }
  }

  OrderedMap<NamespaceCatalogs>& catalogs_;
  const ImportOptions& options_;
  std::vector<Diagnostic>& warnings_;
  std::map<std::size_t, std::map<std::size_t, CatalogEdit>> edits_;
};

Diagnostic collision_warning(const TargetConfig& target, std::string_view locale, const Message& message,
                             std::string_view written, std::string_view unique) {
  Diagnostic warning = Diagnostic::warning(
      DiagnosticCode::DuplicateRustIdentifier,
      fmt::format("key '{}' is written as '{}', which another message of locale '{}' already takes; written as '{}'",
                  message.id, written, locale, unique));
  warning.target_id = target.id;
  warning.target_format = target.format;
  warning.locale = std::string(locale);
  warning.message_id = message.id;
  warning.file = message.file;
  warning.line = message.line;
  warning.column = message.column;
  return warning;
}

void rebuild_with_ids(LocaleSources& catalog, const std::vector<std::string>& ids) {
  OrderedMap<Message> messages;
  messages.reserve(catalog.messages.size());
  for (std::size_t i = 0; i < catalog.messages.size(); ++i) {
    Message& message = catalog.messages.entry(i).second;
    message.id = ids[i];
    messages.insert_or_assign(ids[i], std::move(message));
  }
  catalog.messages = std::move(messages);
}

// A catalogue the import writes, with the namespace it belongs to and the list its warnings go to.
struct SettledCatalog {
  std::string_view namespace_name;
  LocaleSources* catalog;
  std::vector<Diagnostic>* warnings;
};

// The build reads all catalogues of a locale as one: a key two of them write alike (or one writes
// twice, "a b" and "a_b") would be a duplicate there, so the later one gets a unique name. The names
// are settled once for the whole import, the source locale first: each locale holds its own subset
// of the keys in its own order, so settling them per locale gave one message different keys in
// different locales, and translations landed on other messages.
class Mf2KeySettler {
 public:
  explicit Mf2KeySettler(const TargetConfig& target) : target_(target) {}

  void settle(const SettledCatalog& entry) {
    LocaleSources& catalog = *entry.catalog;
    const std::string locale = catalog.locale.to_string();
    std::vector<std::string> ids;
    ids.reserve(catalog.messages.size());
    bool changed = false;
    for (auto& [id, message] : catalog.messages) {
      owner_.assign(entry.namespace_name).append(1, '\0').append(id);
      std::string new_id(id);
      if (message.value) {
        std::string written = mf2_source_key(id);
        std::string settled = name_for(written, message, locale, *entry.warnings);
        if (settled != written) {
          new_id = std::move(settled);
          changed = true;
        }
      }
      OrderedMap<Pattern> renamed;
      bool attributes_changed = false;
      const std::size_t owner_size = owner_.size();
      for (auto& [name, pattern] : message.attributes) {
        owner_.resize(owner_size);
        owner_.append(1, '\0').append(name);
        std::string written = mf2_source_key(new_id + "." + name);
        const std::string settled = name_for(written, message, locale, *entry.warnings);
        std::string new_name(name);
        if (settled != written) {
          new_name += settled.substr(written.size());
          attributes_changed = true;
        }
        renamed.insert_or_assign(std::move(new_name), pattern);
      }
      if (attributes_changed) message.attributes = std::move(renamed);
      ids.push_back(std::move(new_id));
    }
    if (changed) rebuild_with_ids(catalog, ids);
  }

 private:
  // The name of the message or attribute in `owner_`, written as `written`: the one settled for it
  // before, else `written` when no other owner took it, else a unique name.
  std::string name_for(std::string written, const Message& message, std::string_view locale,
                       std::vector<Diagnostic>& warnings) {
    if (const auto found = names_.find(std::string_view(owner_)); found != names_.end()) return found->second;
    std::string name;
    if (taken_.contains(written)) {
      name = unique_name(written, taken_, tried_).name;
      warnings.push_back(collision_warning(target_, locale, message, written, name));
    } else {
      taken_.insert(written);
      name = std::move(written);
    }
    names_.emplace(owner_, name);
    return name;
  }

  const TargetConfig& target_;
  NameSet taken_;
  NameCounters tried_;
  // By namespace and id (and attribute): the key settled for it.
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> names_;
  std::string owner_;
};

// Whether the settler would keep every key as it stands: no two owners (a namespace's message, or
// one of its attributes) write as the same key. Then settling changes nothing and warns of
// nothing, and a large import need not hold a name for every message to learn so. An owner is
// the text the settler knows it by: namespace, NUL, id (NUL, attribute name). Every message is
// looked at on several cores: the pass is bound by the memory it touches.
class PlainKeysCheck {
 public:
  explicit PlainKeysCheck(const std::vector<SettledCatalog>& catalogs) : catalogs_(catalogs) {
    for (std::size_t c = 0; c < catalogs.size(); ++c) {
      const std::size_t count = catalogs[c].catalog->messages.size();
      for (std::size_t begin = 0; begin < count; begin += kRun) runs_.push_back(Run{c, begin, std::min(count, begin + kRun)});
    }
  }

  bool run() {
    if (one_namespace_of_plain_ids()) return true;
    const std::vector<std::vector<const LocaleSources*>> earlier = earlier_catalogues();
    if (written_hashes_distinct(earlier)) return true;
    // Some keys write with the same hash: each key written, by the hash of its written form, into
    // one of many parts; the keys that share a part are sorted by hash, and only neighbours of
    // equal hash are compared.
    // By run, then by part.
    std::vector<std::vector<std::vector<Claim>>> claims(runs_.size());
    parallel_for(runs_.size(), [&](std::size_t r) {
      claims[r].resize(kParts);
      std::string written;
      const std::size_t catalog = runs_[r].catalog;
      const std::size_t namespace_hash = std::hash<std::string_view>{}(catalogs_[catalog].namespace_name);
      for_each_claim(r, earlier, written, [&](std::string_view key, std::uint32_t message, std::uint32_t attribute) {
        const auto& [id, held] = catalogs_[catalog].catalog->messages.entry(message);
        std::size_t owner = namespace_hash * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>{}(id);
        if (attribute != kNoAttribute) {
          owner = owner * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>{}(held.attributes.entry(attribute).first);
        }
        const std::size_t hash = std::hash<std::string_view>{}(key);
        claims[r][hash >> (64 - kPartBits)].push_back(
            Claim{hash, owner, static_cast<std::uint32_t>(catalog), message, attribute});
      });
    });
    std::atomic<bool> plain = true;
    parallel_for(kParts, [&](std::size_t p) {
      std::vector<Claim> part;
      for (std::vector<std::vector<Claim>>& run : claims) {
        part.insert(part.end(), run[p].begin(), run[p].end());
        run[p] = std::vector<Claim>();
      }
      std::sort(part.begin(), part.end(), [](const Claim& a, const Claim& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.owner < b.owner;
      });
      std::string a_written, b_written;
      for (std::size_t i = 1; i < part.size() && plain.load(std::memory_order_relaxed); ++i) {
        for (std::size_t j = i; j > 0 && part[j - 1].hash == part[i].hash; --j) {
          // The same owner (in another locale) writes the same key; telling so needs no key written.
          if (part[j - 1].owner == part[i].owner && same_owner(part[j - 1], part[i])) continue;
          if (written_of(part[j - 1], a_written) == written_of(part[i], b_written)) plain = false;
        }
      }
    });
    return plain;
  }

 private:
  static constexpr std::size_t kRun = 16384;
  static constexpr std::size_t kPartBits = 8;
  static constexpr std::size_t kParts = std::size_t{1} << kPartBits;
  static constexpr std::uint32_t kNoAttribute = static_cast<std::uint32_t>(-1);

  struct Run {
    std::size_t catalog;
    std::size_t begin;
    std::size_t end;
  };
  struct Claim {
    // Of the written key, and of the owner.
    std::size_t hash;
    std::size_t owner;
    std::uint32_t catalog;
    std::uint32_t message;
    std::uint32_t attribute;
  };

  // A message of another locale that an earlier catalogue of its namespace holds with a value
  // makes the same claim as that one, owner and key alike: it can add no collision. By catalogue:
  // the earlier catalogues of its namespace.
  std::vector<std::vector<const LocaleSources*>> earlier_catalogues() const {
    std::vector<std::vector<const LocaleSources*>> earlier(catalogs_.size());
    for (std::size_t c = 0; c < catalogs_.size(); ++c) {
      for (std::size_t e = 0; e < c; ++e) {
        if (catalogs_[e].namespace_name == catalogs_[c].namespace_name) earlier[c].push_back(catalogs_[e].catalog);
      }
    }
    return earlier;
  }

  // Calls `take` with the written form of every key of run `r` that can claim a key of its own
  // (for_each_key, without the messages an earlier catalogue claims already).
  template <class Take>
  void for_each_claim(std::size_t r, const std::vector<std::vector<const LocaleSources*>>& earlier,
                      std::string& written, Take&& take) const {
    const std::size_t catalog = runs_[r].catalog;
    // The catalogues of one file's locales mostly hold the same keys in the same order: the
    // message at the same place is tried before the index (ids are distinct, so it is the one
    // the index would find), which reads the earlier catalogue in order instead of at random.
    const auto claimed_before = [&](std::string_view id, std::size_t index) {
      for (const LocaleSources* before : earlier[catalog]) {
        const Message* same = nullptr;
        if (index < before->messages.size()) {
          const auto& [there, message] = before->messages.entry(index);
          if (std::string_view(there) == id) same = &message;
        }
        if (same == nullptr) same = before->messages.find(id);
        if (same != nullptr && same->value) return true;
      }
      return false;
    };
    for_each_key(runs_[r], written, claimed_before, take);
  }

  // Whether the written keys of all claims have distinct hashes, which tells distinct keys without
  // holding more than a hash for each (the claims with owners, several times the size, are made
  // only where two hashes meet). Each hash goes into one of many parts by its top bits; the parts
  // are sorted on several cores.
  bool written_hashes_distinct(const std::vector<std::vector<const LocaleSources*>>& earlier) const {
    std::vector<std::vector<std::vector<std::uint64_t>>> hashes(runs_.size());
    parallel_for(runs_.size(), [&](std::size_t r) {
      hashes[r].resize(kParts);
      std::string written;
      for_each_claim(r, earlier, written, [&](std::string_view key, std::uint32_t, std::uint32_t) {
        const std::uint64_t hash = std::hash<std::string_view>{}(key);
        hashes[r][hash >> (64 - kPartBits)].push_back(hash);
      });
    });
    std::atomic<bool> distinct = true;
    parallel_for(kParts, [&](std::size_t p) {
      std::vector<std::uint64_t> part;
      std::size_t size = 0;
      for (const std::vector<std::vector<std::uint64_t>>& run : hashes) size += run[p].size();
      part.reserve(size);
      for (std::vector<std::vector<std::uint64_t>>& run : hashes) {
        part.insert(part.end(), run[p].begin(), run[p].end());
        run[p] = std::vector<std::uint64_t>();
      }
      std::sort(part.begin(), part.end());
      if (std::adjacent_find(part.begin(), part.end()) != part.end()) distinct = false;
    });
    return distinct;
  }

  // The common case, told without hashing: in one namespace the owners are the distinct ids, and
  // ids that the catalogue keeps as they stand, without attributes, write as distinct keys.
  bool one_namespace_of_plain_ids() const {
    for (const SettledCatalog& entry : catalogs_) {
      if (entry.namespace_name != catalogs_.front().namespace_name) return false;
    }
    std::atomic<bool> plain = true;
    parallel_for(runs_.size(), [&](std::size_t r) {
      const OrderedMap<Message>& messages = catalogs_[runs_[r].catalog].catalog->messages;
      for (std::size_t i = runs_[r].begin; i < runs_[r].end && plain.load(std::memory_order_relaxed); ++i) {
        const auto& [id, message] = messages.entry(i);
        if (!message.attributes.empty() || (message.value && !mf2_keeps_key(id))) plain = false;
      }
    });
    return plain;
  }

  static bool mf2_keeps_key(std::string_view key) {
    if (key.empty() || !import_text::is_letter(key[0]) || key.back() == '.') return false;
    for (char c : key) {
      if (!import_text::is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
  }

  // Calls `take` with the written form of every key of a run that the settler names: a message's
  // own (when it has a value, unless `skip` holds for its id and place), then its attributes'.
  template <class Skip, class Take>
  void for_each_key(const Run& run, std::string& written, Skip&& skip, Take&& take) const {
    const OrderedMap<Message>& messages = catalogs_[run.catalog].catalog->messages;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const auto& [id, message] = messages.entry(i);
      if (message.value && !skip(id, i)) take(written_form(id, written), static_cast<std::uint32_t>(i), kNoAttribute);
      for (std::size_t a = 0; a < message.attributes.size(); ++a) {
        std::string key = id + "." + message.attributes.entry(a).first;
        take(written_form(key, written), static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(a));
      }
    }
  }

  // mf2_source_key of the key: the key itself where it stays as it is (nearly always).
  static std::string_view written_form(std::string_view key, std::string& buffer) {
    if (mf2_keeps_key(key)) return key;
    buffer.clear();
    append_mf2_source_key(buffer, key);
    return buffer;
  }

  std::string_view written_of(const Claim& claim, std::string& buffer) const {
    const auto& [id, message] = catalogs_[claim.catalog].catalog->messages.entry(claim.message);
    if (claim.attribute == kNoAttribute) return written_form(id, buffer);
    // The joined key lives in `buffer`, since the written form may be the key itself.
    std::string key = id + "." + message.attributes.entry(claim.attribute).first;
    if (mf2_keeps_key(key)) {
      buffer = std::move(key);
      return buffer;
    }
    return written_form(key, buffer);
  }

  bool same_owner(const Claim& a, const Claim& b) const {
    const SettledCatalog& a_entry = catalogs_[a.catalog];
    const SettledCatalog& b_entry = catalogs_[b.catalog];
    const auto& [a_id, a_message] = a_entry.catalog->messages.entry(a.message);
    const auto& [b_id, b_message] = b_entry.catalog->messages.entry(b.message);
    if ((a.attribute == kNoAttribute) == (b.attribute == kNoAttribute) && a_entry.namespace_name == b_entry.namespace_name &&
        a_id == b_id &&
        (a.attribute == kNoAttribute ||
         a_message.attributes.entry(a.attribute).first == b_message.attributes.entry(b.attribute).first)) {
      return true;
    }
    // Parts that differ may still join to the same text (a NUL inside one of them).
    std::string a_owner, b_owner;
    return owner_of(a, a_owner) == owner_of(b, b_owner);
  }

  std::string_view owner_of(const Claim& claim, std::string& out) const {
    const SettledCatalog& entry = catalogs_[claim.catalog];
    const auto& [id, message] = entry.catalog->messages.entry(claim.message);
    out.assign(entry.namespace_name).append(1, '\0').append(id);
    if (claim.attribute != kNoAttribute) out.append(1, '\0').append(message.attributes.entry(claim.attribute).first);
    return out;
  }

  const std::vector<SettledCatalog>& catalogs_;
  std::vector<Run> runs_;
};

// The id under which the Fluent writer puts a message: the message named by the first part of a
// dotted "id.attribute" key, else the id made a Fluent identifier.
std::string fluent_top_id(const Message& message) {
  const std::string_view id = message.id;
  const std::size_t dot = id.find('.');
  if (message.value && dot != std::string_view::npos && id.find('.', dot + 1) == std::string_view::npos &&
      is_fluent_identifier(id.substr(0, dot)) && is_fluent_identifier(id.substr(dot + 1))) {
    return std::string(id.substr(0, dot));
  }
  return is_fluent_identifier(id) ? std::string(id) : fluent_safe_id(id);
}

void unique_fluent_ids(LocaleSources& catalog, NameSet& used, NameCounters& tried, const TargetConfig& target,
                       std::vector<Diagnostic>& warnings) {
  const std::string locale = catalog.locale.to_string();
  std::vector<std::string> tops;
  tops.reserve(catalog.messages.size());
  NameSet own;
  for (const auto& [id, message] : catalog.messages) {
    tops.push_back(fluent_top_id(message));
    own.insert(tops.back());
  }
  OrderedMap<std::string> renames;
  for (const std::string& top : tops) {
    if (renames.contains(top) || !used.contains(top)) continue;
    UniqueName unique = unique_name(top, used, tried);
    while (own.contains(unique.name)) unique = unique_name(top, used, tried);
    renames.insert_or_assign(top, std::move(unique.name));
  }
  for (const std::string& top : own) used.insert(top);
  if (renames.empty()) return;
  std::vector<std::string> ids;
  ids.reserve(catalog.messages.size());
  for (std::size_t i = 0; i < catalog.messages.size(); ++i) {
    const Message& message = catalog.messages.entry(i).second;
    const std::string* renamed = renames.find(tops[i]);
    if (renamed == nullptr) {
      ids.push_back(std::string(message.id));
      continue;
    }
    std::string new_id = *renamed;
    if (tops[i] != message.id && message.id.size() > tops[i].size() && message.id[tops[i].size()] == '.' &&
        message.id.starts_with(tops[i])) {
      new_id += message.id.substr(tops[i].size());
    }
    warnings.push_back(collision_warning(target, locale, message, tops[i], new_id));
    used.insert(*renamed);
    ids.push_back(std::move(new_id));
  }
  rebuild_with_ids(catalog, ids);
}

// Ids that are no Fluent identifiers are given their Fluent form once for the whole import, the
// source locale's ids first: each locale holds its own subset of the ids, so settling two ids that
// write alike ("`" and "'" both as "m_") per locale gave one message different ids in different
// locales, and translations landed on other messages.
void settle_fluent_forms(const std::vector<SettledCatalog>& catalogs, const TargetConfig& target) {
  const auto needs_form = [](const Message& message) {
    const std::string top = fluent_top_id(message);
    return top != message.id && !message.id.starts_with(top + ".");
  };
  NameSet taken;
  for (const SettledCatalog& entry : catalogs) {
    for (const auto& [id, message] : entry.catalog->messages) {
      if (!needs_form(message)) taken.insert(fluent_top_id(message));
    }
  }
  NameCounters tried;
  OrderedMap<std::string> forms;
  for (std::size_t c = 0; c < catalogs.size(); ++c) {
    LocaleSources& catalog = *catalogs[c].catalog;
    const std::string locale = catalog.locale.to_string();
    bool changed = false;
    std::vector<std::string> ids;
    ids.reserve(catalog.messages.size());
    for (const auto& [id, message] : catalog.messages) {
      if (!needs_form(message)) {
        ids.push_back(std::string(id));
        continue;
      }
      const std::string* form = forms.find(id);
      if (form == nullptr) {
        std::string written = fluent_safe_id(id);
        std::string name = written;
        if (taken.contains(name)) {
          name = unique_name(written, taken, tried).name;
          catalogs[c].warnings->push_back(collision_warning(target, locale, message, written, name));
        }
        taken.insert(name);
        form = &forms.entry(forms.insert_or_assign(std::string(id), std::move(name)).first).second;
      }
      ids.push_back(*form);
      changed = true;
    }
    if (changed) rebuild_with_ids(catalog, ids);
  }
}

std::string extension_of(SourceFormat format) { return std::string(source_format_extension(format)); }

}  // namespace

DefaultTarget default_import_target(TargetFormat format) {
  switch (format) {
    case TargetFormat::Fluent: return {"fluent", "build/fluent"};
    case TargetFormat::RustKeys: return {"rust_keys", "build/keys.rs"};
    case TargetFormat::AppleXcstrings: return {"apple", "build/apple/Localizable.xcstrings"};
    case TargetFormat::AppleStrings: return {"apple_strings", "build/apple_strings"};
    case TargetFormat::AppleXcloc: return {"apple_xcloc", "build/xcloc"};
    case TargetFormat::ApplePlist: return {"apple_plist", "build/plist"};
    case TargetFormat::AndroidXml: return {"android", "build/android"};
    case TargetFormat::FlutterArb: return {"flutter", "build/arb"};
    case TargetFormat::Csv: return {"csv", "build/translations.csv"};
    case TargetFormat::Tsv: return {"tsv", "build/translations.tsv"};
    case TargetFormat::IcuV1: return {"icu_v1", "build/icu_v1"};
    case TargetFormat::IcuV2: return {"icu_v2", "build/icu_v2"};
    case TargetFormat::I18next: return {"i18next", "build/i18next"};
    case TargetFormat::NextIntl: return {"next_intl", "build/next_intl"};
    case TargetFormat::GettextPo: return {"gettext", "build/po"};
    case TargetFormat::XliffV1: return {"xliff_v1", "build/xliff_v1"};
    case TargetFormat::XliffV2: return {"xliff", "build/xliff"};
    case TargetFormat::XliffV21: return {"xliff_v21", "build/xliff_v21"};
    case TargetFormat::XliffV22: return {"xliff_v22", "build/xliff_v22"};
    case TargetFormat::QtTsId: return {"qt_ts_id", "build/qt_id"};
    case TargetFormat::QtTsContext: return {"qt_ts_context", "build/qt_context"};
    case TargetFormat::WindowsResjson: return {"windows_resjson", "build/resjson"};
    case TargetFormat::WindowsRc: return {"windows_rc", "build/rc"};
    case TargetFormat::WixWxl: return {"wix", "build/wix"};
    case TargetFormat::WpfXaml: return {"wpf_xaml", "build/xaml"};
    case TargetFormat::DotnetResx: return {"dotnet_resx", "build/resx"};
    case TargetFormat::WindowsResw: return {"windows_resw", "build/resw"};
    case TargetFormat::MozillaDtd: return {"mozilla_dtd", "build/dtd"};
    case TargetFormat::GoI18nJson: return {"go_i18n_json", "build/go_i18n_json"};
    case TargetFormat::GoI18nToml: return {"go_i18n_toml", "build/go_i18n_toml"};
    case TargetFormat::ComposeResources: return {"compose_resources", "build/composeResources"};
    case TargetFormat::VueI18nJson: return {"vue_i18n_json", "build/vue_i18n_json"};
    case TargetFormat::VueI18nYaml: return {"vue_i18n_yaml", "build/vue_i18n_yaml"};
    case TargetFormat::JavaProperties: return {"java_properties", "build/properties"};
    case TargetFormat::Yaml: return {"yaml", "build/yaml"};
    case TargetFormat::RubyI18n: return {"ruby_i18n", "build/ruby_i18n"};
    case TargetFormat::PhpArray: return {"php_array", "build/php"};
    case TargetFormat::LaravelJson: return {"laravel_json", "build/laravel_json"};
    case TargetFormat::GettextPot: return {"gettext_pot", "build/pot/messages.pot"};
    case TargetFormat::Toml: return {"toml", "build/toml"};
    case TargetFormat::ChromeJson: return {"chrome_json", "build/chrome"};
    case TargetFormat::ReactIntlJson: return {"react_intl_json", "build/react_intl"};
    case TargetFormat::AngularTranslateJson: return {"angular_translate_json", "build/angular_translate"};
    case TargetFormat::NetteNeon: return {"nette_neon", "build/neon"};
  }
  return {"fluent", "build/fluent"};
}

Result<ImportedProject> build_imported_project(const ImportOptions& options) {
  LINGROVE_TRY_ASSIGN(const std::string source_locale, canonicalize_locale(options.source_locale));
  LINGROVE_TRY_ASSIGN(LocaleId source_id, parse_locale_id(source_locale));
  LINGROVE_TRY_ASSIGN(ImportedCatalogs imported, import_files(options.files, source_locale, options.source_format,
                                                                    options.source_locale_given));

  ImportedProject result;
  result.warnings = std::move(imported.warnings);
  result.formats = imported.formats;
  DuplicatePolicy(imported.catalogs, options, result.warnings).run();

  // The catalogs that become files, in namespace order, then locale order.
  struct Rendered {
    std::string_view namespace_name;
    LocaleSources* catalog;
    std::vector<Diagnostic> warnings;
    std::vector<std::string> parts;
    bool written = false;
    // Written below the staging as it was rendered: whether anything but white space was.
    std::unique_ptr<StagedFile> staged;
    bool blank = true;
  };
  std::vector<Rendered> rendered;
  const TargetConfig target = options.source_format == SourceFormat::Fluent
                                  ? fluent_source_target(options.include_comments)
                                  : mf2_source_target(options.include_comments);
  // One name set per locale across all namespaces, as the build merges them. Locales are
  // independent of each other, so each locale's catalogues are taken in order on a core of their own.
  InsertionOrderedMap<LocaleId, std::vector<std::size_t>, LocaleIdHash> by_locale;
  for (auto& [namespace_name, catalogs] : imported.catalogs) {
    for (auto& [locale, catalog] : catalogs) {
      // A Fluent catalogue of terms alone (a branding file) is written too: only MF2 inlines terms.
      if (catalog.messages.empty() && (options.source_format != SourceFormat::Fluent || catalog.terms.empty())) continue;
      by_locale[locale].push_back(rendered.size());
      rendered.push_back(Rendered{namespace_name, &catalog, {}, {}, false, nullptr, true});
    }
  }
  // The source locale first, so its messages keep the plain forms.
  std::vector<SettledCatalog> ordered;
  ordered.reserve(rendered.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (Rendered& entry : rendered) {
      if ((entry.catalog->locale.to_string() == source_locale) != (pass == 0)) continue;
      ordered.push_back(SettledCatalog{entry.namespace_name, entry.catalog, &entry.warnings});
    }
  }
  if (options.source_format == SourceFormat::Fluent) {
    settle_fluent_forms(ordered, target);
    parallel_for(by_locale.size(), [&](std::size_t l) {
      NameSet names;
      NameCounters tried;
      for (std::size_t i : by_locale.entry(l).second) {
        unique_fluent_ids(*rendered[i].catalog, names, tried, target, rendered[i].warnings);
      }
    });
  } else {
    const bool plain_keys = PlainKeysCheck(ordered).run();
    if (!plain_keys) {
      Mf2KeySettler settler(target);
      for (const SettledCatalog& entry : ordered) settler.settle(entry);
    }
  }
  const std::string extension = extension_of(options.source_format);
  const auto path_of = [&](const Rendered& entry) {
    return std::filesystem::path("locales") / entry.catalog->locale.to_string() /
           (std::string(entry.namespace_name) + "." + extension);
  };
  bool staged = false;
  if (options.staging != nullptr) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(rendered.size());
    for (const Rendered& entry : rendered) paths.push_back(path_of(entry));
    staged = options.staging->begin(paths);
  }
  parallel_for(rendered.size(), [&](std::size_t i) {
    Rendered& entry = rendered[i];
    if (staged) {
      entry.staged = options.staging->open(path_of(entry));
      render_imported_source_to(*entry.catalog, options.source_format, options.include_comments, entry.warnings,
                                [&](std::string_view separator, std::string_view text) {
                                  if (entry.blank && !trim_unicode_white_space(text).empty()) entry.blank = false;
                                  entry.staged->write(separator, text);
                                });
      // A catalogue of white space alone makes no file.
      if (entry.blank) {
        entry.staged->discard();
      } else {
        entry.staged->keep();
      }
    } else if (options.text_in_parts) {
      entry.parts = render_imported_source_parts(*entry.catalog, options.source_format, options.include_comments,
                                                 entry.warnings);
    } else {
      entry.parts.push_back(render_imported_source(*entry.catalog, options.source_format, options.include_comments,
                                                   entry.warnings));
    }
  });

  std::vector<std::string> project_locales{source_locale};
  for (Rendered& entry : rendered) {
    for (Diagnostic& warning : entry.warnings) result.warnings.push_back(std::move(warning));
    if (staged ? entry.blank
               : std::all_of(entry.parts.begin(), entry.parts.end(),
                             [](const std::string& part) { return trim_unicode_white_space(part).empty(); })) {
      continue;
    }
    LocaleSources& catalog = *entry.catalog;
    const std::string locale_text = catalog.locale.to_string();
    if (std::find(project_locales.begin(), project_locales.end(), locale_text) == project_locales.end()) {
      project_locales.push_back(locale_text);
    }
    GeneratedSource& file = result.files.emplace_back();
    file.path = path_of(entry);
    if (staged) {
      file.staged = true;
    } else if (entry.parts.size() == 1) {
      file.text = std::move(entry.parts.front());
    } else {
      file.parts = std::move(entry.parts);
    }
    auto [merged, created] = result.project.locales.try_emplace(catalog.locale);
    if (created) merged = new_locale_sources(catalog.locale, options.source_format);
    entry.written = true;
  }
  // Each locale's catalogues merge in their order, every locale on a core of its own.
  parallel_for(by_locale.size(), [&](std::size_t l) {
    LocaleSources* merged = result.project.locales.find(by_locale.entry(l).first);
    if (merged == nullptr) return;
    for (std::size_t i : by_locale.entry(l).second) {
      if (!rendered[i].written) continue;
      LocaleSources& catalog = *rendered[i].catalog;
      for (std::string& comment : catalog.resource_comments) merged->resource_comments.push_back(std::move(comment));
      // Into an empty map a catalogue's keys (each once) go in as they stand: the map moves whole.
      if (merged->terms.empty()) {
        merged->terms = std::move(catalog.terms);
      } else {
        for (auto& [id, term] : catalog.terms) merged->terms.insert_or_assign(std::move(id), std::move(term));
      }
      if (merged->messages.empty()) {
        merged->messages = std::move(catalog.messages);
      } else {
        for (auto& [id, message] : catalog.messages) merged->messages.insert_or_assign(std::move(id), std::move(message));
      }
    }
  });

  if (options.add_targets) {
    for (TargetFormat format : result.formats) {
      const DefaultTarget defaults = default_import_target(format);
      TargetConfig config;
      config.id = std::string(defaults.id);
      config.format = format;
      config.output = std::string(defaults.output);
      config.plural_style = AndroidPluralStyle::Icu;
      config.include_comments = options.include_comments;
      result.config.targets.push_back(std::move(config));
    }
  }
  result.config.version = 1;
  const std::string_view name = trim_unicode_white_space(options.name);
  result.config.project.name = name.empty() ? "Imported Project" : std::string(name);
  result.config.project.source_format = options.source_format;
  result.config.project.source_locale = source_locale;
  result.config.project.locales = std::move(project_locales);
  result.config.project.source_dir = "locales";
  result.config.project.include = {};
  result.config.project.strict = false;
  result.project.source_locale = std::move(source_id);
  result.project.source_format = options.source_format;
  result.project.diagnostics = result.warnings;
  // What the catalogues were read into (left over where they were merged message by message).
  retire(std::move(imported));
  return result;
}

}  // namespace lingrove
