/*
 * Runs the database layer against real SQLite, in temporary directories or in memory, and checks
 * what is left on disk and in the tables. The tests of data directories and default opens steer
 * the code through environment variables, which a scoped helper puts back before the next case
 * runs. Two query helpers read results back through the same connection the test opened, so
 * connection settings can be checked as well as rows. Errors are examined by kind and by parts of
 * their text, which makes those message fragments part of what a change has to keep.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "db/migration.h"
#include "db/sha256.h"

namespace lingrove::db {
namespace {

using lingrove::testing::read_file;
using lingrove::testing::TempDir;
using lingrove::testing::write_file;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // A null `value` unsets the variable, which is how a test asks for "not set" rather than "set
  // but empty".
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change below, since `setenv` and `unsetenv` may invalidate
    // the pointer `getenv` returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent is removed again instead of being left as an empty string. Several
  // objects in one scope are undone in reverse order.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied: the name must outlive this object, as the string literals passed here do.
  const char* name_;
  // Empty when the variable was not set before, which differs from holding an empty string.
  std::optional<std::string> old_;
};

// Collects the first column of every row as text. A failure is recorded in the running test, and
// the rows read so far are returned.
std::vector<std::string> column_strings(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  std::vector<std::string> out;
  // EXPECT_TRUE records a failure but carries on, so the function must leave before it
  // dereferences a missing statement.
  if (!statement) return out;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok());
    // Ends on an error (`!row`) as well as after the last row (`!*row`); testing the error first
    // keeps `*row` from being read on a failed result.
    if (!row || !*row) break;
    out.push_back(statement->column_text(0));
  }
  return out;
}

// Reads the first column of the first row as an integer. A statement that cannot be prepared gives
// -1, a value none of the callers expects.
std::int64_t scalar(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return statement->column_int(0);
}

// Hands the result back instead of asserting, so that a test can expect a statement to be refused.
Result<void> exec(TranslationDatabase& db, const std::string& sql) { return db.connection().execute(sql); }

TEST(DataDir, EnvironmentOrder) {
  TempDir dir;
  {
    // The blanks and the tab around the value must be trimmed, while the space inside "a b"
    // belongs to the path and stays.
    ScopedEnv data("LINGROVE_DATA_DIR", ("  " + (dir / "a b").string() + " \t").c_str());
    auto path = data_dir();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, dir / "a b");
  }
  {
    // Blank and unset both fall through to the XDG directory, and a relative XDG value is ignored.
    ScopedEnv data("LINGROVE_DATA_DIR", "   ");
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
    auto path = data_dir();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, dir / "xdg" / "lingrove");
  }
  {
    ScopedEnv data("LINGROVE_DATA_DIR", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", "relative/xdg");
    // HOME points into the temporary directory so that the last fallback does not depend on the
    // account running the test.
    ScopedEnv home("HOME", dir.path().c_str());
    auto path = data_dir();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, dir / ".local" / "share" / "lingrove");
  }
  {
    // A relative LINGROVE_DATA_DIR is made absolute, so it is never taken for a URI.
    ScopedEnv data("LINGROVE_DATA_DIR", "file:rel");
    auto path = data_dir();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path->is_absolute());
  }
}

TEST(OpenDatabase, CreatesPrivateDirectoryOnePersonAndKeepsIt) {
  TempDir dir;
  // Neither "deep" nor "data" exists yet, so the open has to create both levels.
  ScopedEnv data("LINGROVE_DATA_DIR", (" " + (dir / "deep" / "data").string() + " ").c_str());
  auto first = open_default_database();
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->display_path(), (dir / "deep" / "data" / "lingrove.db").string());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "deep" / "data").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions; 0700 leaves group and others
  // nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A copy, compared below with what the second open loads.
  const Person person = first->local_person();
  EXPECT_EQ(person.id.size(), 36u);
  // Groups of 8 and 4 digits with a hyphen after each take 8 + 1 + 4 + 1 = 14 characters, so index
  // 14 is the version digit.
  EXPECT_EQ(person.id[14], '4');
  // Index 19 is the first digit of the fourth group (14 + 4 + 1). Its top two bits are the
  // variant, 10 in binary, which leaves only 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(person.id[19]), std::string::npos);
  EXPECT_FALSE(person.display_name.empty());
  EXPECT_TRUE(person.is_local);

  // Renaming the person in the file stands for the OS name changing: the stored name stays.
  ASSERT_TRUE(exec(*first, "UPDATE people SET display_name = 'Stored Name'").ok());
  // Opened while the first handle is still alive, so both connections are on the same file here.
  auto second = open_default_database();
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(second->local_person().id, person.id);
  EXPECT_EQ(second->local_person().created_at, person.created_at);
  EXPECT_EQ(second->local_person().display_name, "Stored Name");
  EXPECT_EQ(scalar(second->connection(), "SELECT count(*) FROM people WHERE is_local = 1"), 1);
  // One row after two opens: the second found the schema recorded and applied nothing.
  EXPECT_EQ(scalar(second->connection(), "SELECT count(*) FROM lingrove_schema_history"), 1);
  EXPECT_EQ(column_strings(second->connection(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Foreign keys, the busy timeout (in milliseconds) and the synchronous level belong to a
  // connection, not to the file, so they are read on the second one to see that each open sets
  // them.
  EXPECT_EQ(scalar(second->connection(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(second->connection(), "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(scalar(second->connection(), "PRAGMA synchronous"), 1);  // NORMAL
}

TEST(OpenDatabase, SchemaObjectsInOrderAndIntegrity) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  auto db = init_connection(std::move(*connection), std::nullopt, false);
  ASSERT_TRUE(db.ok()) << db.error().display();
  EXPECT_EQ(db->display_path(), ":memory:");
  const std::vector<std::string> expected = {
      "people", "idx_people_single_local", "teams", "team_members", "projects", "project_teams",
      "automerge_docs", "automerge_changes", "idx_automerge_changes_doc_created", "source_files",
      "idx_source_files_project_locale", "entries", "idx_entries_project_locale", "idx_entries_project_key",
      "translation_state", "idx_translation_state_lookup", "tm_segments", "idx_tm_exact", "tm_segments_fts",
      "tm_segments_ai", "tm_segments_ad", "tm_segments_au", "annotations", "idx_annotations_project_key",
      "glossaries", "idx_glossaries_workspace_root", "glossary_automerge_docs", "glossary_automerge_changes",
      "idx_glossary_changes_created", "project_glossaries", "glossary_terms", "idx_glossary_terms_glossary",
      "glossary_translations", "search_documents", "idx_search_documents_filter", "search_index_fts",
      "search_documents_ai", "search_documents_ad", "search_documents_au"};
  // Objects SQLite makes by itself (autoindexes, FTS shadow tables, the sequence table) and the
  // runner's own history table are not part of the schema.
  const auto names = column_strings(
      db->connection(),
      "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE '%_fts_%' "
      "AND name <> 'lingrove_schema_history' ORDER BY rowid");
  // In LIKE an underscore matches any one character, so '%_fts_%' needs something after "fts":
  // `tm_segments_fts` stays in the list while a shadow table such as `tm_segments_fts_data` drops
  // out. Rowid order is creation order in a fresh database, so a new schema object belongs in
  // `expected` at the place where it is created.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(column_strings(db->connection(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(Schema, ConstraintsCascadesAndFullText) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  auto db = init_connection(std::move(*connection), std::nullopt, false);
  ASSERT_TRUE(db.ok());

  // Setting up the connection has already made the local person, so a second row with `is_local` 1
  // must be refused.
  EXPECT_FALSE(exec(*db, "INSERT INTO people VALUES ('x', 'X', NULL, 1, 0, 0)").ok());
  // Two people who are not local go in together: the limit of one applies to local people only.
  EXPECT_TRUE(exec(*db, "INSERT INTO people VALUES ('y', 'Y', NULL, 0, 0, 0), ('z', 'Z', NULL, 0, 0, 0)").ok());
  EXPECT_FALSE(exec(*db, "INSERT INTO projects (canonical_root, name, source_format, source_locale, source_dir, "
                         "created_at, updated_at) VALUES ('/p', 'p', 'icu', 'en', 'locales', 0, 0)")
                   .ok());
  // The same row as the refused one but for the source format, so the refusal was about 'icu'. The
  // rows below refer to this project as id 1.
  ASSERT_TRUE(exec(*db, "INSERT INTO projects (canonical_root, name, source_format, source_locale, source_dir, "
                        "created_at, updated_at) VALUES ('/p', 'p', 'fluent', 'en', 'locales', 0, 0)")
                  .ok());
  EXPECT_FALSE(exec(*db, "INSERT INTO entries (project_id, locale, entry_kind, entry_key, raw_body, semantic_hash, "
                         "preview, updated_at) VALUES (1, 'en', 'attribute', 'k', '', 0, '', 0)")
                   .ok());
  EXPECT_FALSE(exec(*db, "INSERT INTO translation_state (project_id, locale, entry_key, state, updated_at) "
                         "VALUES (1, 'de', 'k', 'done', 0)")
                   .ok());
  EXPECT_FALSE(exec(*db, "INSERT INTO translation_state (project_id, locale, entry_key, state, origin, updated_at) "
                         "VALUES (1, 'de', 'k', 'draft', 'robot', 0)")
                   .ok());

  // Search documents: any three characters find a row; an update drops the old text.
  ASSERT_TRUE(exec(*db, "INSERT INTO search_documents (scope_key, project_id, locale, doc_type, entry_key, "
                        "source_ref, content, updated_at) VALUES ('p:1', 1, 'en', 'message', 'greeting', "
                        "'m:greeting', 'Übersetzung läuft', 0)")
                  .ok());
  const std::string match = "SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH ";
  // "eti" occurs in "greeting" and not in "Übersetzung läuft", so this hit has to come from an
  // indexed column other than `content`.
  EXPECT_EQ(scalar(db->connection(), match + "'eti'"), 1);
  // The lower-case "über" must find "Übersetzung", so case folding has to reach beyond ASCII.
  EXPECT_EQ(scalar(db->connection(), match + "'über'"), 1);
  ASSERT_TRUE(exec(*db, "UPDATE search_documents SET content = 'Hallo Welt'").ok());
  // "setz" was part of the old text only; a hit here would mean the index kept words its row no
  // longer has.
  EXPECT_EQ(scalar(db->connection(), match + "'setz'"), 0);
  EXPECT_EQ(scalar(db->connection(), match + "'elt'"), 1);

  ASSERT_TRUE(exec(*db, "INSERT INTO tm_segments (source_locale, target_locale, source_format, source_hash, "
                        "source_text, target_text, project_id, last_used_at) VALUES ('en', 'de', 'fluent', 7, "
                        "'Open the door', 'Tür öffnen', 1, 0)")
                  .ok());
  // Changes a column that holds no searchable text; the segment must still be found exactly once
  // afterwards.
  ASSERT_TRUE(exec(*db, "UPDATE tm_segments SET usage_count = usage_count + 1").ok());
  EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM tm_segments_fts WHERE tm_segments_fts MATCH 'door'"), 1);
  // With rank 1, FTS5 also compares an index with its external content table, so a trigger that
  // let the two drift apart makes this command fail.
  EXPECT_TRUE(exec(*db, "INSERT INTO tm_segments_fts (tm_segments_fts, rank) VALUES ('integrity-check', 1)").ok());
  EXPECT_TRUE(exec(*db, "INSERT INTO search_index_fts (search_index_fts, rank) VALUES ('integrity-check', 1)").ok());

  // Deleting the project cascades to its rows and keeps its memory with no project.
  ASSERT_TRUE(exec(*db, "DELETE FROM projects").ok());
  EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM search_documents"), 0);
  // The rows went by cascade, not by a DELETE on their own table, and the full-text index must
  // have followed all the same.
  EXPECT_EQ(scalar(db->connection(), match + "'elt'"), 0);
  EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM tm_segments WHERE project_id IS NULL"), 1);
  EXPECT_TRUE(column_strings(db->connection(), "PRAGMA foreign_key_check").empty());
}

TEST(Migration, RefusesChangedOrUnknownScriptsAndRollsBackFailures) {
  const std::string good = "CREATE TABLE a (x INTEGER);";
  // The first statement succeeds and the second repeats the table name, so the script fails when
  // it is already half done.
  const std::string broken = "CREATE TABLE b (x INTEGER); CREATE TABLE b (y INTEGER);";
  {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    // The second statement fails: neither table nor history row may remain.
    auto failed = run_migrations(*connection, {{1, "one", good}, {2, "two", broken}}, 5);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("V2__two"), std::string::npos) << failed.error();
    // Table `a` comes from the first script, which succeeded, and it must be gone too: the scripts
    // of one run stand or fall together.
    EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('a', 'b')"), 0);
    EXPECT_FALSE(connection->in_transaction());
  }
  {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(run_migrations(*connection, {{1, "one", good}}, 5).ok());
    EXPECT_EQ(column_strings(*connection, "SELECT checksum FROM lingrove_schema_history"),
              std::vector<std::string>{to_hex(sha256(good))});
    // Applying again changes nothing.
    ASSERT_TRUE(run_migrations(*connection, {{1, "one", good}}, 6).ok());
    // Still the 5 of the first run, not the 6 passed to the second: a script already recorded
    // keeps its row untouched.
    EXPECT_EQ(scalar(*connection, "SELECT applied_at FROM lingrove_schema_history"), 5);

    // One trailing space gives the script another SHA-256, which is enough for it to count as
    // changed.
    auto changed = run_migrations(*connection, {{1, "one", good + " "}}, 7);
    ASSERT_FALSE(changed.ok());
    EXPECT_NE(changed.error().find("was changed after it was applied"), std::string::npos) << changed.error();

    // Version 1 is recorded but the list no longer has it; the run must refuse and name the
    // script.
    auto unknown = run_migrations(*connection, {}, 7);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("V1__one"), std::string::npos) << unknown.error();
  }
}

TEST(OpenDatabase, ChangedRecordedSchemaFailsTheOpen) {
  TempDir dir;
  const auto path = dir / "lingrove.db";
  ASSERT_TRUE(open_database_at(path).ok());
  {
    // A plain connection skips the setup and migration check, so the checksum can be altered. The
    // block closes it before the database is opened again.
    auto connection = Connection::open(path.string());
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->execute("UPDATE lingrove_schema_history SET checksum = 'x'").ok());
  }
  auto reopened = open_database_at(path);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().kind(), CoreErrorKind::Storage);
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(reopened.error().display().rfind("storage error: migration failed: ", 0), 0u)
      << reopened.error().display();
}

TEST(OpenDatabase, FileThatIsNoDatabaseIsReportedAndLeftAlone) {
  TempDir dir;
  const auto path = dir / "lingrove.db";
  const std::string junk(4096, 'j');
  write_file(path, junk);
  auto opened = open_database_at(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), CoreErrorKind::Database);
  EXPECT_NE(opened.error().display().find(path.string()), std::string::npos) << opened.error().display();
  // The open must fail before it writes anything, for instance while setting the page size or the
  // journal mode.
  EXPECT_EQ(read_file(path), junk);
}

// A file this program makes gets its large pages; a database made elsewhere keeps its own page
// size (SQLite cannot change it in the log's mode) and works all the same.
TEST(OpenDatabase, NewFilesTakeLargePagesAndExistingDatabasesKeepTheirs) {
  struct Case {
    const char* name;
    std::optional<int> made_with;  // page size of a database made before the first open; none: no file
    bool empty_file;               // a file of no bytes instead
    std::int64_t page_size;
  };
  // The existing databases lie on both sides of the 16 * 1024 = 16384 byte page a new file gets,
  // one smaller and one larger.
  const Case cases[] = {
      {"no file", std::nullopt, false, kNewDatabasePageSize},
      {"empty file", std::nullopt, true, kNewDatabasePageSize},
      {"4 KB database", 4096, false, 4096},
      {"64 KB database", 65536, false, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "lingrove.db";
    if (c.empty_file) write_file(path, "");
    if (c.made_with) {
      auto made = Connection::open(path.string());
      ASSERT_TRUE(made.ok());
      // The page size has to be set before the first table is written; after that the file is laid
      // out in pages of that size.
      ASSERT_TRUE(made->execute("PRAGMA page_size = " + std::to_string(*c.made_with)).ok());
      ASSERT_TRUE(made->execute("CREATE TABLE kept (value TEXT); INSERT INTO kept VALUES ('there')").ok());
    }
    // The second pass opens the file the first one set up and closed, and must find the same page
    // size and still one history row.
    for (int open = 0; open < 2; ++open) {
      auto db = open_database_at(path);
      ASSERT_TRUE(db.ok()) << db.error().display();
      EXPECT_EQ(scalar(db->connection(), "PRAGMA page_size"), c.page_size);
      EXPECT_EQ(column_strings(db->connection(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
      EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM lingrove_schema_history"), 1);
      EXPECT_EQ(column_strings(db->connection(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      if (c.made_with) {
        EXPECT_EQ(column_strings(db->connection(), "SELECT value FROM kept"), std::vector<std::string>{"there"});
      }
    }
  }
}

TEST(OpenDatabase, ParentThatIsAFileIsAnIoError) {
  TempDir dir;
  write_file(dir / "file", "x");
  // "file" is a regular file, so "sub" cannot be made below it. The failure comes from creating
  // directories, before SQLite is involved, hence the Io kind.
  auto opened = open_database_at(dir / "file" / "sub" / "lingrove.db");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), CoreErrorKind::Io);
}

TEST(OpenDatabase, ConcurrentFirstOpensShareOneSchemaAndOnePerson) {
  TempDir dir;
  const auto path = dir / "data" / "lingrove.db";
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  // No connection is open before the fork, as a SQLite connection must not be carried into a child
  // process. The "data" directory is missing too, so the children also race to create it.
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through `_exit`, which runs no destructors: otherwise its copy of `dir`
    // could remove the directory the other processes are using.
    if (pid == 0) {
      auto db = open_database_at(path);
      if (!db) fprintf(stderr, "child: %s\n", db.error().display().c_str());
      ::_exit(db.ok() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED is checked first because the exit status means nothing for a child that was ended
    // by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto db = open_database_at(path);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM people"), 1);
  EXPECT_EQ(scalar(db->connection(), "SELECT count(*) FROM lingrove_schema_history"), 1);
}

TEST(Sqlite, TransactionsNestAsSavepointsAndRollBackWhenDropped) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection->execute("CREATE TABLE t (x INTEGER)").ok());
  {
    auto outer = Transaction::begin(*connection);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (1)").ok());
    {
      auto inner = Transaction::begin(*connection);
      ASSERT_TRUE(inner.ok());
      ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (2)").ok());
    }  // dropped: only the inner insert goes
    ASSERT_TRUE(outer->commit().ok());
  }
  EXPECT_EQ(scalar(*connection, "SELECT group_concat(x) FROM t"), 1);
  {
    auto dropped = Transaction::begin(*connection);
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (3)").ok());
  }
  // Only the value 1 is left: 2 went with the inner transaction and 3 with this one, which was
  // never committed.
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM t"), 1);
  EXPECT_FALSE(connection->in_transaction());
}

TEST(Sqlite, CachedStatementsAreReusedAndBoundedParametersStayData) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection->execute("CREATE TABLE t (x TEXT)").ok());
  sqlite3_stmt* first = nullptr;
  for (const char* value : {"a'); DROP TABLE t; --", "b"}) {
    // Each pass gives its statement up at the end of the loop body, so the next request for the
    // same text can get the same `sqlite3_stmt` back.
    auto insert = connection->prepare_cached("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(insert.ok());
    if (first == nullptr) first = insert->raw();
    EXPECT_EQ(insert->raw(), first);
    ASSERT_TRUE(insert->bind(1, value).run().ok());
  }
  // Both values were stored as text: the one that looks like SQL was bound as a parameter, so the
  // table still exists and has two rows.
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM t"), 2);
  // More distinct texts than the cache holds still work.
  for (int i = 0; i < 40; ++i) {
    auto select = connection->prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(select.ok());
    auto row = select->step();
    ASSERT_TRUE(row.ok() && *row);
    // Every statement returns its own number, so one pushed out of the cache is never mistaken for
    // another.
    EXPECT_EQ(select->column_int(0), i);
  }
}

TEST(Identity, UuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries after 200 calls means no id came twice.
  EXPECT_EQ(seen.size(), 200u);
  // The name depends on the account running the test, so only its presence can be checked.
  EXPECT_FALSE(local_display_name().empty());
}

}  // namespace
}  // namespace lingrove::db
