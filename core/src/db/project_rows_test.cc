/*
 * Checks the project row functions against a real in-memory SQLite database set up through
 * init_connection. Documents, changes, entries and states are inserted with raw SQL, which gives
 * the tests exact control over times, hashes and states. Those inserts name project id 1, which
 * holds because each test using them starts from a fresh database and creates its only project
 * first. Real temporary directories are used because canonical roots depend on what exists on
 * disk.
 */
#include "db/project_rows.h"

#include <gtest/gtest.h>

#include <limits>

#include "config/config_test_support.h"

namespace lingrove::db {
namespace {

using lingrove::testing::TempDir;

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
TranslationDatabase memory_database() {
  auto connection = Connection::open_in_memory();
  EXPECT_TRUE(connection.ok());
  auto db = init_connection(std::move(*connection), std::nullopt, false);
  EXPECT_TRUE(db.ok());
  return std::move(*db);
}

LingroveConfig config_of(std::string name, std::string source_locale, std::vector<std::string> locales) {
  LingroveConfig config;
  config.project.name = std::move(name);
  config.project.source_locale = std::move(source_locale);
  config.project.locales = std::move(locales);
  return config;
}

// ASSERT leaves only this helper, so a failing statement is reported with its SQL while the
// calling test runs on.
void exec(TranslationDatabase& db, const std::string& sql) {
  auto done = db.connection().execute(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().display();
}

TEST(ProjectRows, UpsertKeepsIdentityAndRefreshesTheRest) {
  TempDir dir;
  // The inner directory has to exist: fs::canonical resolves "link/sub/.." only when every part is
  // there, and the fallback would keep the link in the text and so create a second row.
  std::filesystem::create_directories(dir / "app" / "sub");
  std::filesystem::create_symlink(dir / "app", dir / "link");
  auto db = memory_database();

  auto first = upsert_project_row(db, dir / "app", config_of("app", "en", {"en"}));
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->canonical_root, (dir / "app").string());
  EXPECT_EQ(first->source_format, SourceFormat::IcuV2);

  // Changes the name, locale, format and strict flag, so a column dropped from the upsert's SET
  // list shows up in the checks below.
  LingroveConfig changed = config_of("renamed", "en-US", {"en-US", "de"});
  changed.project.source_format = SourceFormat::Fluent;
  changed.project.strict = true;
  changed.project.source_dir = "catalogues";
  // Another spelling of the same directory: through a link and a "..".
  auto second = upsert_project_row(db, dir / "link" / "sub" / "..", changed);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_EQ(second->name, "renamed");
  EXPECT_EQ(second->source_format, SourceFormat::Fluent);
  EXPECT_EQ(second->source_locale, "en-US");
  EXPECT_EQ(second->source_dir, "catalogues");
  EXPECT_TRUE(second->strict);
  // Not strictly greater, since both upserts can fall in the same clock tick.
  EXPECT_GE(second->updated_at, first->updated_at);

  // A root without a row is a successful, empty result and not an error.
  auto missing = find_project_row(db, dir / "elsewhere");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST(ProjectRows, CanonicalRoot) {
  TempDir dir;
  EXPECT_EQ(canonicalize_root(dir.path()), dir.path().string());
  EXPECT_EQ(canonicalize_root(""), "");
  // Nothing is expected at this path, so the fs::absolute fallback is what makes it absolute.
  const std::string relative = canonicalize_root("no/such/dir");
  EXPECT_TRUE(std::filesystem::path(relative).is_absolute());
  // The byte 0xff cannot occur in UTF-8, so it is replaced by the three bytes that encode U+FFFD.
  EXPECT_EQ(canonicalize_root("/tmp/\xff"), "/tmp/\xEF\xBF\xBD");
}

TEST(ProjectRows, HistoryOrderLimitsAndExactLocale) {
  TempDir dir;
  auto db = memory_database();
  auto project = upsert_project_row(db, dir.path(), config_of("p", "en", {"en", "de"}));
  ASSERT_TRUE(project.ok());
  // Ids in a new database start at 1, so the en document is 1 and the de document is 2; the
  // changes below refer to them by these ids.
  exec(db, "INSERT INTO automerge_docs (project_id, locale, doc_snapshot, heads, updated_at) VALUES "
           "(1, 'en', x'', x'', 0), (1, 'de', x'', x'', 0)");
  // The times are 10, 20 and 20 for row ids 1, 2 and 3. Newest first, with the higher id leading
  // on a tie, gives cafe, 0a0b, 00ff.
  exec(db, "INSERT INTO automerge_changes (doc_id, change_hash, change_bytes, actor_id, message, created_at) VALUES "
           "(1, x'00ff', x'', 'a', 'first', 10), (2, x'0a0b', x'', 'b', NULL, 20), (1, x'cafe', x'', 'a', 'same', 20)");

  auto all = change_history(db, project->id, std::nullopt, 20);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].change_hash, "cafe");  // same time: the later row first
  EXPECT_EQ((*all)[1].change_hash, "0a0b");
  EXPECT_EQ((*all)[1].locale, "de");
  EXPECT_FALSE((*all)[1].message.has_value());
  EXPECT_EQ((*all)[2].change_hash, "00ff");

