/*
 * Gives message keys names that other languages accept and keeps those names apart. The table
 * builder walks the keys of each locale and adds a key the first time it meets it, so a key has
 * one name in all locales. Where case counts, a clash is settled as soon as it shows; where it is
 * ignored, names are gathered first and numbered in a second pass. The free functions find
 * repeated keys, choose which of several entries with one key to write, and rename a pattern's
 * variables to fit a placeholder syntax.
 */
#include "emitters/key_names.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <unicode/uchar.h>

#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {

// The reserved-word test sees the name as made, before the underscore goes in front. If "class" is
// reserved, the result is "_class" and `reserved` is set, which tells the callers to warn and that
// dropping one character gives back the plain name. A null predicate reserves nothing.
std::string KeyNameTableBuilder::name_of(std::string_view key, bool& reserved) const {
  std::string name = make_name_(key);
  reserved = rules_.reserved != nullptr && rules_.reserved(name);
  if (reserved) name.insert(0, "_");
  return name;
}

void KeyNameTableBuilder::warn(std::string_view key, const Message& message, std::string_view locale,
                               std::string text, std::vector<Diagnostic>& diagnostics) const {
  Diagnostic d = entry_key_warning(target_, locale, key, DiagnosticCode::DuplicateRustIdentifier, std::move(text));
  d.file = message.file;
  d.line = message.line;
  d.column = message.column;
  diagnostics.push_back(std::move(d));
}

// `next` is the caller's guess at where its next key stands in the table, and each path leaves it
// just past `key`. A key that is already there keeps the name it has.
void KeyNameTableBuilder::add(std::string_view key, const Message& message, std::string_view locale,
                              std::vector<Diagnostic>& diagnostics, std::size_t& next) {
  // The key goes in before its name is known, so every path below that follows an insertion has to
  // fill `slot`.
  auto [slot, inserted] = table_.try_emplace_view(key);
  if (!inserted) {
    // With the table a, b, c, d and a locale that lists only c and d, c is looked up and sets this
    // to 3, after which d matches without a lookup.
    next = *table_.index_of(key) + 1;
    return;
  }
  next = table_.size();
  bool reserved = false;
  std::string name = name_of(key, reserved);
  // Most names are free: taken at once, with one copy for the set of used names.
  if (!reserved && used_.insert(name).second) {
    slot = std::move(name);
    return;
  }
  // A reserved name comes here even when nobody has taken it, because the form with the underscore
  // may clash with a name some other key gave.
  UniqueName given = unique_name(name, used_, tried_);
  if (reserved) {
    warn(key, message, locale,
         concat({"key '", key, "' gives ", what_, " '", std::string_view(name).substr(1), "', ", rules_.reserved_as,
                 "; renamed to '", given.name, "'"}),
         diagnostics);
  } else if (given.changed) {
    warn(key, message, locale,
         concat({"key '", key, "' normalized to duplicate ", what_, " '", name, "'; renamed to '", given.name, "'"}),
         diagnostics);
  }
  slot = std::move(given.name);
}

