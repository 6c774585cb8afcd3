// A YAML, NEON or Rails file read with each entry stored as soon as it is read.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/dispatch.h"
#include "importers/inference.h"
#include "importers/readers/yaml_entries.h"

namespace lingrove {
namespace {

constexpr auto& kCategories = kYamlPluralCategories;

// Whether two of `parents` are one, or one of `children` is among them: each is the hash of a
// name, so that equal hashes are taken for equal names (which at worst sends a file to the
// grouped read). The hashes are sorted into buckets by their top bits, few enough a bucket that
// its table stays in the cache: one table over every name would be a cache miss for each.
bool names_meet(const std::vector<std::uint64_t>& parents, const std::vector<std::uint64_t>& children) {
  if (parents.empty()) return false;
  unsigned shift = 64;
  while (shift > 40 && (std::size_t{1} << (64 - shift)) * 256 < parents.size()) --shift;
  const std::size_t buckets = std::size_t{1} << (64 - shift);
  auto bucket_of = [&](std::uint64_t hash) { return shift == 64 ? std::size_t{0} : static_cast<std::size_t>(hash >> shift); };
  auto sorted = [&](const std::vector<std::uint64_t>& hashes, std::vector<std::uint32_t>& starts) {
    starts.assign(buckets + 1, 0);
    for (const std::uint64_t hash : hashes) ++starts[bucket_of(hash) + 1];
    for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    std::vector<std::uint64_t> out(hashes.size());
    for (const std::uint64_t hash : hashes) out[next[bucket_of(hash)]++] = hash;
    return out;
  };
  std::vector<std::uint32_t> parent_starts;
  std::vector<std::uint32_t> child_starts;
  const std::vector<std::uint64_t> by_parent = sorted(parents, parent_starts);
  const std::vector<std::uint64_t> by_child = sorted(children, child_starts);
  // 0 marks an empty slot: a hash of 0 is taken as 1.
  std::vector<std::uint64_t> slots;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::uint32_t count = parent_starts[b + 1] - parent_starts[b];
    if (count == 0) continue;
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots.assign(size, 0);
    const std::size_t mask = size - 1;
    auto slot_of = [&](std::uint64_t hash) {
      hash = hash == 0 ? 1 : hash;
      std::size_t at = static_cast<std::size_t>(hash) & mask;
      while (slots[at] != 0 && slots[at] != hash) at = (at + 1) & mask;
      return at;
    };
    for (std::uint32_t i = parent_starts[b]; i < parent_starts[b + 1]; ++i) {
      const std::size_t at = slot_of(by_parent[i]);
      if (slots[at] != 0) return true;
      slots[at] = by_parent[i] == 0 ? 1 : by_parent[i];
    }
    for (std::uint32_t i = child_starts[b]; i < child_starts[b + 1]; ++i) {
      if (slots[slot_of(by_child[i])] != 0) return true;
    }
  }
  return false;
}

// Reads a file with each entry stored as soon as it is read, without a list of the entries or
// copies of their keys. The forms of a plural parent, which come one after another in nearly
// every file, each parent once, are gathered while they come and stored in the place of the
// first; every other entry goes into the catalogue in its place, which keeps a key given again
// where it came first, and takes the value and comment of its last entry as the grouped store's
// one message for it would. Entries go in sixteen behind their reading, so that each key's slot
// is loaded by then. That gives what the grouped read gives only when each locale's catalogue
// held nothing before and is its own, no parent's forms come apart, no parent has a member that
// is no plural category and no plain key is also a plural parent's: once that fails, `read`
// empties the catalogues it filled and returns none, and the file is read again in groups.
class StreamedYaml {
 public:
  StreamedYaml(const ReaderInput& input, bool ruby, NamespaceCatalogs& catalogs)
      : input_(input), ruby_(ruby), catalogs_(catalogs) {}
  StreamedYaml(const StreamedYaml&) = delete;
  StreamedYaml& operator=(const StreamedYaml&) = delete;

  std::optional<StreamedYamlRead> read(bool leading_tabs_as_spaces) {
    if (read_all(leading_tabs_as_spaces)) return StreamedYamlRead{too_deep_, std::move(*sequences_)};
    for (Group& group : groups_) {
      if (group.owned) group.catalog->messages = {};
    }
    return std::nullopt;
  }

 private:
  enum class Kind : std::uint8_t { Plain, Plural, Form };
  // The forms of a parent read so far.
  struct Run {
    bool open = false;
    std::string parent;
    std::vector<Variant> variants;
    std::vector<std::uint8_t> categories;  // into kCategories
    std::vector<std::optional<std::string>> comments;
    bool one_or_other = false;
  };
  struct Group {
    std::string locale;
    LocaleSources* catalog = nullptr;  // null when the locale is none: its entries are passed over
    bool owned = false;  // the catalogue was empty and no other group's
    Run run;
    std::vector<std::uint64_t> parents;  // hashes of the runs' parents
    std::vector<std::uint64_t> children;  // hashes of the text before the last '.' of the other keys
    std::vector<bool> plural_at;  // the messages made from plural parents, by position
  };
  struct Held {
    std::size_t group = 0;
    Kind kind = Kind::Plain;
    std::uint32_t hash = 0;  // of the key in the catalogue's index
    CompactString key;
    Pattern pattern;
    bool has_comment = false;
    std::string_view comment;  // into the text or `comment_copy`
    std::string comment_copy;
  };

