// One source catalogue as the translation database indexes it: the rows-to-be of `entries` for
// its messages and terms, its resource comments and the order of its entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/diagnostic.h"
#include "model/ordered_map.h"

namespace lingrove::db {

using TextMap = InsertionOrderedMap<std::string, std::string, StringHash>;

struct IndexedEntry {
  std::string entry_kind;  // "message" or "term"
  std::string entry_key;   // term ids without the leading '-'
  std::string raw_body;
  TextMap attributes;  // name -> the attribute's source text
  std::optional<std::string> comment;
  std::uint64_t semantic_hash = 0;
  std::string preview;
  bool is_empty = false;
  std::optional<std::vector<std::uint8_t>> ir_postcard;
  std::vector<Diagnostic> diagnostics;
};

struct IndexedFile {
  std::vector<std::string> resource_comments;
  std::vector<std::string> entry_order;  // message ids, then term ids with a leading '-'
  std::vector<IndexedEntry> entries;     // messages, then terms, each in file order
};

}  // namespace lingrove::db