// Ignoring case, "Title" and "title" would clash, so every natural name must be known before one
// is numbered; settling them one by one could hand out "title_2" before a key that gives that name
// itself turns up.
void KeyNameTableBuilder::add_project(const CompiledProject& project, std::vector<Diagnostic>& diagnostics) {
  if (!rules_.ignore_case) {
    for (const auto& [locale_id, sources] : project.locales) add_locale(sources, locale_id.to_string(), diagnostics);
    return;
  }
  // Every key once, in order of first appearance, under the name it gives; the first key to give
  // a name (upper-cased) holds it. Then the keys that hold no name are numbered past all of them.
  struct Origin {
    const Message* message;
    const LocaleId* locale;
    bool reserved;
  };
  // Filled in step with the table: entry i of one belongs to entry i of the other, which holds
  // only if the table was empty at the start.
  std::vector<Origin> origins;
  OrderedMap<std::size_t> holders;  // upper-cased name -> index of the key holding it
  for (const auto& [locale_id, sources] : project.locales) {
    std::size_t next = 0;  // as in add_locale
    for_each_key(sources, [&](std::string_view key, const Message& message) {
      if (next < table_.size() && table_.entry(next).first == key) {
        ++next;
        return;
      }
      auto [slot, inserted] = table_.try_emplace_view(key);
      if (!inserted) {
        next = *table_.index_of(key) + 1;
        return;
      }
      next = table_.size();
      bool reserved = false;
      slot = name_of(key, reserved);
      holders.try_emplace(simple_upper_case(slot), origins.size());
      origins.push_back(Origin{&message, &locale_id, reserved});
    });
  }
  for (std::size_t i = 0; i < origins.size(); ++i) {
    auto& [key, name] = table_.entry(i);
    const std::string folded = simple_upper_case(name);
    // Present for certain, as the first pass entered every folded name, and never greater than i,
    // as the first key to give a name holds it.
    const std::size_t holder = *holders.find(folded);
    const Origin& origin = origins[i];
    // A reserved name goes on even when it holds its place: it keeps its underscore form but needs
    // a warning.
    if (holder == i && !origin.reserved) continue;
    std::string given = name;
    if (holder != i) {
      std::uint64_t& last = tried_[folded];
      // Keys giving "Title", "title" and "TITLE" end as "Title", "title_2" and "TITLE_3": numbers
      // start at 2 and go on from the last one used for the same folded name. If another key gives
      // "Title_2" itself, TITLE_2 is held and "title" gets "title_3".
      for (std::uint64_t n = std::max<std::uint64_t>(last + 1, 2);; ++n) {
        std::string candidate = concat({folded, "_", std::to_string(n)});
        if (holders.contains(candidate)) continue;
        // Takes only the "_2" from the folded candidate, so the key's own spelling stays. The
        // offset is the folded length because upper-casing can change the number of bytes.
        given.append(candidate, folded.size());
        holders.try_emplace(std::move(candidate), i);
        last = n;
        break;
      }
    }
    std::string text;
    if (origin.reserved) {
      text = concat({"key '", key, "' gives ", what_, " '", std::string_view(name).substr(1), "', ", rules_.reserved_as,
                     "; renamed to '", given, "'"});
    } else {
      const std::string& taken = table_.entry(holder).second;
      text = taken == name ? concat({"key '", key, "' normalized to duplicate ", what_, " '", name, "'; renamed to '",
                                     given, "'"})
                           : concat({"key '", key, "' gives ", what_, " '", name, "', the same as '", taken,
                                     "' ignoring case; renamed to '", given, "'"});
    }
    warn(key, *origin.message, origin.locale->to_string(), std::move(text), diagnostics);
    name = std::move(given);
  }
}

// Attribute keys are built in one shared buffer, so the view a visitor gets is good only during
// its call.
template <class Visit>
void KeyNameTableBuilder::for_each_key(const LocaleSources& sources, const Visit& visit) {
  for (const auto& [id, message] : sources.messages) {
    // A message that has only attributes makes no key of its own.
    if (message.value) visit(std::string_view(id), message);
    for (const auto& [attribute, pattern] : message.attributes) {
      key_.assign(id).append(separator_).append(attribute);
      visit(std::string_view(key_), message);
    }
  }
}

void KeyNameTableBuilder::add_locale(const LocaleSources& sources, std::string_view locale,
                                     std::vector<Diagnostic>& diagnostics) {
  if (table_.empty()) {
    table_.reserve(sources.messages.size());
    used_.reserve(sources.messages.size());
  }
  // Locales mostly list their keys in the same order: a key at the table's next position is known
  // without a lookup.
  std::size_t next = 0;
  for_each_key(sources, [&](std::string_view key, const Message& message) {
    if (next < table_.size() && table_.entry(next).first == key) {
      ++next;
      return;
    }
    add(key, message, locale, diagnostics, next);
  });
}

KeyNameTable build_key_names(const CompiledProject& project, const TargetConfig& target, std::string_view separator,
                             std::function<std::string(std::string_view)> make_name, std::string_view what,
                             std::vector<Diagnostic>& diagnostics, KeyNameRules rules) {
  KeyNameTableBuilder builder(target, separator, std::move(make_name), what, rules);
  builder.add_project(project, diagnostics);
  return builder.take();
}

// Position i of the result says which entry to write there, or kSkipEntry. The last entry with a
// key wins but stands where the first one was: keys a, b, a give 2, 1, skip, and a fourth entry a
// would turn that into 3, 1, skip, skip.
std::vector<std::size_t> entries_once_per_key(std::span<const FlatEntry> entries) {
  std::vector<std::size_t> order(entries.size());
  bool attributes = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    order[i] = i;
    attributes = attributes || entries[i].is_attribute;
  }
  // Message ids are unique within a locale: only a flattened attribute can repeat a key.
  if (!attributes) return order;
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [at, inserted] = first.try_emplace(entries[i].key, i);
    if (!inserted) {
      order[at->second] = i;
      order[i] = kSkipEntry;
    }
  }
  return order;
}

namespace {

// Whether some message id has `mark` right after the whole id of a message with attributes.
bool id_extends_attributed_id(const LocaleSources& sources, char mark) {
  bool attributes = false;
  for (const auto& [id, message] : sources.messages) attributes = attributes || !message.attributes.empty();
  if (!attributes) return false;
  for (const auto& [id, message] : sources.messages) {
    const std::string_view text(id);
    // Tries every place the mark occurs: for "a-b-c" and "-" the prefixes "a" and "a-b" are looked
    // up.
    for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      const Message* prefix = sources.messages.find(text.substr(0, at));
      if (prefix != nullptr && !prefix->attributes.empty()) return true;
    }
  }
  return false;
}

}  // namespace

