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

  // Inline for one byte, as most values of a column are.
  std::optional<std::uint64_t> uleb() {
    if (!failed_ && pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return uleb_slow();
  }
  std::optional<std::int64_t> sleb() {
    if (!failed_ && pos_ < bytes_.size() && bytes_[pos_] < 0x80) {
      const std::uint8_t byte = bytes_[pos_++];
      return (byte & 0x40) != 0 ? static_cast<std::int64_t>(byte) - 0x80 : static_cast<std::int64_t>(byte);
    }
    return sleb_slow();
  }
  std::optional<std::uint8_t> byte();
  std::optional<ByteView> take(std::uint64_t count);

  bool ok() const { return !failed_; }
  bool done() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::optional<std::uint64_t> uleb_slow();
  std::optional<std::int64_t> sleb_slow();
  ByteView bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Run-length encoding of optional values: a signed count n > 0 and one value repeated n times, a
// count -n followed by n literal values, or 0 followed by an unsigned count of nulls. Encoders
// write the canonical form (equal neighbours always form a run).
//
// Streaming encoders: values go in one at a time and the column comes out of `finish`, with the
// same bytes as the whole-column functions below.
namespace detail {
inline void write_value(Bytes& out, std::uint64_t v) { append_uleb(out, v); }
inline void write_value(Bytes& out, std::int64_t v) { append_sleb(out, v); }
inline void write_value(Bytes& out, std::string_view v) {
  append_uleb(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}

// The canonical run-length encoder: a value seen once waits to see whether a run or a literal
// sequence follows; equal neighbours always form a run.
template <class T>
class RleEncoder {
 public:
  // Inline while a run or a stretch of nulls goes on: most values of an operation column do.
  void append(const std::optional<T>& value) {
    if (value ? state_ == State::Run && *value == last_ : state_ == State::Nulls) {
      ++count_;
      return;
    }
    append_slow(value);
  }
  // The same as `count` appends of `value`.
  void append_run(const std::optional<T>& value, std::uint64_t count) {
    if (count == 0) return;
    append(value);
    if (!value) {
      count_ += count - 1;  // a stretch of nulls now
    } else if (count > 1) {
      append(value);  // a run now, whatever came before
      count_ += count - 2;
    }
  }

  Bytes finish() {
    flush();
    return std::move(out_);
  }

 private:
  enum class State { Empty, Nulls, Lone, Run, Literal };

  void append_slow(const std::optional<T>& value) {
    if (!value) {
      if (state_ == State::Nulls) {
        ++count_;
        return;
      }
      flush();
      state_ = State::Nulls;
      count_ = 1;
      return;
    }
    switch (state_) {
      case State::Empty:
        state_ = State::Lone;
        last_ = *value;
        break;
      case State::Nulls:
        flush();
        state_ = State::Lone;
        last_ = *value;
        break;
      case State::Lone:
        if (*value == last_) {
          state_ = State::Run;
          count_ = 2;
        } else {
          state_ = State::Literal;
          literal_.clear();
          literal_.push_back(std::move(last_));
          last_ = *value;
        }
        break;
      case State::Run:
        if (*value == last_) {
          ++count_;
        } else {
          flush();
          state_ = State::Lone;
          last_ = *value;
        }
        break;
      case State::Literal:
        if (*value == last_) {
          flush_literal_without_last();
          state_ = State::Run;
          count_ = 2;
        } else {
          literal_.push_back(std::move(last_));
          last_ = *value;
        }
        break;
    }
  }

  void flush_literal_without_last() {
    append_sleb(out_, -static_cast<std::int64_t>(literal_.size()));
    for (const T& v : literal_) write_value(out_, v);
    literal_.clear();
  }

  void flush() {
    switch (state_) {
      case State::Empty:
        break;
      case State::Nulls:
        append_sleb(out_, 0);
        append_uleb(out_, count_);
        break;
      case State::Lone:
        append_sleb(out_, -1);
        write_value(out_, last_);
        break;
      case State::Run:
        append_sleb(out_, static_cast<std::int64_t>(count_));
        write_value(out_, last_);
        break;
      case State::Literal:
        literal_.push_back(std::move(last_));
        flush_literal_without_last();
        break;
    }
    state_ = State::Empty;
    count_ = 0;
  }

  Bytes out_;
  State state_ = State::Empty;
  T last_{};
  std::uint64_t count_ = 0;
  std::vector<T> literal_;
};
}  // namespace detail

template <class T>
using RleEncoder = detail::RleEncoder<T>;

// Delta encoding, streamed.
class DeltaEncoder {
 public:
  void append(const std::optional<std::int64_t>& value) {
    if (!value) {
      rle_.append(std::nullopt);
      return;
    }
    rle_.append(static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) - static_cast<std::uint64_t>(base_)));
    base_ = *value;
  }
  // `first`, `first + 1`, ... : `count` values, as one run of steps.
  void append_steps(std::int64_t first, std::uint64_t count) {
    if (count == 0) return;
    append(first);
    rle_.append_run(std::int64_t{1}, count - 1);
    base_ = first + static_cast<std::int64_t>(count - 1);
  }
  Bytes finish() { return rle_.finish(); }

 private:
  RleEncoder<std::int64_t> rle_;
  std::int64_t base_ = 0;
};

