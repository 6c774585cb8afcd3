/*
 * Encodes the terms of a newly created glossary straight into the bytes of a document change, and
 * on demand into a full document snapshot, without applying the operations to a document one by
 * one. It first checks that the document is exactly what glossary creation writes, by making that
 * document again and comparing change hashes. From then on the counter of each operation follows
 * from the lengths of the texts alone, and both encoders take their numbers from the same layout
 * functions. Those functions have to follow the operation order of the store's writer. Whatever
 * does not fit these assumptions yields no result, and the caller has to add the terms through the
 * document itself.
 */
#include "glossary/glossary_new_doc.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/crdt/columns.h"
#include "db/crdt/encoding.h"
#include "db/doc_storage.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove::glossary {
namespace {

namespace col = db::crdt::col;
using db::crdt::ActorId;
using db::crdt::add_column;
using db::crdt::append_sleb;
using db::crdt::append_uleb;
using db::crdt::BoolEncoder;
using db::crdt::ByteView;
using db::crdt::Bytes;
using db::crdt::ChangeHash;
using db::crdt::ChunkType;
using db::crdt::Column;
using db::crdt::DeltaEncoder;
using db::crdt::prepare_columns;
using db::crdt::RleEncoder;
using db::crdt::write_column_data;
using db::crdt::write_column_metadata;

// The format's numbers for the actions this writer uses.
constexpr std::uint64_t kMakeMap = 0, kSet = 1, kMakeText = 4;
// A value's metadata holds its length above four type bits in 32 bits, and every value of a change
// lies in one arena of 32-bit offsets: texts past these go the document's own way (and fail there).
constexpr std::size_t kMaxValueBytes = (std::size_t{1} << 28) - 1;
// Half of what a 32-bit offset can reach. The running total compared with it covers the texts
// written character by character, not ids, locales or keys.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 31;

// A value as the operation columns hold it: its metadata (length << 4 | type) and raw bytes.
struct Val {
  // The bytes are only viewed here, so they must stay alive until the value has been added to the
  // columns, which copy them.
  std::uint64_t meta = 0;
  std::string_view raw;
};
// Length 0 and type 0. This differs from an empty string, whose metadata is 6.
constexpr Val kNull{};
// A boolean lies wholly in its type bits, 1 for false and 2 for true, and has no raw bytes.
Val boolean(bool value) { return Val{value ? 2u : 1u, {}}; }
// The type of a string is 6 and its length counts bytes: "Save" gives (4 << 4) | 6 = 70. Lengths
// above kMaxValueBytes would overflow the metadata, so callers check with writable first.
Val string(std::string_view text) { return Val{(text.size() << 4) | 6, text}; }
Val optional_string(const std::optional<std::string>& text) { return text ? string(*text) : kNull; }

// An object as a chunk names it: the root, or its make op's actor (numbered as in the chunk) and
// counter.
struct Obj {
  // When this is set, the other two fields are ignored and the object columns get nulls.
  bool root = false;
  std::uint64_t actor = 0;
  std::uint64_t counter = 0;
};

void append_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append_actor(Bytes& out, const ActorId& actor) {
  // The length goes first because actor ids vary in size.
  append_uleb(out, actor.size());
  append_bytes(out, actor);
}

// From this many terms on, the document's columns are made while the change is.
constexpr std::size_t kColumnsBesideChange = 4096;

// Unicode scalars in valid UTF-8: every byte but the continuation bytes starts one.
std::uint64_t scalar_count(std::string_view text) {
  std::uint64_t n = 0;
  // "é" is the bytes c3 a9: c3 masks to c0 and is counted, a9 masks to 80 and is not, so the
  // result is 1.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// The operation columns of a change (predecessors, no ids) or of a document chunk (ids and
// successors), fed op by op in the chunk's order. No op written here has a predecessor or a
// successor, and every sequence op inserts.
class OpColumns {
 public:
  // The flag decides two things: whether the id columns are filled and written, and whether the
  // last column counts successors or predecessors.
  explicit OpColumns(bool document) : document_(document) {}

  // Adds one row to each column in use. The columns are parallel, so an operation that skipped one
  // would shift the rows after it. A map key is a string, so the actor and counter halves of the
  // key are null here.
  void map_op(const Obj& obj, std::string_view key, std::uint64_t actor, std::uint64_t counter, std::uint64_t action,
              const Val& value) {
    object(obj, 1);
    key_actor_.append(std::nullopt);
    key_ctr_.append(std::nullopt);
    key_str_.append(key);
    any_key_str_ = true;
    ids(actor, counter, 1);
    insert_.append(false);
    action_.append(action);
    meta_.append(value.meta);
    raw_.insert(raw_.end(), value.raw.begin(), value.raw.end());
    group_.append(std::uint64_t{0});
  }

  // A text object made by `make`, followed by its characters: one insert each, the first after the
  // text's head, each further one after the one before; their counters follow `make`'s.
  void text(const Obj& parent, std::string_view key, std::uint64_t actor, std::uint64_t make, std::string_view text) {
    // With `make` 2 and the text "UI", the object is made by operation 2 and its characters are
    // operations 3 and 4.
    map_op(parent, key, actor, make, kMakeText, kNull);
    characters(Obj{false, actor, make}, actor, make + 1, text);
  }

  // The characters of a text object, as the text object's own ops.
  void characters(const Obj& text_obj, std::uint64_t actor, std::uint64_t first, std::string_view text) {
    const std::uint64_t n = scalar_count(text);
    // An empty text has no character operations. Returning here also keeps the unsigned n - 1
    // below from wrapping round.
    if (n == 0) return;
    object(text_obj, n);
    // The key of an inserted character names the one before it. Three characters starting at
    // counter 3 have the ids 3, 4, 5 and the keys head, 3, 4, where the head is a null actor with
    // counter 0.
    key_actor_.append(std::nullopt);
    key_actor_.append_run(actor, n - 1);
    // A single character only has the null actor of the head, so it does not make the column
    // necessary.
    any_key_actor_ = any_key_actor_ || n > 1;
    key_ctr_.append(std::int64_t{0});
    key_ctr_.append_steps(static_cast<std::int64_t>(first), n - 1);
    any_key_ctr_ = true;
    key_str_.append_run(std::nullopt, n);
    ids(actor, first, n);
    insert_.append_run(true, n);
    action_.append_run(kSet, n);
    // As many scalars as bytes means pure ASCII: each character is one byte long with metadata (1
    // << 4) | 6 = 22, and one run covers them all. Otherwise each length is measured, and a
    // two-byte "é" gets 38.
    if (n == text.size()) {
      meta_.append_run(std::uint64_t{(1 << 4) | 6}, n);
    } else {
      std::size_t pos = 0;
      while (pos < text.size()) {
        const std::size_t start = pos;
        decode_utf8(text, pos);
        meta_.append(std::uint64_t{((pos - start) << 4) | 6});
      }
    }
    // The whole text is copied at once; the lengths in the metadata cut it into characters again.
    raw_.insert(raw_.end(), text.begin(), text.end());
    group_.append_run(std::uint64_t{0}, n);
  }

  // Columns that would hold nothing but nulls are left out, which is what the flags track. The raw
  // bytes are moved away, so this may be called once, after the last operation.
  std::vector<Column> finish() {
    std::vector<Column> columns;
    if (any_obj_) {
      add_column(columns, col::kObjActor, obj_actor_.finish());
      add_column(columns, col::kObjCtr, obj_ctr_.finish());
    }
    if (any_key_actor_) add_column(columns, col::kKeyActor, key_actor_.finish());
    if (any_key_ctr_) add_column(columns, col::kKeyCtr, key_ctr_.finish());
    if (any_key_str_) add_column(columns, col::kKeyStr, key_str_.finish());
    // A change needs no ids in its columns, since its operations are numbered on from its start
    // op. A document holds operations of several changes in another order and has to name each
    // one.
    if (document_) {
      add_column(columns, col::kIdActor, id_actor_.finish());
      add_column(columns, col::kIdCtr, id_ctr_.finish());
    }
    add_column(columns, col::kInsert, insert_.finish());
    add_column(columns, col::kAction, action_.finish());
    add_column(columns, col::kValMeta, meta_.finish());
    add_column(columns, col::kValRaw, std::move(raw_));
    add_column(columns, document_ ? col::kSuccGroup : col::kPredGroup, group_.finish());
    return columns;
  }

 private:
  // `count` rows are added at once, so that a text of many characters costs one run. The root has
  // no id and is written as nulls.
  void object(const Obj& obj, std::uint64_t count) {
    if (obj.root) {
      obj_actor_.append_run(std::nullopt, count);
      obj_ctr_.append_run(std::nullopt, count);
      return;
    }
    obj_actor_.append_run(obj.actor, count);
    obj_ctr_.append_run(obj.counter, count);
    any_obj_ = true;
  }
  void ids(std::uint64_t actor, std::uint64_t first, std::uint64_t count) {
    if (!document_) return;
    id_actor_.append_run(actor, count);
    id_ctr_.append_steps(static_cast<std::int64_t>(first), count);
  }

  bool document_;
  RleEncoder<std::uint64_t> obj_actor_, obj_ctr_, key_actor_, id_actor_, action_, meta_, group_;
  DeltaEncoder key_ctr_, id_ctr_;
  RleEncoder<std::string_view> key_str_;
  BoolEncoder insert_;
  Bytes raw_;
  bool any_obj_ = false, any_key_actor_ = false, any_key_ctr_ = false, any_key_str_ = false;
};

// How many ops a text value takes: its make op and one per character.
std::uint64_t text_ops(std::string_view text) { return 1 + scalar_count(text); }
// An absent text still takes one operation, the one that sets the field to null. Counting it as 0
// would shift the counters after it.
std::uint64_t optional_text_ops(const std::optional<std::string>& text) { return text ? text_ops(*text) : 1; }

// The counters of a term's ops, in the order the store's writer makes them.
struct TermCounters {
  std::uint64_t map, term, case_sensitive, exact_match, part_of_speech, definition, notes, replacement,
      translations, end;
};
// Starting at 11, the term "Save" without definition, notes or replacement gets map 11, term 12
// with characters 13 to 16, then 17, 18 and 19 for the flags and part of speech, 20, 21 and 22 for
// the null texts, translations 23 and end 24. `end` is one past the last operation and thus the
// next term's first.
TermCounters term_counters(const GlossaryTerm& term, std::uint64_t first) {
  TermCounters c{};
  c.map = first;
  c.term = first + 1;
  c.case_sensitive = c.term + text_ops(term.term);
  c.exact_match = c.case_sensitive + 1;
  c.part_of_speech = c.exact_match + 1;
  c.definition = c.part_of_speech + 1;
  c.notes = c.definition + optional_text_ops(term.definition);
  c.replacement = c.notes + optional_text_ops(term.notes);
  c.translations = c.replacement + optional_text_ops(term.replacement);
  c.end = c.translations + 1;
  for (const auto& [locale, translation] : term.translations) {
    // A translation takes its entry map, its text and its notes. "Hi" without notes adds 1 + 3 + 1
    // = 5.
    c.end += 1 + text_ops(translation.translation) + optional_text_ops(translation.notes);
  }
  return c;
}

// The document as `write_glossary_doc` makes it, by the counters of its ops.
struct CreatedLayout {
  std::uint64_t schema_version = 1, name = 2, kind = 0, source_locale = 0, description = 0, is_global = 0,
                workspace_root = 0, terms = 0;
  // The empty terms map is the last thing creation makes, so its counter is also the highest one.
  std::uint64_t max_op() const { return terms; }
};
// For the name "UI" and no description: name 2 with characters 3 and 4, kind 5, source locale 6,
// description 7, is_global 8, workspace root 9, terms 10. The first term then starts at 11.
CreatedLayout created_layout(const GlossaryRecord& g) {
  CreatedLayout c;
  c.kind = c.name + text_ops(g.name);
  c.source_locale = c.kind + 1;
  c.description = c.source_locale + 1;
  c.is_global = c.description + optional_text_ops(g.description);
  c.workspace_root = c.is_global + 1;
  c.terms = c.workspace_root + 1;
  return c;
}

bool fits(std::string_view text) { return text.size() <= kMaxValueBytes; }
// Valid UTF-8 is required because scalar_count relies on it; with stray bytes the counters would
// no longer match the characters. Strings stored as one value are only checked for length, with
// `fits`.
bool fits_text(std::string_view text, std::size_t& total) {
  total += text.size();
  return fits(text) && is_valid_utf8(text);
}
bool fits_optional_text(const std::optional<std::string>& text, std::size_t& total) {
  return !text || fits_text(*text, total);
}

// Whether every term can be written this way.
bool writable(const GlossaryRecord& glossary, std::span<const GlossaryTerm> terms) {
  std::size_t total = 0;
  if (!fits_text(glossary.name, total) || !fits_optional_text(glossary.description, total) ||
      !fits(glossary.source_locale) || (glossary.workspace_root && !fits(*glossary.workspace_root))) {
    return false;
  }
  for (const GlossaryTerm& term : terms) {
    if (!fits_text(term.term, total) || !fits_optional_text(term.definition, total) ||
        !fits_optional_text(term.notes, total) || !fits_optional_text(term.replacement, total) ||
        (term.part_of_speech && !fits(*term.part_of_speech))) {
      return false;
    }
    for (const auto& [locale, translation] : term.translations) {
      if (!fits_text(translation.translation, total) || !fits_optional_text(translation.notes, total)) return false;
    }
    // The total already includes the glossary's own name and description. It is compared once per
    // term, after all the texts of that term were added.
    if (total > kMaxTextBytes) return false;
  }
  return true;
}

// Compares the bytes as unsigned, and when one id is a prefix of the other the shorter comes
// first: 01 sorts before 01 00. Empty ids skip memcmp, whose pointers must not be null even for
// length 0.
int compare_actors(const ActorId& a, const ActorId& b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The change chunk of the terms, by the handle's actor (number 0 in the chunk; the creator, whose
// `terms` map the terms go into, is number 1).
Bytes encode_change(const CreatedGlossaryDoc& base, const CreatedLayout& layout, std::span<const GlossaryTerm> terms,
                    std::string_view message) {
  constexpr std::uint64_t kOwn = 0, kCreator = 1;
  OpColumns ops(false);
  const Obj terms_map{false, kCreator, layout.terms};
  std::uint64_t next = layout.max_op() + 1;
  // The operations have to be added in the order of their counters. The change stores just its
  // start op, so a reader numbers them by position and two swapped calls would give both the wrong
  // id.
  for (const GlossaryTerm& term : terms) {
    const TermCounters c = term_counters(term, next);
    const Obj map{false, kOwn, c.map};
    ops.map_op(terms_map, term.id, kOwn, c.map, kMakeMap, kNull);
    ops.text(map, "term", kOwn, c.term, term.term);
    ops.map_op(map, "case_sensitive", kOwn, c.case_sensitive, kSet, boolean(term.case_sensitive));
    ops.map_op(map, "exact_match", kOwn, c.exact_match, kSet, boolean(term.exact_match));
    ops.map_op(map, "part_of_speech", kOwn, c.part_of_speech, kSet, optional_string(term.part_of_speech));
    // Either branch uses the counter `at` first, so a null field takes exactly the one operation
    // that optional_text_ops counts for it.
    const auto optional_text = [&](const Obj& parent, std::string_view key, std::uint64_t at,
                                   const std::optional<std::string>& text) {
      if (text) {
        ops.text(parent, key, kOwn, at, *text);
      } else {
        ops.map_op(parent, key, kOwn, at, kSet, kNull);
      }
    };
    optional_text(map, "definition", c.definition, term.definition);
    optional_text(map, "notes", c.notes, term.notes);
    optional_text(map, "replacement", c.replacement, term.replacement);
    ops.map_op(map, "translations", kOwn, c.translations, kMakeMap, kNull);
    const Obj translations{false, kOwn, c.translations};
    std::uint64_t at = c.translations + 1;
    // Locales keep the order in which the term holds them, the same loop order as in
    // term_counters, so `at` ends at c.end.
    for (const auto& [locale, translation] : term.translations) {
      const Obj entry{false, kOwn, at};
      ops.map_op(translations, locale, kOwn, at, kMakeMap, kNull);
      ops.text(entry, "translation", kOwn, at + 1, translation.translation);
      const std::uint64_t notes = at + 1 + text_ops(translation.translation);
      optional_text(entry, "notes", notes, translation.notes);
      at = notes + optional_text_ops(translation.notes);
    }
    next = c.end;
  }
  std::vector<Column> columns = ops.finish();
  prepare_columns(columns, false);

  // This is an estimate that saves reallocations while the chunk grows; the content does not
  // depend on it.
  std::size_t size = db::crdt::kChunkHeaderRoom + 128 + message.size() + base.actor.size() + base.creator.size();
  for (const Column& c : columns) size += c.data.size() + 20;
  // The room at the front is left for the header, which frame_chunk_in_place fills in at the end
  // without moving the body.
  Bytes chunk(db::crdt::kChunkHeaderRoom);
  chunk.reserve(size);
  // One dependency, the creating change, whose hash follows.
  append_uleb(chunk, 1);
  append_bytes(chunk, base.created);
  append_actor(chunk, base.actor);
  append_uleb(chunk, 1);                       // seq: the handle's first change
  append_uleb(chunk, layout.max_op() + 1);     // start op
  append_sleb(chunk, 0);                       // time
  append_uleb(chunk, message.size());
  chunk.insert(chunk.end(), message.begin(), message.end());
  // One further actor besides the change's own. Its place in this list makes it number 1, the
  // number that kCreator stands for.
  append_uleb(chunk, 1);
  append_actor(chunk, base.creator);
  write_column_metadata(chunk, columns);
  write_column_data(chunk, columns);
  db::crdt::frame_chunk_in_place(ChunkType::Change, chunk);
  return chunk;
}

// The columns of the full save of the created document with the terms' change on top: actors in
// byte order, objects by id (the created ones first, then each term's in the order made), map keys
// in byte order, a text's characters in their order. Only the chunk's head names the terms'
// change, so the columns can be made before the change is.
struct DocumentColumns {
  // Kept with the columns because their actor numbers depend on it: encode_document has to list
  // the two actors in the same order.
  bool creator_first = false;
  std::vector<Column> changes, ops;
};

// Needs the same layout and terms as encode_change and gives each operation the same id, but
// writes them in the document's order, grouped by object, where the change keeps the order they
// were made in.
DocumentColumns document_columns(const CreatedGlossaryDoc& base, const GlossaryRecord& glossary,
                                 const CreatedLayout& layout, std::span<const GlossaryTerm> terms,
                                 std::string_view message, std::uint64_t max_op) {
  DocumentColumns made;
  const bool creator_first = made.creator_first = compare_actors(base.creator, base.actor) < 0;
  const std::uint64_t creator = creator_first ? 0 : 1, own = creator_first ? 1 : 0;

  // The two changes: the creating one, then the terms'.
  std::vector<Column>& change_columns = made.changes;
  {
    // Each vector has one entry per change. The dependency group says how many dependencies a
    // change has, 0 and then 1, so `deps_index` holds a single entry: the second change depends on
    // change 0.
    const std::vector<std::optional<std::uint64_t>> actor{creator, own}, deps_group{0, 1}, extra_meta{7, 7};
    // Both sequence numbers are 1 because the changes come from different actors and each is its
    // actor's first.
    const std::vector<std::optional<std::int64_t>> seq{1, 1}, time{0, 0}, deps_index{0};
    const std::vector<std::optional<std::int64_t>> max{static_cast<std::int64_t>(layout.max_op()),
                                                       static_cast<std::int64_t>(max_op)};
    const std::vector<std::optional<std::string>> messages{std::nullopt, std::string(message)};
    add_column(change_columns, col::kChActor, db::crdt::encode_rle_uint(actor));
    add_column(change_columns, col::kChSeq, db::crdt::encode_delta(seq));
    add_column(change_columns, col::kChMaxOp, db::crdt::encode_delta(max));
    add_column(change_columns, col::kChTime, db::crdt::encode_delta(time));
    add_column(change_columns, col::kChMessage, db::crdt::encode_rle_string(messages));
    add_column(change_columns, col::kChDepsGroup, db::crdt::encode_rle_uint(deps_group));
    add_column(change_columns, col::kChDepsIndex, db::crdt::encode_delta(deps_index));
    add_column(change_columns, col::kChExtraMeta, db::crdt::encode_rle_uint(extra_meta));
  }

  OpColumns ops(true);
  // Writes only the field's own operation, unlike its namesake in encode_change. The characters
  // belong to another object, the text, and have to wait until the parent's keys are done.
  const auto optional_text = [&](const Obj& parent, std::string_view key, std::uint64_t actor, std::uint64_t at,
                                 const std::optional<std::string>& text) {
    ops.map_op(parent, key, actor, at, text ? kMakeText : kSet, kNull);
  };
  const Obj root{true, 0, 0};
  const CreatedLayout& c = layout;
  // The root's fields are sorted by key, not by counter. With the name "UI" and no description the
  // counters run 7, 8, 5, 2, 1, 6, 10, 9.
  optional_text(root, "description", creator, c.description, glossary.description);
  ops.map_op(root, "is_global", creator, c.is_global, kSet, boolean(glossary.is_global));
  ops.map_op(root, "kind", creator, c.kind, kSet, string(glossary_kind_text(glossary.kind)));
  ops.map_op(root, "name", creator, c.name, kMakeText, kNull);
  const std::uint8_t one = 1;
  // The version is a one-byte integer: metadata (1 << 4) | 3 = 19 and the raw byte 1. The local
  // byte only has to live until map_op has copied it.
  ops.map_op(root, "schema_version", creator, c.schema_version, kSet,
             Val{(1 << 4) | 3, std::string_view(reinterpret_cast<const char*>(&one), 1)});
  ops.map_op(root, "source_locale", creator, c.source_locale, kSet, string(glossary.source_locale));
  ops.map_op(root, "terms", creator, c.terms, kMakeMap, kNull);
  ops.map_op(root, "workspace_root", creator, c.workspace_root, kSet, optional_string(glossary.workspace_root));
  // Texts come in the order of their objects' counters, and the name is made before the
  // description. An absent description has no text object and so no characters.
  ops.characters(Obj{false, creator, c.name}, creator, c.name + 1, glossary.name);
  if (glossary.description) {
    ops.characters(Obj{false, creator, c.description}, creator, c.description + 1, *glossary.description);
  }

  // The terms map's keys are the term ids, in byte order.
  std::vector<std::uint64_t> first(terms.size());
  std::uint64_t next = layout.max_op() + 1;
  // The start of each term is worked out in the given order first, because the sorted loop below
  // needs them out of order.
  for (std::size_t i = 0; i < terms.size(); ++i) {
    first[i] = next;
    next = term_counters(terms[i], next).end;
  }
  {
    std::vector<std::uint32_t> by_id(terms.size());
    for (std::uint32_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
    // Indices are sorted, not terms, as the terms' own objects further down stay in the order
    // made. std::string compares bytes as unsigned, which is the key order needed.
    std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) { return terms[a].id < terms[b].id; });
    const Obj terms_map{false, creator, c.terms};
    for (const std::uint32_t i : by_id) ops.map_op(terms_map, terms[i].id, own, first[i], kMakeMap, kNull);
  }

  struct Locale {
    std::string_view name;
    std::uint64_t at;
  };
  std::vector<Locale> locales;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const GlossaryTerm& term = terms[i];
    const TermCounters t = term_counters(term, first[i]);
    const Obj map{false, own, t.map};
    // Eight fields in key order, "case_sensitive" to "translations". Their counters jump about,
    // since the term's text was made second but its key sorts seventh.
    ops.map_op(map, "case_sensitive", own, t.case_sensitive, kSet, boolean(term.case_sensitive));
    optional_text(map, "definition", own, t.definition, term.definition);
    ops.map_op(map, "exact_match", own, t.exact_match, kSet, boolean(term.exact_match));
    optional_text(map, "notes", own, t.notes, term.notes);
    ops.map_op(map, "part_of_speech", own, t.part_of_speech, kSet, optional_string(term.part_of_speech));
    optional_text(map, "replacement", own, t.replacement, term.replacement);
    ops.map_op(map, "term", own, t.term, kMakeText, kNull);
    ops.map_op(map, "translations", own, t.translations, kMakeMap, kNull);
    ops.characters(Obj{false, own, t.term}, own, t.term + 1, term.term);
    // The texts follow in the order they were made: the term above, then definition, notes and
    // replacement. The pairs hold pointers to avoid copying the strings, and an unset field has no
    // object to fill.
    for (const auto& [field, at] : {std::pair{&term.definition, t.definition}, std::pair{&term.notes, t.notes},
                                    std::pair{&term.replacement, t.replacement}}) {
      if (*field) ops.characters(Obj{false, own, at}, own, at + 1, **field);
    }
    locales.clear();
    std::uint64_t at = t.translations + 1;
    for (const auto& [locale, translation] : term.translations) {
      // Each locale is stored with the counter it has in the term's own order, so sorting by name
      // cannot part a locale from its id.
      locales.push_back(Locale{locale, at});
      at += 1 + text_ops(translation.translation) + optional_text_ops(translation.notes);
    }
    std::sort(locales.begin(), locales.end(), [](const Locale& a, const Locale& b) { return a.name < b.name; });
    const Obj translations{false, own, t.translations};
    for (const Locale& locale : locales) ops.map_op(translations, locale.name, own, locale.at, kMakeMap, kNull);
    // The second walk starts again from the first entry: the keys above were sorted by locale, but
    // the entry objects come by counter.
    at = t.translations + 1;
    for (const auto& [locale, translation] : term.translations) {
      const Obj entry{false, own, at};
      const std::uint64_t text = at + 1, notes = text + text_ops(translation.translation);
      // "notes" sorts before "translation" although it was made later. The characters below go the
      // other way round, by the counters of their text objects.
      optional_text(entry, "notes", own, notes, translation.notes);
      ops.map_op(entry, "translation", own, text, kMakeText, kNull);
      ops.characters(Obj{false, own, text}, own, text + 1, translation.translation);
      if (translation.notes) ops.characters(Obj{false, own, notes}, own, notes + 1, *translation.notes);
      at = notes + optional_text_ops(translation.notes);
    }
  }
  made.ops = ops.finish();
  prepare_columns(change_columns, true);
  prepare_columns(made.ops, true);
  return made;
}

// The document chunk of those columns, whose head is the terms' change.
Bytes encode_document(const CreatedGlossaryDoc& base, DocumentColumns& columns, const ChangeHash& change) {
  const bool creator_first = columns.creator_first;
  Bytes body(db::crdt::kChunkHeaderRoom);
  // Two actors in the order that the columns' numbers refer to.
  append_uleb(body, 2);
  append_actor(body, creator_first ? base.creator : base.actor);
  append_actor(body, creator_first ? base.actor : base.creator);
  append_uleb(body, 1);
  append_bytes(body, change);

  std::vector<Column>& change_columns = columns.changes;
  std::vector<Column>& op_columns = columns.ops;
  std::size_t size = body.size() + 64 + 20 * (change_columns.size() + op_columns.size());
  for (const auto* group : {&change_columns, &op_columns}) {
    for (const Column& column : *group) size += column.data.size();
  }
  body.reserve(size);
  // The metadata of both groups goes before the data of either.
  write_column_metadata(body, change_columns);
  write_column_metadata(body, op_columns);
  write_column_data(body, change_columns);
  write_column_data(body, op_columns);
  append_uleb(body, 1);  // the head is the second change
  db::crdt::frame_chunk_in_place(ChunkType::Document, body);
  return body;
}

}  // namespace

