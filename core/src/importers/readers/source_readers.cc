#include "importers/readers/source_readers.h"

#include <algorithm>
#include <cstring>

#include "compiler/source_parser.h"
#include "importers/ascii.h"
#include "importers/conversions.h"
#include "importers/readers/json_formats.h"
#include "model/utf8.h"
#include "parser/fluent_resource.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// A message as one entry of a catalogue text: "key = value", or the value's lines indented.
std::string catalogue_entry(std::string_view key, std::string_view value) {
  std::string out(key);
  if (value.find('\n') == std::string_view::npos) {
    out.append(" = ").append(value).append("\n");
    return out;
  }
  out.append(" =\n");
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view line = value.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append("    ").append(line).append("\n");
    start = end + 1;
  }
  return out;
}

// Whether a flattened key can stand as the key of a catalogue entry: an ASCII letter or '_' first,
// then letters, digits, '-', '.' and '_', not ending in '.'. Any other key, written into the entry
// text, would be read as a different entry (a key "a = b" as the key "a").
bool is_catalogue_key(std::string_view key) {
  if (key.empty() || !(import_text::is_letter(key[0]) || key[0] == '_') || key.back() == '.') return false;
  for (char c : key) {
    if (!(import_text::is_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// Moves the entries a parser read into the catalogue: the parser's whole map when the catalogue has
// none yet (no second index, no regrowth), else entry by entry, a present id taking the new value.
template <class Value>
void merge_entries(OrderedMap<Value>& into, OrderedMap<Value>&& read) {
  if (into.empty()) {
    into = std::move(read);
    return;
  }
  // No reserve here: many files merged into one catalogue would each regrow it to the exact size.
  for (auto& [id, value] : read) into.insert_or_assign(std::move(id), std::move(value));
}

bool has_mf2_extension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return import_text::equals_ignoring_case(extension, ".mf2");
}

}  // namespace

std::string_view FlattenedStrings::dotted_key(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return name;
  char* key = static_cast<char*>(keys_.allocate(prefix.size() + 1 + name.size()));
  std::memcpy(key, prefix.data(), prefix.size());
  key[prefix.size()] = '.';
  if (!name.empty()) std::memcpy(key + prefix.size() + 1, name.data(), name.size());
  return {key, prefix.size() + 1 + name.size()};
}

void FlattenedStrings::append(FlattenedStrings&& part) {
  pairs_.insert(pairs_.end(), part.pairs_.begin(), part.pairs_.end());
  part_keys_.push_back(std::move(part.keys_));
  for (JsonStorage& keys : part.part_keys_) part_keys_.push_back(std::move(keys));
  part = FlattenedStrings();
}

namespace {

void flatten_members(const JsonMember* begin, const JsonMember* end, std::string_view prefix, FlattenedStrings& out) {
  for (const JsonMember* member = begin; member != end; ++member) {
    const std::string_view name = member->name;
    const JsonValue& value = member->value;
    if (name == "$comment" || name.starts_with("@@")) continue;
    if (value.is_string()) {
      out.add(out.dotted_key(prefix, name), value.text());
    } else if (value.is_object()) {
      flatten_json_strings(value.object(), out.dotted_key(prefix, name), out);
    }
  }
}

}  // namespace

void flatten_json_strings_on_cores(const JsonObject& object, std::size_t members_per_part, FlattenedStrings& out) {
  members_per_part = std::max<std::size_t>(members_per_part, 1);
  if (object.size() < members_per_part * 4) {
    flatten_json_strings(object, "", out);
    return;
  }
  std::vector<FlattenedStrings> parts((object.size() + members_per_part - 1) / members_per_part);
  parallel_for(parts.size(), [&](std::size_t p) {
    const JsonMember* begin = object.begin() + p * members_per_part;
    flatten_members(begin, begin + std::min(members_per_part, object.size() - p * members_per_part), "", parts[p]);
  });
  std::size_t total = out.size();
  for (const FlattenedStrings& part : parts) total += part.size();
  out.reserve(total);
  for (FlattenedStrings& part : parts) out.append(std::move(part));
}

void flatten_json_strings(const JsonObject& object, std::string_view prefix, FlattenedStrings& out) {
  for (const auto& [name, value] : object) {
    if (name == "$comment" || name.starts_with("@@")) continue;
    if (value.is_string()) {
      out.add(out.dotted_key(prefix, name), value.text());
    } else if (value.is_object()) {
      flatten_json_strings(value.object(), out.dotted_key(prefix, name), out);
    }
  }
}

Result<void> import_fluent(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  ParseOutput parsed = parse_fluent_resource(input.text, input.path.string(), input.locale);
  // What the parser could not read is missing from the import: say where, rather than lose it silently.
  for (Diagnostic& diagnostic : parsed.diagnostics) {
    diagnostic.severity = Severity::Warning;
    if (!diagnostic.file) diagnostic.file = input.path;
    warnings.push_back(std::move(diagnostic));
  }
  for (std::string& comment : parsed.resource.resource_comments) {
    if (auto cleaned = clean_import_comment(comment)) catalog->resource_comments.push_back(std::move(*cleaned));
  }
  // An imported catalogue holds literals by their text, whichever syntax it is written in next:
  // both writers escape what their syntax needs.
  for (auto& [id, message] : parsed.resource.messages) {
    if (message.value) decode_string_literals(*message.value);
    for (auto& [name, pattern] : message.attributes) decode_string_literals(pattern);
  }
  for (auto& [id, term] : parsed.resource.terms) {
    decode_string_literals(term.value);
    for (auto& [name, pattern] : term.attributes) decode_string_literals(pattern);
  }
  merge_entries(catalog->terms, std::move(parsed.resource.terms));
  merge_entries(catalog->messages, std::move(parsed.resource.messages));
  return {};
}

Result<void> import_icu_v2(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (has_mf2_extension(input.path)) {
    ParseOutput parsed = parse_mf2_resource(input.text, input.path.string(), input.locale);
    merge_entries(catalog->messages, std::move(parsed.resource.messages));
    // What the parser could not read is lost from the import: say so rather than drop it silently.
    for (Diagnostic& diagnostic : parsed.diagnostics) {
      diagnostic.severity = Severity::Warning;
      if (!diagnostic.file) diagnostic.file = input.path;
      warnings.push_back(std::move(diagnostic));
    }
    return {};
  }
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  FlattenedStrings pairs;
  flatten_json_strings(document->object(), "", pairs);
  warn_unheld_json_values(input, document->object(), true, warnings);
  const std::string path_text = input.path.string();
  for (auto& [key, value] : pairs) {
    if (!is_catalogue_key(key)) {
      insert_imported_message(*catalog, std::string(key), parse_icu_v1_pattern(value), std::nullopt, input.file,
                              std::nullopt);
      continue;
    }
    ParseOutput parsed = parse_mf2_resource(catalogue_entry(key, value), path_text, input.locale);
    if (!parsed.resource.messages.empty() && parsed.resource.messages.entry(0).second.value) {
      Message& message = parsed.resource.messages.entry(0).second;
      std::optional<std::string> comment = std::move(message.comment);
      insert_imported_message(*catalog, std::string(key), std::move(*message.value),
                              comment ? std::optional<std::string_view>(*comment) : std::nullopt, input.file,
                              std::nullopt);
      continue;
    }
    insert_imported_message(*catalog, std::string(key), parse_icu_v1_pattern(value), std::nullopt, input.file,
                            std::nullopt);
  }
  return {};
}

Result<void> import_icu_v1_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  FlattenedStrings pairs;
  flatten_json_strings(document->object(), "", pairs);
  warn_unheld_json_values(input, document->object(), true, warnings);
  if (catalog->messages.empty()) catalog->messages.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    insert_imported_message(*catalog, std::string(key), parse_icu_v1_pattern(value), std::nullopt, input.file,
                            std::nullopt);
  }
  return {};
}

}  // namespace lingrove
