#include "db/crdt/document.h"


#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "db/sha256.h"
#include "model/utf8.h"

namespace lingrove::db::crdt {

namespace {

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

// ---- columns ----

struct Column {
  std::uint32_t spec = 0;
  Bytes data;
};

void add_column(std::vector<Column>& columns, std::uint32_t spec, Bytes data) {
  if (!data.empty()) columns.push_back(Column{spec, std::move(data)});
}

bool deflate_raw(ByteView in, Bytes& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&stream, in.size()));
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return rc == Z_STREAM_END;
}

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

// Writes the column metadata and then the column data; large columns deflated when asked.
void write_columns(Bytes& out, std::vector<Column> columns, bool compress) {
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) { return a.spec < b.spec; });
  if (compress) {
    for (Column& c : columns) {
      if (c.data.size() < kDeflateMinSize) continue;
      Bytes deflated;
      if (deflate_raw(c.data, deflated)) {
        c.data = std::move(deflated);
        c.spec |= col::kDeflateBit;
      }
    }
  }
  append_uleb(out, columns.size());
  for (const Column& c : columns) {
    append_uleb(out, c.spec);
    append_uleb(out, c.data.size());
  }
  for (const Column& c : columns) out.insert(out.end(), c.data.begin(), c.data.end());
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
  for (const auto& [spec, length] : meta) {
    auto data = in.take(length);
    if (!data) return "column data is shorter than its metadata says";
    Bytes bytes(data->begin(), data->end());
    if (spec & col::kDeflateBit) {
      if (!allow_deflate) return "compressed column in a change";
      auto inflated = inflate_raw(bytes);
      if (!inflated) return "a compressed column does not inflate";
      bytes = std::move(*inflated);
    }
    set.columns.emplace(spec & ~col::kDeflateBit, std::move(bytes));
  }
  return std::nullopt;
}

// ---- hashing ----

std::string hex(const ChangeHash& hash) { return to_hex(hash); }

}  // namespace

// ---- state ----

struct Op {
  OpId id;
  ObjId obj;
  std::string key;   // map key
  OpId elem;         // list: the element this op refers to (insert: the one it follows)
  std::uint32_t block = 0;  // an insert: the block of its sequence that holds its element
  bool is_map_key = true;
  bool insert = false;
  Action action = Action::Set;
  ScalarValue value;
  std::vector<OpId> pred;
  std::vector<OpId> succ;
};

// Op indexes with room for one inline: nearly every sequence element has just its insert op,
// and a heap block per text character would cost more than the character.
class SmallOps {
 public:
  SmallOps() = default;
  explicit SmallOps(std::uint32_t first) : first_(first), inline_size_(1) {}
  const std::uint32_t* begin() const { return heap_.empty() ? &first_ : heap_.data(); }
  const std::uint32_t* end() const { return begin() + size(); }
  std::size_t size() const { return heap_.empty() ? inline_size_ : heap_.size(); }
  void push_back(std::uint32_t value) {
    if (heap_.empty() && inline_size_ == 0) {
      first_ = value;
      inline_size_ = 1;
      return;
    }
    if (heap_.empty()) heap_.push_back(first_);
    heap_.push_back(value);
  }

 private:
  std::uint32_t first_ = 0;
  std::uint32_t inline_size_ = 0;
  std::vector<std::uint32_t> heap_;
};

struct Element {
  OpId id;               // the insert op
  SmallOps ops;          // the insert op first, then later ops on this element
  bool visible = true;   // one of `ops` has no successor
  std::uint32_t insert_op() const { return *ops.begin(); }
};

// The elements of a list or text in sequence order, cut into blocks. Block ids stay fixed while
// blocks split; `order` lists them in sequence order, and a Fenwick tree over their visible counts
// finds the block of a visible index in O(log n). An element is found by its insert op, which
// records its block, and a scan of that block.
struct Sequence {
  struct Block {
    std::vector<Element> elements;
    std::uint32_t visible = 0;
  };
  std::vector<Block> blocks{1};      // by block id
  std::vector<std::uint32_t> order;  // block ids in sequence order; empty while there is one block
  std::vector<std::uint32_t> place;  // block id -> its place in `order`
  std::vector<std::uint32_t> tree;   // Fenwick tree of the visible counts by place, from 1
  std::size_t visible = 0;
  // Where the last element was found or made: runs of inserts meet it again at once.
  std::uint32_t hint_block = 0;
  std::size_t hint_offset = 0;

  std::size_t block_count() const { return blocks.size(); }
  std::uint32_t block_at(std::size_t p) const { return order.empty() ? 0 : order[p]; }
  std::size_t place_of(std::uint32_t block) const { return order.empty() ? 0 : place[block]; }

  void add_visible(std::uint32_t block, std::int64_t delta) {
    blocks[block].visible = static_cast<std::uint32_t>(blocks[block].visible + delta);
    visible = static_cast<std::size_t>(static_cast<std::int64_t>(visible) + delta);
    if (order.empty()) return;
    for (std::size_t i = place[block] + 1; i < tree.size(); i += i & (~i + 1)) {
      tree[i] = static_cast<std::uint32_t>(tree[i] + delta);
    }
  }

  void rebuild_index() {
    place.assign(blocks.size(), 0);
    for (std::size_t p = 0; p < order.size(); ++p) place[order[p]] = static_cast<std::uint32_t>(p);
    tree.assign(order.size() + 1, 0);
    for (std::size_t p = 1; p <= order.size(); ++p) {
      tree[p] += blocks[order[p - 1]].visible;
      const std::size_t up = p + (p & (~p + 1));
      if (up <= order.size()) tree[up] += tree[p];
    }
  }

  // The block holding visible index `index` (< visible) and the visible elements before it.
  std::pair<std::uint32_t, std::size_t> block_of_index(std::size_t index) const {
    if (order.empty()) return {0, 0};
    std::size_t p = 0, before = 0;
    std::size_t step = 1;
    while (step * 2 <= order.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (p + step <= order.size() && before + tree[p + step] <= index) {
        p += step;
        before += tree[p];
      }
    }
    return {order[p], before};
  }
};

struct Object {
  ObjType type = ObjType::Map;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> keys;
  std::unique_ptr<Sequence> seq;  // lists and texts
};

// Where an element sits in its sequence.
struct ElementAt {
  std::uint32_t block = 0;
  std::size_t offset = 0;
};

struct StoredChange {
  ChangeHash hash{};
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;  // ascending
  std::uint32_t first_op = 0;    // the change's ops are ops[first_op, first_op + op_count),
  std::uint32_t op_count = 0;
  std::vector<std::uint32_t> scattered;  // or these, for a change loaded from a document chunk
  std::uint32_t op_at(std::size_t i) const {
    return scattered.empty() ? first_op + static_cast<std::uint32_t>(i) : scattered[i];
  }
  Bytes bytes;
  bool saved = false;
};

