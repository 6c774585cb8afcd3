#include "db/translation_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config_test_support.h"
#include "db/entry_rows.h"
#include "db/indexing.h"

namespace lingrove::db {
namespace {

using lingrove::testing::TempDir;

class TranslationStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    auto opened = init_connection(std::move(*connection), std::nullopt, false);
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(*opened));
    LingroveConfig config;
    config.project.name = "app";
    // As written in a project file; entries carry the canonical text.
    config.project.source_locale = "EN";
    config.project.locales = {"EN", "de", "fr"};
    config.project.source_format = SourceFormat::Fluent;
    auto project = upsert_project_row(*db_, dir_.path(), config);
    ASSERT_TRUE(project.ok());
    project_ = *project;
  }

  Connection& conn() { return db_->connection(); }

  void put(const std::string& locale, std::string_view text) {
    auto insert = conn().prepare(
        "INSERT INTO source_files (project_id, locale, rel_path, updated_at) VALUES (?1, ?2, 'main.ftl', 0) "
        "ON CONFLICT DO UPDATE SET updated_at = 0 RETURNING id");
    insert->bind(1, project_.id).bind(2, locale);
    ASSERT_TRUE(*insert->step());
    const std::int64_t file_id = insert->column_int(0);
    ASSERT_TRUE(insert->run().ok());
    const IndexedFile file = index_source_file(SourceFormat::Fluent, locale, "main.ftl", text);
    auto written = replace_file_entries(conn(), project_.id, locale, file_id, file, std::nullopt);
    ASSERT_TRUE(written.ok()) << written.error().display();
  }

  std::uint64_t recompute(std::optional<std::set<std::string>> locales = std::nullopt) {
    auto stale = recompute_translation_state(conn(), project_, locales);
    EXPECT_TRUE(stale.ok()) << stale.error().display();
    return stale.ok() ? *stale : 0;
  }

  // "locale key state source_body", ordered.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    auto select = conn().prepare(
        "SELECT locale || ' ' || entry_key || ' ' || state || ' ' || ifnull(source_body_at_translation, '-') "
        "FROM translation_state ORDER BY locale, entry_key");
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  }

  std::vector<std::string> memory() {
    std::vector<std::string> out;
    auto select = conn().prepare(
        "SELECT source_locale || '>' || target_locale || ' ' || source_text || '=' || target_text || ' x' || "
        "usage_count FROM tm_segments ORDER BY id");
    while (*select->step()) out.push_back(select->column_text(0));
    return out;
  }

  TempDir dir_;
  std::optional<TranslationDatabase> db_;
  ProjectRow project_;
};

TEST_F(TranslationStateTest, Lifecycle) {
  put("en", "a = Hello\nb = Same\nc = Gone\nblank =\n    .t = T\n");
  put("de", "a = Hallo\nb = Same\nonly-de = Nur\nblank = Leer\n");
  EXPECT_EQ(recompute(), 0u);
  EXPECT_EQ(states(), (std::vector<std::string>{"de a translated Hello", "de b untranslated Same",
                                                "de blank translated "}));
  EXPECT_EQ(memory(), std::vector<std::string>{"en>de Hello=Hallo x1"});

  recompute();
  EXPECT_EQ(memory(), std::vector<std::string>{"en>de Hello=Hallo x2"});

  // The source moves on: the translation is stale and remembers what it was made from.
  put("en", "a = Hello there\nb = Same\nblank =\n    .t = T\n");
  EXPECT_EQ(recompute(), 1u);
  EXPECT_EQ(states().front(), "de a stale Hello");
  EXPECT_EQ(memory(), std::vector<std::string>{"en>de Hello=Hallo x2"});
  EXPECT_EQ(recompute(), 1u);

  // The target follows: translated against the new source.
  put("de", "a = Hallo da\nb = Same\n");
  EXPECT_EQ(recompute(), 0u);
  EXPECT_EQ(states(), (std::vector<std::string>{"de a translated Hello there", "de b untranslated Same"}));

  // The same meaning as the source is untranslated, whatever was stored.
  put("en", "a = Hallo da\nb = Same\n");
  recompute();
  EXPECT_EQ(states().front(), "de a untranslated Hallo da");
}

