#include "model/diagnostic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "model/core_error.h"
#include "writers/json_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

inline std::uint64_t load64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

inline std::uint32_t load32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Whether the `n` bytes at `a` and at `b` are the same; either may be null when `n` is 0, as the
// data of an empty view may be. Up to 16 bytes (a locale, a short piece) are compared in line, two
// loads overlapping; longer ones by memcmp.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last are all of them.
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || same_bytes(a.data(), b.data(), a.size()));
}

struct CodeRow {
  std::string_view name;
  std::string_view display;
};

constexpr std::array<CodeRow, kDiagnosticCodeCount> kCodes = {{
    {"SyntaxError", "E001"},
    {"BundleValidation", "E002"},
    {"UnsupportedTermDefinition", "W001"},
    {"UnresolvedTermReference", "W002"},
    {"ParameterizedTermReference", "W003"},
    {"UnresolvedMessageReference", "W004"},
    {"CyclicReference", "W005"},
    {"FlattenedAttribute", "W006"},
    {"UnsupportedSelector", "W007"},
    {"UnsupportedExactNumericSelector", "W008"},
    {"NestedSelector", "W009"},
    {"LossyFunctionCall", "W010"},
    {"UnsupportedBidiIsolation", "W011"},
    {"UnsupportedComment", "W012"},
    {"MissingLocaleMessage", "W013"},
    {"DuplicateRustIdentifier", "W014"},
    {"UnsupportedMultiSelector", "W015"},
    {"UnsupportedMarkup", "W016"},
    {"InvalidDeclaration", "W017"},
}};

// What the display and JSON forms read of one diagnostic, whichever way it is held. The message is
// written by the caller's function, which for a compact record puts the message id back in.
struct Fields {
  Severity severity = Severity::Warning;
  DiagnosticCode code = DiagnosticCode::SyntaxError;
  const std::string* target_id = nullptr;
  std::optional<TargetFormat> target_format;
  const std::string* locale = nullptr;
  std::optional<std::string_view> message_id;
  const std::filesystem::path* file = nullptr;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
};

Fields fields_of(const Diagnostic& d) {
  Fields f;
  f.severity = d.severity;
  f.code = d.code;
  f.target_id = d.target_id ? &*d.target_id : nullptr;
  f.target_format = d.target_format;
  f.locale = d.locale ? &*d.locale : nullptr;
  if (d.message_id) f.message_id = *d.message_id;
  f.file = d.file ? &*d.file : nullptr;
  f.line = d.line;
  f.column = d.column;
  return f;
}

// The hash of the open-addressing tables (ids and texts, which are only ever looked up within the
// process): eight bytes a step, the last step overlapping the one before, mixed down to the low
// bits the tables take.
std::uint32_t slot_hash(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  const auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) mix(load64(p + at));
    mix(load64(p + n - 8));
  } else if (n >= 4) {
    mix(std::uint64_t{load32(p)} << 32 | load32(p + n - 4));
  } else if (n > 0) {
    mix(std::uint64_t{static_cast<unsigned char>(p[0])} << 16 | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]));
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

// The first occurrence of a non-empty `id` in `text` from `from` on (npos when none). Texts are
// short: a search of the first byte beats a general substring search's setup.
std::size_t find_id(std::string_view text, std::string_view id, std::size_t from) {
  return text.find(id, from);
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

template <class AppendMessage>
void append_display_form(std::string& out, const Fields& f, const AppendMessage& append_message) {
  out += severity_text(f.severity);
  out += '[';
  out += diagnostic_display_code(f.code);
  out += ']';
  if (f.target_id != nullptr) {
    out += "[target:";
    out += *f.target_id;
    out += ']';
  }
  if (f.locale != nullptr) {
    out += '[';
    out += *f.locale;
    out += ']';
  }
  if (f.message_id) {
    out += " (";
    out += *f.message_id;
    out += ')';
  }
  out += ": ";
  append_message(out);
  if (f.file != nullptr) {
    out += " at ";
    // Paths are nearly always UTF-8 already and go in as they are.
    const std::string& native = f.file->native();
    if (is_valid_utf8(native)) {
      out += native;
    } else {
      out += to_utf8_lossy(native);
    }
    if (f.line) {
      out += ':';
      append_number(out, *f.line);
      if (f.column) {
        out += ':';
        append_number(out, *f.column);
      }
    }
  }
}

void append_optional_string(std::string& out, const std::string* value) {
  if (value != nullptr) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_optional_number(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    append_number(out, *value);
  } else {
    out += "null";
  }
}

Result<void> append_json_form(std::string& out, const Fields& f, std::string_view message) {
  out += "{\"severity\":";
  append_json_string(out, severity_text(f.severity));
  out += ",\"code\":";
  append_json_string(out, diagnostic_code_name(f.code));
  out += ",\"target_id\":";
  append_optional_string(out, f.target_id);
  out += ",\"target_format\":";
  if (f.target_format) {
    append_json_string(out, target_format_name(*f.target_format));
  } else {
    out += "null";
  }
  out += ",\"locale\":";
  append_optional_string(out, f.locale);
  out += ",\"message_id\":";
  if (f.message_id) {
    append_json_string(out, *f.message_id);
  } else {
    out += "null";
  }
  out += ",\"file\":";
  if (f.file != nullptr) {
    const std::string& native = f.file->native();
    if (auto bad = find_invalid_utf8(native)) {
      return CoreError::json("path is not valid UTF-8 at byte " + std::to_string(*bad) + ": " +
                             to_utf8_lossy(native));
    }
    append_json_string(out, native);
  } else {
    out += "null";
  }
  out += ",\"line\":";
  append_optional_number(out, f.line);
  out += ",\"column\":";
  append_optional_number(out, f.column);
  out += ",\"message\":";
  append_json_string(out, message);
  out += '}';
  return {};
}

Result<void> append_diagnostic_json(std::string& out, const Diagnostic& d) {
  return append_json_form(out, fields_of(d), d.message);
}

}  // namespace

