// `lingrove db`: the translation database kept in step with projects on disk, through the real
// binary with the database in a scratch data directory.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "cli_test_support.h"
#include <sqlite3.h>

#include "db/doc_storage.h"
#include "db/sqlite.h"

namespace lingrove::testing {
namespace {

namespace fs = std::filesystem;

std::string project_file(std::string_view name) {
  return "version = 1\n\n[project]\nname = \"" + std::string(name) +
         "\"\nsource_format = \"fluent\"\nsource_locale = \"en\"\nlocales = [\"en\", \"de\"]\n";
}

// Change hashes and times differ on every run.
std::string normalize_history(const std::string& text) {
  static const std::regex line("[0-9a-f]{12}  \\[([^\\]]*)\\]  [0-9]+  ");
  return std::regex_replace(text, line, "HASH  [$1]  TIME  ");
}

class CliDb : public CliFixture {
 protected:
  RunResult db(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), "db");
    return run_in(cwd.empty() ? root() : cwd, args, env());
  }
  EnvList env() const { return {{"LINGROVE_DATA_DIR", data_.path().string()}}; }
  std::string database_path() const { return (data_.path() / "lingrove.db").string(); }

  void write_project(const fs::path& dir, std::string_view name) {
    write(dir / "lingrove.toml", project_file(name));
    write(dir / "locales/en/main.ftl", "### Main\n\nhello = Hello\n# Farewell\nbye = Bye\n");
    write(dir / "locales/de/main.ftl", "hello = Hallo\n");
  }

  std::int64_t scalar(const std::string& sql) {
    auto connection = db::Connection::open(database_path());
    EXPECT_TRUE(connection.ok());
    auto select = connection->prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    EXPECT_TRUE(*select->step());
    return select->column_int(0);
  }

  // Every row that a sync writes, without times and generated ids, as text.
  std::string dump(const fs::path& database = {}) {
    auto connection = db::Connection::open(database.empty() ? database_path() : database.string());
    EXPECT_TRUE(connection.ok());
    std::string out;
    const char* queries[] = {
        "SELECT locale, rel_path, is_flat_file, resource_comments_json, entry_order_json, disk_hash FROM source_files "
        "ORDER BY locale, rel_path",
        "SELECT locale, entry_kind, entry_key, raw_body, attributes_json, comment, semantic_hash, preview, is_empty, "
        "hex(ir_postcard), diagnostics_json FROM entries ORDER BY locale, entry_kind, entry_key",
        "SELECT s.doc_type, s.locale, s.entry_key, s.content FROM search_documents AS s ORDER BY 1, 2, 3, 4",
        "SELECT locale, entry_key, state, source_hash_at_translation, source_body_at_translation, target_hash FROM "
        "translation_state ORDER BY locale, entry_key",
        "SELECT source_locale, target_locale, source_text, target_text FROM tm_segments ORDER BY 1, 2, 3, 4",
        "SELECT d.locale, count(*) FROM automerge_changes AS c JOIN automerge_docs AS d ON d.id = c.doc_id "
        "GROUP BY d.locale ORDER BY d.locale",
    };
    for (const char* sql : queries) {
      auto select = connection->prepare(sql);
      EXPECT_TRUE(select.ok()) << sql;
      const int columns = sqlite3_column_count(select->raw());
      while (*select->step()) {
        for (int c = 0; c < columns; ++c) out += select->column_optional_text(c).value_or("NULL") + "|";
        out += '\n';
      }
      out += "--\n";
    }
    return out;
  }

  // Every message and term of the locale's document, in key order, with all it holds.
  static std::string documents(const fs::path& database) {
    auto connection = db::Connection::open(database.string());
    EXPECT_TRUE(connection.ok());
    std::string out;
    for (const char* locale : {"en", "de"}) {
      auto stored = db::read_locale_doc(*connection, 1, locale);
      EXPECT_TRUE(stored.ok());
      if (!*stored) continue;
      auto doc = db::load_stored_doc(**stored);
      EXPECT_TRUE(doc.ok()) << doc.error().display();
      for (const char* section : {"messages", "terms"}) {
        auto entries = db::read_doc_entries(*doc, section);
        EXPECT_TRUE(entries.ok());
        for (const auto& [key, entry] : *entries) {
          out += std::string(locale) + " " + section + " " + key + " file=" + entry.file + " body=" + entry.body +
                 " comment=" + entry.comment.value_or("(none)");
          for (const auto& [name, text] : entry.attributes) out += " ." + name + "=" + text;
          out += '\n';
        }
      }
    }
    return out;
  }

  void expect_database_checks() {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection.ok());
    auto integrity = connection->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(*integrity->step());
    EXPECT_EQ(integrity->column_text(0), "ok");
    auto foreign = connection->prepare("PRAGMA foreign_key_check");
    EXPECT_FALSE(*foreign->step());
    EXPECT_TRUE(connection->execute("INSERT INTO search_index_fts (search_index_fts) VALUES ('integrity-check')").ok());
    EXPECT_TRUE(connection->execute("INSERT INTO tm_segments_fts (tm_segments_fts) VALUES ('integrity-check')").ok());
  }

  TempDir data_;
};

