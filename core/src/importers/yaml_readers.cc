/*
 * Imports translations from YAML, Rails YAML, NEON and Vue YAML into per-locale catalogues. The
 * first three share one path: the text becomes flat entries, the entries are grouped by locale,
 * and each group is stored with sibling plural forms folded into one selection on `count`. NEON is
 * first rewritten so that its tabs count as indentation. Vue files have a reader of their own,
 * which also handles block scalars and line numbers, and their entries are stored one by one
 * without plural folding. Entries nested too deep are counted while reading and reported in a
 * single warning.
 */
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/inference.h"
#include "importers/text_readers.h"
#include "importers/yaml_entries.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The last key segments that can mark a plural form. They are compared exactly, so a segment
// `Other` is an ordinary key.
constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

bool is_category(std::string_view text) {
  for (std::string_view category : kCategories) {
    if (text == category) return true;
  }
  return false;
}

// The `other` form becomes the default variant; the rest are reached only by their category.
Variant yaml_plural_variant(std::string_view category, std::string_view text, bool ruby) {
  Variant variant;
  variant.key = VariantKey::identifier(std::string(category));
  variant.value = parse_yaml_value(text, ruby);
  variant.is_default = category == "other";
  return variant;
}

// Gives one warning with the total rather than one per entry, and none for a count of zero.
void warn_too_deep(const ReaderInput& input, std::size_t count, std::vector<Diagnostic>& warnings) {
  if (count == 0) return;
  Diagnostic warning = Diagnostic::warning(
      DiagnosticCode::SyntaxError,
      fmt::format("{} {} nested deeper than {} levels passed over", count, count == 1 ? "entry" : "entries",
                  kMaxYamlNesting));
  warning.file = input.path;
  warnings.push_back(std::move(warning));
}

// `key` is a copy, since a Rails key loses its locale segment. `entry` points into the vector held
// by import_yaml, which must stay unchanged while groups exist.
struct KeyedEntry {
  std::string key;
  const YamlEntry* entry;
};

// The entries of one locale in file order, which store_group relies on for its output order.
struct LocaleGroup {
  std::string locale;
  std::vector<KeyedEntry> entries;
};

// Works in three passes: find the parents that cannot be plurals, sort entries into plain keys and
// plural forms, then insert messages in order of first appearance. The views in the sets and maps
// point into the keys of `group`, so the group must not change meanwhile.
void store_group(const ReaderInput& input, const LocaleGroup& group, bool ruby, LocaleSources& catalog) {
  std::unordered_set<std::string_view> blocked;
  blocked.reserve(group.entries.size());
  for (const KeyedEntry& keyed : group.entries) {
    const std::size_t dot = keyed.key.rfind('.');
    // One child that is no category makes its parent an ordinary mapping: with menu.one and
    // menu.title, `menu` is blocked and menu.one stays a plain key.
    if (dot != std::string::npos && !is_category(std::string_view(keyed.key).substr(dot + 1))) {
      blocked.insert(std::string_view(keyed.key).substr(0, dot));
    }
  }
  struct Form {
    std::string_view category;
    const YamlEntry* entry;
  };
  // A message to write: `parent` tells whether `key` is looked up in `forms` or in `plain`.
  struct Output {
    std::string_view key;
    bool parent;
  };
  std::vector<Output> order;
  std::unordered_map<std::string_view, const YamlEntry*> plain;
  std::unordered_map<std::string_view, std::vector<Form>> forms;
  order.reserve(group.entries.size());
  plain.reserve(group.entries.size());
  for (const KeyedEntry& keyed : group.entries) {
    const std::string_view key = keyed.key;
    const std::size_t dot = key.rfind('.');
    if (dot != std::string_view::npos && is_category(key.substr(dot + 1)) && !blocked.contains(key.substr(0, dot))) {
      auto [held, created] = forms.try_emplace(key.substr(0, dot));
      // Only the first form adds the parent, so a plural takes the place of its earliest form.
      if (created) order.push_back({key.substr(0, dot), true});
      held->second.push_back({key.substr(dot + 1), keyed.entry});
      continue;
    }
    auto [held, created] = plain.try_emplace(key, keyed.entry);
    if (created) {
      order.push_back({key, false});
    } else {
      // For a repeated plain key the last value wins, but it keeps the position of the first.
      held->second = keyed.entry;
    }
  }
  auto comment_of = [](const YamlEntry* entry) -> std::optional<std::string_view> {
    if (!entry->comment) return std::nullopt;
    return std::string_view(*entry->comment);
  };
  for (const Output& output : order) {
    if (!output.parent) {
      const YamlEntry* entry = plain.at(output.key);
      insert_imported_message(catalog, std::string(output.key), parse_yaml_value(entry->value, ruby), comment_of(entry),
                              input.file, std::nullopt);
      continue;
    }
    const std::vector<Form>& members = forms.at(output.key);
    bool has_one_or_other = false;
    for (const Form& form : members) has_one_or_other = has_one_or_other || form.category == "one" || form.category == "other";
    // A lone form, or a set such as few and many without one or other, is not taken as a plural;
    // its members are stored below under their full keys.
    if (members.size() >= 2 && has_one_or_other) {
      Select select{Expression(Variable{"count"}), {}};
      std::optional<std::string_view> comment;
      for (const Form& form : members) {
        select.variants.push_back(yaml_plural_variant(form.category, form.entry->value, ruby));
        // The message has room for one comment, so the first form that carries one supplies it.
        if (!comment) comment = comment_of(form.entry);
      }
      Pattern pattern;
      pattern.emplace_back(std::move(select));
      insert_imported_message(catalog, std::string(output.key), std::move(pattern), comment, input.file, std::nullopt);
      continue;
    }
    for (const Form& form : members) {
      insert_imported_message(catalog, fmt::format("{}.{}", output.key, form.category),
                              parse_yaml_value(form.entry->value, ruby), comment_of(form.entry), input.file,
                              std::nullopt);
    }
  }
}