// Returns the creator, its change hash and the handle's actor when the document is still exactly
// as created, and nothing otherwise. Later steps never look into the document again, so this check
// carries all their assumptions about its counters.
std::optional<CreatedGlossaryDoc> created_glossary_doc(const GlossaryDocument& doc, const GlossaryRecord& glossary) {
  if (doc.change_count() != 1 || doc.has_pending_ops()) return std::nullopt;
  const std::vector<ChangeHash> heads = doc.heads();
  if (heads.size() != 1) return std::nullopt;
  const std::optional<Bytes> bytes = doc.change_bytes(heads[0]);
  if (!bytes) return std::nullopt;
  const db::crdt::ChunkOrError read = db::crdt::read_chunk(*bytes);
  if (!read.chunk || read.chunk->type != ChunkType::Change) return std::nullopt;
  // Reads just the start of the change: it must have no dependencies, and the creator's id follows
  // with its length in front.
  db::crdt::Reader in(read.chunk->body);
  const auto deps = in.uleb();
  const auto actor_size = in.uleb();
  if (!deps || *deps != 0 || !actor_size) return std::nullopt;
  const auto actor = in.take(*actor_size);
  if (!actor) return std::nullopt;
  CreatedGlossaryDoc base;
  base.creator.assign(actor->begin(), actor->end());
  base.created = heads[0];
  base.actor = doc.actor();
  // The encoders number two separate actors and give the terms' change sequence number 1. With one
  // actor for both changes neither would hold.
  if (base.creator == base.actor) return std::nullopt;
  // The document `create_glossary` would write for this glossary with that actor: the same change
  // hash means the same change, op for op.
  GlossaryDocument made;
  made.set_actor(base.creator);
  // The made document takes the creator's actor because operation ids, and with them the hash,
  // depend on it.
  if (!write_glossary_doc_into(made, glossary.name, glossary.kind, glossary.source_locale, glossary.description,
                               glossary.is_global, glossary.workspace_root)
           .ok()) {
    return std::nullopt;
  }
  const std::optional<ChangeHash> hash = made.commit();
  if (!hash || *hash != base.created) return std::nullopt;
  return base;
}