  // A name's hash, eight bytes at a time: names are short, and equal hashes only send a file to
  // the grouped read.
  static std::uint64_t hash(std::string_view text) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
      hash ^= hash >> 31;
    }
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    hash = (hash ^ word) * 0x94D049BB133111EBull;
    return hash ^ (hash >> 29);
  }

  bool read_all(bool leading_tabs_as_spaces) {
    YamlEntryReader reader(input_.text, leading_tabs_as_spaces);
    YamlEntryView entry;
    // Every entry of a Rails file starts with one of a few first segments: each is looked up
    // once, and the last one is kept at hand.
    std::unordered_map<std::string, std::optional<std::size_t>> segment_groups;
    std::string last_segment;
    std::optional<std::size_t> last_group;
    bool has_last = false;
    std::optional<std::size_t> given;
    while (reader.next(entry)) {
      std::size_t group = 0;
      std::string_view key = entry.key;
      bool grouped = false;
      if (ruby_) {
        const std::size_t dot = entry.key.find('.');
        if (dot != std::string_view::npos && dot + 1 < entry.key.size()) {
          const std::string_view segment = entry.key.substr(0, dot);
          if (!has_last || segment != last_segment) {
            auto found = segment_groups.find(std::string(segment));
            if (found == segment_groups.end()) {
              std::optional<std::size_t> locale_group;
              if (auto locale = locale_from_segment(segment)) {
                const auto made = group_for(*locale);
                if (!made) return false;
                locale_group = *made;
              }
              found = segment_groups.emplace(std::string(segment), locale_group).first;
            }
            last_segment.assign(segment);
            last_group = found->second;
            has_last = true;
          }
          if (last_group) {
            group = *last_group;
            key = entry.key.substr(dot + 1);
            grouped = true;
          }
        }
      }
      if (!grouped) {
        if (!given) {
          const auto made = group_for(input_.locale);
          if (!made) return false;
          given = *made;
        }
        group = *given;
      }
      if (groups_[group].catalog == nullptr) continue;
      if (!take(group, key, entry.value, entry.comment)) return false;
      if (++taken_ == kSample && group == 0 && reader.position() > 0) {
        // Once the catalogue holds a sample of the file, it is given room for as many entries as
        // the part read so far promises for the whole, which spares it regrowing.
        const std::size_t promised = kSample * (input_.text.size() / reader.position() + 1) * 5 / 4;
        groups_[0].catalog->messages.reserve(std::min(promised, input_.text.size() / 4 + 1));
      }
    }
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      if (groups_[group].run.open) close_run(group);
    }
    while (count_ > 0) {
      if (!store_oldest()) return false;
    }
    for (const Group& group : groups_) {
      if (names_meet(group.parents, group.children)) return false;
    }
    too_deep_ = reader.too_deep();
    sequences_ = reader.sequences();
    return true;
  }

  // The group of `locale`, made on first use; none when its catalogue is not an empty one of its own.
  std::optional<std::size_t> group_for(std::string_view locale) {
    for (std::size_t at = 0; at < groups_.size(); ++at) {
      if (groups_[at].locale == locale) return at;
    }
    Group group;
    group.locale.assign(locale);
    groups_.push_back(std::move(group));
    // A new record may move the others: they are asked for once it is made.
    catalog_for_locale(catalogs_, locale, input_.source_format);
    for (Group& held : groups_) held.catalog = catalog_for_locale(catalogs_, held.locale, input_.source_format);
    LocaleSources* catalog = groups_.back().catalog;
    if (catalog == nullptr) return groups_.size() - 1;
    if (!catalog->messages.empty()) return std::nullopt;
    for (std::size_t at = 0; at + 1 < groups_.size(); ++at) {
      if (groups_[at].catalog == catalog) return std::nullopt;
    }
    groups_.back().owned = true;
    return groups_.size() - 1;
  }

  bool take(std::size_t group, std::string_view key, std::string_view value, std::optional<std::string_view> comment) {
    Group& held = groups_[group];
    const std::size_t dot = key.rfind('.');
    std::uint8_t category = std::size(kCategories);
    if (dot != std::string_view::npos) {
      const std::string_view last = key.substr(dot + 1);
      for (std::uint8_t at = 0; at < std::size(kCategories); ++at) {
        if (last == kCategories[at]) category = at;
      }
    }
    if (category == std::size(kCategories)) {
      if (held.run.open && !close_run(group)) return false;
      if (dot != std::string_view::npos) held.children.push_back(hash(key.substr(0, dot)));
      return add(group, Kind::Plain, CompactString(key), parse_yaml_value(value, ruby_), comment);
    }
    Run& run = held.run;
    const std::string_view parent = key.substr(0, dot);
    if (run.open && run.parent != parent && !close_run(group)) return false;
    if (!run.open) {
      run.open = true;
      run.parent.assign(parent);
      run.one_or_other = false;
      run.variants.reserve(2);
      held.parents.push_back(hash(parent));
      held.catalog->messages.prefetch(parent);
    }
    Variant& variant = run.variants.emplace_back();
    variant.key.value = CompactString(kCategories[category]);
    variant.value = parse_yaml_value(value, ruby_);
    variant.is_default = kCategories[category] == "other";
    run.categories.push_back(category);
    run.comments.push_back(comment ? std::optional<std::string>(*comment) : std::nullopt);
    run.one_or_other = run.one_or_other || kCategories[category] == "one" || kCategories[category] == "other";
    return true;
  }

  // A parent with at least two forms, "one" or "other" among them, is one plural message; the
  // forms of any other parent are messages of their own.
  bool close_run(std::size_t group) {
    Run& run = groups_[group].run;
    run.open = false;
    const std::size_t forms = run.variants.size();
    if (forms >= 2 && run.one_or_other) {
      std::optional<std::string_view> comment;
      for (const auto& form_comment : run.comments) {
        if (form_comment) {
          comment = *form_comment;
          break;
        }
      }
      Select select{Expression(Variable{"count"}), std::move(run.variants)};
      Pattern pattern;
      pattern.emplace_back(std::move(select));
      const bool added = add(group, Kind::Plural, CompactString(run.parent), std::move(pattern), comment);
      clear(run);
      return added;
    }
    for (std::size_t at = 0; at < forms; ++at) {
      std::string key = run.parent;
      key += '.';
      key += kCategories[run.categories[at]];
      if (!add(group, Kind::Form, CompactString(key), std::move(run.variants[at].value), run.comments[at])) {
        return false;
      }
    }
    clear(run);
    return true;
  }

  static void clear(Run& run) {
    run.variants.clear();
    run.categories.clear();
    run.comments.clear();
  }

  // `comment` may point into a buffer of the reader's or of the run's: it is copied unless it
  // lies in the text.
  bool add(std::size_t group, Kind kind, CompactString&& key, Pattern&& pattern,
           std::optional<std::string_view> comment) {
    const OrderedMap<Message>& messages = groups_[group].catalog->messages;
    const std::uint32_t hash = messages.hash_of(key);
    messages.prefetch_hashed(hash);
    if (count_ == kDepth && !store_oldest()) return false;
    Held& held = held_[(first_ + count_) % kDepth];
    held.group = group;
    held.kind = kind;
    held.hash = hash;
    held.key = std::move(key);
    held.pattern = std::move(pattern);
    held.has_comment = comment.has_value();
    if (comment && lies_within(*comment, input_.text)) {
      held.comment = *comment;
    } else if (comment) {
      held.comment_copy.assign(*comment);
      held.comment = held.comment_copy;
    }
    ++count_;
    return true;
  }

  bool store_oldest() {
    Held& held = held_[first_];
    first_ = (first_ + 1) % kDepth;
    --count_;
    Group& group = groups_[held.group];
    LocaleSources& catalog = *group.catalog;
    const std::optional<std::string_view> comment =
        held.has_comment ? std::optional<std::string_view>(held.comment) : std::nullopt;
    // The entry reader cleans each comment line as it reads it, which leaves the whole clean.
    const std::optional<std::string_view> cleaned = comment;
    const auto [message, inserted] = insert_cleaned_imported_message(
        catalog, held.hash, std::move(held.key), std::move(held.pattern), cleaned, input_.file, std::nullopt);
    const auto index = static_cast<std::size_t>(&message - &catalog.messages.entry(0).second);
    if (inserted) {
      if (held.kind == Kind::Plural) {
        group.plural_at.resize(index + 1, false);
        group.plural_at[index] = true;
      }
      return true;
    }
    // A key given again: a form takes it as any entry does, a plain entry's own last comment
    // stays (or none), and a plural parent meeting another message is the grouped read's.
    if (held.kind == Kind::Form) return true;
    if (held.kind == Kind::Plural) return false;
    if (index < group.plural_at.size() && group.plural_at[index]) return false;
    if (cleaned) {
      message.comment = std::string(*cleaned);
    } else {
      message.comment = std::nullopt;
    }
    return true;
  }

  static constexpr std::size_t kDepth = 16;
  static constexpr std::size_t kSample = 4096;

  const ReaderInput& input_;
  bool ruby_;
  NamespaceCatalogs& catalogs_;
  std::vector<Group> groups_;
  std::array<Held, kDepth> held_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t taken_ = 0;
  std::size_t too_deep_ = 0;
  std::optional<YamlSequences> sequences_;
};

}  // namespace

std::optional<StreamedYamlRead> stream_yaml_file(const ReaderInput& input, bool ruby, bool leading_tabs_as_spaces,
                                                 NamespaceCatalogs& catalogs) {
  return StreamedYaml(input, ruby, catalogs).read(leading_tabs_as_spaces);
}

}  // namespace lingrove