// The lines of a text split at line feeds, a carriage return before each removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A text that ends in a line feed gives a last empty line, and an empty text gives one empty
    // line.
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Only spaces count; a tab ends the indentation.
std::size_t indentation(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  return indent;
}

// The first ':' outside quotes that ends the line or precedes ASCII white space.
std::optional<std::size_t> vue_separator(std::string_view line) {
  bool in_double = false;
  bool in_single = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_double && c == '\\') {
      // Skips the escaped character, so \" does not close the quotes. Single quotes know no
      // backslash escapes, and a doubled one toggles twice, which leaves the state as it was.
      ++i;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == ':' && !in_double && !in_single &&
               (i + 1 == line.size() || import_text::is_space(line[i + 1]))) {
      return i;
    }
  }
  return std::nullopt;
}

// Accepts exactly |, >, |-, |+, >- and >+. Any other value is read as a scalar on the key's own
// line.
bool is_block_indicator(std::string_view value) {
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  return value.size() == 1 || (value.size() == 2 && (value[1] == '-' || value[1] == '+'));
}

}  // namespace

// Reads all entries, groups them by locale, then stores each group. `ruby` switches on the locale
// segment at the front of keys and is also handed on to the value parser.
Result<void> import_yaml(const ReaderInput& input, bool ruby, NamespaceCatalogs& catalogs,
                         std::vector<Diagnostic>& warnings) {
  std::size_t too_deep = 0;
  const std::vector<YamlEntry> entries = read_yaml_entries(input.text, &too_deep);
  // Warned before the early return, so a file whose entries are all too deep still reports them.
  warn_too_deep(input, too_deep, warnings);
  if (entries.empty()) return {};
  std::vector<LocaleGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  // The map holds indexes because the vector may move its groups as it grows. For the same reason
  // the returned reference must be used before the next call.
  auto group_for = [&](const std::string& locale) -> LocaleGroup& {
    auto [held, created] = group_of.try_emplace(locale, groups.size());
    if (created) groups.push_back(LocaleGroup{locale, {}});
    return groups[held->second];
  };
  const std::string given(input.locale);
  // Every entry of a Rails file starts with one of a few first segments: each is looked up once.
  std::unordered_map<std::string, std::optional<std::string>> segment_locales;
  for (const YamlEntry& entry : entries) {
    if (ruby) {
      const std::size_t dot = entry.key.find('.');
      // With de.menu.title the segment is `de` and the stored key menu.title. The test demands
      // something after the dot, as the key would otherwise be empty. When the segment names no
      // locale, the whole key goes to the input's locale.
      if (dot != std::string::npos && dot + 1 < entry.key.size()) {
        const std::string segment = entry.key.substr(0, dot);
        auto found = segment_locales.find(segment);
        if (found == segment_locales.end()) found = segment_locales.emplace(segment, locale_from_segment(segment)).first;
        if (found->second) {
          group_for(*found->second).entries.push_back({entry.key.substr(dot + 1), &entry});
          continue;
        }
      }
    }
    group_for(given).entries.push_back({entry.key, &entry});
  }
  for (const LocaleGroup& group : groups) {
    LocaleSources* catalog = catalog_for_locale(catalogs, group.locale, input.source_format);
    // Without a catalogue for its locale a group is skipped, and the others are still stored.
    if (catalog == nullptr) continue;
    store_group(input, group, ruby, *catalog);
  }
  return {};
}

// No segment is read as a locale here: keys stay whole and go to the input's locale.
Result<void> import_yaml_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  return import_yaml(input, false, catalogs, warnings);
}

// Keys may start with a locale, so one file can fill several catalogues.
Result<void> import_ruby_i18n(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  return import_yaml(input, true, catalogs, warnings);
}

