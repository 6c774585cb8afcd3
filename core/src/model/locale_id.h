// Locale identifiers: the parsed form of a project's locale tags, canonicalisation of foreign
// tags against the IANA Language Subtag Registry, and the table of known languages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/core_error.h"
#include "model/result.h"

namespace lingrove {

// A BCP 47 language identifier: language, optional script, optional region and variants, each
// in canonical letter case (language lower, script title, region upper, variants lower).
struct LocaleId {
  std::string language;
  std::optional<std::string> script;
  std::optional<std::string> region;
  std::vector<std::string> variants;

  // The subtags joined with "-": en, pt-BR, zh-Hant-TW.
  std::string to_string() const;

  friend bool operator==(const LocaleId&, const LocaleId&) = default;
};

struct LocaleIdHash {
  std::size_t operator()(const LocaleId& id) const noexcept;
};

// Parses a locale tag of the project: subtags separated by "-" or "_", letter case normalised.
// Fails with InvalidLocale carrying the tag as given.
Result<LocaleId> parse_locale_id(std::string_view tag);

// Canonicalises a tag against the IANA Language Subtag Registry (deprecated subtags replaced by
// their preferred values, registry casing) and rejects private-use and unreplaceable legacy tags.
Result<std::string> canonicalize_locale(std::string_view tag);

struct LanguageInfo {
  std::string_view tag;
  std::string_view english_name;
  std::string_view native_name;
  bool rtl;
};

// The row of the 128-row language table for a tag (looked up by its canonical form), or nullopt.
std::optional<LanguageInfo> language_info(std::string_view tag);

}  // namespace lingrove
