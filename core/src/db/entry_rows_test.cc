/*
 * Drives the entry rows and search documents through an in-memory SQLite database and checks what
 * is stored with plain SQL. Most tests index a short Fluent text, hand it to
 * `replace_file_entries` for one of two source files, then ingest again and compare row ids,
 * columns, documents or times. Temporary triggers count rewrites that the final rows would not
 * show, and setting `updated_at` to 1 beforehand makes a later touch visible. The last two tests
 * skip ingestion and write search documents directly, singly and through `SearchDocBatch`.
 */
#include "db/entry_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/config_test_support.h"
#include "db/indexing.h"
#include "db/project_rows.h"

namespace lingrove::db {
namespace {

using lingrove::testing::TempDir;

// Both files belong to one project and one locale, `en`, so neither is its locale's only file. A
// test of the only-file path first has to delete the row of `file_b_`. A fatal assertion in
// `SetUp` keeps the test body from running, so tests use `db_` and the ids without checking them.
class EntryRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    auto opened = init_connection(std::move(*connection), std::nullopt, false);
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(*opened));
    LingroveConfig config;
    config.project.name = "app";
    config.project.source_locale = "en";
    config.project.locales = {"en"};
    config.project.source_format = SourceFormat::Fluent;
    auto project = upsert_project_row(*db_, dir_.path(), config);
    ASSERT_TRUE(project.ok());
    project_id_ = project->id;
    file_a_ = add_file("a.ftl");
    file_b_ = add_file("b.ftl");
  }

  // The file row exists only in the database; nothing is written under `dir_`. The id comes from
  // the RETURNING row, so it has to be read after `step` and before the statement is run on.
  std::int64_t add_file(const std::string& rel_path) {
    auto insert = conn().prepare(
        "INSERT INTO source_files (project_id, locale, rel_path, updated_at) VALUES (?1, 'en', ?2, 0) RETURNING id");
    EXPECT_TRUE(insert.ok());
    insert->bind(1, project_id_).bind(2, rel_path);
    EXPECT_TRUE(*insert->step());
    const std::int64_t id = insert->column_int(0);
    EXPECT_TRUE(insert->run().ok());
    return id;
  }

  Connection& conn() { return db_->connection(); }

  // The text is indexed under the path `a.ftl` even when `file_b_` is passed: only `file_id`
  // decides which file owns the rows. No change hash is given, so tests about hashes call
  // `replace_file_entries` themselves. A failed write is recorded as a test failure and returned
  // as 0, which is also what an empty text gives.
  std::uint64_t ingest(std::int64_t file_id, std::string_view text) {
    const IndexedFile file = index_source_file(SourceFormat::Fluent, "en", "a.ftl", text);
    auto written = replace_file_entries(conn(), project_id_, "en", file_id, file, std::nullopt);
    EXPECT_TRUE(written.ok()) << written.error().display();
    return written.ok() ? *written : 0;
  }

  // Keyed by `entry_key` alone: a message and a term of the same key would fall together, and the
  // higher id would win because the rows come in id order. Tests that mix the two kinds build a
  // map with the kind in its key.
  std::map<std::string, std::int64_t> entry_ids() {
    std::map<std::string, std::int64_t> ids;
    auto select = conn().prepare("SELECT entry_key, id FROM entries ORDER BY id");
    while (*select->step()) ids[select->column_text(0)] = select->column_int(1);
    return ids;
  }

  // "doc_type source_ref entry_key content", sorted.
  std::vector<std::string> docs() {
    std::vector<std::string> out;
    auto select = conn().prepare(
        "SELECT doc_type || ' ' || source_ref || ' ' || entry_key || ' ' || content FROM search_documents "
        "ORDER BY doc_type, source_ref");
    while (*select->step()) out.push_back(select->column_text(0));
    // SQL orders by two columns, this by the whole joined line, byte by byte, which is the order
    // the expected lists are written in. The ids inside the lines take part as text, so 10 would
    // sort before 9.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Reads the first column of the first row only. A count always yields a row; any other query
  // must match at least one, or the expectation on `step` fails.
  std::int64_t scalar(const std::string& sql) {
    auto select = conn().prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    EXPECT_TRUE(*select->step());
    return select->column_int(0);
  }

  TempDir dir_;
  std::optional<TranslationDatabase> db_;
  std::int64_t project_id_ = 0;
  std::int64_t file_a_ = 0;
  std::int64_t file_b_ = 0;
};

