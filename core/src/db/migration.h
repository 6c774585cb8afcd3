// The schema migration runner: applies the embedded scripts a database has not recorded yet, in
// version order, and records each in its own history table with the SHA-256 of its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "model/result.h"

namespace lingrove::db {

struct MigrationScript {
  std::int64_t version = 0;
  std::string_view name;  // without the "V{version}__" prefix
  std::string_view sql;
};

// The runner's own table; the rest of the program never reads or writes it.
inline constexpr std::string_view kSchemaHistoryTable = "lingrove_schema_history";

// The scripts built into the program, oldest first: today only "V1__initial_schema".
const std::vector<MigrationScript>& embedded_migrations();

// Brings the connection's database up to the latest embedded version. Each script runs together
// with its history row in one immediate transaction, so a failure leaves the database as it was
// and two processes opening a new file get one schema. A recorded version that is not embedded,
// or whose checksum differs from the embedded text, fails. The error is the runner's own text.
Result<void, std::string> run_migrations(Connection& connection, const std::vector<MigrationScript>& scripts,
                                          std::int64_t now_ms);

}  // namespace lingrove::db
