#include "db/database.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/migration.h"
#include "model/utf8.h"

namespace lingrove::db {

namespace {

namespace fs = std::filesystem;

std::string_view trim_ascii_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// An environment value that is set, valid UTF-8 and not blank, trimmed.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_ascii_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> home_directory() {
  if (auto home = usable_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

CoreError with_path(const fs::path& path, const CoreError& error) {
  return CoreError::database(fmt::format("{}: {}", path.string(), error.text()));
}

// Creates the parent directories of the database; the directory that holds the file itself is
// private to the user.
Result<void> make_parent_directories(const fs::path& directory) {
  if (directory.empty()) return {};
  std::error_code error;
  if (fs::is_directory(directory, error)) return {};
  fs::create_directories(directory.parent_path(), error);
  if (error) return CoreError::io(directory.parent_path(), error);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return CoreError::io(directory, std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(directory, error)) {
    return CoreError::io(directory, error ? error : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

Result<std::optional<Person>> find_local_person(Connection& connection) {
  LINGROVE_TRY_ASSIGN(
      auto select,
      connection.prepare_cached("SELECT id, display_name, email, is_local, created_at, updated_at FROM people "
                                "WHERE is_local = 1 LIMIT 1"));
  LINGROVE_TRY_ASSIGN(const bool row, select.step());
  if (!row) return std::optional<Person>();
  return std::optional<Person>(person_from_row(select));
}

// Switching a new file to the write-ahead log needs the file to itself for a moment, and SQLite
// reports a concurrent first open as busy at once instead of waiting on the busy handler: retry
// for as long as the busy timeout would have waited.
Result<void> switch_to_wal(Connection& connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Connection::kBusyTimeoutMs);
  for (;;) {
    auto switched = connection.execute("PRAGMA journal_mode = WAL");
    if (switched || (connection.error_code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline) {
      return switched;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string TranslationDatabase::display_path() const { return path_ ? path_->string() : std::string(":memory:"); }

Result<fs::path> data_dir() {
  fs::path directory;
  if (auto configured = usable_env("LINGROVE_DATA_DIR")) {
    directory = *configured;
  } else if (auto xdg = usable_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    directory = fs::path(*xdg) / "lingrove";
  } else if (auto home = home_directory()) {
    directory = fs::path(*home) / ".local" / "share" / "lingrove";
  } else {
    return CoreError::storage("could not resolve OS application data directory");
  }
  std::error_code error;
  fs::path absolute = fs::absolute(directory, error);
  if (error) return CoreError::io(directory, error);
  return absolute.lexically_normal();
}

Result<TranslationDatabase> open_default_database() {
  LINGROVE_TRY_ASSIGN(const fs::path directory, data_dir());
  return open_database_at(directory / "lingrove.db");
}

Result<TranslationDatabase> open_database_at(const fs::path& given) {
  std::error_code error;
  const fs::path path = fs::absolute(given, error);
  if (error) return CoreError::io(given, error);
  LINGROVE_TRY(make_parent_directories(path.parent_path()));
  auto connection = Connection::open(path.string());
  if (!connection) return std::move(connection).error();
  return init_connection(std::move(*connection), path, true);
}

Result<TranslationDatabase> init_connection(Connection connection, std::optional<fs::path> path, bool is_file) {
  const fs::path shown = path ? *path : fs::path(":memory:");
  // A file that is not a database (or is damaged) fails here, on its first read; it is reported
  // with its path and left exactly as it is.
  if (is_file) {
    // A translation database holds millions of rows and a full-text index of them: 16 KB pages
    // give shallower trees and a quarter of the log frames that 4 KB pages would, and a large
    // write's log and checkpoint go that much faster. The size only takes effect on a file with
    // no pages yet (it is fixed by the first write, the switch to the log below); an existing
    // database keeps its own.
    if (auto r = connection.execute(fmt::format("PRAGMA page_size = {}", kNewDatabasePageSize)); !r) {
      return with_path(shown, r.error());
    }
    if (auto r = switch_to_wal(connection); !r) return with_path(shown, r.error());
    if (auto r = connection.execute("PRAGMA synchronous = NORMAL"); !r) return with_path(shown, r.error());
    // A sync or an import writes a whole catalogue in one transaction: with SQLite's default
    // 2 MB page cache its dirty pages spill into the log and are read back over and over.
    if (auto r = connection.execute(fmt::format("PRAGMA cache_size = -{}", kPageCacheKiB)); !r) {
      return with_path(shown, r.error());
    }
  }
  // The statement journal of a write that may fail part-way (an upsert over a whole file's rows,
  // a statement with triggers) holds the pages it changes; it is only ever needed to undo that
  // statement, never after a crash, so it stays in memory instead of going through a temp file.
  if (auto r = connection.execute("PRAGMA temp_store = MEMORY"); !r) return with_path(shown, r.error());
  if (auto r = connection.execute("PRAGMA foreign_keys = ON"); !r) return with_path(shown, r.error());
  if (auto r = connection.execute(fmt::format("PRAGMA busy_timeout = {}", Connection::kBusyTimeoutMs)); !r) return with_path(shown, r.error());

  if (auto migrated = run_migrations(connection, embedded_migrations(), now_ms()); !migrated) {
    return CoreError::storage("migration failed: " + migrated.error());
  }

  auto found = find_local_person(connection);
  if (!found) return with_path(shown, found.error());
  if (*found) return TranslationDatabase(std::move(connection), std::move(path), std::move(**found));

  Person person;
  person.id = new_uuid_v4();
  person.display_name = local_display_name();
  person.is_local = true;
  person.created_at = person.updated_at = now_ms();
  auto insert = connection.prepare(
      "INSERT INTO people (id, display_name, email, is_local, created_at, updated_at) "
      "VALUES (?1, ?2, NULL, 1, ?3, ?4)");
  if (!insert) return with_path(shown, insert.error());
  insert->bind(1, person.id).bind(2, person.display_name).bind(3, person.created_at).bind(4, person.updated_at);
  if (auto inserted = insert->run(); !inserted) {
    // Another process created the local person between our look-up and our insert: its row is
    // the identity of this database.
    if ((connection.error_code() & 0xff) == SQLITE_CONSTRAINT) {
      auto winner = find_local_person(connection);
      if (winner && *winner) return TranslationDatabase(std::move(connection), std::move(path), std::move(**winner));
    }
    return with_path(shown, inserted.error());
  }
  return TranslationDatabase(std::move(connection), std::move(path), std::move(person));
}

Person person_from_row(const Statement& row) {
  Person person;
  person.id = row.column_text(0);
  person.display_name = row.column_text(1);
  person.email = row.column_optional_text(2);
  person.is_local = row.column_int(3) != 0;
  person.created_at = row.column_int(4);
  person.updated_at = row.column_int(5);
  return person;
}

std::string local_display_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    // The GECOS field holds the full name first, then comma-separated extras.
    if (found->pw_gecos != nullptr) {
      std::string_view gecos(found->pw_gecos);
      gecos = gecos.substr(0, gecos.find(','));
      gecos = trim_ascii_space(gecos);
      if (!gecos.empty() && is_valid_utf8(gecos)) return std::string(gecos);
    }
    if (found->pw_name != nullptr) {
      std::string_view login = trim_ascii_space(found->pw_name);
      if (!login.empty() && is_valid_utf8(login)) return std::string(login);
    }
  }
  if (auto login = usable_env("USER")) return *login;
  return "Local User";
}

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void fill_random_bytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

std::string uuid_v4_text(std::span<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(36, '-');
  for (std::size_t i = 0, out = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++out;
    text[out++] = kDigits[bytes[i] >> 4];
    text[out++] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random_bytes(bytes);
  return uuid_v4_text(bytes);
}

}  // namespace lingrove::db
