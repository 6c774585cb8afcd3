/*
 * Turns columns of integers, strings and booleans into compact bytes and back, and wraps finished
 * bodies in checksummed chunks. The whole-column encoders feed the streaming encoders value by
 * value, so both produce the same bytes. On the way in, a Reader walks the input and stays failed
 * after a bad read; the whole-column decoders then return nothing, while the streaming ones keep
 * their own failed flag beside the count of values left in the current run. Delta columns are
 * signed run-length columns with a running sum on top. Framing and reading a chunk share one hash
 * function, so the two sides must agree on what it covers.
 */
#include "db/crdt/encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace lingrove::db::crdt {

// Writes seven bits at a time, lowest first, with the top bit set on each byte but the last. For
// 300 the low bits 0x2c go out as 0xac, then 0x02 ends it. Zero still takes one byte, which is why
// the test comes after the loop body.
void append_uleb(Bytes& out, std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

void append_sleb(Bytes& out, std::int64_t value) {
  for (;;) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value & 0x7f);
    value >>= 7;  // arithmetic shift keeps the sign
    const bool sign_bit = (byte & 0x40) != 0;
    // Stopping is allowed only when the reader's sign extension of bit 0x40 restores the rest. 64
    // leaves 0x40 with value 0, which would read back as -64, so it goes out as 0xc0 0x00; -64
    // itself leaves value -1 and fits in the single byte 0x40.
    if ((value == 0 && !sign_bit) || (value == -1 && sign_bit)) {
      out.push_back(byte);
      return;
    }
    out.push_back(byte | 0x80);
  }
}

std::optional<std::uint64_t> Reader::uleb_slow() {
  if (failed_) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned shift = 0; pos_ < bytes_.size(); shift += 7) {
    const std::uint8_t byte = bytes_[pos_++];
    // The tenth byte lands at shift 63, where only its lowest bit still has room.
    if (shift == 63 && (byte & 0x7e) != 0) break;  // does not fit in 64 bits
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      // Overlong forms (a final zero byte after the first) are not canonical: refuse them.
      if (byte == 0 && shift != 0) break;
      return value;
    }
    // A tenth byte that asks for an eleventh is refused here, since a shift of 70 would be
    // undefined.
    if (shift == 63) break;
  }
  failed_ = true;
  return std::nullopt;
}

std::optional<std::int64_t> Reader::sleb_slow() {
  if (failed_) return std::nullopt;
  std::int64_t value = 0;
  unsigned shift = 0;
  while (pos_ < bytes_.size()) {
    const std::uint8_t byte = bytes_[pos_++];
    // Only bit 63 is left for the tenth byte, so its seven bits must all equal the sign: 0x00 or
    // 0x7f. Both also lack the continuation bit, so no eleventh byte is read.
    if (shift == 63 && byte != 0x00 && byte != 0x7f) break;
    value |= static_cast<std::int64_t>(static_cast<std::uint64_t>(byte & 0x7f) << shift);
    shift += 7;
    if ((byte & 0x80) == 0) {
      // Fills the bits above the last group with the sign. The bytes 0xbf 0x7f gather 16383 with
      // shift at 14, and setting all bits from 14 up gives -65. After ten bytes shift is 70 and
      // the value is already full, so the shift must be skipped.
      if (shift < 64 && (byte & 0x40) != 0) value |= static_cast<std::int64_t>(~std::uint64_t{0} << shift);
      return value;
    }
    if (shift > 63) break;
  }
  failed_ = true;
  return std::nullopt;
}

std::optional<std::uint8_t> Reader::byte() {
  if (failed_ || pos_ >= bytes_.size()) {
    failed_ = true;
    return std::nullopt;
  }
  return bytes_[pos_++];
}

std::optional<ByteView> Reader::take(std::uint64_t count) {
  // Comparing with what remains, rather than adding count to the position, keeps a huge count from
  // wrapping past the check.
  if (failed_ || count > remaining()) {
    failed_ = true;
    return std::nullopt;
  }
  // The view borrows the reader's input and copies nothing, so it is valid only as long as those
  // bytes are.
  ByteView view = bytes_.subspan(pos_, static_cast<std::size_t>(count));
  pos_ += static_cast<std::size_t>(count);
  return view;
}

