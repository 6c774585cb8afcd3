// A strict JSON reader for imported files: RFC 8259 only (no byte-order mark, comments or
// trailing commas), objects kept in document order. Reading is linear in the size of the text,
// and so is looking a member up in an object of any size.
//
// Import files reach hundreds of megabytes of short strings, so the document is a view over the
// text it was read from: a string without escapes is a view into that text, only an escaped one
// is decoded. Values, members and elements sit in a few large blocks owned by the document
// instead of one allocation each. The text must outlive the document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/file_text.h"
#include "model/result.h"

namespace lingrove {

struct JsonValue;
struct JsonMember;

// The elements of an array, in document order.
class JsonArray {
 public:
  JsonArray() = default;
  JsonArray(const JsonValue* elements, std::size_t size) : elements_(elements), size_(size) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const JsonValue* begin() const { return elements_; }
  const JsonValue* end() const;
  const JsonValue& operator[](std::size_t index) const;

 private:
  const JsonValue* elements_ = nullptr;
  std::size_t size_ = 0;
};

// The members of an object in document order; a name given twice keeps its first place and its
// last value.
class JsonObject {
 public:
  JsonObject() = default;
  // `slots` is the object's index (see JsonValue), none for an object searched from the front.
  JsonObject(const JsonMember* members, std::size_t size, const std::uint64_t* slots, std::size_t slot_count)
      : members_(members), size_(size), slots_(slots), slot_count_(slot_count) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const JsonMember* begin() const { return members_; }
  const JsonMember* end() const;
  const JsonMember& entry(std::size_t index) const;
  // The value of the member with this name.
  const JsonValue* find(std::string_view name) const;

 private:
  const JsonMember* members_ = nullptr;
  std::size_t size_ = 0;
  const std::uint64_t* slots_ = nullptr;
  std::size_t slot_count_ = 0;
};

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;

 private:
  // An object of more than a few members has an index of 2 to this power slots (none while it
  // is 0), stored just before its members: each used slot holds the low 32 bits of the name's
  // hash above position + 1.
  std::uint8_t slot_shift_ = 0;
  // The offset in 40 bits, so that a value takes 24 bytes.
  std::uint8_t offset_high_ = 0;
  std::uint32_t offset_low_ = 0;

 public:
  // Byte offset of the value's first character, for messages that point at it.
  std::size_t offset() const { return static_cast<std::size_t>(offset_high_) << 32 | offset_low_; }

  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  // A string's value, or a number exactly as written; empty for other values.
  std::string_view text() const {
    return kind == Kind::String || kind == Kind::Number ? std::string_view(static_cast<const char*>(data_), size_)
                                                        : std::string_view();
  }
  // An array's elements; none for other values.
  JsonArray array() const {
    return is_array() ? JsonArray(static_cast<const JsonValue*>(data_), size_) : JsonArray();
  }
  // An object's members; none for other values.
  JsonObject object() const;
  // The member's value when this is an object holding it.
  const JsonValue* member(std::string_view name) const { return is_object() ? object().find(name) : nullptr; }
  // The member's string value when it is one.
  std::optional<std::string_view> string_member(std::string_view name) const {
    const JsonValue* value = member(name);
    return value != nullptr && value->is_string() ? std::optional<std::string_view>(value->text()) : std::nullopt;
  }

 private:
  friend class JsonDocumentReader;
  // A string's or number's characters, an array's elements or an object's members.
  const void* data_ = nullptr;
  // Their count.
  std::size_t size_ = 0;
};

struct JsonMember {
  std::string_view name;
  JsonValue value;
};

inline const JsonValue* JsonArray::end() const { return elements_ + size_; }
inline const JsonValue& JsonArray::operator[](std::size_t index) const { return elements_[index]; }
inline const JsonMember* JsonObject::end() const { return members_ + size_; }
inline const JsonMember& JsonObject::entry(std::size_t index) const { return members_[index]; }

inline JsonObject JsonValue::object() const {
  if (!is_object()) return JsonObject();
  const auto* members = static_cast<const JsonMember*>(data_);
  const std::size_t slot_count = slot_shift_ == 0 ? 0 : std::size_t{1} << slot_shift_;
  const auto* slots = slot_count == 0 ? nullptr : reinterpret_cast<const std::uint64_t*>(members) - slot_count;
  return JsonObject(members, size_, slots, slot_count);
}

// The storage of a document's values, members, elements and decoded strings.
class JsonStorage {
 public:
  // Room for `bytes` bytes, aligned for any value of the document; stable until the storage goes.
  void* allocate(std::size_t bytes);
  // Takes over the blocks of `other`: what lives in them stays where it is.
  void adopt(JsonStorage&& other);

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_size_ = 2048;
};

// A read document: its root value and the storage everything below it lives in. Movable; the
// values stay where they are.
class JsonDocument {
 public:
  const JsonValue& root() const { return *root_; }
  const JsonValue& operator*() const { return *root_; }
  const JsonValue* operator->() const { return root_; }

  // Frees the values, members and elements, keeping the strings that escapes were decoded into:
  // for a reader that holds views of the document's strings (and names) but no value any more.
  // The document has no root afterwards.
  void drop_values() {
    storage_.reset();
    root_ = nullptr;
  }

 private:
  friend class JsonDocumentReader;
  std::unique_ptr<JsonStorage> storage_ = std::make_unique<JsonStorage>();
  // The decoded strings, apart from the values, so that they may outlive them.
  std::unique_ptr<JsonStorage> strings_ = std::make_unique<JsonStorage>();
  const JsonValue* root_ = nullptr;
};

// Objects and arrays nested deeper than this are refused rather than read on an ever deeper stack.
inline constexpr std::size_t kMaxJsonDepth = 512;
// Texts from this size on are refused: a value keeps its offset in 40 bits.
inline constexpr std::uint64_t kMaxJsonBytes = std::uint64_t{1} << 40;

// A member name given a second time in one object, and the byte offset of that second name.
struct JsonRepeatedMember {
  std::string name;
  std::size_t offset = 0;
  // The offset of the object holding it (its `JsonValue::offset`).
  std::size_t object_offset = 0;
};

// Line and column (both from 1, the column in characters) of a byte offset of the text.
struct JsonPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};
JsonPosition json_position(std::string_view text, std::size_t offset);

// The document, or the reason it is not JSON with its line and column ("expected ':' after an
// object member name at line 3, column 9"). With `repeated`, every repeated member name is listed
// there in document order. The document views `text`, which must outlive it.
Result<JsonDocument, std::string> read_json(std::string_view text, std::vector<JsonRepeatedMember>* repeated = nullptr);

// A document the scan read while it detected the format, with the repeated members it listed,
// for the reader of the same text.
struct KeptJsonParse : KeptParse {
  JsonDocument document;
  std::vector<JsonRepeatedMember> repeated;
};

// Whether reading the text may give a string or name holding U+0000: a reader rejects a raw NUL
// byte in a string, so only a "\u0000" escape gives one. A text holding either is answered yes
// (even where the escape is itself escaped, "\\u0000"), and a large one is looked through in parts
// of `part_bytes` on several cores.
bool json_text_may_hold_nul(std::string_view text, std::size_t part_bytes = std::size_t{1} << 20);

// read_json with its failure as CoreError Json.
Result<JsonDocument> parse_json_document(std::string_view text);

}  // namespace lingrove
