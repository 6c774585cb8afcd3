// JSON text written by hand: every JSON output of the project goes through these pieces, so that
// escaping and layout are the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

// Appends `text` (UTF-8) as a JSON string with its quotes. Escapes `"`, `\`, the short control
// escapes \b \f \n \r \t and every other control character as a lower-case \u00xx; leaves "/",
// DEL and non-ASCII text as they are.
void append_json_string(std::string& out, std::string_view text);

// The escape of each control character as append_json_string writes it: the short forms where
// JSON has one, \u00xx for the others; `size` bytes of `text` (room for 7).
struct JsonControlEscapes {
  char text[0x20][7];
  std::uint8_t size[0x20];

  constexpr JsonControlEscapes() : text{}, size{} {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char* const shorts = "btnvfr";
      if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        text[c][0] = '\\';
        text[c][1] = shorts[c - '\b'];
        size[c] = 2;
      } else {
        const char long_form[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        for (int i = 0; i < 6; ++i) text[c][i] = long_form[i];
        size[c] = 6;
      }
    }
  }
};
inline constexpr JsonControlEscapes kJsonControlEscapes;

inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Pretty JSON built value by value: every member or element on a line of its own, indented by two
// spaces per level, "key": value, an empty object or array written as {} or []. The caller keeps
// the nesting balanced and calls key() before each member of an object.
class PrettyJsonWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string_value(std::string_view text);
  // A number, true, false or null, written as given.
  void raw_value(std::string_view text);

  // The text written so far; the writer is empty afterwards.
  std::string take();
  std::string& buffer() { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // Separator and indentation before a value that is not an object member's value.
  void before_value();
  void newline_indent();

  std::string out_;
  // Per open container: whether it has a member yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace lingrove