// Boolean encoding, streamed.
class BoolEncoder {
 public:
  void append(bool value) {
    if (value == current_) {
      ++run_;
      return;
    }
    append_uleb(out_, run_);
    current_ = value;
    run_ = 1;
  }
  // The same as `count` appends of `value`.
  void append_run(bool value, std::uint64_t count) {
    if (count == 0) return;
    append(value);
    run_ += count - 1;
  }
  Bytes finish() {
    if (run_ > 0) append_uleb(out_, run_);
    run_ = 0;
    return std::move(out_);
  }

 private:
  Bytes out_;
  bool current_ = false;
  std::uint64_t run_ = 0;
};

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

// Streaming decoders: one value at a time, without holding the column's values. `next` gives
// false at the end of the column and for a malformed one (then `failed()`); a decoder over an
// empty or absent column gives nulls (false for booleans) without end and counts as finished.
template <class T>
class RleDecoder {
 public:
  RleDecoder() = default;
  explicit RleDecoder(ByteView column) : in_(column), absent_(column.empty()) {}

  // Inline while inside a run or a stretch of nulls: most values of an operation column are.
  bool next(std::optional<T>& out) {
    if (left_ > 0 && mode_ != Mode::Literal) {
      --left_;
      if (mode_ == Mode::Run) {
        out = value_;
      } else {
        out.reset();
      }
      return true;
    }
    return next_slow(out);
  }
  // The next `count` (at most `max`, > 0) values, all equal to `out`: a piece of a run or of a
  // stretch of nulls, or one literal value. False as `next` gives it.
  bool next_run(std::optional<T>& out, std::uint64_t& count, std::uint64_t max) {
    if (left_ > 0 && mode_ != Mode::Literal) {
      count = left_ < max ? left_ : max;
      left_ -= count;
      if (mode_ == Mode::Run) {
        out = value_;
      } else {
        out.reset();
      }
      return true;
    }
    if (absent_) {
      out.reset();
      count = max;
      return true;
    }
    if (!next_slow(out)) return false;
    count = 1;
    if (mode_ != Mode::Literal && max > 1) {
      const std::uint64_t more = left_ < max - 1 ? left_ : max - 1;
      left_ -= more;
      count += more;
    }
    return true;
  }
  bool failed() const { return failed_; }
  // The whole column was read.
  bool finished() const { return absent_ || (!failed_ && left_ == 0 && in_.done()); }

 private:
  bool next_slow(std::optional<T>& out);
  enum class Mode { Run, Literal, Nulls };
  Reader in_{ByteView{}};
  bool absent_ = true;
  bool failed_ = false;
  Mode mode_ = Mode::Run;
  std::uint64_t left_ = 0;
  T value_{};
};

class DeltaDecoder {
 public:
  DeltaDecoder() = default;
  explicit DeltaDecoder(ByteView column) : rle_(column) {}
  bool next(std::optional<std::int64_t>& out) {
    if (!rle_.next(out)) return false;
    if (out) {
      base_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(base_) + static_cast<std::uint64_t>(*out));
      out = base_;
    }
    return true;
  }
  // Writes the next `n` values to `out`, nulls as `null`, a run of deltas at a time. False as
  // `next` gives it, and for a value equal to `null`, which the caller must then read by `next`.
  bool fill(std::int64_t* out, std::size_t n, std::int64_t null);
  // Passes over the next `n` values, a run at a time, keeping the base. False as `next` gives it.
  bool skip(std::uint64_t n);
  bool failed() const { return rle_.failed(); }
  bool finished() const { return rle_.finished(); }

 private:
  RleDecoder<std::int64_t> rle_;
  std::int64_t base_ = 0;
};

class BoolDecoder {
 public:
  BoolDecoder() = default;
  explicit BoolDecoder(ByteView column) : in_(column), absent_(column.empty()) {}
  bool next(bool& out) {
    if (left_ > 0) {
      --left_;
      out = current_;
      return true;
    }
    return next_slow(out);
  }
  // The next `count` (at most `max`, > 0) values, all equal to `out`. False as `next` gives it.
  bool next_run(bool& out, std::uint64_t& count, std::uint64_t max) {
    if (left_ == 0) {
      if (absent_) {
        out = false;
        count = max;
        return true;
      }
      if (!next_slow(out)) return false;
      count = 1;
      max -= 1;
    } else {
      out = current_;
      count = 0;
    }
    const std::uint64_t more = left_ < max ? left_ : max;
    left_ -= more;
    count += more;
    return true;
  }
  bool failed() const { return failed_; }
  bool finished() const { return absent_ || (!failed_ && left_ == 0 && in_.done()); }

 private:
  bool next_slow(bool& out);
  Reader in_{ByteView{}};
  bool absent_ = true;
  bool failed_ = false;
  bool current_ = true;  // flips before the first run, which is of false
  std::uint64_t left_ = 0;
};

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, CompressedChange = 2 };

inline constexpr std::array<std::uint8_t, 4> kChunkMagic = {0x85, 0x6f, 0x4a, 0x83};

// Frames a chunk: magic, the first four bytes of the SHA-256 of type, length and body, then type,
// length and body. The full SHA-256 of a change chunk is the change's hash.
Bytes frame_chunk(ChunkType type, ByteView body);
// The same in place, for a large body: `buffer` holds kChunkHeaderRoom bytes of room and then the
// body, and becomes the chunk without a second copy of the body.
inline constexpr std::size_t kChunkHeaderRoom = 4 + 4 + 1 + 10;
void frame_chunk_in_place(ChunkType type, Bytes& buffer);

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
