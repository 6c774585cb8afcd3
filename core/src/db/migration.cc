/*
 * Compares the schema history a database has recorded with the scripts it is given and runs those
 * that are missing. One transaction spans the run: creating the history table, checking the
 * recorded rows, executing scripts and writing their rows. All checks come before the first
 * script, so an unknown or altered migration stops the run with nothing applied.
 */
#include "db/migration.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "db/sha256.h"

namespace lingrove {
extern const unsigned char kEmbeddedSchemaV1[];
extern const std::size_t kEmbeddedSchemaV1Size;
}  // namespace lingrove

namespace lingrove::db {

namespace {

std::string script_label(std::int64_t version, std::string_view name) { return fmt::format("V{}__{}", version, name); }

struct Recorded {
  std::string name;
  std::string checksum;
};

}  // namespace

// The views point into the embedded byte array, which has static storage, so they stay valid for
// the whole program.
const std::vector<MigrationScript>& embedded_migrations() {
  static const std::vector<MigrationScript> scripts = {
      {1, "initial_schema",
       std::string_view(reinterpret_cast<const char*>(kEmbeddedSchemaV1), kEmbeddedSchemaV1Size)},
  };
  return scripts;
}

Result<void, std::string> run_migrations(Connection& connection, const std::vector<MigrationScript>& scripts,
                                          std::int64_t now_ms) {
  // Declared ahead of the statements below, so it is destroyed after them: an early return drops
  // the open statement first and then rolls back. Inside a caller's transaction this is only a
  // savepoint.
  auto transaction = Transaction::begin(connection);
  if (!transaction) return transaction.error().display();

  auto created = connection.execute(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
      "applied_at INTEGER NOT NULL, checksum TEXT NOT NULL)",
      kSchemaHistoryTable));
  if (!created) return created.error().display();

  std::map<std::int64_t, Recorded> recorded;
  {
    // The inner block ends this SELECT before any script runs, so no read of the history table
    // stays open while the schema changes.
    auto select = connection.prepare(fmt::format("SELECT version, name, checksum FROM {} ORDER BY version",
                                                 kSchemaHistoryTable));
    if (!select) return select.error().display();
    for (;;) {
      auto row = select->step();
      if (!row) return row.error().display();
      if (!*row) break;
      recorded.emplace(select->column_int(0), Recorded{select->column_text(1), select->column_text(2)});
    }
  }

  for (const auto& [version, row] : recorded) {
    const auto known = std::find_if(scripts.begin(), scripts.end(),
                                    [&](const MigrationScript& s) { return s.version == version; });
    if (known == scripts.end()) {
      return fmt::format("the database records migration {}, which this version of lingrove does not have",
                         script_label(version, row.name));
    }
    // The hash covers the exact bytes of the script, so even a changed space or SQL comment counts
    // as a change.
    const std::string checksum = to_hex(sha256(known->sql));
    if (checksum != row.checksum) {
      return fmt::format("migration {} was changed after it was applied (recorded checksum {}, embedded {})",
                         script_label(version, known->name), row.checksum, checksum);
    }
  }

  // Scripts run in the vector's order, without sorting, so callers pass them oldest first. With 1
  // recorded and 1 and 2 given, only 2 runs.
  for (const MigrationScript& script : scripts) {
    if (recorded.contains(script.version)) continue;
    auto applied = connection.execute(script.sql);
    if (!applied) {
      return fmt::format("{}: {}", script_label(script.version, script.name), applied.error().text());
    }
    auto insert = connection.prepare(fmt::format(
        "INSERT INTO {} (version, name, applied_at, checksum) VALUES (?1, ?2, ?3, ?4)", kSchemaHistoryTable));
    if (!insert) return insert.error().display();
    insert->bind(1, script.version).bind(2, script.name).bind(3, now_ms).bind(4, to_hex(sha256(script.sql)));
    auto inserted = insert->run();
    if (!inserted) return inserted.error().display();
  }

  auto committed = transaction->commit();
  if (!committed) return committed.error().display();
  return {};
}

}  // namespace lingrove::db
