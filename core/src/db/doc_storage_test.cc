/*
 * Exercises document storage against an in-memory database, checking both the returned values and
 * the rows left behind. Most tests go through `edit`, which loads the document, changes one entry
 * and persists it, so that each call depends on what the previous one stored. `scalar` and `blob`
 * then read single columns with plain SQL, bypassing the code under test. Two tests work on bare
 * CRDT documents without a database, where the order of commits and saves decides which changes a
 * snapshot holds.
 */
#include "db/doc_storage.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/project_rows.h"

namespace lingrove::db {
namespace {

// `db` owns the connection, so a `Connection&` taken from it is good only as long as the fixture
// lives.
struct Fixture {
  TranslationDatabase db;
  std::int64_t project_id = 0;
};

// Each call gives a new, separate database. The project id is not read back: the insert is the
// first into an empty table, so SQLite numbers the row 1. The source format 'fluent' goes with the
// `true` that the tests pass for `source_is_fluent`.
Fixture fixture() {
  auto connection = Connection::open_in_memory();
  auto db = init_connection(std::move(*connection), std::nullopt, false);
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(db->connection()
                  .execute("INSERT INTO projects (canonical_root, name, source_format, source_locale, source_dir, "
                           "created_at, updated_at) VALUES ('/p', 'p', 'fluent', 'en', 'locales', 0, 0)")
                  .ok());
  return Fixture{std::move(*db), 1};
}

// Reads the first column of the first row only. The queries without a WHERE clause rely on the
// test having a single document row.
std::int64_t scalar(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(*s->step());
  return s->column_int(0);
}

std::vector<std::uint8_t> blob(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(*s->step());
  return s->column_blob(0);
}

// Nothing is kept between calls: the document and its count come from the database each time, as
// in a separate sync. Giving the same body twice in a row leaves nothing to commit and returns an
// empty optional.
Result<std::optional<crdt::ChangeHash>> edit(Fixture& f, const std::string& body) {
  auto doc = load_or_create_locale_doc(f.db.connection(), f.project_id, "de", true);
  EXPECT_TRUE(doc.ok()) << doc.error().display();
  EXPECT_TRUE(put_doc_entry(doc->doc, "messages", "k", DocEntry{"main.ftl", body, std::nullopt, {}}).ok());
  return persist_locale_doc_change(f.db.connection(), doc->doc_id, doc->doc, doc->change_count,
                                   f.db.local_person().id, "me", std::string("sync"));
}

TEST(DocStorage, FirstSyncThenNothingToCommit) {
  Fixture f = fixture();
  auto first = edit(f, "Hallo");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  Connection& c = f.db.connection();
  EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM automerge_changes"), 1);
  const auto heads = blob(c, "SELECT heads FROM automerge_docs");
  // The first edit follows directly on the new document, so its change is the only head and the
  // column is just that one hash.
  EXPECT_EQ(heads, std::vector<std::uint8_t>((*first)->begin(), (*first)->end()));
  // The logged bytes are exactly the new change: their hash is the change hash.
  const auto bytes = blob(c, "SELECT change_bytes FROM automerge_changes");
  auto chunk = crdt::read_chunk(bytes);
  ASSERT_TRUE(chunk.chunk);
  // The chunk filling the whole column shows that no second chunk, such as an earlier change,
  // follows it.
  EXPECT_EQ(chunk.chunk->size, bytes.size());
  EXPECT_EQ(chunk.chunk->hash, **first);

  const std::int64_t updated = scalar(c, "SELECT updated_at FROM automerge_docs");
  // The entry already has this body, so there is no change to commit. The checks below show that
  // no row was added and the document row was not written again.
  auto none = edit(f, "Hallo");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM automerge_changes"), 1);
  EXPECT_EQ(scalar(c, "SELECT updated_at FROM automerge_docs"), updated);
}

TEST(DocStorage, SnapshotOnThe64thChangeAndLinearGrowth) {
  Fixture f = fixture();
  Connection& c = f.db.connection();
  std::size_t largest_change = 0;
  // The bodies differ, so each of the 64 rounds commits one change, and all are far too small for
  // the early-snapshot rule. Only the count can bring the snapshot.
  for (int i = 0; i < 64; ++i) {
    auto change = edit(f, "Text " + std::to_string(i));
    ASSERT_TRUE(change.ok() && change->has_value());
    // Round 62 is the 63rd change, the last one that still only raises the count. Round 63 finds
    // 63 stored, writes the snapshot and sets the count to 0.
    if (i == 62) {
      EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 63);
    }
    largest_change = std::max<std::size_t>(largest_change,
                                           blob(c, "SELECT change_bytes FROM automerge_changes ORDER BY id DESC LIMIT 1").size());
  }
  EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 0);
  // The snapshot does not clear the log: all 64 rows are still there.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM automerge_changes"), 64);
  // Every change row holds one change, not the history before it.
  EXPECT_LT(largest_change, 400u);
  auto doc = load_or_create_locale_doc(c, f.project_id, "de", true);
  ASSERT_TRUE(doc.ok());
  auto entries = read_doc_entries(doc->doc, "messages");
  EXPECT_EQ(entries->find("k")->body, "Text 63");
  EXPECT_EQ(blob(c, "SELECT heads FROM automerge_docs"), heads_blob(doc->doc));
}

