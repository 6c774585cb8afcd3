#include "importers/ascii.h"
#include "importers/readers/json_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "importers/file_text.h"
#include "importers/ordered_runs.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// Up to this many members an object is searched from the front, which for so few beats hashing.
constexpr std::size_t kLinearMembers = 8;

std::uint32_t name_hash(std::string_view name) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name)); }

// The smallest power-of-two table that keeps `count` names at or below half full.
std::size_t slots_for(std::size_t count) {
  std::size_t slots = 16;
  while (count * 2 > slots) slots *= 2;
  return slots;
}

void place(std::uint64_t* slots, std::size_t slot_count, std::uint32_t hash, std::size_t position) {
  const std::size_t mask = slot_count - 1;
  std::size_t slot = hash & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  slots[slot] = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(position + 1);
}

// The position of `name` among `members`, through the index when there is one.
std::optional<std::size_t> position_of(const JsonMember* members, std::size_t size, const std::uint64_t* slots,
                                       std::size_t slot_count, std::string_view name, std::uint32_t hash) {
  if (slot_count == 0) {
    for (std::size_t i = 0; i < size; ++i) {
      if (members[i].name == name) return i;
    }
    return std::nullopt;
  }
  const std::size_t mask = slot_count - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t stored = slots[slot];
    if (stored == 0) return std::nullopt;
    if (static_cast<std::uint32_t>(stored >> 32) == hash) {
      const std::size_t index = static_cast<std::uint32_t>(stored) - 1;
      if (members[index].name == name) return index;
    }
  }
}

// Whether any of the eight bytes is '"', '\\' or a control character: the bytes a string scan
// stops at.
bool has_string_stop(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) | below_space) != 0;
}

}  // namespace

