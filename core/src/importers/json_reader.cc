/*
 * Parses JSON text into a tree of JsonValue by recursive descent. read_json refuses invalid UTF-8
 * first, then hands the text to a JsonReader, whose value() picks a method by the first byte and
 * is called again by object() and array() for what they hold. Those methods share one cursor and
 * return false on failure; the first error and its offset are kept until document() turns them
 * into a message with line and column.
 */
#include "importers/json_reader.h"

#include <fmt/format.h>

#include "model/utf8.h"

namespace lingrove {
namespace {

// Good for one document: neither the cursor nor the error is ever reset. The text is only viewed,
// so it must outlive the reader.
class JsonReader {
 public:
  JsonReader(std::string_view text, std::vector<JsonRepeatedMember>* repeated) : text_(text), repeated_(repeated) {}

  Result<JsonValue, std::string> document() {
    JsonValue root;
    skip_space();
    if (!value(root, 0)) return failure();
    skip_space();
    if (pos_ != text_.size()) {
      fail("unexpected text after the document");
      return failure();
    }
    return root;
  }

 private:
  // Keeps only the first error, at the cursor's place when it was found. Returns false so that
  // callers can fail and return in one statement.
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

  // A text that ends early gives a shorter substr and so a mismatch. What follows the word is left
  // to the caller: in "nullx" the "x" is refused by the next check.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  // `depth` counts the containers around this value. `out` must be a fresh JsonValue, because the
  // null case sets no kind and string() appends to the text.
  bool value(JsonValue& out, std::size_t depth) {
    if (pos_ >= text_.size()) return fail("unexpected end of input");
    // Set before the contents are read, since the cursor moves on and object() reports this offset
    // with repeated names.
    out.offset = pos_;
    switch (text_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = JsonValue::Kind::String;
        return string(out.text);
      case 't':
        out.kind = JsonValue::Kind::Boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::Boolean;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        out.kind = JsonValue::Kind::Number;
        return number(out.text);
    }
  }

  // The root container has depth 1, so 512 nested levels are read and the 513th is refused before
  // any deeper call.
  bool object(JsonValue& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("nesting too deep");
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    std::string name;
    while (true) {
      // The loop comes back here after a comma, which is what refuses a trailing one: in {"a":1,}
      // the '}' is not a quote.
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected an object member name");
      const std::size_t name_at = pos_;
      name.clear();
      if (!string(name)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected ':' after an object member name");
      ++pos_;
      skip_space();
      auto [member, added] = out.object.try_emplace(name);
      if (!added) {
        if (repeated_ != nullptr) repeated_->push_back({name, name_at, out.offset});
        // Clears the earlier value before the new one is read into the same place. Without it
        // {"a":"x","a":"y"} would give "xy", and a later null would keep the old kind.
        member = JsonValue{};
      }
      if (!value(member, depth)) return false;
      skip_space();
      if (pos_ >= text_.size()) return fail("unexpected end of input in an object");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (text_[pos_] == '}') {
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
    while (true) {
      // The element is added first and filled in place. For "[1,]" value() then meets ']', which
      // falls through to number() and fails as an invalid value.
      out.array.emplace_back();
      if (!value(out.array.back(), depth)) return false;
      skip_space();
      if (pos_ >= text_.size()) return fail("unexpected end of input in an array");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']' in an array");
    }
  }

  // Checks the grammar but converts nothing, so no digits are lost and no size overflows. value()
  // sends every unknown first byte here, hence the general "invalid value". After a leading 0 the
  // integer part ends: in "01" the 1 is left over and the caller refuses it.
  bool number(std::string& out) {
    const std::size_t start = pos_;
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
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Reads exactly four hex digits, shifting the result by four bits for each: "00e9" gives 0xE9.
  // The length check up front keeps the loop inside the text.
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return fail("incomplete \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        // The cursor has already passed the bad digit; stepping back makes the error point at it.
        --pos_;
        return fail("invalid \\u escape");
      }
    }
    return true;
  }

  // At the opening quote; appends the decoded string to `out`.
  bool string(std::string& out) {
    ++pos_;
    const std::size_t n = text_.size();
    while (true) {
      // Plain bytes are copied a run at a time, up to a quote, a backslash or a control character.
      // The cast to unsigned matters: with a signed char, bytes of multi-byte characters would be
      // negative and count as below 0x20.
      const std::size_t run = pos_;
      while (pos_ < n) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.data() + run, pos_ - run);
      if (pos_ >= n) return fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return fail("control character in a string");
      ++pos_;
      if (pos_ >= n) return fail("unterminated string");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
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
          append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default:
          --pos_;
          return fail("invalid escape in a string");
      }
    }
  }

  std::string_view text_;
  // Not owned; null when the caller does not want repeated names listed.
  std::vector<JsonRepeatedMember>* repeated_ = nullptr;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
};

}  // namespace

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

// The UTF-8 check must come first, because string() copies bytes from 0x80 up unchecked. Its
// message names a byte offset instead of a line and column. If parsing fails midway, `repeated`
// still holds the names found until then.
Result<JsonValue, std::string> read_json(std::string_view text, std::vector<JsonRepeatedMember>* repeated) {
  if (auto bad = find_invalid_utf8(text)) {
    return fmt::format("invalid UTF-8 at byte {}", *bad);
  }
  return JsonReader(text, repeated).document();
}

// Passes no list, so a repeated name silently takes its last value here.
Result<JsonValue> parse_json_document(std::string_view text) {
  auto document = read_json(text);
  if (!document) return CoreError::json(std::move(document).error());
  return std::move(*document);
}

}  // namespace lingrove