  EXPECT_EQ(change_history(db, project->id, std::string("en"), 20)->size(), 2u);
  // The locale is compared exactly and not canonicalised, so another letter case finds nothing.
  EXPECT_EQ(change_history(db, project->id, std::string("EN"), 20)->size(), 0u);
  EXPECT_EQ(change_history(db, project->id, std::nullopt, 0)->size(), 0u);
  // The largest unsigned value does not fit SQLite's signed limit and is replaced by 50, still
  // enough for all three rows.
  EXPECT_EQ(change_history(db, project->id, std::nullopt, std::numeric_limits<std::uint64_t>::max())->size(), 3u);
}

TEST(ProjectRows, StatusCountsPerLocale) {
  TempDir dir;
  auto db = memory_database();
  ASSERT_TRUE(upsert_project_row(db, dir.path(), config_of("p", "en-us", {"en-us", "de", "fr", "ja"})).ok());

  // Three source messages and a term; de has a state of every kind and one unknown state; fr has
  // more state rows than there are source messages; ja was never synced.
  exec(db, "INSERT INTO entries (project_id, locale, entry_kind, entry_key, raw_body, semantic_hash, preview, "
           "updated_at) VALUES (1, 'en-US', 'message', 'a', '', 0, '', 0), (1, 'en-US', 'message', 'b', '', 0, '', 0), "
           "(1, 'en-US', 'message', 'c', '', 0, '', 0), (1, 'en-US', 'term', 't', '', 0, '', 0), "
           "(1, 'de', 'message', 'a', '', 0, '', 0)");
  // The stale row for en-US must leave no trace, because the figures of the source locale come
  // from its messages alone.
  exec(db, "INSERT INTO translation_state (project_id, locale, entry_key, state, updated_at) VALUES "
           "(1, 'de', 'a', 'approved', 0), (1, 'de', 'b', 'stale', 0), "
           "(1, 'fr', 'a', 'translated', 0), (1, 'fr', 'b', 'untranslated', 0), (1, 'fr', 'c', 'draft', 0), "
           "(1, 'fr', 'd', 'needs_review', 0), (1, 'en-US', 'a', 'stale', 0)");
  exec(db, "INSERT INTO automerge_docs (project_id, locale, doc_snapshot, heads, updated_at) VALUES "
           "(1, 'de', x'', x'', 0)");
  exec(db, "INSERT INTO automerge_changes (doc_id, change_hash, change_bytes, actor_id, created_at) VALUES "
           "(1, x'01', x'', 'a', 1), (1, x'02', x'', 'a', 2)");

  auto status = project_status(db, dir.path(), config_of("p", "en-us", {"en-us", "de", "fr", "ja"}));
  ASSERT_TRUE(status.ok()) << status.error().display();
  EXPECT_EQ(status->database_path, ":memory:");
  EXPECT_EQ(status->project.source_locale, "en-us");  // kept as written
  ASSERT_EQ(status->locales.size(), 4u);
  const LocaleStatus& en = status->locales[0];
  EXPECT_EQ(en.locale, "en-US");
  EXPECT_TRUE(en.is_source);
  // Three messages and the term; translated below counts only the messages.
  EXPECT_EQ(en.entries, 4u);
  EXPECT_EQ(en.translated, 3u);
  EXPECT_EQ(en.stale + en.untranslated + en.missing, 0u);
  const LocaleStatus& de = status->locales[1];
  EXPECT_FALSE(de.is_source);
  EXPECT_EQ(de.entries, 1u);
  EXPECT_EQ(de.changes, 2u);
  EXPECT_EQ(de.translated, 1u);
  EXPECT_EQ(de.stale, 1u);
  // 3 source messages less the approved and the stale row leave 1.
  EXPECT_EQ(de.missing, 1u);
  const LocaleStatus& fr = status->locales[2];
  // The translated, draft and needs_review rows together; the fourth row is the untranslated one.
  EXPECT_EQ(fr.translated, 3u);
  EXPECT_EQ(fr.untranslated, 1u);
  // 4 state rows against 3 source messages would give a negative gap, which is held at 0.
  EXPECT_EQ(fr.missing, 0u);
  const LocaleStatus& ja = status->locales[3];
  EXPECT_EQ(ja.entries, 0u);
  EXPECT_EQ(ja.changes, 0u);
  // Without any state row, all 3 source messages are missing.
  EXPECT_EQ(ja.missing, 3u);

  // One tag that does not parse fails the whole call, although the other locale is valid.
  auto bad = project_status(db, dir.path(), config_of("p", "en-us", {"en-us", "not a tag"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), CoreErrorKind::InvalidLocale);
  auto unknown = project_status(db, dir / "other", config_of("p", "en", {"en"}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), "storage error: project not initialized in database");
}

}  // namespace
}  // namespace lingrove::db