std::string_view severity_text(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string_view diagnostic_code_name(DiagnosticCode code) {
  return kCodes[static_cast<std::size_t>(code)].name;
}

std::string_view diagnostic_display_code(DiagnosticCode code) {
  return kCodes[static_cast<std::size_t>(code)].display;
}

std::string Diagnostic::display() const {
  std::string out;
  out.reserve(message.size() + 64);
  append_display(out);
  return out;
}

void Diagnostic::append_display(std::string& out) const {
  append_display_form(out, fields_of(*this), [this](std::string& to) { to += message; });
}

Result<std::string> diagnostic_to_json(const Diagnostic& diagnostic) {
  std::string out;
  LINGROVE_TRY(append_diagnostic_json(out, diagnostic));
  return out;
}

Result<std::string> diagnostics_to_json(std::span<const Diagnostic> diagnostics) {
  std::string out = "[";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i > 0) out += ',';
    LINGROVE_TRY(append_diagnostic_json(out, diagnostics[i]));
  }
  out += ']';
  return out;
}

std::size_t count_errors(std::span<const Diagnostic> diagnostics) {
  std::size_t n = 0;
  for (const auto& d : diagnostics) n += d.severity == Severity::Error;
  return n;
}

std::size_t count_warnings(std::span<const Diagnostic> diagnostics) {
  std::size_t n = 0;
  for (const auto& d : diagnostics) n += d.severity == Severity::Warning;
  return n;
}


DiagnosticList::DiagnosticList(const DiagnosticList& other)
    : records_(other.records_),
      size_(other.size_),
      last_id_(other.last_id_),
      errors_(other.errors_),
      ids_(other.ids_),
      id_refs_(other.id_refs_),
      id_slots_(other.id_slots_),
      index_ids_(other.index_ids_),
      text_blocks_(other.text_blocks_),
      text_refs_(other.text_refs_),
      text_slots_(other.text_slots_),
      heads_(other.heads_),
      head_slots_(other.head_slots_),
      targets_(other.targets_),
      locales_(other.locales_),
      files_(other.files_),
      file_utf8_(other.file_utf8_),
      contexts_(other.contexts_),
      last_context_(other.last_context_),
      wide_(other.wide_) {
  // The shapes are a cache of the pushes seen; a copy starts without them.
  std::copy(std::begin(other.last_head_), std::end(other.last_head_), std::begin(last_head_));
}

DiagnosticList& DiagnosticList::operator=(const DiagnosticList& other) {
  if (this != &other) *this = DiagnosticList(other);
  return *this;
}

bool DiagnosticList::text_matches(std::uint32_t text, std::string_view message, std::string_view id,
                                  bool has_id) const {
  const std::string_view stored = stored_text(text);
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  // A diagnostic without a message id has nothing to put back into a text cut around one.
  if (holes > 0 && !has_id) return false;
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  if (literal_size + holes * id.size() != message.size()) return false;
  const std::string_view literal = stored.substr(0, literal_size);
  const char* offsets = stored.data() + literal_size + 1;
  std::size_t at = 0;
  std::size_t in_message = 0;
  for (std::uint32_t h = 0; h < holes; ++h) {
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(h), 4);
    if (message.substr(in_message, offset - at) != literal.substr(at, offset - at)) return false;
    in_message += offset - at;
    if (message.substr(in_message, id.size()) != id) return false;
    in_message += id.size();
    at = offset;
  }
  // The message is the stored text with the id put back: that is all a record needs of it.
  return message.substr(in_message) == literal.substr(at);
}

namespace {

// As text_matches for the pieces joined, without joining them: the pieces and the stored text
// with the id in its holes are walked side by side.
bool pieces_match(std::string_view stored, std::initializer_list<std::string_view> pieces, std::string_view id,
                  bool has_id) {
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  if (holes > 0 && !has_id) return false;
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (literal_size + holes * id.size() != total) return false;
  const char* offsets = stored.data() + literal_size + 1;
  std::uint32_t hole = 0;
  const auto hole_end = [&] {
    if (hole == holes) return literal_size;
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(hole), 4);
    return static_cast<std::size_t>(offset);
  };
  // The literal run up to the next hole, then (in_id) the id that fills it.
  std::size_t at = 0;
  std::size_t run_end = hole_end();
  bool in_id = false;
  std::size_t id_at = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      if (in_id) {
        const std::size_t n = std::min(piece.size(), id.size() - id_at);
        if (!same_bytes(piece.data(), id.data() + id_at, n)) return false;
        piece.remove_prefix(n);
        id_at += n;
      } else if (at < run_end) {
        const std::size_t n = std::min(piece.size(), run_end - at);
        if (!same_bytes(piece.data(), stored.data() + at, n)) return false;
        piece.remove_prefix(n);
        at += n;
      } else {
        // The sizes agree, so a piece left over past a run meets a hole.
        if (hole == holes) return false;
        in_id = true;
        id_at = 0;
      }
      if (in_id && id_at == id.size()) {
        in_id = false;
        ++hole;
        run_end = hole_end();
      }
    }
  }
  return true;
}

}  // namespace

