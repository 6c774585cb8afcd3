// The readers of Apple's localization files: strings files (with the string dictionary beside
// them), string dictionaries, flat XML property lists, String Catalogs (.xcstrings) and Xcode
// localization catalogs (.xcloc bundles of XLIFF files). Property lists are read with the XML
// pull reader, so no entity is ever expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/dispatch.h"
#include "model/ordered_map.h"

namespace lingrove {

struct AppleStringsEntry {
  std::string key;
  std::string value;
  std::optional<std::string> comment;
  // Of the key's first character, from 1.
  std::uint64_t line = 1;
  friend bool operator==(const AppleStringsEntry&, const AppleStringsEntry&) = default;
};

// The entries of a strings file in order: quoted or unquoted (OpenStep) keys and values, with the
// comments just before each entry. Never fails: what cannot be read is passed over.
std::vector<AppleStringsEntry> parse_apple_strings(std::string_view text);

// One value of an XML property list.
struct PlistItem {
  enum class Kind : std::uint8_t { String, Integer, Real, Boolean, Date, Data, Array, Dict };
  Kind kind = Kind::String;
  // The text of a string, number, date or data element; "true" or "false" for a boolean.
  std::string text;
  std::vector<PlistItem> array;
  OrderedMap<PlistItem> dict;
};

// The root value of an XML property list, or what is wrong with it.
Result<PlistItem, std::string> read_xml_plist(std::string_view text);

// The comment written before each <key>, by key text; a malformed document gives what was read
// before the fault.
OrderedMap<std::string> plist_key_comments(std::string_view text);

Result<void> import_apple_strings(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings);
Result<void> import_apple_stringsdict(const std::filesystem::path& path, const SharedPath& file, std::string_view text,
                                      LocaleSources& catalog);
Result<void> import_apple_plist(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_apple_xcstrings(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings);
Result<void> import_apple_xcloc(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);

}  // namespace lingrove
