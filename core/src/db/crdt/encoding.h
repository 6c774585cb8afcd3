// The byte-level encodings of the Automerge binary format: LEB128 integers, the run-length,
// delta and boolean column encodings, and chunk framing (magic bytes, checksum, type, length).
// Decoders never trust a length for allocation and check every read against the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove::db::crdt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

void append_uleb(Bytes& out, std::uint64_t value);
void append_sleb(Bytes& out, std::int64_t value);

// A bounds-checked reader over a byte string. A failed read leaves the reader failed: every later
// read fails too, so callers check `ok()` once after a group of reads.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> uleb();
  std::optional<std::int64_t> sleb();
  std::optional<std::uint8_t> byte();
  std::optional<ByteView> take(std::uint64_t count);

  bool ok() const { return !failed_; }
  bool done() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Run-length encoding of optional values: a signed count n > 0 and one value repeated n times, a
// count -n followed by n literal values, or 0 followed by an unsigned count of nulls. Encoders
// write the canonical form (equal neighbours always form a run).
// Decodes a whole run-length column; none for a malformed column or one that would hold more
// than `max_values` values (a run's count is never trusted for allocation).
std::optional<std::vector<std::optional<std::uint64_t>>> decode_rle_uint(ByteView column, std::size_t max_values);
std::optional<std::vector<std::optional<std::int64_t>>> decode_rle_int(ByteView column, std::size_t max_values);
std::optional<std::vector<std::optional<std::string>>> decode_rle_string(ByteView column, std::size_t max_values);

Bytes encode_rle_uint(std::span<const std::optional<std::uint64_t>> values);
Bytes encode_rle_int(std::span<const std::optional<std::int64_t>> values);
Bytes encode_rle_string(std::span<const std::optional<std::string>> values);

// Delta encoding: the run-length encoding of each value's difference from the one before (the
// first from 0); nulls stay nulls and do not move the base.
Bytes encode_delta(std::span<const std::optional<std::int64_t>> values);
std::optional<std::vector<std::optional<std::int64_t>>> decode_delta(ByteView column, std::size_t max_values);

// Boolean encoding: alternating unsigned run lengths, starting with a run of false.
Bytes encode_bool(const std::vector<bool>& values);
std::optional<std::vector<bool>> decode_bool(ByteView column, std::size_t max_values);

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, CompressedChange = 2 };

inline constexpr std::array<std::uint8_t, 4> kChunkMagic = {0x85, 0x6f, 0x4a, 0x83};

// Frames a chunk: magic, the first four bytes of the SHA-256 of type, length and body, then type,
// length and body. The full SHA-256 of a change chunk is the change's hash.
Bytes frame_chunk(ChunkType type, ByteView body);

struct Chunk {
  ChunkType type = ChunkType::Document;
  ByteView body;
  std::array<std::uint8_t, 32> hash{};  // SHA-256 of type, length and body
  std::size_t size = 0;                 // bytes the chunk takes in its input, header included
};

// Reads the chunk at the start of `bytes`; the error text names what is wrong.
struct ChunkOrError {
  std::optional<Chunk> chunk;
  std::string error;
};
ChunkOrError read_chunk(ByteView bytes);

}  // namespace lingrove::db::crdt