std::uint32_t DiagnosticList::intern_text(std::string_view message, std::string_view id) {
  // The key: the message without its occurrences of the id, then where they were.
  std::string& key = scratch_;
  key.clear();
  std::vector<std::uint32_t>& cut = hole_scratch_;
  cut.clear();
  std::size_t at = 0;
  if (!id.empty()) {
    for (std::size_t found = find_id(message, id, at); found != std::string_view::npos;
         found = find_id(message, id, at)) {
      key.append(message.substr(at, found - at));
      cut.push_back(static_cast<std::uint32_t>(key.size()));
      at = found + id.size();
    }
  }
  key.append(message.substr(at));
  key += '\0';
  const auto put32 = [&key](std::uint32_t value) { key.append(reinterpret_cast<const char*>(&value), 4); };
  for (const std::uint32_t offset : cut) put32(offset);
  const auto holes = static_cast<std::uint32_t>(cut.size());
  put32(holes);
  return intern_key(key, slot_hash(key));
}

// The table is kept at most half full, grown first when needed; the slots are rebuilt from the
// hashes they hold.
void DiagnosticList::place_in_slots(std::vector<IdSlot>& slots, std::size_t count, std::uint32_t index,
                                    std::uint32_t hash) {
  if (2 * count > slots.size()) {
    std::vector<IdSlot> old = std::move(slots);
    slots.assign(std::max<std::size_t>(16, 2 * old.size()), IdSlot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const IdSlot& slot : old) {
      if (slot.id_plus_one == 0) continue;
      std::size_t at = slot.hash & mask;
      while (slots[at].id_plus_one != 0) at = (at + 1) & mask;
      slots[at] = slot;
    }
  }
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  while (slots[at].id_plus_one != 0) at = (at + 1) & mask;
  slots[at] = {index + 1, hash};
}

std::uint32_t DiagnosticList::intern_key(std::string_view key, std::uint32_t hash) {
  if (!text_slots_.empty()) {
    const std::size_t mask = text_slots_.size() - 1;
    for (std::size_t at = hash & mask; text_slots_[at].id_plus_one != 0; at = (at + 1) & mask) {
      const IdSlot& slot = text_slots_[at];
      if (slot.hash == hash && same_bytes(stored_text(slot.id_plus_one - 1), key)) return slot.id_plus_one - 1;
    }
  }
  // As the ids: texts never straddle blocks, and blocks only grow within their capacity.
  if (text_blocks_.empty() || text_blocks_.back().capacity() - text_blocks_.back().size() < key.size()) {
    const std::size_t room =
        text_blocks_.empty() ? kFirstIdBlock : std::min(kIdBlock, 2 * text_blocks_.back().capacity());
    text_blocks_.emplace_back().reserve(std::max(room, key.size()));
  }
  std::string& block = text_blocks_.back();
  const auto index = static_cast<std::uint32_t>(text_refs_.size());
  text_refs_.push_back({static_cast<std::uint32_t>(text_blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                        static_cast<std::uint32_t>(key.size()), hash});
  block.append(key);
  place_in_slots(text_slots_, text_refs_.size(), index, hash);
  return index;
}

std::uint32_t DiagnosticList::intern_head(const Head& head) {
  const std::uint32_t hash = head_hash(head);
  if (!head_slots_.empty()) {
    const std::size_t mask = head_slots_.size() - 1;
    for (std::size_t at = hash & mask; head_slots_[at].id_plus_one != 0; at = (at + 1) & mask) {
      const IdSlot& slot = head_slots_[at];
      if (slot.hash == hash && heads_[slot.id_plus_one - 1] == head) return slot.id_plus_one - 1;
    }
  }
  return add_head(head);
}

std::uint32_t DiagnosticList::add_head(const Head& head) {
  const auto index = static_cast<std::uint32_t>(heads_.size());
  heads_.push_back(head);
  place_in_slots(head_slots_, heads_.size(), index, head_hash(head));
  return index;
}

void DiagnosticList::append_message(const Record& record, std::string& out) const {
  const std::string_view stored = text(heads_[record.head]);
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  const std::string_view literal = stored.substr(0, literal_size);
  if (holes == 0) {
    out += literal;
    return;
  }
  const std::string_view id = message_id(record);
  const char* offsets = stored.data() + literal_size + 1;
  std::size_t at = 0;
  for (std::uint32_t h = 0; h < holes; ++h) {
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(h), 4);
    out += literal.substr(at, offset - at);
    out += id;
    at = offset;
  }
  out += literal.substr(at);
}

std::uint32_t DiagnosticList::intern_target(const std::string* id, std::optional<TargetFormat> format) {
  // A list usually holds one target's diagnostics: the last entry is tried first.
  for (std::size_t i = targets_.size(); i-- > 0;) {
    const Target& target = targets_[i];
    if (target.format == format && target.id.has_value() == (id != nullptr) && (id == nullptr || *target.id == *id)) {
      return static_cast<std::uint32_t>(i);
    }
  }
  seen_.index = kNone;
  targets_.push_back({id != nullptr ? std::optional<std::string>(*id) : std::nullopt, format});
  return static_cast<std::uint32_t>(targets_.size() - 1);
}

std::uint32_t DiagnosticList::intern_locale(std::string_view locale) {
  for (std::size_t i = locales_.size(); i-- > 0;) {
    if (locales_[i] == locale) return static_cast<std::uint32_t>(i);
  }
  seen_.index = kNone;
  locales_.emplace_back(locale);
  return static_cast<std::uint32_t>(locales_.size() - 1);
}