namespace {

// The unused pointer only picks the overload: decode_rle passes a null T*, because return types
// alone cannot select one.
std::optional<std::uint64_t> read_value(Reader& in, std::uint64_t*) { return in.uleb(); }
std::optional<std::int64_t> read_value(Reader& in, std::int64_t*) { return in.sleb(); }
std::optional<std::string> read_value(Reader& in, std::string*) {
  auto size = in.uleb();
  if (!size) return std::nullopt;
  auto bytes = in.take(*size);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

template <class T>
std::optional<std::vector<std::optional<T>>> decode_rle(ByteView column, std::size_t max_values) {
  std::vector<std::optional<T>> values;
  Reader in(column);
  const std::uint64_t budget = max_values;
  while (!in.done()) {
    auto count = in.sleb();
    if (!count) return std::nullopt;
    if (*count > 0) {
      auto value = read_value(in, static_cast<T*>(nullptr));
      if (!value) return std::nullopt;
      // Checked before the insert, so a few bytes claiming a vast run are refused before memory is
      // taken for it.
      if (values.size() + static_cast<std::uint64_t>(*count) > budget) return std::nullopt;
      values.insert(values.end(), static_cast<std::size_t>(*count), *value);
    } else if (*count < 0) {
      // Negating after adding one keeps the smallest int64 in range, where a plain minus would
      // overflow. A count of -3 becomes 2, then 3.
      const std::uint64_t n = static_cast<std::uint64_t>(-(*count + 1)) + 1;
      if (n > in.remaining()) return std::nullopt;  // every literal takes at least one byte
      for (std::uint64_t i = 0; i < n; ++i) {
        auto value = read_value(in, static_cast<T*>(nullptr));
        if (!value) return std::nullopt;
        values.emplace_back(std::move(*value));
      }
    } else {
      auto nulls = in.uleb();
      if (!nulls || values.size() + *nulls > budget) return std::nullopt;
      values.insert(values.end(), static_cast<std::size_t>(*nulls), std::nullopt);
    }
  }
  return values;
}

template <class T>
Bytes encode_rle(std::span<const std::optional<T>> values) {
  RleEncoder<T> encoder;
  for (const auto& v : values) encoder.append(v);
  return encoder.finish();
}

}  // namespace

Bytes encode_rle_uint(std::span<const std::optional<std::uint64_t>> values) { return encode_rle(values); }
Bytes encode_rle_int(std::span<const std::optional<std::int64_t>> values) { return encode_rle(values); }
Bytes encode_rle_string(std::span<const std::optional<std::string>> values) { return encode_rle(values); }

std::optional<std::vector<std::optional<std::uint64_t>>> decode_rle_uint(ByteView column, std::size_t max_values) {
  return decode_rle<std::uint64_t>(column, max_values);
}
std::optional<std::vector<std::optional<std::int64_t>>> decode_rle_int(ByteView column, std::size_t max_values) {
  return decode_rle<std::int64_t>(column, max_values);
}
std::optional<std::vector<std::optional<std::string>>> decode_rle_string(ByteView column, std::size_t max_values) {
  return decode_rle<std::string>(column, max_values);
}

Bytes encode_delta(std::span<const std::optional<std::int64_t>> values) {
  DeltaEncoder encoder;
  for (const auto& v : values) encoder.append(v);
  return encoder.finish();
}

// Decodes the differences, then replaces each with the running sum in the same vector. Differences
// 5, null, -2 become 5, null, 3.
std::optional<std::vector<std::optional<std::int64_t>>> decode_delta(ByteView column, std::size_t max_values) {
  auto deltas = decode_rle<std::int64_t>(column, max_values);
  if (!deltas) return std::nullopt;
  std::int64_t base = 0;
  for (auto& d : *deltas) {
    if (!d) continue;
    // The sum is done unsigned so that it wraps instead of overflowing. DeltaEncoder subtracts the
    // same way, so even values at opposite ends of the range come back exactly.
    base = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(*d));
    d = base;
  }
  return deltas;
}

Bytes encode_bool(const std::vector<bool>& values) {
  BoolEncoder encoder;
  for (const bool v : values) encoder.append(v);
  return encoder.finish();
}

// Only lengths are stored, so the value flips after every run, even an empty one. The bytes 00 02
// 01 give no false, two true, one false; a column that starts with true needs that leading zero.
std::optional<std::vector<bool>> decode_bool(ByteView column, std::size_t max_values) {
  std::vector<bool> values;
  Reader in(column);
  bool current = false;
  const std::uint64_t budget = max_values;
  while (!in.done()) {
    auto run = in.uleb();
    if (!run || values.size() + *run > budget) return std::nullopt;
    values.insert(values.end(), static_cast<std::size_t>(*run), current);
    current = !current;
  }
  return values;
}

