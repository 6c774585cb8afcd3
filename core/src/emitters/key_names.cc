#include "emitters/key_names.h"

#include <iterator>
#include <unordered_map>

#include "emitters/text_helpers.h"

namespace lingrove {

void KeyNameTableBuilder::add(std::string_view key, const Message& message, std::string_view locale,
                              std::vector<Diagnostic>& diagnostics) {
  if (table_.contains(key)) return;
  const std::string candidate = make_name_(key);
  UniqueName given = unique_name(candidate, used_, tried_);
  if (given.changed) {
    Diagnostic d = entry_key_warning(target_, locale, key, DiagnosticCode::DuplicateRustIdentifier,
                                     concat({"key '", key, "' normalized to duplicate ", what_, " '", candidate,
                                             "'; renamed to '", given.name, "'"}));
    if (message.file) d.file = *message.file;
    d.line = message.line;
    d.column = message.column;
    diagnostics.push_back(std::move(d));
  }
  table_.insert_or_assign(std::string(key), std::move(given.name));
}

void KeyNameTableBuilder::add_locale(const LocaleSources& sources, std::string_view locale,
                                     std::vector<Diagnostic>& diagnostics) {
  if (table_.empty()) {
    table_.reserve(sources.messages.size());
    used_.reserve(sources.messages.size());
  }
  for (const auto& [id, message] : sources.messages) {
    if (message.value) add(id, message, locale, diagnostics);
    for (const auto& [attribute, pattern] : message.attributes) {
      key_.assign(id).append(separator_).append(attribute);
      add(key_, message, locale, diagnostics);
    }
  }
}

KeyNameTable build_key_names(const CompiledProject& project, const TargetConfig& target, std::string_view separator,
                             std::function<std::string(std::string_view)> make_name, std::string_view what,
                             std::vector<Diagnostic>& diagnostics) {
  KeyNameTableBuilder builder(target, separator, std::move(make_name), what);
  for (const auto& [locale_id, sources] : project.locales) builder.add_locale(sources, locale_id.to_string(), diagnostics);
  return builder.take();
}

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

bool has_repeated_keys(const LocaleSources& sources, std::string_view separator) {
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

}  // namespace lingrove
