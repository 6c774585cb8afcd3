// Diagnostics: every non-fatal problem found in sources, in a locale's sources or while rendering
// a target. They are collected in ordered lists and never stop the work that finds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.h"  // SharedPath
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

enum class Severity : std::uint8_t { Warning = 0, Error = 1 };

// "warning" or "error".
std::string_view severity_text(Severity severity);

enum class DiagnosticCode : std::uint8_t {
  SyntaxError = 0,                   // E001
  BundleValidation = 1,              // E002
  UnsupportedTermDefinition = 2,     // W001
  UnresolvedTermReference = 3,       // W002
  ParameterizedTermReference = 4,    // W003
  UnresolvedMessageReference = 5,    // W004
  CyclicReference = 6,               // W005
  FlattenedAttribute = 7,            // W006
  UnsupportedSelector = 8,           // W007
  UnsupportedExactNumericSelector = 9,  // W008
  NestedSelector = 10,               // W009
  LossyFunctionCall = 11,            // W010
  UnsupportedBidiIsolation = 12,     // W011
  UnsupportedComment = 13,           // W012
  MissingLocaleMessage = 14,         // W013
  DuplicateRustIdentifier = 15,      // W014
  UnsupportedMultiSelector = 16,     // W015
  UnsupportedMarkup = 17,            // W016
  InvalidDeclaration = 18,           // W017
};

inline constexpr std::size_t kDiagnosticCodeCount = 19;

// The code's name as serialised, for example "SyntaxError".
std::string_view diagnostic_code_name(DiagnosticCode code);
// The fixed four-character display code, for example "E001"; it does not follow the severity.
std::string_view diagnostic_display_code(DiagnosticCode code);

struct Diagnostic {
  Severity severity = Severity::Warning;
  DiagnosticCode code = DiagnosticCode::SyntaxError;
  std::optional<std::string> target_id;
  std::optional<TargetFormat> target_format;
  std::optional<std::string> locale;
  std::optional<std::string> message_id;
  // Shared with the entry or message it is about: a warning copies no path.
  SharedPath file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::string message;

  static Diagnostic make(Severity severity, DiagnosticCode code, std::string message) {
    Diagnostic d;
    d.severity = severity;
    d.code = code;
    d.message = std::move(message);
    return d;
  }
  static Diagnostic error(DiagnosticCode code, std::string message) {
    return make(Severity::Error, code, std::move(message));
  }
  static Diagnostic warning(DiagnosticCode code, std::string message) {
    return make(Severity::Warning, code, std::move(message));
  }

  // The one-line display form, for example
  // "error[E002][fr] (greeting): duplicate message key 'greeting' in locale 'fr' at locales/fr.ftl:7:1".
  std::string display() const;
  // The display form appended to `out`, for callers that write many into one buffer.
  void append_display(std::string& out) const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The compact JSON object of one diagnostic: ten members, always all present, absent values null.
// Fails when the file path is not valid UTF-8.
Result<std::string> diagnostic_to_json(const Diagnostic& diagnostic);
// A JSON array of the diagnostics in list order; "[]" when empty.
Result<std::string> diagnostics_to_json(std::span<const Diagnostic> diagnostics);

// The fields of one diagnostic as views, for producers that push into a DiagnosticList without
// building a Diagnostic first; the list copies what it keeps.
struct DiagnosticFields {
  Severity severity = Severity::Warning;
  DiagnosticCode code = DiagnosticCode::SyntaxError;
  const std::string* target_id = nullptr;
  std::optional<TargetFormat> target_format;
  std::optional<std::string_view> locale;
  std::optional<std::string_view> message_id;
  const std::filesystem::path* file = nullptr;
  // The path `file` points into, when the producer holds it shared: a Diagnostic made from the
  // fields then shares it instead of copying it.
  const SharedPath* shared_file = nullptr;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;

