#include "db/crdt/document.h"


#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "db/crdt/columns.h"
#include "db/crdt/page_vector.h"
#include "db/sha256.h"
#include "model/utf8.h"

namespace lingrove::db::crdt {

namespace {

// Room for `extra` more elements. Growth stays geometric: an exact reserve per edit would move the
// whole vector on every text written into a large document.
template <class Vector>
void reserve_more(Vector& v, std::size_t extra) {
  const std::size_t wanted = v.size() + extra;
  if (wanted > v.capacity()) v.reserve(std::max(wanted, v.capacity() + v.capacity() / 2));
}

// Actor ids in byte order. (std::vector's own operator< trips a false overread warning of g++ 12.)
int compare_actors(const ActorId& a, const ActorId& b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
struct ActorLess {
  bool operator()(const ActorId& a, const ActorId& b) const { return compare_actors(a, b) < 0; }
};
using ActorOp = std::pair<ActorId, std::uint64_t>;
struct ActorOpLess {
  bool operator()(const ActorOp& a, const ActorOp& b) const {
    const int c = compare_actors(a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  }
};

enum class Action : std::uint8_t { MakeMap = 0, Set = 1, MakeList = 2, Del = 3, MakeText = 4 };

// No inflated column or chunk may grow past this: a bound on what a forged input can allocate.
constexpr std::size_t kMaxInflatedSize = std::size_t{1} << 30;

// ---- values ----

// Appends the value's raw bytes and gives its metadata (length and type).
std::uint64_t encode_value(const ScalarValue& value, Bytes& raw) {
  const std::size_t before = raw.size();
  std::uint64_t type = 0;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          type = 0;
        } else if constexpr (std::is_same_v<T, bool>) {
          type = v ? 2 : 1;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          type = 3;
          append_uleb(raw, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          type = 4;
          append_sleb(raw, v);
        } else if constexpr (std::is_same_v<T, double>) {
          type = 5;
          std::uint8_t bytes[8];
          std::memcpy(bytes, &v, 8);
          raw.insert(raw.end(), bytes, bytes + 8);
        } else if constexpr (std::is_same_v<T, std::string>) {
          type = 6;
          raw.insert(raw.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, Bytes>) {
          type = 7;
          raw.insert(raw.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, Counter>) {
          type = 8;
          append_sleb(raw, v.value);
        } else {
          type = 9;
          append_sleb(raw, v.value);
        }
      },
      value);
  return ((raw.size() - before) << 4) | type;
}

std::optional<ScalarValue> decode_value(std::uint64_t meta, ByteView raw) {
  const std::uint64_t type = meta & 0x0f;
  Reader in(raw);
  switch (type) {
    case 0:
      return raw.empty() ? std::optional<ScalarValue>(std::monostate{}) : std::nullopt;
    case 1:
    case 2:
      return raw.empty() ? std::optional<ScalarValue>(type == 2) : std::nullopt;
    case 3: {
      auto v = in.uleb();
      if (!v || !in.done()) return std::nullopt;
      return ScalarValue(*v);
    }
    case 4:
    case 8:
    case 9: {
      auto v = in.sleb();
      if (!v || !in.done()) return std::nullopt;
      if (type == 4) return ScalarValue(*v);
      if (type == 8) return ScalarValue(Counter{*v});
      return ScalarValue(Timestamp{*v});
    }
    case 5: {
      if (raw.size() != 8) return std::nullopt;
      double d = 0;
      std::memcpy(&d, raw.data(), 8);
      return ScalarValue(d);
    }
    case 6: {
      std::string text(reinterpret_cast<const char*>(raw.data()), raw.size());
      if (!is_valid_utf8(text)) return std::nullopt;
      return ScalarValue(std::move(text));
    }
    case 7:
      return ScalarValue(Bytes(raw.begin(), raw.end()));
    default:
      return std::nullopt;  // a value type this document cannot keep
  }
}

// Whether the value decodes, without making it: a loaded document keeps values as their bytes.
bool valid_value(std::uint64_t meta, ByteView raw) {
  switch (meta & 0x0f) {
    case 0:
    case 1:
    case 2:
      return raw.empty();
    case 5:
      return raw.size() == 8;
    case 6:
      // A text's values are single characters, nearly all ASCII: no call for those.
      if (raw.size() == 1 && raw[0] < 0x80) return true;
      return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    case 7:
      return true;
    default:
      return decode_value(meta, raw).has_value();
  }
}

// ---- columns ----

std::optional<Bytes> inflate_raw(ByteView in) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  Bytes out;
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::uint8_t buffer[65536];
  while (rc != Z_STREAM_END) {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
    if (out.size() > kMaxInflatedSize) break;
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Writes the column metadata and then the column data.
void write_columns(Bytes& out, std::vector<Column> columns, bool compress) {
  prepare_columns(columns, compress);
  write_column_metadata(out, columns);
  write_column_data(out, columns);
}

struct ColumnSet {
  std::map<std::uint32_t, Bytes> columns;  // by spec without the deflate bit
  const Bytes* find(std::uint32_t spec) const {
    auto it = columns.find(spec);
    return it == columns.end() ? nullptr : &it->second;
  }
};

std::optional<std::string> read_column_metadata(Reader& in, std::vector<std::pair<std::uint32_t, std::uint64_t>>& out) {
  auto count = in.uleb();
  if (!count || *count > in.remaining()) return "malformed column metadata";
  std::uint32_t last = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto spec = in.uleb();
    auto length = in.uleb();
    if (!spec || !length || *spec > 0xffffffffu) return "malformed column metadata";
    const auto plain = static_cast<std::uint32_t>(*spec) & ~col::kDeflateBit;
    if (i > 0 && plain <= last) return "columns out of order";
    last = plain;
    out.emplace_back(static_cast<std::uint32_t>(*spec), *length);
  }
  return std::nullopt;
}

std::optional<std::string> read_column_data(Reader& in, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& meta,
                                            ColumnSet& set, bool allow_deflate) {
  std::vector<ByteView> data(meta.size());
  for (std::size_t i = 0; i < meta.size(); ++i) {
    auto taken = in.take(meta[i].second);
    if (!taken) return "column data is shorter than its metadata says";
    if ((meta[i].first & col::kDeflateBit) && !allow_deflate) return "compressed column in a change";
    data[i] = *taken;
  }
  std::vector<std::optional<Bytes>> columns(meta.size());
  run_columns(
      meta.size(),
      [&](std::size_t i) { return (meta[i].first & col::kDeflateBit) && data[i].size() >= kThreadedColumnSize / 4; },
      [&](std::size_t i) {
        if (meta[i].first & col::kDeflateBit) {
          columns[i] = inflate_raw(data[i]);
        } else {
          columns[i] = Bytes(data[i].begin(), data[i].end());
        }
      });
  for (std::size_t i = 0; i < meta.size(); ++i) {
    if (!columns[i]) return "a compressed column does not inflate";
    set.columns.emplace(meta[i].first & ~col::kDeflateBit, std::move(*columns[i]));
  }
  return std::nullopt;
}

// ---- hashing ----

std::string hex(const ChangeHash& hash) { return to_hex(hash); }

// Runs `work(w)` for each w below `workers`, on as many threads (this one among them).
template <class Work>
void run_on_threads(unsigned workers, const Work& work) {
  std::vector<std::thread> started;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      started.emplace_back([&work, w] { work(w); });
    } catch (const std::system_error&) {
      work(w);  // no thread to be had: here, then
    }
  }
  work(0);
  for (std::thread& t : started) t.join();
}

// The threads a large document's work is shared among.
unsigned worker_count() {
  return static_cast<unsigned>(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
}

constexpr std::uint32_t kNone = ~std::uint32_t{0};

}  // namespace

// ---- state ----

// One operation, held compactly: map keys by their number in the document's key table, values as
// their encoded bytes in an arena, predecessors as a range of a shared array, successors as op
// indexes (in the document's tables; the op only says whether it has any). A document holds
// millions of these, so nothing here allocates.
// An operation id in one word: the counter in the low 40 bits, the actor index above. Loading and
// local edits refuse counters and actor tables past these limits; an id from a caller that does
// not fit packs to `kInvalid`, which names no operation, so it can never alias a real one.
inline constexpr std::uint64_t kCounterLimit = (std::uint64_t{1} << 40) - 1;  // counters stay below
inline constexpr std::uint32_t kActorLimit = (std::uint32_t{1} << 24) - 1;
inline constexpr std::string_view kCounterOutOfRange = "operation counter out of range";

// Held as two words, so that the op records around it need no 8-byte alignment.
class PackedId {
 public:
  static constexpr std::uint64_t kInvalid = ~std::uint64_t{0};
  PackedId() = default;
  explicit PackedId(const OpId& id) { *this = id; }
  PackedId& operator=(const OpId& id) {
    const std::uint64_t bits = id.counter < kCounterLimit && id.actor < kActorLimit
                                   ? id.counter | static_cast<std::uint64_t>(id.actor) << 40
                                   : kInvalid;
    low_ = static_cast<std::uint32_t>(bits);
    high_ = static_cast<std::uint32_t>(bits >> 32);
    return *this;
  }
  std::uint64_t counter() const { return low_ | static_cast<std::uint64_t>(high_ & 0xff) << 32; }
  std::uint32_t actor() const { return high_ >> 8; }
  operator OpId() const { return OpId{counter(), actor()}; }
  friend bool operator==(const PackedId&, const PackedId&) = default;

 private:
  std::uint32_t low_ = 0, high_ = 0;
};
static_assert(sizeof(PackedId) == 8 && alignof(PackedId) == 4);

// Fields that only some ops use share their room: the op array is most of a document's memory
// (a text holds one op per character).
struct Op {
  PackedId id;
  PackedId obj;
  union {
    PackedId elem{};  // a sequence's op: the element it refers to (insert: the one it follows)
    struct {          // a map key's op (read only while `is_map_key`)
      std::uint32_t key;   // its key number
      std::uint32_t made;  // a make op, once applied: the object it made + 1; 0 before
    };
  };
  // An insert never has predecessors (the format's inserts make new elements), and only an insert
  // has a place: the block of its sequence that holds its element, kNone until it is applied.
  // Other ops keep their predecessors there: preds[pred_at, pred_at + pred_count). A make op
  // that is not a map key's finds its object in the document's `inserted_objects`.
  union {
    std::uint32_t place = kNone;
    std::uint32_t pred_at;
  };
  std::uint32_t raw_at = 0;    // the value's bytes in the arena
  std::uint32_t meta = 0;      // the value's length << 4 | type
  std::uint16_t pred_count = 0;
  Action action = Action::Set;
  bool is_map_key : 1 = true;
  bool insert : 1 = false;
  bool has_succ : 1 = false;   // a successor: the first in the document's `first_succ`
  bool more_succ : 1 = false;  // more than one successor; further ones in its `more_succ`
  bool listed : 1 = false;     // an insert whose element has later ops
};
static_assert(sizeof(Op) <= 40);

inline constexpr std::string_view kInsertWithPredecessor = "insert with a predecessor";

// Ops with the arrays their fields point into.
struct OpPool {
  PageVector<Op> ops;
  std::vector<OpId> preds;
  Bytes arena;

  std::span<const OpId> preds_of(const Op& op) const {
    if (op.pred_count == 0) return {};
    return {preds.data() + op.pred_at, op.pred_count};
  }
  ByteView raw_of(const Op& op) const {
    const std::size_t n = op.meta >> 4;
    return n == 0 ? ByteView{} : ByteView(arena.data() + op.raw_at, n);
  }
  // An insert's room for them is its place: it takes none.
  bool set_preds(Op& op, std::span<const OpId> ids) {
    if (ids.size() > 0xffff || (op.insert && !ids.empty())) return false;
    if (ids.empty()) {
      op.pred_count = 0;
      return true;
    }
    op.pred_at = static_cast<std::uint32_t>(preds.size());
    op.pred_count = static_cast<std::uint16_t>(ids.size());
    preds.insert(preds.end(), ids.begin(), ids.end());
    return true;
  }
  bool set_value(Op& op, const ScalarValue& value) {
    const std::size_t before = arena.size();
    const std::uint64_t meta = encode_value(value, arena);
    if (meta > 0xffffffffu || arena.size() > 0xffffffffu) {
      arena.resize(before);
      return false;
    }
    op.raw_at = static_cast<std::uint32_t>(before);
    op.meta = static_cast<std::uint32_t>(meta);
    return true;
  }
  ScalarValue value_of(const Op& op) const {
    auto v = decode_value(op.meta, raw_of(op));
    return v ? std::move(*v) : ScalarValue{};
  }
  std::string_view string_of(const Op& op) const {
    if ((op.meta & 0x0f) != 6) return {};
    const ByteView raw = raw_of(op);
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
  }
};

// The document's map keys, each held once and numbered. The index is open addressing over one
// array of numbers (a node per key would cost a heap block and a cache miss per lookup, and a
// loaded catalogue interns a key for nearly every op).
class KeyTable {
 public:
  std::uint32_t intern(std::string_view key) { return intern(key, hash(key)); }
  // The same, for a key whose hash is known: one from another table.
  std::uint32_t intern(std::string_view key, std::uint64_t h) {
    std::size_t i = slot_of(key, h);
    if (i != kMissing) return slots_[i] - 1;
    if ((names_.size() + 1) * 4 > slots_.size() * 3) grow();
    names_.emplace_back(key);
    hashes_.push_back(h);
    const auto id = static_cast<std::uint32_t>(names_.size() - 1);
    for (i = h & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    }
    slots_[i] = id + 1;
    return id;
  }
  std::optional<std::uint32_t> find(std::string_view key) const {
    const std::size_t i = slot_of(key, hash(key));
    if (i == kMissing) return std::nullopt;
    return slots_[i] - 1;
  }
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }
  std::uint64_t hash_of(std::uint32_t id) const { return hashes_[id]; }
  // Room for `n` keys in all, so that adding them never rehashes.
  void reserve(std::size_t n) {
    while (n * 4 > slots_.size() * 3) grow();
  }

 private:
  static constexpr std::size_t kMissing = ~std::size_t{0};

  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }

  std::size_t slot_of(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) return kMissing;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t at = slots_[i];
      if (at == 0) return kMissing;
      if (hashes_[at - 1] == h && names_[at - 1] == key) return i;
    }
  }

  void grow() {
    const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
      std::size_t i = hashes_[id] & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = id + 1;
    }
  }

  std::deque<std::string> names_;  // stable: callers hold views of names
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;  // key number + 1; 0 is empty
  std::size_t mask_ = 0;
};

// Op indexes with room for one inline: nearly every key or element has just one op, and a heap
// block for each would cost more than the op. More go to a list in the document's table.
// `flag` is spare room an owner may use (an element keeps its visibility there).
struct SmallOps {
  static constexpr std::uint32_t kNoMore = 0x7fffffff;
  std::uint32_t first = kNone;
  std::uint32_t more : 31 = kNoMore;
  std::uint32_t flag : 1 = 0;
};
static_assert(sizeof(SmallOps) == 8);

// 4 bytes: a text holds one per character. Its id is its insert op's. Later ops on the element (a
// list element set again; rare) are listed in the document's `element_lists`, which the insert op's
// `listed` says.
struct Element {
  static constexpr std::uint32_t kMaxInsertOp = 0x7fffffff;
  std::uint32_t bits = 0;  // the insert op << 1 | whether one of its ops has no successor
  Element() = default;
  Element(std::uint32_t insert_op, bool shown) : bits(insert_op << 1 | (shown ? 1u : 0u)) {}
  bool visible() const { return (bits & 1) != 0; }
  void set_visible(bool shown) { bits = (bits & ~1u) | (shown ? 1u : 0u); }
  std::uint32_t insert_op() const { return bits >> 1; }
};
static_assert(sizeof(Element) == 4);

// The elements of a list or text in sequence order, cut into blocks. Block ids stay fixed while
// blocks split; `order` lists them in sequence order, and a Fenwick tree over their visible counts
// finds the block of a visible index in O(log n). An element is found by its insert op, which
// records its block, and a scan of that block.
struct Sequence {
  struct Block {
    std::vector<Element> elements;
    std::uint32_t visible = 0;
  };
  // The block order and its tree, made at the first split (most texts never split).
  struct Index {
    std::vector<std::uint32_t> order;  // block ids in sequence order
    std::vector<std::uint32_t> place;  // block id -> its place in `order`
    std::vector<std::uint32_t> tree;   // Fenwick tree of the visible counts by place, from 1
  };
  std::vector<Block> blocks{1};  // by block id
  std::unique_ptr<Index> index;  // none while there is one block
  std::size_t visible = 0;
  // Where the last element was found or made: runs of inserts meet it again at once.
  std::uint32_t hint_block = 0;
  std::uint32_t hint_offset = 0;
  // A loaded sequence whose elements are still only its ops [pending_begin, pending_end) of the
  // pool: each inserted right after the one before, none with later ops. They are placed when the
  // sequence is first looked up (see `apply_pending`), so a load skips the texts it is not asked
  // about.
  std::uint32_t pending_begin = 0;
  std::uint32_t pending_end = 0;
  bool pending() const { return pending_end != 0; }

  std::size_t block_count() const { return blocks.size(); }
  std::uint32_t block_at(std::size_t p) const { return index ? index->order[p] : 0; }
  std::size_t place_of(std::uint32_t block) const { return index ? index->place[block] : 0; }

  void add_visible(std::uint32_t block, std::int64_t delta) {
    blocks[block].visible = static_cast<std::uint32_t>(blocks[block].visible + delta);
    visible = static_cast<std::size_t>(static_cast<std::int64_t>(visible) + delta);
    if (!index) return;
    std::vector<std::uint32_t>& tree = index->tree;
    for (std::size_t i = index->place[block] + 1; i < tree.size(); i += i & (~i + 1)) {
      tree[i] = static_cast<std::uint32_t>(tree[i] + delta);
    }
  }

  // Puts block `fresh` right after block `after` in the order.
  void place_after(std::uint32_t after, std::uint32_t fresh) {
    if (!index) {
      index = std::make_unique<Index>();
      index->order = {after, fresh};
    } else {
      index->order.insert(index->order.begin() + static_cast<std::ptrdiff_t>(index->place[after]) + 1, fresh);
    }
    const std::vector<std::uint32_t>& order = index->order;
    index->place.assign(blocks.size(), 0);
    for (std::size_t p = 0; p < order.size(); ++p) index->place[order[p]] = static_cast<std::uint32_t>(p);
    std::vector<std::uint32_t>& tree = index->tree;
    tree.assign(order.size() + 1, 0);
    for (std::size_t p = 1; p <= order.size(); ++p) {
      tree[p] += blocks[order[p - 1]].visible;
      const std::size_t up = p + (p & (~p + 1));
      if (up <= order.size()) tree[up] += tree[p];
    }
  }

  // The block holding visible index `at` (< visible) and the visible elements before it.
  std::pair<std::uint32_t, std::size_t> block_of_index(std::size_t at) const {
    if (!index) return {0, 0};
    const std::vector<std::uint32_t>& order = index->order;
    const std::vector<std::uint32_t>& tree = index->tree;
    std::size_t p = 0, before = 0;
    std::size_t step = 1;
    while (step * 2 <= order.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (p + step <= order.size() && before + tree[p + step] <= at) {
        p += step;
        before += tree[p];
      }
    }
    return {order[p], before};
  }
};

// Key number -> slot, open addressing: the index of a map too large to scan.
class SlotIndex {
 public:
  void clear() {
    slots_.clear();
    size_ = 0;
  }
  std::uint32_t find(std::uint32_t key) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = mix(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == key) return slots_[i].second;
      if (slots_[i].first == kNone) return kNone;
    }
  }
  void put(std::uint32_t key, std::uint32_t slot) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = mix(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == key || slots_[i].first == kNone) {
        if (slots_[i].first == kNone) ++size_;
        slots_[i] = {key, slot};
        return;
      }
    }
  }

 private:
  static std::size_t mix(std::uint32_t key) { return (key * 0x9e3779b1u) >> 7 ^ key; }
  void grow() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), {kNone, kNone});
    size_ = 0;
    for (const auto& [k, v] : old) {
      if (k != kNone) put(k, v);
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots_;
  std::size_t size_ = 0;
};

struct KeySlot {
  std::uint32_t key = 0;
  SmallOps ops;
};

// A document holds about one object for every ten ops: kept small.
struct Object {
  PackedId id;
  // A map's keys with their ops. Kept in byte order while keys arrive in order (a load); a key
  // out of order clears `sorted`, and the next reader in key order sorts them once.
  std::vector<KeySlot> keys;
  std::unique_ptr<SlotIndex> index;  // made once the map outgrows a scan
  std::unique_ptr<Sequence> seq;     // lists and texts
  std::uint32_t indexed = 0;         // keys[0, indexed) are in `index`
  ObjType type = ObjType::Map;
  bool sorted = true;
};
static_assert(sizeof(Object) <= 56);

// Maps smaller than this are searched by a scan of their key numbers.
constexpr std::size_t kScanKeys = 16;

// Where an element sits in its sequence.
struct ElementAt {
  std::uint32_t block = 0;
  std::size_t offset = 0;
};

// What a document holds of each change besides its ops, as a document chunk stores it too.
struct ChangeRow {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint32_t op_count = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<std::uint32_t> deps;  // indexes of the (earlier) changes it depends on
};

struct StoredChange : ChangeRow {
  ChangeHash hash{};
  // False for a change of a loaded document chunk whose hash nobody asked for yet; `stated` for a
  // head whose hash the chunk gave but that was not computed here.
  bool hashed = true;
  bool stated = false;
  Bytes bytes;  // the chunk, when made or received as one
  bool saved = false;
};

// A change as decoded from a change chunk: its ops' ids name actors by their index in `actors`,
// the actor table of the chunk it came from.
struct DecodedChange {
  ChangeHash hash{};
  std::shared_ptr<const std::vector<ActorId>> actors;
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;
  // The change's ops: the whole pool in order, or (`whole_pool` false) `op_indexes` into it. The
  // ops of a document chunk's changes share one pool.
  std::shared_ptr<OpPool> pool = std::make_shared<OpPool>();
  bool whole_pool = true;
  std::vector<std::uint32_t> op_indexes;
  Bytes bytes;

  std::size_t op_count() const { return whole_pool ? pool->ops.size() : op_indexes.size(); }
  const Op& op(std::size_t i) const { return pool->ops[whole_pool ? i : op_indexes[i]]; }
};

struct HashKey {
  std::size_t operator()(const ChangeHash& h) const {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof(v));
    return v;
  }
};

