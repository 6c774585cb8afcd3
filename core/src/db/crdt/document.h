// A CRDT document in the Automerge model, stored in the Automerge binary format.
//
// The model: a root map; maps, lists and texts as objects made by operations; every operation
// has a Lamport id (counter, actor); a map key may hold several concurrent values, of which the
// one with the greatest id is read; lists and texts are RGA sequences, one text element per
// Unicode scalar. Lists and texts find an index in O(log n), and runs of inserts (a whole text,
// many list elements) are made in one pass. Local edits gather in one open transaction that
// `commit` turns into a change (actor, seq, start op, time, message, deps = the heads when the
// transaction began), whose hash is the SHA-256 of its chunk. `save` writes a document chunk
// (columnar operations, large columns deflated); `save_incremental` writes the change chunks not
// saved yet; `load` takes any mix of both, in any order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/crdt/encoding.h"

namespace lingrove::db::crdt {

using ChangeHash = std::array<std::uint8_t, 32>;
using ActorId = Bytes;

// An operation id. `actor` indexes the document's actor table; counter 0 stands for the root
// object (as an object id) and for the head of a sequence (as an element id).
struct OpId {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  friend bool operator==(const OpId&, const OpId&) = default;
};

using ObjId = OpId;
inline constexpr ObjId kRoot{};

enum class ObjType : std::uint8_t { Map, List, Text };

struct Counter {
  std::int64_t value = 0;
  friend bool operator==(const Counter&, const Counter&) = default;
};
struct Timestamp {
  std::int64_t value = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A scalar value, in the order of the format's value types.
using ScalarValue = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Bytes,
                                 Counter, Timestamp>;

// What a key or index holds: nothing, a scalar, or an object.
struct Value {
  enum class Kind : std::uint8_t { Absent, Scalar, Object } kind = Kind::Absent;
  ScalarValue scalar;
  ObjId object;
  ObjType object_type = ObjType::Map;

  bool is_object(ObjType type) const { return kind == Kind::Object && object_type == type; }
  // The string of a string scalar; points into this value, so never ask a temporary.
  const std::string* string() const& {
    return kind == Kind::Scalar ? std::get_if<std::string>(&scalar) : nullptr;
  }
  const std::string* string() const&& = delete;
  bool is_null() const { return kind == Kind::Scalar && std::holds_alternative<std::monostate>(scalar); }
};

// Failures of the document library carry its own text.
struct Error {
  std::string text;
};
template <class T>
using Outcome = std::variant<T, Error>;

class Document {
 public:
  // A new, empty document with a random actor.
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Loads saved bytes (document and change chunks in any order) with a new random actor. A change
  // already held is skipped; a change whose dependencies never arrive fails the load.
  static Outcome<Document> load(ByteView bytes);
  // Applies more saved bytes to this document.
  std::optional<Error> load_incremental(ByteView bytes);

  // For tests: a fixed actor gives reproducible bytes. Open edits are committed first, as the
  // change of the actor that made them.
  void set_actor(ActorId actor);
  const ActorId& actor() const;

  // ---- reading ----
  Value get(ObjId object, std::string_view key) const;
  Value get(ObjId object, std::size_t index) const;
  std::vector<std::string> keys(ObjId object) const;  // visible keys, in key order
  std::size_t length(ObjId object) const;            // visible elements of a list or text
  std::string text(ObjId object) const;
  // The visible values of a list or text in order, in one pass (no lookup per index). `for_each`
  // hands each to `visit` in a value it reuses: copy what must outlive the call.
  void for_each(ObjId seq, const std::function<void(const Value&)>& visit) const;
  std::vector<Value> values(ObjId seq) const;
  std::optional<ObjType> object_type(ObjId object) const;

  // ---- writing (into the open transaction) ----
  std::optional<Error> put(ObjId object, std::string_view key, ScalarValue value);
  Outcome<ObjId> put_object(ObjId object, std::string_view key, ObjType type);
  std::optional<Error> insert(ObjId list, std::size_t index, ScalarValue value);
  Outcome<ObjId> insert_object(ObjId list, std::size_t index, ObjType type);
  // Inserts the scalars at `index`, in their order, as one run.
  std::optional<Error> insert_all(ObjId list, std::size_t index, std::span<const ScalarValue> values);
  // Deletes `count` elements from `index` on; an error, with nothing deleted, when the list has
  // fewer.
  std::optional<Error> delete_range(ObjId list, std::size_t index, std::size_t count);
  // Deletes `remove` elements at `index` and inserts `values` there.
  std::optional<Error> splice(ObjId list, std::size_t index, std::size_t remove, std::span<const ScalarValue> values);
  std::optional<Error> delete_key(ObjId object, std::string_view key);
  std::optional<Error> delete_index(ObjId list, std::size_t index);
  // Deletes `remove` elements at `index` and inserts the scalars of `insert` there.
  std::optional<Error> splice_text(ObjId text, std::size_t index, std::size_t remove, std::string_view insert);
  // Changes the text to `wanted` by a diff over grapheme clusters: the common leading and trailing
  // clusters stay, the clusters between are replaced whole.
  std::optional<Error> update_text(ObjId text, std::string_view wanted);

  // Commits the open transaction as one change; none when it holds no operation.
  std::optional<ChangeHash> commit(std::optional<std::string> message = std::nullopt, std::int64_t time = 0);
  bool has_pending_ops() const;

  // ---- history and storage ----
  std::vector<ChangeHash> heads() const;  // ascending
  Bytes save();                           // commits first
  Bytes save_incremental();               // commits first; change chunks not saved before
  std::size_t change_count() const;
  // The chunk bytes of a held change.
  std::optional<Bytes> change_bytes(const ChangeHash& hash) const;
  // Whether the document holds the change, without building its chunk.
  bool has_change(const ChangeHash& hash) const;

  // The document's state; opaque outside its implementation.
  struct State;

 private:
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lingrove::db::crdt