// A repeat needs no equal ids: with "_" between them, message "a" with attribute "b_c" and message
// "a_b" with attribute "c" both give "a_b_c". An empty separator has no first character to look
// for, so then the keys are always built.
bool has_repeated_keys(const LocaleSources& sources, std::string_view separator) {
  // An attribute's key "id + separator + attribute" repeats as another message's id or as the key
  // of an attribute of a message with a longer id; either id starts with the first id followed by
  // the separator's first character. Without such an id no key repeats, and none need be made.
  if (!separator.empty() && !id_extends_attributed_id(sources, separator.front())) return false;
  NameSet attribute_keys;
  std::string key;
  for (const auto& [id, message] : sources.messages) {
    for (const auto& [attribute, pattern] : message.attributes) {
      key.assign(id).append(separator).append(attribute);
      const Message* same = sources.messages.find(key);
      if ((same != nullptr && same->value) || !attribute_keys.insert(key).second) return true;
    }
  }
  return false;
}

std::string android_resource_name(std::string_view key) {
  std::string name;
  if (key.empty()) return "_unnamed";
  name.reserve(key.size() + 1);
  if (key[0] >= '0' && key[0] <= '9') name += '_';
  push_identifier_chars(key, name);
  return name;
}

// With "." as punctuation "1st.é" gives "_1st._": the digit gets an underscore in front, the
// allowed dot stays and the two bytes of the last letter become one underscore. Different keys can
// give one name, so telling them apart is left to the caller.
std::string name_from_key(std::string_view key, std::string_view punctuation) {
  if (key.empty()) return "_unnamed";
  std::string name;
  name.reserve(key.size() + 1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (i == 0) {
      if (digit) name += '_';
      name += letter || digit || c == '_' ? c : '_';
    } else {
      name += letter || digit || punctuation.find(c) != std::string_view::npos ? c : '_';
    }
    while (i + 1 < key.size() && (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return name;
}

namespace {

// Calls visit(name) for the name of every variable, wherever it stands (placeholders, arguments
// and options of calls, selectors, arguments of terms, options of markup), on a const or a
// mutable pattern.
template <class E, class Visit>
void visit_expression_variables(E& expression, const Visit& visit);

template <class O, class Visit>
void visit_option_variables(O& options, const Visit& visit) {
  for (std::size_t i = 0; i < options.size(); ++i) visit_expression_variables(options.entry(i).second, visit);
}

template <class E, class Visit>
void visit_expression_variables(E& expression, const Visit& visit) {
  if (auto* variable = expression.template get_if<Variable>()) {
    visit(variable->name);
  } else if (auto* call = expression.template get_if<FunctionCall>()) {
    for (auto& arg : call->args) visit_expression_variables(arg, visit);
    visit_option_variables(call->options, visit);
  } else if (auto* term = expression.template get_if<TermReference>()) {
    visit_option_variables(term->arguments, visit);
  }
}

// Goes in pattern order, with selectors before their variants, which decides the first-seen order
// in which variables are renamed below. Nested branches are walked to any depth.
template <class P, class Visit>
void visit_pattern_variables(P& pattern, const Visit& visit) {
  for (auto& element : pattern) {
    if (auto* variable = element.template get_if<Variable>()) {
      visit(variable->name);
    } else if (auto* call = element.template get_if<FunctionCall>()) {
      for (auto& arg : call->args) visit_expression_variables(arg, visit);
      visit_option_variables(call->options, visit);
    } else if (auto* term = element.template get_if<TermReference>()) {
      visit_option_variables(term->arguments, visit);
    } else if (auto* select = element.template get_if<Select>()) {
      visit_expression_variables(select->selector, visit);
      for (auto& variant : select->variants) visit_pattern_variables(variant.value, visit);
    } else if (auto* match = element.template get_if<Match>()) {
      for (auto& selector : match->selectors) visit_expression_variables(selector, visit);
      for (auto& variant : match->variants) visit_pattern_variables(variant.value, visit);
    } else if (auto* markup = element.template get_if<Markup>()) {
      visit_option_variables(markup->options, visit);
    }
  }
}

bool is_ascii_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_go_identifier_char(char32_t c) {
  if (c < 0x80) return is_ascii_identifier_char(static_cast<char>(c));
  return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
}

// The two rules differ both ways: "1a" fits a Ruby interpolation but not a Go field, and "é" fits
// the Go field but not the other.
bool is_valid_placeholder_name(std::string_view name, PlaceholderNameRule rule) {
  if (name.empty()) return false;
  if (rule == PlaceholderNameRule::RubyInterpolation) {
    return std::all_of(name.begin(), name.end(), is_ascii_identifier_char);
  }
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char c = name[pos];
    if ((static_cast<unsigned char>(c) & 0x80) == 0) {
      if (!is_ascii_identifier_char(c)) return false;
      ++pos;
      continue;
    }
    const std::optional<char32_t> scalar = decode_utf8(name, pos);
    if (!scalar || !is_go_identifier_char(*scalar)) return false;
  }
  return true;
}

// Replaces character by character: "user-name" gives "user_name", and "é" becomes "_" under the
// Ruby rule. The result can equal another variable's name, which the caller has to settle.
std::string sanitized_placeholder_name(std::string_view name, PlaceholderNameRule rule) {
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || (rule == PlaceholderNameRule::GoTemplateField && name.front() >= '0' && name.front() <= '9')) {
    out += '_';
  }
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> scalar = decode_utf8(name, pos);
    const bool keep = scalar && (rule == PlaceholderNameRule::GoTemplateField
                                     ? is_go_identifier_char(*scalar)
                                     : *scalar < 0x80 && is_ascii_identifier_char(static_cast<char>(*scalar)));
    if (keep) {
      out.append(name, start, pos - start);
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace

// No value means that every name is valid and the entry's own pattern can be used as it is,
// without a copy.
std::optional<Pattern> rename_placeholder_variables(const FlatEntry& entry, PlaceholderNameRule rule,
                                                    const TargetConfig& target, std::string_view locale,
                                                    std::vector<Diagnostic>& diagnostics) {
  bool all_valid = true;
  visit_pattern_variables(entry.pattern, [&](std::string_view name) {
    if (all_valid && !is_valid_placeholder_name(name, rule)) all_valid = false;
  });
  if (all_valid) return std::nullopt;
  // Distinct names in first-seen order; the valid ones are reserved before any other is renamed.
  std::vector<std::string_view> names;
  NameSet seen;
  NameSet used;
  visit_pattern_variables(entry.pattern, [&](std::string_view name) {
    if (!seen.emplace(name).second) return;
    names.push_back(name);
    if (is_valid_placeholder_name(name, rule)) used.emplace(name);
  });
  std::vector<ArgumentNames::Renaming> renamings;
  NameCounters tried;
  for (std::string_view name : names) {
    if (is_valid_placeholder_name(name, rule)) continue;
    // With "a-b" and "a_b" in one pattern, "a_b" is already in `used`, so "a-b" cannot take it and
    // gets a different name.
    UniqueName unique = unique_name(sanitized_placeholder_name(name, rule), used, tried);
    renamings.push_back({std::string(name), std::move(unique.name)});
    diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::LossyFunctionCall,
                                        renamed_argument_text(renamings.back(), entry.key, target.format)));
  }
  // `names` holds views into the entry's pattern, so only this copy is changed.
  Pattern renamed = entry.pattern;
  visit_pattern_variables(renamed, [&](auto& name) {
    for (const ArgumentNames::Renaming& renaming : renamings) {
      if (renaming.from == name) {
        name = renaming.to;
        return;
      }
    }
  });
  return renamed;
}

// Maps one character to one, so "ß" stays as it is rather than becoming "SS". Bytes that do not
// decode as UTF-8 are copied through.
std::string simple_upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if ((static_cast<unsigned char>(c) & 0x80) == 0) {
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (const std::optional<char32_t> scalar = decode_utf8(text, pos)) {
      append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(*scalar))));
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

// Case counts: "class" is reserved and "Class" is not. "true", "false", "null" and "_" are in the
// list as well, as Java does not allow them as names either.
bool is_java_reserved_word(std::string_view name) {
  static constexpr std::string_view kWords[] = {
      "_",        "abstract", "assert",   "boolean",    "break",     "byte",      "case",         "catch",
      "char",     "class",    "const",    "continue",   "default",   "do",        "double",       "else",
      "enum",     "extends",  "false",    "final",      "finally",   "float",     "for",          "goto",
      "if",       "implements", "import", "instanceof", "int",       "interface", "long",         "native",
      "new",      "null",     "package",  "private",    "protected", "public",    "return",       "short",
      "static",   "strictfp", "super",    "switch",     "this",      "throw",     "synchronized", "throws",
      "transient", "true",    "try",      "void",       "volatile",  "while"};
  // 12 is the length of "synchronized", the longest word here; a longer word in the list would
  // need a higher limit.
  if (name.empty() || name.size() > 12) return false;
  for (std::string_view word : kWords) {
    if (word == name) return true;
  }
  return false;
}

}  // namespace lingrove