TEST_F(TranslationStateTest, LocaleFiltersAndVanishedLocales) {
  put("en", "a = Hello\n");
  put("de", "a = Hallo\n");
  put("fr", "a = Bonjour\n");
  recompute(std::set<std::string>{"de"});
  EXPECT_EQ(states(), std::vector<std::string>{"de a translated Hello"});
  recompute();
  EXPECT_EQ(states().size(), 2u);

  // fr keeps only a term; de loses everything: their rows go.
  put("fr", "-brand = Marque\n");
  ASSERT_TRUE(conn().execute("DELETE FROM entries WHERE locale = 'de'").ok());
  recompute();
  EXPECT_TRUE(states().empty());
}

TEST_F(TranslationStateTest, KeysThatLeftTheSourceLoseTheirRows) {
  put("en", "a = Hello\nb = Bye\n");
  put("de", "a = Hallo\nb = Tschuss\n");
  recompute();
  put("en", "a = Hello\n");
  recompute();
  EXPECT_EQ(states(), std::vector<std::string>{"de a translated Hello"});
}

// Keys that share a source text and its translation (the same message in several files) are one
// memory row that counts each of them; another translation of that text is a row of its own.
TEST_F(TranslationStateTest, SharedPairsCountEveryKey) {
  put("en", "a = Save\nb = Save\nc = Save\nd = Open\n");
  put("de", "a = Speichern\nb = Speichern\nc = Sichern\nd = Offnen\n");
  recompute();
  EXPECT_EQ(memory(), (std::vector<std::string>{"en>de Open=Offnen x1", "en>de Save=Sichern x1",
                                                "en>de Save=Speichern x2"}));
  put("de", "a = Speichern\nb = Speichern\nc = Speichern\nd = Offnen\n");
  recompute();
  EXPECT_EQ(memory(), (std::vector<std::string>{"en>de Open=Offnen x2", "en>de Save=Sichern x1",
                                                "en>de Save=Speichern x5"}));
}

// Every state row of a recomputed locale carries the recompute's time, whether its values
// changed or not; a locale left out keeps its rows as they were.
TEST_F(TranslationStateTest, EveryRowOfARecomputedLocaleTakesItsTime) {
  put("en", "a = Hello\nb = Same\nc = Bye\n");
  put("de", "a = Hallo\nb = Same\nc = Tschuss\n");
  put("fr", "a = Bonjour\n");
  recompute();
  ASSERT_TRUE(conn().execute("UPDATE translation_state SET updated_at = 1").ok());
  put("en", "a = Hello there\nb = Same\nc = Bye\n");
  recompute(std::set<std::string>{"de"});
  EXPECT_EQ(states(), (std::vector<std::string>{"de a stale Hello", "de b untranslated Same", "de c translated Bye",
                                                "fr a translated Hello"}));
  auto select = conn().prepare("SELECT count(*) FROM translation_state WHERE locale = 'de' AND updated_at > 1");
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(select->column_int(0), 3);
  auto kept = conn().prepare("SELECT updated_at FROM translation_state WHERE locale = 'fr'");
  ASSERT_TRUE(*kept->step());
  EXPECT_EQ(kept->column_int(0), 1);
}