// The 3 counts entries, not documents: they give six documents. `login` has attributes but no
// value of its own, so it has an attribute document and no message document, and its hint is
// stored trimmed, as `Email`.
TEST_F(EntryRowsTest, DocumentsFollowEntriesAcrossReingests) {
  EXPECT_EQ(ingest(file_a_, "# About\nmenu = Menu\n    .title = Main menu\n    .aria = Nav\nlogin =\n    .hint =  Email  \n"
                            "other = Other\n"),
            3u);
  const auto ids = entry_ids();
  const std::string menu = std::to_string(ids.at("menu"));
  const std::string login = std::to_string(ids.at("login"));
  const std::string other = std::to_string(ids.at("other"));
  EXPECT_EQ(docs(), (std::vector<std::string>{
                        "attribute attr:" + menu + ":aria menu.aria Nav",
                        "attribute attr:" + menu + ":title menu.title Main menu",
                        "attribute attr:" + login + ":hint login.hint Email",
                        "comment comment:" + menu + " menu About",
                        "message entry:" + menu + " menu Menu",
                        "message entry:" + other + " other Other",
                    }));

  // One message changed, a comment and an attribute lost, one message removed.
  EXPECT_EQ(ingest(file_a_, "menu = Menu\n    .title = Main menu\nlogin =\n    .hint = E-mail\n"), 2u);
  // Comparing the whole map checks two things at once: `menu` and `login` keep their row ids, and
  // the row of `other` is gone.
  EXPECT_EQ(entry_ids(), (std::map<std::string, std::int64_t>{{"login", ids.at("login")}, {"menu", ids.at("menu")}}));
  EXPECT_EQ(docs(), (std::vector<std::string>{
                        "attribute attr:" + menu + ":title menu.title Main menu",
                        "attribute attr:" + login + ":hint login.hint E-mail",
                        "message entry:" + menu + " menu Menu",
                    }));
  // The full-text index is queried apart from the table because triggers maintain it: a lost
  // document could leave its terms behind. `Oth` has three characters, the shortest text a trigram
  // index can match, so the 0 comes from the removal and not from a query too short to find
  // anything.
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'Main'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'Oth'"), 0);
  // FTS5 takes an insert into the column named after the table as a command. This one checks the
  // index's internal structure and makes the statement fail if it is inconsistent.
  EXPECT_TRUE(conn().execute("INSERT INTO search_index_fts (search_index_fts) VALUES ('integrity-check')").ok());
}

TEST_F(EntryRowsTest, UnchangedDocumentsAreOnlyTouched) {
  ingest(file_a_, "m = Hello\n");
  // SQLite fires an UPDATE OF trigger when the column is named in the SET list, even if the value
  // stays the same. A count of 0 therefore shows that `content` was not assigned at all, which is
  // stronger than finding it equal afterwards.
  ASSERT_TRUE(conn().execute("CREATE TEMP TABLE fired (n INTEGER); CREATE TEMP TRIGGER count_updates AFTER UPDATE OF "
                             "content ON search_documents BEGIN INSERT INTO fired VALUES (1); END;")
                  .ok());
  // Any real time is greater than 1, so the check does not depend on two ingests falling into
  // different clock ticks. This update names only `updated_at` and so does not fire the counting
  // trigger.
  ASSERT_TRUE(conn().execute("UPDATE search_documents SET updated_at = 1").ok());
  ingest(file_a_, "m = Hello\n");
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.fired"), 0);
  EXPECT_GT(scalar("SELECT updated_at FROM search_documents"), 1);
  ingest(file_a_, "m = Hello there\n");
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.fired"), 1);

  // The same when the file is the only one of its locale; a document of another locale stays.
  ASSERT_TRUE(conn().execute("DELETE FROM source_files WHERE id = " + std::to_string(file_b_)).ok());
  // No entry 999 is needed: a search document is written by its `source_ref` alone. Its type is
  // the same as that of the touched document, so only the locale can keep it at time 1.
  ASSERT_TRUE(upsert_search_doc(conn(), project_id_, "de", SearchDocType::Message, "x", "entry:999", "Other").ok());
  ASSERT_TRUE(conn().execute("UPDATE search_documents SET updated_at = 1").ok());
  ingest(file_a_, "m = Hello there\n");
  // The counter is never reset: this 1 is the firing from the earlier change to `Hello there`, so
  // the last ingest added none.
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.fired"), 1);
  EXPECT_GT(scalar("SELECT updated_at FROM search_documents WHERE locale = 'en'"), 1);
  EXPECT_EQ(scalar("SELECT updated_at FROM search_documents WHERE locale = 'de'"), 1);
}