  // The file as shared by an entry or message (none when it has none).
  void set_file(const SharedPath& path) {
    file = path ? &*path : nullptr;
    shared_file = path ? &path : nullptr;
  }
};

// The diagnostic the fields describe, with the message given.
Diagnostic make_diagnostic(const DiagnosticFields& fields, std::string message);
// The fields of a diagnostic, as views into it.
DiagnosticFields diagnostic_fields(const Diagnostic& diagnostic);

// Diagnostics held compactly, for the millions a large build raises: a record of 16 bytes each,
// with the target, locale and file stored once per list, each message id once per list (a target
// warns about the same keys in every locale), and the message's text interned with its message id
// cut out (the texts of one kind of warning differ mostly by the id they quote). The display and
// JSON forms are written from the record, byte for byte those of the Diagnostic it was made from;
// nothing is formatted while the list is filled. Records and ids are kept in blocks, so a growing
// list copies at most its first few thousand records; a short list takes small blocks, since a
// build keeps many of them (one per slice of a locale) at once.
class DiagnosticList {
 public:
  DiagnosticList() = default;
  // A list that stores each message id as it comes, without looking it up (only the ids of the
  // record before and the one stored after it are tried): for a list that is appended to another
  // soon after it is filled, such as one locale's warnings on their way to the target's list, which
  // matches each id once. An id met again further apart is stored again. Appended into an empty
  // list by move, it is indexed there.
  static DiagnosticList with_unindexed_ids() {
    DiagnosticList list;
    list.index_ids_ = false;
    return list;
  }
  DiagnosticList(const DiagnosticList& other);
  DiagnosticList& operator=(const DiagnosticList& other);
  DiagnosticList(DiagnosticList&&) noexcept = default;
  DiagnosticList& operator=(DiagnosticList&&) noexcept = default;

  void push_back(const Diagnostic& diagnostic);
  void append(std::span<const Diagnostic> diagnostics);
  // A diagnostic given by its fields, its message the pieces joined.
  void push(const DiagnosticFields& fields, std::initializer_list<std::string_view> message);
  // Every diagnostic of `other` after those of this list, its tables mapped onto this list's.
  void append(const DiagnosticList& other);
  // The same, leaving `other` empty; into an empty list it moves, mapping nothing.
  void append(DiagnosticList&& other);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Counted as the diagnostics come in.
  std::size_t error_count() const { return errors_; }
  std::size_t warning_count() const { return size_ - errors_; }

  Severity severity(std::size_t index) const { return heads_[record(index).head].severity; }
  // The diagnostic as it was pushed.
  Diagnostic operator[](std::size_t index) const;
  // The display form of one diagnostic appended to `out` (see Diagnostic::display).
  void append_display(std::size_t index, std::string& out) const;
  // Its JSON object appended to `out`; fails like diagnostic_to_json.
  Result<void> append_json(std::size_t index, std::string& out) const;
  // The JSON array of the list, as diagnostics_to_json writes it.
  Result<std::string> to_json() const;

  // Bytes held, for measurements.
  std::size_t memory_bytes() const;