// A change as decoded: its ops' ids name actors by their index in `actors`, the actor table of
// the chunk it came from.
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
  std::shared_ptr<std::vector<Op>> pool = std::make_shared<std::vector<Op>>();
  bool whole_pool = true;
  std::vector<std::uint32_t> op_indexes;
  Bytes bytes;

  std::size_t op_count() const { return whole_pool ? pool->size() : op_indexes.size(); }
  Op& op(std::size_t i) const { return (*pool)[whole_pool ? i : op_indexes[i]]; }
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
// successors (in a document), in id order. Columns that would hold only nulls are left out.
class OpColumnBuilder {
 public:
  void add(const Op& op, const std::vector<std::uint64_t>& number, std::span<const OpId> ids, bool with_id) {
    if (op.obj.counter == 0) {
      obj_actor_.append(std::nullopt);
      obj_ctr_.append(std::nullopt);
    } else {
      obj_actor_.append(number[op.obj.actor]);
      obj_ctr_.append(op.obj.counter);
      any_obj_ = true;
    }
    if (op.is_map_key) {
      key_actor_.append(std::nullopt);
      key_ctr_.append(std::nullopt);
      key_str_.append(std::string_view(op.key));
      any_key_str_ = true;
    } else {
      if (op.elem.counter == 0) {
        key_actor_.append(std::nullopt);
      } else {
        key_actor_.append(number[op.elem.actor]);
        any_key_actor_ = true;
      }
      key_ctr_.append(static_cast<std::int64_t>(op.elem.counter));
      key_str_.append(std::nullopt);
      any_key_ctr_ = true;
    }
    if (with_id) {
      id_actor_.append(number[op.id.actor]);
      id_ctr_.append(static_cast<std::int64_t>(op.id.counter));
    }
    insert_.append(op.insert);
    action_.append(static_cast<std::uint64_t>(op.action));
    meta_.append(encode_value(op.value, raw_));
    group_.append(ids.size());
    for (const OpId& x : ids) {
      group_actor_.append(number[x.actor]);
      group_ctr_.append(static_cast<std::int64_t>(x.counter));
    }
    any_group_ = any_group_ || !ids.empty();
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
    if (with_id) {
      add_column(columns, col::kIdActor, id_actor_.finish());
      add_column(columns, col::kIdCtr, id_ctr_.finish());
    }
    add_column(columns, col::kInsert, insert_.finish());
    add_column(columns, col::kAction, action_.finish());
    add_column(columns, col::kValMeta, meta_.finish());
    add_column(columns, col::kValRaw, std::move(raw_));
    add_column(columns, group_spec, group_.finish());
    if (any_group_) {
      add_column(columns, group_spec + 1, group_actor_.finish());
      add_column(columns, group_spec + 3, group_ctr_.finish());
    }
    return columns;
  }

 private:
  RleEncoder<std::uint64_t> obj_actor_, obj_ctr_, key_actor_, id_actor_, action_, meta_, group_, group_actor_;
  DeltaEncoder key_ctr_, id_ctr_, group_ctr_;
  RleEncoder<std::string_view> key_str_;
  BoolEncoder insert_;
  Bytes raw_;
  bool any_obj_ = false, any_key_actor_ = false, any_key_ctr_ = false, any_key_str_ = false, any_group_ = false;
};

// The body of a change chunk. Actor 0 is the change's own, the others follow in byte order; the
// bytes are canonical, so a change decoded and encoded again hashes the same.
template <class OpAt>
Bytes encode_change_body(const std::vector<ActorId>& actors, std::uint32_t own, std::uint64_t seq,
                         std::uint64_t start_op, std::int64_t time, const std::optional<std::string>& message,
                         const std::vector<ChangeHash>& deps, std::size_t count, const OpAt& op_at) {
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
    if (op.obj.counter != 0) note(op.obj.actor);
    if (!op.is_map_key && op.elem.counter != 0) note(op.elem.actor);
    for (const OpId& p : op.pred) note(p.actor);
  }
  std::sort(others.begin(), others.end(),
            [&](std::uint32_t a, std::uint32_t b) { return compare_actors(actors[a], actors[b]) < 0; });
  local[own] = 0;
  for (std::size_t k = 0; k < others.size(); ++k) local[others[k]] = k + 1;

  OpColumnBuilder builder;
  std::vector<OpId> pred;
  for (std::size_t i = 0; i < count; ++i) {
    const Op& op = op_at(i);
    pred.assign(op.pred.begin(), op.pred.end());
    std::sort(pred.begin(), pred.end(), less);
    builder.add(op, local, pred, false);
  }
  std::vector<Column> columns = builder.finish(col::kPredGroup, false);

  Bytes body;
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
  return body;
}

// Operation id -> index, open addressing over one array: documents hold millions of ops, and a
// node per entry (std::unordered_map) costs more than the rest of a load.
class OpIndex {
 public:
  void reserve(std::size_t count) {
    if ((count + count / 2) >= slots_.size()) grow(count * 2);
  }
  const std::uint32_t* find(const OpId& id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t key = pack(id);
    for (std::size_t i = OpIdKey()(id) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == kEmpty) return nullptr;
    }
  }
  bool contains(const OpId& id) const { return find(id) != nullptr; }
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

// Operation id -> index in the document's op array. An actor's ops arrive in runs of consecutive
// counters at consecutive indexes (the ops of one change or one transaction), so the index keeps
// one entry per run, sorted by counter, and a lookup is a binary search over one actor's runs.
class RunIndex {
 public:
  std::optional<std::uint32_t> find(const OpId& id) const {
    if (id.actor >= by_actor_.size()) return std::nullopt;
    const auto& runs = by_actor_[id.actor];
    if (runs.empty()) return std::nullopt;
    const Run* run = &runs.back();
    if (id.counter < run->counter) {
      auto it = std::upper_bound(runs.begin(), runs.end(), id.counter,
                                 [](std::uint64_t c, const Run& r) { return c < r.counter; });
      if (it == runs.begin()) return std::nullopt;
      run = &*std::prev(it);
    }
    if (id.counter - run->counter >= run->length) return std::nullopt;
    return static_cast<std::uint32_t>(run->index + (id.counter - run->counter));
  }
  bool contains(const OpId& id) const { return find(id).has_value(); }
  // Adds the id; false (and nothing changed) when it is already there.
  bool emplace(const OpId& id, std::uint32_t index) {
    if (id.actor >= by_actor_.size()) by_actor_.resize(id.actor + 1);
    auto& runs = by_actor_[id.actor];
    if (runs.empty() || id.counter >= runs.back().counter + runs.back().length) {
      if (!runs.empty() && id.counter == runs.back().counter + runs.back().length &&
          index == runs.back().index + runs.back().length) {
        ++runs.back().length;
      } else {
        runs.push_back(Run{id.counter, index, 1});
      }
      return true;
    }
    // Out of counter order: rare, placed by search.
    auto it = std::upper_bound(runs.begin(), runs.end(), id.counter,
                               [](std::uint64_t c, const Run& r) { return c < r.counter; });
    if (it != runs.begin() && id.counter - std::prev(it)->counter < std::prev(it)->length) return false;
    runs.insert(it, Run{id.counter, index, 1});
    return true;
  }

 private:
  struct Run {
    std::uint64_t counter;
    std::uint32_t index;
    std::uint32_t length;
  };
  std::vector<std::vector<Run>> by_actor_;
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

  std::vector<Op> ops;
  RunIndex op_index;
  std::unordered_map<OpId, Object, OpIdKey> objects;

  std::vector<StoredChange> changes;
  std::unordered_map<ChangeHash, std::uint32_t, HashKey> change_index;
  std::set<ChangeHash> heads;
  std::map<std::uint32_t, std::uint64_t> last_seq;
  std::uint64_t max_op = 0;

  // The open transaction.
  std::vector<std::uint32_t> pending;
  std::vector<ChangeHash> pending_deps;
  std::uint64_t pending_start = 0;