void* JsonStorage::allocate(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (bytes > left_) {
    // Blocks grow with the document, so a large one takes few of them and a small one little room.
    block_size_ = std::min(block_size_ * 2, std::size_t{64} << 20);
    const std::size_t size = std::max(bytes, block_size_);
    blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  void* out = next_;
  next_ += bytes;
  left_ -= bytes;
  return out;
}

void JsonStorage::adopt(JsonStorage&& other) {
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.next_ = nullptr;
  other.left_ = 0;
}

namespace {

// The root object's members between two of its commas, read on a core of their own: each new
// name's first place (repeats within the run already folded in, and listed in `repeated`), the
// offset of each of those names, and the storage their values live in.
struct JsonRun {
  std::vector<JsonMember> members;
  std::vector<std::size_t> name_offsets;
  std::vector<JsonRepeatedMember> repeated;
  std::unique_ptr<JsonStorage> storage;
  std::unique_ptr<JsonStorage> strings;
};

}  // namespace

const JsonValue* JsonObject::find(std::string_view name) const {
  const auto position =
      position_of(members_, size_, slots_, slot_count_, name, slots_ != nullptr ? name_hash(name) : 0);
  return position ? &members_[*position].value : nullptr;
}

class JsonDocumentReader {
 public:
  // One index per depth, made up front: an open object keeps a pointer to its own while deeper
  // ones are read.
  JsonDocumentReader(std::string_view text, std::vector<JsonRepeatedMember>* repeated)
      : text_(text), repeated_(repeated), indexes_(kMaxJsonDepth + 1) {}

  // Reads the run of an object's members that starts at `from` and ends with the text, the
  // object's '{' standing at `object_offset` at `depth` (1 for the root); false when the run is no
  // such list (the caller then reads the whole text again, for the error a reading from the front
  // gives).
  bool member_run(std::size_t from, std::size_t depth, std::size_t object_offset, JsonRun& run) {
    pos_ = from;
    skip_space();
    std::vector<std::uint64_t>* index = nullptr;
    if (!members(depth, object_offset, 0, index, &run.name_offsets)) return false;
    run.members = std::move(members_);
    run.storage = std::move(document_.storage_);
    run.strings = std::move(document_.strings_);
    return true;
  }

  // A large document whose root is an object, read in runs of its members on several cores, cut at
  // commas of the root; or, when the root only wraps one object (`{"translation": {...}}`, even
  // a few such wrappers deep), cut at commas of the wrapped object. None when the text does not
  // read so (the caller then reads it from the front, which also gives the error of an invalid
  // text), so what is returned is exactly what that reading gives.
  static std::optional<JsonDocument> read_in_runs(std::string_view text, std::vector<JsonRepeatedMember>* repeated);

  Result<JsonDocument, std::string> document() {
    JsonValue root;
    skip_space();
    if (!value(root, 0)) return failure();
    skip_space();
    if (pos_ != text_.size()) {
      fail("unexpected text after the document");
      return failure();
    }
    auto* stored = new (document_.storage_->allocate(sizeof(JsonValue))) JsonValue(root);
    document_.root_ = stored;
    return std::move(document_);
  }

 private:
  bool fail(std::string_view what) {
    if (error_.empty()) {
      error_ = std::string(what);
      error_at_ = pos_;
    }
    return false;
  }

  std::string failure() const {
    const JsonPosition position = json_position(text_, error_at_);
    return fmt::format("{} at line {}, column {}", error_, position.line, position.column);
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  static void set_text(JsonValue& out, std::string_view text) {
    out.data_ = text.data();
    out.size_ = text.size();
  }

  bool value(JsonValue& out, std::size_t depth) {
    if (pos_ >= text_.size()) return fail("unexpected end of input");
    out.offset_low_ = static_cast<std::uint32_t>(pos_);
    out.offset_high_ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(pos_) >> 32);
    switch (text_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        out.kind = JsonValue::Kind::String;
        std::string_view text;
        if (!string(text)) return false;
        set_text(out, text);
        return true;
      }
      case 't':
        out.kind = JsonValue::Kind::Boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::Boolean;
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        out.kind = JsonValue::Kind::Number;
        const std::size_t start = pos_;
        if (!number()) return false;
        set_text(out, text_.substr(start, pos_ - start));
        return true;
      }
    }
  }

  // Indexes the member just added at `position` of the open object whose members start at
  // `first`. An object that has just outgrown a linear search (`hash` is then not computed yet)
  // gets its index from its names; a full index moves to a table twice the size from the
  // hashes it holds, without reading the names again.
  void add_to_index(std::vector<std::uint64_t>& index, std::size_t first, std::size_t position, std::uint32_t hash) {
    const std::size_t count = position + 1;
    if (count == kLinearMembers + 1) {
      index.assign(slots_for(count), 0);
      for (std::size_t i = 0; i < count; ++i) place(index.data(), index.size(), name_hash(members_[first + i].name), i);
      return;
    }
    if (count * 2 > index.size()) {
      grown_index_.assign(index.size() * 2, 0);
      const std::size_t mask = grown_index_.size() - 1;
      for (const std::uint64_t stored : index) {
        if (stored == 0) continue;
        std::size_t slot = (stored >> 32) & mask;
        while (grown_index_[slot] != 0) slot = (slot + 1) & mask;
        grown_index_[slot] = stored;
      }
      index.swap(grown_index_);
    }
    place(index.data(), index.size(), hash, position);
  }

  bool object(JsonValue& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("nesting too deep");
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    const std::size_t first = members_.size();
    std::vector<std::uint64_t>* index = nullptr;
    if (!members(depth, out.offset(), first, index, nullptr)) return false;
    const std::size_t count = members_.size() - first;
    const std::size_t slot_count = index != nullptr ? index->size() : 0;
    auto* block = static_cast<unsigned char*>(
        document_.storage_->allocate(slot_count * sizeof(std::uint64_t) + count * sizeof(JsonMember)));
    if (slot_count != 0) std::memcpy(block, index->data(), slot_count * sizeof(std::uint64_t));
    auto* members = reinterpret_cast<JsonMember*>(block + slot_count * sizeof(std::uint64_t));
    std::uninitialized_copy(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(), members);
    members_.resize(first);
    out.data_ = members;
    out.size_ = count;
    out.slot_shift_ = slot_count == 0 ? 0 : static_cast<std::uint8_t>(std::countr_zero(slot_count));
    return true;
  }

  // The members of an object from its first name on, into members_ from `first`: up to its '}'
  // (past which it stops), or, with `name_offsets` (which gets the offset of each new member's
  // name), up to the end of the text, for a run of the root's members cut at its commas.
  bool members(std::size_t depth, std::size_t object_offset, std::size_t first, std::vector<std::uint64_t>*& index,
               std::vector<std::size_t>* name_offsets) {
    while (true) {
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected an object member name");
      const std::size_t name_at = pos_;
      std::string_view name;
      if (!string(name)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected ':' after an object member name");
      ++pos_;
      skip_space();
      // In a large object the name's slot is a cache miss: start loading it, read the value
      // meanwhile, and look for an earlier member of the same name afterwards.
      const std::uint32_t hash = index != nullptr ? name_hash(name) : 0;
      if (index != nullptr) __builtin_prefetch(index->data() + (hash & (index->size() - 1)));
      // Repeats inside the value are listed after this name's repeat, which comes first in the text.
      const std::size_t repeats_before = repeated_ != nullptr ? repeated_->size() : 0;
      JsonValue member;
      if (!value(member, depth)) return false;
      const std::size_t count = members_.size() - first;
      const std::optional<std::size_t> present =
          index != nullptr ? position_of(members_.data() + first, count, index->data(), index->size(), name, hash)
                           : position_of(members_.data() + first, count, nullptr, 0, name, 0);
      if (present) {
        if (repeated_ != nullptr) {
          repeated_->insert(repeated_->begin() + static_cast<std::ptrdiff_t>(repeats_before),
                            {std::string(name), name_at, object_offset});
        }
        members_[first + *present].value = member;
      } else {
        members_.push_back({name, member});
        if (name_offsets != nullptr) name_offsets->push_back(name_at);
        if (index == nullptr && count + 1 > kLinearMembers) index = &indexes_[depth];
        if (index != nullptr) add_to_index(*index, first, count, hash);
      }
      skip_space();
      if (name_offsets != nullptr && pos_ == text_.size()) return true;
      if (pos_ >= text_.size()) return fail("unexpected end of input in an object");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (name_offsets == nullptr && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}' in an object");
    }
  }

  bool array(JsonValue& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("nesting too deep");
    out.kind = JsonValue::Kind::Array;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    const std::size_t first = elements_.size();
    while (true) {
      JsonValue element;
      if (!value(element, depth)) return false;
      elements_.push_back(element);
      skip_space();
      if (pos_ >= text_.size()) return fail("unexpected end of input in an array");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        break;
      }
      return fail("expected ',' or ']' in an array");
    }
    const std::size_t count = elements_.size() - first;
    auto* elements = static_cast<JsonValue*>(document_.storage_->allocate(count * sizeof(JsonValue)));
    std::uninitialized_copy(elements_.begin() + static_cast<std::ptrdiff_t>(first), elements_.end(), elements);
    elements_.resize(first);
    out.data_ = elements;
    out.size_ = count;
    return true;
  }

  bool number() {
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("invalid value");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("invalid number");
    }
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return fail("incomplete \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      const int digit = import_text::hex_digit_value(text_[pos_]);
      if (digit < 0) return fail("invalid \\u escape");
      out = out << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Moves past the characters a string holds as they are, up to the next quote, backslash or
  // control character (or the end of the text).
  void skip_plain() {
    const std::size_t n = text_.size();
    while (pos_ + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + pos_, sizeof word);
      if (has_string_stop(word)) break;
      pos_ += 8;
    }
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
  }

  // At the opening quote. A string without escapes is a view into the text; an escaped one is
  // decoded into the document's storage.
  bool string(std::string_view& out) {
    ++pos_;
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    skip_plain();
    if (pos_ < n && text_[pos_] == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    decoded_.assign(text_.data() + start, pos_ - start);
    while (true) {
      if (pos_ >= n) return fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c != '\\') return fail("control character in a string");
      ++pos_;
      if (pos_ >= n) return fail("unterminated string");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate in a \\u escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in a \\u escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("unpaired surrogate in a \\u escape");
          }
          append_utf8(decoded_, static_cast<char32_t>(unit));
          break;
        }
        default:
          --pos_;
          return fail("invalid escape in a string");
      }
      const std::size_t run = pos_;
      skip_plain();
      decoded_.append(text_.data() + run, pos_ - run);
    }
    char* stored = static_cast<char*>(document_.strings_->allocate(decoded_.size()));
    if (!decoded_.empty()) std::memcpy(stored, decoded_.data(), decoded_.size());
    out = std::string_view(stored, decoded_.size());
    return true;
  }

  std::string_view text_;
  std::vector<JsonRepeatedMember>* repeated_ = nullptr;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
  JsonDocument document_;
  // The members and elements of the open objects and arrays, innermost last; each moves to the
  // storage in one block when its container closes.
  std::vector<JsonMember> members_;
  std::vector<JsonValue> elements_;
  std::vector<std::vector<std::uint64_t>> indexes_;
  std::vector<std::uint64_t> grown_index_;
  std::string decoded_;
};

