// Names made from entry keys, fixed for a whole target: every locale's file must call one key by
// the same name (a resource compiler or loader looks a string up by name across locales), and one
// file must not hold a name twice. Also the names of placeholders where a format takes
// identifiers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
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

// Entry key -> name, in order of first appearance over the locales in configured order.
using KeyNameTable = OrderedMap<std::string>;

// What a format's readers take as a name beyond what make_name already guarantees.
struct KeyNameRules {
  // Names they reject although they are well formed (keywords of the language the names become
  // identifiers of); such a name gets "_" in front. `reserved_as` says what it is ("a Java
  // keyword").
  bool (*reserved)(std::string_view name) = nullptr;
  std::string_view reserved_as;
  // Names that differ in letter case only are one name to them (Unicode simple upper-casing).
  // A key then keeps the name it gives unless an earlier key gives the same, and a numbered name
  // never takes the name some later key gives (build_key_names only: it needs every key first).
  bool ignore_case = false;
};

// Builds the table over every key the locales flatten to (a message's id when it has a value,
// "id + separator + attribute" per attribute), locale by locale. Each key's name is
// `make_name(key)`, numbered by unique_name when an earlier key took it; a renamed key pushes one
// DuplicateRustIdentifier "key '{key}' normalized to duplicate {what} '{name}'; renamed to
// '{given}'" with the locale it was first met in and its message's position. Under the rules, a
// reserved name pushes "key '{key}' gives {what} '{name}', {reserved_as}; renamed to '{given}'"
// and a name taken in another case "key '{key}' gives {what} '{name}', the same as '{taken}'
// ignoring case; renamed to '{given}'".
class KeyNameTableBuilder {
 public:
  KeyNameTableBuilder(const TargetConfig& target, std::string_view separator,
                      std::function<std::string(std::string_view)> make_name, std::string_view what,
                      KeyNameRules rules = {})
      : target_(target), separator_(separator), make_name_(std::move(make_name)), what_(what), rules_(rules) {}

  void add_locale(const LocaleSources& sources, std::string_view locale, std::vector<Diagnostic>& diagnostics);
  // All locales at once, as ignore_case needs.
  void add_project(const CompiledProject& project, std::vector<Diagnostic>& diagnostics);
  const KeyNameTable& table() const { return table_; }
  KeyNameTable take() { return std::move(table_); }

 private:
  // Adds the key unless the table has it; `next` becomes the position after the key's.
  void add(std::string_view key, const Message& message, std::string_view locale,
           std::vector<Diagnostic>& diagnostics, std::size_t& next);
  template <class Visit>
  void for_each_key(const LocaleSources& sources, const Visit& visit);
  // make_name(key), with "_" in front when the rules reserve it.
  std::string name_of(std::string_view key, bool& reserved) const;
  void warn(std::string_view key, const Message& message, std::string_view locale, std::string text,
            std::vector<Diagnostic>& diagnostics) const;

  const TargetConfig& target_;
  std::string_view separator_;
  std::function<std::string(std::string_view)> make_name_;
  std::string_view what_;
  KeyNameRules rules_;
  KeyNameTable table_;
  NameSet used_;
  NameCounters tried_;
  std::string key_;
};

// The table over all locales of the project in configured order.
KeyNameTable build_key_names(const CompiledProject& project, const TargetConfig& target, std::string_view separator,
                             std::function<std::string(std::string_view)> make_name, std::string_view what,
                             std::vector<Diagnostic>& diagnostics, KeyNameRules rules = {});

// How a format spells the names of its placeholders, where these must be identifiers.
enum class PlaceholderNameRule : std::uint8_t {
  // Fields of Go templates ({{.name}}): Unicode letters, decimal digits and "_", no ASCII digit first.
  GoTemplateField,
  // Ruby i18n's %{name}: ASCII letters, digits and "_".
  RubyInterpolation,
};

// The entry's pattern with every variable renamed that the rule cannot write: each character it
// rejects becomes "_" (and a leading digit gets "_" in front), numbered by unique_name when that
// gives another name of the entry; valid names are kept and reserved first. Pushes one
// LossyFunctionCall warning (renamed_argument_text) per renamed name. Nothing when every name is
// valid: then nothing is copied, and the caller renders the entry's own pattern.
std::optional<Pattern> rename_placeholder_variables(const FlatEntry& entry, PlaceholderNameRule rule,
                                                    const TargetConfig& target, std::string_view locale,
                                                    std::vector<Diagnostic>& diagnostics);

// The text with every character replaced by its simple upper-case mapping; ASCII text is mapped
// without a look at the tables.
std::string simple_upper_case(std::string_view text);

// Java's reserved words and literals (true, false, null, and "_"), which no field of a generated
// class can be named.
bool is_java_reserved_word(std::string_view name);

// A locale's entries once per key: for each index, the index of the entry written there, or
// kSkipEntry where an earlier entry has the same key. The later entry's text takes the first
// entry's position, as a map keyed by entry key would hold it.
inline constexpr std::size_t kSkipEntry = static_cast<std::size_t>(-1);
std::vector<std::size_t> entries_once_per_key(std::span<const FlatEntry> entries);

// Whether two of the locale's flattened entries share a key: only a flattened attribute can repeat
// one, as message ids are unique in a locale.
bool has_repeated_keys(const LocaleSources& sources, std::string_view separator);

// Starts fetching the first elements of the message's value, and the length stored just before
// them. A large locale's patterns lie wider apart than the caches hold, and the first read of each
// entry's pattern waited for memory: loops over a locale's messages call this a few messages
// ahead (kPatternLookahead). The attributes are left: reaching their patterns is itself a wait.
inline constexpr std::size_t kPatternLookahead = 4;
inline void prefetch_message_value(const Message& message) {
  if (message.value && !message.value->empty()) __builtin_prefetch(message.value->data());
}

// Calls write(entry) for the locale's entries once per key (see entries_once_per_key), in order,
// pushing the warnings of flattening to `flattened`. Entries are flattened message by message
// unless a key repeats.
template <class Write>
void for_each_entry_once(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                         std::string_view locale, std::vector<Diagnostic>& flattened, const Write& write) {
  if (has_repeated_keys(sources, separator)) {
    const std::vector<FlatEntry> entries = flatten_fluent_attributes(sources, target, separator, flattened);
    for (const std::size_t index : entries_once_per_key(entries)) {
      if (index != kSkipEntry) write(entries[index]);
    }
    return;
  }
  EntryFlattener flattener(sources, target, separator, locale, flattened);
  const auto messages = sources.messages.begin();
  for (std::size_t i = 0; i < sources.messages.size(); ++i) {
    if (i + kPatternLookahead < sources.messages.size()) prefetch_message_value(messages[i + kPatternLookahead].second);
    for (const FlatEntry& entry : flattener.flatten(messages[i].second)) write(entry);
  }
}

// Appends `later` to `diagnostics` and empties it.


// Resource names of Android and Compose: identifier characters only, "_unnamed" for an empty key
// and "_" before a leading digit.
std::string android_resource_name(std::string_view key);

// A name of XML-like syntax: the first character an ASCII letter or "_" (a digit gets "_" before
// it), every later one an ASCII letter, digit or one of `punctuation`; any other character, a
// non-ASCII one included, becomes one "_". An empty key is "_unnamed".
std::string name_from_key(std::string_view key, std::string_view punctuation);

}  // namespace lingrove