  State() { objects.emplace(kRoot, Object{}); }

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

  // Objects are never removed, so the last one found stays valid: runs of ops on one object
  // (a text's characters) look it up once.
  Object* object(ObjId id) const {
    if (last_object != nullptr && last_object_id == id) return last_object;
    auto it = objects.find(id);
    if (it == objects.end()) return nullptr;
    last_object_id = id;
    last_object = const_cast<Object*>(&it->second);
    return last_object;
  }
  mutable ObjId last_object_id;
  mutable Object* last_object = nullptr;

  static bool visible(const Op& op) { return op.succ.empty(); }

  // The winning visible op among `candidates`, if any.
  template <class Range>
  const Op* winner(const Range& candidates) const {
    const Op* best = nullptr;
    for (std::uint32_t i : candidates) {
      const Op& op = ops[i];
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
        v.scalar = op->value;
        break;
    }
  }

  bool element_visible(const Element& e) const {
    for (std::uint32_t i : e.ops) {
      if (visible(ops[i])) return true;
    }
    return false;
  }

  // Blocks split past this size; small enough to scan, large enough to keep the block index short.
  static constexpr std::size_t kBlockMax = 512;

  // The element at visible index `index`.
  static std::optional<ElementAt> element_of_index(const Sequence& seq, std::size_t index) {
    if (index >= seq.visible) return std::nullopt;
    auto [block, before] = seq.block_of_index(index);
    const auto& elements = seq.blocks[block].elements;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (!elements[k].visible) continue;
      if (before == index) return ElementAt{block, k};
      ++before;
    }
    return std::nullopt;  // counts out of step: never
  }

  // The element made by insert op `id` in the sequence of object `obj`.
  std::optional<ElementAt> element_of_id(Sequence& seq, const ObjId& obj, const OpId& id) const {
    if (seq.hint_block < seq.blocks.size()) {
      const auto& elements = seq.blocks[seq.hint_block].elements;
      if (seq.hint_offset < elements.size() && elements[seq.hint_offset].id == id) {
        return ElementAt{seq.hint_block, seq.hint_offset};
      }
      if (seq.hint_offset + 1 < elements.size() && elements[seq.hint_offset + 1].id == id) {
        return ElementAt{seq.hint_block, ++seq.hint_offset};
      }
    }
    const auto found = op_index.find(id);
    if (!found) return std::nullopt;
    const Op& op = ops[*found];
    if (!op.insert || !(op.obj == obj) || op.block >= seq.blocks.size()) return std::nullopt;
    const auto& elements = seq.blocks[op.block].elements;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (elements[k].id == id) {
        seq.hint_block = op.block;
        seq.hint_offset = k;
        return ElementAt{op.block, k};
      }
    }
    return std::nullopt;
  }

  // Puts `element` at `at` (offset up to the block's size), splitting a full block.
  void insert_element(Sequence& seq, ElementAt at, Element element) {
    const bool shown = element.visible;
    auto& elements = seq.blocks[at.block].elements;
    ops[element.insert_op()].block = at.block;
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at.offset), std::move(element));
    seq.hint_block = at.block;
    seq.hint_offset = at.offset;
    if (shown) seq.add_visible(at.block, 1);
    if (elements.size() <= kBlockMax) return;
    // Split: the second half moves to a new block placed right after this one.
    const auto fresh = static_cast<std::uint32_t>(seq.blocks.size());
    seq.blocks.emplace_back();
    auto& left = seq.blocks[at.block];
    auto& right = seq.blocks[fresh];
    const std::size_t half = left.elements.size() / 2;
    right.elements.assign(std::make_move_iterator(left.elements.begin() + static_cast<std::ptrdiff_t>(half)),
                          std::make_move_iterator(left.elements.end()));
    left.elements.resize(half);
    std::uint32_t moved_visible = 0;
    for (const Element& e : right.elements) {
      ops[e.insert_op()].block = fresh;
      moved_visible += e.visible ? 1 : 0;
    }
    left.visible -= moved_visible;
    right.visible = moved_visible;
    if (seq.order.empty()) {
      seq.order = {at.block, fresh};
    } else {
      seq.order.insert(seq.order.begin() + static_cast<std::ptrdiff_t>(seq.place[at.block]) + 1, fresh);
    }
    seq.rebuild_index();
    if (seq.hint_offset >= half) {
      seq.hint_block = fresh;
      seq.hint_offset -= half;
    }
  }

  // Recounts an element's visibility after its ops changed.
  void refresh_visible(Sequence& seq, ElementAt at) {
    Element& e = seq.blocks[at.block].elements[at.offset];
    const bool now = element_visible(e);
    if (now == e.visible) return;
    e.visible = now;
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
  std::optional<std::string> apply_op(std::uint32_t index) {
    Op& op = ops[index];
    Object* target = object(op.obj);
    if (target == nullptr) return fmt::format("operation {} refers to a missing object", op.id.counter);
    // Predecessors are earlier values of the same key or element, each named once: a saved
    // document keeps predecessors only as their successors' lists, and could not give back others.
    if (op.action == Action::Del && op.pred.empty()) return "deletion without a predecessor";
    const OpId element = op.insert ? op.id : op.elem;
    for (std::size_t k = 0; k < op.pred.size(); ++k) {
      const OpId& p = op.pred[k];
      if (std::find(op.pred.begin(), op.pred.begin() + static_cast<std::ptrdiff_t>(k), p) !=
          op.pred.begin() + static_cast<std::ptrdiff_t>(k)) {
        return "operation names a predecessor twice";
      }
      const auto found = op_index.find(p);
      if (!found || *found == index) return "operation refers to a missing predecessor";
      const Op& before = ops[*found];
      const OpId before_element = before.insert ? before.id : before.elem;
      if (before.action == Action::Del || !(before.obj == op.obj) || before.is_map_key != op.is_map_key ||
          (op.is_map_key ? before.key != op.key : !(before_element == element))) {
        return "operation's predecessor is not a value of the same key";
      }
    }
    for (const OpId& p : op.pred) ops[*op_index.find(p)].succ.push_back(op.id);
    if (op.action == Action::Del && op.is_map_key) return std::nullopt;
    if (op.is_map_key) {
      if (target->type != ObjType::Map) return "map key on a sequence";
      target->keys[op.key].push_back(index);
    } else {
      if (target->type == ObjType::Map) return "sequence element in a map";
      Sequence& seq = *target->seq;
      if (op.insert) {
        ElementAt at{seq.block_at(0), 0};
        if (op.elem.counter != 0) {
          auto ref = element_of_id(seq, op.obj, op.elem);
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
            if (seq.blocks[next_block].elements.empty() || !less(op.id, seq.blocks[next_block].elements[0].id)) break;
            at = ElementAt{next_block, 0};
          }
          if (!less(op.id, seq.blocks[at.block].elements[at.offset].id)) break;
          ++at.offset;
        }
        insert_element(seq, at, Element{op.id, SmallOps(index), visible(op)});
      } else {
        auto at = element_of_id(seq, op.obj, op.elem);
        if (!at) return "operation on a missing element";
        if (op.action != Action::Del) seq.blocks[at->block].elements[at->offset].ops.push_back(index);
        refresh_visible(seq, *at);
      }
    }
    if (op.action == Action::MakeMap || op.action == Action::MakeList || op.action == Action::MakeText) {
      Object made;
      made.type = op.action == Action::MakeMap ? ObjType::Map
                  : op.action == Action::MakeList ? ObjType::List
                                                  : ObjType::Text;
      if (made.type != ObjType::Map) made.seq = std::make_unique<Sequence>();
      objects.emplace(op.id, std::move(made));
    }
    return std::nullopt;
  }

  // ---- local edits ----

  std::uint32_t new_local_op(Op op) {
    if (pending.empty()) {
      pending_deps.assign(heads.begin(), heads.end());
      pending_start = max_op + 1;
    }
    op.id = OpId{++max_op, own()};
    const auto index = static_cast<std::uint32_t>(ops.size());
    op_index.emplace(op.id, index);
    ops.push_back(std::move(op));
    pending.push_back(index);
    return index;
  }

  template <class Range>
  std::vector<OpId> visible_ids(const Range& candidates) const {
    std::vector<OpId> ids;
    for (std::uint32_t i : candidates) {
      if (visible(ops[i])) ids.push_back(ops[i].id);
    }
    return ids;
  }

  // ---- encoding a change chunk ----

  Bytes encode_change_body(const StoredChange& change) const {
    return crdt::encode_change_body(actors, change.actor, change.seq, change.start_op, change.time, change.message,
                                    change.deps, change.op_count,
                                    [&](std::size_t i) -> const Op& { return ops[change.op_at(i)]; });
  }

  void register_change(StoredChange change) {
    for (const ChangeHash& d : change.deps) heads.erase(d);
    heads.insert(change.hash);
    auto& seq = last_seq[change.actor];
    seq = std::max(seq, change.seq);
    const auto index = static_cast<std::uint32_t>(changes.size());
    change_index.emplace(change.hash, index);
    changes.push_back(std::move(change));
  }

  // ---- applying decoded changes ----

  // A decoded change's record, its actor numbered in this document's table (`map`).
  static StoredChange take_change(DecodedChange& decoded, const std::vector<std::uint32_t>& map, bool saved) {
    StoredChange change;
    change.hash = decoded.hash;
    change.actor = map[decoded.actor];
    change.seq = decoded.seq;
    change.start_op = decoded.start_op;
    change.time = decoded.time;
    change.message = std::move(decoded.message);
    change.deps = std::move(decoded.deps);
    change.bytes = std::move(decoded.bytes);
    change.saved = saved;
    return change;
  }

  // Changes of one actor come one sequence number after another.
  std::optional<std::string> sequence_error(const StoredChange& change) const {
    if (auto it = last_seq.find(change.actor); it != last_seq.end() && change.seq != it->second + 1) {
      return fmt::format("change {} has sequence number {} where {} was expected", hex(change.hash), change.seq,
                         it->second + 1);
    }
    return std::nullopt;
  }

  std::optional<std::string> apply_decoded(DecodedChange& decoded, bool saved) {
    if (change_index.contains(decoded.hash)) return std::nullopt;
    // The chunk's actor numbers, in this document's table.
    std::vector<std::uint32_t> map;
    map.reserve(decoded.actors->size());
    for (const ActorId& a : *decoded.actors) map.push_back(intern(a));
    const auto to_doc = [&](OpId id) { return id.counter == 0 ? OpId{} : OpId{id.counter, map[id.actor]}; };
    StoredChange change = take_change(decoded, map, saved);
    if (auto error = sequence_error(change)) return error;
    std::uint64_t counter = change.start_op;
    // The ops join the document's in one block (taken whole when the document has none yet).
    const auto first = static_cast<std::uint32_t>(ops.size());
    const std::size_t count = decoded.op_count();
    if (ops.empty() && decoded.whole_pool && decoded.pool.use_count() == 1) {
      ops = std::move(*decoded.pool);
    } else {
      ops.reserve(ops.size() + count);
      for (std::size_t i = 0; i < count; ++i) ops.push_back(std::move(decoded.op(i)));
    }
    change.first_op = first;
    change.op_count = static_cast<std::uint32_t>(count);
    for (auto index = first; index < ops.size(); ++index) {
      Op& op = ops[index];
      op.id = OpId{counter++, change.actor};
      op.obj = to_doc(op.obj);
      op.elem = to_doc(op.elem);
      for (OpId& p : op.pred) p = to_doc(p);
      op.succ.clear();
      if (!op_index.emplace(op.id, index)) return fmt::format("change {} repeats an operation id", hex(change.hash));
      if (auto error = apply_op(index)) return fmt::format("change {}: {}", hex(change.hash), *error);
    }
    if (counter > 0) max_op = std::max(max_op, counter - 1);
    register_change(std::move(change));
    return std::nullopt;
  }

  // Whether `incoming` is one document chunk's changes, for an empty document: they share one
  // pool of ops and cover it, and no hash repeats.
  bool whole_document(const std::vector<DecodedChange>& incoming) const {
    if (!ops.empty() || !changes.empty() || incoming.empty()) return false;
    const auto& pool = incoming.front().pool;
    std::size_t covered = 0;
    std::unordered_set<ChangeHash, HashKey> hashes;
    for (const DecodedChange& c : incoming) {
      if (c.pool != pool || c.whole_pool || c.actors != incoming.front().actors || !hashes.insert(c.hash).second) {
        return false;
      }
      covered += c.op_count();
    }
    return covered == pool->size();
  }

  // Takes a document chunk's changes into an empty document without moving their ops: the ops
  // stay in the chunk's order (objects by id, keys and elements in order, the restored deletions
  // last), which creates every object before its contents, every element before the ops on it and
  // every value before its successors; the changes come in dependency order.
  std::optional<std::string> apply_document(std::vector<DecodedChange>& incoming, bool saved) {
    ops = std::move(*incoming.front().pool);
    std::size_t made = 0;
    for (const Op& op : ops) made += op.action == Action::MakeMap || op.action == Action::MakeList || op.action == Action::MakeText;
    objects.reserve(objects.size() + made);
    // One actor table for the whole chunk.
    std::vector<std::uint32_t> map;
    for (const ActorId& a : *incoming.front().actors) map.push_back(intern(a));
    const auto to_doc = [&](OpId id) { return id.counter == 0 ? OpId{} : OpId{id.counter, map[id.actor]}; };
    for (DecodedChange& decoded : incoming) {
      StoredChange change = take_change(decoded, map, saved);
      for (const ChangeHash& d : change.deps) {
        if (!change_index.contains(d)) return fmt::format("missing dependencies of change {}", hex(change.hash));
      }
      if (auto error = sequence_error(change)) return error;
      std::uint64_t counter = change.start_op;
      change.op_count = static_cast<std::uint32_t>(decoded.op_indexes.size());
      change.scattered = std::move(decoded.op_indexes);
      // The chunk gave the ops these ids; indexed here without touching the ops.
      for (const std::uint32_t index : change.scattered) {
        if (!op_index.emplace(OpId{counter++, change.actor}, index)) {
          return fmt::format("change {} repeats an operation id", hex(change.hash));
        }
      }
      if (counter > 0) max_op = std::max(max_op, counter - 1);
      register_change(std::move(change));
    }
    for (std::uint32_t index = 0; index < ops.size(); ++index) {
      Op& op = ops[index];
      op.id = to_doc(op.id);
      op.obj = to_doc(op.obj);
      op.elem = to_doc(op.elem);
      for (OpId& p : op.pred) p = to_doc(p);
      if (auto error = apply_op(index)) return fmt::format("operation {}: {}", op.id.counter, *error);
    }
    return std::nullopt;
  }

  // Applies changes whose dependencies are held, waiting for the others; fails for a change whose
  // dependencies never arrive.
  std::optional<std::string> apply_all(std::vector<DecodedChange>& incoming, bool saved) {
    if (whole_document(incoming)) return apply_document(incoming, saved);
    std::deque<DecodedChange*> waiting;
    std::size_t total = ops.size();
    for (auto& c : incoming) {
      waiting.push_back(&c);
      total += c.op_count();
    }
    if (!ops.empty() || incoming.size() > 1) ops.reserve(total);
    bool progress = true;
    while (!waiting.empty() && progress) {
      progress = false;
      for (std::size_t n = waiting.size(); n-- > 0;) {
        DecodedChange* c = waiting.front();
        waiting.pop_front();
        const bool ready = std::all_of(c->deps.begin(), c->deps.end(),
                                       [&](const ChangeHash& d) { return change_index.contains(d); });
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
// the preds of a change or the succs of a document (read into op.pred either way).
class OpDecoder {
 public:
  // Checks the column set; an error text when it holds a column the format does not define.
  std::optional<std::string> open(const ColumnSet& set, bool document, std::size_t actor_count, std::size_t limit) {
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
    raw_ = column(col::kValRaw);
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

  std::size_t count() const { return count_; }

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
      op.obj = OpId{*obj_ctr, *a};
    } else if (obj_actor) {
      return "object actor without counter";
    }
    if (key_str) {
      op.is_map_key = true;
      op.key.assign(key_str->data(), key_str->size());
    } else {
      op.is_map_key = false;
      if (!key_ctr || *key_ctr < 0) return "operation without key";
      const auto counter = static_cast<std::uint64_t>(*key_ctr);
      if (counter != 0) {
        auto a = actor(key_actor);
        if (!a) return "malformed element id";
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
    if (length > raw_.size() - raw_pos_) return "value is longer than the value column";
    auto value = decode_value(m, raw_.subspan(raw_pos_, length));
    if (!value) return "unsupported or malformed value";
    raw_pos_ += length;
    op.value = std::move(*value);
    const std::uint64_t n = group.value_or(0);
    for (std::uint64_t k = 0; k < n; ++k) {
      std::optional<std::uint64_t> a_index;
      std::optional<std::int64_t> counter;
      if (!take(group_actor_, a_index) || !take(group_ctr_, counter)) return "group columns disagree";
      auto a = actor(a_index);
      if (!a || !counter || *counter <= 0) return "malformed group";
      op.pred.push_back(OpId{static_cast<std::uint64_t>(*counter), *a});
    }
    if (document_) {
      std::optional<std::uint64_t> id_actor;
      std::optional<std::int64_t> id_ctr;
      if (!take(id_actor_, id_actor) || !take(id_ctr_, id_ctr)) return "a column does not cover every operation";
      if (!id_actor || *id_actor >= actor_count_ || !id_ctr || *id_ctr <= 0) return "operation without id";
      op.id = OpId{static_cast<std::uint64_t>(*id_ctr), static_cast<std::uint32_t>(*id_actor)};
    }
    return std::nullopt;
  }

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

// Reads every operation of the column set into `ops`.
std::optional<std::string> decode_ops(const ColumnSet& set, bool document, std::size_t actor_count,
                                      std::size_t limit, std::vector<Op>& ops) {
  OpDecoder decoder;
  if (auto e = decoder.open(set, document, actor_count, limit)) return e;
  // Counted first, so that the ops are placed once. A document's ops are followed by the
  // deletions restored from their successors: at most one per successor.
  if (const Bytes* actions = set.find(col::kAction)) {
    RleDecoder<std::uint64_t> counter{ByteView(*actions)};
    std::optional<std::uint64_t> v;
    std::size_t n = 0;
    while (n <= limit && counter.next(v)) ++n;
    std::size_t successors = 0;
    if (const Bytes* groups = document ? set.find(col::kSuccGroup) : nullptr) {
      RleDecoder<std::uint64_t> group{ByteView(*groups)};
      for (std::size_t k = 0; k < n && group.next(v); ++k) successors += static_cast<std::size_t>(std::min<std::uint64_t>(v.value_or(0), limit));
    }
    ops.reserve(ops.size() + std::min(n + std::min(successors, limit), 2 * limit));
  }
  std::optional<std::string> error;
  for (;;) {
    Op op;
    if (!decoder.next(op, error)) break;
    ops.push_back(std::move(op));
  }
  if (error) return error;
  return decoder.finish();
}

std::optional<std::string> decode_change_body(ByteView body, DecodedChange& change) {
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
  if (auto e = decode_ops(set, false, actors->size(), value_limit(body.size()), *change.pool)) return e;
  if (!change.pool->empty() && change.start_op == 0) return "change starts at operation 0";
  change.actor = 0;
  change.actors = std::move(actors);
  return std::nullopt;
}

// Sorts (counter, index) pairs by counter; an error for a repeated counter. An actor's counters
// are nearly dense, so they are placed by counter directly when the range allows.
std::optional<std::string> sort_by_counter(std::vector<std::pair<std::uint64_t, std::size_t>>& list) {
  if (list.empty() || std::is_sorted(list.begin(), list.end())) {
    for (std::size_t j = 1; j < list.size(); ++j) {
      if (list[j].first == list[j - 1].first) return "operation id repeated";
    }
    return std::nullopt;
  }
  const auto [low, high] = std::minmax_element(list.begin(), list.end());
  const std::uint64_t base = low->first, span = high->first - low->first + 1;
  if (span <= 4 * list.size()) {
    constexpr std::size_t kEmpty = ~std::size_t{0};
    std::vector<std::size_t> slots(static_cast<std::size_t>(span), kEmpty);
    for (const auto& [counter, index] : list) {
      std::size_t& slot = slots[static_cast<std::size_t>(counter - base)];
      if (slot != kEmpty) return "operation id repeated";
      slot = index;
    }
    list.clear();
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k] != kEmpty) list.emplace_back(base + k, slots[k]);
    }
    return std::nullopt;
  }
  std::sort(list.begin(), list.end());
  for (std::size_t j = 1; j < list.size(); ++j) {
    if (list[j].first == list[j - 1].first) return "operation id repeated";
  }
  return std::nullopt;
}

// Rebuilds the changes that a document chunk holds, with the bytes and hashes they had.
std::optional<std::string> decode_document(const Chunk& chunk, std::vector<DecodedChange>& out) {
  Reader in(chunk.body);
  auto actor_count = in.uleb();
  if (!actor_count || *actor_count > in.remaining()) return "malformed actor table";
  auto actors = std::make_shared<std::vector<ActorId>>();
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    ActorId a;
    if (auto e = read_actor(in, a)) return e;
    actors->push_back(std::move(a));
  }
  auto head_count = in.uleb();
  if (!head_count || *head_count > in.remaining() / 32) return "malformed heads";
  std::set<ChangeHash> stated;
  for (std::uint64_t i = 0; i < *head_count; ++i) {
    auto bytes = in.take(32);
    ChangeHash h{};
    std::copy(bytes->begin(), bytes->end(), h.begin());
    stated.insert(h);
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> change_meta, op_meta;
  if (auto e = read_column_metadata(in, change_meta)) return e;
  if (auto e = read_column_metadata(in, op_meta)) return e;
  ColumnSet change_set, op_set;
  if (auto e = read_column_data(in, change_meta, change_set, true)) return e;
  if (auto e = read_column_data(in, op_meta, op_set, true)) return e;
  // What follows (the heads' indexes) is not needed: the rebuilt changes are checked against the
  // stated heads below.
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

  // Operations, with the deletions restored from their successors.
  auto pool = std::make_shared<std::vector<Op>>();
  std::vector<Op>& all = *pool;
  if (auto e = decode_ops(op_set, true, n_actors, limit, all)) return e;
  for (Op& op : all) {
    op.succ = std::move(op.pred);  // a document's group columns hold successors
    op.pred.clear();
  }
  // Each actor's ops as (counter, index) pairs in counter order: the index of ids for the
  // successors below, and each change's ops further down. Sorting pairs keeps the passes over
  // `all` sequential.
  std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> order(n_actors);
  for (std::size_t i = 0; i < all.size(); ++i) order[all[i].id.actor].emplace_back(all[i].id.counter, i);
  for (auto& list : order) {
    if (auto e = sort_by_counter(list)) return e;
  }
  // The restored deletions are appended to the lists below, so lookups keep to the stored ops.
  std::vector<std::size_t> stored_count(n_actors);
  for (std::size_t a = 0; a < n_actors; ++a) stored_count[a] = order[a].size();
  const auto stored_op = [&](const OpId& id) -> std::optional<std::size_t> {
    const auto& list = order[id.actor];
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(stored_count[id.actor]);
    auto it = std::lower_bound(list.begin(), end, std::pair<std::uint64_t, std::size_t>{id.counter, 0});
    if (it == end || it->first != id.counter) return std::nullopt;
    return it->second;
  };
  OpIndex deletion_index;
  const std::size_t stored = all.size();
  for (std::size_t i = 0; i < stored; ++i) {
    for (std::size_t k = 0; k < all[i].succ.size(); ++k) {
      const OpId s = all[i].succ[k];
      if (const auto found = stored_op(s)) {
        all[*found].pred.push_back(all[i].id);
        continue;
      }
      const bool added = deletion_index.emplace(s, static_cast<std::uint32_t>(all.size()));
      const std::size_t d = *deletion_index.find(s);
      if (added) {
        Op del;
        del.id = s;
        del.obj = all[i].obj;
        del.is_map_key = all[i].is_map_key;
        del.key = all[i].key;
        // A deletion in a sequence names the element: the inserting op, or the element an update
        // of it refers to.
        if (!all[i].is_map_key) del.elem = all[i].insert ? all[i].id : all[i].elem;
        del.action = Action::Del;
        order[s.actor].emplace_back(s.counter, all.size());
        all.push_back(std::move(del));
      }
      all[d].pred.push_back(all[i].id);
    }
    all[i].succ.clear();  // rebuilt from the preds when the changes are applied
  }

  // Each change owns its actor's ops up to its max op, after the actor's previous change. The
  // restored deletions join their actor's ops in counter order.
  for (std::size_t a = 0; a < n_actors; ++a) {
    const auto middle = order[a].begin() + static_cast<std::ptrdiff_t>(stored_count[a]);
    if (middle != order[a].end()) {
      std::sort(middle, order[a].end());
      std::inplace_merge(order[a].begin(), middle, order[a].end());
    }
  }
  const auto& by_actor = order;  // (counter, index) pairs: the ops themselves stay untouched
  std::vector<std::size_t> cursor(n_actors, 0);
  std::size_t deps_pos = 0;
  const std::size_t first = out.size();
  out.reserve(first + n_changes);
  std::set<ChangeHash> computed;
  for (std::size_t k = 0; k < n_changes; ++k) {
    DecodedChange change;
    if (!ch_actor[k] || *ch_actor[k] >= n_actors || !ch_seq[k] || !ch_max_op[k] || *ch_seq[k] <= 0 ||
        *ch_max_op[k] < 0) {
      return "malformed change row";
    }
    change.actors = actors;
    change.actor = static_cast<std::uint32_t>(*ch_actor[k]);
    change.seq = static_cast<std::uint64_t>(*ch_seq[k]);
    change.time = ch_time[k].value_or(0);
    change.message = ch_message[k];
    const auto max_op = static_cast<std::uint64_t>(*ch_max_op[k]);
    const auto& list = by_actor[change.actor];
    std::size_t& at = cursor[change.actor];
    const std::size_t begin = at;
    while (at < list.size() && list[at].first <= max_op) ++at;
    change.pool = pool;
    change.whole_pool = false;
    change.op_indexes.reserve(at - begin);
    for (std::size_t j = begin; j < at; ++j) {
      if (j > begin && list[j].first != list[j - 1].first + 1) return "change operations have a gap";
      change.op_indexes.push_back(static_cast<std::uint32_t>(list[j].second));
    }
    change.start_op = max_op + 1 - (at - begin);
    const std::uint64_t ndeps = deps_group[k].value_or(0);
    for (std::uint64_t d = 0; d < ndeps; ++d, ++deps_pos) {
      if (deps_pos >= deps_index.size() || !deps_index[deps_pos] || *deps_index[deps_pos] < 0) {
        return "malformed dependencies";
      }
      const auto index = static_cast<std::uint64_t>(*deps_index[deps_pos]);
      if (index >= k) return "a change depends on a later one";
      change.deps.push_back(out[first + index].hash);
      computed.erase(out[first + index].hash);
    }
    std::sort(change.deps.begin(), change.deps.end());
    // Encoded again, the change has the bytes it was made with: the form is canonical.
    change.bytes = frame_chunk(ChunkType::Change,
                               encode_change_body(*actors, change.actor, change.seq, change.start_op, change.time,
                                                  change.message, change.deps, change.op_count(),
                                                  [&](std::size_t i) -> const Op& { return change.op(i); }));
    change.hash = read_chunk(change.bytes).chunk->hash;
    computed.insert(change.hash);
    out.push_back(std::move(change));
  }
  if (deps_pos != deps_index.size()) return "malformed dependencies";
  for (std::size_t a = 0; a < n_actors; ++a) {
    if (cursor[a] != by_actor[a].size()) return "operations without a change";
  }
  if (computed != stated) return "the document's changes do not match its heads";
  return std::nullopt;
}

// A change is kept only in the canonical encoding, the one this library writes: a document
// chunk holds changes as columns and gives them back in that encoding, so any other spelling of a
// change would come back with another hash, breaking every change that depends on it.
std::optional<std::string> check_canonical(const DecodedChange& change, ByteView body) {
  std::vector<ChangeHash> deps = change.deps;
  std::sort(deps.begin(), deps.end());
  const Bytes again = encode_change_body(*change.actors, change.actor, change.seq, change.start_op, change.time,
                                         change.message, deps, change.op_count(),
                                         [&](std::size_t i) -> const Op& { return change.op(i); });
  if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) {
    return fmt::format("change {} is not in the canonical encoding", hex(change.hash));
  }
  return std::nullopt;
}

std::optional<std::string> decode_chunks(ByteView bytes, std::vector<DecodedChange>& changes) {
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
        if (auto e = decode_document(chunk, changes)) return e;
        break;
      case ChunkType::Change: {
        DecodedChange change;
        if (auto e = decode_change_body(chunk.body, change)) return e;
        change.hash = chunk.hash;
        if (auto e = check_canonical(change, chunk.body)) return e;
        change.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + chunk.size));
        changes.push_back(std::move(change));
        break;
      }
      case ChunkType::CompressedChange: {
        auto inflated = inflate_raw(chunk.body);
        if (!inflated) return "a compressed change does not inflate";
        DecodedChange change;
        if (auto e = decode_change_body(*inflated, change)) return e;
        change.bytes = frame_chunk(ChunkType::Change, *inflated);
        change.hash = read_chunk(change.bytes).chunk->hash;
        if (auto e = check_canonical(change, *inflated)) return e;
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
  state_->own_actor = std::move(actor);
  state_->own_index.reset();
}
const ActorId& Document::actor() const { return state_->own_actor; }

