// The IANA Language Subtag Registry, compiled in as sorted tables (generated at build time from
// the registry file of the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lingrove {

enum class SubtagKind : std::uint8_t { Language, Extlang, Script, Region, Variant };

// Plain C strings keep the generated tables constant-initialised and cheap to compile.
struct SubtagRecord {
  SubtagKind kind;
  const char* lower;            // the subtag in lower case, the lookup key
  const char* canonical;        // as the registry spells it (Latn, US, 1996)
  const char* preferred_value;  // empty when none
  const char* prefix;           // first Prefix, empty when none (extlangs: their language)
  bool deprecated;
};

// Grandfathered and redundant whole tags.
struct TagRecord {
  const char* lower;
  const char* canonical;
  const char* preferred_value;  // empty when none
  bool grandfathered;
};

// The generated tables, sorted by (kind, lower) and by lower.
extern const SubtagRecord kSubtagRecords[];
extern const std::size_t kSubtagRecordCount;
extern const TagRecord kTagRecords[];
extern const std::size_t kTagRecordCount;

// `lower` must be in lower case. nullptr when the registry has no such record.
const SubtagRecord* find_subtag(SubtagKind kind, std::string_view lower);
const TagRecord* find_registered_tag(std::string_view lower);

}  // namespace lingrove
