#include "db/disk_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "config/config_test_support.h"
#include "db/project_rows.h"

namespace lingrove::db {
namespace {

using lingrove::testing::TempDir;
using lingrove::testing::write_file;
namespace fs = std::filesystem;

class DiskSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    auto opened = init_connection(std::move(*connection), std::nullopt, false);
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(*opened));
    config_.project.name = "app";
    config_.project.source_locale = "en";
    config_.project.locales = {"en", "de", "fr"};
    config_.project.source_format = SourceFormat::Fluent;
  }

  fs::path locales() const { return dir_.path() / "locales"; }

  SyncReport sync() {
    auto report = sync_project_from_disk(*db_, dir_.path(), config_);
    EXPECT_TRUE(report.ok()) << report.error().display();
    return report.ok() ? *report : SyncReport{};
  }

  std::int64_t scalar(const std::string& sql) {
    auto select = db_->connection().prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    EXPECT_TRUE(*select->step());
    return select->column_int(0);
  }

  // Entries rows that do not carry the hash of their locale's latest change: the rows of every
  // file a run ingests take the change it logged, however the run ordered its writes.
  std::int64_t rows_off_their_change() {
    return scalar(
        "SELECT count(*) FROM entries e JOIN automerge_docs d ON d.project_id = e.project_id AND "
        "d.locale = e.locale WHERE e.last_change_hash IS NOT (SELECT change_hash FROM automerge_changes "
        "WHERE doc_id = d.id ORDER BY id DESC LIMIT 1)");
  }

  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto select = db_->connection().prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  }

  static void set_mtime(const fs::path& path, std::time_t seconds) {
    struct utimbuf times {seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }

  TempDir dir_;
  std::optional<TranslationDatabase> db_;
  LingroveConfig config_;
};