struct OpIdKey {
  // Mixed (splitmix64): the standard hash of an integer is the integer itself, and counters in
  // arithmetic progressions would crowd a few buckets.
  std::size_t operator()(const OpId& id) const {
    std::uint64_t x = id.counter ^ (static_cast<std::uint64_t>(id.actor) << 48);
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
};

// The operation columns of a change or a document, encoded op by op. `number` gives each of the
// document's actors its number in the chunk; `ids` are the op's predecessors (in a change) or
// successors (in a document), in id order. Columns that would hold only nulls are left out. A
// builder may make only some of the columns (`parts`): a large document's are made side by side.
class OpColumnBuilder {
 public:
  enum Part : unsigned { kObjects = 1, kKeys = 2, kIds = 4, kValues = 8, kGroups = 16, kAll = 31 };

  OpColumnBuilder(const OpPool& pool, const KeyTable& keys, unsigned parts = kAll)
      : pool_(pool), keys_(keys), parts_(parts) {}

  void add(const Op& op, const std::vector<std::uint64_t>& number, std::span<const OpId> ids, bool with_id) {
    if (parts_ & kObjects) {
      if (op.obj.counter() == 0) {
        obj_actor_.append(std::nullopt);
        obj_ctr_.append(std::nullopt);
      } else {
        obj_actor_.append(number[op.obj.actor()]);
        obj_ctr_.append(op.obj.counter());
        any_obj_ = true;
      }
    }
    if (parts_ & kKeys) {
      if (op.is_map_key) {
        key_actor_.append(std::nullopt);
        key_ctr_.append(std::nullopt);
        key_str_.append(keys_.name(op.key));
        any_key_str_ = true;
      } else {
        if (op.elem.counter() == 0) {
          key_actor_.append(std::nullopt);
        } else {
          key_actor_.append(number[op.elem.actor()]);
          any_key_actor_ = true;
        }
        key_ctr_.append(static_cast<std::int64_t>(op.elem.counter()));
        key_str_.append(std::nullopt);
        any_key_ctr_ = true;
      }
    }
    if (parts_ & kIds) {
      if (with_id) {
        id_actor_.append(number[op.id.actor()]);
        id_ctr_.append(static_cast<std::int64_t>(op.id.counter()));
      }
      insert_.append(op.insert);
      action_.append(static_cast<std::uint64_t>(op.action));
    }
    if (parts_ & kValues) {
      meta_.append(std::uint64_t{op.meta});
      // Values that follow each other in the arena (a loaded document's, nearly all) are copied
      // as one range.
      if (const std::size_t n = op.meta >> 4; n != 0) {
        if (op.raw_at != raw_end_) {
          flush_raw();
          raw_begin_ = op.raw_at;
        }
        raw_end_ = op.raw_at + n;
      }
    }
    if (parts_ & kGroups) {
      group_.append(ids.size());
      for (const OpId& x : ids) {
        group_actor_.append(number[x.actor]);
        group_ctr_.append(static_cast<std::int64_t>(x.counter));
      }
      any_group_ = any_group_ || !ids.empty();
    }
  }

  // `group_spec` is the group column (pred or succ); its actor and counter columns follow it.
  std::vector<Column> finish(std::uint32_t group_spec, bool with_id) {
    std::vector<Column> columns;
    if (any_obj_) {
      add_column(columns, col::kObjActor, obj_actor_.finish());
      add_column(columns, col::kObjCtr, obj_ctr_.finish());
    }
    if (any_key_actor_) add_column(columns, col::kKeyActor, key_actor_.finish());
    if (any_key_ctr_) add_column(columns, col::kKeyCtr, key_ctr_.finish());
    if (any_key_str_) add_column(columns, col::kKeyStr, key_str_.finish());
    if (parts_ & kIds) {
      if (with_id) {
        add_column(columns, col::kIdActor, id_actor_.finish());
        add_column(columns, col::kIdCtr, id_ctr_.finish());
      }
      add_column(columns, col::kInsert, insert_.finish());
      add_column(columns, col::kAction, action_.finish());
    }
    if (parts_ & kValues) {
      add_column(columns, col::kValMeta, meta_.finish());
      flush_raw();
      add_column(columns, col::kValRaw, std::move(raw_));
    }
    if (parts_ & kGroups) {
      add_column(columns, group_spec, group_.finish());
      if (any_group_) {
        add_column(columns, group_spec + 1, group_actor_.finish());
        add_column(columns, group_spec + 3, group_ctr_.finish());
      }
    }
    return columns;
  }

 private:
  void flush_raw() {
    raw_.insert(raw_.end(), pool_.arena.begin() + static_cast<std::ptrdiff_t>(raw_begin_),
                pool_.arena.begin() + static_cast<std::ptrdiff_t>(raw_end_));
    raw_begin_ = raw_end_;
  }

