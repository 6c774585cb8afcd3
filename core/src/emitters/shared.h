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

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

class LocaleFileSink;

// The pattern of a flat entry, read as a const Pattern: either its own, or, where resolving
// references changed nothing, the message's own pattern in the compiled project, read in place.
// A build's shared entries mostly read in place, so that they hold no second copy of the model.
class EntryPattern {
 public:
  using value_type = PatternElement;
  using const_iterator = Pattern::const_iterator;
  using iterator = const_iterator;

  EntryPattern() = default;
  EntryPattern(Pattern pattern) : own_(std::move(pattern)) {}
  EntryPattern& operator=(Pattern pattern) {
    own_ = std::move(pattern);
    viewed_ = nullptr;
    return *this;
  }

  const Pattern& get() const { return viewed_ != nullptr ? *viewed_ : own_; }
  operator const Pattern&() const { return get(); }

  // The entry's own pattern, to be changed: one read in place is copied first.
  Pattern& own() {
    if (viewed_ != nullptr) {
      own_ = *viewed_;
      viewed_ = nullptr;
    }
    return own_;
  }
  // Reads `pattern` in place from now on; it must outlive every reader of this entry and its copies.
  void view(const Pattern& pattern) {
    Pattern().swap(own_);
    viewed_ = &pattern;
  }
  // The same for an entry that is filled again and again (a flattener's): its own pattern is
  // emptied but keeps its buffer for a later reset.
  void view_keeping_buffer(const Pattern& pattern) {
    own_.clear();
    viewed_ = &pattern;
  }
  // The entry's own pattern, emptied, to be filled: nothing read in place is copied.
  Pattern& reset() {
    viewed_ = nullptr;
    own_.clear();
    return own_;
  }
  bool viewed() const { return viewed_ != nullptr; }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const PatternElement* data() const { return get().data(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const PatternElement& operator[](std::size_t i) const { return get()[i]; }
  const PatternElement& front() const { return get().front(); }
  const PatternElement& back() const { return get().back(); }

  friend bool operator==(const EntryPattern& a, const EntryPattern& b) { return a.get() == b.get(); }
  friend bool operator==(const EntryPattern& a, const Pattern& b) { return a.get() == b; }

 private:
  // Empty while viewing.
  Pattern own_;
  const Pattern* viewed_ = nullptr;
};

// One keyed text of one locale, ready to be rendered: a message value, or one attribute under the
// key "message id + separator + attribute name". Owns its texts; its pattern is its own or the
// compiled project's (EntryPattern).
struct FlatEntry {
  std::string key;
  // References already resolved for the target; string literals hold their text (a Fluent
  // source's escapes decoded), except for the fluent target, which writes them as written.
  EntryPattern pattern;
  std::optional<std::string> comment;
  // Shared with the message it came from: copying an entry copies no path.
  SharedPath file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  bool is_attribute = false;
  friend bool operator==(const FlatEntry&, const FlatEntry&) = default;
};

// Fills an entry's fields but its key and pattern from the message it comes from; assignments
// reuse the buffers the entry held for the previous message.
void fill_entry(FlatEntry& entry, const Message& message, bool is_attribute);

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

// The same warnings given by their fields, which refer to the target, locale and entry.
DiagnosticFields emitter_warning_fields(const TargetConfig& target, std::string_view locale, DiagnosticCode code);
DiagnosticFields entry_warning_fields(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                      DiagnosticCode code);
// Pushed with the message as pieces: into a compact list they allocate nothing.
void push_emitter_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                          DiagnosticCode code, std::initializer_list<std::string_view> message);
void push_entry_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                        const FlatEntry& entry, DiagnosticCode code, std::initializer_list<std::string_view> message);
void push_entry_key_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                            std::string_view key, DiagnosticCode code, std::initializer_list<std::string_view> message);

// One UnsupportedTermDefinition warning per term of every locale (none for fluent targets).
void inline_fluent_terms(const CompiledProject& project, const TargetConfig& target, DiagnosticSink diagnostics);

// One MissingLocaleMessage warning per source-locale message that another locale lacks.
void warn_missing_translations(const CompiledProject& project, const TargetConfig& target, DiagnosticSink diagnostics);