  friend bool operator==(const DiagnosticList& list, const std::vector<Diagnostic>& diagnostics);

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNoHead = 0xFFFFFFFFu;
  static constexpr std::size_t kRecordBlock = std::size_t{1} << 14;
  static constexpr std::size_t kIdBlock = std::size_t{1} << 16;
  static constexpr std::size_t kFirstRecords = 256;
  static constexpr std::size_t kFirstIdBlock = 1024;
  enum Present : std::uint8_t { kLine = 1, kColumn = 2, kMessageId = 4, kWide = 8 };
  struct Record {
    std::uint32_t id;  // index into id_refs_, when the head has kMessageId
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t head;  // index into heads_
  };
  // Where an id is kept in ids_.
  struct IdRef {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // What records share: the kind of diagnostic, its text and where it belongs.
  struct Head {
    std::uint32_t text;     // index into text_refs_
    std::uint32_t context;  // index into contexts_
    Severity severity;
    DiagnosticCode code;
    std::uint8_t present;
    friend bool operator==(const Head&, const Head&) = default;
  };
  static std::uint32_t head_hash(const Head& head) {
    const std::uint64_t h = ((std::uint64_t{head.text} << 32 | head.context) ^
                             (std::uint64_t{head.present} << 8 | static_cast<std::uint8_t>(head.code)) << 1 ^
                             static_cast<std::uint64_t>(head.severity)) *
                            0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
  }
  struct Target {
    std::optional<std::string> id;
    std::optional<TargetFormat> format;
  };
  // What the warnings of one run share: a target, a locale and a file, held once per list.
  struct Context {
    std::uint32_t target;  // index into targets_
    std::uint32_t locale;  // kNone when absent
    std::uint32_t file;    // kNone when absent
    friend bool operator==(const Context&, const Context&) = default;
  };
  struct Position {
    std::uint64_t line;
    std::uint64_t column;
  };
  const Record& record(std::size_t index) const { return records_[index / kRecordBlock][index % kRecordBlock]; }
  std::string_view id_text(const IdRef& ref) const {
    // Every ref lies within its block: no bounds to check.
    return std::string_view(ids_[ref.block].data() + ref.offset, ref.length);
  }
  std::string_view message_id(const Record& record) const { return id_text(id_refs_[record.id]); }
  std::string_view stored_text(std::uint32_t text) const {
    const TextRef& ref = text_refs_[text];
    return std::string_view(text_blocks_[ref.block].data() + ref.offset, ref.length);
  }
  std::string_view text(const Head& head) const { return stored_text(head.text); }
  void append_message(const Record& record, std::string& out) const;
  // The display fields of record `index`, as a `F` (a type of the implementation).
  template <class F>
  F fields_of(std::size_t index) const;
  // With `text` given, the message is that interned text with the message id put back.
  // `new_text`: the text was stored just now, so no head has it yet.
  void push_fields(const DiagnosticFields& fields, std::string_view message, std::uint32_t text = kNone,
                   bool new_text = false);
  void add_record(const Record& record);
  std::uint32_t intern_id(std::string_view id);
  void index_id(std::uint32_t id, std::uint32_t hash);
  void index_every_id();
  std::uint32_t intern_text(std::string_view message, std::string_view id);
  std::uint32_t intern_key(std::string_view key, std::uint32_t hash);
  std::uint32_t intern_pieces(std::initializer_list<std::string_view> pieces, std::string_view id, bool has_id);
  bool text_matches(std::uint32_t text, std::string_view message, std::string_view id, bool has_id) const;
  bool shape_matches(DiagnosticCode code, std::initializer_list<std::string_view> pieces, std::string_view id,
                     bool has_id) const;
  void learn_shape(DiagnosticCode code, std::initializer_list<std::string_view> pieces, std::string_view id,
                   bool has_id);
  std::uint32_t intern_head(const Head& head);
  std::uint32_t add_head(const Head& head);
  std::uint32_t intern_target(const std::string* id, std::optional<TargetFormat> format);
  std::uint32_t intern_locale(std::string_view locale);
  std::uint32_t intern_file(const std::filesystem::path& file);
  std::uint32_t intern_context(const Context& context);
  std::uint32_t context_of(const DiagnosticFields& fields);

