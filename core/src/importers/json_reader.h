// A strict JSON reader for imported files: RFC 8259 only (no byte-order mark, comments or
// trailing commas), objects kept in document order in an insertion-ordered map. Reading is linear
// in the size of the text, and so is looking a member up in an object of any size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove {

struct JsonValue;
// Members in document order; a name given twice keeps its first place and its last value.
using JsonObject = OrderedMap<JsonValue>;
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's value, or a number exactly as written.
  std::string text;
  JsonArray array;
  JsonObject object;
  // Byte offset of the value's first character, for messages that point at it.
  std::size_t offset = 0;

  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  // The member's value when this is an object holding it.
  const JsonValue* member(std::string_view name) const { return is_object() ? object.find(name) : nullptr; }
  // The member's string value when it is one.
  const std::string* string_member(std::string_view name) const {
    const JsonValue* value = member(name);
    return value != nullptr && value->is_string() ? &value->text : nullptr;
  }
};

// Objects and arrays nested deeper than this are refused rather than read on an ever deeper stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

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
// there in document order.
Result<JsonValue, std::string> read_json(std::string_view text, std::vector<JsonRepeatedMember>* repeated = nullptr);

// read_json with its failure as CoreError Json.
Result<JsonValue> parse_json_document(std::string_view text);

}  // namespace lingrove