TEST_F(CliDb, InitStatusHistoryAndMaterializeOfOneProject) {
  write_project(".", "app");
  RunResult result = db({"init"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Initialized database for \"app\" at " + database_path() +
                            " (2 files checked, 2 ingested, 3 entries upserted, 0 stale)\n");
  result = db({"init"});
  EXPECT_EQ(result.out, "Initialized database for \"app\" at " + database_path() +
                            " (2 files checked, 0 ingested, 0 entries upserted, 0 stale)\n");

  result = db({"status"});
  EXPECT_EQ(result.out,
            "Database: " + database_path() +
                "\n\nProject:  app (id=1, source_locale=en)\nLocales:\n"
                "  - en (source): 2 entries, 1 changes, 2 translated, 0 untranslated, 0 stale, 0 missing\n"
                "  - de (target): 1 entries, 1 changes, 1 translated, 0 untranslated, 0 stale, 1 missing\n");

  result = db({"history"});
  EXPECT_EQ(normalize_history(result.out),
            "HASH  [de]  TIME  (disk-sync)  Sync 1 file(s) from disk (de)\n"
            "HASH  [en]  TIME  (disk-sync)  Sync 1 file(s) from disk (en)\n");
  EXPECT_EQ(db({"history", "--limit", "0"}).out, "No history recorded yet for \"app\".\n");
  EXPECT_EQ(normalize_history(db({"history", "--limit", "+1", "-l", "en"}).out),
            "HASH  [en]  TIME  (disk-sync)  Sync 1 file(s) from disk (en)\n");
  EXPECT_EQ(db({"history", "-l", "EN"}).out, "No history recorded yet for \"app\".\n");

  // A history entry without author label or message.
  {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection->execute("UPDATE automerge_changes SET author_label = NULL, message = NULL").ok());
  }
  EXPECT_EQ(normalize_history(db({"history", "--limit", "1"}).out), "HASH  [de]  TIME  (unknown)  \n");

  fs::remove(*this / "locales/en/main.ftl");
  result = db({"materialize"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Materialized 2 file(s) for \"app\":\n  ./locales/de/main.ftl\n  ./locales/en/main.ftl\n");
  EXPECT_EQ(read("locales/en/main.ftl"), "### Main\n\nhello = Hello\n\n# Farewell\nbye = Bye\n");
  EXPECT_EQ(db({"materialize", "-l", "fr"}).out, "Materialized 0 file(s) for \"app\":\n");
  EXPECT_EQ(db({"init"}).out, "Initialized database for \"app\" at " + database_path() +
                                  " (2 files checked, 0 ingested, 0 entries upserted, 0 stale)\n");
  expect_database_checks();
}

TEST_F(CliDb, SearchFindsSubstringsUntilTheMessageGoes) {
  write_project(".", "app");
  db({"init"});
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH '\"are\"'"), 1);
  write("locales/en/main.ftl", "hello = Hello\n");
  db({"init"});
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH '\"are\"'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'content:\"ell\"'"), 1);
  expect_database_checks();
}

TEST_F(CliDb, WorkspaceMembers) {
  write_project("a", "alpha");
  write_project("b", "beta");
  write("lingrove.toml", "[workspace]\nname = \"Suite\"\nmembers = [\"a\", \"b\"]\n");
  RunResult result = db({"status"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Workspace: Suite (2 members)\nDatabase: " + database_path() +
                "\n\nProject:  alpha (id=1, source_locale=en)\nLocales:\n"
                "  - en (source): 2 entries, 1 changes, 2 translated, 0 untranslated, 0 stale, 0 missing\n"
                "  - de (target): 1 entries, 1 changes, 1 translated, 0 untranslated, 0 stale, 1 missing\n"
                "\nProject:  beta (id=2, source_locale=en)\nLocales:\n"
                "  - en (source): 2 entries, 1 changes, 2 translated, 0 untranslated, 0 stale, 0 missing\n"
                "  - de (target): 1 entries, 1 changes, 1 translated, 0 untranslated, 0 stale, 1 missing\n");
  result = db({"history", "--limit", "1"});
  EXPECT_EQ(normalize_history(result.out),
            "Workspace: Suite (2 members)\n\nProject: alpha\nHASH  [de]  TIME  (disk-sync)  Sync 1 file(s) from disk "
            "(de)\n\nProject: beta\nHASH  [de]  TIME  (disk-sync)  Sync 1 file(s) from disk (de)\n");
  result = db({"init"});
  EXPECT_EQ(result.out, "Workspace: Suite (2 members)\n"
                        "Initialized database for \"alpha\" at " + database_path() +
                            " (2 files checked, 0 ingested, 0 entries upserted, 0 stale)\n"
                            "Initialized database for \"beta\" at " + database_path() +
                            " (2 files checked, 0 ingested, 0 entries upserted, 0 stale)\n");
}

TEST_F(CliDb, Failures) {
  write_project(".", "app");
  RunResult result = db({"materialize"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: storage error: project at . is not initialized in the database\n");

  // History of a project the database never saw creates its row.
  EXPECT_EQ(db({"history"}).out, "No history recorded yet for \"app\".\n");
  EXPECT_EQ(scalar("SELECT count(*) FROM projects"), 1);

  db({"init"});
  const std::string before = dump();
  {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection->execute("UPDATE automerge_docs SET doc_snapshot = x'00112233' WHERE locale = 'de'").ok());
  }
  const std::string tampered = dump();
  write("locales/de/main.ftl", "hello = Hallo\nbye = Tschuss\n");
  result = db({"init"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: storage error: automerge error: ")) << result.err;
  EXPECT_EQ(dump(), tampered);
  EXPECT_EQ(before, tampered);  // the dump leaves out the snapshot itself
}

TEST_F(CliDb, InterruptedSyncsLeaveNoTrace) {
  write("lingrove.toml", project_file("big"));
  for (const char* locale : {"en", "de"}) {
    for (int f = 0; f < 8; ++f) {
      std::string text;
      for (int m = 0; m < 400; ++m) {
        text += "# Note " + std::to_string(m) + "\nm" + std::to_string(m) + " = " + locale + " text " +
                std::to_string(m * (locale[0] == 'e' ? 1 : 7)) + "\n    .title = T" + std::to_string(m) + "\n";
      }
      write(fs::path("locales") / locale / ("f" + std::to_string(f) + ".ftl"), text);
    }
  }
  // The reference: one uninterrupted sync into another data directory.
  TempDir reference_data;
  const RunResult reference =
      run_in(root(), {"db", "init"}, {{"LINGROVE_DATA_DIR", reference_data.path().string()}});
  ASSERT_EQ(reference.status, 0) << reference.err;

  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    // Dropping a running process kills it with SIGKILL.
    LingroveProcess process({"db", "init"}, root(), lock_dir(), env());
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
  }
  const RunResult clean = db({"init"});
  ASSERT_EQ(clean.status, 0) << clean.err;

  EXPECT_EQ(dump(), dump(reference_data.path() / "lingrove.db"));
  expect_database_checks();
}

// A sync of megabytes of source writes its full-text indexes with larger term buffers: the
// indexes' stored settings stay as they were however the sync ends, and every document is found.
TEST_F(CliDb, LargeSyncsLeaveTheIndexSettingsAsTheyWere) {
  write("lingrove.toml", project_file("large"));
  auto catalogue = [](std::string_view locale, int revision) {
    std::string text = "### Large\n\n";
    for (int m = 0; m < 7000; ++m) {
      text += "# Note on message " + std::to_string(m) + "\nm" + std::to_string(m) + " = " + std::string(locale) +
              " text number " + std::to_string(m) + " in revision " + std::to_string(revision) +
              "\n    .title = Title " + std::to_string(m) + "\n";
    }
    return text;
  };
  auto write_catalogues = [&](int revision) {
    write("locales/en/main.ftl", catalogue("en", revision));
    write("locales/de/main.ftl", catalogue("de", revision));
  };
  auto settings = [&] {
    auto connection = db::Connection::open(database_path());
    EXPECT_TRUE(connection.ok());
    std::string out;
    for (const char* table : {"search_index_fts_config", "tm_segments_fts_config"}) {
      auto select = connection->prepare(std::string("SELECT k, v FROM ") + table + " ORDER BY k");
      EXPECT_TRUE(select.ok());
      while (*select->step()) out += select->column_text(0) + "=" + select->column_text(1) + " ";
      out += "| ";
    }
    return out;
  };
  const std::string schema_settings = "version=4 | version=4 | ";

  write_catalogues(0);
  // More than the megabyte from which a sync raises the buffers.
  ASSERT_GT(fs::file_size(*this / "locales/en/main.ftl") + fs::file_size(*this / "locales/de/main.ftl"), 1u << 20);
  RunResult result = db({"init"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(settings(), schema_settings);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH "
                   "'\"text number 5917 in revision 0\"'"),
            2);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'content:\"Title 4321\"'"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM tm_segments_fts WHERE tm_segments_fts MATCH '\"en text number 5917 \"'"), 1);
  expect_database_checks();

  // Files that only moved in time: the indexes' stored rows stay byte for byte.
  auto index_rows = [&] {
    auto connection = db::Connection::open(database_path());
    EXPECT_TRUE(connection.ok());
    std::string out;
    for (const char* table : {"search_index_fts_data", "tm_segments_fts_data"}) {
      auto select = connection->prepare(std::string("SELECT id, hex(block) FROM ") + table + " ORDER BY id");
      EXPECT_TRUE(select.ok());
      while (*select->step()) out += select->column_text(0) + ":" + select->column_text(1) + "\n";
    }
    return out;
  };
  const std::string indexed = index_rows();
  for (const char* file : {"locales/en/main.ftl", "locales/de/main.ftl"}) {
    fs::last_write_time(*this / file, fs::last_write_time(*this / file) + std::chrono::seconds(5));
  }
  result = db({"init"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Initialized database for \"large\" at " + database_path() +
                            " (2 files checked, 0 ingested, 0 entries upserted, 0 stale)\n");
  EXPECT_EQ(index_rows(), indexed);

  // Killed while it writes: the transaction goes, settings and all.
  write_catalogues(1);
  {
    LingroveProcess process({"db", "init"}, root(), lock_dir(), env());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(settings(), schema_settings);

  // Failing part-way (a catalogue that is not UTF-8): nothing stays either.
  write("locales/fr/main.ftl", "hello = \xff\n");
  {
    std::string config = project_file("large");
    config.replace(config.find("[\"en\", \"de\"]"), 12, "[\"en\", \"de\", \"fr\"]");
    write("lingrove.toml", config);
  }
  result = db({"init"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(settings(), schema_settings);
  fs::remove(*this / "locales/fr/main.ftl");

  // A buffer configured in the database is the user's: it stays as set.
  {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection
                    ->execute("INSERT INTO search_index_fts (search_index_fts, rank) VALUES ('hashsize', 2097152)")
                    .ok());
  }
  result = db({"init"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(settings(), "hashsize=2097152 version=4 | version=4 | ");
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH "
                   "'\"text number 5917 in revision 1\"'"),
            2);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH "
                   "'\"text number 5917 in revision 0\"'"),
            0);
  expect_database_checks();
}

// A buffer the user configured before the first large import (which rebuilds both indexes in one
// pass with a larger buffer of its own) stays as set; an index without one is left as the schema
// made it.
TEST_F(CliDb, AFirstLargeImportKeepsTheBuffersTheUserConfigured) {
  struct Case {
    const char* name;
    const char* search_buffer;  // null: not configured
    const char* memory_buffer;
  };
  const Case cases[] = {
      {"search index", "2097152", nullptr},
      {"memory index", nullptr, "3145728"},
      {"both", "2097152", "3145728"},
  };
  std::string catalogue_en = "### Large\n\n", catalogue_de = catalogue_en;
  for (int m = 0; m < 12000; ++m) {
    const std::string n = std::to_string(m);
    catalogue_en += "m" + n + " = en text number " + n + " of the import\n    .title = Title " + n + "\n";
    catalogue_de += "m" + n + " = de text number " + n + " of the import\n    .title = Titel " + n + "\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(*this / "locales");
    fs::remove(database_path());
    fs::remove(database_path() + "-wal");
    fs::remove(database_path() + "-shm");
    // The project row first, with no documents yet.
    write("lingrove.toml", project_file("configured"));
    ASSERT_EQ(db({"init"}).status, 0);
    std::string expected;
    {
      auto connection = db::Connection::open(database_path());
      ASSERT_TRUE(connection.ok());
      for (const auto& [table, buffer] : {std::pair{"search_index_fts", c.search_buffer},
                                          std::pair{"tm_segments_fts", c.memory_buffer}}) {
        if (buffer != nullptr) {
          ASSERT_TRUE(connection
                          ->execute(std::string("INSERT INTO ") + table + " (" + table + ", rank) VALUES ('hashsize', " +
                                    buffer + ")")
                          .ok());
          expected += std::string("hashsize=") + buffer + " ";
        }
        expected += "version=4 | ";
      }
    }
    write("locales/en/main.ftl", catalogue_en);
    write("locales/de/main.ftl", catalogue_de);
    // More than the megabyte from which a sync raises the buffers.
    ASSERT_GT(catalogue_en.size() + catalogue_de.size(), 1u << 20);
    const RunResult result = db({"init"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string settings;
    {
      auto connection = db::Connection::open(database_path());
      ASSERT_TRUE(connection.ok());
      for (const char* table : {"search_index_fts_config", "tm_segments_fts_config"}) {
        auto select = connection->prepare(std::string("SELECT k, v FROM ") + table + " ORDER BY k");
        ASSERT_TRUE(select.ok());
        while (*select->step()) settings += select->column_text(0) + "=" + select->column_text(1) + " ";
        settings += "| ";
      }
    }
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH "
                     "'\"text number 6543 of the import\"'"),
              2);
    EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'content:\"Titel 4321\"'"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM tm_segments_fts WHERE tm_segments_fts MATCH '\"en text number 6543 \"'"), 1);
    expect_database_checks();
  }
}

// The first large import into an empty database, as it fails, succeeds and is then edited: the
// search index finds what the documents hold, as if every document had gone through it one by
// one, and the translation memory's index keeps up with its rows in the same run.
TEST_F(CliDb, FirstLargeImportIndexesEveryDocument) {
  constexpr int kMessages = 9000;
  auto catalogue = [](std::string_view locale, int changed, std::string_view extra) {
    std::string text = "### First import\n\n";
    for (int m = 0; m < kMessages; ++m) {
      const std::string n = std::to_string(m);
      text += "# Note " + n + "\nm" + n + " = " +
              (m != changed       ? std::string(locale) + " body " + n + " of the catalogue"
               : locale == "en" ? std::string("Changed words")
                                : "Andere Worte " + n) +
              "\n    .title = Title " + n + "\n";
    }
    return text + std::string(extra);
  };
  struct Step {
    std::string_view what;
    std::string_view fr;  // a third locale's catalogue, none when empty
    int changed;          // the message whose body changes in both locales, -1 for none
    std::string_view extra;
    int status;
    bool removed = false;  // both catalogues gone
  };
  const Step steps[] = {
      {"fails part-way", "bad = \xff\n", -1, "", 1},
      {"first import", "", -1, "", 0},
      {"one message added and one changed", "", 17, "m9000 = Fresh words\n", 0},
      // The memory keeps its rows: the next import finds the search table empty but not the memory.
      {"catalogues removed", "", -1, "", 0, true},
      {"imported again with another change", "", 23, "", 0},
  };
  // Index queries beside what the documents hold.
  const std::pair<std::string_view, std::string_view> queries[] = {
      {"\"en body 4321 \"", "content LIKE '%en body 4321 %'"},
      {"\"body 4321 \"", "content LIKE '%body 4321 %'"},
      {"content:\"Title 8999\"", "content LIKE '%Title 8999%'"},
      {"entry_key:\"m8999\"", "entry_key LIKE '%m8999%'"},
      {"\"First import\"", "content LIKE '%First import%'"},
      {"\"Fresh words\"", "content LIKE '%Fresh words%'"},
      {"\"Changed words\"", "content LIKE '%Changed words%'"},
      {"\"en body 17 \"", "content LIKE '%en body 17 %'"},
  };
  // Memory queries beside what its rows hold.
  const std::pair<std::string_view, std::string_view> memory_queries[] = {
      {"\"en body 4321 \"", "source_text LIKE '%en body 4321 %'"},
      {"\"Changed words\"", "source_text LIKE '%Changed words%'"},
      {"\"en body 17 \"", "source_text LIKE '%en body 17 %'"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::string config = project_file("first");
    if (!step.fr.empty()) config.replace(config.find("[\"en\", \"de\"]"), 12, "[\"en\", \"de\", \"fr\"]");
    write("lingrove.toml", config);
    if (step.fr.empty()) {
      fs::remove(*this / "locales/fr/main.ftl");
    } else {
      write("locales/fr/main.ftl", step.fr);
    }
    if (step.removed) {
      fs::remove(*this / "locales/en/main.ftl");
      fs::remove(*this / "locales/de/main.ftl");
    } else {
      write("locales/en/main.ftl", catalogue("en", step.changed, step.extra));
      write("locales/de/main.ftl", catalogue("de", step.changed, ""));
      // More than the megabyte from which a sync writes as a large one.
      ASSERT_GT(fs::file_size(*this / "locales/en/main.ftl") + fs::file_size(*this / "locales/de/main.ftl"),
                1u << 20);
    }
    const RunResult result = db({"init"});
    ASSERT_EQ(result.status, step.status) << result.err;
    const std::int64_t documents = scalar("SELECT count(*) FROM search_documents");
    EXPECT_EQ(documents, step.status != 0 || step.removed ? 0 : 2 * 3 * kMessages + 2 + (step.extra.empty() ? 0 : 1));
    for (const auto& [query, like] : queries) {
      EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH '" + std::string(query) +
                       "'"),
                scalar("SELECT count(*) FROM search_documents WHERE " + std::string(like)))
          << query;
    }
    for (const auto& [query, like] : memory_queries) {
      EXPECT_EQ(scalar("SELECT count(*) FROM tm_segments_fts WHERE tm_segments_fts MATCH '" + std::string(query) +
                       "'"),
                scalar("SELECT count(*) FROM tm_segments WHERE " + std::string(like)))
          << query;
    }
    expect_database_checks();
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH '\"en body 4321 \"'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM tm_segments_fts WHERE tm_segments_fts MATCH '\"Changed words\"'"), 2);
}

TEST_F(CliDb, ConcurrentSyncsBothSucceed) {
  write_project(".", "app");
  LingroveProcess first({"db", "init"}, root(), lock_dir(), env());
  LingroveProcess second({"db", "init"}, root(), lock_dir(), env());
  const RunResult a = first.finish();
  const RunResult b = second.finish();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(scalar("SELECT count(*) FROM automerge_changes"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM entries"), 3);
}

// The catalogue documents and rows after a run of edits, each synced by itself, are those that one
// sync of the final files into an empty database makes: a sync that leaves unchanged entries
// alone still brings every changed, moved or removed one along.
TEST_F(CliDb, EditAfterEditMatchesAFreshSync) {
  write("lingrove.toml", project_file("edits"));
  auto catalogue = [](int from, int to, std::string_view extra) {
    std::string text = "### Resource\n\n";
    for (int m = from; m < to; ++m) {
      text += "# About m" + std::to_string(m) + "\nm" + std::to_string(m) + " = Text " + std::to_string(m) +
              "\n    .title = Title " + std::to_string(m) + "\n";
    }
    return text + std::string(extra);
  };
  struct Step {
    std::string_view what;
    std::vector<std::pair<std::string, std::string>> writes;  // path -> text; empty text removes the file
  };
  const std::vector<Step> steps = {
      {"start", {{"locales/en/a.ftl", catalogue(0, 50, "")},
                 {"locales/en/b.ftl", catalogue(50, 60, "-brand = Acme\n")},
                 {"locales/de/a.ftl", catalogue(0, 40, "")}}},
      {"one body", {{"locales/en/a.ftl", catalogue(0, 50, "m7 = Changed\n    .title = Title 7\n")}}},
      {"attribute added and comment dropped",
       {{"locales/en/a.ftl", catalogue(0, 50, "m8 = Text 8\n    .title = Title 8\n    .aria = Aria\n")}}},
      {"message and term removed", {{"locales/en/b.ftl", catalogue(50, 59, "")}}},
      {"message moved to the other file",
       {{"locales/en/a.ftl", catalogue(0, 49, "")}, {"locales/en/b.ftl", catalogue(49, 59, "")}}},
      {"key defined twice", {{"locales/en/a.ftl", catalogue(0, 49, "m3 = Again\n")}}},
      {"key defined in two files",
       {{"locales/en/a.ftl", catalogue(0, 49, "m3 = Again\nm55 = Text 55\n")},
        {"locales/en/b.ftl", catalogue(49, 59, "m56 = Changed\n")}}},
      {"file renamed", {{"locales/en/a.ftl", ""}, {"locales/en/c.ftl", catalogue(0, 49, "m3 = Again\n")}}},
      {"source and target at once",
       {{"locales/en/c.ftl", catalogue(0, 49, "m5 = Five\n")}, {"locales/de/a.ftl", catalogue(0, 41, "")}}},
      {"target file gone", {{"locales/de/a.ftl", ""}}},
  };
  auto when = fs::file_time_type::clock::now();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& [path, text] : step.writes) {
      if (text.empty()) {
        fs::remove(*this / path);
        continue;
      }
      write(path, text);
      when += std::chrono::seconds(1);  // a new modification time, however fast the steps run
      fs::last_write_time(*this / path, when);
    }
    const RunResult result = db({"init"});
    ASSERT_EQ(result.status, 0) << result.err;
    TempDir fresh;
    const RunResult reference = run_in(root(), {"db", "init"}, {{"LINGROVE_DATA_DIR", fresh.path().string()}});
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(documents(database_path()), documents(fresh.path() / "lingrove.db"));
    // Files, entries and search documents; translation state and history follow the path taken.
    auto rows = [](const std::string& text) {
      std::size_t end = 0;
      for (int section = 0; section < 3; ++section) end = text.find("--\n", end) + 3;
      return text.substr(0, end);
    };
    EXPECT_EQ(rows(dump()), rows(dump(fresh.path() / "lingrove.db")));
  }
  expect_database_checks();
}

// A large file that is its locale's only one: its rows are read on a connection beside the sync's
// and its entry documents take their time while it is indexed. Edit after edit, the rows match a
// fresh sync's, every entry document took the run's time and names its own entry's row.
TEST_F(CliDb, ALargeOnlyFileEditAfterEditMatchesAFreshSync) {
  write("lingrove.toml", project_file("large"));
  struct Edit {
    std::string_view what;
    int changed = -1;
    int removed = -1;
    int uncommented = -1;
    bool added = false;
  };
  auto catalogue = [](const Edit& edit) {
    std::string text = "### Resource\n\n";
    for (int m = 0; m < 16000; ++m) {
      if (m == edit.removed) continue;
      const std::string id = std::to_string(m);
      const std::string mark = m == edit.changed ? " changed" : "";
      if (m != edit.uncommented) text += "# About m" + id + "\n";
      text += "m" + id + " = Text " + id + mark + " { $name }\n    .title = Title " + id + mark + "\n";
    }
    if (edit.added) text += "added = Added\n";
    return text;
  };
  write("locales/de/main.ftl", "m1 = Eins\n");
  const Edit edits[] = {
      {.what = "first import"},
      {.what = "one message", .changed = 9000},
      {.what = "removed and added", .changed = 15999, .removed = 3, .added = true},
      {.what = "comment dropped", .uncommented = 10},
  };
  auto when = fs::file_time_type::clock::now();
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    write("locales/en/main.ftl", catalogue(edit));
    when += std::chrono::seconds(1);
    fs::last_write_time(*this / "locales/en/main.ftl", when);
    ASSERT_GT(fs::file_size(*this / "locales/en/main.ftl"), std::uintmax_t{1} << 20);
    const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const RunResult result = db({"init"});
    ASSERT_EQ(result.status, 0) << result.err;
    TempDir fresh;
    const RunResult reference = run_in(root(), {"db", "init"}, {{"LINGROVE_DATA_DIR", fresh.path().string()}});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // Files, entries and search documents (compared whole: a diff of texts this long is too large
    // to print); translation state and history follow the path taken.
    auto rows = [](const std::string& text) {
      std::size_t end = 0;
      for (int section = 0; section < 3; ++section) end = text.find("--\n", end) + 3;
      return text.substr(0, end);
    };
    EXPECT_TRUE(rows(dump()) == rows(dump(fresh.path() / "lingrove.db")));
    // The documents too, once at the end (each read loads a whole document).
    if (&edit == &edits[std::size(edits) - 1]) {
      EXPECT_TRUE(documents(database_path()) == documents(fresh.path() / "lingrove.db"));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE locale = 'en' AND doc_type <> 'resource_comment' "
                     "AND updated_at < " + std::to_string(before)),
              0);
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents AS s LEFT JOIN entries AS e ON e.id = "
                     "CAST(substr(s.source_ref, instr(s.source_ref, ':') + 1) AS INTEGER) WHERE s.doc_type <> "
                     "'resource_comment' AND (e.entry_key IS NULL OR (s.entry_key <> e.entry_key AND "
                     "s.entry_key NOT LIKE e.entry_key || '.%'))"),
              0);
  }
  expect_database_checks();
}

