// The per-user translation database: where its file lives, how a connection is set up, the schema
// migration on open, and the local person under whose identity this installation edits documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "model/result.h"

namespace lingrove::db {

// One row of `people`.
struct Person {
  std::string id;  // version 4 UUID, lower-case hyphenated
  std::string display_name;
  std::optional<std::string> email;
  bool is_local = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

class TranslationDatabase {
 public:
  TranslationDatabase(Connection connection, std::optional<std::filesystem::path> path, Person local_person)
      : connection_(std::move(connection)), path_(std::move(path)), local_person_(std::move(local_person)) {}

  Connection& connection() { return connection_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  // The path as printed: ":memory:" for a handle without a file.
  std::string display_path() const;
  const Person& local_person() const { return local_person_; }

 private:
  Connection connection_;
  std::optional<std::filesystem::path> path_;
  Person local_person_;
};

// The directory of the database: LINGROVE_DATA_DIR (trimmed) when it is set and not blank, else
// $XDG_DATA_HOME/lingrove when that is an absolute path, else ~/.local/share/lingrove. Made absolute,
// so SQLite never reads it as a URI. Not created here.
Result<std::filesystem::path> data_dir();

// "lingrove.db" in `data_dir()`: the only way the commands open the database.
Result<TranslationDatabase> open_default_database();

// Opens (creating when needed) the database file at `path`. Missing parent directories are made,
// the last one with mode 0700: the database holds the user's work and identity.
Result<TranslationDatabase> open_database_at(const std::filesystem::path& path);

// The page cache of a file connection, in KiB.
inline constexpr int kPageCacheKiB = 64 * 1024;

// The page size of a database file made by this program; a file made with another keeps its own.
inline constexpr int kNewDatabasePageSize = 16 * 1024;

// Applies the connection settings, brings the schema up to date and loads or creates the local
// person. `is_file` turns on the write-ahead log, which an in-memory database cannot have.
Result<TranslationDatabase> init_connection(Connection connection, std::optional<std::filesystem::path> path,
                                            bool is_file);

// Maps a `people` row read as id, display_name, email, is_local, created_at, updated_at.
Person person_from_row(const Statement& row);

// The name a new local person gets: the account's full name (GECOS), else the login name, else
// "Local User".
std::string local_display_name();

// Milliseconds since the Unix epoch; 0 for a clock before 1970.
std::int64_t now_ms();

// A random version 4 UUID in its 36-character lower-case form.
std::string new_uuid_v4();
// Fills `bytes` from the system's random source.
void fill_random_bytes(std::span<std::uint8_t> bytes);
// The version 4 UUID (lowercase, hyphenated) made of 16 random bytes; sets their version and
// variant bits.
std::string uuid_v4_text(std::span<std::uint8_t, 16> bytes);

}  // namespace lingrove::db