std::uint32_t DiagnosticList::intern_file(const std::filesystem::path& file) {
  for (std::size_t i = files_.size(); i-- > 0;) {
    if (files_[i].native() == file.native()) return static_cast<std::uint32_t>(i);
  }
  seen_.index = kNone;
  files_.push_back(file);
  file_utf8_.push_back(is_valid_utf8(file.native()));
  return static_cast<std::uint32_t>(files_.size() - 1);
}

std::uint32_t DiagnosticList::intern_context(const Context& context) {
  // Warnings come in runs of one target, locale and file.
  if (last_context_ != kNone && contexts_[last_context_] == context) return last_context_;
  for (std::size_t i = contexts_.size(); i-- > 0;) {
    if (contexts_[i] == context) return last_context_ = static_cast<std::uint32_t>(i);
  }
  contexts_.push_back(context);
  return last_context_ = static_cast<std::uint32_t>(contexts_.size() - 1);
}


void DiagnosticList::index_id(std::uint32_t id, std::uint32_t hash) {
  const std::size_t mask = id_slots_.size() - 1;
  std::size_t at = hash & mask;
  while (id_slots_[at].id_plus_one != 0) at = (at + 1) & mask;
  id_slots_[at] = {id + 1, hash};
}

void DiagnosticList::index_every_id() {
  std::vector<IdSlot>().swap(id_slots_);
  std::size_t slots = 1024;
  while (slots < 2 * id_refs_.size()) slots *= 2;
  id_slots_.assign(slots, IdSlot{0, 0});
  for (std::uint32_t i = 0; i < id_refs_.size(); ++i) index_id(i, slot_hash(id_text(id_refs_[i])));
}

std::uint32_t DiagnosticList::intern_id(std::string_view id) {
  const std::uint32_t hash = index_ids_ ? slot_hash(id) : 0;
  if (!id_slots_.empty() && index_ids_) {
    const std::size_t mask = id_slots_.size() - 1;
    for (std::size_t at = hash & mask; id_slots_[at].id_plus_one != 0; at = (at + 1) & mask) {
      const IdSlot& slot = id_slots_[at];
      if (slot.hash == hash && same_bytes(id_text(id_refs_[slot.id_plus_one - 1]), id)) return slot.id_plus_one - 1;
    }
  }
  // Ids never straddle blocks; one longer than a block gets a block of its own. Blocks only grow
  // within their capacity, so appending never copies the ids already held.
  if (ids_.empty() || ids_.back().capacity() - ids_.back().size() < id.size()) {
    // A list's first blocks start small and double up to a whole block: a build keeps many short
    // lists (one per slice of a locale) alive at once.
    const std::size_t room = ids_.empty() ? kFirstIdBlock : std::min(kIdBlock, 2 * ids_.back().capacity());
    ids_.emplace_back().reserve(std::max(room, id.size()));
  }
  std::string& block = ids_.back();
  const IdRef ref{static_cast<std::uint32_t>(ids_.size() - 1), static_cast<std::uint32_t>(block.size()),
                  static_cast<std::uint32_t>(id.size())};
  block.append(id);
  const auto index = static_cast<std::uint32_t>(id_refs_.size());
  id_refs_.push_back(ref);
  if (!index_ids_) return index;
  // At most half full.
  if (2 * id_refs_.size() > id_slots_.size()) {
    std::vector<IdSlot> old = std::move(id_slots_);
    id_slots_.assign(std::max<std::size_t>(1024, 2 * old.size()), IdSlot{0, 0});
    for (const IdSlot& slot : old) {
      if (slot.id_plus_one != 0) index_id(slot.id_plus_one - 1, slot.hash);
    }
  }
  index_id(index, hash);
  return index;
}

// Inlined into its callers here: a push or an append does little else per record.
inline void DiagnosticList::add_record(const Record& record) {
  if (size_ % kRecordBlock == 0) [[unlikely]] {
    // The first block starts small and grows to a whole one (records are plain values, so moving
    // them is safe); the blocks after it are whole from the start.
    records_.emplace_back().reserve(size_ == 0 ? kFirstRecords : kRecordBlock);
  }
  records_.back().push_back(record);
  ++size_;
}

void DiagnosticList::see_context(std::uint32_t index) {
  const Context& context = contexts_[index];
  const Target& target = targets_[context.target];
  seen_.index = index;
  seen_.format = target.format;
  seen_.present = static_cast<std::uint8_t>((target.id ? 1 : 0) | (context.locale != kNone ? 2 : 0) |
                                            (context.file != kNone ? 4 : 0));
  seen_.target_id = target.id ? std::string_view(*target.id) : std::string_view();
  seen_.locale = context.locale != kNone ? std::string_view(locales_[context.locale]) : std::string_view();
  seen_.file = context.file != kNone ? std::string_view(files_[context.file].native()) : std::string_view();
}

std::uint32_t DiagnosticList::context_of(const DiagnosticFields& f) {
  // Warnings come in runs of one target, locale and file: the context seen last is compared field
  // by field before anything is looked up.
  if (seen_.index != kNone) {
    const auto present = static_cast<std::uint8_t>((f.target_id != nullptr ? 1 : 0) | (f.locale ? 2 : 0) |
                                                   (f.file != nullptr ? 4 : 0));
    if (present == seen_.present && f.target_format == seen_.format &&
        ((present & 1) == 0 || same_bytes(seen_.target_id, *f.target_id)) &&
        ((present & 2) == 0 || same_bytes(seen_.locale, *f.locale)) &&
        ((present & 4) == 0 || same_bytes(seen_.file, f.file->native()))) {
      return seen_.index;
    }
  }
  const std::uint32_t index =
      intern_context({intern_target(f.target_id, f.target_format), f.locale ? intern_locale(*f.locale) : kNone,
                      f.file != nullptr ? intern_file(*f.file) : kNone});
  see_context(index);
  return index;
}