// Two new files of one locale that both define a key, synced together: the row is the later
// file's, and so are all its search documents; nothing of the earlier file's version is left.
TEST_F(CliDb, KeyInTwoNewFilesKeepsTheLaterFilesDocuments) {
  struct Case {
    std::string_view what;
    std::string_view a;
    std::string_view b;
    std::string_view documents;  // doc_type|entry_key|content| of the key, sorted
  };
  const Case cases[] = {
      {"comment and attribute lost", "# Note\ndup = From a\n    .title = Title a\n", "dup = From b\n",
       "message|dup|From b|\n"},
      {"comment and attribute gained", "dup = From a\n", "# Note b\ndup = From b\n    .title = Title b\n",
       "attribute|dup.title|Title b|\ncomment|dup|Note b|\nmessage|dup|From b|\n"},
      {"one attribute of two kept", "# Note\ndup = From a\n    .title = Title a\n    .aria = Aria a\n",
       "dup = From b\n    .aria = Aria b\n", "attribute|dup.aria|Aria b|\nmessage|dup|From b|\n"},
      {"body blank in the later file", "dup = From a\n", "dup =\n    .title = Only\n",
       "attribute|dup.title|Only|\n"},
  };
  write("lingrove.toml", project_file("twice"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Other entries around the key, so that it lies inside each file's rows.
    write("locales/en/a.ftl", "first = First\n" + std::string(c.a) + "last = Last\n");
    write("locales/en/b.ftl", "other = Other\n" + std::string(c.b));
    write("locales/de/main.ftl", "first = Erste\n");
    fs::remove_all(data_.path() / "lingrove.db");
    fs::remove_all(data_.path() / "lingrove.db-wal");
    fs::remove_all(data_.path() / "lingrove.db-shm");
    const RunResult result = db({"init"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection.ok());
    auto select = connection->prepare(
        "SELECT doc_type, entry_key, content FROM search_documents WHERE locale = 'en' AND (entry_key = 'dup' OR "
        "entry_key LIKE 'dup.%') ORDER BY 1, 2, 3");
    ASSERT_TRUE(select.ok());
    std::string documents;
    while (*select->step()) {
      for (int column = 0; column < 3; ++column) documents += select->column_text(column) + "|";
      documents += '\n';
    }
    EXPECT_EQ(documents, c.documents);
    // Every document names the key's one row.
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents AS s WHERE s.entry_key = 'dup' AND s.doc_type = "
                     "'message' AND s.source_ref = 'entry:' || (SELECT id FROM entries WHERE entry_key = 'dup')"),
              c.documents.find("message|") == std::string_view::npos ? 0 : 1);
    expect_database_checks();
  }
}

