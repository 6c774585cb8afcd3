/*
 * Exercises glossary documents from two sides. Some tests build a document in memory and read its
 * keys back through the document's own calls; the others go through create_glossary and the term
 * upserts, or store change rows directly, and look at the tables with SQL. Those that follow
 * change_count watch it rise with the logged changes and drop to 0 when a snapshot is written,
 * then load the document again to show that no term was lost. Each database holds a single
 * glossary, so the queries need no filter on its id.
 */
#include "glossary/glossary_doc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glossary/glossary_store.h"
#include "glossary/glossary_test_support.h"

namespace lingrove::glossary {
namespace {

using db::crdt::kRoot;
using testing::memory_database;
using testing::scalar;

TEST(GlossaryDoc, ANewDocumentHoldsTheEightRootKeys) {
  auto doc = write_glossary_doc("UI", GlossaryKind::Forbidden, "en", std::nullopt, true, std::nullopt);
  ASSERT_TRUE(doc.ok());
  // keys() gives the names sorted, not in the order they were made, and the comparison is of whole
  // vectors, so a new root key has to go in at its sorted place.
  EXPECT_EQ(doc->keys(kRoot), (std::vector<std::string>{"description", "is_global", "kind", "name", "schema_version",
                                                         "source_locale", "terms", "workspace_root"}));
  // std::get throws when the variant holds another type, so this also pins the number as unsigned.
  EXPECT_EQ(std::get<std::uint64_t>(doc->get(kRoot, "schema_version").scalar), 1u);
  // The name is a text object, reached through its object id, while `kind` below is a plain string
  // scalar.
  EXPECT_EQ(doc->text(doc->get(kRoot, "name").object), "UI");
  EXPECT_EQ(std::get<std::string>(doc->get(kRoot, "kind").scalar), "forbidden");
  EXPECT_TRUE(doc->get(kRoot, "description").is_null());
  EXPECT_TRUE(doc->get(kRoot, "workspace_root").is_null());
  EXPECT_TRUE(std::get<bool>(doc->get(kRoot, "is_global").scalar));
  EXPECT_TRUE(doc->keys(doc->get(kRoot, "terms").object).empty());
  // The second document takes the other branch of both optional values: the description becomes a
  // text object, the workspace root a string scalar.
  auto described = write_glossary_doc("UI", GlossaryKind::Protected, "en", std::string("About"), false, "/srv/ws");
  EXPECT_EQ(described->text(described->get(kRoot, "description").object), "About");
  EXPECT_EQ(std::get<std::string>(described->get(kRoot, "workspace_root").scalar), "/srv/ws");
}

TEST(GlossaryDoc, RewritingAnUnchangedTermChangesNoText) {
  auto doc = write_glossary_doc("UI", GlossaryKind::Terminology, "en", std::nullopt, false, std::nullopt);
  ASSERT_TRUE(doc.ok());
  GlossaryTerm term;
  term.id = "t1";
  term.term = "Save";
  term.definition = "Store";
  term.translations.insert_or_assign("de", GlossaryTranslation{"de", "Speichern", std::nullopt});
  ASSERT_TRUE(write_glossary_term_doc(*doc, term).ok());
  // Closes the transaction that added the term, so that the next commit can only report what the
  // second write changed.
  ASSERT_TRUE(doc->commit().has_value());
  ASSERT_TRUE(write_glossary_term_doc(*doc, term).ok());
  // The scalars are put again, but the library drops a put of the value already there; the texts
  // are compared first, so nothing at all is left to commit.
  EXPECT_FALSE(doc->commit().has_value());
  const auto map = doc->get(doc->get(kRoot, "terms").object, "t1").object;
  EXPECT_EQ(doc->text(doc->get(map, "term").object), "Save");
  EXPECT_TRUE(doc->get(map, "notes").is_null());
  EXPECT_TRUE(doc->get(map, "part_of_speech").is_null());
}

TEST(GlossaryDoc, EverySixtyFourthChangeWritesASnapshot) {
  auto database = memory_database();
  auto record = create_glossary(database, "UI", GlossaryKind::Protected, "en", std::nullopt, true, std::nullopt,
                                std::nullopt);
  ASSERT_TRUE(record.ok());
  for (int i = 1; i <= 64; ++i) {
    // Each pass adds one new term in a call of its own, which logs one change. The count is 63
    // after 63 passes, so creating the glossary left it at 0.
    GlossaryTermUpsert upsert;
    upsert.term = "term" + std::to_string(i);
    ASSERT_TRUE(upsert_glossary_terms(database, record->id, {upsert}, std::nullopt).ok());
    if (i == 63) {
      EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 63);
    }
  }
  EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 0);
  // The snapshot resets the count but does not empty the log: all 64 rows are still there.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_automerge_changes"), 64);
  auto loaded = load_glossary_doc(database.connection(), record->id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->doc.keys(loaded->doc.get(kRoot, "terms").object).size(), 64u);
}

TEST(GlossaryDoc, AStoredChangeCountOutOfRangeWritesASnapshot) {
  // INT64_MAX cannot be raised by one without signed overflow, 64 is already at the limit and -3
  // lies below the range. In each case the next change must write a snapshot and bring the count
  // back to 0.
  for (const std::int64_t stored : {INT64_MAX, std::int64_t{64}, std::int64_t{-3}}) {
    SCOPED_TRACE(stored);
    auto database = memory_database();
    auto record = create_glossary(database, "UI", GlossaryKind::Protected, "en", std::nullopt, true, std::nullopt,
                                  std::nullopt);
    ASSERT_TRUE(record.ok());
    // The count is set by hand because upserts do not leave such values behind: the 64th change
    // stores 0.
    ASSERT_TRUE(database.connection()
                    .execute("UPDATE glossary_automerge_docs SET change_count = " + std::to_string(stored))
                    .ok());
    GlossaryTermUpsert upsert;
    upsert.term = "term";
    ASSERT_TRUE(upsert_glossary_terms(database, record->id, {upsert}, std::nullopt).ok());
    EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 0);
    auto loaded = load_glossary_doc(database.connection(), record->id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->change_count, 0);
    EXPECT_EQ(loaded->doc.keys(loaded->doc.get(kRoot, "terms").object).size(), 1u);
  }
}