void DiagnosticList::push_fields(const DiagnosticFields& f, std::string_view message, std::uint32_t text,
                                 bool new_text) {
  Record record{};
  const std::uint32_t context = context_of(f);
  std::uint8_t present = 0;
  const std::string_view id = f.message_id.value_or(std::string_view());
  if (f.message_id) {
    present |= kMessageId;
    // Several warnings about one entry follow each other, and each locale warns about the keys of
    // the one before in the same order: the id is most often the previous record's or the one
    // first seen after it, both found without the index.
    const std::uint32_t previous = last_id_;
    if (previous != kNone && same_bytes(id_text(id_refs_[previous]), id)) {
      record.id = previous;
    } else if (previous != kNone && previous + 1 < id_refs_.size() && same_bytes(id_text(id_refs_[previous + 1]), id)) {
      record.id = previous + 1;
    } else {
      record.id = intern_id(id);
    }
    last_id_ = record.id;
  } else {
    last_id_ = kNone;
  }
  if (f.line) present |= kLine;
  if (f.column) present |= kColumn;
  const std::uint64_t line = f.line.value_or(0);
  const std::uint64_t column = f.column.value_or(0);
  if (line > 0xFFFFFFFFu || column > 0xFFFFFFFFu) {
    present |= kWide;
    wide_.emplace(size_, Position{line, column});
  } else {
    record.line = static_cast<std::uint32_t>(line);
    record.column = static_cast<std::uint32_t>(column);
  }
  std::uint32_t& last = last_head_[static_cast<std::size_t>(f.code)];
  if (text == kNone) {
    const bool same_text = last != kNoHead && text_matches(heads_[last].text, message, id, f.message_id.has_value());
    if (same_text) {
      text = heads_[last].text;
    } else {
      const std::size_t texts = text_refs_.size();
      text = intern_text(message, id);
      new_text = text_refs_.size() != texts;
    }
  }
  const Head head{text, context, f.severity, f.code, present};
  // A text stored just now has no head yet.
  if (new_text) {
    last = add_head(head);
  } else if (last == kNoHead || !(heads_[last] == head)) {
    last = intern_head(head);
  }
  record.head = last;
  add_record(record);
  errors_ += f.severity == Severity::Error;
}

bool DiagnosticList::shape_matches(DiagnosticCode code, std::initializer_list<std::string_view> pieces,
                                   std::string_view id, bool has_id) const {
  const Shape* shape = shape_of(code);
  if (shape == nullptr || shape->text == kNone || pieces.size() != shape->count) return false;
  const char* literal = stored_text(shape->text).data();
  const ShapePiece* at = shape->pieces;
  for (std::string_view piece : pieces) {
    const ShapePiece& place = *at++;
    if (place.split == kLiteralPiece) {
      if (piece.size() != place.size || !same_bytes(piece.data(), literal + place.offset, piece.size())) return false;
      continue;
    }
    if (!has_id || piece.size() != place.size + id.size()) return false;
    // The id is most often given as the very view the fields hold.
    const char* in_piece = piece.data() + place.split;
    if (in_piece != id.data() && !same_bytes(in_piece, id.data(), id.size())) return false;
    if (!same_bytes(piece.data(), literal + place.offset, place.split) ||
        !same_bytes(in_piece + id.size(), literal + place.offset + place.split, place.size - place.split)) {
      return false;
    }
  }
  return true;
}

void DiagnosticList::learn_shape(DiagnosticCode code, std::initializer_list<std::string_view> pieces,
                                 std::string_view id, bool has_id) {
  const std::uint32_t last = last_head_[static_cast<std::size_t>(code)];
  if (last == kNoHead || pieces.size() > kShapePieces) return;
  std::uint8_t& slot = shape_of_[static_cast<std::size_t>(code)];
  if (slot >= shapes_.size()) {
    slot = static_cast<std::uint8_t>(shapes_.size());
    shapes_.emplace_back();
  }
  Shape& shape = shapes_[slot];
  shape.text = kNone;
  const std::uint32_t text = heads_[last].text;
  const std::string_view stored = stored_text(text);
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  if (holes > 0 && !has_id) return;
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  const char* offsets = stored.data() + literal_size + 1;
  const auto hole_at = [&](std::uint32_t hole) {
    if (hole >= holes) return literal_size;
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(hole), 4);
    return static_cast<std::size_t>(offset);
  };
  Shape learnt;
  learnt.count = static_cast<std::uint32_t>(pieces.size());
  std::uint32_t hole = 0;
  std::size_t at = 0;
  ShapePiece* place = learnt.pieces;
  // Each piece lies inside one literal run, or runs from `at` through one hole into the run after.
  for (std::string_view piece : pieces) {
    const std::size_t run = hole_at(hole) - at;
    if (piece.size() <= run && !(piece.size() == id.size() && run == 0 && hole < holes && piece == id)) {
      if (!same_bytes(piece.data(), stored.data() + at, piece.size())) return;
      *place++ = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(piece.size()), kLiteralPiece};
      at += piece.size();
      continue;
    }
    if (hole >= holes || piece.size() < run + id.size()) return;
    const std::size_t after = piece.size() - run - id.size();
    if (after > hole_at(hole + 1) - hole_at(hole) || !same_bytes(piece.data(), stored.data() + at, run) ||
        piece.substr(run, id.size()) != id ||
        !same_bytes(piece.data() + run + id.size(), stored.data() + at + run, after)) {
      return;
    }
    *place++ = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(run + after), static_cast<std::uint32_t>(run)};
    at += run + after;
    ++hole;
  }
  if (hole != holes || at != literal_size) return;
  learnt.text = text;
  shape = learnt;
}

