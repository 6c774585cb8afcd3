#include "db/crdt/encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <random>

#include "db/crdt/columns.h"

namespace lingrove::db::crdt {
namespace {

using OptU = std::optional<std::uint64_t>;
constexpr std::size_t kLimit = 1u << 20;
using OptI = std::optional<std::int64_t>;

TEST(CrdtEncoding, Leb128Vectors) {
  struct Case {
    std::int64_t value;
    Bytes sleb;
  };
  const Case signed_cases[] = {{0, {0x00}},         {1, {0x01}},          {-1, {0x7f}},
                               {63, {0x3f}},        {64, {0xc0, 0x00}},   {-64, {0x40}},
                               {-65, {0xbf, 0x7f}}, {-123456, {0xc0, 0xbb, 0x78}}};
  for (const auto& c : signed_cases) {
    Bytes out;
    append_sleb(out, c.value);
    EXPECT_EQ(out, c.sleb) << c.value;
    Reader in(out);
    EXPECT_EQ(in.sleb(), c.value);
    EXPECT_TRUE(in.done());
  }
  Bytes u;
  append_uleb(u, 624485);
  EXPECT_EQ(u, (Bytes{0xe5, 0x8e, 0x26}));
  for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, ~std::uint64_t{0}}) {
    Bytes out;
    append_uleb(out, v);
    Reader in(out);
    EXPECT_EQ(in.uleb(), v);
  }
  for (const std::int64_t v : {INT64_MIN, INT64_MAX}) {
    Bytes out;
    append_sleb(out, v);
    Reader in(out);
    EXPECT_EQ(in.sleb(), v);
  }
  // Truncated, overlong and too wide forms fail, and the reader stays failed.
  for (const Bytes& bad : {Bytes{0x80}, Bytes{0x80, 0x00}, Bytes(11, 0xff)}) {
    Reader in(bad);
    EXPECT_FALSE(in.uleb().has_value());
    EXPECT_FALSE(in.ok());
    EXPECT_FALSE(in.byte().has_value());
  }
}

TEST(CrdtEncoding, RunLengthCanonicalForms) {
  // A run, a literal sequence, nulls, and a lone value at the end.
  const std::vector<OptU> values = {1, 1, 1, 2, 3, std::nullopt, std::nullopt, 4};
  const Bytes encoded = encode_rle_uint(values);
  EXPECT_EQ(encoded, (Bytes{0x03, 0x01, 0x7e, 0x02, 0x03, 0x00, 0x02, 0x7f, 0x04}));
  EXPECT_EQ(decode_rle_uint(encoded, kLimit), values);
  // A literal sequence that ends in a repeat hands the repeat to a run.
  const std::vector<OptU> literal_then_run = {5, 6, 7, 7};
  EXPECT_EQ(encode_rle_uint(literal_then_run), (Bytes{0x7e, 0x05, 0x06, 0x02, 0x07}));
  EXPECT_EQ(decode_rle_uint(encode_rle_uint(literal_then_run), kLimit), literal_then_run);
  EXPECT_TRUE(encode_rle_uint(std::vector<OptU>{}).empty());

  const std::vector<std::optional<std::string>> strings = {"a", "a", std::nullopt, "bc", "é"};
  EXPECT_EQ(decode_rle_string(encode_rle_string(strings), kLimit), strings);
  const std::vector<OptI> ints = {-1, -1, 0, 5, std::nullopt};
  EXPECT_EQ(decode_rle_int(encode_rle_int(ints), kLimit), ints);
}

TEST(CrdtEncoding, DeltaAndBoolean) {
  const std::vector<OptI> counters = {1, 2, 3, 4, std::nullopt, 10, 9};
  const Bytes delta = encode_delta(counters);
  // Deltas 1, 1, 1, 1, null, 6, -1.
  EXPECT_EQ(delta, (Bytes{0x04, 0x01, 0x00, 0x01, 0x7e, 0x06, 0x7f}));
  EXPECT_EQ(decode_delta(delta, kLimit), counters);

  const std::vector<bool> flags = {true, true, false, false, false, true};
  const Bytes encoded = encode_bool(flags);
  EXPECT_EQ(encoded, (Bytes{0x00, 0x02, 0x03, 0x01}));
  EXPECT_EQ(decode_bool(encoded, kLimit), flags);
  EXPECT_EQ(decode_bool(encode_bool(std::vector<bool>{false}), kLimit), std::vector<bool>{false});
}