// Re-ingesting a file rewrites only the rows whose columns changed; every row of the file still
// carries the new change hash and time afterwards, and a key the file repeats ends with its
// last entry, as row-by-row upserts leave it.
TEST_F(EntryRowsTest, UnchangedRowsTakeOnlyTheNewChangeHash) {
  // The mark is the first byte of an otherwise zero hash, so it shows as the first two hex digits:
  // 0x02 is found by `LIKE '02%'`. A fatal assertion inside a lambda leaves only the lambda; the
  // test goes on after it.
  auto with_hash = [&](std::string_view text, std::uint8_t mark) {
    const IndexedFile file = index_source_file(SourceFormat::Fluent, "en", "a.ftl", text);
    crdt::ChangeHash hash{};
    hash[0] = mark;
    ASSERT_TRUE(replace_file_entries(conn(), project_id_, "en", file_a_, file, hash).ok());
  };
  with_hash("a = One\nb = Two\n# Note\nc = Three\n    .title = T\n", 0x01);
  ASSERT_TRUE(conn().execute("UPDATE entries SET updated_at = 1").ok());
  ASSERT_TRUE(conn().execute("CREATE TEMP TABLE rewritten (key TEXT); CREATE TEMP TRIGGER count_rewrites AFTER UPDATE "
                             "OF raw_body ON entries BEGIN INSERT INTO rewritten VALUES (new.entry_key); END;")
                  .ok());
  // Only the body of `b` differs from the first text. The trigger should then log one key, while
  // all three rows carry the mark 02 and a time above 1.
  with_hash("a = One\nb = Two changed\n# Note\nc = Three\n    .title = T\n", 0x02);
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.rewritten"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.rewritten WHERE key = 'b'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE hex(last_change_hash) LIKE '02%' AND updated_at > 1"), 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE entry_key = 'c' AND comment = 'Note' AND "
                   "attributes_json = '{\"title\":\"T\"}'"),
            1);

  // The first "a" changes the row, the second brings back what was stored: the second wins.
  with_hash("a = Other\na = One\nb = Two changed\n# Note\nc = Three\n    .title = T\n", 0x03);
  // The stored body is `One`, so the second `a` looks unchanged when compared with the row as it
  // was before the ingest. Skipping it for that reason would leave `Other` from the first `a` in
  // place.
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE entry_key = 'a' AND raw_body = 'One'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE hex(last_change_hash) LIKE '03%'"), 3);
  // Without a change hash the rows get none, changed or not.
  const IndexedFile same = index_source_file(SourceFormat::Fluent, "en", "a.ftl", "a = One\nb = Two changed\n");
  // This text also drops `c`. The row is deleted, so the 2 below covers the whole table: `a` and
  // `b`, whose columns are the same as before, lose the mark 03 as well.
  ASSERT_TRUE(replace_file_entries(conn(), project_id_, "en", file_a_, same, std::nullopt).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE last_change_hash IS NULL"), 2);
}

