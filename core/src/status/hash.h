// The semantic hash: a 64-bit FNV-1a fingerprint of one pattern over a canonical walk. Patterns
// that differ only in outer white space, empty text runs, variant order, option order or the
// kind of a variant key hash alike. The values are stored and compared across runs, so the
// walk's byte stream must never change.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/model.h"

namespace lingrove {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Feeds bytes into a running FNV-1a 64 state.
inline void fnv1a_feed(std::uint64_t& state, std::string_view bytes) {
  // A local state: bytes may alias anything, so a state fed through the reference would be
  // stored and reloaded around every byte.
  std::uint64_t local = state;
  for (unsigned char byte : bytes) local = (local ^ byte) * kFnvPrime;
  state = local;
}
inline void fnv1a_feed_byte(std::uint64_t& state, std::uint8_t byte) { state = (state ^ byte) * kFnvPrime; }

// Feeds the walk of a pattern into the running state. Callers hashing a pattern start from
// kFnvOffsetBasis.
void compute_semantic_hash(const Pattern& pattern, std::uint64_t& state);

// Feeds the walk of one expression.
void hash_expression(const Expression& expression, std::uint64_t& state);

// Feeds an option map (function or markup options, term arguments): the entry count, then the
// entries in byte-wise order of their names.
void hash_option_map(const OrderedMap<Expression>& options, std::uint64_t& state);

// The semantic hash of one pattern, from a fresh state.
inline std::uint64_t semantic_hash(const Pattern& pattern) {
  std::uint64_t state = kFnvOffsetBasis;
  compute_semantic_hash(pattern, state);
  return state;
}

}  // namespace lingrove