TEST(CrdtEncoding, ChunksCarryTheirChecksum) {
  const Bytes body = {1, 2, 3, 4, 5};
  const Bytes chunk = frame_chunk(ChunkType::Change, body);
  ASSERT_EQ(chunk.size(), 4u + 4u + 1u + 1u + body.size());
  auto read = read_chunk(chunk);
  ASSERT_TRUE(read.chunk) << read.error;
  EXPECT_EQ(read.chunk->type, ChunkType::Change);
  EXPECT_EQ(Bytes(read.chunk->body.begin(), read.chunk->body.end()), body);
  EXPECT_EQ(read.chunk->size, chunk.size());
  EXPECT_TRUE(std::equal(chunk.begin() + 4, chunk.begin() + 8, read.chunk->hash.begin()));

  Bytes flipped = chunk;
  flipped.back() ^= 1;
  EXPECT_EQ(read_chunk(flipped).error, "chunk checksum does not match its contents");
  EXPECT_EQ(read_chunk(Bytes(chunk.begin(), chunk.end() - 1)).error, "chunk is shorter than its stated length");
  EXPECT_EQ(read_chunk(Bytes{1, 2, 3}).error, "not an Automerge chunk (bad magic bytes)");
}

// The streaming encoders and decoders agree with the whole-column ones, on random columns and on
// arbitrary bytes.
TEST(CrdtEncoding, StreamingCodersMatchWholeColumns) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<OptU> uints;
    std::vector<OptI> ints;
    std::vector<bool> flags;
    for (std::size_t n = random() % 40; n > 0; --n) {
      const bool null = random() % 5 == 0;
      uints.push_back(null ? OptU{} : OptU{random() % 4});
      ints.push_back(null ? OptI{} : OptI{static_cast<std::int64_t>(random() % 7) - 3});
      flags.push_back(random() % 3 == 0);
    }
    RleEncoder<std::uint64_t> rle;
    DeltaEncoder delta;
    BoolEncoder boolean;
    for (std::size_t i = 0; i < uints.size(); ++i) {
      rle.append(uints[i]);
      delta.append(ints[i]);
      boolean.append(flags[i]);
    }
    const Bytes rle_bytes = rle.finish(), delta_bytes = delta.finish(), bool_bytes = boolean.finish();
    EXPECT_EQ(rle_bytes, encode_rle_uint(uints));
    EXPECT_EQ(delta_bytes, encode_delta(ints));
    EXPECT_EQ(bool_bytes, encode_bool(flags));

    RleDecoder<std::uint64_t> rle_in(rle_bytes);
    DeltaDecoder delta_in(delta_bytes);
    BoolDecoder bool_in(bool_bytes);
    std::vector<OptU> uints_back;
    std::vector<OptI> ints_back;
    std::vector<bool> flags_back;
    OptU u;
    OptI d;
    bool b = false;
    if (uints.empty()) {
      // An empty column reads as endless nulls (false for booleans).
      ASSERT_TRUE(rle_in.next(u) && delta_in.next(d) && bool_in.next(b));
      EXPECT_FALSE(u || d || b);
      continue;
    }
    while (rle_in.next(u)) uints_back.push_back(u);
    while (delta_in.next(d)) ints_back.push_back(d);
    while (bool_in.next(b)) flags_back.push_back(b);
    EXPECT_EQ(uints_back, uints);
    EXPECT_EQ(ints_back, ints);
    EXPECT_EQ(flags_back, flags);
    EXPECT_TRUE(rle_in.finished() && delta_in.finished() && bool_in.finished());
  }
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes(random() % 24);
    for (auto& x : bytes) x = static_cast<std::uint8_t>(random());
    constexpr std::size_t kFew = 4096;  // forged runs are long: read only so many values
    const auto whole = decode_rle_uint(bytes, kFew);
    RleDecoder<std::uint64_t> in(bytes);
    std::vector<OptU> values;
    OptU v;
    while (values.size() <= kFew && in.next(v)) values.push_back(v);
    if (whole && !whole->empty()) {
      EXPECT_EQ(values, *whole);
      EXPECT_TRUE(in.finished());
    }
    if (!whole) {
      EXPECT_TRUE(in.failed() || values.size() > kFew);
    }
  }
}