TEST(GlossaryDoc, AnImportIsFollowedByASnapshotOfItsTerms) {
  auto database = memory_database();
  auto record = create_glossary(database, "UI", GlossaryKind::Protected, "en", std::nullopt, true, std::nullopt,
                                std::nullopt);
  ASSERT_TRUE(record.ok());
  // The snapshot's length while the glossary has no terms, to compare with the length after the
  // import.
  const std::int64_t empty = scalar(database, "SELECT length(doc_snapshot) FROM glossary_automerge_docs");
  std::vector<GlossaryTermUpsert> terms;
  for (int i = 0; i < 2000; ++i) {
    GlossaryTermUpsert& upsert = terms.emplace_back();
    upsert.term = "term number " + std::to_string(i);
    upsert.definition = "what term " + std::to_string(i) + " means";
  }
  ASSERT_TRUE(upsert_glossary_terms(database, record->id, terms, std::string("import")).ok());
  // One call is far from 64 changes, so the 0 comes from the size of the change. The longer
  // snapshot below shows that one was really written and the count did not merely stay put.
  EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 0);
  EXPECT_GT(scalar(database, "SELECT length(doc_snapshot) FROM glossary_automerge_docs"), empty);
  // One more small upsert counts from 0 again.
  ASSERT_TRUE(upsert_glossary_terms(database, record->id, {terms[0]}, std::nullopt).ok());
  EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 0);  // nothing changed
  GlossaryTermUpsert extra;
  extra.term = "extra";
  ASSERT_TRUE(upsert_glossary_terms(database, record->id, {extra}, std::nullopt).ok());
  EXPECT_EQ(scalar(database, "SELECT change_count FROM glossary_automerge_docs"), 1);
  auto loaded = load_glossary_doc(database.connection(), record->id);
  ASSERT_TRUE(loaded.ok());
  // 2000 imported terms and the extra one; upserting terms[0] again added no second entry.
  EXPECT_EQ(loaded->doc.keys(loaded->doc.get(kRoot, "terms").object).size(), 2001u);
}

TEST(GlossaryDoc, LibraryFailuresNameTheGlossaryDocument) {
  // Three bytes that do not form a snapshot make the library fail on loading.
  auto loaded = load_glossary_doc_with_changes({0x01, 0x02, 0x03}, {});
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().text().starts_with("automerge glossary error: ")) << loaded.error().text();
}


// A change row keeps the change's bytes exactly, at every size, and a change whose hash the
// glossary already holds leaves the stored row as it was.
TEST(GlossaryDoc, ChangeRowsKeepTheirBytes) {
  auto database = memory_database();
  auto glossary = create_glossary(database, "UI", GlossaryKind::Protected, "en", std::nullopt, false, std::nullopt,
                                  std::nullopt);
  ASSERT_TRUE(glossary.ok());
  // Finds a row by the first byte of its hash. SQLite's hex() writes upper-case digits, so the
  // byte is formatted the same way: 1 becomes "01".
  auto stored_bytes = [&](int hash_byte) {
    auto select = database.connection().prepare(
        "SELECT change_bytes FROM glossary_automerge_changes WHERE hex(substr(change_hash, 1, 1)) = ?1");
    EXPECT_TRUE(select.ok());
    select->bind(1, fmt::format("{:02X}", hash_byte));
    EXPECT_TRUE(*select->step());
    return select->column_blob(0);
  };
  // Sizes on both sides of 1 MiB, and one well above it.
  const std::vector<std::size_t> sizes = {1, 1000, (1u << 20) - 1, 1u << 20, 3u << 20};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    db::DocChange change;
    // The first hash byte runs from 1 to 5, which keeps the rows apart and gives stored_bytes its
    // key.
    change.change_hash[0] = static_cast<std::uint8_t>(i + 1);
    change.actor_id = "ab";
    change.change_bytes.resize(sizes[i]);
    // The pattern repeats only every 256 bytes (for i = 1 it starts 1, 8, 15), so a cut or most
    // shifts would show in the comparison.
    for (std::size_t b = 0; b < sizes[i]; ++b) change.change_bytes[b] = static_cast<std::uint8_t>(b * 7 + i);
    ASSERT_TRUE(store_glossary_change_row(database.connection(), glossary->id, change, std::nullopt, "import", "m", 1).ok());
    EXPECT_EQ(stored_bytes(static_cast<int>(i + 1)), change.change_bytes) << sizes[i];
    // The same hash again, with other bytes: nothing changes.
    db::DocChange again = change;
    std::fill(again.change_bytes.begin(), again.change_bytes.end(), std::uint8_t{0xEE});
    ASSERT_TRUE(store_glossary_change_row(database.connection(), glossary->id, again, std::nullopt, "import", "m", 2).ok());
    EXPECT_EQ(stored_bytes(static_cast<int>(i + 1)), change.change_bytes) << sizes[i];
  }
  // Ten successful calls leave five rows, since the repeated hashes added none.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_automerge_changes"), static_cast<std::int64_t>(sizes.size()));
}

}  // namespace
}  // namespace lingrove::glossary
