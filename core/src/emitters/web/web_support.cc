/*
 * Answers key questions straight from a locale's message map, puts flattening warnings ahead of
 * the caller's, and quotes literal characters in ICU text. Path splitting relies on the key test,
 * so nesting follows the keys the locale really has. LocaleEntryWalk hands out entries message by
 * message until flattening a shared message adds a warning; it then flattens the remainder and
 * swaps the roles of its two diagnostic lists. The warning helpers, variant choices and quoting
 * keep no state between calls.
 */
#include "emitters/web/web_support.h"

#include <iterator>

#include "model/utf8.h"
#include "model/byte_scan.h"

namespace lingrove {

bool is_locale_entry_key(const LocaleSources& sources, std::string_view separator, std::string_view key) {
  if (const Message* message = sources.messages.find(key); message != nullptr && message->value) return true;
  // An empty separator would match at every position of the key, so only message ids count then.
  if (separator.empty()) return false;
  // Ids and attribute names may hold the separator themselves: every place it stands is tried.
  for (std::size_t at = key.find(separator); at != std::string_view::npos; at = key.find(separator, at + 1)) {
    const Message* message = sources.messages.find(key.substr(0, at));
    if (message != nullptr && message->attributes.contains(key.substr(at + separator.size()))) return true;
  }
  return false;
}

// shared_ is computed from flattener_, which must therefore stay declared before it. The walk
// holds references to `sources` and `listed`, so both must outlive it.
LocaleEntryWalk::LocaleEntryWalk(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                                 std::string_view locale, DiagnosticList& listed)
    : sources_(sources),
      listed_(listed),
      flattener_(sources, target, separator, locale, listed),
      shared_(flattener_.shared_entries() != nullptr) {}

std::span<const FlatEntry> LocaleEntryWalk::flatten_the_rest(std::span<FlatEntry> made) {
  const auto keep = [&](std::span<FlatEntry> entries) -> std::span<const FlatEntry> {
    // Entries that are not shared sit in a buffer the next flatten() overwrites, so they are
    // copied. last_shared() speaks of the latest call, hence keep() must run before another
    // message is flattened.
    if (flattener_.last_shared()) return entries;
    return kept_.emplace_back(entries.begin(), entries.end());
  };
  const std::size_t count = sources_.messages.size();
  // entries() has already advanced next_ past the message in `made`. If index 2 of 5 warned, next_
  // is 3, flat_from_ is 2 and flat_ receives three spans; the next call then reads flat_[3 - 2].
  flat_from_ = next_ - 1;
  flat_.reserve(count - flat_from_);
  flat_.push_back(keep(made));
  for (std::size_t i = next_; i < count; ++i) flat_.push_back(keep(flattener_.flatten(sources_.messages.begin()[i].second)));
  // By now all flattening warnings are in listed_, so the caller's go after them. The combined
  // list moves into written_, the list the caller's sink already refers to, and listed_ is left
  // empty for finish() to fill.
  listed_.append(std::move(written_));
  written_ = std::move(listed_);
  listed_ = DiagnosticList::with_unindexed_ids();
  return flat_.front();
}

std::size_t locale_entry_count(const LocaleSources& sources) {
  std::size_t count = 0;
  for (const auto& [id, message] : sources.messages) count += (message.value ? 1 : 0) + message.attributes.size();
  return count;
}

void split_locale_key_path(std::string_view key, const LocaleSources& sources, std::vector<std::string_view>& path) {
  path.clear();
  std::size_t start = 0;
  for (std::size_t dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', start)) {
    // The whole prefix is tested, not the segment, because one name cannot hold both a value and a
    // map. If "m.t" is a key, "m.t.u" drops the segment "m" collected so far and stays one piece.
    if (is_locale_entry_key(sources, ".", key.substr(0, dot))) {
      path.assign(1, key);
      return;
    }
    path.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  path.push_back(key.substr(start));
}

std::optional<std::string> trimmed_comment(const FlatEntry& entry, bool include_comments) {
  if (!include_comments || !entry.comment) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*entry.comment);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Shares its wording with push_unsupported_selector_warning; change both together.
Diagnostic unsupported_selector_warning(const TargetConfig& target, std::string_view locale, const FlatEntry& entry) {
  return entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                       concat({"selector on '", entry.key, "' is unsupported in ",
                               target_format_display_name(target.format), "; using default variant"}));
}

void push_unsupported_selector_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                                       const FlatEntry& entry) {
  push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                     {"selector on '", entry.key, "' is unsupported in ", target_format_display_name(target.format),
                      "; using default variant"});
}

std::size_t first_top_level_select(const Pattern& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind() == PatternElement::kSelect) return i;
  }
  return pattern.size();
}

const MatchVariant* match_default_else_first(const Match& match) {
  for (const MatchVariant& variant : match.variants) {
    if (variant.is_default) return &variant;
  }
  return match.variants.empty() ? nullptr : &match.variants.front();
}

void append_icu_quoting_angles(std::string& out, std::string_view icu, bool quote_hash) {
  const std::size_t first = quote_hash ? find_stop_byte<false, '<', '#'>(icu, 0) : icu.find('<');
  // Only a shortcut: a match may still lie inside quotes, which the loop below sorts out by
  // starting at 0 to track the quoting.
  if (first == std::string_view::npos || first == icu.size()) {
    out.append(icu);
    return;
  }
  // Outside quotes an apostrophe is either doubled (a literal one) or opens a quote. A closing
  // quote is held back: when the next character must be quoted too, the section goes on.
  bool quoted = false;
  bool close_pending = false;
  std::size_t i = 0;
  while (i < icu.size()) {
    const char c = icu[i];
    if (quoted) {
      if (c == '\'') {
        if (i + 1 < icu.size() && icu[i + 1] == '\'') {
          out += "''";
          i += 2;
          continue;
        }
        quoted = false;
        close_pending = true;
        ++i;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '\'') {
      // A held-back close stays pending here, so the pair lands inside the open section: "<''x"
      // becomes "'<'''x".
      if (i + 1 < icu.size() && icu[i + 1] == '\'') {
        out += "''";  // the same inside a quote as outside
        i += 2;
        continue;
      }
      // An opening quote: continue the held-back section, or open one.
      if (!close_pending) out += '\'';
      close_pending = false;
      quoted = true;
      ++i;
      continue;
    }
    // With a close pending the character joins the previous section: "'{'<" gives "'{<'" and "<<"
    // gives "'<<'".
    if (c == '<' || (quote_hash && c == '#')) {
      if (!close_pending) out += '\'';
      out += c;
      close_pending = true;
      ++i;
      continue;
    }
    // An ordinary character ends the section, so the held-back quote has to be written before it.
    if (close_pending) {
      out += '\'';
      close_pending = false;
    }
    out += c;
    ++i;
  }
  if (close_pending) out += '\'';
}

std::string quote_icu_angles(std::string_view icu) {
  std::string out;
  out.reserve(icu.size() + 4);
  append_icu_quoting_angles(out, icu);
  return out;
}

}  // namespace lingrove