// A re-ingest finds each entry's row by its key whether or not the file still lists its entries
// in the order of their rows: the rows come out as a fresh ingest of the new text writes them,
// and every key the file kept keeps its row id.
TEST_F(EntryRowsTest, ReingestFindsRowsWhateverTheOrder) {
  const std::string first = "a = One\nb = Two\n# Note\nc = Three\n    .title = T\n-t = Term\n";
  struct Case {
    std::string_view name;
    std::string second;
  };
  // The first case keeps the keys one for one; each of the others breaks that in its own way. The
  // reordered, same-key and renamed cases still have four entries, as `first` does, so comparing
  // counts could not tell them apart. The repeated key makes five entries and the missing one
  // three.
  const std::vector<Case> cases = {
      {"same keys in the same order, one body changed", "a = One\nb = Two!\n# Note\nc = Three\n    .title = T\n-t = Term\n"},
      {"same keys, reordered", "c = Three\n    .title = T\n-t = Term\nb = Two\na = One\n"},
      {"a message and a term of the same key", "a = One\nb = Two\nc = Three\n-a = Term a\n"},
      {"one key renamed in place", "a = One\nbb = Two\n# Note\nc = Three\n    .title = T\n-t = Term\n"},
      {"one key repeated", "a = One\nb = Two\nb = Two again\nc = Three\n-t = Term\n"},
      {"one key fewer", "a = One\nc = Three\n    .title = T\n-t = Term\n"},
  };
  // Row ids are left out because a fresh ingest and a re-ingest number their rows differently.
  // `comment` needs the coalesce: in SQL, joining a NULL makes the whole line NULL.
  auto rows = [&] {
    std::vector<std::string> out;
    auto select = conn().prepare(
        "SELECT entry_kind || ' ' || entry_key || ' ' || raw_body || ' ' || attributes_json || ' ' || "
        "coalesce(comment, '-') || ' ' || preview || ' ' || semantic_hash || ' ' || hex(ir_postcard) FROM entries "
        "ORDER BY entry_kind, entry_key");
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  };
  // `source_ref` is left out for the same reason: it contains the row id.
  auto docs_by_key = [&] {
    std::vector<std::string> out;
    auto select = conn().prepare(
        "SELECT doc_type || ' ' || entry_key || ' ' || content FROM search_documents ORDER BY 1");
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  };
  auto clear = [&] { ASSERT_TRUE(conn().execute("DELETE FROM entries; DELETE FROM search_documents").ok()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    ingest(file_a_, c.second);
    const auto fresh_rows = rows();
    const auto fresh_docs = docs_by_key();

    clear();
    ingest(file_a_, first);
    std::map<std::string, std::int64_t> before;
    {
      // The kind is part of the key so that the new term `a` is not mistaken for the message `a`,
      // whose id it must not share. The block ends the select before the next ingest writes to the
      // table it reads.
      auto select = conn().prepare("SELECT entry_kind || ' ' || entry_key, id FROM entries");
      while (*select->step()) before[select->column_text(0)] = select->column_int(1);
    }
    ingest(file_a_, c.second);
    EXPECT_EQ(rows(), fresh_rows);
    EXPECT_EQ(docs_by_key(), fresh_docs);
    auto select = conn().prepare("SELECT entry_kind || ' ' || entry_key, id FROM entries");
    while (*select->step()) {
      const auto kept = before.find(select->column_text(0));
      // Keys that `first` did not have are passed over, such as `bb` in the renamed case; `a`, `c`
      // and the term `t` are compared there.
      if (kept != before.end()) {
        EXPECT_EQ(select->column_int(1), kept->second) << kept->first;
      }
    }
  }
}

// Re-ingesting the only file of a locale touches every entry, comment and attribute document of
// that locale, whether they lie together or scattered among other locales' documents, and no
// other document.
TEST_F(EntryRowsTest, OnlyFileTouchesItsLocaleDocumentsWhereverTheyLie) {
  ASSERT_TRUE(conn().execute("DELETE FROM source_files WHERE id = " + std::to_string(file_b_)).ok());
  const std::string text = "# Note\na = One\n    .title = T\nb = Two\n";
  const std::string grown = text + "c = Three\n";
  // With 0 the locale's documents lie next to each other; with 400 a run of `de` documents
  // separates the one of `c` from the rest. The refs start at 100000 to stay clear of the ids of
  // real entries.
  for (const int others : {0, 400}) {
    SCOPED_TRACE(others);
    ASSERT_TRUE(conn().execute("DELETE FROM entries; DELETE FROM search_documents").ok());
    ingest(file_a_, text);
    for (int i = 0; i < others; ++i) {
      ASSERT_TRUE(upsert_search_doc(conn(), project_id_, "de", SearchDocType::Message, "x",
                                    "entry:" + std::to_string(100000 + i), "Other")
                      .ok());
    }
    // This document shares the locale but belongs to no entry, so it must keep its old time. It is
    // the extra one in `others + 1` below.
    ASSERT_TRUE(upsert_search_doc(conn(), project_id_, "en", SearchDocType::ResourceComment, "", "file_rc:1", "R").ok());
    ingest(file_a_, grown);  // c's document comes after the others
    ASSERT_TRUE(conn().execute("UPDATE search_documents SET updated_at = 1").ok());
    ingest(file_a_, grown);
    // The five are the comment and message of `a`, its `title` attribute, and the messages of `b`
    // and `c`. The second count, 1 or 401, shows that nothing else was touched.
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE locale = 'en' AND doc_type <> 'resource_comment' "
                     "AND updated_at > 1"),
              5);
    EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE updated_at = 1"), others + 1);
  }
}