// A first import writes new rows with plain inserts and takes the upsert only for a key that is
// taken already: one a file repeats, one an earlier file of the locale defined, a term and a
// message of one name. The rows, their ids (an upsert that updates still uses up the id it was
// given), the id counters and the documents' references come out as row-by-row upserts leave them.
TEST_F(CliDb, FirstImportOfTakenKeysKeepsTheUpsertsRowsAndIds) {
  write("lingrove.toml", project_file("taken"));
  write("locales/en/a.ftl",
        "first = First\n# Note a\nx = One\n    .title = T1\nx = Two\n-x = Term\nshared = From a\n"
        "    .aria = Aria a\nlast = Last\n");
  write("locales/en/b.ftl", "other = Other\n# Note b\nshared = From b\n    .title = Title b\nx = Three\nz = Z\n");
  write("locales/de/main.ftl", "x = Eins\nx = Zwei\nfirst = Erste\n");
  const RunResult result = db({"init"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto connection = db::Connection::open(database_path());
  ASSERT_TRUE(connection.ok());
  auto text = [&](const std::string& sql) {
    auto select = connection->prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    std::string out;
    const int columns = sqlite3_column_count(select->raw());
    while (*select->step()) {
      for (int c = 0; c < columns; ++c) out += select->column_optional_text(c).value_or("NULL") + "|";
      out += '\n';
    }
    return out;
  };
  EXPECT_EQ(text("SELECT e.id, e.locale, e.entry_kind, e.entry_key, f.rel_path, e.raw_body, e.attributes_json, "
                 "e.comment FROM entries AS e JOIN source_files AS f ON f.id = e.file_id ORDER BY e.id"),
            "1|en|message|first|a.ftl|First|{}|NULL|\n"
            "2|en|message|x|b.ftl|Three|{}|NULL|\n"
            "3|en|message|shared|b.ftl|From b|{\"title\":\"Title b\"}|Note b|\n"
            "4|en|message|last|a.ftl|Last|{}|NULL|\n"
            "5|en|term|x|a.ftl|Term|{}|NULL|\n"
            "6|en|message|other|b.ftl|Other|{}|NULL|\n"
            "9|en|message|z|b.ftl|Z|{}|NULL|\n"
            "10|de|message|x|main.ftl|Zwei|{}|NULL|\n"
            "11|de|message|first|main.ftl|Erste|{}|NULL|\n");
  EXPECT_EQ(text("SELECT seq FROM sqlite_sequence WHERE name IN ('entries', 'search_documents') ORDER BY name"),
            "11|\n14|\n");
  EXPECT_EQ(text("SELECT id, doc_type, entry_key, source_ref, content FROM search_documents ORDER BY id"),
            "1|message|first|entry:1|First|\n"
            "2|message|x|entry:2|Three|\n"
            "3|message|shared|entry:3|From b|\n"
            "5|message|last|entry:4|Last|\n"
            "6|term|x|entry:5|Term|\n"
            "7|message|other|entry:6|Other|\n"
            "9|comment|shared|comment:3|Note b|\n"
            "10|attribute|shared.title|attr:3:title|Title b|\n"
            "12|message|z|entry:9|Z|\n"
            "13|message|x|entry:10|Zwei|\n"
            "14|message|first|entry:11|Erste|\n");
  expect_database_checks();
}

// A document row whose count of changes since its snapshot is short (written by another program,
// or restored from an older copy) still loads with every change: the older rows are then read whole.
TEST_F(CliDb, SnapshotWithoutOlderChangesStillLoadsThemAll) {
  write_project(".", "app");
  ASSERT_EQ(db({"init"}).status, 0);
  write("locales/de/main.ftl", "hello = Hallo\nbye = Tschuss\n");
  fs::last_write_time(*this / "locales/de/main.ftl", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_EQ(db({"init"}).status, 0);
  // The snapshot is still the one of the new document; the count now says it holds the first change.
  {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(connection->execute("UPDATE automerge_docs SET change_count = 1 WHERE locale = 'de'").ok());
  }
  write("locales/de/main.ftl", "hello = Hallo\nbye = Tschuss\nnew = Neu\n");
  fs::last_write_time(*this / "locales/de/main.ftl", fs::file_time_type::clock::now() + std::chrono::seconds(10));
  const RunResult result = db({"init"});
  ASSERT_EQ(result.status, 0) << result.err;
  TempDir fresh;
  ASSERT_EQ(run_in(root(), {"db", "init"}, {{"LINGROVE_DATA_DIR", fresh.path().string()}}).status, 0);
  EXPECT_EQ(documents(database_path()), documents(fresh.path() / "lingrove.db"));
}


// A database built afresh from what materialize wrote, then materialized again, gives the same
// files: what a user wrote survives any number of these cycles.
class DbRoundTrip : public CliDb {
 protected:
  void set_up(std::string_view format, std::string_view extension) {
    format_ = std::string(format);
    write("lingrove.toml", "version = 1\n\n[project]\nname = \"rt\"\nsource_format = \"" + format_ +
                               "\"\nsource_locale = \"en\"\nlocales = [\"en\"]\n");
    catalogue_ = "locales/en/main." + std::string(extension);
  }
  // db init into an empty database, then db materialize; returns the catalogue after it.
  std::string cycle() {
    TempDir fresh;
    const EnvList env = {{"LINGROVE_DATA_DIR", fresh.path().string()}};
    const RunResult init = run_in(root(), {"db", "init"}, env);
    EXPECT_EQ(init.status, 0) << init.err;
    const RunResult materialized = run_in(root(), {"db", "materialize"}, env);
    EXPECT_EQ(materialized.status, 0) << materialized.err;
    return read(catalogue_);
  }
  std::string format_;
  fs::path catalogue_;
};

TEST_F(DbRoundTrip, EveryCycleGivesTheSameBytes) {
  struct Case {
    std::string_view format;
    std::string_view extension;
    std::string text;
    std::string written;  // after the first cycle; empty when the text comes back as it stands
  };
  const std::vector<Case> cases = {
      {"fluent", "ftl",
       "msg = Value\n    .multi =\n        line a\n        line b\n\n"
       "nested =\n    .deep =\n        top\n            indented\n\n"
       "-brand = Acme\n    .long =\n        one\n        two\n",
       ""},
      // Lines indented less than the writer indents them come back at its indentation, once.
      {"fluent", "ftl", "short = Value\n    .multi =\n      line a\n      line b\nnext = x\n",
       "short = Value\n    .multi =\n        line a\n        line b\n\nnext = x\n"},
      {"fluent", "ftl", "inline = Value\n    .multi = first\n        second\n",
       "inline = Value\n    .multi =\n        first\n        second\n"},
      {"icu_v2", "mf2", "# Greeting\nhello = Hello {$name}!\n\nlong =\n    first\n        second\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set_up(c.format, c.extension);
    write(catalogue_, c.text);
    const std::string first = cycle();
    EXPECT_EQ(first, c.written.empty() ? c.text : c.written);
    EXPECT_EQ(cycle(), first);
    EXPECT_EQ(cycle(), first);
  }
}

// Text the parser cannot read, comments it passes over and definitions a later one replaces have
// no rows; materialize keeps them in the file, before the entry they stood before, set apart by
// empty lines.
TEST_F(DbRoundTrip, TextWithoutRowsStaysInTheFile) {
  struct Case {
    std::string_view format;
    std::string_view extension;
    std::string text;
    std::string written;  // empty when the text comes back as it stands
  };
  const std::vector<Case> cases = {
      {"fluent", "ftl", "hello = Hi\n\n## Group\n\nbye = Bye\n", ""},
      {"fluent", "ftl", "# Standalone\n\nhello = Hi\n\n# Closing remark\n", ""},
      {"fluent", "ftl", "hello = Hi\nbroken = { $x\nbye = Bye\n", "hello = Hi\n\nbroken = { $x\n\nbye = Bye\n"},
      {"fluent", "ftl", "### Resource\n\n## Group\n# about broken\nbroken = {\n    still broken\n\nok = Fine\n", ""},
      // An earlier definition of a key stays before the one that replaces it.
      {"fluent", "ftl", "# first\nhello = A\nx = X\nhello = B\n", "# first\nhello = A\n\nhello = B\nx = X\n"},
      {"icu_v2", "mf2", "hello = A\nx = X\nhello = B\n", "hello = A\n\nhello = B\nx = X\n"},
      // Text that would continue the entry before it can only stand first.
      {"fluent", "ftl", "}} stray\nhello = Hi\n", "}} stray\n\nhello = Hi\n"},
      {"icu_v2", "mf2", "hello = Hi\n\n## Group\n\nbye = Bye\n", ""},
      {"icu_v2", "mf2", "hello = Hi\n# about broken\nbroken = {$x\nbye = Bye\n",
       "hello = Hi\n\n# about broken\nbroken = {$x\n\nbye = Bye\n"},
      {"icu_v2", "mf2", "not an entry\n\nhello = Hi\n# dangling\n", "not an entry\n\nhello = Hi\n\n# dangling\n"},
      {"icu_v2", "mf2", "  indented first\nhello = Hi\n", "  indented first\n\nhello = Hi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set_up(c.format, c.extension);
    write(catalogue_, c.text);
    const std::string first = cycle();
    EXPECT_EQ(first, c.written.empty() ? c.text : c.written);
    EXPECT_EQ(cycle(), first);
  }
}

TEST_F(DbRoundTrip, KeptTextFollowsTheEntriesThatAreLeft) {
  set_up("fluent", "ftl");
  write(catalogue_, "a = A\nb = B\n");
  ASSERT_EQ(db({"init"}).status, 0);
  // Edited on disk after the sync: the database knows nothing of c, so the broken text that
  // stood before it goes to the end; the one before b stays before b.
  write(catalogue_, "a = A\n\nbad = {\n\nb = B\n\nworse = {\n\nc = C\n");
  const RunResult result = db({"materialize"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read(catalogue_), "a = A\n\nbad = {\n\nb = B\n\nworse = {\n");

  // With the catalogue gone there is nothing to keep.
  fs::remove(*this / catalogue_);
  EXPECT_EQ(db({"materialize"}).status, 0);
  EXPECT_EQ(read(catalogue_), "a = A\nb = B\n");
}

// A catalogue whose bytes are no text cannot be read for what it holds, so it is not replaced.
TEST_F(DbRoundTrip, ACatalogueThatIsNotUtf8StaysAsItIs) {
  set_up("fluent", "ftl");
  write(catalogue_, "a = A\n");
  ASSERT_EQ(db({"init"}).status, 0);
  write(catalogue_, "a = \xFF\n");
  const RunResult result = db({"materialize"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: I/O error at ./locales/en/main.ftl: file is not valid UTF-8 text\n\nCaused by:\n"
                        "    file is not valid UTF-8 text\n");
  EXPECT_EQ(read(catalogue_), "a = \xFF\n");
}

TEST_F(DbRoundTrip, MaterializeWritesThroughNoLink) {
  TempDir outside;
  write_file(outside.path() / "target.ftl", "outside\n");
  write_project(".", "app");
  ASSERT_EQ(db({"init"}).status, 0);
  const std::string displayed = "./locales";

  // The catalogue itself replaced by a link to a file outside the project.
  fs::remove(*this / "locales/de/main.ftl");
  fs::create_symlink(outside.path() / "target.ftl", *this / "locales/de/main.ftl");
  RunResult result = db({"materialize"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: storage error: refusing to write '" + displayed +
                            "/de/main.ftl': it is a symbolic link\n");
  EXPECT_EQ(read_file(outside.path() / "target.ftl"), "outside\n");
  fs::remove(*this / "locales/de/main.ftl");

  // A locale directory that is a link.
  fs::remove_all(*this / "locales/de");
  fs::create_symlink(outside.path(), *this / "locales/de");
  result = db({"materialize"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: storage error: refusing to write below '" + displayed +
                            "/de': it is a symbolic link\n");
  EXPECT_FALSE(fs::exists(outside.path() / "main.ftl"));
  // Nothing was written before the refusal, in any locale.
  EXPECT_EQ(read("locales/en/main.ftl"), "### Main\n\nhello = Hello\n# Farewell\nbye = Bye\n");
  fs::remove(*this / "locales/de");

  // A stored path whose text is harmless but runs through a link.
  fs::create_symlink(outside.path(), *this / "locales/link");
  {
    auto connection = db::Connection::open(database_path());
    ASSERT_TRUE(
        connection->execute("UPDATE source_files SET rel_path = 'link/evil.ftl', is_flat_file = 1 WHERE locale = 'de'")
            .ok());
  }
  result = db({"materialize"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: storage error: refusing to write below '" + displayed +
                            "/link': it is a symbolic link\n");
  EXPECT_FALSE(fs::exists(outside.path() / "evil.ftl"));
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
