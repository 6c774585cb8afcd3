// The readers of the formats whose files are lingrove's own kind of catalogue: Fluent, MessageFormat 2
// (catalogues and JSON maps of messages) and ICU MessageFormat JSON.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "importers/dispatch.h"
#include "importers/readers/json_reader.h"

namespace lingrove {

// Flattened (key, value) pairs in order. The values and the keys of top-level members view the
// JSON document they came from; a dotted key is kept in the list's own storage, so a file of
// nested messages costs no allocation per key.
class FlattenedStrings {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;
  std::size_t size() const { return pairs_.size(); }
  Pair& operator[](std::size_t index) { return pairs_[index]; }
  std::vector<Pair>::iterator begin() { return pairs_.begin(); }
  std::vector<Pair>::iterator end() { return pairs_.end(); }
  void add(std::string_view key, std::string_view value) { pairs_.emplace_back(key, value); }
  void reserve(std::size_t count) { pairs_.reserve(count); }
  // `name` under `prefix`: the name alone at the top level, else prefix, a full stop and the name.
  std::string_view dotted_key(std::string_view prefix, std::string_view name);
  // The pairs of `part` moved to the end of this list; their keys stay where they are.
  void append(FlattenedStrings&& part);

 private:
  std::vector<Pair> pairs_;
  JsonStorage keys_;
  // The keys of the parts appended.
  std::vector<JsonStorage> part_keys_;
};

// Every string leaf under the object as (dotted key, value), in document order; "$comment" and
// "@@..." members are passed over with everything below them.
void flatten_json_strings(const JsonObject& object, std::string_view prefix, FlattenedStrings& out);
// The same for a document's top-level object, flattened in parts of `members_per_part` members on
// several cores when it has many more members than that.
void flatten_json_strings_on_cores(const JsonObject& object, std::size_t members_per_part, FlattenedStrings& out);

// Messages, terms and resource comments exactly as the Fluent parser reads them.
Result<void> import_fluent(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// A .mf2 catalogue, or a JSON map whose values are MessageFormat 2 messages (ICU MessageFormat 1
// where a value is not).
Result<void> import_icu_v2(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// A JSON map (nested objects flattened into dotted keys) of ICU MessageFormat 1 messages.
Result<void> import_icu_v1_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);

}  // namespace lingrove
