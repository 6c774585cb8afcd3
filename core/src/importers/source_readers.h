// The readers of the formats whose files are lingrove's own kind of catalogue: Fluent, MessageFormat 2
// (catalogues and JSON maps of messages) and ICU MessageFormat JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "importers/dispatch.h"
#include "importers/json_reader.h"

namespace lingrove {

// The values view the JSON document they were flattened from.
using FlattenedStrings = std::vector<std::pair<std::string, std::string_view>>;

// `name` under `prefix`: the name alone at the top level, else prefix, a full stop and the name.
std::string dotted_key(std::string_view prefix, std::string_view name);

// Every string leaf under the object as (dotted key, value), in document order; "$comment" and
// "@@..." members are passed over with everything below them.
void flatten_json_strings(const JsonObject& object, const std::string& prefix, FlattenedStrings& out);

// Messages, terms and resource comments exactly as the Fluent parser reads them.
Result<void> import_fluent(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// A .mf2 catalogue, or a JSON map whose values are MessageFormat 2 messages (ICU MessageFormat 1
// where a value is not).
Result<void> import_icu_v2(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// A JSON map (nested objects flattened into dotted keys) of ICU MessageFormat 1 messages.
Result<void> import_icu_v1_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);

}  // namespace lingrove
