// Pieces the web and app emitters share: the output's opening steps, translator comments, the
// reduction of selections to one variant, runs of literal text, and the ICU quoting of "<" for
// the message parsers that read rich-text tags.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"

namespace lingrove {

// An empty output of the target, opened with the term and missing-message warnings.


// Whether `key` is the key of one of the locale's flat entries for the separator: the id of a
// message with a value, or a message's id, the separator and one of its attributes' names. The
// locale's own maps answer, so no set of every key is built.
bool is_locale_entry_key(const LocaleSources& sources, std::string_view separator, std::string_view key);

// How many flat entries the locale has (a message's value and each of its attributes).
std::size_t locale_entry_count(const LocaleSources& sources);

// The key's path by the rule of split_key_path (key_tree.h): its segments between dots, or the
// whole key when it has no dot or when one of its proper dotted prefixes is itself a key of the
// locale's entries for the separator ".".
void split_locale_key_path(std::string_view key, const LocaleSources& sources, std::vector<std::string_view>& path);

// A locale's flat entries for the separator, message by message in order, and where the caller's
// own warnings about them go (written(), the same sink throughout): after every warning of
// flattening the locale, which goes to `listed`; finish() puts them there. Without the build's
// shared entries, or while flattening has raised nothing, the caller's warnings wait in a list of
// the walk's own, which is moved, not copied, into an empty `listed`. Once flattening a shared
// message warns, the rest of the locale, whose shared entries stay put, is flattened at once and
// the few warnings the caller raised so far are copied after the flattening ones: the caller's
// list then holds them all and takes the rest straight after.
class LocaleEntryWalk {
 public:
  LocaleEntryWalk(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                  std::string_view locale, DiagnosticList& listed);

  // The entries of the next message of the locale, asked for in order; valid until the next call.
  std::span<const FlatEntry> entries(const Message& message) {
    if (!shared_) return flattener_.flatten(message);
    if (!flat_.empty()) return flat_[next_++ - flat_from_];
    const std::size_t before = listed_.size();
    const std::span<FlatEntry> made = flattener_.flatten(message);
    ++next_;
    if (listed_.size() == before) return made;
    return flatten_the_rest(made);
  }
  DiagnosticSink written() { return DiagnosticSink(written_); }
  // Puts the caller's warnings after the flattening ones; once, after the last message.
  void finish() { listed_.append(std::move(written_)); }

 private:
  // Flattens the messages after the one whose entries are `made` at once.
  std::span<const FlatEntry> flatten_the_rest(std::span<FlatEntry> made);

  const LocaleSources& sources_;
  DiagnosticList& listed_;
  EntryFlattener flattener_;
  bool shared_;
  DiagnosticList written_ = DiagnosticList::with_unindexed_ids();
  // The index of the message asked for next, with shared entries; from message flat_from_ on,
  // once flattened at once, the entries of each.
  std::size_t next_ = 0;
  std::vector<std::span<const FlatEntry>> flat_;
  std::size_t flat_from_ = 0;
  // The few messages the target resolves itself come in the flattener's own entries, which the
  // next message reuses: they are kept.
  std::deque<std::vector<FlatEntry>> kept_;
};

// The entry's comment trimmed of white space, when comments are wanted and something is left.
std::optional<std::string> trimmed_comment(const FlatEntry& entry, bool include_comments);

// The position of the pattern's first select at the top level (a match does not count), or the
// pattern's size when there is none.
std::size_t first_top_level_select(const Pattern& pattern);

// The variant of a match that formats without selections take: the first marked default, else the
// first; null without variants.
const MatchVariant* match_default_else_first(const Match& match);

// The walk of the formats that keep one variant of every selection and warn about none of it
// (Angular Translate, Laravel, Chrome): literal text through `text`, a variable, a function call's
// operand or a reference's id through `name`; selects by their default variant, matches by
// match_default_else_first, markup and operand-less calls dropped.
template <class AppendText, class AppendName>
void render_reduced(std::span<const PatternElement> elements, const AppendText& text, const AppendName& name) {
  for (const PatternElement& element : elements) {
    switch (element.kind()) {
      case PatternElement::kText: text(element.as<Text>().value); break;
      case PatternElement::kStringLiteral: text(element.as<StringLiteral>().value); break;
      case PatternElement::kNumberLiteral: text(element.as<NumberLiteral>().value); break;
      case PatternElement::kVariable: name(element.as<Variable>().name); break;
      case PatternElement::kFunctionCall:
        if (auto operand = function_operand(element.as<FunctionCall>())) name(*operand);
        break;
      case PatternElement::kMessageReference: name(element.as<MessageReference>().id); break;
      case PatternElement::kTermReference: name(element.as<TermReference>().id); break;
      case PatternElement::kSelect:
        if (const Variant* chosen = pick_default_variant(element.as<Select>().variants)) {
          render_reduced(chosen->value, text, name);
        }
        break;
      case PatternElement::kMatch:
        if (const MatchVariant* chosen = match_default_else_first(element.as<Match>())) {
          render_reduced(chosen->value, text, name);
        }
        break;
      case PatternElement::kMarkup: break;
    }
  }
}

// Renders the pattern with its first top-level select replaced by that select's default variant:
// `render` is given the elements before it, the variant's pattern and the elements after it, or
// the whole pattern when there is no select. True when there was one.
template <class Render>
bool render_with_first_select_reduced(const Pattern& pattern, const Render& render) {
  const std::span<const PatternElement> all(pattern);
  const std::size_t at = first_top_level_select(pattern);
  if (at == pattern.size()) {
    render(all);
    return false;
  }
  render(all.subspan(0, at));
  if (const Variant* chosen = pick_default_variant(pattern[at].as<Select>().variants)) render(chosen->value);
  render(all.subspan(at + 1));
  return true;
}

// W007 "selector on '{key}' is unsupported in {display}; using default variant".
Diagnostic unsupported_selector_warning(const TargetConfig& target, std::string_view locale, const FlatEntry& entry);
void push_unsupported_selector_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                                       const FlatEntry& entry);

// Neighbouring literal texts gathered into one run, so that an escaping that quotes never ends a
// quoted section where the next one begins; a run of one text is not copied.
class LiteralRun {
 public:
  void add(std::string_view text) {
    if (joined_.empty() && piece_.empty()) {
      piece_ = text;
      return;
    }
    if (joined_.empty()) joined_ = piece_;
    joined_ += text;
  }
  // The run so far, emptied; valid until the next add.
  std::string_view take() {
    const std::string_view piece = piece_;
    piece_ = {};
    if (joined_.empty()) return piece;
    taken_.swap(joined_);
    joined_.clear();
    return taken_;
  }

 private:
  std::string_view piece_;
  std::string joined_;
  std::string taken_;
};

// ICU MessageFormat text with every "<" outside quotes quoted, so that parsers with rich-text
// tags (FormatJS, next-intl) read it as a character; quoted sections next to it are merged, since
// a closing quote followed by an opening one would read as an apostrophe. The input must be ICU
// text whose only unquoted "<" are literal characters. With `quote_hash`, for literal text
// directly inside a plural branch, an unquoted "#" is quoted the same way.
void append_icu_quoting_angles(std::string& out, std::string_view icu, bool quote_hash = false);
std::string quote_icu_angles(std::string_view icu);

}  // namespace lingrove