TEST_F(EntryRowsTest, MovedEntryKeepsItsRowWhenTheNewFileComesFirst) {
  ingest(file_a_, "m = Hello\n");
  const std::int64_t id = entry_ids().at("m");
  ingest(file_b_, "m = Hello\n");
  // The two files share a locale, so the same key means the same row: ingesting `file_b_` takes
  // the row over by changing its `file_id`. The later empty ingest of `file_a_` must delete by
  // owner and not by key, or it would remove a row that is no longer its own.
  EXPECT_EQ(entry_ids().at("m"), id);
  EXPECT_EQ(scalar("SELECT file_id FROM entries"), file_b_);
  // The old file no longer has it: nothing of b's row goes.
  ingest(file_a_, "");
  EXPECT_EQ(entry_ids().at("m"), id);

  // Old file first: the row goes and the new file makes a fresh one.
  ingest(file_b_, "");
  ingest(file_a_, "n = x\n");
  const std::int64_t n = entry_ids().at("n");
  ingest(file_a_, "");
  ingest(file_b_, "n = x\n");
  // The table is empty before this ingest, and a plain SQLite rowid would start again at 1. The
  // strict comparison therefore also requires that the id of a deleted entry is not given out
  // again, which matters because `source_ref` values contain it.
  EXPECT_GT(entry_ids().at("n"), n);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_documents"), 1);
}

TEST_F(EntryRowsTest, RowColumns) {
  const IndexedFile file = index_source_file(SourceFormat::Fluent, "en", "a.ftl", "-brand = Acme\nm = { $x\n");
  crdt::ChangeHash hash{};
  hash[0] = 0xAB;
  ASSERT_TRUE(replace_file_entries(conn(), project_id_, "en", file_a_, file, hash).ok());
  // The term is stored without its leading dash, and the unclosed placeable in the next message
  // leaves its diagnostics an empty list. `AB00` checks the first two bytes of the hash, so the
  // blob starts at the right place and keeps its zeros.
  EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE entry_kind = 'term' AND entry_key = 'brand' AND "
                   "attributes_json = '{}' AND diagnostics_json = '[]' AND ir_postcard IS NOT NULL AND "
                   "hex(last_change_hash) LIKE 'AB00%'"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM search_documents WHERE doc_type = 'term' AND entry_key = 'brand'"), 1);
}