// A run appended at once writes what its values appended one by one write, after any state.
TEST(CrdtEncoding, RunsAppendedWholeMatchSingleValues) {
  std::mt19937_64 random(9);
  for (int round = 0; round < 500; ++round) {
    RleEncoder<std::uint64_t> whole, single;
    BoolEncoder whole_bools, single_bools;
    for (std::size_t n = random() % 12; n > 0; --n) {
      static const OptU kValues[] = {OptU{}, OptU{0}, OptU{1}, OptU{2}};
      const OptU& value = kValues[random() % 4];
      const std::uint64_t count = random() % 4;
      const bool flag = random() % 2 == 0;
      whole.append_run(value, count);
      whole_bools.append_run(flag, count);
      for (std::uint64_t i = 0; i < count; ++i) {
        single.append(value);
        single_bools.append(flag);
      }
    }
    ASSERT_EQ(whole.finish(), single.finish()) << "round " << round;
    ASSERT_EQ(whole_bools.finish(), single_bools.finish()) << "round " << round;
  }
}

TEST(CrdtEncoding, ArbitraryBytesNeverCrashOrBalloon) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes(random() % 24);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    if (auto v = decode_rle_uint(bytes, kLimit)) {
      EXPECT_LE(v->size(), kLimit);
    }
    (void)decode_rle_string(bytes, kLimit);
    (void)decode_delta(bytes, kLimit);
    (void)decode_bool(bytes, kLimit);
    (void)read_chunk(bytes);
  }
  // A forged null run of 2^62 values is refused, not allocated.
  Bytes forged = {0x00};
  append_uleb(forged, std::uint64_t{1} << 62);
  EXPECT_FALSE(decode_rle_uint(forged, kLimit).has_value());
}

}  // namespace
}  // namespace lingrove::db::crdt

namespace lingrove::db::crdt {
namespace {

// Reading a column a run at a time gives what reading it value by value gives, for any bound on
// the run, from random columns of runs, literals and nulls and from arbitrary bytes; a delta
// column filled a batch at a time too, with its nulls marked, refusing a value equal to the mark.
TEST(CrdtEncoding, RunsReadWholeMatchSingleValues) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 2000; ++round) {
    Bytes column, bools;
    if (round % 2 == 0) {
      std::vector<OptU> values;
      std::vector<bool> flags;
      for (std::size_t n = random() % 40; n > 0; --n) {
        const std::size_t repeat = random() % 2 == 0 ? 1 : random() % 9;
        const OptU v = random() % 4 == 0 ? OptU{} : OptU{random() % 3 == 0 ? random() : random() % 4};
        const bool flag = random() % 2 == 0;
        for (std::size_t k = 0; k < repeat; ++k) {
          values.push_back(v);
          flags.push_back(flag);
        }
      }
      column = encode_rle_uint(values);
      bools = encode_bool(flags);
    } else {
      column.resize(random() % 16);
      for (auto& b : column) b = static_cast<std::uint8_t>(random());
      bools = column;
    }
    const std::uint64_t bound = 1 + random() % 5;
    constexpr std::size_t kFew = 2048;  // forged runs are long: read only so many values
    SCOPED_TRACE(::testing::Message() << "round " << round << " bound " << bound);

    RleDecoder<std::uint64_t> one(column), runs(column);
    std::vector<OptU> by_one, by_runs;
    OptU v;
    while (by_one.size() < kFew && one.next(v)) by_one.push_back(v);
    std::uint64_t count = 0;
    while (by_runs.size() < kFew && runs.next_run(v, count, bound)) {
      ASSERT_GE(count, 1u);
      ASSERT_LE(count, bound);
      by_runs.insert(by_runs.end(), count, v);
    }
    by_runs.resize(std::min(by_runs.size(), kFew));
    EXPECT_EQ(by_runs, by_one);
    if (by_one.size() < kFew) {
      EXPECT_EQ(runs.failed(), one.failed());
      EXPECT_EQ(runs.finished(), one.finished());
    }

    BoolDecoder flag_one(bools), flag_runs(bools);
    std::vector<bool> flags_one, flags_runs;
    bool flag = false;
    while (flags_one.size() < kFew && flag_one.next(flag)) flags_one.push_back(flag);
    while (flags_runs.size() < kFew && flag_runs.next_run(flag, count, bound)) {
      ASSERT_GE(count, 1u);
      ASSERT_LE(count, bound);
      flags_runs.insert(flags_runs.end(), count, flag);
    }
    flags_runs.resize(std::min(flags_runs.size(), kFew));
    EXPECT_EQ(flags_runs, flags_one);
    if (flags_one.size() < kFew) {
      EXPECT_EQ(flag_runs.finished(), flag_one.finished());
    }

    // The same bytes as a delta column: filled in batches of `bound`, as read one by one.
    DeltaDecoder delta_one(column), delta_fill(column);
    std::vector<OptI> deltas;
    OptI d;
    while (deltas.size() < 64 && delta_one.next(d)) deltas.push_back(d);
    static constexpr std::int64_t kMark = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> batch(bound);
    for (std::size_t at = 0; at + bound <= deltas.size(); at += bound) {
      const bool clash = std::any_of(deltas.begin() + at, deltas.begin() + at + bound,
                                     [](const OptI& x) { return x == kMark; });
      ASSERT_EQ(delta_fill.fill(batch.data(), bound, kMark), !clash);
      if (clash) break;
      for (std::size_t k = 0; k < bound; ++k) EXPECT_EQ(batch[k], deltas[at + k].value_or(kMark));
    }
  }
  // A delta value that equals the mark is refused, not read as a null.
  const Bytes to_mark = encode_delta(std::vector<OptI>{OptI{5}, OptI{std::numeric_limits<std::int64_t>::min()}});
  DeltaDecoder marked(to_mark);
  std::int64_t out[2];
  EXPECT_FALSE(marked.fill(out, 2, std::numeric_limits<std::int64_t>::min()));
}

