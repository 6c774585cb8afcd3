// The columns of an Automerge chunk as written: their ids and encodings as the format numbers
// them, and the steps every writer takes to frame them (sorting, deflating, metadata, data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "db/crdt/encoding.h"

namespace lingrove::db::crdt {

// Column ids with their encoding in the low three bits, as the format numbers them.
namespace col {
constexpr std::uint32_t kGroup = 0, kActor = 1, kUleb = 2, kDelta = 3, kBool = 4, kString = 5, kValueMeta = 6,
                        kValueRaw = 7;
constexpr std::uint32_t kDeflateBit = 8;
constexpr std::uint32_t spec(std::uint32_t id, std::uint32_t type) { return (id << 4) | type; }
// Operation columns (changes and documents).
constexpr std::uint32_t kObjActor = spec(0, kActor), kObjCtr = spec(0, kUleb), kKeyActor = spec(1, kActor),
                        kKeyCtr = spec(1, kDelta), kKeyStr = spec(1, kString), kIdActor = spec(2, kActor),
                        kIdCtr = spec(2, kDelta), kInsert = spec(3, kBool), kAction = spec(4, kUleb),
                        kValMeta = spec(5, kValueMeta), kValRaw = spec(5, kValueRaw), kPredGroup = spec(7, kGroup),
                        kPredActor = spec(7, kActor), kPredCtr = spec(7, kDelta), kSuccGroup = spec(8, kGroup),
                        kSuccActor = spec(8, kActor), kSuccCtr = spec(8, kDelta);
// Change columns of a document chunk.
constexpr std::uint32_t kChActor = spec(0, kActor), kChSeq = spec(0, kDelta), kChMaxOp = spec(1, kDelta),
                        kChTime = spec(2, kDelta), kChMessage = spec(3, kString), kChDepsGroup = spec(4, kGroup),
                        kChDepsIndex = spec(4, kDelta), kChExtraMeta = spec(5, kValueMeta),
                        kChExtraRaw = spec(5, kValueRaw);
}  // namespace col

// Columns at least this long are deflated in document chunks.
constexpr std::size_t kDeflateMinSize = 256;
// Columns at least this long are deflated or inflated on threads of their own: each is
// independent, and zlib is most of the time a large document takes to save or load.
constexpr std::size_t kThreadedColumnSize = std::size_t{1} << 16;

struct Column {
  std::uint32_t spec = 0;
  Bytes data;
};

// Adds the column unless it is empty (an empty column is left out of a chunk).
void add_column(std::vector<Column>& columns, std::uint32_t spec, Bytes data);

// Raw deflate with the settings every saved document uses (its bytes depend on them).
bool deflate_raw(ByteView in, Bytes& out);
// The same over the concatenation of `parts`, without joining them (the same bytes). `release(i)`
// is called once part i is taken in, so that its memory can go before the rest is deflated.
bool deflate_raw_parts(std::size_t count, const std::function<ByteView(std::size_t)>& part,
                       const std::function<void(std::size_t)>& release, Bytes& out);
// Deflates a column that is long enough, once.
void deflate_column(Column& c);
// Puts the columns in spec order; large columns deflated when asked (some may be deflated already).
void prepare_columns(std::vector<Column>& columns, bool compress);
void write_column_metadata(Bytes& out, const std::vector<Column>& columns);
// Appends the columns' data, freeing each once written.
void write_column_data(Bytes& out, std::vector<Column>& columns);

// Runs `work(i)` for each i below `count`; those that `big(i)` names run on threads of their own.
template <class Big, class Work>
void run_columns(std::size_t count, const Big& is_big, const Work& work) {
  // Decided before any work runs: the work changes what `is_big` looks at.
  std::vector<bool> big(count);
  for (std::size_t i = 0; i < count; ++i) big[i] = is_big(i);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    if (!big[i]) continue;
    try {
      threads.emplace_back([&work, i] { work(i); });
    } catch (const std::system_error&) {
      work(i);  // no thread to be had: here, then
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!big[i]) work(i);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace lingrove::db::crdt