// The rows as read, moved, still hold every column as stored, across many rows and values larger
// than the reader's first blocks.
TEST_F(EntryRowsTest, ReadRowsHoldTheStoredColumns) {
  // Bodies run from 40 to 129 characters, so values of changing length fill the blocks, and the
  // 3000-character term at the end is one long value among short ones. Together they make 3001
  // rows.
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "# note " + std::to_string(i) + "\nm" + std::to_string(i) + " = " + std::string(40 + i % 90, 'x') +
            "\n    .title = T" + std::to_string(i) + "\n";
  }
  text += "-brand = " + std::string(3000, 'b') + "\n";
  ingest(file_a_, text);
  auto read = read_file_entry_rows(conn(), project_id_, "en", file_a_);
  ASSERT_TRUE(read.ok());
  // The views have to survive this move, since every comparison below reads through them.
  const StoredEntryRows rows = std::move(*read);
  ASSERT_EQ(rows.size(), 3001u);
  auto select = conn().prepare(
      "SELECT id, entry_kind, entry_key, raw_body, attributes_json, comment, semantic_hash, preview, is_empty, "
      "ir_postcard, diagnostics_json FROM entries WHERE file_id = ?1 ORDER BY id");
  ASSERT_TRUE(select.ok());
  select->bind(1, file_a_);
  // Matching by id avoids relying on the order in which the rows were read. The pointers stay
  // valid because `rows` is const and no longer grows.
  std::map<std::int64_t, const StoredEntryRow*> by_id;
  for (const StoredEntryRow& row : rows) by_id[row.id] = &row;
  std::size_t seen = 0;
  while (*select->step()) {
    ++seen;
    const StoredEntryRow& row = *by_id.at(select->column_int(0));
    EXPECT_EQ(row.kind, select->column_text(1));
    EXPECT_EQ(row.key, select->column_text(2));
    EXPECT_EQ(row.raw_body, select->column_text(3));
    EXPECT_EQ(row.attributes_json, select->column_text(4));
    EXPECT_EQ(row.comment, select->column_optional_text(5));
    EXPECT_EQ(row.semantic_hash, select->column_int(6));
    EXPECT_EQ(row.preview, select->column_text(7));
    EXPECT_EQ(row.is_empty, select->column_int(8));
    ASSERT_TRUE(row.ir_postcard.has_value());
    const std::vector<std::uint8_t> postcard = select->column_blob(9);
    EXPECT_TRUE(std::ranges::equal(*row.ir_postcard, postcard)) << row.key;
    EXPECT_EQ(row.diagnostics_json, select->column_text(10));
  }
  // With the size check above, this closes the comparison both ways: `at` throws for a stored row
  // that was not read, and equal counts leave no read row without a stored one.
  EXPECT_EQ(seen, 3001u);
}

// A stored value that differs from the entry's only as empty against absent is not taken as
// unchanged: the re-ingest rewrites the row to the entry's own.
TEST_F(EntryRowsTest, EmptyAndAbsentValuesDiffer) {
  struct Case {
    const char* name;
    const char* source;
    const char* tamper;  // SQL that makes the stored row differ
    const char* check;   // holds once the row is written again
  };
  const Case cases[] = {
      {"absent comment stored empty", "m = Hi\n", "UPDATE entries SET comment = ''", "comment IS NULL"},
      {"empty comment stored absent", "#\nm = Hi\n", "UPDATE entries SET comment = NULL", "comment IS NOT NULL"},
      {"model stored empty", "m = Hi\n", "UPDATE entries SET ir_postcard = x''", "length(ir_postcard) > 0"},
      {"model stored absent", "m = Hi\n", "UPDATE entries SET ir_postcard = NULL", "ir_postcard IS NOT NULL"},
  };
  // Each check is evaluated three times and must give 1, 0, 1: true after the first ingest, false
  // once the value is tampered with, true after the second. The middle step proves that the
  // tampering took effect; without it a case could pass with nothing to repair. `length(NULL)` is
  // NULL, so that check also rejects an absent model.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().execute("DELETE FROM entries").ok());
    ingest(file_a_, c.source);
    ASSERT_EQ(scalar("SELECT count(*) FROM entries WHERE " + std::string(c.check)), 1);
    ASSERT_TRUE(conn().execute(c.tamper).ok());
    ASSERT_EQ(scalar("SELECT count(*) FROM entries WHERE " + std::string(c.check)), 0);
    ingest(file_a_, c.source);
    EXPECT_EQ(scalar("SELECT count(*) FROM entries WHERE " + std::string(c.check)), 1);
  }
}