// The locale's messages as flat entries, in message order, each value followed by its attributes,
// every pattern resolved for the target. Raises FlattenedAttribute (except for fluent and
// rust_keys) and the reference-resolution warnings.
std::vector<FlatEntry> flatten_fluent_attributes(const LocaleSources& sources, const TargetConfig& target,
                                                 std::string_view separator, DiagnosticSink diagnostics);

struct CachedLocaleEntries;

// Flattens a locale message by message, the step flatten_fluent_attributes takes per message.
// Emitters that write entry by entry use it so that no locale-wide list is held and the entries'
// buffers are reused; the warnings they raise while writing must then be kept apart, since the
// locale's flattening warnings come first.
class EntryFlattener {
 public:
  EntryFlattener(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                 std::string_view locale, DiagnosticSink diagnostics);

  // The entries of one message; valid until the next call. They may be the build's shared
  // entries (see shared_flat_cache.h), which must not be changed: the span is mutable only for
  // callers that own the flattener's own entries, as last_shared tells.
  std::span<FlatEntry> flatten(const Message& message);

  // Whether the entries of the last flatten are the build's shared ones.
  bool last_shared() const { return last_shared_; }

  // For a caller going through the locale's messages in order, from the message at `from` (the one
  // after the last flattened): appends the shared entries of as many messages in a row as raise no
  // warning for this target to `out` and returns the index of the first message not taken, which
  // is to be flattened next (with flatten). Without shared entries it takes none.
  std::size_t take_shared_run(std::size_t from, std::vector<const FlatEntry*>& out);

  // The build's shared entries of the locale this flattener takes from, if any.
  const CachedLocaleEntries* shared_entries() const { return shared_; }

 private:
  FlatEntry& next_entry(const Message& message, bool is_attribute);
  // The shared entries of the message, with their warnings pushed; false when the message has
  // none that fit this target.
  bool take_shared(const Message& message, std::span<FlatEntry>& out);
  void push_flattened_attribute(const Message& message, std::string_view name, std::string_view key);

  const LocaleSources& sources_;
  const TargetConfig& target_;
  std::string_view separator_;
  std::string_view locale_;
  DiagnosticSink diagnostics_;
  std::vector<FlatEntry> entries_;
  std::size_t used_ = 0;
  const CachedLocaleEntries* shared_ = nullptr;
  // The index of the message expected next: callers go through the locale in order.
  std::size_t cursor_ = 0;
  bool last_shared_ = false;
};

// Whether resolving references in the pattern for a target and putting its variable names in NFC
// give the pattern back unchanged, so that an entry may read it in place: it holds no reference,
// no markup, no text right after another text (the two would be joined), no isolate characters
// unless `keeps_isolates`, no string literal with an escape when `decode_literals`, and no name
// outside NFC. A pattern that fails the test may still resolve to itself.
bool resolves_to_itself(std::span<const PatternElement> pattern, bool decode_literals, bool keeps_isolates);

// One UnsupportedMultiSelector warning for the entry.
void warn_multi_selector(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         DiagnosticSink diagnostics);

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

// How a target spells the names of the arguments a message is given.
enum class ArgumentNameRule : std::uint8_t {
  // ICU MessageFormat (classic): no Pattern_Syntax or Pattern_White_Space character; a name of
  // ASCII digits only is an argument number and must not have a leading zero.
  Icu,
  // Fluent variables: [a-zA-Z][a-zA-Z0-9_-]*.
  Fluent,
};

// Pattern_Syntax or Pattern_White_Space: the characters no ICU argument name or keyword holds.
bool is_icu_pattern_syntax_or_space(char32_t c);

// Whether the name can be written as it is (in NFC and valid for the rule).
bool is_valid_argument_name(std::string_view name, ArgumentNameRule rule);

// The NFC form of a text; ASCII text comes back unchanged without a look at the tables.
std::string to_nfc(std::string_view text);

// Puts every variable name in the pattern in NFC, the form under which MessageFormat 2 compares
// names, so that an app passing the NFC name finds its argument whatever form the source used.
void normalize_variable_names(Pattern& pattern);