  std::vector<std::vector<Record>> records_;
  std::size_t size_ = 0;
  // The message id of the last record, kNone when it has none.
  std::uint32_t last_id_ = kNone;
  std::size_t errors_ = 0;
  // The distinct message ids one after another, in blocks.
  std::vector<std::string> ids_;
  std::vector<IdRef> id_refs_;
  // Their index, open addressing: a slot holds an id's index + 1 (0 when free) and its hash. A list
  // may hold hundreds of thousands of ids; a node per id would cost more than the id.
  struct IdSlot {
    std::uint32_t id_plus_one;
    std::uint32_t hash;
  };
  std::vector<IdSlot> id_slots_;
  // Puts `index` with its hash into `slots`, which index `count` items with it.
  static void place_in_slots(std::vector<IdSlot>& slots, std::size_t count, std::uint32_t index, std::uint32_t hash);
  // Whether ids are looked up before they are stored (see with_unindexed_ids).
  bool index_ids_ = true;
  // Interned texts: the message's pieces around its message id, then '\0', the offsets at which
  // the id goes back in (4 bytes each) and their count (4 bytes). They are kept one after another
  // in blocks like the ids, each with its hash, so that a text met once (a warning that quotes
  // more than its id) costs no allocation of its own, and a list appended to another is matched
  // without hashing its texts again.
  struct TextRef {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t hash;
  };
  std::vector<std::string> text_blocks_;
  std::vector<TextRef> text_refs_;
  // Open addressing as for the ids; the heads' index likewise (a slot holds index + 1).
  std::vector<IdSlot> text_slots_;
  std::vector<Head> heads_;
  std::vector<IdSlot> head_slots_;
  // The head last used for each code, tried before the index: warnings of one kind come in runs,
  // and the kinds of one entry take turns.
  std::uint32_t last_head_[kDiagnosticCodeCount] = {kNoHead, kNoHead, kNoHead, kNoHead, kNoHead, kNoHead, kNoHead,
                                                    kNoHead, kNoHead, kNoHead, kNoHead, kNoHead, kNoHead, kNoHead,
                                                    kNoHead, kNoHead, kNoHead, kNoHead, kNoHead};
  // How the pieces of the last message of each code lay over its text: each piece's place in the
  // text's literal part and its size there, and where in it the message id goes, if it does (a
  // piece that is the id is all hole). A message given in the same pieces around another id is
  // then matched piece by piece, the id by its address.
  static constexpr std::size_t kShapePieces = 12;
  static constexpr std::uint32_t kLiteralPiece = 0xFFFFFFFFu;
  static constexpr std::uint8_t kNoShape = 0xFF;
  struct ShapePiece {
    std::uint32_t offset;
    std::uint32_t size;   // literal bytes
    std::uint32_t split;  // where the id goes within the piece, or kLiteralPiece
  };
  struct Shape {
    std::uint32_t text = kNone;
    std::uint32_t count = 0;
    ShapePiece pieces[kShapePieces];
  };
  // Only the codes a list is given in pieces have one.
  std::vector<Shape> shapes_;
  std::uint8_t shape_of_[kDiagnosticCodeCount] = {kNoShape, kNoShape, kNoShape, kNoShape, kNoShape, kNoShape, kNoShape,
                                                  kNoShape, kNoShape, kNoShape, kNoShape, kNoShape, kNoShape, kNoShape,
                                                  kNoShape, kNoShape, kNoShape, kNoShape, kNoShape};
  const Shape* shape_of(DiagnosticCode code) const {
    const std::uint8_t at = shape_of_[static_cast<std::size_t>(code)];
    return at < shapes_.size() ? &shapes_[at] : nullptr;
  }
  std::vector<Target> targets_;
  std::vector<std::string> locales_;
  std::vector<std::filesystem::path> files_;
  // Whether each file's path is valid UTF-8, as the display form writes it unchanged.
  std::vector<bool> file_utf8_;
  std::vector<Context> contexts_;
  std::uint32_t last_context_ = kNone;
  // The context context_of resolved last, with its fields as views into the tables above, which
  // stay put until a table grows (a grown table forgets it; a copy starts without it, a move keeps
  // it, the tables' elements staying where they are).
  struct SeenContext {
    std::uint32_t index = kNone;
    std::uint8_t present = 0;  // 1 target id, 2 locale, 4 file
    std::optional<TargetFormat> format;
    std::string_view target_id;
    std::string_view locale;
    std::string_view file;
  };
  SeenContext seen_;
  void see_context(std::uint32_t index);
  // Positions that do not fit a record, by record index.
  std::unordered_map<std::size_t, Position> wide_;
  std::string scratch_;
  std::vector<std::uint32_t> hole_scratch_;
};

// Where a producer's diagnostics go: a vector of full Diagnostic values, or a compact list, which
// takes each one's fields as views and its message as pieces, so that a warning pushed there
// allocates nothing. Two pointers wide, passed by value; it converts from either.
class DiagnosticSink {
 public:
  DiagnosticSink(std::vector<Diagnostic>& diagnostics) : diagnostics_(&diagnostics) {}
  DiagnosticSink(DiagnosticList& list) : list_(&list) {}
  // One that keeps nothing, for texts rendered only to be looked up or compared.
  static DiagnosticSink discard() { return DiagnosticSink(); }

  // A diagnostic given by its fields, its message the pieces joined.
  void push(const DiagnosticFields& fields, std::initializer_list<std::string_view> message) const;
  void push_back(const Diagnostic& diagnostic) const;
  void push_back(Diagnostic&& diagnostic) const;
  // Every diagnostic of `from`, in order; the vector is left empty.
  void append(std::vector<Diagnostic>& from) const;
  void append(const DiagnosticList& from) const;
  void append(DiagnosticList&& from) const;

  std::size_t size() const {
    return list_ != nullptr ? list_->size() : diagnostics_ != nullptr ? diagnostics_->size() : 0;
  }
  bool empty() const { return size() == 0; }

 private:
  DiagnosticSink() = default;

  std::vector<Diagnostic>* diagnostics_ = nullptr;
  DiagnosticList* list_ = nullptr;
};

// Counts by severity.
std::size_t count_errors(std::span<const Diagnostic> diagnostics);
std::size_t count_warnings(std::span<const Diagnostic> diagnostics);

}  // namespace lingrove