// The rows logged before the snapshot are taken as its own only when it was saved with the last of
// them; otherwise each is looked up, and one the snapshot lacks is applied (or, when its bytes were
// not read, reported missing so that the caller reads them).
TEST(DocStorage, RowsBeforeTheSnapshotThatItLacksAreApplied) {
  crdt::Document doc;
  std::vector<std::vector<std::uint8_t>> changes;
  std::vector<std::vector<std::uint8_t>> hashes;
  // Each change is saved on its own straight after its commit, which gives one blob per change, as
  // the log holds them. The second builds on the first, so the snapshot taken afterwards has the
  // second as its only head.
  for (const char* value : {"one", "two"}) {
    ASSERT_FALSE(doc.put(crdt::kRoot, value, crdt::ScalarValue(std::string(value))));
    const auto hash = doc.commit();
    ASSERT_TRUE(hash);
    hashes.emplace_back(hash->begin(), hash->end());
    changes.push_back(doc.save_incremental());
  }
  const std::vector<std::uint8_t> snapshot = doc.save();
  // A separate document, so its change depends on nothing in the first one and can be applied
  // before, between or after the other rows.
  crdt::Document other;
  ASSERT_FALSE(other.put(crdt::kRoot, "other", crdt::ScalarValue(std::string("three"))));
  const auto other_hash = other.commit();
  ASSERT_TRUE(other_hash);
  const StoredChangeRow first{hashes[0], changes[0], false};
  const StoredChangeRow second{hashes[1], changes[1], false};
  const StoredChangeRow lacking{{other_hash->begin(), other_hash->end()}, other.save_incremental(), false};
  // The form in which `read_locale_doc` leaves an older row when it defers: the hash without the
  // bytes.
  const StoredChangeRow lacking_unread{lacking.hash, {}, true};

  struct Case {
    const char* name;
    std::vector<StoredChangeRow> rows;
    std::int64_t change_count;
    bool has_other;
    bool missing;
  };
  // The snapshot holds 2 changes. In the first two cases 2 rows count as older and the last of
  // them is its head, so the loop starts after them. In the third, fifth and sixth, 3 older rows
  // exceed the 2 changes, and in the fourth the last older row is no head; there each row is
  // looked up. The lookup skips the rows that are held and finds the lacking one, which is
  // applied, or reported when it has no bytes.
  const std::vector<Case> cases = {
      {"the snapshot's own rows", {first, second}, 0, false, false},
      {"its own rows, then one logged after it", {first, second, lacking}, 1, true, false},
      {"a count that claims a later row", {first, second, lacking}, 0, true, false},
      {"a last row that is not its head", {first, lacking}, 0, true, false},
      {"more rows than it holds changes", {lacking, first, second}, 0, true, false},
      {"a row it lacks, not read", {first, second, lacking_unread}, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredDoc stored;
    stored.snapshot = snapshot;
    stored.change_count = c.change_count;
    stored.changes = c.rows;
    bool missing = false;
    auto loaded = load_stored_doc(stored, &missing);
    // Checked in every case, so a load that succeeds must also leave the flag alone.
    EXPECT_EQ(missing, c.missing);
    if (c.missing) {
      EXPECT_FALSE(loaded.ok());
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    const crdt::Value two = loaded->get(crdt::kRoot, "two");
    EXPECT_NE(two.string(), nullptr);
    // The key exists only in the separate change, so its presence tells whether that row was
    // applied.
    EXPECT_EQ(loaded->get(crdt::kRoot, "other").kind != crdt::Value::Kind::Absent, c.has_other);
  }
}

// A count the system never writes (a damaged or foreign row) must neither overflow nor stop the
// snapshots: it counts as due, so the next change writes a snapshot and starts again from 0.
TEST(DocStorage, StoredChangeCountOutOfRangeWritesASnapshot) {
  struct Case {
    std::int64_t stored;
    std::int64_t after;
    bool snapshot;
  };
  // 62 is the last value that only counts up, to 63. From 63 on, and for every negative value, the
  // stored count reads as 63, so the edit writes a snapshot and leaves 0.
  const Case cases[] = {{0, 1, false},   {62, 63, false},           {63, 0, true},
                        {64, 0, true},   {INT64_MAX, 0, true},      {-1, 0, true},
                        {INT64_MIN, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Fixture f = fixture();
    Connection& conn = f.db.connection();
    ASSERT_TRUE(edit(f, "A").ok());
    // Set by plain SQL, as the storage code does not write such values. One row has been logged,
    // so 0 claims that the snapshot holds "A", which it lacks, and 62 claims more rows than exist;
    // the next edit has to load the document correctly in both cases.
    ASSERT_TRUE(conn.execute("UPDATE automerge_docs SET change_count = " + std::to_string(c.stored)).ok());
    const auto snapshot = blob(conn, "SELECT doc_snapshot FROM automerge_docs");
    auto change = edit(f, "B");
    ASSERT_TRUE(change.ok()) << change.error().display();
    ASSERT_TRUE(change->has_value());
    EXPECT_EQ(scalar(conn, "SELECT change_count FROM automerge_docs"), c.after);
    // A new snapshot holds the edits and so differs from the bytes taken before; without one the
    // column is unchanged.
    EXPECT_EQ(blob(conn, "SELECT doc_snapshot FROM automerge_docs") != snapshot, c.snapshot);
    auto doc = load_or_create_locale_doc(conn, f.project_id, "de", true);
    ASSERT_TRUE(doc.ok());
    EXPECT_GE(doc->change_count, 0);
    EXPECT_LE(doc->change_count, kChangesPerSnapshot);
    // Whether "B" ended up in the snapshot or only in the log, the load must give it.
    EXPECT_EQ(read_doc_entries(doc->doc, "messages")->find("k")->body, "B");
  }
  // A caller's count past the range is taken the same way.
  EXPECT_TRUE(snapshot_due(stored_change_count(INT64_MAX)));
  EXPECT_EQ(stored_change_count(7), 7);
}

// A first import, or any change bigger than what the snapshot holds, is followed by a snapshot
// of the content, and loading then decodes the snapshot without replaying that change; small
// edits keep counting towards the 64th.
TEST(DocStorage, ALargeChangeIsFollowedByASnapshot) {
  Fixture f = fixture();
  Connection& c = f.db.connection();
  // 98,304 characters, one and a half times the limit of 65,536. Split over 40 entries this is
  // 2,457 each, 98,280 in one commit.
  const std::string large(3 * kEarlySnapshotChangeBytes / 2, 'x');
  auto doc = load_or_create_locale_doc(c, f.project_id, "de", true);
  ASSERT_TRUE(doc.ok());
  // The size of the snapshot written when the document was created, for comparison after the
  // import.
  const std::int64_t empty_snapshot = scalar(c, "SELECT length(doc_snapshot) FROM automerge_docs");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(put_doc_entry(doc->doc, "messages", "k" + std::to_string(i),
                              DocEntry{"main.ftl", large.substr(0, large.size() / 40), std::nullopt, {}})
                    .ok());
  }
  auto first = persist_locale_doc_change(c, doc->doc_id, doc->doc, doc->change_count, std::nullopt, "import",
                                         std::string("import"));
  ASSERT_TRUE(first.ok() && first->has_value());
  // The count was 0 before the import, so the 64th-change rule was not due. Finding 0 here and not
  // 1 shows that the size rule wrote the snapshot.
  EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 0);
  EXPECT_GT(scalar(c, "SELECT length(doc_snapshot) FROM automerge_docs"), empty_snapshot);
  EXPECT_EQ(blob(c, "SELECT heads FROM automerge_docs"), heads_blob(doc->doc));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM automerge_changes"), 1);

  // Small edits on top count again from 0 and replay on load.
  ASSERT_TRUE(edit(f, "small").ok());
  EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 1);
  auto stored = read_locale_doc(c, f.project_id, "de");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->changes.size(), 2u);
  const StoredDocSize size = (*stored)->size();
  // With a count of 1 only the last row is summed; the large import before it is in the snapshot
  // and adds nothing.
  EXPECT_EQ(size.recent_change_bytes, (*stored)->changes[1].bytes.size());
  EXPECT_FALSE(snapshot_due(1, size, 100));
  // Adding the larger of the two limits to the bytes already logged passes both of them strictly,
  // while the 100 bytes above stay below the 65,536.
  EXPECT_TRUE(snapshot_due(1, size, std::max(size.snapshot_bytes, kEarlySnapshotChangeBytes)));

  // The large change row is held by the snapshot: a load with its bytes made unreadable still
  // gives the whole document.
  ASSERT_TRUE(c.execute("UPDATE automerge_changes SET change_bytes = x'00' WHERE id = 1").ok());
  // Two rows and a count of 1 make the import the only older row, and its hash is the snapshot's
  // head. The loop therefore starts at the second row and never decodes the overwritten bytes.
  auto loaded = load_or_create_locale_doc(c, f.project_id, "de", true);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  auto entries = read_doc_entries(loaded->doc, "messages");
  // The 40 imported entries and "k".
  EXPECT_EQ(entries->size(), 41u);
  EXPECT_EQ(entries->find("k")->body, "small");
}