  const OpPool& pool_;
  const KeyTable& keys_;
  unsigned parts_;
  RleEncoder<std::uint64_t> obj_actor_, obj_ctr_, key_actor_, id_actor_, action_, meta_, group_, group_actor_;
  DeltaEncoder key_ctr_, id_ctr_, group_ctr_;
  RleEncoder<std::string_view> key_str_;
  BoolEncoder insert_;
  Bytes raw_;
  std::size_t raw_begin_ = 0, raw_end_ = 0;  // arena bytes not copied to `raw_` yet
  bool any_obj_ = false, any_key_actor_ = false, any_key_ctr_ = false, any_key_str_ = false, any_group_ = false;
};

// The body of a change chunk. Actor 0 is the change's own, the others follow in byte order; the
// bytes are canonical, so a change decoded and encoded again hashes the same. `deps` ascending.
// Appended to `body`.
template <class OpAt>
void encode_change_into(Bytes& body, const OpPool& pool, const KeyTable& keys, const std::vector<ActorId>& actors,
                        std::uint32_t own, std::uint64_t seq, std::uint64_t start_op, std::int64_t time,
                        const std::optional<std::string>& message, std::span<const ChangeHash> deps,
                        std::size_t count, const OpAt& op_at) {
  const auto less = [&](const OpId& a, const OpId& b) {
    if (a.counter != b.counter) return a.counter < b.counter;
    return compare_actors(actors[a.actor], actors[b.actor]) < 0;
  };
  std::vector<std::uint32_t> others;
  std::vector<std::uint64_t> local(actors.size(), ~std::uint64_t{0});
  const auto note = [&](std::uint32_t actor) {
    if (actor != own && local[actor] == ~std::uint64_t{0}) {
      local[actor] = 0;
      others.push_back(actor);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Op& op = op_at(i);
    if (op.obj.counter() != 0) note(op.obj.actor());
    if (!op.is_map_key && op.elem.counter() != 0) note(op.elem.actor());
    for (const OpId& p : pool.preds_of(op)) note(p.actor);
  }
  std::sort(others.begin(), others.end(),
            [&](std::uint32_t a, std::uint32_t b) { return compare_actors(actors[a], actors[b]) < 0; });
  local[own] = 0;
  for (std::size_t k = 0; k < others.size(); ++k) local[others[k]] = k + 1;

  OpColumnBuilder builder(pool, keys);
  std::vector<OpId> pred;
  for (std::size_t i = 0; i < count; ++i) {
    const Op& op = op_at(i);
    const auto preds = pool.preds_of(op);
    if (preds.size() <= 1) {
      builder.add(op, local, preds, false);
      continue;
    }
    pred.assign(preds.begin(), preds.end());
    std::sort(pred.begin(), pred.end(), less);
    builder.add(op, local, pred, false);
  }
  std::vector<Column> columns = builder.finish(col::kPredGroup, false);

  // Sized once: a large change is tens of megabytes.
  std::size_t size = body.size() + 64 + 33 * deps.size() + message.value_or("").size();
  for (const std::uint32_t a : others) size += actors[a].size() + 10;
  for (const Column& c : columns) size += c.data.size() + 20;
  body.reserve(size);
  append_uleb(body, deps.size());
  for (const ChangeHash& d : deps) body.insert(body.end(), d.begin(), d.end());
  const ActorId& own_actor = actors[own];
  append_uleb(body, own_actor.size());
  body.insert(body.end(), own_actor.begin(), own_actor.end());
  append_uleb(body, seq);
  append_uleb(body, start_op);
  append_sleb(body, time);
  const std::string text = message.value_or("");
  append_uleb(body, text.size());
  body.insert(body.end(), text.begin(), text.end());
  append_uleb(body, others.size());
  for (const std::uint32_t a : others) {
    append_uleb(body, actors[a].size());
    body.insert(body.end(), actors[a].begin(), actors[a].end());
  }
  write_columns(body, std::move(columns), false);
}

template <class OpAt>
Bytes encode_change_body(const OpPool& pool, const KeyTable& keys, const std::vector<ActorId>& actors,
                         std::uint32_t own, std::uint64_t seq, std::uint64_t start_op, std::int64_t time,
                         const std::optional<std::string>& message, std::span<const ChangeHash> deps,
                         std::size_t count, const OpAt& op_at) {
  Bytes body;
  encode_change_into(body, pool, keys, actors, own, seq, start_op, time, message, deps, count, op_at);
  return body;
}

// The change's whole chunk, framed in place.
template <class OpAt>
Bytes encode_change_chunk(const OpPool& pool, const KeyTable& keys, const std::vector<ActorId>& actors,
                          std::uint32_t own, std::uint64_t seq, std::uint64_t start_op, std::int64_t time,
                          const std::optional<std::string>& message, std::span<const ChangeHash> deps,
                          std::size_t count, const OpAt& op_at) {
  Bytes chunk(kChunkHeaderRoom);
  encode_change_into(chunk, pool, keys, actors, own, seq, start_op, time, message, deps, count, op_at);
  frame_chunk_in_place(ChunkType::Change, chunk);
  return chunk;
}

// Operation id -> index, open addressing over one array, for ids far from their actor's others.
class SparseIndex {
 public:
  bool empty() const { return size_ == 0; }
  const std::uint32_t* find(const OpId& id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t key = pack(id);
    for (std::size_t i = OpIdKey()(id) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == kEmpty) return nullptr;
    }
  }
  // Adds the id; false (and nothing changed) when it is already there.
  bool emplace(const OpId& id, std::uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t key = pack(id);
    for (std::size_t i = OpIdKey()(id) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return false;
      if (slots_[i].key == kEmpty) {
        slots_[i] = Slot{key, value};
        ++size_;
        return true;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t value;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  // Counters stay below 2^44 and actor numbers below 2^20 in any document that fits in memory.
  static std::uint64_t pack(const OpId& id) { return (id.counter << 20) | (id.actor & 0xfffff); }
  void grow(std::size_t wanted) {
    std::size_t capacity = 16;
    while (capacity < wanted) capacity *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{kEmpty, 0});
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& s : old) {
      if (s.key == kEmpty) continue;
      for (std::size_t i = OpIdKey()(OpId{s.key >> 20, static_cast<std::uint32_t>(s.key & 0xfffff)}) & mask_;;
           i = (i + 1) & mask_) {
        if (slots_[i].key == kEmpty) {
          slots_[i] = s;
          ++size_;
          break;
        }
      }
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Operation id -> index in the document's op array. An actor's counters are nearly dense (its
// changes' ops are consecutive, other actors' changes leave gaps), so each actor has an array by
// counter from its first one; an id far past its actor's array goes to a hash table instead.
class OpIndex {
 public:
  std::optional<std::uint32_t> find(const OpId& id) const {
    if (id.actor < actors_.size()) {
      const Dense& d = actors_[id.actor];
      if (id.counter >= d.base) {
        const std::uint64_t offset = id.counter - d.base;
        if (offset < d.implicit) return static_cast<std::uint32_t>(d.first + offset);
        if (offset < d.slots.size()) {
          const std::uint32_t v = d.slots[static_cast<std::size_t>(offset)];
          if (v != kNone) return v;
        }
      }
    }
    if (sparse_.empty()) return std::nullopt;
    if (const std::uint32_t* v = sparse_.find(id)) return *v;
    return std::nullopt;
  }
  bool contains(const OpId& id) const { return find(id).has_value(); }
  // An actor's array from its first counter (`base`); empty when it has none.
  std::span<const std::uint32_t> dense(std::uint32_t actor, std::uint64_t& base) {
    if (actor >= actors_.size()) return {};
    materialize(actors_[actor]);
    base = actors_[actor].base;
    return {actors_[actor].slots.data(), actors_[actor].slots.size()};
  }
  // Sizes an actor's array for the counters from `low` to `high`.
  void reserve(std::uint32_t actor, std::uint64_t low, std::uint64_t high) {
    if (actor >= actors_.size()) actors_.resize(actor + 1);
    Dense& d = actors_[actor];
    materialize(d);
    if (!d.slots.empty()) return;
    d.base = low;
    const auto n = static_cast<std::size_t>(high - low + 1);
    d.slots.reserve(n + std::max<std::size_t>(4096, n / 16));  // room for the actor's next changes
    d.slots.assign(n, kNone);
  }
  // Adds an id that falls in its actor's array, from one of several threads adding ids at once;
  // false when it is already there. Two threads adding the same id at once may both succeed:
  // `shared_count` afterwards tells, by how many ids the arrays hold.
  bool emplace_reserved_shared(const PackedId& id, std::uint32_t index) {
    Dense& d = actors_[id.actor()];
    std::atomic_ref<std::uint32_t> slot(d.slots[static_cast<std::size_t>(id.counter() - d.base)]);
    if (slot.load(std::memory_order_relaxed) != kNone) return false;
    slot.store(index, std::memory_order_relaxed);
    return true;
  }
  // After `emplace_reserved_shared`: counts each actor's ids again, and gives their sum.
  std::size_t shared_count() {
    std::size_t total = 0;
    for (Dense& d : actors_) {
      d.count = static_cast<std::size_t>(d.implicit) +
                static_cast<std::size_t>(
                    std::count_if(d.slots.begin(), d.slots.end(), [](std::uint32_t v) { return v != kNone; }));
      total += d.count;
    }
    return total;
  }

  // Adds the id; false (and nothing changed) when it is already there.
  [[gnu::always_inline]] bool emplace(const OpId& id, std::uint32_t index) {
    // Inline for an id inside its actor's array with no hash table beside it: a loaded
    // document's, every one.
    if (id.actor < actors_.size() && sparse_.empty()) {
      Dense& d = actors_[id.actor];
      const std::uint64_t offset = id.counter - d.base;
      // The next op of an actor whose ops all came in order (a local edit's).
      if (d.implicit != 0 && id.counter >= d.base && offset == d.implicit && index == d.first + d.implicit) {
        ++d.implicit;
        ++d.count;
        return true;
      }
      if (id.counter >= d.base && offset < d.slots.size()) {
        std::uint32_t& slot = d.slots[static_cast<std::size_t>(offset)];
        if (slot != kNone) return false;
        slot = index;
        ++d.count;
        return true;
      }
    }
    return emplace_slow(id, index);
  }

 private:
  [[gnu::noinline]] bool emplace_slow(const OpId& id, std::uint32_t index) {
    if (id.actor >= actors_.size()) actors_.resize(id.actor + 1);
    Dense& d = actors_[id.actor];
    if (d.slots.empty() && d.count == 0) d.base = id.counter;
    if (d.slots.empty() && id.counter >= d.base) {
      // The next op of an actor whose ops all came in order, one after another.
      const std::uint64_t offset = id.counter - d.base;
      if (offset < d.implicit) return false;
      if (offset == d.implicit && (d.implicit == 0 || index == d.first + d.implicit) &&
          (sparse_.empty() || sparse_.find(id) == nullptr)) {
        if (d.implicit == 0) d.first = index;
        ++d.implicit;
        ++d.count;
        return true;
      }
    }
    materialize(d);
    if (id.counter >= d.base) {
      const std::uint64_t offset = id.counter - d.base;
      if (offset < d.slots.size()) {
        std::uint32_t& slot = d.slots[static_cast<std::size_t>(offset)];
        if (slot != kNone) return false;
        if (!sparse_.empty() && sparse_.find(id) != nullptr) return false;
        slot = index;
        ++d.count;
        return true;
      }
      if (offset < 2 * d.count + 4096) {
        if (!sparse_.empty() && sparse_.find(id) != nullptr) return false;
        d.slots.resize(static_cast<std::size_t>(offset) + 1, kNone);
        d.slots.back() = index;
        ++d.count;
        return true;
      }
    }
    if (contains(id)) return false;
    return sparse_.emplace(id, index);
  }

 private:
  // An actor's ops from counter `base` on. While they came in order, counter for counter and op
  // after op (as local edits and a new actor's changes make them), the first `implicit` of them
  // are the ops from `first` on and need no slots; the first op out of that order writes them out.
  struct Dense {
    std::uint64_t base = 0;
    PageVector<std::uint32_t> slots;
    std::size_t count = 0;
    std::uint64_t implicit = 0;  // while nonzero, `slots` is empty
    std::uint32_t first = 0;
  };
  static void materialize(Dense& d) {
    if (d.implicit == 0) return;
    const auto n = static_cast<std::size_t>(d.implicit);
    d.slots.reserve(n + std::max<std::size_t>(4096, n / 16));
    d.slots.resize(n, kNone);
    for (std::size_t k = 0; k < n; ++k) d.slots[k] = d.first + static_cast<std::uint32_t>(k);
    d.implicit = 0;
  }
  std::vector<Dense> actors_;
  SparseIndex sparse_;
};

// A document chunk as decoded: its ops (the deletions restored from their successors) in the
// chunk's order, indexed by id, and its changes' rows. Actors are numbered as in the chunk.
struct DecodedDocument {
  std::shared_ptr<const std::vector<ActorId>> actors;
  std::shared_ptr<OpPool> pool = std::make_shared<OpPool>();
  OpIndex index;
  using Row = ChangeRow;
  std::vector<Row> changes;
  std::size_t made = 0;         // make ops
  std::size_t stored = 0;       // the ops the chunk stores; the restored deletions follow
  // Where each object's ops begin among the stored ops, and the make ops; empty unless `ordered`
  // (no object has two runs).
  std::vector<std::uint32_t> runs, makes;
  bool ordered = false;
  std::set<ChangeHash> stated;  // the heads the chunk names
  // The head rows with their stated hashes, when the chunk gives the heads' indexes and they name
  // exactly the rows nothing depends on; empty otherwise, and the hashes must be computed.
  std::vector<std::pair<std::uint32_t, ChangeHash>> head_rows;
};

struct Document::State {
  std::vector<ActorId> actors;
  std::map<ActorId, std::uint32_t, ActorLess> actor_index;
  // This handle's actor; it enters the actor table with its first operation, so a document that
  // was only read saves without it.
  ActorId own_actor;
  std::optional<std::uint32_t> own_index;
  std::uint32_t own() {
    if (!own_index) own_index = intern(own_actor);
    return *own_index;
  }

  OpPool pool;
  KeyTable keys;
  OpIndex op_index;
  std::vector<Object> objects;                   // the root first
  std::vector<std::vector<std::uint32_t>> lists;  // ops of a key or element past the first
  // By op: its first successor, read only while the op `has_succ`. Empty while no op has one (a
  // new document written in one pass), then sized to the ops, so that most ops of most documents
  // pay nothing for it.
  PageVector<std::uint32_t> first_succ;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> more_succ;  // by op: successors past the first
  // By make op that is not a map key's (an insert, nearly always): the object it made.
  std::unordered_map<std::uint32_t, std::uint32_t> inserted_objects;
  std::unordered_map<std::uint32_t, std::uint32_t> element_lists;  // by insert op: its element's in `lists`

  std::vector<StoredChange> changes;
  std::unordered_map<ChangeHash, std::uint32_t, HashKey> change_index;  // the hashed changes
  std::size_t unhashed = 0;
  std::set<ChangeHash> heads;
  std::map<std::uint32_t, std::uint64_t> last_seq;
  std::uint64_t max_op = 0;

  // Elements still to come in the run of local inserts being made.
  std::size_t run_left = 0;

  // The open transaction.
  std::size_t pending = 0;  // its ops, the last ones of the pool
  std::vector<std::uint32_t> pending_deps;
  std::uint64_t pending_start = 0;

  State() {
    objects.emplace_back();
    objects.back().id = PackedId(kRoot);
  }
  State(State&&) = default;
  State& operator=(State&&) = default;
  ~State() {
    // Each object frees a few heap blocks, each a cache miss, most of them made on other threads
    // (those that applied a loaded document): a large document's are freed on a few threads.
    if (objects.size() < kThreadedFreeObjects) return;
    const unsigned workers = worker_count();
    const std::size_t n = objects.size();
    run_on_threads(workers, [&](unsigned w) {
      for (std::size_t k = n * w / workers; k < n * (w + 1) / workers; ++k) objects[k] = Object();
    });
  }
  static constexpr std::size_t kThreadedFreeObjects = std::size_t{1} << 14;

  bool empty() const { return pool.ops.empty() && changes.empty() && actors.empty(); }

  std::uint32_t intern(const ActorId& actor) {
    auto [it, added] = actor_index.emplace(actor, static_cast<std::uint32_t>(actors.size()));
    if (added) actors.push_back(actor);
    return it->second;
  }

  // Lamport order: counter, then actor bytes.
  bool less(const OpId& a, const OpId& b) const {
    if (a.counter != b.counter) return a.counter < b.counter;
    return compare_actors(actors[a.actor], actors[b.actor]) < 0;
  }

  // The last object looked up: runs of ops on one object (a text's characters) look it up once.
  // Each thread that applies ops has its own.
  struct ObjectCache {
    ObjId id;
    std::uint32_t number = kNone;
    // The ops an op may refer to as a predecessor or element: those of its own object, while
    // objects are applied on threads of their own.
    std::uint32_t low = 0, high = kNone;
    bool holds(std::uint32_t op) const { return op >= low && op < high; }
  };
  Object* object(ObjId id) const { return object(id, last_object); }
  Object* object(ObjId id, ObjectCache& cache) const {
    if (id.counter == 0) return const_cast<Object*>(&objects[0]);
    if (cache.number != kNone && cache.id == id) return const_cast<Object*>(&objects[cache.number]);
    const auto found = op_index.find(id);
    if (!found) return nullptr;
    const Op& made = pool.ops[*found];
    if (made.action != Action::MakeMap && made.action != Action::MakeList && made.action != Action::MakeText) {
      return nullptr;
    }
    std::uint32_t number = kNone;
    if (made.is_map_key) {
      number = made.made - 1;  // kNone before it is applied
    } else {
      const auto it = inserted_objects.find(*found);
      number = it == inserted_objects.end() ? kNone : it->second;
    }
    if (number == kNone) return nullptr;
    Object* found_object = const_cast<Object*>(&objects[number]);
    if (found_object->seq && found_object->seq->pending()) {
      const_cast<State*>(this)->apply_pending(*found_object, number);
    }
    cache.id = id;
    cache.number = number;
    return found_object;
  }
  mutable ObjectCache last_object;

  // Places the elements of a sequence a load left pending. They were checked when it was left
  // so (inserts in a chain from the head, each after the one before, without predecessors), so
  // applying them cannot fail, and they are applied as the load would have.
  void apply_pending(Object& o, std::uint32_t number) {
    Sequence& seq = *o.seq;
    const std::uint32_t begin = seq.pending_begin, end = seq.pending_end;
    seq.pending_begin = seq.pending_end = 0;
    ObjectCache target;
    target.id = o.id;
    target.number = number;
    target.low = begin;
    target.high = end;
    for (std::uint32_t index = begin; index < end; ++index) {
      if (pool.ops[index].insert) reserve_run(index, target, end);
      (void)apply_op(index, target, false);
    }
  }
  // Every sequence left pending, placed: before anything walks all objects. Each touches only its
  // own sequence and its own ops, so a large document's are placed on a few threads, as the load
  // would have.
  void apply_all_pending() {
    std::vector<std::uint32_t> pending;
    std::size_t ops = 0;
    for (std::uint32_t k = 0; k < objects.size(); ++k) {
      if (objects[k].seq && objects[k].seq->pending()) {
        pending.push_back(k);
        ops += objects[k].seq->pending_end - objects[k].seq->pending_begin;
      }
    }
    const unsigned workers = ops >= kThreadedApplyOps ? worker_count() : 1;
    const std::size_t n = pending.size();
    run_on_threads(workers, [&](unsigned w) {
      for (std::size_t i = n * w / workers; i < n * (w + 1) / workers; ++i) apply_pending(objects[pending[i]], pending[i]);
    });
  }

  // Whether a loaded sequence's run of ops [begin, end) (all its stored ops) is a plain chain of
  // scalar inserts, each after the one before it from the head: applying them only appends, so
  // they can wait until the sequence is looked up.
  bool plain_chain(const Object& o, std::uint32_t begin, std::uint32_t end) const {
    if (o.type == ObjType::Map || !o.seq || o.seq->block_count() != 1 || !o.seq->blocks[0].elements.empty() ||
        end > Element::kMaxInsertOp) {
      return false;
    }
    for (std::uint32_t index = begin; index < end; ++index) {
      const Op& op = pool.ops[index];
      if (!op.insert || op.is_map_key || op.action != Action::Set || op.pred_count != 0 || op.has_succ ||
          !(op.obj == pool.ops[begin].obj)) {
        return false;
      }
      if (index == begin ? op.elem.counter() != 0 : !(op.elem == pool.ops[index - 1].id)) return false;
    }
    return true;
  }

  // Set while ops are applied on several threads: it guards the tables they share (`lists`,
  // `more_succ`), which only keys and elements with more than one op use.
  std::mutex* shared = nullptr;

  // ---- op lists ----

  // A list's contents stay in place while `lists` grows (the vectors move, their elements do not),
  // and only the thread of its object changes it.
  std::span<const std::uint32_t> list_of(const SmallOps& s) const {
    if (s.more != SmallOps::kNoMore) {
      if (shared == nullptr) return lists[s.more];
      std::lock_guard lock(*shared);
      return lists[s.more];
    }
    if (s.first != kNone) return {&s.first, 1};
    return {};
  }
  void push(SmallOps& s, std::uint32_t op) {
    if (s.first == kNone) {
      s.first = op;
      return;
    }
    std::unique_lock<std::mutex> lock;
    if (shared != nullptr) lock = std::unique_lock(*shared);
    if (s.more == SmallOps::kNoMore) {
      s.more = static_cast<std::uint32_t>(lists.size()) & SmallOps::kNoMore;
      lists.push_back({s.first, op});
    } else {
      lists[s.more].push_back(op);
    }
  }
  void add_succ(std::uint32_t target, std::uint32_t successor) {
    Op& op = pool.ops[target];
    if (!op.has_succ) {
      // Sized before threads apply ops (`size_successors`): only one thread ever grows it.
      if (first_succ.size() <= target) first_succ.resize(pool.ops.size(), kNone);
      first_succ[target] = successor;
      op.has_succ = true;
    } else {
      op.more_succ = true;
      std::unique_lock<std::mutex> lock;
      if (shared != nullptr) lock = std::unique_lock(*shared);
      more_succ[target].push_back(successor);
    }
  }

  static bool visible(const Op& op) { return !op.has_succ; }

  // Room for a successor of every op there is, when any op may get one.
  void size_successors() {
    if (!pool.preds.empty() && first_succ.size() < pool.ops.size()) first_succ.resize(pool.ops.size(), kNone);
  }

  // The winning visible op among `candidates`, if any.
  const Op* winner(const SmallOps& candidates) const {
    if (candidates.more == SmallOps::kNoMore) {
      if (candidates.first == kNone) return nullptr;
      const Op& op = pool.ops[candidates.first];
      return visible(op) ? &op : nullptr;
    }
    const Op* best = nullptr;
    for (std::uint32_t i : lists[candidates.more]) {
      const Op& op = pool.ops[i];
      if (!visible(op)) continue;
      if (best == nullptr || less(best->id, op.id)) best = &op;
    }
    return best;
  }

  Value value_of(const Op* op) const {
    Value v;
    if (op == nullptr) return v;
    value_into(op, v);
    return v;
  }

  // Fills `v` with the value of a present op, reusing its storage.
  void value_into(const Op* op, Value& v) const {
    switch (op->action) {
      case Action::MakeMap:
        v.kind = Value::Kind::Object;
        v.object = op->id;
        v.object_type = ObjType::Map;
        break;
      case Action::MakeList:
        v.kind = Value::Kind::Object;
        v.object = op->id;
        v.object_type = ObjType::List;
        break;
      case Action::MakeText:
        v.kind = Value::Kind::Object;
        v.object = op->id;
        v.object_type = ObjType::Text;
        break;
      default:
        v.kind = Value::Kind::Scalar;
        if ((op->meta & 0x0f) == 6) {
          // Strings are most values: the one the caller holds is reused.
          const std::string_view s = pool.string_of(*op);
          if (auto* held = std::get_if<std::string>(&v.scalar)) {
            held->assign(s);
          } else {
            v.scalar = std::string(s);
          }
        } else {
          v.scalar = pool.value_of(*op);
        }
        break;
    }
  }

  PackedId id_of(const Element& e) const { return pool.ops[e.insert_op()].id; }

  // An element's ops: its insert op first, then the later ones.
  SmallOps ops_of(const Element& e) const {
    SmallOps ops;
    ops.first = e.insert_op();
    if (pool.ops[ops.first].listed) {
      std::unique_lock<std::mutex> lock;
      if (shared != nullptr) lock = std::unique_lock(*shared);
      ops.more = element_lists.at(ops.first) & SmallOps::kNoMore;
    }
    return ops;
  }
  void push(const Element& e, std::uint32_t op) {
    const std::uint32_t insert = e.insert_op();
    Op& made = pool.ops[insert];
    std::unique_lock<std::mutex> lock;
    if (shared != nullptr) lock = std::unique_lock(*shared);
    if (made.listed) {
      lists[element_lists.at(insert)].push_back(op);
      return;
    }
    element_lists.emplace(insert, static_cast<std::uint32_t>(lists.size()));
    lists.push_back({insert, op});
    made.listed = true;
  }

  bool element_visible(const Element& e) const {
    const SmallOps ops = ops_of(e);
    for (std::uint32_t i : list_of(ops)) {
      if (visible(pool.ops[i])) return true;
    }
    return false;
  }

  // ---- map keys ----

  // Puts a map's keys in byte order (after keys that arrived out of order).
  void sort_keys(Object& o) const {
    if (o.sorted) return;
    std::sort(o.keys.begin(), o.keys.end(),
              [&](const KeySlot& a, const KeySlot& b) { return keys.name(a.key) < keys.name(b.key); });
    o.sorted = true;
    o.index.reset();
    o.indexed = 0;
  }

  static KeySlot* find_slot(Object& o, std::uint32_t key) {
    if (o.keys.size() <= kScanKeys) {
      for (KeySlot& slot : o.keys) {
        if (slot.key == key) return &slot;
      }
      return nullptr;
    }
    if (!o.index) o.index = std::make_unique<SlotIndex>();
    for (; o.indexed < o.keys.size(); ++o.indexed) o.index->put(o.keys[o.indexed].key, o.indexed);
    const std::uint32_t at = o.index->find(key);
    return at == kNone ? nullptr : &o.keys[at];
  }

  const KeySlot* find_slot(const Object& o, std::string_view key) const {
    const auto number = keys.find(key);
    if (!number) return nullptr;
    return find_slot(const_cast<Object&>(o), *number);
  }

  // The slot of `key`, made when missing.
  KeySlot& slot_for(Object& o, std::uint32_t key) {
    if (!o.keys.empty() && o.keys.back().key == key) return o.keys.back();
    // Keys arriving in byte order (a loaded document's) are new without a search.
    const bool after = o.keys.empty() || (o.sorted && keys.name(o.keys.back().key) < keys.name(key));
    if (!after) {
      if (KeySlot* found = find_slot(o, key)) return *found;
      o.sorted = false;
    }
    if (o.keys.empty()) o.keys.reserve(4);  // an entry's map holds four keys
    o.keys.push_back(KeySlot{key, {}});
    return o.keys.back();
  }

  // Blocks split past this size; small enough to scan, large enough to keep the block index short.
  static constexpr std::size_t kBlockMax = 512;

  // The element at visible index `index`.
  static std::optional<ElementAt> element_of_index(const Sequence& seq, std::size_t index) {
    if (index >= seq.visible) return std::nullopt;
    auto [block, before] = seq.block_of_index(index);
    const auto& elements = seq.blocks[block].elements;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (!elements[k].visible()) continue;
      if (before == index) return ElementAt{block, k};
      ++before;
    }
    return std::nullopt;  // counts out of step: never
  }

  // The element made by insert op `id` in the sequence of object `obj`.
  std::optional<ElementAt> element_of_id(Sequence& seq, const ObjId& obj, const OpId& op_id) const {
    return element_of_id(seq, obj, op_id, last_object);
  }
  std::optional<ElementAt> element_of_id(Sequence& seq, const ObjId& obj, const OpId& op_id,
                                         const ObjectCache& bounds) const {
    const PackedId id(op_id);
    if (seq.hint_block < seq.blocks.size()) {
      const auto& elements = seq.blocks[seq.hint_block].elements;
      if (seq.hint_offset < elements.size() && id_of(elements[seq.hint_offset]) == id) {
        return ElementAt{seq.hint_block, seq.hint_offset};
      }
      if (seq.hint_offset + 1 < elements.size() && id_of(elements[seq.hint_offset + 1]) == id) {
        return ElementAt{seq.hint_block, ++seq.hint_offset};
      }
    }
    const auto found = op_index.find(op_id);
    if (!found || !bounds.holds(*found)) return std::nullopt;
    const Op& op = pool.ops[*found];
    if (!op.insert || !(op.obj == obj) || op.place >= seq.blocks.size()) return std::nullopt;
    const auto& elements = seq.blocks[op.place].elements;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (elements[k].insert_op() == *found) {
        seq.hint_block = op.place;
        seq.hint_offset = static_cast<std::uint32_t>(k);
        return ElementAt{op.place, k};
      }
    }
    return std::nullopt;
  }

  // Puts `element` at `at` (offset up to the block's size), splitting a full block.
  void insert_element(Sequence& seq, ElementAt at, Element element) {
    const bool shown = element.visible();
    auto& elements = seq.blocks[at.block].elements;
    // A run of local inserts sizes the block for the rest of the run at once.
    if (run_left > 1 && elements.size() == elements.capacity()) {
      elements.reserve(std::min(elements.size() + run_left, kBlockMax + 1));
    }
    pool.ops[element.insert_op()].place = at.block;
    if (at.offset == elements.size()) {
      elements.push_back(element);
    } else {
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at.offset), element);
    }
    seq.hint_block = at.block;
    seq.hint_offset = static_cast<std::uint32_t>(at.offset);
    if (shown) seq.add_visible(at.block, 1);
    if (elements.size() <= kBlockMax) return;
    // Split: the second half moves to a new block placed right after this one.
    const auto fresh = static_cast<std::uint32_t>(seq.blocks.size());
    seq.blocks.emplace_back();
    auto& left = seq.blocks[at.block];
    auto& right = seq.blocks[fresh];
    const std::size_t half = left.elements.size() / 2;
    right.elements.assign(left.elements.begin() + static_cast<std::ptrdiff_t>(half), left.elements.end());
    left.elements.resize(half);
    std::uint32_t moved_visible = 0;
    for (const Element& e : right.elements) {
      pool.ops[e.insert_op()].place = fresh;
      moved_visible += e.visible() ? 1 : 0;
    }
    left.visible -= moved_visible;
    right.visible = moved_visible;
    seq.place_after(at.block, fresh);
    if (seq.hint_offset >= half) {
      seq.hint_block = fresh;
      seq.hint_offset -= half;
    }
  }

  // Recounts an element's visibility after its ops changed.
  void refresh_visible(Sequence& seq, ElementAt at) {
    Element& e = seq.blocks[at.block].elements[at.offset];
    const bool now = element_visible(e);
    if (now == e.visible()) return;
    e.set_visible(now);
    seq.add_visible(at.block, now ? 1 : -1);
  }

  // Calls `visit` with each element in sequence order.
  template <class Visit>
  static void for_each_element(const Sequence& seq, const Visit& visit) {
    for (std::size_t p = 0; p < seq.block_count(); ++p) {
      for (const Element& e : seq.blocks[seq.block_at(p)].elements) visit(e);
    }
  }

  // Applies an op (local or remote) to the object state. Returns an error text for an op that
  // does not fit the document.
  std::optional<std::string> apply_op(std::uint32_t index) { return apply_op(index, last_object, true); }
  // `make` false: the object a make op makes exists already.
  std::optional<std::string> apply_op(std::uint32_t index, ObjectCache& cache, bool make) {
    Op& op = pool.ops[index];
    Object* target = object(op.obj, cache);
    if (target == nullptr) return fmt::format("operation {} refers to a missing object", op.id.counter());
    // Predecessors are earlier values of the same key or element, each named once: a saved
    // document keeps predecessors only as their successors' lists, and could not give back others.
    if (op.action == Action::Del && op.pred_count == 0) return "deletion without a predecessor";
    const OpId element = op.is_map_key ? OpId{} : op.insert ? OpId(op.id) : OpId(op.elem);
    const std::span<const OpId> preds = pool.preds_of(op);
    std::uint32_t found_first = kNone;
    for (std::size_t k = 0; k < preds.size(); ++k) {
      const OpId& p = preds[k];
      if (std::find(preds.begin(), preds.begin() + static_cast<std::ptrdiff_t>(k), p) !=
          preds.begin() + static_cast<std::ptrdiff_t>(k)) {
        return "operation names a predecessor twice";
      }
      const auto found = op_index.find(p);
      if (!found || *found == index) return "operation refers to a missing predecessor";
      if (!cache.holds(*found)) return "operation's predecessor is not a value of the same key";
      const Op& before = pool.ops[*found];
      if (before.action == Action::Del || !(before.obj == op.obj) || before.is_map_key != op.is_map_key ||
          (op.is_map_key ? before.key != op.key
                         : !((before.insert ? OpId(before.id) : OpId(before.elem)) == element))) {
        return "operation's predecessor is not a value of the same key";
      }
      if (k == 0) found_first = *found;
    }
    if (preds.size() == 1) {
      add_succ(found_first, index);
    } else {
      for (const OpId& p : preds) add_succ(*op_index.find(p), index);
    }
    if (op.action == Action::Del && op.is_map_key) return std::nullopt;
    if (op.is_map_key) {
      if (target->type != ObjType::Map) return "map key on a sequence";
      push(slot_for(*target, op.key).ops, index);
    } else {
      if (target->type == ObjType::Map) return "sequence element in a map";
      Sequence& seq = *target->seq;
      if (op.insert) {
        if (index > Element::kMaxInsertOp) return "too many operations";
        // After the last element (a text written in order, any sequence of a loaded document):
        // no search, and nothing after it to order against.
        const std::uint32_t last_block = seq.block_at(seq.block_count() - 1);
        const auto& tail = seq.blocks[last_block].elements;
        if (op.elem.counter() == 0 ? seq.block_count() == 1 && tail.empty()
                                   : !tail.empty() && id_of(tail.back()) == op.elem) {
          insert_element(seq, ElementAt{last_block, tail.size()}, Element(index, visible(op)));
          return make ? make_object(op, index) : std::nullopt;
        }
        ElementAt at{seq.block_at(0), 0};
        if (op.elem.counter() != 0) {
          auto ref = element_of_id(seq, op.obj, op.elem, cache);
          if (!ref) return "insert after a missing element";
          at = ElementAt{ref->block, ref->offset + 1};
        }
        // Concurrent inserts after the same element: the greater id comes first, and everything
        // inserted after those (always with a greater id) stays with them.
        for (;;) {
          const auto& elements = seq.blocks[at.block].elements;
          if (at.offset == elements.size()) {
            const std::size_t next = seq.place_of(at.block) + 1;
            if (next >= seq.block_count()) break;
            const std::uint32_t next_block = seq.block_at(next);
            if (seq.blocks[next_block].elements.empty() || !less(op.id, id_of(seq.blocks[next_block].elements[0]))) break;
            at = ElementAt{next_block, 0};
          }
          if (!less(op.id, id_of(seq.blocks[at.block].elements[at.offset]))) break;
          ++at.offset;
        }
        insert_element(seq, at, Element(index, visible(op)));
      } else {
        auto at = element_of_id(seq, op.obj, op.elem, cache);
        if (!at) return "operation on a missing element";
        if (op.action != Action::Del) push(seq.blocks[at->block].elements[at->offset], index);
        refresh_visible(seq, *at);
      }
    }
    return make ? make_object(op, index) : std::nullopt;
  }

  // The object a make op makes; nothing for other ops.
  std::optional<std::string> make_object(Op& op, std::uint32_t index) {
    if (op.action == Action::MakeMap || op.action == Action::MakeList || op.action == Action::MakeText) {
      // The new object may move the others: no caller holds one past this point.
      Object made;
      made.id = op.id;
      made.type = op.action == Action::MakeMap ? ObjType::Map
                  : op.action == Action::MakeList ? ObjType::List
                                                  : ObjType::Text;
      if (made.type != ObjType::Map) made.seq = std::make_unique<Sequence>();
      const auto number = static_cast<std::uint32_t>(objects.size());
      if (op.is_map_key) {
        op.made = number + 1;
      } else {
        inserted_objects[index] = number;
      }
      objects.push_back(std::move(made));
    }
    return std::nullopt;
  }

  // ---- local edits ----

  // Whether `n` more local ops still get ids that fit.
  bool counters_left(std::size_t n) const { return max_op < kCounterLimit && n < kCounterLimit - max_op; }

  std::uint32_t new_local_op(Op op) {
    if (pending == 0) {
      pending_deps.clear();
      for (const ChangeHash& h : heads) pending_deps.push_back(change_index.at(h));
      pending_start = max_op + 1;
    }
    op.id = OpId{++max_op, own()};
    const auto index = static_cast<std::uint32_t>(pool.ops.size());
    op_index.emplace(op.id, index);
    pool.ops.push_back(op);
    ++pending;
    return index;
  }

  std::vector<OpId> visible_ids(const SmallOps& candidates) const {
    std::vector<OpId> ids;
    for (std::uint32_t i : list_of(candidates)) {
      if (visible(pool.ops[i])) ids.push_back(pool.ops[i].id);
    }
    return ids;
  }

  // ---- changes ----

  // A change's ops, by id: every change's ops are its actor's consecutive counters.
  std::uint32_t op_of(const StoredChange& change, std::size_t i) const {
    return *op_index.find(OpId{change.start_op + i, change.actor});
  }

  // The hashes of a change's dependencies, ascending; every one must be hashed.
  std::vector<ChangeHash> dep_hashes(const StoredChange& change) const {
    std::vector<ChangeHash> out;
    out.reserve(change.deps.size());
    for (const std::uint32_t d : change.deps) out.push_back(changes[d].hash);
    std::sort(out.begin(), out.end());
    return out;
  }

  Bytes encode_change_chunk(const StoredChange& change) const {
    const std::vector<ChangeHash> deps = dep_hashes(change);
    return crdt::encode_change_chunk(pool, keys, actors, change.actor, change.seq, change.start_op, change.time,
                                     change.message, deps, change.op_count,
                                     [&](std::size_t i) -> const Op& { return pool.ops[op_of(change, i)]; });
  }
  // The same for a change whose ops are the pool's from `first` on, in order (the one being
  // committed): no lookup per op.
  Bytes encode_change_chunk(const StoredChange& change, std::size_t first) const {
    const std::vector<ChangeHash> deps = dep_hashes(change);
    return crdt::encode_change_chunk(pool, keys, actors, change.actor, change.seq, change.start_op, change.time,
                                     change.message, deps, change.op_count,
                                     [&](std::size_t i) -> const Op& { return pool.ops[first + i]; });
  }

  // The chunk of a held change, as it was made (a change is kept in the one encoding that
  // encoding it again gives).
  Bytes change_chunk(const StoredChange& change) const {
    if (!change.bytes.empty()) return change.bytes;
    return encode_change_chunk(change);
  }

  // Computes the hashes a loaded document chunk did not need so far, and checks the heads it
  // stated against them.
  std::optional<std::string> ensure_hashes() {
    if (unhashed == 0) return std::nullopt;
    std::optional<std::string> error;
    for (std::uint32_t k = 0; k < changes.size(); ++k) {
      StoredChange& c = changes[k];
      if (c.hashed && !c.stated) continue;
      const Bytes chunk = encode_change_chunk(c);
      const ChangeHash hash = read_chunk(chunk).chunk->hash;
      if (c.stated) {
        c.stated = false;
        if (hash != c.hash && !error) error = "the document's changes do not match its heads";
        continue;
      }
      c.hash = hash;
      c.hashed = true;
      change_index.emplace(hash, k);
    }
    unhashed = 0;
    return error;
  }

  // Whether the document holds the change; hashes are computed when it might be one of a loaded
  // document's not hashed yet.
  std::optional<std::string> holds(const ChangeHash& hash, bool& held) {
    held = change_index.contains(hash);
    if (held || unhashed == 0) return std::nullopt;
    auto error = ensure_hashes();
    held = change_index.contains(hash);
    return error;
  }

  void register_change(StoredChange change) {
    for (const std::uint32_t d : change.deps) heads.erase(changes[d].hash);
    heads.insert(change.hash);
    auto& seq = last_seq[change.actor];
    seq = std::max(seq, change.seq);
    const auto index = static_cast<std::uint32_t>(changes.size());
    change_index.emplace(change.hash, index);
    changes.push_back(std::move(change));
  }

  // Changes of one actor come one sequence number after another.
  std::optional<std::string> sequence_error(std::uint32_t actor, std::uint64_t seq, const ChangeHash* hash) const {
    if (auto it = last_seq.find(actor); it != last_seq.end() && seq != it->second + 1) {
      return fmt::format("change {} has sequence number {} where {} was expected",
                         hash != nullptr ? hex(*hash) : std::string("of the document"), seq, it->second + 1);
    }
    return std::nullopt;
  }

  // ---- applying decoded changes ----

  // Applies one change of a change chunk; `held` changes are skipped.
  std::optional<std::string> apply_decoded(DecodedChange& decoded, bool saved) {
    if (change_index.contains(decoded.hash)) return std::nullopt;
    // Only a change at or below its actor's last sequence number can be one of a loaded
    // document's changes not hashed yet.
    if (unhashed > 0) {
      auto actor = actor_index.find((*decoded.actors)[decoded.actor]);
      auto last = actor == actor_index.end() ? last_seq.end() : last_seq.find(actor->second);
      if (last != last_seq.end() && decoded.seq <= last->second) {
        bool held = false;
        if (auto error = holds(decoded.hash, held)) return error;
        if (held) return std::nullopt;
      }
    }
    // The chunk's actor numbers, in this document's table.
    std::vector<std::uint32_t> map;
    map.reserve(decoded.actors->size());
    for (const ActorId& a : *decoded.actors) map.push_back(intern(a));
    if (actors.size() >= kActorLimit) return "too many actors";
    if (decoded.start_op >= kCounterLimit || decoded.op_count() > kCounterLimit - decoded.start_op) {
      return std::string(kCounterOutOfRange);
    }
    const auto to_doc = [&](OpId id) { return id.counter == 0 ? OpId{} : OpId{id.counter, map[id.actor]}; };
    StoredChange change;
    change.hash = decoded.hash;
    change.actor = map[decoded.actor];
    change.seq = decoded.seq;
    change.start_op = decoded.start_op;
    change.time = decoded.time;
    change.message = std::move(decoded.message);
    change.bytes = std::move(decoded.bytes);
    change.saved = saved;
    for (const ChangeHash& d : decoded.deps) {
      auto it = change_index.find(d);
      if (it == change_index.end()) return fmt::format("missing dependencies of change {}", hex(change.hash));
      change.deps.push_back(it->second);
    }
    if (auto error = sequence_error(change.actor, change.seq, &change.hash)) return error;
    std::uint64_t counter = change.start_op;
    // The ops join the document's in one block.
    const auto first = static_cast<std::uint32_t>(pool.ops.size());
    const std::size_t count = decoded.op_count();
    const OpPool& from = *decoded.pool;
    reserve_more(pool.ops, count);
    std::vector<OpId> preds;
    for (std::size_t i = 0; i < count; ++i) {
      const Op& source = decoded.op(i);
      Op op = source;
      op.id = OpId{counter++, change.actor};
      op.obj = to_doc(op.obj);
      if (op.is_map_key) {
        op.made = 0;
      } else {
        op.elem = to_doc(op.elem);
      }
      op.has_succ = false;
      op.more_succ = false;
      op.listed = false;
      op.place = kNone;
      preds.clear();
      for (const OpId& p : from.preds_of(source)) preds.push_back(to_doc(p));
      if (!pool.set_preds(op, preds)) return fmt::format("change {}: {}", hex(change.hash), kInsertWithPredecessor);
      const ByteView raw = from.raw_of(source);
      op.raw_at = static_cast<std::uint32_t>(pool.arena.size());
      pool.arena.insert(pool.arena.end(), raw.begin(), raw.end());
      pool.ops.push_back(op);
    }
    change.op_count = static_cast<std::uint32_t>(count);
    for (auto index = first; index < pool.ops.size(); ++index) {
      if (!op_index.emplace(pool.ops[index].id, index)) {
        return fmt::format("change {} repeats an operation id", hex(change.hash));
      }
      if (auto error = apply_op(index)) return fmt::format("change {}: {}", hex(change.hash), *error);
    }
    if (counter > 0) max_op = std::max(max_op, counter - 1);
    register_change(std::move(change));
    return std::nullopt;
  }

  // Takes a document chunk into an empty document without moving its ops: they stay in the
  // chunk's order (objects by id, keys and elements in order, the restored deletions last),
  // which creates every object before its contents, every element before the ops on it and every
  // value before its successors. Hashes the chunk did not state are computed when first needed.
  std::optional<std::string> adopt_document(DecodedDocument& doc, bool saved, bool threads, bool& retry) {
    for (const ActorId& a : *doc.actors) intern(a);  // an empty document numbers them as the chunk
    if (actors.size() >= kActorLimit) return "too many actors";
    pool = std::move(*doc.pool);
    op_index = std::move(doc.index);
    // With room for the objects of the changes that follow: the first would move every object.
    objects.reserve(objects.size() + doc.made + std::max<std::size_t>(64, doc.made / 16));
    changes.reserve(doc.changes.size());
    for (std::uint32_t k = 0; k < doc.changes.size(); ++k) {
      DecodedDocument::Row& row = doc.changes[k];
      if (auto error = sequence_error(row.actor, row.seq, nullptr)) return error;
      StoredChange change;
      change.hashed = false;
      static_cast<ChangeRow&>(change) = std::move(row);
      change.saved = saved;
      last_seq[change.actor] = change.seq;
      if (change.op_count > 0 &&
          (change.start_op >= kCounterLimit || change.op_count > kCounterLimit - change.start_op)) {
        return std::string(kCounterOutOfRange);
      }
      if (change.op_count > 0) max_op = std::max(max_op, change.start_op + change.op_count - 1);
      changes.push_back(std::move(change));
    }
    if (doc.head_rows.empty()) {
      unhashed = changes.size();
      if (auto error = ensure_hashes()) return error;
      std::set<ChangeHash> computed;
      std::vector<bool> depended(changes.size());
      for (const StoredChange& c : changes) {
        for (const std::uint32_t d : c.deps) depended[d] = true;
      }
      for (std::uint32_t k = 0; k < changes.size(); ++k) {
        if (!depended[k]) computed.insert(changes[k].hash);
      }
      if (computed != doc.stated) return "the document's changes do not match its heads";
      heads = std::move(computed);
    } else {
      for (const auto& [row, hash] : doc.head_rows) {
        changes[row].hash = hash;
        changes[row].hashed = true;
        changes[row].stated = true;
        change_index.emplace(hash, row);
      }
      unhashed = changes.size() - doc.head_rows.size();
      heads = doc.stated;
    }
    std::uint32_t from = 0;
    size_successors();
    if (threads && doc.ordered && doc.stored >= kThreadedApplyOps) {
      if (!apply_objects_on_threads(doc)) {
        retry = true;  // a fault somewhere: the caller loads again on one thread, for its exact error
        return "operation does not fit the document";
      }
      from = static_cast<std::uint32_t>(doc.stored);
    }
    for (std::uint32_t index = from; index < pool.ops.size(); ++index) {
      if (pool.ops[index].insert) reserve_run(index, last_object, static_cast<std::uint32_t>(pool.ops.size()));
      if (auto error = apply_op(index)) return fmt::format("operation {}: {}", pool.ops[index].id.counter(), *error);
    }
    return std::nullopt;
  }

  // Below this many ops one thread applies them all.
  static constexpr std::size_t kThreadedApplyOps = std::size_t{1} << 16;

  // Applies a loaded document chunk's stored ops with each object's run of ops on one of a few
  // threads. Every object is made first, in the order one thread would make them, so objects are
  // numbered the same; each run then touches only its own object, its own ops and (under
  // `shared`) the lists of keys and elements with more than one op. The restored deletions, which
  // reach across objects, are left to the caller. False when any op does not fit: then the state
  // is not usable, and the caller must apply the ops again on one thread to name the fault.
  bool apply_objects_on_threads(const DecodedDocument& doc) {
    const std::size_t runs = doc.runs.size(), makes = doc.makes.size();
    const unsigned workers =
        static_cast<unsigned>(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
    // Runs on `workers` threads (this one among them) `work(w)` for each w below `workers`.
    const auto on_threads = [&](const auto& work) {
      std::vector<std::thread> started;
      for (unsigned w = 1; w < workers; ++w) {
        try {
          started.emplace_back(work, w);
        } catch (const std::system_error&) {
          work(w);  // no thread to be had: here, then
        }
      }
      work(0);
      for (std::thread& t : started) t.join();
    };
    // The objects, numbered in the order of their make ops (as one thread applying the ops in
    // order would number them), are made first: a run may belong to an object another thread
    // makes.
    const std::size_t first_object = objects.size();
    objects.resize(first_object + makes);
    // The make ops that are not map keys' (inserts, nearly all), by thread: the ops are far apart,
    // and reading them again here would cost a cache miss each.
    std::vector<std::vector<std::size_t>> inserts(workers);
    on_threads([&](unsigned w) {
      for (std::size_t k = makes * w / workers; k < makes * (w + 1) / workers; ++k) {
        Op& op = pool.ops[doc.makes[k]];
        Object& made = objects[first_object + k];
        made.id = op.id;
        made.type = op.action == Action::MakeMap ? ObjType::Map
                    : op.action == Action::MakeList ? ObjType::List
                                                    : ObjType::Text;
        if (made.type != ObjType::Map) made.seq = std::make_unique<Sequence>();
        if (op.is_map_key) {
          op.made = static_cast<std::uint32_t>(first_object + k + 1);
        } else {
          inserts[w].push_back(k);
        }
      }
    });
    for (const std::vector<std::size_t>& made : inserts) {
      for (const std::size_t k : made) inserted_objects[doc.makes[k]] = static_cast<std::uint32_t>(first_object + k);
    }
    // Runs cut into `workers` spans of about equal ops.
    std::vector<std::size_t> cut{0};
    for (unsigned w = 1; w < workers; ++w) {
      const std::size_t goal = doc.stored * w / workers;
      std::size_t r = static_cast<std::size_t>(
          std::lower_bound(doc.runs.begin(), doc.runs.end(), static_cast<std::uint32_t>(goal)) - doc.runs.begin());
      cut.push_back(std::max(r, cut.back()));
    }
    cut.push_back(runs);
    std::atomic<bool> failed{false};
    std::mutex lists_lock;
    shared = &lists_lock;
    on_threads([&](unsigned w) {
      for (std::size_t r = cut[w]; r < cut[w + 1] && !failed.load(std::memory_order_relaxed); ++r) {
        const std::uint32_t begin = doc.runs[r];
        const std::uint32_t end = r + 1 < runs ? doc.runs[r + 1] : static_cast<std::uint32_t>(doc.stored);
        const ObjId id = pool.ops[begin].obj;
        // The object's number from its make op's place among the make ops (its make op belongs
        // to another run, which another thread may be applying). An object made by a later op
        // does not exist yet for one thread applying ops in order.
        std::uint32_t number = 0;
        if (id.counter != 0) {
          const auto made = op_index.find(id);
          const auto at = made ? std::lower_bound(doc.makes.begin(), doc.makes.end(), *made) : doc.makes.end();
          if (at == doc.makes.end() || *at != *made || *made >= begin) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
          number = static_cast<std::uint32_t>(first_object + static_cast<std::size_t>(at - doc.makes.begin()));
        }
        Object& o = objects[number];
        if (plain_chain(o, begin, end)) {
          o.seq->pending_begin = begin;
          o.seq->pending_end = end;
          continue;
        }
        ObjectCache target;
        target.id = id;
        target.number = number;
        target.low = begin;
        target.high = end;
        for (std::uint32_t index = begin; index < end; ++index) {
          if (pool.ops[index].insert) reserve_run(index, target, end);
          if (apply_op(index, target, false)) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    });
    shared = nullptr;
    return !failed.load();
  }

  // A loaded sequence's inserts come as one run per sequence: its first sizes the sequence's
  // block for the run at once.
  void reserve_run(std::uint32_t index, ObjectCache& cache, std::uint32_t end) {
    const Op& first = pool.ops[index];
    if (index > 0 && pool.ops[index - 1].obj == first.obj) return;
    Object* o = object(first.obj, cache);
    if (o == nullptr || !o->seq || o->seq->blocks.size() != 1 || !o->seq->blocks[0].elements.empty()) return;
    std::size_t n = 1;
    while (n <= kBlockMax && index + n < end && pool.ops[index + n].insert &&
           pool.ops[index + n].obj == first.obj) {
      ++n;
    }
    o->seq->blocks[0].elements.reserve(n);
  }

  // Applies changes whose dependencies are held, waiting for the others; fails for a change whose
  // dependencies never arrive.
  std::optional<std::string> apply_all(std::vector<DecodedChange>& incoming, bool saved) {
    std::deque<DecodedChange*> waiting;
    std::unordered_set<ChangeHash, HashKey> arriving;
    std::size_t total = pool.ops.size();
    for (auto& c : incoming) {
      waiting.push_back(&c);
      arriving.insert(c.hash);
      total += c.op_count();
    }
    if (incoming.size() > 1) pool.ops.reserve(total);
    bool progress = true;
    while (!waiting.empty() && progress) {
      progress = false;
      for (std::size_t n = waiting.size(); n-- > 0;) {
        DecodedChange* c = waiting.front();
        waiting.pop_front();
        bool ready = true;
        for (const ChangeHash& d : c->deps) {
          if (change_index.contains(d)) continue;
          // A dependency that is neither arriving nor hashed may be a loaded change not hashed yet.
          bool held = false;
          if (!arriving.contains(d)) {
            if (auto error = holds(d, held)) return error;
          }
          if (!held) {
            ready = false;
            break;
          }
        }
        if (!ready) {
          waiting.push_back(c);
          continue;
        }
        if (auto error = apply_decoded(*c, saved)) return error;
        progress = true;
      }
    }
    if (!waiting.empty()) return fmt::format("missing dependencies of change {}", hex(waiting.front()->hash));
    return std::nullopt;
  }
};

namespace {

using State = Document::State;

void random_actor(ActorId& actor) {
  actor.resize(16);
  std::size_t filled = 0;
  while (filled < actor.size()) {
    const ssize_t got = getrandom(actor.data() + filled, actor.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

// ---- decoding change and document chunks ----

std::optional<std::string> read_actor(Reader& in, ActorId& actor) {
  auto size = in.uleb();
  if (!size) return "truncated actor id";
  auto bytes = in.take(*size);
  if (!bytes) return "truncated actor id";
  actor.assign(bytes->begin(), bytes->end());
  return std::nullopt;
}

// How many values the columns of a chunk may decode to: generous for real documents, whose runs
// rarely pass a thousand values per byte, yet bounded for a forged run count.
std::size_t value_limit(std::size_t input_bytes) { return std::max<std::size_t>(std::size_t{1} << 22, input_bytes * 1024); }

// Reads operations from their columns one at a time, nothing decoded ahead; the group columns are
// the preds of a change or the succs of a document (kept as the op's preds either way). The value
// column becomes the pool's arena, and map keys enter the document's key table.
// What one pass of the decoder notes about a document's ops, so that no later pass has to visit
// every op for it.
struct OpStats {
  std::vector<std::uint64_t> low, high, seen;  // by actor: the counters of ids
  std::vector<std::uint32_t> grouped;          // the ops with successors
  std::size_t made = 0;                        // make ops
  // Where each object's ops begin, and the make ops, when the batch reader read the ops: with
  // `ordered`, the objects' ids ascend from one run to the next, so no object has two runs.
  std::vector<std::uint32_t> runs, makes;
  bool ordered = false;
  void note(const OpId& id) {
    low[id.actor] = std::min(low[id.actor], id.counter);
    high[id.actor] = std::max(high[id.actor], id.counter);
    ++seen[id.actor];
  }
};

// Interns the keys of an operation column, remembering recent ones by a cheap hash: the few keys
// of every entry map repeat through the column, and the table's own hash would run over each of
// them every time.
class RecentKeys {
 public:
  explicit RecentKeys(KeyTable& keys) : keys_(keys) {}

  std::uint32_t intern(std::string_view key) {
    const std::size_t h =
        key.empty() ? 0
                    : (key.size() * 131 + static_cast<unsigned char>(key.back()) * 7 +
                       static_cast<unsigned char>(key[key.size() / 2])) & 63;
    CachedKey& cached = cache_[h];
    if (cached.number != kNone && cached.name == key) return cached.number;
    const std::uint32_t number = keys_.intern(key);
    cached = CachedKey{keys_.name(number), number};
    return number;
  }

 private:
  struct CachedKey {
    std::string_view name;
    std::uint32_t number = kNone;
  };
  KeyTable& keys_;
  std::array<CachedKey, 64> cache_{};
};

class OpDecoder {
 public:
  OpDecoder(OpPool& pool, KeyTable& keys, OpStats* stats) : pool_(pool), keys_(keys), stats_(stats) {}

  // Checks the column set; an error text when it holds a column the format does not define.
  std::optional<std::string> open(ColumnSet& set, bool document, std::size_t actor_count, std::size_t limit) {
    const std::set<std::uint32_t> known = document
        ? std::set<std::uint32_t>{col::kObjActor, col::kObjCtr, col::kKeyActor, col::kKeyCtr, col::kKeyStr,
                                  col::kIdActor, col::kIdCtr, col::kInsert, col::kAction, col::kValMeta,
                                  col::kValRaw, col::kSuccGroup, col::kSuccActor, col::kSuccCtr}
        : std::set<std::uint32_t>{col::kObjActor, col::kObjCtr, col::kKeyActor, col::kKeyCtr, col::kKeyStr,
                                  col::kInsert, col::kAction, col::kValMeta, col::kValRaw, col::kPredGroup,
                                  col::kPredActor, col::kPredCtr};
    for (const auto& [spec, data] : set.columns) {
      if (!known.contains(spec) && !data.empty()) return fmt::format("unsupported operation column {}", spec);
    }
    const auto column = [&](std::uint32_t spec) -> ByteView {
      const Bytes* data = set.find(spec);
      return data == nullptr ? ByteView{} : ByteView(*data);
    };
    document_ = document;
    actor_count_ = actor_count;
    limit_ = limit;
    obj_actor_ = RleDecoder<std::uint64_t>(column(col::kObjActor));
    obj_ctr_ = RleDecoder<std::uint64_t>(column(col::kObjCtr));
    key_actor_ = RleDecoder<std::uint64_t>(column(col::kKeyActor));
    key_ctr_ = DeltaDecoder(column(col::kKeyCtr));
    key_str_ = RleDecoder<std::string_view>(column(col::kKeyStr));
    id_actor_ = RleDecoder<std::uint64_t>(column(col::kIdActor));
    id_ctr_ = DeltaDecoder(column(col::kIdCtr));
    insert_ = BoolDecoder(column(col::kInsert));
    action_ = RleDecoder<std::uint64_t>(column(col::kAction));
    action_present_ = !column(col::kAction).empty();
    meta_ = RleDecoder<std::uint64_t>(column(col::kValMeta));
    if (auto it = set.columns.find(col::kValRaw); it != set.columns.end()) {
      if (it->second.size() > 0xffffffffu) return "value column too long";
      pool_.arena = std::move(it->second);
      set.columns.erase(it);
    }
    raw_ = ByteView(pool_.arena);
    group_ = RleDecoder<std::uint64_t>(column(document ? col::kSuccGroup : col::kPredGroup));
    group_actor_ = RleDecoder<std::uint64_t>(column(document ? col::kSuccActor : col::kPredActor));
    group_ctr_ = DeltaDecoder(column(document ? col::kSuccCtr : col::kPredCtr));
    return std::nullopt;
  }

  // Reads the next operation into `op`: true when one was read, false at the end of the
  // operations or on an error (then `error` is set). Actors are numbered as in the chunk; a
  // document's op gets its id.
  bool next(Op& op, std::optional<std::string>& error) {
    std::optional<std::uint64_t> action;
    if (!action_present_ || !action_.next(action)) {
      if (action_.failed()) error = "malformed operation column";
      return false;
    }
    if (++count_ > limit_) {
      error = "too many operations";
      return false;
    }
    error = read(op, action);
    return !error;
  }

  // After the last operation: every column was read to its end.
  std::optional<std::string> finish() const {
    if (!obj_actor_.finished() || !obj_ctr_.finished() || !key_actor_.finished() || !key_ctr_.finished() ||
        !key_str_.finished() || !insert_.finished() || !meta_.finished() || !group_.finished() ||
        (document_ && (!id_actor_.finished() || !id_ctr_.finished()))) {
      return "a column does not cover every operation";
    }
    if (!group_actor_.finished() || !group_ctr_.finished()) return "group columns disagree";
    return std::nullopt;
  }

 private:
  template <class D, class T>
  static bool take(D& decoder, T& out) {
    return decoder.next(out);
  }

  std::optional<std::uint32_t> actor(const std::optional<std::uint64_t>& index) const {
    if (!index || *index >= actor_count_) return std::nullopt;
    return static_cast<std::uint32_t>(*index);
  }

  std::optional<std::string> read(Op& op, const std::optional<std::uint64_t>& action_value) {
    std::optional<std::uint64_t> obj_actor, obj_ctr, key_actor, meta, group;
    std::optional<std::int64_t> key_ctr;
    std::optional<std::string_view> key_str;
    bool insert = false;
    if (!take(obj_actor_, obj_actor) || !take(obj_ctr_, obj_ctr) || !take(key_actor_, key_actor) ||
        !take(key_ctr_, key_ctr) || !take(key_str_, key_str) || !take(insert_, insert) || !take(meta_, meta) ||
        !take(group_, group)) {
      return "a column does not cover every operation";
    }
    if (obj_ctr) {
      auto a = actor(obj_actor);
      if (!a || *obj_ctr == 0) return "malformed object id";
      if (*obj_ctr >= kCounterLimit) return std::string(kCounterOutOfRange);
      op.obj = OpId{*obj_ctr, *a};
    } else if (obj_actor) {
      return "object actor without counter";
    }
    if (key_str) {
      op.is_map_key = true;
      op.key = keys_.intern(*key_str);
    } else {
      op.is_map_key = false;
      if (!key_ctr || *key_ctr < 0) return "operation without key";
      const auto counter = static_cast<std::uint64_t>(*key_ctr);
      if (counter != 0) {
        auto a = actor(key_actor);
        if (!a) return "malformed element id";
        if (counter >= kCounterLimit) return std::string(kCounterOutOfRange);
        op.elem = OpId{counter, *a};
      }
    }
    op.insert = insert;
    const std::uint64_t action = action_value.value_or(~std::uint64_t{0});
    if (action > static_cast<std::uint64_t>(Action::MakeText)) {
      return fmt::format("unsupported operation kind {}", action);
    }
    op.action = static_cast<Action>(action);
    if (op.insert && op.is_map_key) return "insert into a map";
    const std::uint64_t m = meta.value_or(0);
    const std::uint64_t length = m >> 4;
    if (length > raw_.size() - raw_pos_ || m > 0xffffffffu) return "value is longer than the value column";
    if (!valid_value(m, raw_.subspan(raw_pos_, length))) return "unsupported or malformed value";
    op.raw_at = static_cast<std::uint32_t>(raw_pos_);
    op.meta = static_cast<std::uint32_t>(m);
    raw_pos_ += length;
    const std::uint64_t n = group.value_or(0);
    if (n > 0xffff) return "malformed group";
    if (n > 0 && !document_ && op.insert) return std::string(kInsertWithPredecessor);
    // A document's groups name successors, kept in the predecessors' room until they are turned
    // round; an insert's place is set again before it is applied.
    if (n > 0) op.pred_at = static_cast<std::uint32_t>(pool_.preds.size());
    op.pred_count = static_cast<std::uint16_t>(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      std::optional<std::uint64_t> a_index;
      std::optional<std::int64_t> counter;
      if (!take(group_actor_, a_index) || !take(group_ctr_, counter)) return "group columns disagree";
      auto a = actor(a_index);
      if (!a || !counter || *counter <= 0) return "malformed group";
      if (static_cast<std::uint64_t>(*counter) >= kCounterLimit) return std::string(kCounterOutOfRange);
      pool_.preds.push_back(OpId{static_cast<std::uint64_t>(*counter), *a});
    }
    if (document_) {
      std::optional<std::uint64_t> id_actor;
      std::optional<std::int64_t> id_ctr;
      if (!take(id_actor_, id_actor) || !take(id_ctr_, id_ctr)) return "a column does not cover every operation";
      if (!id_actor || *id_actor >= actor_count_ || !id_ctr || *id_ctr <= 0) return "operation without id";
      if (static_cast<std::uint64_t>(*id_ctr) >= kCounterLimit) return std::string(kCounterOutOfRange);
      op.id = OpId{static_cast<std::uint64_t>(*id_ctr), static_cast<std::uint32_t>(*id_actor)};
      if (stats_ != nullptr) {
        stats_->note(op.id);
        if (n > 0) stats_->grouped.push_back(static_cast<std::uint32_t>(count_ - 1));
        stats_->made += op.action == Action::MakeMap || op.action == Action::MakeList || op.action == Action::MakeText;
      }
    }
    return std::nullopt;
  }

  OpPool& pool_;
  RecentKeys keys_;
  OpStats* stats_;
  bool document_ = false;
  std::size_t actor_count_ = 0;
  std::size_t limit_ = 0;
  std::size_t count_ = 0;
  RleDecoder<std::uint64_t> obj_actor_, obj_ctr_, key_actor_, id_actor_, action_, meta_, group_, group_actor_;
  DeltaDecoder key_ctr_, id_ctr_, group_ctr_;
  RleDecoder<std::string_view> key_str_;
  BoolDecoder insert_;
  bool action_present_ = false;
  ByteView raw_;
  std::size_t raw_pos_ = 0;
};

// Reads the operations of a column set as `OpDecoder` does, but a batch at a time: each column
// gives a batch of values a run at a time (a text's characters share their object, action and
// value type, and count up their ids and keys), and the ops are then made from the batches in one
// pass. A large set is cut into ranges of ops, each read on a thread of its own: a first pass over
// the columns (a column to a thread, its runs passed over without their values) finds where each
// range starts in every column. Each range's map keys are read first, into a table of the range's
// own; those tables then enter the document's in range order, so that the keys are numbered as one
// reader would number them. It reads only well-formed columns: for anything `OpDecoder` would
// refuse it gives false, and the caller reads the columns again with `OpDecoder` for its exact
// error.
class BatchOpDecoder {
 public:
  BatchOpDecoder(OpPool& pool, KeyTable& keys, OpStats* stats) : pool_(pool), keys_(keys), stats_(stats) {}

  // Reads `count` operations (the length of the action column); the value column is already the
  // pool's arena.
  bool run(const ColumnSet& set, bool document, std::size_t actor_count, std::size_t count, std::size_t limit) {
    for (const auto& [spec, data] : set.columns) {
      if (data.empty()) continue;
      switch (spec) {
        case col::kObjActor: case col::kObjCtr: case col::kKeyActor: case col::kKeyCtr: case col::kKeyStr:
        case col::kInsert: case col::kAction: case col::kValMeta: case col::kValRaw:
          break;
        case col::kIdActor: case col::kIdCtr: case col::kSuccGroup: case col::kSuccActor: case col::kSuccCtr:
          if (!document) return false;
          break;
        case col::kPredGroup: case col::kPredActor: case col::kPredCtr:
          if (document) return false;
          break;
        default:
          return false;
      }
    }
    const auto column = [&](std::uint32_t spec) -> ByteView {
      const Bytes* data = set.find(spec);
      return data == nullptr ? ByteView{} : ByteView(*data);
    };
    document_ = document;
    actor_count_ = actor_count;
    const unsigned workers = count >= kThreadedOps ? worker_count() : 1;
    std::vector<Range> ranges(workers);
    for (unsigned w = 0; w < workers; ++w) {
      ranges[w].begin = count * w / workers;
      ranges[w].end = count * (w + 1) / workers;
    }
    Range& first = ranges.front();
    first.columns = Columns{RleDecoder<std::uint64_t>(column(col::kObjActor)),
                            RleDecoder<std::uint64_t>(column(col::kObjCtr)),
                            RleDecoder<std::uint64_t>(column(col::kKeyActor)),
                            RleDecoder<std::uint64_t>(column(col::kIdActor)),
                            RleDecoder<std::uint64_t>(column(col::kAction)),
                            RleDecoder<std::uint64_t>(column(col::kValMeta)),
                            RleDecoder<std::uint64_t>(column(document ? col::kSuccGroup : col::kPredGroup)),
                            DeltaDecoder(column(col::kKeyCtr)),
                            DeltaDecoder(column(col::kIdCtr)),
                            BoolDecoder(column(col::kInsert)),
                            document};
    first.group_actor = RleDecoder<std::uint64_t>(column(document ? col::kSuccActor : col::kPredActor));
    first.group_ctr = DeltaDecoder(column(document ? col::kSuccCtr : col::kPredCtr));
    first.keys = RleDecoder<std::string_view>(column(col::kKeyStr));
    for (Range& r : ranges) r.columns.document = document;
    if (!find_starts(ranges, count, limit, workers)) return false;
    std::size_t local_keys = keys_.size();
    for (std::size_t w = 1; w < ranges.size(); ++w) local_keys += ranges[w].local_keys->size();
    keys_.reserve(local_keys);
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      Range& r = ranges[w];
      const KeyTable& local = *r.local_keys;
      r.key_numbers.resize(local.size());
      for (std::uint32_t k = 0; k < r.key_numbers.size(); ++k) r.key_numbers[k] = keys_.intern(local.name(k), local.hash_of(k));
    }

    ops_base_ = pool_.ops.size();
    preds_base_ = pool_.preds.size();
    pool_.ops.resize_for_overwrite(ops_base_ + count);
    pool_.preds.resize(preds_base_ + total_preds_);
    run_on_threads(workers, [&](unsigned w) { ranges[w].ok = read_range(ranges[w]); });

    for (const Range& r : ranges) {
      if (!r.ok) return false;
    }
    const Range& last = ranges.back();
    if (!last.columns.finished() || !last.group_actor.finished() || !last.group_ctr.finished()) return false;
    if (stats_ != nullptr && document) {
      bool ordered = true;
      for (std::size_t w = 0; w < ranges.size(); ++w) {
        const Range& r = ranges[w];
        for (std::size_t a = 0; a < actor_count; ++a) {
          stats_->low[a] = std::min(stats_->low[a], r.stats.low[a]);
          stats_->high[a] = std::max(stats_->high[a], r.stats.high[a]);
          stats_->seen[a] += r.stats.seen[a];
        }
        stats_->grouped.insert(stats_->grouped.end(), r.stats.grouped.begin(), r.stats.grouped.end());
        stats_->made += r.stats.made;
        stats_->makes.insert(stats_->makes.end(), r.stats.makes.begin(), r.stats.makes.end());
        auto runs = r.stats.runs.begin();
        if (w > 0) {
          // A range may start inside the last object of the one before.
          const Range& before = ranges[w - 1];
          if (r.first_obj == before.last_obj) {
            ++runs;
          } else if (!id_less(before.last_obj, r.first_obj)) {
            ordered = false;
          }
        }
        stats_->runs.insert(stats_->runs.end(), runs, r.stats.runs.end());
        ordered = ordered && r.ordered;
      }
      stats_->ordered = ordered;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBatch = 1024;
  // Below this many ops one thread reads them all.
  static constexpr std::size_t kThreadedOps = std::size_t{1} << 16;
  // Nulls in the batches: no value the exact reader would take can equal them.
  static constexpr std::uint64_t kNullUint = ~std::uint64_t{0};
  static constexpr std::int64_t kNullInt = std::numeric_limits<std::int64_t>::min();

  // The decoders of every column but the map keys' (read ahead) and the group's actors and
  // counters (which go with the ops).
  struct Columns {
    RleDecoder<std::uint64_t> obj_actor, obj_ctr, key_actor, id_actor, action, meta, group;
    DeltaDecoder key_ctr, id_ctr;
    BoolDecoder insert;
    bool document = false;
    bool finished() const {
      return obj_actor.finished() && obj_ctr.finished() && key_actor.finished() && key_ctr.finished() &&
             insert.finished() && meta.finished() && group.finished() &&
             (!document || (id_actor.finished() && id_ctr.finished())) && action.finished();
    }
  };

  // One batch of column values, nulls as kNullUint or kNullInt.
  struct Batch {
    std::array<std::uint64_t, kBatch> obj_actor, obj_ctr, key_actor, id_actor, action, meta, group;
    std::array<std::int64_t, kBatch> key_ctr, id_ctr;
    std::array<std::uint32_t, kBatch> key_num;
    std::array<std::uint8_t, kBatch> insert;
  };

  // The ops up to `end` (from the one before's end) have the map key `number` (of the range's own
  // table until the range is read), kNone for none.
  struct KeyRun {
    std::uint64_t end = 0;
    std::uint32_t number = kNone;
  };

  // A range of ops [begin, end), with every decoder where the range starts, and what reading it
  // found.
  struct Range {
    std::size_t begin = 0, end = 0;
    Columns columns;
    RleDecoder<std::uint64_t> group_actor;
    DeltaDecoder group_ctr;
    RleDecoder<std::string_view> keys;
    std::vector<KeyRun> key_runs;
    std::unique_ptr<KeyTable> local_keys;  // the first range's keys go to the document's table
    std::vector<std::uint32_t> key_numbers;  // the local keys' numbers in the document's table
    std::size_t raw_pos = 0;   // in the value column
    std::size_t pred_pos = 0, pred_end = 0;  // the range's part of the group columns' values
    OpStats stats;
    bool ordered = true;  // object ids ascend from run to run within the range
    PackedId first_obj, last_obj;
    bool ok = false;
  };

  static bool id_less(const PackedId& a, const PackedId& b) {
    return a.counter() < b.counter() || (a.counter() == b.counter() && a.actor() < b.actor());
  }

  // Passes over the next `n` values of a run-length column, `each(value, count)` seeing each
  // run; false for a column that ends too soon or a run `each` refuses.
  template <class Each>
  static bool skip(RleDecoder<std::uint64_t>& d, std::uint64_t n, const Each& each) {
    std::optional<std::uint64_t> v;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n; i += count) {
      if (!d.next_run(v, count, n - i) || !each(v, count)) return false;
    }
    return true;
  }
  static bool skip(RleDecoder<std::uint64_t>& d, std::uint64_t n) {
    return skip(d, n, [](const std::optional<std::uint64_t>&, std::uint64_t) { return true; });
  }
  static bool skip(BoolDecoder& d, std::uint64_t n) {
    bool v = false;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n; i += count) {
      if (!d.next_run(v, count, n - i)) return false;
    }
    return true;
  }
  static bool skip(DeltaDecoder& d, std::uint64_t n) { return d.skip(n); }
  static bool skip(RleDecoder<std::string_view>& d, std::uint64_t n) {
    std::optional<std::string_view> v;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n; i += count) {
      if (!d.next_run(v, count, n - i)) return false;
    }
    return true;
  }

  // Copies the first range's decoder that `at` names to every later range's start.
  template <class At>
  static bool place(std::vector<Range>& ranges, const At& at) {
    auto d = at(ranges.front());
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      if (!skip(d, ranges[w].begin - ranges[w - 1].begin)) return false;
      at(ranges[w]) = d;
    }
    return true;
  }

  // The map keys of the range's ops into its key runs, interned in op order: the first range's in
  // the document's table, the others' in tables of their own.
  bool read_keys(Range& r, bool first, bool last) {
    if (!first) r.local_keys = std::make_unique<KeyTable>();
    RecentKeys recent(first ? keys_ : *r.local_keys);
    std::optional<std::string_view> v;
    std::uint64_t run = 0;
    for (std::uint64_t done = r.begin; done < r.end;) {
      if (!r.keys.next_run(v, run, r.end - done)) return false;
      done += run;
      const std::uint32_t number = v ? recent.intern(*v) : kNone;
      if (!r.key_runs.empty() && r.key_runs.back().number == number) {
        r.key_runs.back().end = done;
      } else {
        r.key_runs.push_back(KeyRun{done, number});
      }
    }
    return !last || r.keys.finished();
  }

  // The value column's position at each range's start.
  bool place_values(std::vector<Range>& ranges) {
    RleDecoder<std::uint64_t> d = ranges.front().columns.meta;
    std::uint64_t raw = ranges.front().raw_pos;
    const auto each = [&](const std::optional<std::uint64_t>& v, std::uint64_t n) {
      if (!v) return true;
      if (*v > 0xffffffffu) return false;
      // Within the value column, without overflow: a run's count is never trusted.
      const std::uint64_t length = *v >> 4;
      if (length != 0 && n > (pool_.arena.size() - raw) / length) return false;
      raw += length * n;
      return true;
    };
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      if (!skip(d, ranges[w].begin - ranges[w - 1].begin, each)) return false;
      ranges[w].columns.meta = d;
      ranges[w].raw_pos = static_cast<std::size_t>(raw);
    }
    return true;
  }

  // The group columns at each range's start, and their length.
  bool place_groups(std::vector<Range>& ranges, std::size_t count, std::size_t limit) {
    RleDecoder<std::uint64_t> d = ranges.front().columns.group;
    std::uint64_t preds = 0;
    const auto each = [&](const std::optional<std::uint64_t>& v, std::uint64_t n) {
      if (!v) return true;
      if (*v > 0xffff) return false;
      preds += *v * n;
      return preds <= limit;
    };
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      if (!skip(d, ranges[w].begin - ranges[w - 1].begin, each)) return false;
      ranges[w].columns.group = d;
      ranges[w].pred_pos = static_cast<std::size_t>(preds);
    }
    if (!skip(d, count - ranges.back().begin, each)) return false;
    total_preds_ = static_cast<std::size_t>(preds);
    for (std::size_t w = 0; w < ranges.size(); ++w) {
      ranges[w].pred_end = w + 1 < ranges.size() ? ranges[w + 1].pred_pos : total_preds_;
    }
    RleDecoder<std::uint64_t> actors = ranges.front().group_actor;
    DeltaDecoder counters = ranges.front().group_ctr;
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      const std::size_t n = ranges[w].pred_pos - ranges[w - 1].pred_pos;
      if (!skip(actors, n) || !skip(counters, n)) return false;
      ranges[w].group_actor = actors;
      ranges[w].group_ctr = counters;
    }
    return true;
  }

  // Where each range starts in every column, on up to `workers` threads, a column to a thread;
  // then, as soon as the key column's starts are known, each range's keys.
  bool find_starts(std::vector<Range>& ranges, std::size_t count, std::size_t limit, unsigned workers) {
    constexpr std::size_t kColumns = 11;
    const auto task = [&](std::size_t t) -> bool {
      if (t >= kColumns) {
        const std::size_t w = t - kColumns;
        return read_keys(ranges[w], w == 0, w + 1 == ranges.size());
      }
      switch (t) {
        case 0: return place(ranges, [](Range& r) -> auto& { return r.keys; });
        case 1: return place_groups(ranges, count, limit);
        case 2: return place_values(ranges);
        case 3: return place(ranges, [](Range& r) -> auto& { return r.columns.obj_actor; });
        case 4: return place(ranges, [](Range& r) -> auto& { return r.columns.obj_ctr; });
        case 5: return place(ranges, [](Range& r) -> auto& { return r.columns.key_actor; });
        case 6: return place(ranges, [](Range& r) -> auto& { return r.columns.key_ctr; });
        case 7: return place(ranges, [](Range& r) -> auto& { return r.columns.id_actor; });
        case 8: return place(ranges, [](Range& r) -> auto& { return r.columns.id_ctr; });
        case 9: return place(ranges, [](Range& r) -> auto& { return r.columns.insert; });
        case 10: return place(ranges, [](Range& r) -> auto& { return r.columns.action; });
        default: return true;
      }
    };
    // With one range only the groups' length is needed of the columns.
    std::vector<std::size_t> tasks{0, 1};
    if (ranges.size() > 1) {
      for (std::size_t t = 2; t < kColumns; ++t) tasks.push_back(t);
    }
    for (std::size_t w = 0; w < ranges.size(); ++w) tasks.push_back(kColumns + w);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    // Task 0, the key column's starts, is taken first and waits for nothing: the key tasks wait
    // for it.
    std::atomic<int> keys_placed{0};  // 1 done, -1 failed
    run_on_threads(workers, [&](unsigned) {
      for (std::size_t i; ok.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < tasks.size();) {
        const std::size_t t = tasks[i];
        if (t >= kColumns) {
          keys_placed.wait(0);
          if (keys_placed.load() < 0) break;
        }
        const bool done = task(t);
        if (t == 0) {
          keys_placed.store(done ? 1 : -1);
          keys_placed.notify_all();
        }
        if (!done) ok.store(false, std::memory_order_relaxed);
      }
    });
    return ok.load();
  }

  bool read_range(Range& r) {
    if (stats_ != nullptr && document_) {
      r.stats.low.assign(actor_count_, ~std::uint64_t{0});
      r.stats.high.assign(actor_count_, 0);
      r.stats.seen.assign(actor_count_, 0);
    }
    const auto batch = std::make_unique<Batch>();
    const ByteView raw(pool_.arena);
    std::size_t raw_pos = r.raw_pos;
    std::size_t pred = preds_base_ + r.pred_pos;
    const std::size_t preds_end = preds_base_ + total_preds_;
    if (!r.key_numbers.empty()) {
      for (KeyRun& k : r.key_runs) {
        if (k.number != kNone) k.number = r.key_numbers[k.number];
      }
    }
    const std::vector<KeyRun>& key_runs = r.key_runs;
    std::size_t key_run = 0;
    PackedId last_obj;
    bool ordered = true;
    const std::size_t actor_count = actor_count_;
    for (std::size_t done = r.begin; done < r.end;) {
      const std::size_t n = std::min(kBatch, r.end - done);
      if (!fill_batch(r.columns, *batch, n)) return false;
      Batch& in = *batch;
      for (std::size_t i = 0; i < n;) {
        if (key_run >= key_runs.size()) return false;
        const KeyRun& k = key_runs[key_run];
        const std::size_t take = std::min<std::uint64_t>(k.end - (done + i), n - i);
        std::fill_n(in.key_num.data() + i, take, k.number);
        i += take;
        if (done + i == k.end) ++key_run;
      }
      for (std::size_t i = 0; i < n; ++i) {
        Op op;
        if (in.obj_ctr[i] != kNullUint) {
          if (in.obj_actor[i] >= actor_count || in.obj_ctr[i] == 0 || in.obj_ctr[i] >= kCounterLimit) return false;
          op.obj = OpId{in.obj_ctr[i], static_cast<std::uint32_t>(in.obj_actor[i])};
        } else if (in.obj_actor[i] != kNullUint) {
          return false;
        }
        if (in.key_num[i] != kNone) {
          op.key = in.key_num[i];
        } else {
          op.is_map_key = false;
          const std::int64_t counter = in.key_ctr[i];
          if (counter == kNullInt || counter < 0) return false;
          if (counter != 0) {
            if (in.key_actor[i] >= actor_count || static_cast<std::uint64_t>(counter) >= kCounterLimit) return false;
            op.elem = OpId{static_cast<std::uint64_t>(counter), static_cast<std::uint32_t>(in.key_actor[i])};
          }
        }
        op.insert = in.insert[i] != 0;
        if (in.action[i] > static_cast<std::uint64_t>(Action::MakeText)) return false;  // null included
        op.action = static_cast<Action>(in.action[i]);
        if (op.insert && op.is_map_key) return false;
        const std::uint64_t m = in.meta[i] == kNullUint ? 0 : in.meta[i];
        const std::uint64_t length = m >> 4;
        if (length > raw.size() - raw_pos || m > 0xffffffffu) return false;
        if (!valid_value(m, raw.subspan(raw_pos, length))) return false;
        op.raw_at = static_cast<std::uint32_t>(raw_pos);
        op.meta = static_cast<std::uint32_t>(m);
        raw_pos += length;
        const std::uint64_t preds = in.group[i] == kNullUint ? 0 : in.group[i];
        if (preds > 0) {
          if (preds > 0xffff || preds > preds_end - pred || (!document_ && op.insert)) return false;
          op.pred_at = static_cast<std::uint32_t>(pred);
          op.pred_count = static_cast<std::uint16_t>(preds);
          for (std::uint64_t k = 0; k < preds; ++k) {
            std::optional<std::uint64_t> a;
            std::optional<std::int64_t> c;
            if (!r.group_actor.next(a) || !r.group_ctr.next(c)) return false;
            if (!a || *a >= actor_count || !c || *c <= 0 || static_cast<std::uint64_t>(*c) >= kCounterLimit) {
              return false;
            }
            pool_.preds[pred++] = OpId{static_cast<std::uint64_t>(*c), static_cast<std::uint32_t>(*a)};
          }
        }
        const std::size_t at = done + i;
        if (document_) {
          const std::int64_t c = in.id_ctr[i];
          if (in.id_actor[i] >= actor_count || c == kNullInt || c <= 0 ||
              static_cast<std::uint64_t>(c) >= kCounterLimit) {
            return false;
          }
          op.id = OpId{static_cast<std::uint64_t>(c), static_cast<std::uint32_t>(in.id_actor[i])};
          if (stats_ != nullptr) {
            r.stats.note(op.id);
            const auto index = static_cast<std::uint32_t>(at);
            if (preds > 0) r.stats.grouped.push_back(index);
            if (op.action == Action::MakeMap || op.action == Action::MakeList || op.action == Action::MakeText) {
              ++r.stats.made;
              r.stats.makes.push_back(index);
            }
            if (at == r.begin || !(op.obj == last_obj)) {
              if (at == r.begin) {
                r.first_obj = op.obj;
              } else if (!id_less(last_obj, op.obj)) {
                ordered = false;
              }
              r.stats.runs.push_back(index);
              last_obj = op.obj;
            }
          }
        }
        pool_.ops.store_streaming(ops_base_ + at, op);
      }
      done += n;
    }
    PageVector<Op>::end_streaming();
    r.ordered = ordered;
    r.last_obj = last_obj;
    // The range's ops took exactly its part of the group columns.
    return pred == preds_base_ + r.pred_end;
  }

  bool fill_batch(Columns& c, Batch& out, std::size_t n) {
    if (!fill(c.obj_actor, out.obj_actor, n) || !fill(c.obj_ctr, out.obj_ctr, n) ||
        !fill(c.key_actor, out.key_actor, n) || !c.key_ctr.fill(out.key_ctr.data(), n, kNullInt) ||
        !fill(c.insert, out.insert, n) || !fill(c.action, out.action, n) || !fill(c.meta, out.meta, n) ||
        !fill(c.group, out.group, n)) {
      return false;
    }
    return !c.document || (fill(c.id_actor, out.id_actor, n) && c.id_ctr.fill(out.id_ctr.data(), n, kNullInt));
  }

  static bool fill(RleDecoder<std::uint64_t>& d, std::array<std::uint64_t, kBatch>& out, std::size_t n) {
    std::optional<std::uint64_t> v;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; i += count) {
      if (!d.next_run(v, count, n - i)) return false;
      if (v && *v == kNullUint) return false;
      std::fill_n(out.data() + i, count, v.value_or(kNullUint));
    }
    return true;
  }
  static bool fill(BoolDecoder& d, std::array<std::uint8_t, kBatch>& out, std::size_t n) {
    bool v = false;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; i += count) {
      if (!d.next_run(v, count, n - i)) return false;
      std::fill_n(out.data() + i, count, v ? 1 : 0);
    }
    return true;
  }

  OpPool& pool_;
  KeyTable& keys_;
  OpStats* stats_;
  bool document_ = false;
  std::size_t actor_count_ = 0;
  std::size_t total_preds_ = 0;  // the group columns' values
  std::size_t ops_base_ = 0, preds_base_ = 0;
};

// Reads every operation of the column set into the pool.
std::optional<std::string> decode_ops(ColumnSet& set, bool document, std::size_t actor_count, std::size_t limit,
                                      OpPool& pool, KeyTable& keys, OpStats* stats = nullptr) {
  // Counted first, so that the ops are placed once. A document's ops are followed by the
  // deletions restored from their successors: at most one per successor.
  std::size_t n = 0;
  bool counted = false;  // the action column read to its end, with `n` values
  if (const Bytes* actions = set.find(col::kAction)) {
    RleDecoder<std::uint64_t> counter{ByteView(*actions)};
    std::optional<std::uint64_t> v;
    std::uint64_t run = 0;
    while (n <= limit && counter.next_run(v, run, limit + 1 - n)) n += run;
    counted = n <= limit && counter.finished();
    std::size_t successors = 0;
    if (const Bytes* groups = set.find(document ? col::kSuccGroup : col::kPredGroup)) {
      RleDecoder<std::uint64_t> group{ByteView(*groups)};
      for (std::size_t k = 0; k < n && successors <= limit && group.next_run(v, run, n - k); k += run) {
        const std::uint64_t each = std::min<std::uint64_t>(v.value_or(0), limit);
        successors += each == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(run, limit + 1) * each);
      }
    }
    successors = std::min(successors, limit);
    // Headroom for the changes that follow a loaded document: untouched, it costs address space
    // only, and without it the first small change would move every op.
    const std::size_t headroom = document ? std::max<std::size_t>(4096, n / 16) : 0;
    pool.ops.reserve(pool.ops.size() + std::min(n + (document ? successors : 0), 2 * limit) + headroom);
    pool.preds.reserve(pool.preds.size() + successors);
  }
  const auto raw = set.columns.find(col::kValRaw);
  const bool has_raw = raw != set.columns.end();
  if (counted && n > 0 && (!has_raw || raw->second.size() <= 0xffffffffu)) {
    const std::size_t ops_before = pool.ops.size(), preds_before = pool.preds.size();
    std::optional<OpStats> stats_before;
    if (stats != nullptr) stats_before = *stats;
    if (has_raw) pool.arena = std::move(raw->second);
    if (BatchOpDecoder(pool, keys, stats).run(set, document, actor_count, n, limit)) {
      if (has_raw) set.columns.erase(raw);
      return std::nullopt;
    }
    // Not well formed: read again, exactly, for the error.
    if (has_raw) {
      raw->second = std::move(pool.arena);
      pool.arena.clear();
    }
    pool.ops.resize(ops_before);
    pool.preds.resize(preds_before);
    if (stats != nullptr) *stats = std::move(*stats_before);
  }
  OpDecoder decoder(pool, keys, stats);
  if (auto e = decoder.open(set, document, actor_count, limit)) return e;
  std::optional<std::string> error;
  for (;;) {
    Op op;
    if (!decoder.next(op, error)) break;
    pool.ops.push_back(op);
  }
  if (error) return error;
  return decoder.finish();
}