namespace {

// The read_one overloads are chosen by the output's type and leave it untouched on failure.
bool read_one(Reader& in, std::uint64_t& out) {
  auto v = in.uleb();
  if (v) out = *v;
  return v.has_value();
}
bool read_one(Reader& in, std::int64_t& out) {
  auto v = in.sleb();
  if (v) out = *v;
  return v.has_value();
}
bool read_one(Reader& in, std::string_view& out) {
  auto size = in.uleb();
  if (!size) return false;
  auto bytes = in.take(*size);
  if (!bytes) return false;
  // The text points into the column's bytes, so the column must outlive the decoder and the values
  // taken from it.
  out = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return true;
}

}  // namespace

// Takes over from the inline next when a group is used up or holds literals. It opens groups until
// one has values, then hands out one. The end of the column returns false without setting failed_,
// which is how callers tell it from malformed input.
template <class T>
bool RleDecoder<T>::next_slow(std::optional<T>& out) {
  if (absent_) {
    out.reset();
    return true;
  }
  if (failed_) return false;
  while (left_ == 0) {
    if (in_.done()) return false;
    auto count = in_.sleb();
    if (!count) {
      failed_ = true;
      return false;
    }
    if (*count > 0) {
      // The value is read before mode_ and left_ change. The inline next does not look at failed_,
      // so a failed read must leave left_ at zero.
      if (!read_one(in_, value_)) {
        failed_ = true;
        return false;
      }
      mode_ = Mode::Run;
      left_ = static_cast<std::uint64_t>(*count);
    } else if (*count < 0) {
      mode_ = Mode::Literal;
      left_ = static_cast<std::uint64_t>(-(*count + 1)) + 1;
      if (left_ > in_.remaining()) {  // every literal takes at least one byte
        failed_ = true;
        return false;
      }
    } else {
      auto nulls = in_.uleb();
      // A null stretch of length zero holds no values, so the loop goes on to the next group
      // instead of ending the column.
      if (!nulls || *nulls == 0) {
        failed_ = !nulls;
        if (failed_) return false;
        continue;
      }
      mode_ = Mode::Nulls;
      left_ = *nulls;
    }
  }
  --left_;
  switch (mode_) {
    case Mode::Run:
      out = value_;
      return true;
    case Mode::Nulls:
      out.reset();
      return true;
    case Mode::Literal:
      // Literals are read one per call, which is why the inline path steps aside for them.
      if (!read_one(in_, value_)) {
        failed_ = true;
        return false;
      }
      out = value_;
      return true;
  }
  return false;
}

bool DeltaDecoder::fill(std::int64_t* out, std::size_t n, std::int64_t null) {
  std::optional<std::int64_t> delta;
  std::uint64_t count = 0;
  // next_run sets count to between 1 and n - i, so each pass moves on and cannot write past the
  // batch.
  for (std::size_t i = 0; i < n; i += count) {
    if (!rle_.next_run(delta, count, n - i)) return false;
    if (!delta) {
      std::fill(out + i, out + i + count, null);
      continue;
    }
    const auto step = static_cast<std::uint64_t>(*delta);
    auto base = static_cast<std::uint64_t>(base_);
    bool clash = false;
    for (std::uint64_t k = 0; k < count; ++k) {
      base += step;
      out[i + k] = static_cast<std::int64_t>(base);
      clash |= static_cast<std::int64_t>(base) == null;
    }
    // Stored before the clash is reported, because rle_ has already moved past this run and the
    // base must match it.
    base_ = static_cast<std::int64_t>(base);
    if (clash) return false;
  }
  return true;
}

bool DeltaDecoder::skip(std::uint64_t n) {
  std::optional<std::int64_t> delta;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < n; i += count) {
    if (!rle_.next_run(delta, count, n - i)) return false;
    if (delta) {
      // One multiplication stands for count additions, and wrapping gives the same result either
      // way. From base 10, three deltas of 2 give 16.
      base_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(base_) + static_cast<std::uint64_t>(*delta) * count);
    }
  }
  return true;
}

// next_slow is defined in this file, so each element type used elsewhere must be instantiated
// here. A new type also needs a read_one overload.
template class RleDecoder<std::uint64_t>;
template class RleDecoder<std::int64_t>;
template class RleDecoder<std::string_view>;