Value Document::get(ObjId object, std::string_view key) const {
  const Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return {};
  auto it = o->keys.find(key);
  if (it == o->keys.end()) return {};
  return state_->value_of(state_->winner(it->second));
}

Value Document::get(ObjId object, std::size_t index) const {
  const Object* o = state_->object(object);
  if (o == nullptr || o->type == ObjType::Map) return {};
  auto at = State::element_of_index(*o->seq, index);
  if (!at) return {};
  return state_->value_of(state_->winner(o->seq->blocks[at->block].elements[at->offset].ops));
}

std::vector<std::string> Document::keys(ObjId object) const {
  std::vector<std::string> out;
  const Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return out;
  for (const auto& [key, candidates] : o->keys) {
    if (state_->winner(candidates) != nullptr) out.push_back(key);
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
    if (!e.visible) return;
    const Op* op = state_->winner(e.ops);
    if (const auto* s = op == nullptr ? nullptr : std::get_if<std::string>(&op->value)) out += *s;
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

}  // namespace

std::optional<Error> Document::put(ObjId object, std::string_view key, ScalarValue value) {
  Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"put on an object that is not a map"};
  std::vector<OpId> pred;
  if (auto it = o->keys.find(key); it != o->keys.end()) {
    pred = state_->visible_ids(it->second);
    // Putting the one visible value again changes nothing.
    if (pred.size() == 1) {
      const Op& current = state_->ops[*state_->op_index.find(pred[0])];
      if (current.action == Action::Set && same_scalar(current.value, value)) return std::nullopt;
    }
  }
  Op op;
  op.obj = object;
  op.key = std::string(key);
  op.value = std::move(value);
  op.pred = std::move(pred);
  const auto index = state_->new_local_op(std::move(op));
  if (auto error = state_->apply_op(index)) return Error{*error};
  return std::nullopt;
}