std::optional<std::string> decode_change_body(ByteView body, DecodedChange& change, KeyTable& keys) {
  Reader in(body);
  auto deps = in.uleb();
  if (!deps || *deps > in.remaining() / 32) return "malformed change dependencies";
  for (std::uint64_t i = 0; i < *deps; ++i) {
    auto bytes = in.take(32);
    ChangeHash h{};
    std::copy(bytes->begin(), bytes->end(), h.begin());
    change.deps.push_back(h);
  }
  auto actors = std::make_shared<std::vector<ActorId>>(1);
  if (auto e = read_actor(in, actors->front())) return e;
  auto seq = in.uleb();
  auto start = in.uleb();
  auto time = in.sleb();
  auto message_size = in.uleb();
  if (!in.ok()) return "truncated change header";
  auto message = in.take(*message_size);
  if (!message) return "truncated change message";
  if (!message->empty()) change.message = std::string(reinterpret_cast<const char*>(message->data()), message->size());
  if (*seq == 0) return "change with sequence number 0";
  change.seq = *seq;
  change.start_op = *start;
  change.time = *time;
  auto others = in.uleb();
  if (!others || *others > in.remaining()) return "malformed actor list";
  for (std::uint64_t i = 0; i < *others; ++i) {
    ActorId a;
    if (auto e = read_actor(in, a)) return e;
    actors->push_back(std::move(a));
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> meta;
  if (auto e = read_column_metadata(in, meta)) return e;
  ColumnSet set;
  if (auto e = read_column_data(in, meta, set, false)) return e;
  if (auto e = decode_ops(set, false, actors->size(), value_limit(body.size()), *change.pool, keys)) return e;
  if (!change.pool->ops.empty() && change.start_op == 0) return "change starts at operation 0";
  change.actor = 0;
  change.actors = std::move(actors);
  return std::nullopt;
}

// Below this many ops one thread indexes a document's ops.
constexpr std::size_t kThreadedIndexOps = std::size_t{1} << 16;

// Decodes a document chunk: its ops with the deletions restored from their successors, indexed
// by id, and the rows of its changes, each owning its actor's ops up to its max op after the
// actor's previous change.
std::optional<std::string> decode_document(const Chunk& chunk, DecodedDocument& doc, KeyTable& keys) {
  Reader in(chunk.body);
  auto actor_count = in.uleb();
  if (!actor_count || *actor_count > in.remaining()) return "malformed actor table";
  auto actors = std::make_shared<std::vector<ActorId>>();
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    ActorId a;
    if (auto e = read_actor(in, a)) return e;
    actors->push_back(std::move(a));
  }
  doc.actors = actors;
  auto head_count = in.uleb();
  if (!head_count || *head_count > in.remaining() / 32) return "malformed heads";
  std::vector<ChangeHash> stated_order;
  for (std::uint64_t i = 0; i < *head_count; ++i) {
    auto bytes = in.take(32);
    ChangeHash h{};
    std::copy(bytes->begin(), bytes->end(), h.begin());
    stated_order.push_back(h);
    doc.stated.insert(h);
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> change_meta, op_meta;
  if (auto e = read_column_metadata(in, change_meta)) return e;
  if (auto e = read_column_metadata(in, op_meta)) return e;
  ColumnSet change_set, op_set;
  if (auto e = read_column_data(in, change_meta, change_set, true)) return e;
  if (auto e = read_column_data(in, op_meta, op_set, true)) return e;
  std::size_t input = chunk.body.size();
  for (const auto& [spec, data] : change_set.columns) input += data.size();
  for (const auto& [spec, data] : op_set.columns) input += data.size();
  const std::size_t limit = value_limit(input);
  const std::size_t n_actors = actors->size();

  std::vector<std::optional<std::uint64_t>> ch_actor, deps_group;
  std::vector<std::optional<std::int64_t>> ch_seq, ch_max_op, ch_time, deps_index;
  std::vector<std::optional<std::string>> ch_message;
  const auto get_uint = [&](std::uint32_t spec, auto& target) {
    if (const Bytes* d = change_set.find(spec)) {
      auto v = decode_rle_uint(*d, limit);
      if (!v) return false;
      target = std::move(*v);
    }
    return true;
  };
  const auto get_delta = [&](std::uint32_t spec, auto& target) {
    if (const Bytes* d = change_set.find(spec)) {
      auto v = decode_delta(*d, limit);
      if (!v) return false;
      target = std::move(*v);
    }
    return true;
  };
  if (!get_uint(col::kChActor, ch_actor) || !get_delta(col::kChSeq, ch_seq) || !get_delta(col::kChMaxOp, ch_max_op) ||
      !get_delta(col::kChTime, ch_time) || !get_uint(col::kChDepsGroup, deps_group) ||
      !get_delta(col::kChDepsIndex, deps_index)) {
    return "malformed change column";
  }
  if (const Bytes* d = change_set.find(col::kChMessage)) {
    auto v = decode_rle_string(*d, limit);
    if (!v) return "malformed change column";
    ch_message = std::move(*v);
  }
  if (const Bytes* d = change_set.find(col::kChExtraRaw); d != nullptr && !d->empty()) {
    return "changes with extra bytes are not supported";
  }
  const std::size_t n_changes = ch_actor.size();
  if (ch_seq.size() != n_changes || ch_max_op.size() != n_changes) return "change columns disagree";
  if (ch_time.size() > n_changes || ch_message.size() > n_changes || deps_group.size() > n_changes) {
    return "change columns disagree";
  }
  ch_time.resize(n_changes);
  ch_message.resize(n_changes);
  deps_group.resize(n_changes);

  // Operations; a document's group columns hold successors, read into the preds' places for now.
  OpPool& pool = *doc.pool;
  OpStats stats;
  stats.low.assign(n_actors, ~std::uint64_t{0});
  stats.high.assign(n_actors, 0);
  stats.seen.assign(n_actors, 0);
  if (auto e = decode_ops(op_set, true, n_actors, limit, pool, keys, &stats)) return e;
  doc.made = stats.made;
  if (stats.ordered) {
    doc.ordered = true;
    doc.runs = std::move(stats.runs);
    doc.makes = std::move(stats.makes);
  }
  std::vector<OpId> succ_ids = std::move(pool.preds);
  pool.preds.clear();
  PageVector<Op>& ops = pool.ops;
  const std::size_t stored = ops.size();
  doc.stored = stored;

  // Each actor's counters, successors included: an array by counter when they are dense enough,
  // else a sorted list.
  for (const OpId& s : succ_ids) stats.note(s);
  const std::vector<std::uint64_t>& low = stats.low;
  const std::vector<std::uint64_t>& high = stats.high;
  const std::vector<std::uint64_t>& seen = stats.seen;
  std::vector<bool> dense(n_actors, false);
  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> listed(n_actors);
  for (std::size_t a = 0; a < n_actors; ++a) {
    if (seen[a] == 0) continue;
    dense[a] = high[a] - low[a] < 4 * seen[a] + 4096;
    if (dense[a]) doc.index.reserve(static_cast<std::uint32_t>(a), low[a], high[a]);
  }
  bool all_dense = true;
  for (std::size_t a = 0; a < n_actors; ++a) all_dense = all_dense && (seen[a] == 0 || dense[a]);
  if (stored >= kThreadedIndexOps && all_dense) {
    // Every id falls in its actor's array: the ops are indexed on a few threads.
    const unsigned workers = worker_count();
    std::atomic<bool> repeated{false};
    run_on_threads(workers, [&](unsigned w) {
      for (std::size_t i = stored * w / workers; i < stored * (w + 1) / workers; ++i) {
        if (!doc.index.emplace_reserved_shared(ops[i].id, static_cast<std::uint32_t>(i))) {
          repeated.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (repeated.load() || doc.index.shared_count() != stored) return "operation id repeated";
  } else {
    for (std::uint32_t i = 0; i < stored; ++i) {
      if (!doc.index.emplace(ops[i].id, i)) return "operation id repeated";
      if (!dense[ops[i].id.actor()]) listed[ops[i].id.actor()].emplace_back(ops[i].id.counter(), i);
    }
  }

  // Predecessors from successors; a successor that is not stored is a deletion, restored once.
  // Each (successor, op naming it) pair, kept aside: nothing here is sized by all the ops, since
  // few of them have successors.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> naming;
  naming.reserve(succ_ids.size());
  for (const std::uint32_t i : stats.grouped) {
    const std::size_t begin = ops[i].pred_at, n = ops[i].pred_count;
    for (std::size_t j = begin; j < begin + n; ++j) {
      const OpId s = succ_ids[j];
      std::uint32_t t;
      if (const auto found = doc.index.find(s)) {
        t = *found;
      } else {
        t = static_cast<std::uint32_t>(ops.size());
        Op del;
        del.id = s;
        del.obj = ops[i].obj;
        del.is_map_key = ops[i].is_map_key;
        // A deletion in a sequence names the element: the inserting op, or the element an update
        // of it refers to.
        if (ops[i].is_map_key) {
          del.key = ops[i].key;
        } else {
          del.elem = ops[i].insert ? ops[i].id : ops[i].elem;
        }
        del.action = Action::Del;
        ops.push_back(del);
        doc.index.emplace(s, t);
        if (!dense[s.actor]) listed[s.actor].emplace_back(s.counter, t);
      }
      naming.emplace_back(t, i);
    }
  }
  // The grouped ops' ranges named their successors; now every target gets the range of its
  // predecessors, in the order of the ops that name it.
  for (const std::uint32_t i : stats.grouped) {
    ops[i].place = kNone;  // an insert's, not applied yet; for the others, no predecessors
    ops[i].pred_count = 0;
  }
  std::sort(naming.begin(), naming.end());
  pool.preds.reserve(naming.size() + std::max<std::size_t>(4096, naming.size() / 16));  // room for later changes
  for (std::size_t k = 0; k < naming.size();) {
    const std::uint32_t t = naming[k].first;
    std::size_t end = k;
    while (end < naming.size() && naming[end].first == t) ++end;
    if (end - k > 0xffff) return "malformed group";
    if (ops[t].insert) return std::string(kInsertWithPredecessor);
    ops[t].pred_at = static_cast<std::uint32_t>(pool.preds.size());
    ops[t].pred_count = static_cast<std::uint16_t>(end - k);
    for (; k < end; ++k) pool.preds.push_back(ops[naming[k].second].id);
  }
  for (auto& list : listed) {
    std::sort(list.begin(), list.end());
    for (std::size_t j = 1; j < list.size(); ++j) {
      if (list[j].first == list[j - 1].first) return "operation id repeated";
    }
  }

  // Each actor's ops in counter order, walked once as the changes take them.
  std::vector<std::uint64_t> next_counter(low);
  std::vector<std::size_t> next_listed(n_actors, 0);
  const auto peek = [&](std::uint32_t a) -> std::optional<std::uint64_t> {
    if (seen[a] == 0) return std::nullopt;
    if (!dense[a]) {
      if (next_listed[a] >= listed[a].size()) return std::nullopt;
      return listed[a][next_listed[a]].first;
    }
    for (; next_counter[a] <= high[a]; ++next_counter[a]) {
      if (doc.index.contains(OpId{next_counter[a], a})) return next_counter[a];
    }
    return std::nullopt;
  };
  const auto advance = [&](std::uint32_t a) {
    if (dense[a]) {
      ++next_counter[a];
    } else {
      ++next_listed[a];
    }
  };
  std::size_t deps_pos = 0;
  doc.changes.reserve(n_changes);
  std::vector<bool> depended(n_changes, false);
  for (std::size_t k = 0; k < n_changes; ++k) {
    if (!ch_actor[k] || *ch_actor[k] >= n_actors || !ch_seq[k] || !ch_max_op[k] || *ch_seq[k] <= 0 ||
        *ch_max_op[k] < 0) {
      return "malformed change row";
    }
    DecodedDocument::Row row;
    row.actor = static_cast<std::uint32_t>(*ch_actor[k]);
    row.seq = static_cast<std::uint64_t>(*ch_seq[k]);
    row.time = ch_time[k].value_or(0);
    row.message = std::move(ch_message[k]);
    const auto max_op = static_cast<std::uint64_t>(*ch_max_op[k]);
    std::uint64_t count = 0, last = 0;
    if (dense[row.actor]) {
      // The array covers the actor's counters from `low` to `high`: its ops are read off it.
      const std::uint32_t a = row.actor;
      std::uint64_t base = 0;
      const std::span<const std::uint32_t> slots = doc.index.dense(a, base);
      const auto held = [&](std::uint64_t c) { return c - base < slots.size() && slots[c - base] != kNone; };
      std::uint64_t c = next_counter[a];
      while (c <= high[a] && !held(c)) ++c;
      if (c <= high[a] && c <= max_op) {
        const std::uint64_t first = c, end = std::min(max_op, high[a]);
        while (c <= end && held(c)) ++c;
        count = c - first;
        last = c - 1;
        while (c <= high[a] && !held(c)) ++c;
        if (c <= high[a] && c <= max_op) return "change operations have a gap";
      }
      next_counter[a] = c;
    } else {
      for (auto c = peek(row.actor); c && *c <= max_op; c = peek(row.actor)) {
        if (count > 0 && *c != last + 1) return "change operations have a gap";
        last = *c;
        ++count;
        advance(row.actor);
      }
    }
    if (count > 0 && last != max_op) return "malformed change row";
    if (count > 0xffffffffu) return "too many operations";
    row.op_count = static_cast<std::uint32_t>(count);
    row.start_op = max_op + 1 - count;
    const std::uint64_t ndeps = deps_group[k].value_or(0);
    for (std::uint64_t d = 0; d < ndeps; ++d, ++deps_pos) {
      if (deps_pos >= deps_index.size() || !deps_index[deps_pos] || *deps_index[deps_pos] < 0) {
        return "malformed dependencies";
      }
      const auto index = static_cast<std::uint64_t>(*deps_index[deps_pos]);
      if (index >= k) return "a change depends on a later one";
      if (std::find(row.deps.begin(), row.deps.end(), index) != row.deps.end()) return "malformed dependencies";
      row.deps.push_back(static_cast<std::uint32_t>(index));
      depended[index] = true;
    }
    doc.changes.push_back(std::move(row));
  }
  if (deps_pos != deps_index.size()) return "malformed dependencies";
  for (std::uint32_t a = 0; a < n_actors; ++a) {
    if (peek(a)) return "operations without a change";
  }

  // The index of each head among the changes follows: with it the stated hashes name their
  // changes, when they name exactly the changes nothing depends on.
  std::vector<std::pair<std::uint32_t, ChangeHash>> head_rows;
  std::vector<bool> named(n_changes, false);
  bool usable = doc.stated.size() == stated_order.size();
  for (std::size_t i = 0; usable && i < stated_order.size(); ++i) {
    auto index = in.uleb();
    if (!index || *index >= n_changes || named[*index] || depended[*index]) {
      usable = false;
      break;
    }
    named[*index] = true;
    head_rows.emplace_back(static_cast<std::uint32_t>(*index), stated_order[i]);
  }
  if (usable) {
    std::size_t tips = 0;
    for (std::size_t k = 0; k < n_changes; ++k) tips += depended[k] ? 0 : 1;
    usable = tips == head_rows.size() && !head_rows.empty();
  }
  if (usable) doc.head_rows = std::move(head_rows);
  return std::nullopt;
}

// A document chunk's changes as change chunks, their hashes computed: how a document chunk joins a
// document that holds changes already.
std::optional<std::string> document_changes(DecodedDocument& doc, const KeyTable& keys,
                                            std::vector<DecodedChange>& out) {
  const std::size_t first = out.size();
  std::set<ChangeHash> computed;
  for (DecodedDocument::Row& row : doc.changes) {
    DecodedChange change;
    change.actors = doc.actors;
    change.actor = row.actor;
    change.seq = row.seq;
    change.start_op = row.start_op;
    change.time = row.time;
    change.message = row.message;
    change.pool = doc.pool;
    change.whole_pool = false;
    change.op_indexes.reserve(row.op_count);
    for (std::uint64_t i = 0; i < row.op_count; ++i) {
      change.op_indexes.push_back(*doc.index.find(OpId{row.start_op + i, row.actor}));
    }
    for (const std::uint32_t d : row.deps) {
      change.deps.push_back(out[first + d].hash);
      computed.erase(out[first + d].hash);
    }
    std::sort(change.deps.begin(), change.deps.end());
    change.bytes = encode_change_chunk(*doc.pool, keys, *doc.actors, change.actor, change.seq, change.start_op,
                                       change.time, change.message, change.deps, change.op_count(),
                                       [&](std::size_t i) -> const Op& { return change.op(i); });
    change.hash = read_chunk(change.bytes).chunk->hash;
    computed.insert(change.hash);
    out.push_back(std::move(change));
  }
  if (computed != doc.stated) return "the document's changes do not match its heads";
  return std::nullopt;
}

// A change is kept only in the canonical encoding, the one this library writes: a document
// chunk holds changes as columns and gives them back in that encoding, so any other spelling of a
// change would come back with another hash, breaking every change that depends on it.
std::optional<std::string> check_canonical(const DecodedChange& change, ByteView body, const KeyTable& keys) {
  std::vector<ChangeHash> deps = change.deps;
  std::sort(deps.begin(), deps.end());
  const Bytes again = encode_change_body(*change.pool, keys, *change.actors, change.actor, change.seq,
                                         change.start_op, change.time, change.message, deps, change.op_count(),
                                         [&](std::size_t i) -> const Op& { return change.op(i); });
  if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) {
    return fmt::format("change {} is not in the canonical encoding", hex(change.hash));
  }
  return std::nullopt;
}

// The chunks of `bytes`: change chunks as decoded changes, document chunks as decoded documents.
std::optional<std::string> decode_chunks(ByteView bytes, KeyTable& keys, std::vector<DecodedChange>& changes,
                                         std::vector<DecodedDocument>& documents) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Trailing zero padding is not a chunk.
    if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
      break;
    }
    auto read = read_chunk(bytes.subspan(pos));
    if (!read.chunk) return read.error;
    const Chunk& chunk = *read.chunk;
    switch (chunk.type) {
      case ChunkType::Document:
        documents.emplace_back();
        if (auto e = decode_document(chunk, documents.back(), keys)) return e;
        break;
      case ChunkType::Change: {
        DecodedChange change;
        if (auto e = decode_change_body(chunk.body, change, keys)) return e;
        change.hash = chunk.hash;
        if (auto e = check_canonical(change, chunk.body, keys)) return e;
        change.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + chunk.size));
        changes.push_back(std::move(change));
        break;
      }
      case ChunkType::CompressedChange: {
        auto inflated = inflate_raw(chunk.body);
        if (!inflated) return "a compressed change does not inflate";
        DecodedChange change;
        if (auto e = decode_change_body(*inflated, change, keys)) return e;
        change.bytes = frame_chunk(ChunkType::Change, *inflated);
        change.hash = read_chunk(change.bytes).chunk->hash;
        if (auto e = check_canonical(change, *inflated, keys)) return e;
        changes.push_back(std::move(change));
        break;
      }
    }
    pos += chunk.size;
  }
  return std::nullopt;
}

}  // namespace

