// Rows held in memory, read by one INSERT ... SELECT: a bulk write is one statement rather than
// one per row or per batch of rows. Each statement that writes a table with a full-text index
// moves that index's pending terms to disk, and each multi-row statement keeps a journal of the
// pages it changes; one statement does both once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"
#include "model/result.h"

struct sqlite3_context;

namespace lingrove::glossary {

// A table of `count` rows whose columns c0 .. c7 are produced on demand. `column` gives the value
// of one cell through `rows` (the caller's data), with `put_text`, `put_int` or `put_null`.
class RowCell {
 public:
  explicit RowCell(sqlite3_context* context) : context_(context) {}
  // The text must stay valid until the statement has finished reading it.
  void put_text(std::string_view text);
  // A text SQLite copies at once, for a buffer the next cell reuses.
  void put_copied_text(std::string_view text);
  // Bytes SQLite stores as a blob; they must stay valid as a text given to `put_text` does.
  void put_blob(std::span<const std::uint8_t> bytes);
  void put_int(std::int64_t value);
  void put_null();
  void put_optional_text(const std::optional<std::string>& text) {
    if (text) {
      put_text(*text);
    } else {
      put_null();
    }
  }

 private:
  sqlite3_context* context_;
};

struct RowSource {
  std::size_t count = 0;
  const void* rows = nullptr;
  void (*column)(const void* rows, std::size_t row, int column, RowCell& cell) = nullptr;
};

// The table-valued function that reads a RowSource: "lingrove_rows(?N)" in a statement's FROM
// clause, with the source bound to ?N by `bind_row_source`. Made known to the connection once.
inline constexpr std::string_view kRowSourceTable = "lingrove_rows";
Result<void> register_row_source(db::Connection& connection);
// The source must outlive the statement's run.
void bind_row_source(db::Statement& statement, int index, const RowSource& source);

// A large blob goes in as that many zero bytes, bound by `bind_zero_blob`, and its bytes are then
// written into the stored row by `write_stored_blob`: SQLite lays them straight into the row's
// pages instead of copying them into the statement and again into the record first.
Result<void> bind_zero_blob(db::Connection& connection, db::Statement& statement, int index, std::size_t bytes);
Result<void> write_stored_blob(db::Connection& connection, const char* table, const char* column, std::int64_t row,
                               std::span<const std::uint8_t> bytes);

// Keeps the connection's triggers from firing while it lives. SQLite copies the whole result of an
// INSERT ... SELECT into a temporary table first when the target table has row triggers; with
// them paused the rows go in straight from the source, and the caller does the triggers' work
// itself in bulk. Turning them off or on makes SQLite prepare the connection's statements again.
class PausedTriggers {
 public:
  static Result<PausedTriggers> pause(db::Connection& connection);
  PausedTriggers(PausedTriggers&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  PausedTriggers& operator=(PausedTriggers&&) = delete;
  ~PausedTriggers() { resume(); }
  // Lets them fire again; the destructor does so too.
  void resume();

 private:
  explicit PausedTriggers(db::Connection* connection) : connection_(connection) {}
  db::Connection* connection_;  // null when nothing is paused
};

}  // namespace lingrove::glossary