// The YAML reader measures indentation in spaces alone, so tab-indented NEON would look flat to
// it. Each leading tab becomes two spaces: a line under two tabs starts at column 4. Tabs further
// along the line are kept, and each line ends in a line feed, the last one too.
std::string neon_as_yaml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t') ++tabs;
    out.append(2 * tabs, ' ');
    out.append(line.substr(tabs));
    out += '\n';
  }
  return out;
}

Result<void> import_nette_neon(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  const std::string converted = neon_as_yaml(input.text);
  // Only the text is replaced; path and file stay those of the source, so warnings and messages
  // still refer to it.
  const ReaderInput yaml{input.path, input.file, converted, input.locale, input.source_format};
  return import_yaml(yaml, false, catalogs, warnings);
}

// Follows the same stack and pending-comment scheme as read_yaml_entries, but also records line
// numbers and reads block scalars, which use up several lines at once.
std::vector<VueYamlEntry> read_vue_yaml_entries(std::string_view text, std::size_t* too_deep) {
  struct Parent {
    std::size_t indent;
    std::string key;
  };
  std::vector<Parent> stack;
  std::optional<std::string> pending;
  std::vector<VueYamlEntry> entries;
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t index = 0;
  while (index < lines.size()) {
    const std::string_view raw = lines[index];
    // Line numbers start at 1. From here on `index` is already at the following line, where a
    // block scalar begins and where each `continue` resumes.
    const std::size_t line_number = ++index;
    const std::string_view line = trim_unicode_white_space(raw);
    if (line.empty() || line == "---" || line == "...") continue;
    if (line.front() == '#') {
      if (auto cleaned = clean_import_comment(line.substr(1))) {
        pending = pending ? fmt::format("{}\n{}", *pending, *cleaned) : std::move(*cleaned);
      }
      continue;
    }
    const std::size_t indent = indentation(raw);
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    const auto separator = vue_separator(line);
    if (!separator) {
      pending.reset();
      continue;
    }
    std::string key = unquote_yaml_scalar(line.substr(0, *separator));
    const std::string_view value = trim_unicode_white_space(line.substr(*separator + 1));
    if (value.empty()) {
      stack.push_back(Parent{indent, std::move(key)});
      // Here a comment above a mapping is dropped, not passed to the first entry inside it.
      pending.reset();
      continue;
    }
    std::string text_value;
    if (is_block_indicator(value)) {
      std::vector<std::string_view> block;
      std::optional<std::size_t> block_indent;
      while (index < lines.size()) {
        const std::string_view next = lines[index];
        const bool blank = trim_unicode_white_space(next).empty();
        // The first non-blank line no deeper than the key ends the block. It is left unconsumed,
        // so the outer loop reads it as a line of its own.
        if (!blank && indentation(next) <= indent) break;
        ++index;
        if (blank) {
          block.emplace_back();
          continue;
        }
        // The first non-blank line sets the margin. With a margin of 4, a line indented by 6 keeps
        // 2 spaces, and one indented by 3 loses just those 3.
        if (!block_indent) block_indent = indentation(next);
        block.push_back(next.substr(std::min(indentation(next), *block_indent)));
      }
      const bool literal = value[0] == '|';
      for (std::size_t i = 0; i < block.size(); ++i) {
        // Lines `a` and `b` become two lines under | and `a b` under >.
        if (i) text_value += literal ? '\n' : ' ';
        text_value.append(block[i]);
      }
      if (literal) {
        while (!text_value.empty() && text_value.back() == '\n') text_value.pop_back();
      } else {
        text_value = std::string(trim_unicode_white_space(text_value));
      }
    } else {
      text_value = unquote_yaml_scalar(value);
    }
    // Tested only after the block has been consumed; otherwise the lines of a skipped block would
    // be read as entries.
    if (stack.size() >= kMaxYamlNesting) {
      pending.reset();
      if (too_deep != nullptr) ++*too_deep;
      continue;
    }
    VueYamlEntry entry;
    for (const Parent& parent : stack) entry.key.append(parent.key).append(".");
    entry.key += key;
    entry.value = std::move(text_value);
    entry.comment = std::move(pending);
    pending.reset();
    entry.line = line_number;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Every entry goes to the input's locale under its full key. The catalogue is fetched first, so
// without one nothing is read and no warning is given.
Result<void> import_vue_i18n_yaml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  std::size_t too_deep = 0;
  std::vector<VueYamlEntry> entries = read_vue_yaml_entries(input.text, &too_deep);
  warn_too_deep(input, too_deep, warnings);
  for (VueYamlEntry& entry : entries) {
    insert_imported_message(*catalog, std::move(entry.key), parse_vue_message(entry.value),
                            entry.comment ? std::optional<std::string_view>(*entry.comment) : std::nullopt, input.file,
                            entry.line);
  }
  return {};
}

}  // namespace lingrove