// ---- Document ----

Document::Document() : state_(std::make_unique<State>()) { random_actor(state_->own_actor); }

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::set_actor(ActorId actor) {
  // Open edits were made by the actor they name: they become its change before the next actor's.
  commit();
  state_->own_actor = std::move(actor);
  state_->own_index.reset();
}
const ActorId& Document::actor() const { return state_->own_actor; }

Value Document::get(ObjId object, std::string_view key) const {
  const Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return {};
  const KeySlot* slot = state_->find_slot(*o, key);
  if (slot == nullptr) return {};
  return state_->value_of(state_->winner(slot->ops));
}

Value Document::get(ObjId object, std::size_t index) const {
  const Object* o = state_->object(object);
  if (o == nullptr || o->type == ObjType::Map) return {};
  auto at = State::element_of_index(*o->seq, index);
  if (!at) return {};
  return state_->value_of(state_->winner(state_->ops_of(o->seq->blocks[at->block].elements[at->offset])));
}

std::vector<std::string> Document::keys(ObjId object) const {
  std::vector<std::string> out;
  Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return out;
  state_->sort_keys(*o);
  for (const KeySlot& slot : o->keys) {
    if (state_->winner(slot.ops) != nullptr) out.emplace_back(state_->keys.name(slot.key));
  }
  return out;
}