std::uint32_t DiagnosticList::intern_pieces(std::initializer_list<std::string_view> pieces, std::string_view id,
                                            bool has_id) {
  // The key as intern_text makes it, with the pieces that are the id as its holes: the message
  // is not searched for the id.
  std::string& key = scratch_;
  key.clear();
  std::vector<std::uint32_t>& holes = hole_scratch_;
  holes.clear();
  const bool cut = has_id && !id.empty();
  for (std::string_view piece : pieces) {
    if (!cut) {
      key.append(piece);
    } else if (same_bytes(piece, id)) {
      holes.push_back(static_cast<std::uint32_t>(key.size()));
    } else {
      // A piece that quotes the id (an attribute's key, say) has it cut out too.
      for (std::size_t found = find_id(piece, id, 0); found != std::string_view::npos;
           found = find_id(piece, id, 0)) {
        key.append(piece.substr(0, found));
        holes.push_back(static_cast<std::uint32_t>(key.size()));
        piece.remove_prefix(found + id.size());
      }
      key.append(piece);
    }
  }
  key += '\0';
  for (const std::uint32_t offset : holes) key.append(reinterpret_cast<const char*>(&offset), 4);
  const auto count = static_cast<std::uint32_t>(holes.size());
  key.append(reinterpret_cast<const char*>(&count), 4);
  return intern_key(key, slot_hash(key));
}

void DiagnosticList::push(const DiagnosticFields& fields, std::initializer_list<std::string_view> message) {
  const std::string_view id = fields.message_id.value_or(std::string_view());
  const bool has_id = fields.message_id.has_value();
  // Most warnings are given in the pieces of the last one of their kind, around another id.
  const Shape* shape = shape_of(fields.code);
  if (shape_matches(fields.code, message, id, has_id)) return push_fields(fields, {}, shape->text);
  const std::uint32_t last = last_head_[static_cast<std::size_t>(fields.code)];
  // Pieces that did not match the shape of the last text can still match the text cut otherwise.
  const bool shaped_last =
      last != kNoHead && shape != nullptr && shape->text == heads_[last].text && shape->count == message.size();
  if (message.size() == 1) {
    push_fields(fields, *message.begin());
  } else if (last != kNoHead && !shaped_last && pieces_match(text(heads_[last]), message, id, has_id)) {
    push_fields(fields, {}, heads_[last].text);
  } else {
    const std::size_t texts = text_refs_.size();
    const std::uint32_t text = intern_pieces(message, id, has_id);
    const bool new_text = text_refs_.size() != texts;
    push_fields(fields, {}, text, new_text);
    // A text met for the first time while the kind has a shape is most often one of a kind whose
    // texts differ by more than the id (each quotes its own names): its shape would not be met
    // again. Should it be, it is learnt then, the pieces matching the last text.
    if (new_text && shape != nullptr) return;
  }
  learn_shape(fields.code, message, id, has_id);
}

DiagnosticFields diagnostic_fields(const Diagnostic& d) {
  DiagnosticFields f;
  f.severity = d.severity;
  f.code = d.code;
  f.target_id = d.target_id ? &*d.target_id : nullptr;
  f.target_format = d.target_format;
  if (d.locale) f.locale = *d.locale;
  if (d.message_id) f.message_id = *d.message_id;
  f.set_file(d.file);
  f.line = d.line;
  f.column = d.column;
  return f;
}

void DiagnosticList::push_back(const Diagnostic& d) { push_fields(diagnostic_fields(d), d.message); }

void DiagnosticList::append(std::span<const Diagnostic> diagnostics) {
  for (const Diagnostic& d : diagnostics) push_back(d);
}