Outcome<ObjId> Document::put_object(ObjId object, std::string_view key, ObjType type) {
  Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"put on an object that is not a map"};
  Op op;
  op.obj = object;
  op.key = std::string(key);
  op.action = make_action(type);
  if (auto it = o->keys.find(key); it != o->keys.end()) op.pred = state_->visible_ids(it->second);
  const auto index = state_->new_local_op(std::move(op));
  if (auto error = state_->apply_op(index)) return Error{*error};
  return state_->ops[index].id;
}

namespace {

// Inserts `count` elements at `index` as one run: the first follows the visible element before
// `index`, each further one the element made just before it. `fill` gives element i its action and
// value.
template <class Fill>
std::optional<Error> insert_run(State& s, ObjId list, std::size_t index, std::size_t count, const Fill& fill) {
  Object* o = s.object(list);
  if (o == nullptr || o->type == ObjType::Map) return Error{"insert into an object that is not a sequence"};
  OpId after;
  if (index > 0) {
    auto at = State::element_of_index(*o->seq, index - 1);
    if (!at) return Error{fmt::format("index {} is out of bounds", index)};
    after = o->seq->blocks[at->block].elements[at->offset].id;
  }
  s.ops.reserve(s.ops.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    Op op;
    fill(op, i);
    op.obj = list;
    op.is_map_key = false;
    op.insert = true;
    op.elem = after;
    const auto made = s.new_local_op(std::move(op));
    if (auto error = s.apply_op(made)) return Error{*error};
    after = s.ops[made].id;
  }
  return std::nullopt;
}

// The scalars of a UTF-8 text, as byte ranges; none for invalid UTF-8.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> scalar_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  ranges.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!decode_utf8(text, pos)) return std::nullopt;
    ranges.emplace_back(start, pos - start);
  }
  return ranges;
}

}  // namespace

