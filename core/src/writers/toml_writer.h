// A writer for TOML documents whose layout we fix byte for byte: tables whose header appears just
// before their first line, one "key = value" line per field, and strings in the first of five
// forms that can hold them (basic, literal, multi-line basic, multi-line literal, escaped). Every
// text it accepts comes out as valid TOML that reads back to the same text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace lingrove {

struct TomlWriteError {
  std::string message;
};

using TomlWriteResult = Result<void, TomlWriteError>;

// Appends `text` as a TOML string value in the first form that can hold it. `text` must be valid
// UTF-8 (TOML cannot hold anything else); the writer's field functions check that.
void append_toml_string(std::string& out, std::string_view text);

// Whether a key can be written bare: non-empty, ASCII letters, digits, '_' and '-' only.
bool is_bare_toml_key(std::string_view key);

// Appends a key: bare when it is non-empty ASCII letters, digits, '_' and '-', quoted otherwise.
void append_toml_key(std::string& out, std::string_view key);

class TomlWriter {
 public:
  // Starts a table "[a.b]" or an element of an array of tables "[[a.b]]". The header is written
  // just before the table's first field (a table without fields leaves no trace), preceded by an
  // empty line unless the document is still empty. Fields written before the first call go to
  // the root table.
  void begin_table(std::vector<std::string> path);
  void begin_array_table(std::vector<std::string> path);

  TomlWriteResult write_string(std::string_view key, std::string_view text);
  TomlWriteResult write_integer(std::string_view key, std::int64_t value);
  TomlWriteResult write_bool(std::string_view key, bool value);
  // An empty array as "[]", one element on the key line, two or more one per line, indented by
  // four blanks and each followed by a comma.
  TomlWriteResult write_string_array(std::string_view key, std::span<const std::string> items);

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  // Writes the pending header and "key = "; the caller appends the value and a line feed.
  void begin_field(std::string_view key);
  // TOML holds only UTF-8: checked before anything of a field is written.
  TomlWriteResult check_names(std::string_view key) const;

  std::string out_;
  std::vector<std::string> pending_path_;
  bool pending_array_ = false;
  bool header_pending_ = false;
};

// Appends one string field line to the table being written (its header first when it is the
// table's first line). Fails only on a key or text that is not valid UTF-8.
inline TomlWriteResult write_toml_string_field(TomlWriter& writer, std::string_view key,
                                               std::string_view text) {
  return writer.write_string(key, text);
}

}  // namespace lingrove