// A column deflates to one stream whatever its size and however its input is cut: the same bytes
// as zlib gives in one call with the whole input and room for all of it, the output larger than
// any buffer it is written through, and it inflates back.
TEST(CrdtEncoding, DeflatedColumnsAreOneStreamAtAnySize) {
  std::mt19937 random(5);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{65536},
                                 std::size_t{300000}, std::size_t{2000000}}) {
    SCOPED_TRACE(size);
    // Half random bytes (they do not shrink), half runs.
    Bytes in(size);
    for (std::size_t i = 0; i < size; ++i) in[i] = (i / 4096) % 2 == 0 ? static_cast<std::uint8_t>(random()) : 'r';
    Bytes ours;
    ASSERT_TRUE(deflate_raw(in, ours));
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes whole(deflateBound(&stream, in.size()));
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = whole.data();
    stream.avail_out = static_cast<uInt>(whole.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    whole.resize(stream.total_out);
    deflateEnd(&stream);
    EXPECT_EQ(ours, whole);
    // Cut into parts anywhere (empty ones too), each let go once taken in: the same stream.
    for (const std::size_t parts : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      std::vector<std::size_t> cuts{0, size};
      for (std::size_t k = 1; k < parts; ++k) cuts.push_back(size == 0 ? 0 : random() % size);
      std::sort(cuts.begin(), cuts.end());
      std::vector<bool> released(parts, false);
      Bytes joined;
      ASSERT_TRUE(deflate_raw_parts(
          parts, [&](std::size_t k) { return ByteView(in).subspan(cuts[k], cuts[k + 1] - cuts[k]); },
          [&](std::size_t k) { released[k] = true; }, joined));
      EXPECT_EQ(joined, whole) << parts << " parts";
      EXPECT_EQ(std::count(released.begin(), released.end(), true), static_cast<std::ptrdiff_t>(parts));
    }
    z_stream back{};
    ASSERT_EQ(inflateInit2(&back, -15), Z_OK);
    Bytes out(size + 1);
    back.next_in = ours.data();
    back.avail_in = static_cast<uInt>(ours.size());
    back.next_out = out.data();
    back.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&back, Z_FINISH), Z_STREAM_END);
    out.resize(back.total_out);
    inflateEnd(&back);
    EXPECT_EQ(out, in);
  }
}

}  // namespace
}  // namespace lingrove::db::crdt