// The names one message's arguments are written with: each source name in NFC, made valid for
// the rule (a character outside it becomes "_"; Fluent names that would not start with a letter
// get a "v" in front) and, when that makes it equal to another name of the message, given a
// unique suffix (unique_name). Valid names are kept and reserved first, so they never move. A
// message whose names need nothing costs one pass over its pattern and no allocation.
class ArgumentNames {
 public:
  struct Renaming {
    std::string from;
    std::string to;
  };

  explicit ArgumentNames(ArgumentNameRule rule) : rule_(rule) {}

  // Settles the names of the variables in the patterns (with `references`, also the ids of
  // message and term references, which ICU writes as arguments when they remain unresolved).
  void settle(std::span<const Pattern* const> patterns, bool references);
  void settle(const Pattern& pattern, bool references) {
    const Pattern* one = &pattern;
    settle(std::span<const Pattern* const>(&one, 1), references);
  }

  // The name to write for a source name.
  std::string_view operator()(std::string_view name) const;

  // The names that change other than by normalisation, in first-seen order: each deserves a
  // warning (renamed_argument_warning).
  const std::vector<Renaming>& renamings() const { return renamings_; }

 private:
  ArgumentNameRule rule_;
  // Every source name written differently, renamings and normalisations alike.
  std::vector<Renaming> changed_;
  std::vector<Renaming> renamings_;
};

// "variable '{from}' in '{key}' contains characters unsupported by {display}; sanitized to '{to}'",
// the text of the LossyFunctionCall warning for one renaming.
std::string renamed_argument_text(const ArgumentNames::Renaming& renaming, std::string_view key,
                                  TargetFormat format);

// RFC 3339 UTC text in whole seconds, such as 1970-01-01T00:00:00Z; seconds outside the range
// -377705023201 to 253402207200 are taken as 0.
std::string format_timestamp(std::int64_t seconds);

// "generated by lingrove on {time}, auto-generated - DO NOT EDIT" for the given instant.
std::string generated_by_header_at(std::int64_t seconds);
// The same for the current system time; every call reads the clock.
std::string generated_by_header();

// Calls visit(name) for every variable the pattern mentions, in first-seen order and repeats
// included: a variable element; the variable each positional argument of a call carries; a
// select's selector, then its variants; a match's selectors, then its variants.
template <class Visit>
void for_each_pattern_variable(std::span<const PatternElement> pattern, const Visit& visit) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kVariable:
        visit(std::string_view(element.as<Variable>().name));
        break;
      case PatternElement::kFunctionCall:
        for (const Expression& arg : element.as<FunctionCall>().args) {
          if (auto name = first_variable_name(arg)) visit(*name);
        }
        break;
      case PatternElement::kSelect: {
        const auto& select = element.as<Select>();
        if (auto name = first_variable_name(select.selector)) visit(*name);
        for (const Variant& variant : select.variants) for_each_pattern_variable(variant.value, visit);
        break;
      }
      case PatternElement::kMatch: {
        const auto& match = element.as<Match>();
        for (const Expression& selector : match.selectors) {
          if (auto name = first_variable_name(selector)) visit(*name);
        }
        for (const MatchVariant& variant : match.variants) for_each_pattern_variable(variant.value, visit);
        break;
      }
      default:
        break;
    }
  }
}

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

// A target's output named and typed after the target, opened with the warnings every emitter
// starts with: term definitions, then (unless the format reads the source locale only) messages
// that a locale lacks.
TargetOutput begin_target_output(const CompiledProject& project, const TargetConfig& target,
                                 bool warn_missing = true);

// Moves the warnings of `from` to the end of `to`.
void append_diagnostics(std::vector<Diagnostic>& to, std::vector<Diagnostic>& from);

// What one locale adds to a target's output: its files, in order, and its warnings.
struct LocaleOutput {
  std::vector<EmittedFile> files;
  std::vector<Diagnostic> diagnostics;
  // Warnings kept compact from the start, after those of `diagnostics`: an emitter that pushes
  // here allocates nothing per warning. Its ids are matched once, in the target's list.
  DiagnosticList listed = DiagnosticList::with_unindexed_ids();
  // The locale's index in the project's order, and where its files may go in pieces (a PieceFile
  // for `sink` and `locale`); set by emit_each_locale.
  std::size_t locale = 0;
  LocaleFileSink* sink = nullptr;
};
using LocaleEmitter = std::function<Result<void>(const LocaleId&, const LocaleSources&, LocaleOutput&)>;

