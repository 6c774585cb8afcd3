// Steps every emitter shares: term and missing-message warnings, flattening a locale's messages
// into keyed entries with references resolved, the generated-by header, and small operations on
// variables, variant keys and names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compiler/compiled_project.h"
#include "config/config.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

// One keyed text of one locale, ready to be rendered: a message value, or one attribute under the
// key "message id + separator + attribute name". Owns its texts and its pattern.
struct FlatEntry {
  std::string key;
  // References already resolved for the target.
  Pattern pattern;
  std::optional<std::string> comment;
  std::optional<std::filesystem::path> file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  bool is_attribute = false;
  friend bool operator==(const FlatEntry&, const FlatEntry&) = default;
};

// A set of names with fast membership, searchable with a string_view.
using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// How a select can be written by formats with native plural forms.
enum class SelectClass : std::uint8_t {
  Plural = 0,       // keys are CLDR plural categories only
  PluralExact = 1,  // plural categories plus exact numeric keys
  NonPlural = 2,    // a selection on some other value
};

// The separator between message id and attribute name in flattened keys: "_" for the formats whose
// keys must be identifiers, "." for the others, "" for fluent and rust_keys, which keep attributes.
std::string_view attribute_separator(TargetFormat format);

// The parts joined into one text, allocated once; warning texts are built with it.
std::string concat(std::initializer_list<std::string_view> parts);

// An emitter warning: the target's id and format and the locale, no message id, no position.
Diagnostic emitter_warning(const TargetConfig& target, std::string_view locale, DiagnosticCode code,
                           std::string message);
// An emitter warning about one entry: its key as message id and its source position.
Diagnostic entry_warning(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         DiagnosticCode code, std::string message);
// As entry_warning, but without the position (the key is still the message id).
Diagnostic entry_key_warning(const TargetConfig& target, std::string_view locale, std::string_view key,
                             DiagnosticCode code, std::string message);

// One UnsupportedTermDefinition warning per term of every locale (none for fluent targets).
void inline_fluent_terms(const CompiledProject& project, const TargetConfig& target,
                         std::vector<Diagnostic>& diagnostics);

// One MissingLocaleMessage warning per source-locale message that another locale lacks.
void warn_missing_translations(const CompiledProject& project, const TargetConfig& target,
                               std::vector<Diagnostic>& diagnostics);

// The locale's messages as flat entries, in message order, each value followed by its attributes,
// every pattern resolved for the target. Raises FlattenedAttribute (except for fluent and
// rust_keys) and the reference-resolution warnings.
std::vector<FlatEntry> flatten_fluent_attributes(const LocaleSources& sources, const TargetConfig& target,
                                                 std::string_view separator,
                                                 std::vector<Diagnostic>& diagnostics);

// Flattens a locale message by message, the step flatten_fluent_attributes takes per message.
// Emitters that write entry by entry use it so that no locale-wide list is held and the entries'
// buffers are reused; the warnings they raise while writing must then be kept apart, since the
// locale's flattening warnings come first.
class EntryFlattener {
 public:
  EntryFlattener(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                 std::string_view locale, std::vector<Diagnostic>& diagnostics)
      : sources_(sources), target_(target), separator_(separator), locale_(locale), diagnostics_(diagnostics) {}

  // The entries of one message; valid until the next call.
  std::span<FlatEntry> flatten(const Message& message);

 private:
  FlatEntry& next_entry(const Message& message, bool is_attribute);

  const LocaleSources& sources_;
  const TargetConfig& target_;
  std::string_view separator_;
  std::string_view locale_;
  std::vector<Diagnostic>& diagnostics_;
  std::vector<FlatEntry> entries_;
  std::size_t used_ = 0;
};

// One UnsupportedMultiSelector warning for the entry.
void warn_multi_selector(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         std::vector<Diagnostic>& diagnostics);

struct UniqueName {
  std::string name;
  bool changed = false;
};

// The name, or the first of name_2, name_3, ... not yet used; the result is added to `used`.
UniqueName unique_name(std::string_view name, NameSet& used);

// The same result, for callers that may ask for one name many times: `tried` remembers, per
// name, the last number given, so that the search does not start again from 2. Valid as long as
// names are only ever added to `used`.
using NameCounters = OrderedMap<std::uint64_t>;
UniqueName unique_name(std::string_view name, NameSet& used, NameCounters& tried);

// RFC 3339 UTC text in whole seconds, such as 1970-01-01T00:00:00Z; seconds outside the range
// -377705023201 to 253402207200 are taken as 0.
std::string format_timestamp(std::int64_t seconds);

// "generated by lingrove on {time}, auto-generated - DO NOT EDIT" for the given instant.
std::string generated_by_header_at(std::int64_t seconds);
// The same for the current system time; every call reads the clock.
std::string generated_by_header();

// Appends to `names`, in first-seen order, every variable of the pattern not yet in `seen`.
void collect_pattern_variables(const Pattern& pattern, std::vector<std::string>& names, NameSet& seen);
std::vector<std::string> collect_variables(const Pattern& pattern);

SelectClass classify_select(std::span<const Variant> variants);

// The variant that stands for a whole select where only one can be written or marked: the first
// marked default, else the last. `variants` must not be empty.
std::size_t default_variant_index(std::span<const Variant> variants);
// The same for a match: the first variant marked default, else the last; null without variants.
const MatchVariant* match_fallback(const Match& match);

// The map as one pretty-printed JSON object of strings (two-space indent, "key": "value"); "{}" when
// empty. Fails with CoreError Json on text that is not valid UTF-8. `size_hint`, the total size of
// keys and values when the caller knows it, saves a pass over the members.
Result<std::string> to_pretty_json(const OrderedMap<std::string>& members, std::size_t size_hint = 0);

// A full copy of a run of elements as a new pattern.
Pattern copy_pattern_elements(std::span<const PatternElement> elements);

// The lines of a comment: split after each line feed, a carriage return before it dropped; a final
// line feed starts no further line and an empty comment has no lines.
std::vector<std::string_view> comment_lines(std::string_view comment);

// The lines of a comment for line-based formats whose readers end a line at a carriage return as
// well as at a line feed (properties, TOML, YAML, PO): CR, LF and CRLF each break the line, so no
// piece of a comment can end up on a line of its own outside the comment. With
// `final_break_starts_line` a break at the very end gives one more, empty, line.
std::vector<std::string_view> comment_lines_at_any_break(std::string_view comment, bool final_break_starts_line);

}  // namespace lingrove