std::optional<Error> Document::insert(ObjId list, std::size_t index, ScalarValue value) {
  return insert_run(*state_, list, index, 1, [&](Op& op, std::size_t) { op.value = std::move(value); });
}

Outcome<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjType type) {
  if (auto error = insert_run(*state_, list, index, 1, [&](Op& op, std::size_t) { op.action = make_action(type); })) {
    return *error;
  }
  return state_->ops.back().id;
}

std::optional<Error> Document::insert_all(ObjId list, std::size_t index, std::span<const ScalarValue> values) {
  return insert_run(*state_, list, index, values.size(), [&](Op& op, std::size_t i) { op.value = values[i]; });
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
    if (!e.visible) return;
    const Op* op = state_->winner(e.ops);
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
  Object* o = state_->object(object);
  if (o == nullptr || o->type != ObjType::Map) return Error{"delete on an object that is not a map"};
  auto it = o->keys.find(key);
  if (it == o->keys.end()) return std::nullopt;
  std::vector<OpId> pred = state_->visible_ids(it->second);
  if (pred.empty()) return std::nullopt;  // deleting an absent key makes no operation
  Op op;
  op.obj = object;
  op.key = std::string(key);
  op.action = Action::Del;
  op.pred = std::move(pred);
  const auto index = state_->new_local_op(std::move(op));
  if (auto error = state_->apply_op(index)) return Error{*error};
  return std::nullopt;
}