// Makes every locale's share of the output on its own, side by side, then appends each one's
// warnings and files to `output` in locale order, as one pass over the locales gives them. The
// error of the first locale, in that order, that fails is returned.
Result<void> emit_each_locale(const CompiledProject& project, TargetOutput& output, const LocaleEmitter& emit);

// The first single-selector select of a pattern's top level (selects inside variants and
// multi-selector matches do not count) and the runs of elements around it.
struct TopLevelSelect {
  const Select* select = nullptr;
  std::span<const PatternElement> before;
  std::span<const PatternElement> after;
};
std::optional<TopLevelSelect> find_top_level_select(const Pattern& pattern);

// A family's pattern renderer (render_pattern_gettext, render_pattern_csv, ...).
using PatternRenderer = std::string (*)(std::span<const PatternElement>, const TargetConfig&, std::string_view,
                                        const FlatEntry&, DiagnosticSink);

// The text of the pattern with its select replaced by one variant's value (none: by nothing).
// Renderers go element by element, so the three runs rendered one after another give the text,
// and the warnings in order, of the pattern that splices them, without building it.
std::string render_with_variant(PatternRenderer render, const TopLevelSelect& found, const Pattern* value,
                                const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                DiagnosticSink diagnostics);

// A translator comment trimmed of white space at both ends, when comments are written and
// something is left.
std::optional<std::string_view> trimmed_comment(const FlatEntry& entry, const TargetConfig& target);

// Whether flattening gives a key twice: an attribute's key (message id, separator, name) that is
// also the id of a message with a value. Formats that forbid a repeated key pay for a map of their
// keys only when this holds.
bool has_repeated_entry_keys(const LocaleSources& sources, std::string_view separator);

// Whether every locale has the same messages in the same order, each with a value where the
// others have one and with the same attributes, and flattening with `separator` gives no key twice:
// each locale's n-th entry then has the key of every other locale's n-th entry. Emitters whose
// output joins the locales key by key can then make it a run of messages at a time.
bool locales_flatten_alike(const CompiledProject& project, std::string_view separator);

// A file's text written entry by entry, for formats in which a key may stand only once: with
// `track_keys`, each key's text is one range of the buffer, and a later text for a key takes the
// earlier one's place. Without it (no key repeats) the text is just the buffer. What is written
// before the first entry (a header) stays in front.
class KeyedText {
 public:
  KeyedText(bool track_keys, std::size_t expected_entries, std::size_t bytes_per_entry);

  std::string& buffer() { return text_; }
  bool tracks_keys() const { return track_keys_; }
  std::size_t size() const { return text_.size(); }
  // Where the next entry's text starts.
  std::size_t mark() const { return text_.size(); }
  // Ends the entry whose text started at `start`.
  void close(std::string_view key, std::size_t start);
  // The whole text, the entries in key order; the buffer is left empty.
  std::string take();

 private:
  bool track_keys_;
  bool moved_ = false;
  std::size_t prefix_end_ = 0;
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  OrderedMap<std::size_t> index_;
};

// The lines of a comment for line-based formats whose readers end a line at a carriage return as
// well as at a line feed (properties, TOML, YAML, PO): CR, LF and CRLF each break the line, so no
// piece of a comment can end up on a line of its own outside the comment. With
// `final_break_starts_line` a break at the very end gives one more, empty, line.
std::vector<std::string_view> comment_lines_at_any_break(std::string_view comment, bool final_break_starts_line);
// The same lines handed to `visit` one by one, for writers that need no list of them.
template <class Visit>
void for_each_comment_line_at_any_break(std::string_view comment, bool final_break_starts_line, const Visit& visit) {
  std::size_t start = 0;
  while (start < comment.size()) {
    const std::size_t end = comment.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      visit(comment.substr(start));
      return;
    }
    visit(comment.substr(start, end - start));
    start = end + 1;
    if (comment[end] == '\r' && start < comment.size() && comment[start] == '\n') ++start;
  }
  if (final_break_starts_line && !comment.empty()) visit(std::string_view());
}

}  // namespace lingrove