void DiagnosticList::append(const DiagnosticList& other) {
  if (&other == this) {
    const DiagnosticList copy = other;
    append(copy);
    return;
  }
  // Tables first, each entry mapped once; then the records with their indices mapped.
  // Each text is looked up under the hash it was stored with.
  std::vector<std::uint32_t> texts(other.text_refs_.size());
  for (std::size_t i = 0; i < other.text_refs_.size(); ++i) {
    texts[i] = intern_key(other.stored_text(static_cast<std::uint32_t>(i)), other.text_refs_[i].hash);
  }
  std::vector<std::uint32_t> contexts(other.contexts_.size());
  for (std::size_t i = 0; i < other.contexts_.size(); ++i) {
    const Context& context = other.contexts_[i];
    const Target& target = other.targets_[context.target];
    contexts[i] = intern_context({intern_target(target.id ? &*target.id : nullptr, target.format),
                                  context.locale == kNone ? kNone : intern_locale(other.locales_[context.locale]),
                                  context.file == kNone ? kNone : intern_file(other.files_[context.file])});
  }
  std::vector<std::uint32_t> heads(other.heads_.size());
  for (std::size_t i = 0; i < other.heads_.size(); ++i) {
    Head head = other.heads_[i];
    head.text = texts[head.text];
    head.context = contexts[head.context];
    heads[i] = intern_head(head);
  }
  std::vector<std::uint32_t> ids(other.id_refs_.size(), kNone);
  // The ids matched last and the one before it whose successor was not the next: warnings of two
  // runs often take turns (an entry's key, then its attribute's), each run in this list's order.
  std::uint32_t last_id = kNone;
  std::uint32_t other_run = kNone;
  const auto follows = [this](std::uint32_t id, std::string_view text) {
    return id != kNone && id + 1 < id_refs_.size() && same_bytes(id_text(id_refs_[id + 1]), text);
  };
  // Each head's presence bits beside its mapping, so that a record reads one table of the other list.
  std::vector<std::uint8_t> present(other.heads_.size());
  for (std::size_t i = 0; i < other.heads_.size(); ++i) present[i] = other.heads_[i].present;
  std::size_t i = 0;
  for (const std::vector<Record>& block : other.records_) {
    for (Record record : block) {
      const std::uint8_t bits = present[record.head];
      if ((bits & kMessageId) != 0) {
        std::uint32_t& id = ids[record.id];
        if (id == kNone) {
          const std::string_view text = other.id_text(other.id_refs_[record.id]);
          // As in push_fields: most often the id first seen after the last one.
          if (follows(last_id, text)) {
            id = last_id + 1;
          } else if (follows(other_run, text)) {
            id = other_run + 1;
            other_run = last_id;
          } else {
            id = intern_id(text);
            other_run = last_id;
          }
        }
        record.id = last_id = id;
      }
      if ((bits & kWide) != 0) wide_.emplace(size_, other.wide_.at(i));
      record.head = heads[record.head];
      add_record(record);
      ++i;
    }
  }
  errors_ += other.errors_;
  if (other.size_ > 0) last_id_ = (heads_[record(size_ - 1).head].present & kMessageId) != 0 ? record(size_ - 1).id : kNone;
}

void DiagnosticList::append(DiagnosticList&& other) {
  if (&other == this) return append(static_cast<const DiagnosticList&>(other));
  if (size_ == 0) {
    const bool index_ids = index_ids_;
    *this = std::move(other);
    if (index_ids && !index_ids_) {
      index_ids_ = true;
      index_every_id();
    }
  } else {
    append(static_cast<const DiagnosticList&>(other));
  }
  // A moved-from list keeps its counts: it is emptied by assignment.
  other = DiagnosticList();
}

template <class F>
F DiagnosticList::fields_of(std::size_t index) const {
  const Record& record = this->record(index);
  const Head& head = heads_[record.head];
  const Context& context = contexts_[head.context];
  const Target& target = targets_[context.target];
  const Position* wide = (head.present & kWide) != 0 ? &wide_.at(index) : nullptr;
  F f;
  f.severity = head.severity;
  f.code = head.code;
  f.target_id = target.id ? &*target.id : nullptr;
  f.target_format = target.format;
  f.locale = context.locale == kNone ? nullptr : &locales_[context.locale];
  if ((head.present & kMessageId) != 0) f.message_id = message_id(record);
  f.file = context.file == kNone ? nullptr : &files_[context.file];
  const std::uint64_t line = wide != nullptr ? wide->line : record.line;
  const std::uint64_t column = wide != nullptr ? wide->column : record.column;
  if ((head.present & kLine) != 0) f.line = line;
  if ((head.present & kColumn) != 0) f.column = column;
  return f;
}

// A large build prints millions of lines through this. The line's size is known before it is
// written: the buffer grows once and the parts are copied in, without a check per part.
[[gnu::flatten]] void DiagnosticList::append_display(std::size_t index, std::string& out) const {
  const Record& record = this->record(index);
  const Head& head = heads_[record.head];
  const Context& context = contexts_[head.context];
  // A path that is not UTF-8 is written lossily, by the general form.
  if (context.file != kNone && !file_utf8_[context.file]) {
    append_display_form(out, fields_of<Fields>(index), [this, &record](std::string& to) { append_message(record, to); });
    return;
  }
  const Target& target = targets_[context.target];
  const std::string_view severity = severity_text(head.severity);
  const std::string_view code = diagnostic_display_code(head.code);
  const std::string_view id = (head.present & kMessageId) != 0 ? message_id(record) : std::string_view();
  const std::string_view stored = text(head);
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  const char* offsets = stored.data() + literal_size + 1;
  std::size_t size = severity.size() + code.size() + 4 + literal_size + holes * id.size();
  if (target.id) size += target.id->size() + 9;
  if (context.locale != kNone) size += locales_[context.locale].size() + 2;
  if ((head.present & kMessageId) != 0) size += id.size() + 3;
  char line[24];
  char column[24];
  std::size_t line_size = 0;
  std::size_t column_size = 0;
  if (context.file != kNone) {
    size += files_[context.file].native().size() + 4;
    const Position* wide = (head.present & kWide) != 0 ? &wide_.at(index) : nullptr;
    if ((head.present & kLine) != 0) {
      line_size = static_cast<std::size_t>(
          std::to_chars(line, line + sizeof line, wide != nullptr ? wide->line : record.line).ptr - line);
      size += line_size + 1;
      if ((head.present & kColumn) != 0) {
        column_size = static_cast<std::size_t>(
            std::to_chars(column, column + sizeof column, wide != nullptr ? wide->column : record.column).ptr - column);
        size += column_size + 1;
      }
    }
  }
  const std::size_t start = out.size();
  out.resize(start + size);
  char* to = out.data() + start;
  const auto put = [&to](std::string_view part) {
    std::memcpy(to, part.data(), part.size());
    to += part.size();
  };
  const auto put_char = [&to](char c) { *to++ = c; };
  put(severity);
  put_char('[');
  put(code);
  put_char(']');
  if (target.id) {
    put("[target:");
    put(*target.id);
    put_char(']');
  }
  if (context.locale != kNone) {
    put_char('[');
    put(locales_[context.locale]);
    put_char(']');
  }
  if ((head.present & kMessageId) != 0) {
    put(" (");
    put(id);
    put_char(')');
  }
  put(": ");
  std::size_t at = 0;
  for (std::uint32_t h = 0; h < holes; ++h) {
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(h), 4);
    put(std::string_view(stored.data() + at, offset - at));
    put(id);
    at = offset;
  }
  put(std::string_view(stored.data() + at, literal_size - at));
  if (context.file != kNone) {
    put(" at ");
    put(files_[context.file].native());
    if (line_size > 0) {
      put_char(':');
      put(std::string_view(line, line_size));
      if (column_size > 0) {
        put_char(':');
        put(std::string_view(column, column_size));
      }
    }
  }
}