std::optional<Error> Document::delete_index(ObjId list, std::size_t index) {
  Object* o = state_->object(list);
  if (o == nullptr || o->type == ObjType::Map) return Error{"delete on an object that is not a sequence"};
  auto at = State::element_of_index(*o->seq, index);
  if (!at) return Error{fmt::format("index {} is out of bounds", index)};
  const Element& element = o->seq->blocks[at->block].elements[at->offset];
  Op op;
  op.obj = list;
  op.is_map_key = false;
  op.elem = element.id;
  op.action = Action::Del;
  op.pred = state_->visible_ids(element.ops);
  const auto i = state_->new_local_op(std::move(op));
  if (auto error = state_->apply_op(i)) return Error{*error};
  return std::nullopt;
}

std::optional<Error> Document::splice_text(ObjId text, std::size_t index, std::size_t remove, std::string_view insert) {
  const auto scalars = scalar_ranges(insert);
  if (!scalars) return Error{"text is not valid UTF-8"};
  if (auto error = delete_range(text, index, remove)) return error;
  return insert_run(*state_, text, index, scalars->size(), [&](Op& op, std::size_t i) {
    op.value = std::string(insert.substr((*scalars)[i].first, (*scalars)[i].second));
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

bool Document::has_pending_ops() const { return !state_->pending.empty(); }

std::optional<ChangeHash> Document::commit(std::optional<std::string> message, std::int64_t time) {
  State& s = *state_;
  if (s.pending.empty()) return std::nullopt;
  StoredChange change;
  change.actor = s.own();
  change.seq = s.last_seq[change.actor] + 1;
  change.start_op = s.pending_start;
  change.time = time;
  change.message = std::move(message);
  change.deps = std::move(s.pending_deps);
  std::sort(change.deps.begin(), change.deps.end());
  change.first_op = s.pending.front();  // a transaction's ops are consecutive
  change.op_count = static_cast<std::uint32_t>(s.pending.size());
  s.pending.clear();
  s.pending_deps.clear();
  const Bytes body = s.encode_change_body(change);
  change.bytes = frame_chunk(ChunkType::Change, body);
  auto read = read_chunk(change.bytes);
  change.hash = read.chunk->hash;
  const ChangeHash hash = change.hash;
  s.register_change(std::move(change));
  return hash;
}

std::vector<ChangeHash> Document::heads() const { return {state_->heads.begin(), state_->heads.end()}; }

std::size_t Document::change_count() const { return state_->changes.size(); }

std::optional<Bytes> Document::change_bytes(const ChangeHash& hash) const {
  auto it = state_->change_index.find(hash);
  if (it == state_->change_index.end()) return std::nullopt;
  return state_->changes[it->second].bytes;
}

Bytes Document::save_incremental() {
  commit();
  Bytes out;
  for (StoredChange& c : state_->changes) {
    if (c.saved) continue;
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    c.saved = true;
  }
  return out;
}

// ---- document chunks ----

Bytes Document::save() {
  commit();
  State& s = *state_;
  // Actors in byte order: the document's own numbering.
  std::vector<std::uint32_t> sorted(s.actors.size());
  for (std::uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) { return compare_actors(s.actors[a], s.actors[b]) < 0; });
  std::vector<std::uint64_t> rank(s.actors.size());
  for (std::uint32_t r = 0; r < sorted.size(); ++r) rank[sorted[r]] = r;

  Bytes body;
  append_uleb(body, sorted.size());
  for (std::uint32_t a : sorted) {
    append_uleb(body, s.actors[a].size());
    body.insert(body.end(), s.actors[a].begin(), s.actors[a].end());
  }
  append_uleb(body, s.heads.size());
  for (const ChangeHash& h : s.heads) body.insert(body.end(), h.begin(), h.end());

  // Changes in a canonical order that respects their dependencies: of the changes whose
  // dependencies are placed, the smallest hash next. Peers that merged in different orders thus
  // save the same bytes.
  std::vector<std::uint32_t> order;
  order.reserve(s.changes.size());
  {
    std::vector<std::size_t> unmet(s.changes.size());
    std::unordered_map<ChangeHash, std::vector<std::uint32_t>, HashKey> dependents;
    std::set<std::pair<ChangeHash, std::uint32_t>> ready;
    for (std::uint32_t i = 0; i < s.changes.size(); ++i) {
      unmet[i] = s.changes[i].deps.size();
      for (const ChangeHash& d : s.changes[i].deps) dependents[d].push_back(i);
      if (unmet[i] == 0) ready.emplace(s.changes[i].hash, i);
    }
    while (!ready.empty()) {
      const std::uint32_t next = ready.begin()->second;
      ready.erase(ready.begin());
      order.push_back(next);
      if (auto it = dependents.find(s.changes[next].hash); it != dependents.end()) {
        for (std::uint32_t d : it->second) {
          if (--unmet[d] == 0) ready.emplace(s.changes[d].hash, d);
        }
      }
    }
  }
  std::unordered_map<ChangeHash, std::uint64_t, HashKey> position;
  for (std::uint32_t k = 0; k < order.size(); ++k) position.emplace(s.changes[order[k]].hash, k);

  std::vector<std::optional<std::uint64_t>> ch_actor, deps_group, extra_meta;
  std::vector<std::optional<std::int64_t>> ch_seq, ch_max_op, ch_time, deps_index;
  std::vector<std::optional<std::string>> ch_message;
  for (const std::uint32_t k : order) {
    const StoredChange& c = s.changes[k];
    ch_actor.emplace_back(rank[c.actor]);
    ch_seq.emplace_back(static_cast<std::int64_t>(c.seq));
    ch_max_op.emplace_back(static_cast<std::int64_t>(c.start_op + c.op_count - 1));
    ch_time.emplace_back(c.time);
    ch_message.emplace_back(c.message);
    deps_group.emplace_back(c.deps.size());
    for (const ChangeHash& d : c.deps) deps_index.emplace_back(static_cast<std::int64_t>(position.at(d)));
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
  // Lamport order through the actors' ranks: the same as comparing actor bytes, without them.
  const auto id_less = [&](const OpId& a, const OpId& b) {
    return a.counter != b.counter ? a.counter < b.counter : rank[a.actor] < rank[b.actor];
  };
  std::vector<std::pair<ObjId, const Object*>> objects;
  objects.reserve(s.objects.size());
  for (const auto& [id, object] : s.objects) objects.emplace_back(id, &object);
  // The root has counter 0 and so comes first.
  std::sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) { return id_less(a.first, b.first); });
  OpColumnBuilder builder;
  std::vector<std::uint32_t> sorted_ops;
  const auto emit_all = [&](const auto& list, const auto& emit_one) {
    if (list.size() == 1) {
      emit_one(s.ops[*list.begin()]);
      return;
    }
    sorted_ops.assign(list.begin(), list.end());
    std::sort(sorted_ops.begin(), sorted_ops.end(),
              [&](std::uint32_t a, std::uint32_t b) { return id_less(s.ops[a].id, s.ops[b].id); });
    for (std::uint32_t i : sorted_ops) emit_one(s.ops[i]);
  };
  std::vector<OpId> succ;
  const auto emit = [&](const Op& op) {
    if (op.succ.size() <= 1) {
      builder.add(op, rank, op.succ, true);
      return;
    }
    succ.assign(op.succ.begin(), op.succ.end());
    std::sort(succ.begin(), succ.end(), id_less);
    builder.add(op, rank, succ, true);
  };
  for (const auto& [id, pointer] : objects) {
    const Object& object = *pointer;
    if (object.type == ObjType::Map) {
      for (const auto& [key, list] : object.keys) {
        emit_all(list, emit);
      }
    } else {
      State::for_each_element(*object.seq, [&](const Element& e) { emit_all(e.ops, emit); });
    }
  }
  std::vector<Column> op_columns = builder.finish(col::kSuccGroup, true);

  // Metadata of both column groups first, then their data.
  Bytes changes_part, ops_part;
  write_columns(changes_part, std::move(change_columns), true);
  write_columns(ops_part, std::move(op_columns), true);
  // write_columns put each group's metadata before its data; the format wants both metadata
  // blocks first, so split them again.
  const auto split = [](const Bytes& part, Bytes& meta_out, Bytes& data_out) {
    Reader in(part);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> meta;
    read_column_metadata(in, meta);
    meta_out.assign(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(in.position()));
    data_out.assign(part.begin() + static_cast<std::ptrdiff_t>(in.position()), part.end());
  };
  Bytes change_meta, change_data, op_meta, op_data;
  split(changes_part, change_meta, change_data);
  split(ops_part, op_meta, op_data);
  for (const Bytes* part : {&change_meta, &op_meta, &change_data, &op_data}) {
    body.insert(body.end(), part->begin(), part->end());
  }
  // The index of each head among the changes.
  for (const ChangeHash& h : s.heads) append_uleb(body, position.at(h));
  for (StoredChange& c : s.changes) c.saved = true;
  return frame_chunk(ChunkType::Document, body);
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
  std::vector<DecodedChange> changes;
  if (auto error = decode_chunks(bytes, changes)) return Error{*error};
  if (auto error = state_->apply_all(changes, true)) return Error{*error};
  return std::nullopt;
}

}  // namespace lingrove::db::crdt
