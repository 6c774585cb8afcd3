// The cached binary form of a parsed message or term kept in `entries.ir_postcard`: a depth-first
// walk of the model in field order with LEB128 lengths and counts, option bytes and variant index
// bytes, no header and nothing between values. Equal models give equal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/model.h"

namespace lingrove::db {

// Absent only when the entry's file path is not valid UTF-8; partial bytes are dropped.
std::optional<std::vector<std::uint8_t>> encode_message_ir(const Message& message);
std::optional<std::vector<std::uint8_t>> encode_term_ir(const Term& term);

}  // namespace lingrove::db