TEST_F(EntryRowsTest, SingleDocumentUpsertAndDelete) {
  ASSERT_TRUE(upsert_search_doc(conn(), project_id_, "en", SearchDocType::ResourceComment, "", "file_rc:1", "  x  ").ok());
  // The two spaces are the separators on either side of the empty entry key, not leftovers of the
  // content, which was trimmed to `x`.
  EXPECT_EQ(docs(), std::vector<std::string>{"resource_comment file_rc:1  x"});
  ASSERT_TRUE(upsert_search_doc(conn(), project_id_, "en", SearchDocType::ResourceComment, "", "file_rc:1", " \n").ok());
  EXPECT_TRUE(docs().empty());
  // Deleting a document that does not exist succeeds, so callers need not look for it first.
  EXPECT_TRUE(delete_search_doc(conn(), project_id_, SearchDocType::Comment, "comment:99").ok());
}

TEST_F(EntryRowsTest, BatchStoresTextsAsGiven) {
  struct Case {
    const char* name;
    std::string key;
    std::string content;
    std::string stored;
  };
  // Trimming affects only the ends of the content; the inner tab, line break and control character
  // must come back unchanged. In `\x01y` the escape ends at `y` because that is not a hex digit; a
  // letter from a to f there would become part of it.
  const Case cases[] = {
      {"quotes and backslashes", "k\"\\", "say \"hi\" \\ there", "say \"hi\" \\ there"},
      {"non-ASCII, trimmed", "schl\u00fcssel", "  \u65e5\u672c\u8a9e \U0001F600  ", "\u65e5\u672c\u8a9e \U0001F600"},
      {"inner white space, empty key", "", "a\tb\nc", "a\tb\nc"},
      {"control character", "k", "x\x01y", "x\x01y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchDocBatch batch;
    {
      // The batch keeps its own copies: the caller's texts are gone before it is written.
      std::string key = c.key, ref = "entry:1", content = c.content;
      batch.upsert(SearchDocType::Message, key, ref, content);
    }
    ASSERT_TRUE(batch.write(conn(), project_id_, "en").ok());
    auto select = conn().prepare("SELECT entry_key, content FROM search_documents WHERE source_ref = 'entry:1'");
    ASSERT_TRUE(select.ok());
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->column_text(0), c.key);
    EXPECT_EQ(select->column_text(1), c.stored);
    // The cases share the ref `entry:1`, so each has to start from an empty table to show an
    // insert and not an update of the previous case's document.
    ASSERT_TRUE(conn().execute("DELETE FROM search_documents").ok());
  }
}

TEST_F(EntryRowsTest, BatchAppliesItsRowsInOrderAndCanBeReused) {
  SearchDocBatch batch;
  batch.upsert(SearchDocType::Comment, "b", "comment:2", "gone soon");
  ASSERT_TRUE(batch.write(conn(), project_id_, "en").ok());
  // `write` runs the deletes before the upserts whatever the order of the calls, so the order that
  // counts here is between the two upserts of `comment:1`, where the later one wins. The removed
  // refs are different ones: `comment:2`, stored by the first write, and `comment:3`, which never
  // existed.
  batch.upsert(SearchDocType::Comment, "a", "comment:1", "first");
  batch.upsert(SearchDocType::Comment, "a", "comment:1", "second");
  batch.remove(SearchDocType::Comment, "comment:2");
  batch.remove(SearchDocType::Comment, "comment:3");  // not there: nothing to do
  ASSERT_TRUE(batch.write(conn(), project_id_, "en").ok());
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(docs(), std::vector<std::string>{"comment comment:1 a second"});
  batch.upsert(SearchDocType::Attribute, "a.title", "attr:1:title", "T");
  ASSERT_TRUE(batch.write(conn(), project_id_, "en").ok());
  // Exactly one new document appears, so the rows of the earlier write were not applied a second
  // time and the batch holds only what was added since.
  EXPECT_EQ(docs(), (std::vector<std::string>{"attribute attr:1:title a.title T", "comment comment:1 a second"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'second'"), 1);
}

}  // namespace
}  // namespace lingrove::db