// Returns nothing when there are no terms, a text is too long or not valid UTF-8, or two terms
// share an id. `snapshot_due` is asked once, with the size of the finished change, and decides
// whether a snapshot is made as well.
std::optional<PreparedGlossaryChange> encode_new_glossary_terms(
    const CreatedGlossaryDoc& base, const GlossaryRecord& glossary, std::span<const GlossaryTerm> terms,
    std::string_view message, const std::function<bool(std::size_t change_bytes)>& snapshot_due) {
  if (terms.empty() || !writable(glossary, terms)) return std::nullopt;
  {
    std::vector<std::string_view> ids;
    ids.reserve(terms.size());
    for (const GlossaryTerm& term : terms) ids.push_back(term.id);
    // Sorting puts equal ids side by side. Two terms with one id would write the same key of the
    // terms map twice, which the encoders do not provide for.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return std::nullopt;
  }
  const CreatedLayout layout = created_layout(glossary);
  std::uint64_t next = layout.max_op() + 1;
  for (const GlossaryTerm& term : terms) next = term_counters(term, next).end;
  // `next` is one past the last operation used, so the highest counter is one less.
  const std::uint64_t max_op = next - 1;

  PreparedGlossaryChange prepared;
  db::DocChange& change = prepared.change.emplace();
  auto encode_change_part = [&] {
    change.change_bytes = encode_change(base, layout, terms, message);
    // The hash is read back from the framed chunk. As this is the document's only head now, its
    // bytes alone are the heads.
    change.change_hash = db::crdt::read_chunk(change.change_bytes).chunk->hash;
    change.heads.assign(change.change_hash.begin(), change.change_hash.end());
    change.actor_id = db::hex_lower(base.actor);
  };
  // Many terms' change follows the first ones' snapshot at once: the document's columns are made
  // beside the change, and let go in the rare case no snapshot is due.
  std::optional<DocumentColumns> columns;
  if (terms.size() >= kColumnsBesideChange) {
    // The two parts share only inputs that they read; one fills `change`, the other `columns`.
    // This works because the columns do not need the change's hash.
    parallel_for(2, [&](std::size_t part) {
      if (part == 0) {
        encode_change_part();
      } else {
        columns = document_columns(base, glossary, layout, terms, message, max_op);
      }
    });
  } else {
    encode_change_part();
  }
  if (snapshot_due(change.change_bytes.size())) {
    // Below the threshold the columns are made only here, once a snapshot is known to be due.
    if (!columns) columns = document_columns(base, glossary, layout, terms, message, max_op);
    db::DocSnapshot& snapshot = prepared.snapshot.emplace();
    // This has to come after the change was encoded, since the document names that change's hash
    // as its head.
    snapshot.doc_snapshot = encode_document(base, *columns, change.change_hash);
    snapshot.heads = change.heads;
  }
  return prepared;
}

}  // namespace lingrove::glossary