bool BoolDecoder::next_slow(bool& out) {
  if (absent_) {
    out = false;
    return true;
  }
  if (failed_) return false;
  while (left_ == 0) {
    if (in_.done()) return false;
    auto run = in_.uleb();
    if (!run) {
      failed_ = true;
      return false;
    }
    // current_ starts as true, so the first flip makes the first run false. The loop flips again
    // after a zero length: 00 02 passes an empty false run and gives two trues.
    current_ = !current_;
    left_ = *run;
  }
  --left_;
  out = current_;
  return true;
}

namespace {

// Covers the type byte, the LEB128 length and the body, but neither the magic nor the checksum.
// Hashing the header and body in two updates avoids joining them in a new buffer.
std::array<std::uint8_t, 32> chunk_hash(ChunkType type, ByteView body) {
  Bytes header;
  header.push_back(static_cast<std::uint8_t>(type));
  append_uleb(header, body.size());
  std::array<std::uint8_t, 32> digest{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned int size = 0;
  if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(context, header.data(), header.size()) == 1 &&
      EVP_DigestUpdate(context, body.data(), body.size()) == 1) {
    EVP_DigestFinal_ex(context, digest.data(), &size);
  }
  EVP_MD_CTX_free(context);
  return digest;
}

}  // namespace

Bytes frame_chunk(ChunkType type, ByteView body) {
  const auto hash = chunk_hash(type, body);
  Bytes length;
  append_uleb(length, body.size());
  // Sized once and filled in place: a chunk can be megabytes, and growing it piece by piece would
  // copy the body again.
  Bytes out(kChunkMagic.size() + 4 + 1 + length.size() + body.size());
  std::uint8_t* at = out.data();
  at = std::copy(kChunkMagic.begin(), kChunkMagic.end(), at);
  at = std::copy(hash.begin(), hash.begin() + 4, at);
  *at++ = static_cast<std::uint8_t>(type);
  at = std::copy(length.begin(), length.end(), at);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(at, body.data(), body.size());
  return out;
}

// The buffer must already hold at least kChunkHeaderRoom bytes, with the body right after them.
// The view of the body points into the buffer, so hash and length are taken before anything moves.
void frame_chunk_in_place(ChunkType type, Bytes& buffer) {
  const ByteView body = ByteView(buffer).subspan(kChunkHeaderRoom);
  const auto hash = chunk_hash(type, body);
  Bytes length;
  append_uleb(length, body.size());
  Bytes header(kChunkMagic.begin(), kChunkMagic.end());
  header.insert(header.end(), hash.begin(), hash.begin() + 4);
  header.push_back(static_cast<std::uint8_t>(type));
  header.insert(header.end(), length.begin(), length.end());
  // The header is shorter than its room: the body moves forward to meet it.
  const std::size_t start = kChunkHeaderRoom - header.size();
  // The header is written to end exactly where the body begins. A 300-byte body needs two length
  // bytes, so the header is 11 bytes, starts at 8 of the 19, and the erase drops those 8.
  std::copy(header.begin(), header.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
}

ChunkOrError read_chunk(ByteView bytes) {
  Reader in(bytes);
  auto magic = in.take(4);
  if (!magic || !std::equal(magic->begin(), magic->end(), kChunkMagic.begin())) {
    return {std::nullopt, "not an Automerge chunk (bad magic bytes)"};
  }
  // These three reads share the one check below. Their results may be dereferenced only after it,
  // since any failed read carries through to ok().
  auto checksum = in.take(4);
  auto type = in.byte();
  auto length = in.uleb();
  if (!in.ok()) return {std::nullopt, "truncated chunk header"};
  // Refuses unknown numbers before the cast to ChunkType.
  if (*type > static_cast<std::uint8_t>(ChunkType::CompressedChange)) {
    return {std::nullopt, fmt::format("unknown chunk type {}", *type)};
  }
  auto body = in.take(*length);
  if (!body) return {std::nullopt, "chunk is shorter than its stated length"};
  Chunk chunk;
  chunk.type = static_cast<ChunkType>(*type);
  // A view into the caller's bytes, which must outlive the chunk. A compressed body is returned
  // and hashed as stored.
  chunk.body = *body;
  chunk.hash = chunk_hash(chunk.type, chunk.body);
  // The position just past the body, so a caller can find the next chunk at this offset.
  chunk.size = in.position();
  // The stored checksum is four bytes long, so only the first four of the computed hash are
  // compared.
  if (!std::equal(checksum->begin(), checksum->end(), chunk.hash.begin())) {
    return {std::nullopt, "chunk checksum does not match its contents"};
  }
  return {chunk, {}};
}

}  // namespace lingrove::db::crdt
