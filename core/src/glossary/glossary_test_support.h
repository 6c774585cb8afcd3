// An in-memory translation database with projects for the glossary tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "db/project_rows.h"

namespace lingrove::glossary::testing {

// Opens an in-memory connection and moves it into init_connection, so the returned database holds
// it and the caller owns both.
inline db::TranslationDatabase memory_database() {
  auto connection = db::Connection::open_in_memory();
  EXPECT_TRUE(connection.ok());
  auto database = db::init_connection(std::move(*connection), std::nullopt, false);
  EXPECT_TRUE(database.ok());
  return std::move(*database);
}

// Upserts a project at `root` with English as its source and sole locale. A failed upsert is
// recorded as a test failure and gives 0.
inline std::int64_t project_at(db::TranslationDatabase& database, const std::string& root) {
  LingroveConfig config;
  config.project.name = "app";
  config.project.source_locale = "en";
  config.project.locales = {"en"};
  auto row = db::upsert_project_row(database, root, config);
  EXPECT_TRUE(row.ok());
  return row.ok() ? row->id : 0;
}

// Steps the query once and reads column 0, so later rows are ignored. A query that yields no row
// is recorded as a failure with its SQL.
inline std::int64_t scalar(db::TranslationDatabase& database, const std::string& sql) {
  auto statement = database.connection().prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  auto row = statement->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return statement->column_int(0);
}

// Works as scalar() does, but reads the column as text.
inline std::string text_scalar(db::TranslationDatabase& database, const std::string& sql) {
  auto statement = database.connection().prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  auto row = statement->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return statement->column_text(0);
}

}  // namespace lingrove::glossary::testing