std::size_t Document::length(ObjId object) const {
  const Object* o = state_->object(object);
  if (o == nullptr || o->type == ObjType::Map) return 0;
  return o->seq->visible;
}

std::string Document::text(ObjId object) const {
  std::string out;
  const Object* o = state_->object(object);
  if (o == nullptr || o->type == ObjType::Map) return out;
  State::for_each_element(*o->seq, [&](const Element& e) {
    if (!e.visible()) return;
    const Op* op = state_->winner(state_->ops_of(e));
    if (op != nullptr) out += state_->pool.string_of(*op);
  });
  return out;
}

std::optional<ObjType> Document::object_type(ObjId object) const {
  const Object* o = state_->object(object);
  if (o == nullptr) return std::nullopt;
  return o->type;
}

namespace {

Action make_action(ObjType type) {
  switch (type) {
    case ObjType::Map:
      return Action::MakeMap;
    case ObjType::List:
      return Action::MakeList;
    case ObjType::Text:
      return Action::MakeText;
  }
  return Action::MakeMap;
}

bool same_scalar(const ScalarValue& a, const ScalarValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) return std::memcmp(x, &std::get<double>(b), sizeof(double)) == 0;
  return a == b;
}

constexpr std::string_view kValueTooLarge = "value is too large";

}  // namespace