namespace {

constexpr std::size_t kNoComma = static_cast<std::size_t>(-1);

// Follows strings and nesting across text[from, to), read as if it began outside any string:
// calls on_comma(offset, depth) at every comma outside a string, the depth counted from `from`,
// and stops where that returns true. Returns the depth reached; `lowest`, when given, gets the
// lowest depth on the way.
template <class OnComma>
long scan_structure(std::string_view text, std::size_t from, std::size_t to, OnComma&& on_comma,
                    long* lowest = nullptr) {
  long depth = 0;
  if (lowest != nullptr) *lowest = 0;
  const char* data = text.data();
  for (std::size_t i = from; i < to; ++i) {
    switch (data[i]) {
      case '"':
        for (++i; i < to; ++i) {
          while (i + 8 <= to) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if (has_string_stop(word)) break;
            i += 8;
          }
          if (i >= to || data[i] == '"') break;
          if (data[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        --depth;
        if (lowest != nullptr) *lowest = std::min(*lowest, depth);
        break;
      case ',':
        if (on_comma(i, depth)) return depth;
        break;
      default: break;
    }
  }
  return depth;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<JsonDocument> JsonDocumentReader::read_in_runs(std::string_view text,
                                                             std::vector<JsonRepeatedMember>* repeated) {
  std::size_t open = 0;
  while (open < text.size() && is_json_space(text[open])) ++open;
  std::size_t close = text.size();
  while (close > open && is_json_space(text[close - 1])) --close;
  if (close - open < 2 || text[open] != '{' || text[close - 1] != '}') return std::nullopt;
  // The wrappers down to the object whose members are cut into runs: each a '{' that holds one
  // member, named without escapes, whose value is the next '{', closed by the '}' before its own.
  // What only looks so from both ends (`{"a": {"x": 1}, "b": {}}`) is told by the depth of the
  // text between: the innermost wrappers whose objects close early are dropped again.
  struct Wrapper {
    std::size_t open;
    std::string_view name;
    // The '{' and '}' of the object it wraps.
    std::size_t inner_open;
    std::size_t inner_close;
  };
  constexpr std::size_t kMaxWrappers = 8;
  std::vector<Wrapper> wrappers;
  for (std::size_t wrapper_open = open, wrapper_close = close - 1; wrappers.size() < kMaxWrappers;) {
    std::size_t at = wrapper_open + 1;
    while (at < wrapper_close && is_json_space(text[at])) ++at;
    if (at >= wrapper_close || text[at] != '"') break;
    const std::size_t name_from = at + 1;
    std::size_t name_to = name_from;
    while (name_to < wrapper_close && text[name_to] != '"' && text[name_to] != '\\' &&
           static_cast<unsigned char>(text[name_to]) >= 0x20) {
      ++name_to;
    }
    if (name_to >= wrapper_close || text[name_to] != '"') break;
    at = name_to + 1;
    while (at < wrapper_close && is_json_space(text[at])) ++at;
    if (at >= wrapper_close || text[at] != ':') break;
    ++at;
    while (at < wrapper_close && is_json_space(text[at])) ++at;
    std::size_t end = wrapper_close;
    while (end > at && is_json_space(text[end - 1])) --end;
    if (at >= wrapper_close || text[at] != '{' || end - at < 2 || text[end - 1] != '}') break;
    wrappers.push_back({wrapper_open, text.substr(name_from, name_to - name_from), at, end - 1});
    wrapper_open = at;
    wrapper_close = end - 1;
  }
  const std::size_t run_bytes = std::max<std::size_t>(import_run_sizes().run_bytes, 1);
  std::size_t inner_open = open;
  std::size_t body = 0;
  std::size_t body_end = 0;
  std::vector<std::size_t> cuts;
  while (true) {
    inner_open = wrappers.empty() ? open : wrappers.back().inner_open;
    body = inner_open + 1;
    body_end = wrappers.empty() ? close - 1 : wrappers.back().inner_close;
    // The commas the runs are cut at, about `run_bytes` apart, of the object whose members are
    // read in runs. Pieces start after a line break (a valid text has none inside a string), so
    // they are looked at on several cores: the depth at each piece's start is learnt from the
    // pieces before it, and each piece gives its first comma of that object. A text of one line is
    // followed through from the front instead.
    const std::size_t wanted = std::min<std::size_t>((body_end - body) / run_bytes, 4096);
    std::vector<std::size_t> starts{body};
    for (std::size_t k = 1; k < wanted; ++k) {
      const std::size_t from = std::max(body + (body_end - body) / wanted * k, starts.back());
      const std::size_t line_break = text.find('\n', from);
      if (line_break == std::string_view::npos || line_break + 1 >= body_end) break;
      if (line_break + 1 > starts.back()) starts.push_back(line_break + 1);
    }
    cuts.clear();
    // The depth at the end of the body and the lowest on the way, counted from its members (0).
    long end_depth = 0;
    long lowest = 0;
    if (starts.size() < 2) {
      std::size_t next = body + run_bytes;
      end_depth = scan_structure(
          text, body, body_end,
          [&](std::size_t at, long depth) {
            if (depth == 0 && at >= next) {
              cuts.push_back(at);
              next = at + run_bytes;
            }
            return false;
          },
          &lowest);
    } else {
      const std::size_t pieces = starts.size();
      const auto piece_end = [&](std::size_t k) { return k + 1 < pieces ? starts[k + 1] : body_end; };
      std::vector<long> depth_change(pieces);
      std::vector<long> piece_lowest(pieces, 0);
      // The last piece matters only to tell whether the wrappers hold.
      parallel_for(wrappers.empty() ? pieces - 1 : pieces, [&](std::size_t k) {
        depth_change[k] =
            scan_structure(text, starts[k], piece_end(k), [](std::size_t, long) { return false; }, &piece_lowest[k]);
      });
      // Below 0 the text is no object.
      std::vector<long> depth_at(pieces, 0);
      for (std::size_t k = 0; k < pieces; ++k) {
        if (k > 0) depth_at[k] = depth_at[k - 1] + depth_change[k - 1];
        lowest = std::min(lowest, depth_at[k] + piece_lowest[k]);
        if (wrappers.empty() && depth_at[k] < 0) return std::nullopt;
      }
      end_depth = depth_at[pieces - 1] + depth_change[pieces - 1];
      if (wrappers.empty() || (lowest >= 0 && end_depth == 0)) {
        std::vector<std::size_t> commas(pieces, kNoComma);
        parallel_for(pieces - 1, [&](std::size_t k) {
          scan_structure(text, starts[k + 1], piece_end(k + 1), [&](std::size_t at, long depth) {
            if (depth != -depth_at[k + 1]) return false;
            commas[k + 1] = at;
            return true;
          });
        });
        for (std::size_t comma : commas) {
          if (comma != kNoComma) cuts.push_back(comma);
        }
      }
    }
    if (wrappers.empty() || (lowest >= 0 && end_depth == 0)) break;
    // The object closes early: so do the objects of the wrappers up to as many levels as it sinks
    // below its start, and those wrappers are none. A body that does not end where it began
    // holds none at all.
    const auto kept = end_depth != 0 ? 0 : static_cast<long>(wrappers.size()) + lowest;
    wrappers.resize(static_cast<std::size_t>(std::max<long>(kept, 0)));
  }
  const std::size_t body_depth = wrappers.size() + 1;
  // Run r reads [from[r], to[r]): from the root's first member, or just past a cut comma, up to
  // the next cut comma or the root's '}'.
  std::vector<std::size_t> from{body};
  std::vector<std::size_t> to;
  for (std::size_t cut : cuts) {
    to.push_back(cut);
    from.push_back(cut + 1);
  }
  to.push_back(body_end);
  if (from.size() < 2) return std::nullopt;
  std::vector<JsonRun> runs(from.size());
  std::vector<char> read(from.size(), 0);
  parallel_for(runs.size(), [&](std::size_t r) {
    JsonDocumentReader reader(text.substr(0, to[r]), repeated != nullptr ? &runs[r].repeated : nullptr);
    read[r] = reader.member_run(from[r], body_depth, inner_open, runs[r]) ? 1 : 0;
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;

  // The runs joined as the root object: a name met again in a later run keeps its first place
  // and takes the later value. The members are told apart in shares by their names' hashes, each
  // share on a core of its own (every member of one name falls in the same share), and written
  // straight into the document's block.
  const std::size_t run_count = runs.size();
  std::vector<std::size_t> first_of(run_count + 1, 0);
  for (std::size_t r = 0; r < run_count; ++r) first_of[r + 1] = first_of[r] + runs[r].members.size();
  const std::size_t total = first_of[run_count];
  constexpr std::size_t kShares = 64;
  const auto share_of = [](std::uint32_t hash) { return hash >> 26; };
  static_assert(kShares == std::size_t{1} << (32 - 26));
  // These per-member tables are each written whole by the loops below, on several cores: they are
  // not filled first on one.
  const std::unique_ptr<std::uint32_t[]> hashes(new std::uint32_t[total]);
  const std::unique_ptr<const JsonMember*[]> member_at(new const JsonMember*[total]);
  // Per run, its members' places by share, in order.
  std::vector<std::array<std::vector<std::uint32_t>, kShares>> by_share(run_count);
  parallel_for(run_count, [&](std::size_t r) {
    for (std::size_t j = 0; j < runs[r].members.size(); ++j) {
      const std::size_t at = first_of[r] + j;
      hashes[at] = name_hash(runs[r].members[j].name);
      member_at[at] = &runs[r].members[j];
      by_share[r][share_of(hashes[at])].push_back(static_cast<std::uint32_t>(at));
    }
  });
  // Per member, the place of the first member of its name (its own for a first).
  const std::unique_ptr<std::uint32_t[]> first_place(new std::uint32_t[total]);
  parallel_for(kShares, [&](std::size_t share) {
    std::size_t count = 0;
    for (const auto& run : by_share) count += run[share].size();
    std::vector<std::uint64_t> seen(slots_for(count), 0);
    const std::size_t mask = seen.size() - 1;
    for (const auto& run : by_share) {
      for (const std::uint32_t at : run[share]) {
        const std::uint32_t hash = hashes[at];
        std::size_t slot = hash & mask;
        for (; seen[slot] != 0; slot = (slot + 1) & mask) {
          const auto earlier = static_cast<std::uint32_t>(seen[slot]) - 1;
          if (static_cast<std::uint32_t>(seen[slot] >> 32) == hash && member_at[earlier]->name == member_at[at]->name) {
            break;
          }
        }
        if (seen[slot] == 0) {
          seen[slot] = (static_cast<std::uint64_t>(hash) << 32) | (at + 1);
          first_place[at] = at;
        } else {
          first_place[at] = static_cast<std::uint32_t>(seen[slot]) - 1;
        }
      }
    }
  });
  // The position of each first in the joined object.
  std::vector<std::size_t> firsts_before(run_count + 1, 0);
  parallel_for(run_count, [&](std::size_t r) {
    std::size_t firsts = 0;
    for (std::size_t at = first_of[r]; at < first_of[r + 1]; ++at) firsts += first_place[at] == at ? 1 : 0;
    firsts_before[r + 1] = firsts;
  });
  for (std::size_t r = 0; r < run_count; ++r) firsts_before[r + 1] += firsts_before[r];
  const std::size_t merged_count = firsts_before[run_count];
  // Set for the firsts alone, the only members it is read for.
  const std::unique_ptr<std::uint32_t[]> position(new std::uint32_t[total]);

  JsonDocument document;
  const std::size_t slot_count = total > kLinearMembers ? slots_for(total) : 0;
  auto* block = static_cast<unsigned char*>(
      document.storage_->allocate(slot_count * sizeof(std::uint64_t) + merged_count * sizeof(JsonMember)));
  auto* slots = reinterpret_cast<std::uint64_t*>(block);
  auto* members = reinterpret_cast<JsonMember*>(block + slot_count * sizeof(std::uint64_t));
  // Cleared in parts on several cores before any is placed: a large object's index is megabytes
  // of fresh pages.
  constexpr std::size_t kClearedSlots = std::size_t{1} << 17;
  parallel_for((slot_count + kClearedSlots - 1) / kClearedSlots, [&](std::size_t part) {
    const std::size_t first = part * kClearedSlots;
    std::memset(slots + first, 0, std::min(kClearedSlots, slot_count - first) * sizeof(std::uint64_t));
  });
  parallel_for(run_count, [&](std::size_t r) {
    std::size_t next = firsts_before[r];
    for (std::size_t at = first_of[r]; at < first_of[r + 1]; ++at) {
      if (first_place[at] != at) continue;
      position[at] = static_cast<std::uint32_t>(next);
      new (members + next) JsonMember(*member_at[at]);
      if (slot_count != 0) {
        // Placed from several cores at once: a slot is taken by whoever sets it first. Where each
        // name lands differs from run to run; what a lookup finds does not.
        const std::uint64_t stored = (static_cast<std::uint64_t>(hashes[at]) << 32) | static_cast<std::uint32_t>(next + 1);
        for (std::size_t slot = hashes[at] & (slot_count - 1);; slot = (slot + 1) & (slot_count - 1)) {
          std::uint64_t empty = 0;
          if (std::atomic_ref<std::uint64_t>(slots[slot]).compare_exchange_strong(empty, stored, std::memory_order_relaxed)) {
            break;
          }
        }
      }
      ++next;
    }
  });
  // A repeated name takes its last value; each share's repeats are met in document order.
  std::vector<std::vector<JsonRepeatedMember>> share_repeats(kShares);
  parallel_for(kShares, [&](std::size_t share) {
    for (auto& run_shares : by_share) {
      for (const std::uint32_t at : run_shares[share]) {
        if (first_place[at] == at) continue;
        members[position[first_place[at]]].value = member_at[at]->value;
        if (repeated != nullptr) {
          const std::size_t r = static_cast<std::size_t>(std::upper_bound(first_of.begin(), first_of.end(), at) -
                                                         first_of.begin()) - 1;
          share_repeats[share].push_back(
              {std::string(member_at[at]->name), runs[r].name_offsets[at - first_of[r]], inner_open});
        }
      }
      std::vector<std::uint32_t>().swap(run_shares[share]);
    }
  });
  std::vector<JsonRepeatedMember> repeats;
  for (auto& share : share_repeats) {
    for (JsonRepeatedMember& member : share) repeats.push_back(std::move(member));
  }
  const auto object_at = [](std::size_t offset, const JsonMember* members, std::size_t size, std::size_t slots) {
    JsonValue object;
    object.kind = JsonValue::Kind::Object;
    object.offset_low_ = static_cast<std::uint32_t>(offset);
    object.offset_high_ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> 32);
    object.data_ = members;
    object.size_ = size;
    object.slot_shift_ = slots == 0 ? 0 : static_cast<std::uint8_t>(std::countr_zero(slots));
    return object;
  };
  JsonValue root = object_at(inner_open, members, merged_count, slot_count);
  for (auto wrapper = wrappers.rbegin(); wrapper != wrappers.rend(); ++wrapper) {
    auto* member = new (document.storage_->allocate(sizeof(JsonMember))) JsonMember{wrapper->name, root};
    root = object_at(wrapper->open, member, 1, 0);
  }
  document.root_ = new (document.storage_->allocate(sizeof(JsonValue))) JsonValue(root);
  for (JsonRun& run : runs) {
    document.storage_->adopt(std::move(*run.storage));
    document.strings_->adopt(std::move(*run.strings));
  }
  if (repeated != nullptr) {
    // Every repeat at the offset of its name, so in document order, as a reading from the front
    // lists them.
    const std::size_t before = repeated->size();
    for (JsonRun& run : runs) {
      for (JsonRepeatedMember& member : run.repeated) repeated->push_back(std::move(member));
    }
    for (JsonRepeatedMember& member : repeats) repeated->push_back(std::move(member));
    std::stable_sort(repeated->begin() + static_cast<std::ptrdiff_t>(before), repeated->end(),
                     [](const JsonRepeatedMember& a, const JsonRepeatedMember& b) { return a.offset < b.offset; });
  }
  return document;
}

JsonPosition json_position(std::string_view text, std::size_t offset) {
  JsonPosition position;
  std::size_t line_start = 0;
  const std::size_t end = std::min(offset, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = count_scalars(to_utf8_lossy(text.substr(line_start, end - line_start))) + 1;
  return position;
}

Result<JsonDocument, std::string> read_json(std::string_view text, std::vector<JsonRepeatedMember>* repeated) {
  if (text.size() >= kMaxJsonBytes) return std::string("the document is too large");
  const bool large = text.size() >= import_run_sizes().from_bytes;
  if (auto bad = large ? find_first_in_utf8_parts(text, import_run_sizes().run_bytes, find_invalid_utf8)
                                   : find_invalid_utf8(text)) {
    return fmt::format("invalid UTF-8 at byte {}", *bad);
  }
  if (large) {
    if (auto document = JsonDocumentReader::read_in_runs(text, repeated)) return std::move(*document);
  }
  return JsonDocumentReader(text, repeated).document();
}

bool json_text_may_hold_nul(std::string_view text, std::size_t part_bytes) {
  constexpr std::string_view kEscape = "\\u0000";
  const auto part_holds = [&](std::size_t from, std::size_t to) {
    // An escape that starts in the part is looked for past its end.
    const std::string_view part = text.substr(from, to - from);
    const std::string_view reach = text.substr(from, std::min(text.size(), to + kEscape.size() - 1) - from);
    return part.find('\0') != std::string_view::npos || reach.find(kEscape) != std::string_view::npos;
  };
  part_bytes = std::max<std::size_t>(part_bytes, 1);
  const std::size_t parts = (text.size() + part_bytes - 1) / part_bytes;
  if (parts < 2) return part_holds(0, text.size());
  std::atomic<bool> holds{false};
  parallel_for(parts, [&](std::size_t p) {
    if (holds.load(std::memory_order_relaxed)) return;
    if (part_holds(p * part_bytes, std::min(text.size(), (p + 1) * part_bytes))) {
      holds.store(true, std::memory_order_relaxed);
    }
  });
  return holds.load();
}

Result<JsonDocument> parse_json_document(std::string_view text) {
  auto document = read_json(text);
  if (!document) return CoreError::json(std::move(document).error());
  return std::move(*document);
}

}  // namespace lingrove