// A first import writes its new rows in batches; around the batch size and across a re-sync that
// adds keys between stored ones and drops others, every row still matches its two entries, and
// new rows take their rowids in key order.
TEST_F(TranslationStateTest, NewRowsMatchTheirEntriesAtAnyCount) {
  const auto key = [](int i) { return "k" + std::to_string(1000 + i); };
  // Every 7th key has no translation, every 5th says what the source says.
  const auto catalogues = [&](int count, const std::string& suffix) {
    std::string en;
    std::string de;
    for (int i = 0; i < count; ++i) {
      en += key(i) + suffix + " = Source " + std::to_string(i) + "\n";
      if (i % 7 == 3) continue;
      de += key(i) + suffix + (i % 5 == 0 ? " = Source " : " = Ziel ") + std::to_string(i) + "\n";
    }
    return std::pair{en, de};
  };
  const auto expect_rows_match = [&](int expected_rows) {
    auto mismatched = conn().prepare(
        "SELECT count(*), ifnull(sum(NOT (t.origin = 'import' AND t.source_hash_at_translation IS s.semantic_hash "
        "AND t.source_body_at_translation IS s.raw_body AND t.target_hash IS e.semantic_hash AND "
        "t.source_change_hash IS s.last_change_hash AND t.target_change_hash IS e.last_change_hash AND t.state = "
        "CASE WHEN e.is_empty OR e.semantic_hash = s.semantic_hash THEN 'untranslated' ELSE 'translated' END)), 0) "
        "FROM translation_state t JOIN entries s ON s.project_id = t.project_id AND s.locale = 'en' AND "
        "s.entry_kind = 'message' AND s.entry_key = t.entry_key JOIN entries e ON e.project_id = t.project_id AND "
        "e.locale = t.locale AND e.entry_kind = 'message' AND e.entry_key = t.entry_key");
    ASSERT_TRUE(*mismatched->step());
    EXPECT_EQ(mismatched->column_int(0), expected_rows);
    EXPECT_EQ(mismatched->column_int(1), 0);
    auto all = conn().prepare("SELECT count(*) FROM translation_state");
    ASSERT_TRUE(*all->step());
    EXPECT_EQ(all->column_int(0), expected_rows);
  };
  const auto rowids_follow_keys = [&](const std::string& where) {
    auto select = conn().prepare("SELECT entry_key FROM translation_state WHERE " + where + " ORDER BY rowid");
    std::vector<std::string> keys;
    while (*select->step()) keys.push_back(select->column_text(0));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where;
    return keys.size();
  };
  const auto translated_count = [](int count) {
    int rows = 0;
    for (int i = 0; i < count; ++i) rows += i % 7 != 3;
    return rows;
  };

  for (const int count : {1, 63, 64, 65, 129, 200}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(conn().execute("DELETE FROM translation_state").ok());
    const auto [en, de] = catalogues(count, "");
    put("en", en);
    put("de", de);
    recompute();
    expect_rows_match(translated_count(count));
    rowids_follow_keys("true");
  }

  // 200 stored keys; the next source adds 200 between them ("k1000a" after "k1000") and the
  // target drops the last stored key and a run of others, while the new ones arrive.
  ASSERT_TRUE(conn().execute("UPDATE translation_state SET updated_at = 1").ok());
  auto [en, de] = catalogues(200, "");
  auto [en_added, de_added] = catalogues(200, "a");
  std::string de_kept;
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 3 || i == 198 || (i >= 60 && i < 90)) continue;
    de_kept += key(i) + (i % 5 == 0 ? " = Source " : " = Ziel ") + std::to_string(i) + "\n";
  }
  put("en", en + en_added);
  put("de", de_kept + de_added);
  recompute();
  expect_rows_match(translated_count(200) - 1 - 26 + translated_count(200));
  EXPECT_EQ(rowids_follow_keys("entry_key GLOB '*a'"), static_cast<std::size_t>(translated_count(200)));
}

// Source, target and stored rows are matched by key whatever the order of the files, with keys
// that sort between others' prefixes and keys only one side has.
TEST_F(TranslationStateTest, KeysMatchAcrossSidesInAnyOrder) {
  struct Round {
    std::string_view source;
    std::string_view target;
    std::vector<std::string> states;
  };
  const Round rounds[] = {
      {"z = Z\nb = B\naB = AB\na-b = A-B\nB = Big\na = A\n",
       "aB = de AB\nb_c = de BC\nz = de Z\nB = de Big\na-b = de A-B\n",
       {"de B translated Big", "de a-b translated A-B", "de aB translated AB", "de z translated Z"}},
      // aB left the source, z the target; b_c is now on both sides, a too.
      {"b_c = BC\nz = Z\nb = B\na-b = A-B\nB = Big\na = A\n",
       "a = de A\naB = de AB\nb_c = de BC\nB = de Big\na-b = de A-B\n",
       {"de B translated Big", "de a translated A", "de a-b translated A-B", "de b_c translated BC"}},
  };
  for (const Round& round : rounds) {
    put("en", round.source);
    put("de", round.target);
    recompute();
    EXPECT_EQ(states(), round.states);
  }
}

}  // namespace
}  // namespace lingrove::db