std::optional<Error> Document::put(ObjId object, std::string_view key, ScalarValue value) {
  State& s = *state_;
  Object* o = s.object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"put on an object that is not a map"};
  if (!s.counters_left(1)) return Error{std::string(kCounterOutOfRange)};
  std::vector<OpId> pred;
  if (const KeySlot* slot = s.find_slot(*o, key)) {
    pred = s.visible_ids(slot->ops);
    // Putting the one visible value again changes nothing.
    if (pred.size() == 1) {
      const Op& current = s.pool.ops[*s.op_index.find(pred[0])];
      if (current.action == Action::Set && same_scalar(s.pool.value_of(current), value)) return std::nullopt;
    }
  }
  Op op;
  op.obj = object;
  op.key = s.keys.intern(key);
  if (!s.pool.set_value(op, value)) return Error{std::string(kValueTooLarge)};
  s.pool.set_preds(op, pred);
  const auto index = s.new_local_op(op);
  if (auto error = s.apply_op(index)) return Error{*error};
  return std::nullopt;
}

Outcome<ObjId> Document::put_object(ObjId object, std::string_view key, ObjType type) {
  State& s = *state_;
  Object* o = s.object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"put on an object that is not a map"};
  if (!s.counters_left(1)) return Error{std::string(kCounterOutOfRange)};
  Op op;
  op.obj = object;
  op.key = s.keys.intern(key);
  op.action = make_action(type);
  if (const KeySlot* slot = s.find_slot(*o, key)) s.pool.set_preds(op, s.visible_ids(slot->ops));
  const auto index = s.new_local_op(op);
  if (auto error = s.apply_op(index)) return Error{*error};
  return s.pool.ops[index].id;
}

namespace {

// Inserts `count` elements at `index` as one run: the first follows the visible element before
// `index`, each further one the element made just before it. `fill` gives element i its action and
// value, false when the value cannot be kept.
template <class Fill>
std::optional<Error> insert_run(State& s, ObjId list, std::size_t index, std::size_t count, const Fill& fill) {
  Object* o = s.object(list);
  if (o == nullptr || o->type == ObjType::Map) return Error{"insert into an object that is not a sequence"};
  if (!s.counters_left(count)) return Error{std::string(kCounterOutOfRange)};
  OpId after;
  if (index > 0) {
    auto at = State::element_of_index(*o->seq, index - 1);
    if (!at) return Error{fmt::format("index {} is out of bounds", index)};
    after = s.id_of(o->seq->blocks[at->block].elements[at->offset]);
  }
  reserve_more(s.pool.ops, count);
  for (std::size_t i = 0; i < count; ++i) {
    Op op;
    if (!fill(op, i)) return Error{std::string(kValueTooLarge)};
    op.obj = list;
    op.is_map_key = false;
    op.insert = true;
    op.elem = after;
    const auto made = s.new_local_op(op);
    s.run_left = count - i;
    auto error = s.apply_op(made);
    s.run_left = 0;
    if (error) return Error{*error};
    after = s.pool.ops[made].id;
  }
  return std::nullopt;
}

// The scalars of a UTF-8 text; none for invalid UTF-8.
std::optional<std::size_t> scalar_count_checked(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (!decode_utf8(text, pos)) {
      return std::nullopt;
    }
    ++n;
  }
  return n;
}

}  // namespace

std::optional<Error> Document::insert(ObjId list, std::size_t index, ScalarValue value) {
  return insert_run(*state_, list, index, 1, [&](Op& op, std::size_t) { return state_->pool.set_value(op, value); });
}

Outcome<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjType type) {
  if (auto error = insert_run(*state_, list, index, 1, [&](Op& op, std::size_t) {
        op.action = make_action(type);
        return true;
      })) {
    return *error;
  }
  return state_->pool.ops.back().id;
}

std::optional<Error> Document::insert_all(ObjId list, std::size_t index, std::span<const ScalarValue> values) {
  return insert_run(*state_, list, index, values.size(),
                    [&](Op& op, std::size_t i) { return state_->pool.set_value(op, values[i]); });
}

std::optional<Error> Document::splice(ObjId list, std::size_t index, std::size_t remove,
                                      std::span<const ScalarValue> values) {
  if (auto error = delete_range(list, index, remove)) return error;
  return insert_all(list, index, values);
}

std::optional<Error> Document::delete_range(ObjId list, std::size_t index, std::size_t count) {
  const Object* o = state_->object(list);
  if (o == nullptr || o->type == ObjType::Map) return Error{"delete on an object that is not a sequence"};
  if (index > o->seq->visible || count > o->seq->visible - index) {
    return Error{fmt::format("index {} is out of bounds", index + count)};
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (auto error = delete_index(list, index)) return error;
  }
  return std::nullopt;
}

void Document::for_each(ObjId seq, const std::function<void(const Value&)>& visit) const {
  const Object* o = state_->object(seq);
  if (o == nullptr || o->type == ObjType::Map) return;
  Value value;
  State::for_each_element(*o->seq, [&](const Element& e) {
    if (!e.visible()) return;
    const Op* op = state_->winner(state_->ops_of(e));
    if (op == nullptr) return;
    state_->value_into(op, value);
    visit(value);
  });
}

std::vector<Value> Document::values(ObjId seq) const {
  std::vector<Value> out;
  out.reserve(length(seq));
  for_each(seq, [&](const Value& v) { out.push_back(v); });
  return out;
}

std::optional<Error> Document::delete_key(ObjId object, std::string_view key) {
  State& s = *state_;
  Object* o = s.object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"delete on an object that is not a map"};
  if (!s.counters_left(1)) return Error{std::string(kCounterOutOfRange)};
  const KeySlot* slot = s.find_slot(*o, key);
  if (slot == nullptr) return std::nullopt;
  std::vector<OpId> pred = s.visible_ids(slot->ops);
  if (pred.empty()) return std::nullopt;  // deleting an absent key makes no operation
  Op op;
  op.obj = object;
  op.key = slot->key;
  op.action = Action::Del;
  s.pool.set_preds(op, pred);
  const auto index = s.new_local_op(op);
  if (auto error = s.apply_op(index)) return Error{*error};
  return std::nullopt;
}

std::optional<Error> Document::delete_index(ObjId list, std::size_t index) {
  State& s = *state_;
  Object* o = s.object(list);
  if (o == nullptr || o->type == ObjType::Map) return Error{"delete on an object that is not a sequence"};
  if (!s.counters_left(1)) return Error{std::string(kCounterOutOfRange)};
  auto at = State::element_of_index(*o->seq, index);
  if (!at) return Error{fmt::format("index {} is out of bounds", index)};
  const Element& element = o->seq->blocks[at->block].elements[at->offset];
  Op op;
  op.obj = list;
  op.is_map_key = false;
  op.elem = s.id_of(element);
  op.action = Action::Del;
  s.pool.set_preds(op, s.visible_ids(s.ops_of(element)));
  const auto i = s.new_local_op(op);
  if (auto error = s.apply_op(i)) return Error{*error};
  return std::nullopt;
}

std::optional<Error> Document::splice_text(ObjId text, std::size_t index, std::size_t remove, std::string_view insert) {
  const auto scalars = scalar_count_checked(insert);
  if (!scalars) return Error{"text is not valid UTF-8"};
  if (auto error = delete_range(text, index, remove)) return error;
  // The run asks for its elements in order: each scalar is decoded where the last one ended.
  std::size_t pos = 0;
  return insert_run(*state_, text, index, *scalars, [&](Op& op, std::size_t) {
    // A scalar's value bytes are its UTF-8 bytes, appended to the arena directly.
    Bytes& arena = state_->pool.arena;
    if (arena.size() + 4 > 0xffffffffu) return false;
    const std::size_t from = pos;
    if (static_cast<unsigned char>(insert[pos]) < 0x80) {
      ++pos;
    } else {
      decode_utf8(insert, pos);
    }
    const std::size_t size = pos - from;
    op.raw_at = static_cast<std::uint32_t>(arena.size());
    op.meta = static_cast<std::uint32_t>((size << 4) | 6);
    arena.insert(arena.end(), insert.begin() + static_cast<std::ptrdiff_t>(from),
                 insert.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
  });
}
namespace {

// Grapheme cluster boundaries of the text, as byte offsets (0 and the size included).
// The grapheme break iterator of this thread. An iterator is never shared between threads; each
// thread clones one made once, so that ICU's locale lookup runs on one thread only.
icu::BreakIterator* grapheme_iterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  thread_local const std::unique_ptr<icu::BreakIterator> iterator(prototype ? prototype->clone() : nullptr);
  return iterator.get();
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  if (icu::BreakIterator* it = grapheme_iterator(); it != nullptr && U_SUCCESS(status)) {
    it->setText(&ut, status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE && U_SUCCESS(status); b = it->next()) {
      bounds.push_back(static_cast<std::size_t>(b));
    }
  }
  utext_close(&ut);
  if (bounds.back() != text.size()) {
    // Without ICU's answer every scalar is its own cluster.
    bounds.assign(1, 0);
    std::size_t pos = 0;
    while (pos < text.size()) {
      decode_utf8(text, pos);
      bounds.push_back(pos);
    }
  }
  return bounds;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    decode_utf8(text, pos);
    ++n;
  }
  return n;
}

}  // namespace

std::optional<Error> Document::update_text(ObjId text, std::string_view wanted) {
  const Object* o = state_->object(text);
  if (o == nullptr || o->type != ObjType::Text) return Error{"update_text on an object that is not a text"};
  if (!is_valid_utf8(wanted)) return Error{"text is not valid UTF-8"};
  const std::string current = this->text(text);
  if (current == wanted) return std::nullopt;
  // A new or emptied text is one splice: no clusters to compare.
  if (current.empty()) return splice_text(text, 0, 0, wanted);
  if (wanted.empty()) return splice_text(text, 0, scalar_count(current), {});
  const auto old_bounds = grapheme_boundaries(current);
  const auto new_bounds = grapheme_boundaries(wanted);
  // Common leading clusters.
  std::size_t lead = 0;
  while (lead + 1 < old_bounds.size() && lead + 1 < new_bounds.size()) {
    const std::string_view a(current.data() + old_bounds[lead], old_bounds[lead + 1] - old_bounds[lead]);
    const std::string_view b(wanted.data() + new_bounds[lead], new_bounds[lead + 1] - new_bounds[lead]);
    if (a != b) break;
    ++lead;
  }
  // Common trailing clusters, not overlapping the leading ones.
  std::size_t trail = 0;
  while (lead + trail + 1 < old_bounds.size() && lead + trail + 1 < new_bounds.size()) {
    const std::size_t oi = old_bounds.size() - 1 - trail, ni = new_bounds.size() - 1 - trail;
    const std::string_view a(current.data() + old_bounds[oi - 1], old_bounds[oi] - old_bounds[oi - 1]);
    const std::string_view b(wanted.data() + new_bounds[ni - 1], new_bounds[ni] - new_bounds[ni - 1]);
    if (a != b) break;
    ++trail;
  }
  const std::size_t old_from = old_bounds[lead], old_to = old_bounds[old_bounds.size() - 1 - trail];
  const std::size_t new_from = new_bounds[lead], new_to = new_bounds[new_bounds.size() - 1 - trail];
  const std::size_t index = scalar_count(std::string_view(current).substr(0, old_from));
  const std::size_t remove = scalar_count(std::string_view(current).substr(old_from, old_to - old_from));
  return splice_text(text, index, remove, wanted.substr(new_from, new_to - new_from));
}

bool Document::has_pending_ops() const { return state_->pending != 0; }

std::optional<ChangeHash> Document::commit(std::optional<std::string> message, std::int64_t time) {
  State& s = *state_;
  if (s.pending == 0) return std::nullopt;
  StoredChange change;
  change.actor = s.own();
  change.seq = s.last_seq[change.actor] + 1;
  change.start_op = s.pending_start;
  change.time = time;
  change.message = std::move(message);
  change.deps = std::move(s.pending_deps);
  change.op_count = static_cast<std::uint32_t>(s.pending);
  // The open transaction's ops are the last of the pool, counter after counter.
  const std::size_t first = s.pool.ops.size() - s.pending;
  s.pending = 0;
  s.pending_deps.clear();
  change.bytes = s.encode_change_chunk(change, first);
  auto read = read_chunk(change.bytes);
  change.hash = read.chunk->hash;
  const ChangeHash hash = change.hash;
  s.register_change(std::move(change));
  return hash;
}

std::vector<ChangeHash> Document::heads() const { return {state_->heads.begin(), state_->heads.end()}; }

std::size_t Document::change_count() const { return state_->changes.size(); }

std::optional<Bytes> Document::change_bytes(const ChangeHash& hash) const {
  State& s = *state_;
  // A chunk names its dependencies by hash, so every hash must be known before one is built, even
  // when the asked change (a head of a loaded document) is found without them.
  if (s.unhashed > 0) (void)s.ensure_hashes();
  const auto it = s.change_index.find(hash);
  if (it == s.change_index.end()) return std::nullopt;
  return s.change_chunk(s.changes[it->second]);
}

bool Document::has_change(const ChangeHash& hash) const {
  bool held = false;
  (void)state_->holds(hash, held);
  return held;
}

Bytes Document::save_incremental() {
  commit();
  std::size_t unsaved = 0;
  for (const StoredChange& c : state_->changes) unsaved += c.saved ? 0 : 1;
  Bytes out;
  for (StoredChange& c : state_->changes) {
    if (c.saved) continue;
    c.saved = true;
    if (unsaved == 1 && !c.bytes.empty()) {
      // The one new change's chunk is handed over, not copied: should it be asked for again, it
      // is encoded again, to the same bytes.
      out = std::move(c.bytes);
      c.bytes = Bytes();
      break;
    }
    const Bytes chunk = state_->change_chunk(c);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

// ---- document chunks ----

namespace {

// Changes in a canonical order that respects their dependencies: of the changes whose
// dependencies are placed, the smallest hash next. Peers that merged in different orders thus
// save the same bytes. Without hashes (`by_hash` false) it works only while the choice is never
// open: then it gives none.
std::optional<std::vector<std::uint32_t>> change_order(const State& s, bool by_hash) {
  const std::size_t n = s.changes.size();
  std::vector<std::uint32_t> unmet(n), start(n + 1, 0), dependents;
  for (const StoredChange& c : s.changes) {
    for (const std::uint32_t d : c.deps) ++start[d + 1];
  }
  for (std::size_t k = 0; k < n; ++k) start[k + 1] += start[k];
  dependents.resize(start[n]);
  std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
  for (std::uint32_t k = 0; k < n; ++k) {
    unmet[k] = static_cast<std::uint32_t>(s.changes[k].deps.size());
    for (const std::uint32_t d : s.changes[k].deps) dependents[cursor[d]++] = k;
  }
  std::vector<std::uint32_t> order;
  order.reserve(n);
  if (by_hash) {
    std::set<std::pair<ChangeHash, std::uint32_t>> ready;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (unmet[k] == 0) ready.emplace(s.changes[k].hash, k);
    }
    while (!ready.empty()) {
      const std::uint32_t next = ready.begin()->second;
      ready.erase(ready.begin());
      order.push_back(next);
      for (std::uint32_t j = start[next]; j < start[next + 1]; ++j) {
        const std::uint32_t d = dependents[j];
        if (--unmet[d] == 0) ready.emplace(s.changes[d].hash, d);
      }
    }
    return order;
  }
  std::optional<std::uint32_t> ready;
  for (std::uint32_t k = 0; k < n; ++k) {
    if (unmet[k] != 0) continue;
    if (ready) return std::nullopt;
    ready = k;
  }
  while (ready) {
    const std::uint32_t next = *ready;
    ready.reset();
    order.push_back(next);
    for (std::uint32_t j = start[next]; j < start[next + 1]; ++j) {
      const std::uint32_t d = dependents[j];
      if (--unmet[d] != 0) continue;
      if (ready) return std::nullopt;
      ready = d;
    }
  }
  return order;
}


// ---- a document chunk's operation columns, built in pieces ----

// One column's values in a piece of the ops, as runs of equal values: most columns of a large
// document are long runs, so joining pieces costs little next to reading the ops. The runs are
// packed as they close (a few bytes each), since a large document has millions of them.
template <class T>
struct Runs {
  Bytes packed;  // per run: uleb(count << 1 | has a value), then the value; complete once `close` ran
  std::size_t count = 0;  // runs in `packed`
  std::optional<T> open;
  std::uint64_t open_count = 0;
  [[gnu::always_inline]] void add(const std::optional<T>& v) {
    if (open_count != 0 && open == v) {
      ++open_count;
      return;
    }
    start(v);
  }
  [[gnu::noinline]] void start(const std::optional<T>& v) {
    close();
    open = v;
    open_count = 1;
  }
  void close() {
    if (open_count == 0) return;
    append_uleb(packed, open_count << 1 | (open ? 1 : 0));
    if (open) {
      if constexpr (std::is_same_v<T, std::int64_t>) {
        append_sleb(packed, *open);
      } else if constexpr (std::is_same_v<T, bool>) {
        packed.push_back(*open ? 1 : 0);
      } else {
        append_uleb(packed, *open);
      }
    }
    ++count;
    open_count = 0;
  }
  // Gives the runs' memory back once they are joined (a column's join is their only reader).
  void release() {
    Bytes().swap(packed);
    count = 0;
  }
  // Calls `visit(value, count)` for each run in order.
  template <class Visit>
  void for_each(const Visit& visit) const {
    Reader in(packed);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t head = in.uleb().value_or(0);
      std::optional<T> value;
      if ((head & 1) != 0) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
          value = in.sleb().value_or(0);
        } else if constexpr (std::is_same_v<T, bool>) {
          value = in.byte().value_or(0) != 0;
        } else {
          value = static_cast<T>(in.uleb().value_or(0));
        }
      }
      visit(value, head >> 1);
    }
  }
};