TEST(DocStorage, RepeatedChangeIsIgnoredYetCountsAdvance) {
  Fixture f = fixture();
  Connection& c = f.db.connection();
  auto doc = load_or_create_locale_doc(c, f.project_id, "de", true);
  ASSERT_TRUE(put_doc_entry(doc->doc, "messages", "k", DocEntry{"main.ftl", "A", std::nullopt, {}}).ok());
  // Committed but not logged, so the row for it can be inserted by hand below, with empty bytes.
  auto change = commit_doc_change(doc->doc, std::nullopt);
  ASSERT_TRUE(change);
  ASSERT_TRUE(c.execute("INSERT INTO automerge_changes (doc_id, change_hash, change_bytes, actor_id, created_at) "
                        "VALUES (1, x'" + hex_lower(change->change_hash) + "', x'', 'x', 0)")
                  .ok());
  ASSERT_TRUE(put_doc_entry(doc->doc, "messages", "k", DocEntry{"main.ftl", "B", std::nullopt, {}}).ok());
  auto logged = persist_locale_doc_change(c, doc->doc_id, doc->doc, 5, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(logged.ok());
  // The new count comes from the 5 passed in, plus 1, and not from the 0 in the document row or
  // from the number of change rows.
  EXPECT_EQ(scalar(c, "SELECT change_count FROM automerge_docs"), 6);
}

TEST(DocStorage, RejectedBlobFailsAndChangesNothing) {
  Fixture f = fixture();
  Connection& c = f.db.connection();
  ASSERT_TRUE(edit(f, "A").ok());
  // The count stays at 1 while there are now two rows, so this one is taken as logged after the
  // snapshot and its bytes go to the library, which refuses them. The row of "A" is applied before
  // it, so the load fails partway.
  ASSERT_TRUE(c.execute("INSERT INTO automerge_changes (doc_id, change_hash, change_bytes, actor_id, created_at) "
                        "VALUES (1, x'00', x'856f4a830000000001', 'x', 0)")
                  .ok());
  const auto before = blob(c, "SELECT doc_snapshot FROM automerge_docs");
  auto doc = load_or_create_locale_doc(c, f.project_id, "de", true);
  ASSERT_FALSE(doc.ok());
  // Finding the text at position 0 makes this a test of the prefix, leaving the library's own
  // wording open.
  EXPECT_EQ(doc.error().display().rfind("storage error: automerge error: ", 0), 0u) << doc.error().display();
  EXPECT_NE(doc.error().display().find("locale 'de'"), std::string::npos);
  EXPECT_EQ(blob(c, "SELECT doc_snapshot FROM automerge_docs"), before);
  // The load fails inside an open transaction; if that were left open, it would still hold the
  // connection after the error.
  EXPECT_FALSE(c.in_transaction());
}

TEST(DocStorage, HeadsBlobAndHex) {
  crdt::Document a;
  ASSERT_FALSE(a.put(crdt::kRoot, "x", std::int64_t{1}));
  const auto base = a.save();
  // Both documents change "x" from the same saved state, and neither change knows of the other.
  // Once `a` has loaded the change of `b` it has two heads, 32 bytes each.
  auto b = std::get<crdt::Document>(crdt::Document::load(base));
  ASSERT_FALSE(a.put(crdt::kRoot, "x", std::int64_t{2}));
  ASSERT_FALSE(b.put(crdt::kRoot, "x", std::int64_t{3}));
  b.commit();
  ASSERT_FALSE(a.load_incremental(b.save_incremental()));
  const auto heads = heads_blob(a);
  ASSERT_EQ(heads.size(), 64u);
  EXPECT_LT(std::vector<std::uint8_t>(heads.begin(), heads.begin() + 32),
            std::vector<std::uint8_t>(heads.begin() + 32, heads.end()));
  // 171 is ab and 16 is 10 in hexadecimal; the 0 shows that each byte gives two digits, with a
  // leading zero where needed.
  const std::uint8_t bytes[] = {0, 171, 16};
  EXPECT_EQ(hex_lower(bytes), "00ab10");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace lingrove::db