struct Counts {
  std::uint64_t checked, ingested, locales, entries, stale;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts counts(const SyncReport& r) {
  return {r.files_checked, r.files_ingested, r.locales_changed, r.entries_upserted, r.stale_entries};
}

TEST_F(DiskSyncTest, FilesMoveThroughTheirStates) {
  write_file(locales() / "en.ftl", "### Shared\n\nhello = Hello\nbye = Bye\n");
  write_file(locales() / "de" / "app" / "main.ftl", "hello = Hallo\n");
  write_file(locales() / "fr.ftl", "hello = Bonjour\n");

  EXPECT_EQ(counts(sync()), (Counts{3, 3, 3, 4, 0}));
  EXPECT_EQ(texts("SELECT locale || ' ' || rel_path || ' ' || is_flat_file FROM source_files ORDER BY locale"),
            (std::vector<std::string>{"de app/main.ftl 0", "en en.ftl 1", "fr fr.ftl 1"}));
  EXPECT_EQ(texts("SELECT message || ' ' || author_label FROM automerge_changes ORDER BY id"),
            (std::vector<std::string>{"Sync 1 file(s) from disk (en) disk-sync", "Sync 1 file(s) from disk (de) disk-sync",
                                      "Sync 1 file(s) from disk (fr) disk-sync"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM automerge_changes WHERE author_person_id IS NOT NULL"), 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM translation_state WHERE state = 'translated'"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE doc_type = 'resource_comment'"), 1);

  // Nothing moved.
  EXPECT_EQ(counts(sync()), (Counts{3, 0, 0, 0, 0}));
  EXPECT_EQ(scalar("SELECT count(*) FROM automerge_changes"), 3);

  // Touched: only the time is new.
  set_mtime(locales() / "fr.ftl", 1000000);
  EXPECT_EQ(counts(sync()), (Counts{3, 0, 0, 0, 0}));
  EXPECT_EQ(scalar("SELECT disk_mtime_ms FROM source_files WHERE locale = 'fr'"), 1000000000);

  // The source changes: every target is recomputed and de's translation goes stale.
  write_file(locales() / "en.ftl", "### Shared\n\nhello = Hello there\nbye = Bye\n");
  set_mtime(locales() / "en.ftl", 2000000);
  EXPECT_EQ(counts(sync()), (Counts{3, 1, 1, 2, 2}));

  // fr's only file goes: its rows and documents go, and the commit counts no changed file.
  fs::remove(locales() / "fr.ftl");
  EXPECT_EQ(counts(sync()), (Counts{2, 0, 1, 0, 0}));
  EXPECT_EQ(texts("SELECT message FROM automerge_changes ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"Sync 0 file(s) from disk (fr)"});
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'fr'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM translation_state WHERE locale = 'fr'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM source_files WHERE locale = 'fr'"), 0);

  // A missing source directory: every stored file vanishes.
  fs::remove_all(locales());
  EXPECT_EQ(counts(sync()), (Counts{0, 0, 2, 0, 0}));
  EXPECT_EQ(scalar("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_documents"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM translation_state"), 0);
  EXPECT_TRUE(db_->connection().execute("PRAGMA foreign_key_check").ok());
}

TEST_F(DiskSyncTest, AFailedRunChangesNothing) {
  write_file(locales() / "en.ftl", "hello = Hello\n");
  write_file(locales() / "de.ftl", "hello = \xFF\n");
  auto report = sync_project_from_disk(*db_, dir_.path(), config_);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(),
            "I/O error at " + (locales() / "de.ftl").string() + ": file is not valid UTF-8 text");
  EXPECT_EQ(scalar("SELECT count(*) FROM source_files"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM projects"), 0);
  EXPECT_FALSE(db_->connection().in_transaction());

  write_file(locales() / "de.ftl", "hello = Hallo\n");
  EXPECT_EQ(counts(sync()), (Counts{2, 2, 2, 2, 0}));
}

// A sync of megabytes of source runs with a larger page cache and gives the connection back with
// the cache it had, whether the sync succeeds or fails; a cache already larger is left alone. The
// schema's value checks, off while it writes, are back on after it however it ends (and stay off
// for a connection that had them off).
TEST_F(DiskSyncTest, ALargeSyncGivesBackThePageCache) {
  std::string text;
  for (int m = 0; m < 12000; ++m) {
    text += "m" + std::to_string(m) + " = A message of some length, long enough that twelve thousand of them pass a megabyte: " + std::to_string(m) + "\n";
  }
  ASSERT_GT(text.size(), 1u << 20);
  write_file(locales() / "en.ftl", text);
  write_file(locales() / "de.ftl", "hello = \xFF\n");
  struct Case {
    std::int64_t before;
    bool fails;
  };
  for (const Case& c : {Case{-2000, true}, Case{-2000, false}, Case{1000, false}, Case{-4000000, false}}) {
    ASSERT_TRUE(db_->connection().execute("PRAGMA cache_size = " + std::to_string(c.before)).ok());
    if (!c.fails) write_file(locales() / "de.ftl", "hello = Hallo " + std::to_string(c.before) + "\n");
    EXPECT_EQ(sync_project_from_disk(*db_, dir_.path(), config_).ok(), !c.fails) << c.before;
    EXPECT_EQ(scalar("PRAGMA cache_size"), c.before);
    EXPECT_EQ(scalar("PRAGMA ignore_check_constraints"), 0);
    write_file(locales() / "en.ftl", text + "extra = " + std::to_string(c.before) + "\n");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'en'"), 12001);
  EXPECT_FALSE(db_->connection()
                   .execute("INSERT INTO search_documents (scope_key, doc_type, source_ref, content, updated_at) "
                            "VALUES ('x', 'no such type', 'r', 'c', 0)")
                   .ok());
  ASSERT_TRUE(db_->connection().execute("PRAGMA ignore_check_constraints = ON").ok());
  write_file(locales() / "en.ftl", text + "extra = again\n");
  EXPECT_TRUE(sync_project_from_disk(*db_, dir_.path(), config_).ok());
  EXPECT_EQ(scalar("PRAGMA ignore_check_constraints"), 1);
}

// More locales than are read and edited at once: every one is stored, in locale order, and a
// broken file in the last one still leaves the database as it was.
TEST_F(DiskSyncTest, ManyLocalesStreamThroughOneRun) {
  config_.project.locales = {"en", "de", "fr", "es", "it", "nl", "sv", "pl", "ja"};
  for (const std::string& locale : config_.project.locales) {
    for (int f = 0; f < 3; ++f) {
      std::string text;
      for (int m = 0; m < 20; ++m) text += "m" + std::to_string(f) + "-" + std::to_string(m) + " = " + locale + " " + std::to_string(m) + "\n";
      write_file(locales() / locale / ("f" + std::to_string(f) + ".ftl"), text);
    }
  }
  write_file(locales() / "ja" / "f2.ftl", "broken = \xFF\n");
  ASSERT_FALSE(sync_project_from_disk(*db_, dir_.path(), config_).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM automerge_docs"), 0);
  EXPECT_FALSE(db_->connection().in_transaction());

  write_file(locales() / "ja" / "f2.ftl", "fixed = ja\n");
  EXPECT_EQ(counts(sync()), (Counts{27, 27, 9, 26 * 20 + 1, 0}));
  std::vector<std::string> expected;
  for (const std::string& locale : config_.project.locales) expected.push_back("Sync 3 file(s) from disk (" + locale + ")");
  EXPECT_EQ(texts("SELECT message FROM automerge_changes ORDER BY id"), expected);
  EXPECT_EQ(rows_off_their_change(), 0);

  // A broken file in one locale while later locales' documents are already loading: the run
  // fails, waits for them and leaves everything as it was.
  auto original = [](const std::string& locale, int f) {
    std::string text;
    for (int m = 0; m < 20; ++m) text += "m" + std::to_string(f) + "-" + std::to_string(m) + " = " + locale + " " + std::to_string(m) + "\n";
    return text;
  };
  write_file(locales() / "fr" / "f0.ftl", "broken = \xFF\n");
  for (const char* locale : {"de", "es", "it", "nl"}) {
    write_file(locales() / locale / "f1.ftl", "m1-0 = changed\n");
    set_mtime(locales() / locale / "f1.ftl", 2000000);
  }
  ASSERT_FALSE(sync_project_from_disk(*db_, dir_.path(), config_).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM automerge_changes"), 9);
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'de'"), 60);
  EXPECT_FALSE(db_->connection().in_transaction());
  write_file(locales() / "fr" / "f0.ftl", original("fr", 0));
  for (const char* locale : {"de", "es", "it", "nl"}) write_file(locales() / locale / "f1.ftl", original(locale, 1));
  EXPECT_EQ(counts(sync()), (Counts{27, 0, 0, 0, 0}));

  // One changed file of one locale: one change, for that locale only.
  write_file(locales() / "sv" / "f1.ftl", "m1-0 = changed\n");
  set_mtime(locales() / "sv" / "f1.ftl", 3000000);
  EXPECT_EQ(counts(sync()), (Counts{27, 1, 1, 1, 0}));
  EXPECT_EQ(texts("SELECT message FROM automerge_changes ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"Sync 1 file(s) from disk (sv)"});
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'sv'"), 41);
  // Only sv's changed file took the new change; its other files keep the first run's.
  EXPECT_EQ(rows_off_their_change(), 40);
}

// One changed message in a long file stores a change of a few hundred bytes, on the first edit
// as on the later ones: the entry order is spliced, not rewritten.
TEST_F(DiskSyncTest, OneChangedMessageStoresASmallChange) {
  auto catalogue = [](int changed, int revision) {
    std::string text;
    for (int m = 0; m < 3000; ++m) {
      text += "message-" + std::to_string(m) + " = Text " + std::to_string(m);
      if (m == changed) text += " rev " + std::to_string(revision);
      text += "\n";
    }
    return text;
  };
  write_file(locales() / "de.ftl", catalogue(-1, 0));
  sync();
  for (int edit = 1; edit <= 4; ++edit) {
    write_file(locales() / "de.ftl", catalogue(edit * 500, edit));
    set_mtime(locales() / "de.ftl", 1000000 + edit);
    EXPECT_EQ(counts(sync()), (Counts{1, 1, 1, 3000, 0}));
    EXPECT_LT(scalar("SELECT length(change_bytes) FROM automerge_changes ORDER BY id DESC LIMIT 1"), 1024) << edit;
    EXPECT_EQ(rows_off_their_change(), 0) << edit;
  }
  // The first import's change was followed by a snapshot; the small edits count from there.
  EXPECT_EQ(scalar("SELECT change_count FROM automerge_docs"), 4);
}

// A file long enough that its rows take their time in several runs while the document is at work:
// every row ends with the hash of the change the run logged, or with none when the run logged
// none, and no row keeps a stand-in.
TEST_F(DiskSyncTest, EveryRowOfALongFileTakesTheRunsChange) {
  auto catalogue = [](int changed, const std::string& tail) {
    std::string text;
    for (int m = 0; m < 20000; ++m) {
      text += "message-" + std::to_string(m) + " = Text " + std::to_string(m);
      if (m == changed) text += " changed";
      text += "\n    .title = Title " + std::to_string(m) + "\n";
    }
    return text + tail;
  };
  write_file(locales() / "de.ftl", catalogue(-1, ""));
  write_file(locales() / "en.ftl", "other = Other\n");
  sync();
  const std::string stand_ins = "SELECT count(*) FROM entries WHERE last_change_hash = zeroblob(32)";
  struct Case {
    int changed;
    std::string tail;
    bool logs_change;
  };
  const Case cases[] = {
      {0, "", true},          // the first row
      {19999, "", true},      // the last row
      {8191, "", true},       // rows around run boundaries
      {8191, "\n\n", false},  // the bytes change, no entry does: no change, no hash
      {12000, "\n\n", true},
  };
  std::time_t time = 1000000;
  for (const Case& c : cases) {
    const std::int64_t changes = scalar("SELECT count(*) FROM automerge_changes");
    const std::int64_t before = scalar("SELECT max(updated_at) FROM entries");
    write_file(locales() / "de.ftl", catalogue(c.changed, c.tail));
    set_mtime(locales() / "de.ftl", ++time);
    EXPECT_EQ(counts(sync()), (Counts{2, 1, 1, 20000, 0})) << c.changed;
    EXPECT_EQ(scalar("SELECT count(*) FROM automerge_changes"), changes + (c.logs_change ? 1 : 0)) << c.changed;
    EXPECT_EQ(scalar(stand_ins), 0) << c.changed;
    EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'de' AND updated_at < " + std::to_string(before)),
              0)
        << c.changed;
    if (c.logs_change) {
      EXPECT_EQ(rows_off_their_change(), 0) << c.changed;
    } else {
      EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'de' AND last_change_hash IS NOT NULL"), 0);
    }
  }
}

// The rows of the files a run ingests take its change, and the locale's other rows keep theirs,
// whether those files' rows lie in one run of row ids with the locale's others (and other locales'
// rows) or far apart.
TEST_F(DiskSyncTest, OnlyTheIngestedFilesTakeTheNewChange) {
  auto catalogue = [](char prefix, int messages, const std::string& text) {
    std::string out;
    for (int m = 0; m < messages; ++m) out += prefix + std::to_string(m) + " = " + text + "\n";
    return out;
  };
  write_file(locales() / "de" / "a.ftl", catalogue('a', 200, "de"));
  write_file(locales() / "de" / "b.ftl", catalogue('b', 100, "de"));
  for (const char* locale : {"en", "fr"}) write_file(locales() / locale / "a.ftl", catalogue('a', 30, locale));
  sync();
  struct Case {
    char file;
    int messages;
    std::int64_t off_their_change;  // rows of de's files left alone
  };
  const Case cases[] = {
      {'a', 200, 100},  // b's rows lie among a's
      {'b', 1, 200},    // a few rows among many
      {'c', 3, 201},    // a new file, its rows after every other locale's
      {'a', 400, 4},    // a's new rows after c's, the other locales' between
  };
  std::time_t time = 1000000;
  for (const Case& c : cases) {
    const fs::path file = locales() / "de" / (std::string(1, c.file) + ".ftl");
    write_file(file, catalogue(c.file, c.messages, "de " + std::to_string(time)));
    set_mtime(file, ++time);
    sync();
    EXPECT_EQ(rows_off_their_change(), c.off_their_change) << c.file << " " << c.messages;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE locale = 'de'"), 404);
}

// A locale whose only file is large has its entry documents given their time while the file is
// still being indexed; the re-ingest then writes the changed, new and lost entries' documents.
// After each edit the locale's documents are those a fresh database makes of the same file, and
// every one of them took this run's time.
TEST_F(DiskSyncTest, ALargeOnlyFileLeavesTheDocumentsAFreshSyncMakes) {
  struct Edit {
    int changed = -1;      // its body and its title change
    int removed = -1;      // the message is gone
    int uncommented = -1;  // its comment is gone
    bool added = false;    // a new message at the end
  };
  auto catalogue = [](const Edit& edit) {
    std::string text;
    for (int m = 0; m < 16000; ++m) {
      if (m == edit.removed) continue;
      const std::string id = std::to_string(m);
      if (m != edit.uncommented) text += "# About message " + id + "\n";
      text += "message-" + id + " = Text " + id + (m == edit.changed ? " changed" : "") + "\n";
      text += "    .title = Title " + id + (m == edit.changed ? " changed" : "") + "\n";
    }
    if (edit.added) text += "added = Added\n    .title = Added title\n";
    return text;
  };
  // The locale's documents by what they say, each with the key of the entry its reference names.
  const std::string documents =
      "SELECT s.doc_type || '|' || s.entry_key || '|' || s.content || '|' || e.entry_key FROM search_documents s "
      "LEFT JOIN entries e ON e.id = CAST(substr(s.source_ref, instr(s.source_ref, ':') + 1) AS INTEGER) "
      "WHERE s.locale = 'de' AND s.doc_type <> 'resource_comment' ORDER BY 1";
  auto fresh_documents = [&]() {
    auto connection = Connection::open_in_memory();
    EXPECT_TRUE(connection.ok());
    auto fresh = init_connection(std::move(*connection), std::nullopt, false);
    EXPECT_TRUE(fresh.ok());
    EXPECT_TRUE(sync_project_from_disk(*fresh, dir_.path(), config_).ok());
    std::vector<std::string> out;
    auto select = fresh->connection().prepare(documents);
    EXPECT_TRUE(select.ok());
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  };
  write_file(locales() / "de.ftl", catalogue({}));
  ASSERT_GT(fs::file_size(locales() / "de.ftl"), kLargeWriteBytes);
  sync();
  const Edit edits[] = {
      {.changed = 5},
      {.changed = 15999, .removed = 100},
      {.uncommented = 7, .added = true},
      {.changed = 0, .removed = 1, .uncommented = 2},
  };
  std::time_t time = 1000000;
  for (const Edit& edit : edits) {
    write_file(locales() / "de.ftl", catalogue(edit));
    set_mtime(locales() / "de.ftl", ++time);
    ASSERT_TRUE(db_->connection().execute("UPDATE search_documents SET updated_at = 1").ok());
    sync();
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE locale = 'de' AND updated_at = 1"), 0)
        << edit.changed;
    const std::vector<std::string> synced = texts(documents);
    EXPECT_EQ(synced.size(), scalar("SELECT count(*) FROM search_documents WHERE locale = 'de' AND doc_type <> "
                                    "'resource_comment'"));
    EXPECT_TRUE(synced == fresh_documents()) << edit.changed;
    EXPECT_EQ(rows_off_their_change(), 0) << edit.changed;
  }
}

TEST_F(DiskSyncTest, NullHashIsReadAgain) {
  write_file(locales() / "en.ftl", "hello = Hello\n");
  sync();
  ASSERT_TRUE(db_->connection().execute("UPDATE source_files SET disk_hash = NULL").ok());
  EXPECT_EQ(counts(sync()), (Counts{1, 1, 1, 1, 0}));
}

TEST(RelativeSourcePath, Table) {
  const fs::path dir = "/p/locales";
  using R = std::pair<std::string, bool>;
  EXPECT_EQ(relative_source_path(dir, "de", "/p/locales/de/app/main.ftl"), (R{"app/main.ftl", false}));
  EXPECT_EQ(relative_source_path(dir, "de", "/p/locales/de.ftl"), (R{"de.ftl", true}));
  EXPECT_EQ(relative_source_path(dir, "de", "/p/locales/de-AT/x.ftl"), (R{"x.ftl", true}));
  EXPECT_EQ(relative_source_path(dir, "de", "/p/locales/de/a\\b.ftl"), (R{"a\\b.ftl", false}));
  EXPECT_EQ(relative_source_path("/p/locales/", "de", "/p/locales/de/m.ftl"), (R{"m.ftl", false}));
}

}  // namespace
}  // namespace lingrove::db