Result<void> DiagnosticList::append_json(std::size_t index, std::string& out) const {
  std::string message;
  append_message(record(index), message);
  return append_json_form(out, fields_of<Fields>(index), message);
}

Diagnostic DiagnosticList::operator[](std::size_t index) const {
  const Fields f = fields_of<Fields>(index);
  Diagnostic d;
  d.severity = f.severity;
  d.code = f.code;
  if (f.target_id != nullptr) d.target_id = *f.target_id;
  d.target_format = f.target_format;
  if (f.locale != nullptr) d.locale = *f.locale;
  if (f.message_id) d.message_id = std::string(*f.message_id);
  if (f.file != nullptr) d.file = *f.file;
  d.line = f.line;
  d.column = f.column;
  append_message(record(index), d.message);
  return d;
}

std::size_t DiagnosticList::memory_bytes() const {
  std::size_t bytes = records_.capacity() * sizeof(std::vector<Record>) + contexts_.capacity() * sizeof(Context) +
                      heads_.capacity() * sizeof(Head) + head_slots_.capacity() * sizeof(IdSlot);
  for (const std::vector<Record>& block : records_) bytes += block.capacity() * sizeof(Record);
  for (const std::string& block : ids_) bytes += block.capacity() + sizeof(std::string);
  bytes += id_refs_.capacity() * sizeof(IdRef) + id_slots_.capacity() * sizeof(IdSlot);
  for (const std::string& block : text_blocks_) bytes += block.capacity() + sizeof(std::string);
  bytes += text_refs_.capacity() * sizeof(TextRef) + text_slots_.capacity() * sizeof(IdSlot);
  bytes += shapes_.capacity() * sizeof(Shape);
  return bytes;
}

bool operator==(const DiagnosticList& list, const std::vector<Diagnostic>& diagnostics) {
  if (list.size() != diagnostics.size()) return false;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (list[i] != diagnostics[i]) return false;
  }
  return true;
}

Diagnostic make_diagnostic(const DiagnosticFields& f, std::string message) {
  Diagnostic d = Diagnostic::make(f.severity, f.code, std::move(message));
  if (f.target_id != nullptr) d.target_id = *f.target_id;
  d.target_format = f.target_format;
  if (f.locale) d.locale = std::string(*f.locale);
  if (f.message_id) d.message_id = std::string(*f.message_id);
  if (f.shared_file != nullptr) {
    d.file = *f.shared_file;
  } else if (f.file != nullptr) {
    d.file = *f.file;
  }
  d.line = f.line;
  d.column = f.column;
  return d;
}

void DiagnosticSink::push(const DiagnosticFields& fields, std::initializer_list<std::string_view> message) const {
  if (list_ != nullptr) return list_->push(fields, message);
  if (diagnostics_ == nullptr) return;
  std::size_t size = 0;
  for (std::string_view piece : message) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : message) text.append(piece);
  diagnostics_->push_back(make_diagnostic(fields, std::move(text)));
}

void DiagnosticSink::push_back(const Diagnostic& diagnostic) const {
  if (list_ != nullptr) return list_->push_back(diagnostic);
  if (diagnostics_ != nullptr) diagnostics_->push_back(diagnostic);
}

void DiagnosticSink::push_back(Diagnostic&& diagnostic) const {
  if (list_ != nullptr) return list_->push_back(diagnostic);
  if (diagnostics_ != nullptr) diagnostics_->push_back(std::move(diagnostic));
}

void DiagnosticSink::append(std::vector<Diagnostic>& from) const {
  if (list_ != nullptr) {
    list_->append(from);
  } else if (diagnostics_ == nullptr) {
  } else if (diagnostics_->empty()) {
    diagnostics_->swap(from);
  } else {
    diagnostics_->insert(diagnostics_->end(), std::make_move_iterator(from.begin()),
                         std::make_move_iterator(from.end()));
  }
  from.clear();
}

void DiagnosticSink::append(DiagnosticList&& from) const {
  if (list_ != nullptr) return list_->append(std::move(from));
  append(static_cast<const DiagnosticList&>(from));
  from = DiagnosticList();
}

void DiagnosticSink::append(const DiagnosticList& from) const {
  if (list_ != nullptr) return list_->append(from);
  if (diagnostics_ == nullptr) return;
  diagnostics_->reserve(diagnostics_->size() + from.size());
  for (std::size_t i = 0; i < from.size(); ++i) diagnostics_->push_back(from[i]);
}

Result<std::string> DiagnosticList::to_json() const {
  std::string out = "[";
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    LINGROVE_TRY(append_json(i, out));
  }
  out += ']';
  return out;
}

}  // namespace lingrove
