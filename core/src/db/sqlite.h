// A thin RAII layer over SQLite's C API: one connection, prepared statements with bound
// parameters only, a small cache of prepared statements, and a transaction guard. Nothing here
// throws; failures come back as CoreError::database with SQLite's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lingrove::db {

class Connection;

// A prepared statement. Parameters are 1-based as in SQLite; columns 0-based.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  // The same without copying the bytes, which must stay as they are until the statement is reset
  // (a row written many times over, whose values live through each step).
  Statement& bind_static(int index, std::string_view text);
  Statement& bind_static(int index, const std::string& text) { return bind_static(index, std::string_view(text)); }
  Statement& bind_static(int index, const std::optional<std::string>& text);
  Statement& bind_blob_static(int index, std::span<const std::uint8_t> bytes);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs a statement that returns no rows (or whose rows are not needed) to its end.
  Result<void> run();
  // Resets for another run with new bindings; the bindings are cleared.
  void reset();

  bool column_is_null(int column) const;
  std::int64_t column_int(int column) const;
  std::string column_text(int column) const;
  // The column's text without a copy; valid until the next step, reset or column call.
  std::string_view column_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

  sqlite3_stmt* raw() const { return statement_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* statement, Connection* connection, bool cached);

  // A bind failure is kept and reported by the next step, so calls can be chained.
  void note_bind(int rc);

  sqlite3_stmt* statement_ = nullptr;
  Connection* connection_ = nullptr;
  bool cached_ = false;
  int bind_error_ = 0;
};

// Flags of `Connection::open`.
struct OpenOptions {
  bool create = true;
};

class Connection {
 public:
  // Opens the file read-write (creating it unless told otherwise), with URI names accepted and
  // without SQLite's per-connection mutex: a connection is only ever used from one thread.
  static Result<Connection> open(const std::string& path, OpenOptions options = {});
  static Result<Connection> open_in_memory();

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without parameters (pragmas, scripts).
  Result<void> execute(std::string_view sql);
  // A fresh prepared statement, finalized when dropped.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache (up to kStatementCacheSize distinct texts, least
  // recently used dropped first); it goes back to the cache, reset, when dropped.
  Result<Statement> prepare_cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;

  // Whether the connection's triggers fire; `switch_triggers` turns them on or off and gives
  // whether they fired before (a bulk write that builds its indexes in one pass afterwards).
  Result<bool> triggers_on() const;
  Result<bool> switch_triggers(bool on);

  // The connection's last error text, for wrapping into CoreError::database.
  std::string error_text() const;
  int error_code() const;
  CoreError error(std::string_view context = {}) const;

  sqlite3* raw() const { return db_; }

  static constexpr std::size_t kStatementCacheSize = 16;
  static constexpr int kBusyTimeoutMs = 5000;

 private:
  friend class Statement;
  friend class Transaction;
  explicit Connection(sqlite3* db);
  void give_back(sqlite3_stmt* statement);
  void close();

  struct CachedEntry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
  };

  sqlite3* db_ = nullptr;
  std::uint64_t savepoints_ = 0;
  // Most recently used last.
  std::unique_ptr<std::vector<CachedEntry>> cache_;
};

// One unit of work: BEGIN IMMEDIATE on the outermost guard (a deferred transaction that later
// writes would meet SQLITE_BUSY without waiting on the busy timeout), a SAVEPOINT when nested.
// Rolled back when dropped without `commit`.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  Transaction(Connection* connection, std::string savepoint);

  Connection* connection_;
  std::string savepoint_;  // empty for the outermost transaction
  bool open_ = true;
};

}  // namespace lingrove::db