// A delta column's piece: each value's difference from the one before it in the piece, the first
// from 0; the join makes the first one again against the pieces before.
struct DeltaRuns {
  Runs<std::int64_t> deltas;
  std::int64_t last = 0;
  bool any = false;
  void add(const std::optional<std::int64_t>& v) {
    if (!v) {
      deltas.add(std::nullopt);
      return;
    }
    deltas.add(static_cast<std::int64_t>(static_cast<std::uint64_t>(*v) - static_cast<std::uint64_t>(last)));
    last = *v;
    any = true;
  }
};

// The operation columns of a piece of a document's ops, in saved order; successors as groups.
struct OpColumnPiece {
  Runs<std::uint64_t> obj_actor, obj_ctr, key_actor, id_actor, action, meta, group, group_actor;
  DeltaRuns key_ctr, id_ctr, group_ctr;
  Runs<std::uint64_t> key_str;  // key numbers
  Runs<bool> insert;
  Bytes raw;
  // Values that follow each other in the arena (a loaded document's, nearly all) go as one range:
  // the arena bytes not copied to `raw` yet.
  std::size_t raw_begin = 0, raw_end = 0;
  bool any_obj = false, any_key_actor = false, any_key_ctr = false, any_key_str = false, any_group = false;

  void flush_raw(const Bytes& arena) {
    raw.insert(raw.end(), arena.begin() + static_cast<std::ptrdiff_t>(raw_begin),
               arena.begin() + static_cast<std::ptrdiff_t>(raw_end));
    raw_begin = raw_end;
  }
};

// Adds the ops (the next ones in saved order) to the piece's columns.
void collect_ops(const State& s, std::span<const std::uint32_t> order, const std::vector<std::uint64_t>& rank,
                 OpColumnPiece& piece) {
  const auto id_less = [&](const OpId& a, const OpId& b) {
    return a.counter != b.counter ? a.counter < b.counter : rank[a.actor] < rank[b.actor];
  };
  const Bytes& arena = s.pool.arena;
  std::vector<OpId> succ;
  for (const std::uint32_t index : order) {
    const Op& op = s.pool.ops[index];
    if (op.obj.counter() == 0) {
      piece.obj_actor.add(std::nullopt);
      piece.obj_ctr.add(std::nullopt);
    } else {
      piece.obj_actor.add(rank[op.obj.actor()]);
      piece.obj_ctr.add(op.obj.counter());
      piece.any_obj = true;
    }
    if (op.is_map_key) {
      piece.key_actor.add(std::nullopt);
      piece.key_ctr.add(std::nullopt);
      piece.key_str.add(std::uint64_t{op.key});
      piece.any_key_str = true;
    } else {
      if (op.elem.counter() == 0) {
        piece.key_actor.add(std::nullopt);
      } else {
        piece.key_actor.add(rank[op.elem.actor()]);
        piece.any_key_actor = true;
      }
      piece.key_ctr.add(static_cast<std::int64_t>(op.elem.counter()));
      piece.key_str.add(std::nullopt);
      piece.any_key_ctr = true;
    }
    piece.id_actor.add(rank[op.id.actor()]);
    piece.id_ctr.add(static_cast<std::int64_t>(op.id.counter()));
    piece.insert.add(static_cast<bool>(op.insert));
    piece.action.add(static_cast<std::uint64_t>(op.action));
    piece.meta.add(std::uint64_t{op.meta});
    if (const std::size_t n = op.meta >> 4; n != 0) {
      if (op.raw_at != piece.raw_end) {
        piece.flush_raw(arena);
        piece.raw_begin = op.raw_at;
      }
      piece.raw_end = op.raw_at + n;
    }
    if (!op.has_succ) {
      piece.group.add(std::uint64_t{0});
      continue;
    }
    succ.assign(1, s.pool.ops[s.first_succ[index]].id);
    if (op.more_succ) {
      for (const std::uint32_t i : s.more_succ.at(index)) succ.push_back(s.pool.ops[i].id);
      std::sort(succ.begin(), succ.end(), id_less);
    }
    piece.group.add(std::uint64_t{succ.size()});
    for (const OpId& x : succ) {
      piece.group_actor.add(rank[x.actor]);
      piece.group_ctr.add(static_cast<std::int64_t>(x.counter));
    }
    piece.any_group = true;
  }
}

// Completes the piece's columns once all its ops are in.
void finish_piece(const State& s, OpColumnPiece& piece) {
  piece.flush_raw(s.pool.arena);
  for (Runs<std::uint64_t>* r : {&piece.obj_actor, &piece.obj_ctr, &piece.key_actor, &piece.id_actor, &piece.action,
                                 &piece.meta, &piece.group, &piece.group_actor}) {
    r->close();
  }
  for (DeltaRuns* r : {&piece.key_ctr, &piece.id_ctr, &piece.group_ctr}) r->deltas.close();
  piece.key_str.close();
  piece.insert.close();
}

template <class T>
Bytes join_runs(std::vector<OpColumnPiece>& pieces, Runs<T> OpColumnPiece::*column) {
  RleEncoder<T> out;
  for (OpColumnPiece& piece : pieces) {
    (piece.*column).for_each([&](const std::optional<T>& value, std::uint64_t count) { out.append_run(value, count); });
    (piece.*column).release();
  }
  return out.finish();
}

Bytes join_keys(std::vector<OpColumnPiece>& pieces, const KeyTable& keys) {
  RleEncoder<std::string_view> out;
  for (OpColumnPiece& piece : pieces) {
    piece.key_str.for_each([&](const std::optional<std::uint64_t>& key, std::uint64_t count) {
      out.append_run(key ? std::optional<std::string_view>(keys.name(static_cast<std::uint32_t>(*key))) : std::nullopt,
                     count);
    });
    piece.key_str.release();
  }
  return out.finish();
}

Bytes join_deltas(std::vector<OpColumnPiece>& pieces, DeltaRuns OpColumnPiece::*column) {
  RleEncoder<std::int64_t> out;
  std::int64_t last = 0;
  for (OpColumnPiece& piece : pieces) {
    DeltaRuns& d = piece.*column;
    bool first = true;
    d.deltas.for_each([&](const std::optional<std::int64_t>& value, std::uint64_t count) {
      if (first && value) {
        // The piece's first value, so far a difference from 0.
        out.append(static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) - static_cast<std::uint64_t>(last)));
        out.append_run(value, count - 1);
        first = false;
        return;
      }
      out.append_run(value, count);
    });
    d.deltas.release();
    if (d.any) last = d.last;
  }
  return out.finish();
}

Bytes join_bools(std::vector<OpColumnPiece>& pieces) {
  BoolEncoder out;
  for (OpColumnPiece& piece : pieces) {
    piece.insert.for_each([&](const std::optional<bool>& value, std::uint64_t count) { out.append_run(*value, count); });
    piece.insert.release();
  }
  return out.finish();
}

// The ops of the objects in saved order: map keys in byte order (sorted already), sequences in
// element order, the ops at one key or element by id.
// They go to `take` a batch at a time: a large document's whole order would cost a word per op
// on top of its columns.
template <class Take>
void saved_order_of(const State& s, std::span<const std::uint32_t> objects, const std::vector<std::uint64_t>& rank,
                    const Take& take) {
  constexpr std::size_t kBatch = std::size_t{1} << 14;
  std::vector<std::uint32_t> order;
  order.reserve(kBatch + 64);
  const auto id_less = [&](const OpId& a, const OpId& b) {
    return a.counter != b.counter ? a.counter < b.counter : rank[a.actor] < rank[b.actor];
  };
  std::vector<std::uint32_t> sorted_ops;
  const auto emit_all = [&](const SmallOps& list) {
    if (list.more == SmallOps::kNoMore) {
      if (list.first != kNone) order.push_back(list.first);
      return;
    }
    sorted_ops.assign(s.lists[list.more].begin(), s.lists[list.more].end());
    std::sort(sorted_ops.begin(), sorted_ops.end(),
              [&](std::uint32_t a, std::uint32_t b) { return id_less(s.pool.ops[a].id, s.pool.ops[b].id); });
    order.insert(order.end(), sorted_ops.begin(), sorted_ops.end());
  };
  const auto hand_over = [&] {
    take(std::span<const std::uint32_t>(order));
    order.clear();
  };
  for (const std::uint32_t number : objects) {
    const Object& object = s.objects[number];
    if (object.type == ObjType::Map) {
      for (const KeySlot& slot : object.keys) {
        emit_all(slot.ops);
        if (order.size() >= kBatch) hand_over();
      }
    } else {
      State::for_each_element(*object.seq, [&](const Element& e) {
        emit_all(s.ops_of(e));
        if (order.size() >= kBatch) hand_over();
      });
    }
  }
  if (!order.empty()) hand_over();
}

// A document's operation columns, deflated where long enough, for its objects in saved order (the
// same bytes as one builder over all their ops). Pieces of the objects are read on threads, then
// each column is joined and deflated on its own: the ops are read once, and zlib runs on every
// large column at the same time.
std::vector<Column> document_op_columns(const State& s, const std::vector<std::uint32_t>& objects,
                                        const std::vector<std::uint64_t>& rank) {
  // Pieces of about equal numbers of keys and elements.
  std::vector<std::size_t> weight(objects.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = s.objects[objects[i]];
    if (o.type == ObjType::Map) {
      weight[i] = o.keys.size();
    } else {
      for (const Sequence::Block& b : o.seq->blocks) weight[i] += b.elements.size();
    }
    total += weight[i];
  }
  const bool threads = total >= kThreadedColumnSize;
  const std::size_t piece_count = std::min<std::size_t>(4, 1 + total / 8192);
  std::vector<std::size_t> bounds(piece_count + 1, objects.size());
  bounds[0] = 0;
  for (std::size_t i = 0, k = 1, sum = 0; i < objects.size() && k < piece_count; ++i) {
    sum += weight[i];
    while (k < piece_count && sum >= total * k / piece_count) bounds[k++] = i + 1;
  }
  std::vector<std::size_t>().swap(weight);
  std::vector<OpColumnPiece> pieces(piece_count);
  // The first piece is read here, the others on threads.
  run_columns(
      piece_count, [&](std::size_t k) { return threads && k > 0; },
      [&](std::size_t k) {
        saved_order_of(s, std::span(objects).subspan(bounds[k], bounds[k + 1] - bounds[k]), rank,
                       [&](std::span<const std::uint32_t> order) { collect_ops(s, order, rank, pieces[k]); });
        finish_piece(s, pieces[k]);
      });
  bool any_obj = false, any_key_actor = false, any_key_ctr = false, any_key_str = false, any_group = false;
  for (const OpColumnPiece& p : pieces) {
    any_obj = any_obj || p.any_obj;
    any_key_actor = any_key_actor || p.any_key_actor;
    any_key_ctr = any_key_ctr || p.any_key_ctr;
    any_key_str = any_key_str || p.any_key_str;
    any_group = any_group || p.any_group;
  }
  // Columns that would hold only nulls are left out, as a builder leaves them.
  std::vector<std::pair<std::uint32_t, std::function<Bytes()>>> wanted;
  if (any_obj) {
    wanted.emplace_back(col::kObjActor, [&] { return join_runs(pieces, &OpColumnPiece::obj_actor); });
    wanted.emplace_back(col::kObjCtr, [&] { return join_runs(pieces, &OpColumnPiece::obj_ctr); });
  }
  if (any_key_actor) wanted.emplace_back(col::kKeyActor, [&] { return join_runs(pieces, &OpColumnPiece::key_actor); });
  if (any_key_ctr) wanted.emplace_back(col::kKeyCtr, [&] { return join_deltas(pieces, &OpColumnPiece::key_ctr); });
  if (any_key_str) wanted.emplace_back(col::kKeyStr, [&] { return join_keys(pieces, s.keys); });
  wanted.emplace_back(col::kIdActor, [&] { return join_runs(pieces, &OpColumnPiece::id_actor); });
  wanted.emplace_back(col::kIdCtr, [&] { return join_deltas(pieces, &OpColumnPiece::id_ctr); });
  wanted.emplace_back(col::kInsert, [&] { return join_bools(pieces); });
  wanted.emplace_back(col::kAction, [&] { return join_runs(pieces, &OpColumnPiece::action); });
  wanted.emplace_back(col::kValMeta, [&] { return join_runs(pieces, &OpColumnPiece::meta); });
  const auto join_raw = [&] {
    Bytes raw;
    std::size_t size = 0;
    for (const OpColumnPiece& p : pieces) size += p.raw.size();
    raw.reserve(size);
    for (OpColumnPiece& p : pieces) {
      raw.insert(raw.end(), p.raw.begin(), p.raw.end());
      Bytes().swap(p.raw);
    }
    return raw;
  };
  wanted.emplace_back(col::kValRaw, join_raw);
  // The values' bytes, deflated from the pieces as they are, each freed once taken in: joined
  // first, they would be held twice.
  const auto raw_column = [&] {
    std::size_t size = 0;
    for (const OpColumnPiece& p : pieces) size += p.raw.size();
    Column c{col::kValRaw, {}};
    if (size < kDeflateMinSize) {
      c.data = join_raw();
      return c;
    }
    bool released = false;
    const bool deflated = deflate_raw_parts(
        pieces.size(), [&](std::size_t k) { return ByteView(pieces[k].raw); },
        [&](std::size_t k) {
          Bytes().swap(pieces[k].raw);
          released = true;
        },
        c.data);
    if (deflated) {
      c.spec |= col::kDeflateBit;
    } else {
      // zlib fails only for want of memory: before taking any part in, the column is kept whole.
      if (released) throw std::bad_alloc();
      c.data = join_raw();
    }
    return c;
  };
  wanted.emplace_back(col::kSuccGroup, [&] { return join_runs(pieces, &OpColumnPiece::group); });
  if (any_group) {
    wanted.emplace_back(col::kSuccActor, [&] { return join_runs(pieces, &OpColumnPiece::group_actor); });
    wanted.emplace_back(col::kSuccCtr, [&] { return join_deltas(pieces, &OpColumnPiece::group_ctr); });
  }
  // Columns of many runs (the large ones, which zlib takes longest over) are joined on threads;
  // the others here.
  const auto runs_of = [&](std::uint32_t spec) -> std::size_t {
    std::size_t n = 0;
    for (const OpColumnPiece& p : pieces) {
      switch (spec) {
        case col::kObjCtr: n += p.obj_ctr.count; break;
        case col::kKeyCtr: n += p.key_ctr.deltas.count; break;
        case col::kKeyStr: n += p.key_str.count; break;
        case col::kIdCtr: n += p.id_ctr.deltas.count; break;
        case col::kValMeta: n += p.meta.count; break;
        case col::kValRaw: n += p.raw.size(); break;
        default: break;
      }
    }
    return n;
  };
  std::vector<Column> columns(wanted.size());
  run_columns(
      wanted.size(), [&](std::size_t i) { return threads && runs_of(wanted[i].first) >= kThreadedColumnSize / 4; },
      [&](std::size_t i) {
        if (wanted[i].first == col::kValRaw) {
          columns[i] = raw_column();
          return;
        }
        columns[i] = Column{wanted[i].first, wanted[i].second()};
        deflate_column(columns[i]);
      });
  std::erase_if(columns, [](const Column& c) { return c.data.empty(); });
  return columns;
}

}  // namespace

Bytes Document::save() {
  commit();
  State& s = *state_;
  s.apply_all_pending();
  // Actors in byte order: the document's own numbering.
  std::vector<std::uint32_t> sorted(s.actors.size());
  for (std::uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) { return compare_actors(s.actors[a], s.actors[b]) < 0; });
  std::vector<std::uint64_t> rank(s.actors.size());
  for (std::uint32_t r = 0; r < sorted.size(); ++r) rank[sorted[r]] = r;

  // Room for the chunk's header first: the body becomes the chunk in place.
  Bytes body(kChunkHeaderRoom);
  append_uleb(body, sorted.size());
  for (std::uint32_t a : sorted) {
    append_uleb(body, s.actors[a].size());
    body.insert(body.end(), s.actors[a].begin(), s.actors[a].end());
  }
  append_uleb(body, s.heads.size());
  for (const ChangeHash& h : s.heads) body.insert(body.end(), h.begin(), h.end());

  // The order needs hashes only where it has a choice, and a change's dependencies only where it
  // has more than one.
  bool need_hashes = false;
  for (const StoredChange& c : s.changes) need_hashes = need_hashes || c.deps.size() > 1;
  std::optional<std::vector<std::uint32_t>> order;
  if (s.unhashed == 0 || !need_hashes) order = change_order(s, s.unhashed == 0);
  if (!order) {
    (void)s.ensure_hashes();
    order = change_order(s, true);
  }
  std::vector<std::uint64_t> position(s.changes.size());
  for (std::uint32_t k = 0; k < order->size(); ++k) position[(*order)[k]] = k;

  std::vector<std::optional<std::uint64_t>> ch_actor, deps_group, extra_meta;
  std::vector<std::optional<std::int64_t>> ch_seq, ch_max_op, ch_time, deps_index;
  std::vector<std::optional<std::string>> ch_message;
  std::vector<std::uint32_t> deps;
  for (const std::uint32_t k : *order) {
    const StoredChange& c = s.changes[k];
    ch_actor.emplace_back(rank[c.actor]);
    ch_seq.emplace_back(static_cast<std::int64_t>(c.seq));
    ch_max_op.emplace_back(static_cast<std::int64_t>(c.start_op + c.op_count - 1));
    ch_time.emplace_back(c.time);
    ch_message.emplace_back(c.message);
    deps_group.emplace_back(c.deps.size());
    deps.assign(c.deps.begin(), c.deps.end());
    std::sort(deps.begin(), deps.end(),
              [&](std::uint32_t a, std::uint32_t b) { return s.changes[a].hash < s.changes[b].hash; });
    for (const std::uint32_t d : deps) deps_index.emplace_back(static_cast<std::int64_t>(position[d]));
    extra_meta.emplace_back(std::uint64_t{7});  // no extra bytes
  }
  std::vector<Column> change_columns;
  const auto nonnull = [](const auto& values) {
    return std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
  };
  add_column(change_columns, col::kChActor, encode_rle_uint(ch_actor));
  add_column(change_columns, col::kChSeq, encode_delta(ch_seq));
  add_column(change_columns, col::kChMaxOp, encode_delta(ch_max_op));
  add_column(change_columns, col::kChTime, encode_delta(ch_time));
  if (nonnull(ch_message)) add_column(change_columns, col::kChMessage, encode_rle_string(ch_message));
  add_column(change_columns, col::kChDepsGroup, encode_rle_uint(deps_group));
  add_column(change_columns, col::kChDepsIndex, encode_delta(deps_index));
  add_column(change_columns, col::kChExtraMeta, encode_rle_uint(extra_meta));

  // Operations: objects root first, then by id; map keys in byte order, sequences in element
  // order; the ops at one key or element by id. Deletions live on as successors.
  struct ObjectAt {
    std::uint64_t counter;
    std::uint64_t rank;
    std::uint32_t number;
  };
  std::vector<ObjectAt> objects;
  objects.reserve(s.objects.size());
  for (std::uint32_t k = 0; k < s.objects.size(); ++k) {
    const ObjId id = s.objects[k].id;
    objects.push_back(ObjectAt{id.counter, id.counter == 0 ? 0 : rank[id.actor], k});
  }
  // The root has counter 0 and so comes first.
  const auto object_less = [](const ObjectAt& a, const ObjectAt& b) {
    return a.counter != b.counter ? a.counter < b.counter : a.rank < b.rank;
  };
  if (!std::is_sorted(objects.begin(), objects.end(), object_less)) {
    std::sort(objects.begin(), objects.end(), object_less);
  }
  std::vector<std::uint32_t> object_order;
  object_order.reserve(objects.size());
  for (const ObjectAt& at : objects) {
    if (s.objects[at.number].type == ObjType::Map) s.sort_keys(s.objects[at.number]);
    object_order.push_back(at.number);
  }
  std::vector<ObjectAt>().swap(objects);  // a large document's columns need the room
  std::vector<Column> op_columns = document_op_columns(s, object_order, rank);

  // Metadata of both column groups first, then their data, then the index of each head among the
  // changes.
  prepare_columns(change_columns, true);
  prepare_columns(op_columns, true);
  std::size_t size = body.size() + 2 * 10 + 20 * (change_columns.size() + op_columns.size()) + 10 * s.heads.size();
  for (const auto* group : {&change_columns, &op_columns}) {
    for (const Column& c : *group) size += c.data.size();
  }
  body.reserve(size);
  write_column_metadata(body, change_columns);
  write_column_metadata(body, op_columns);
  write_column_data(body, change_columns);
  write_column_data(body, op_columns);
  for (const ChangeHash& h : s.heads) append_uleb(body, position[s.change_index.at(h)]);
  for (StoredChange& c : s.changes) c.saved = true;
  frame_chunk_in_place(ChunkType::Document, body);
  return body;
}

Outcome<Document> Document::load(ByteView bytes) {
  Document doc;
  if (auto error = doc.load_incremental(bytes)) return *error;
  for (StoredChange& c : doc.state_->changes) c.saved = true;
  return doc;
}

std::optional<Error> Document::load_incremental(ByteView bytes) {
  // Changes from elsewhere come after this handle's own open edits.
  commit();
  State& s = *state_;
  std::vector<DecodedChange> changes;
  std::vector<DecodedDocument> documents;
  const bool was_empty = s.empty();
  if (auto error = decode_chunks(bytes, s.keys, changes, documents)) return Error{*error};
  std::size_t next = 0;
  if (!documents.empty() && was_empty) {
    bool retry = false;
    if (auto error = s.adopt_document(documents.front(), true, true, retry)) {
      if (!retry) return Error{*error};
      // The threads found a fault: the whole load again, on one thread, names it exactly.
      ActorId actor = std::move(s.own_actor);
      *state_ = State();
      state_->own_actor = std::move(actor);
      State& again = *state_;
      changes.clear();
      documents.clear();
      if (auto e = decode_chunks(bytes, again.keys, changes, documents)) return Error{*e};
      if (auto e = again.adopt_document(documents.front(), true, false, retry)) return Error{*e};
    }
    next = 1;
  }
  for (; next < documents.size(); ++next) {
    if (auto error = document_changes(documents[next], s.keys, changes)) return Error{*error};
  }
  if (changes.empty()) return std::nullopt;
  if (auto error = s.apply_all(changes, true)) return Error{*error};
  return std::nullopt;
}

}  // namespace lingrove::db::crdt
