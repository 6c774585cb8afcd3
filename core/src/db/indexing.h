// Source file indexing for the translation database: one catalogue text into the rows-to-be of
// `entries`. Besides the parsed model it keeps each entry's text as written (the raw body), found by
// a line scan that does not depend on the parser; that text is what search, translation memory and
// materialisation work with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "config/config.h"
#include "db/indexed_file.h"
#include "model/model.h"

namespace lingrove::db {

struct RawEntry {
  std::string body;
  TextMap attributes;
};

using RawEntries = InsertionOrderedMap<std::string, RawEntry, StringHash>;

struct RawScan {
  RawEntries messages;
  RawEntries terms;  // Fluent only; ids without the leading '-'
};

struct EntryDigest {
  std::uint64_t semantic_hash = 0;
  std::string preview;
  bool is_empty = false;
};

inline constexpr std::size_t kPreviewChars = 120;
inline constexpr std::size_t kRawBodyChars = 4096;

IndexedFile index_source_file(SourceFormat format, std::string_view locale, std::string_view path,
                              std::string_view text);

// The digest of a message value; a message without one (attributes only) is digested by its
// trimmed raw body.
EntryDigest entry_digest(const Pattern* pattern, std::string_view raw_body);

TextMap collect_attribute_bodies(const OrderedMap<Pattern>& attributes);

RawScan scan_raw_entries(std::string_view text, SourceFormat format);

// 64-bit FNV-1a of the bytes, from the offset basis.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace lingrove::db
