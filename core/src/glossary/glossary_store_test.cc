/*
 * Checks the glossary store through its public functions and compares what they return with the
 * rows, search documents and change log read back by SQL, and with the stored document loaded by
 * load_glossary_doc. Tests that store anything open their own in-memory database, so nothing
 * carries over from one test to the next. Inside a test the order of steps matters, because later
 * counts and ids build on what earlier upserts left. The larger tests drive the same entries down
 * different write paths, such as a glossary with no terms against one that holds some, and require
 * the same outcome.
 */
#include "glossary/glossary_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "glossary/glossary_doc.h"
#include "glossary/glossary_test_support.h"

namespace lingrove::glossary {
namespace {

using testing::memory_database;
using testing::project_at;
using testing::scalar;
using testing::text_scalar;

// Builds one entry with the texts exactly as given, so any trimming seen in a test is done by the
// store. A locale repeated with identical spelling keeps its last text, while " de" and "de" stay
// two separate keys. The other fields keep their defaults until the caller sets them.
GlossaryTermUpsert upsert_of(std::string term, std::initializer_list<std::pair<std::string, std::string>> translations = {}) {
  GlossaryTermUpsert upsert;
  upsert.term = std::move(term);
  for (const auto& [locale, text] : translations) upsert.translations.insert_or_assign(locale, text);
  return upsert;
}

// Creates a glossary that the calling test expects to succeed. A failure is recorded and an empty
// record returned instead of stopping the test, since the ASSERT macros of GoogleTest can only be
// used in functions returning void.
GlossaryRecord create(db::TranslationDatabase& database, std::string name, GlossaryKind kind = GlossaryKind::Terminology,
                      bool is_global = false, std::optional<std::filesystem::path> root = std::nullopt,
                      std::optional<std::int64_t> project = std::nullopt) {
  auto record = create_glossary(database, name, kind, "en", std::nullopt, is_global, root, project);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is not called
  // on a successful result.
  EXPECT_TRUE(record.ok()) << record.error().display();
  return record.ok() ? *record : GlossaryRecord{};
}

// Returns the names in the order the store lists them, so comparing against a vector checks the
// order as well as the membership. A failed listing is recorded as a test failure and gives an
// empty vector.
std::vector<std::string> names_seen_by(db::TranslationDatabase& database, std::int64_t project) {
  auto listed = list_project_glossaries(database, project);
  EXPECT_TRUE(listed.ok()) << listed.error().display();
  std::vector<std::string> names;
  if (listed.ok()) {
    for (const auto& record : *listed) names.push_back(record.name);
  }
  return names;
}

TEST(GlossaryStore, KindsAndAliases) {
  // Surrounding spaces and letter case do not matter: "  DNT " is read as the same alias as "dnt"
  // would be.
  EXPECT_EQ(parse_glossary_kind("  DNT "), GlossaryKind::Protected);
  EXPECT_EQ(parse_glossary_kind("TermBase"), GlossaryKind::Terminology);
  EXPECT_EQ(parse_glossary_kind("Blacklist"), GlossaryKind::Forbidden);
  EXPECT_EQ(parse_glossary_kind("non_translatable"), GlossaryKind::Protected);
  // Text that names no kind gives nullopt instead of a default kind, and blank text is treated the
  // same way. The hyphenated spelling is not accepted as an alias.
  for (const char* text : {"do-not-translate", "protect", "", "   "}) EXPECT_EQ(parse_glossary_kind(text), std::nullopt) << text;
}

TEST(GlossaryStore, CreateTrimsTheNameAndSettlesTheScope) {
  auto database = memory_database();
  const std::int64_t project = project_at(database, "/srv/app");
  // The name is blank only after trimming, so this shows that the emptiness check looks at the
  // trimmed name. The count below shows that no row was inserted before the refusal.
  auto empty = create_glossary(database, "   ", GlossaryKind::Protected, "en", std::nullopt, false, std::nullopt, project);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "storage error: glossary name cannot be empty");
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossaries"), 0);

  const GlossaryRecord attached = create(database, "  UI  ", GlossaryKind::Terminology, false, std::nullopt, project);
  EXPECT_EQ(attached.name, "UI");
  // The id is a UUID in its usual text form: 32 hexadecimal digits and 4 hyphens make 36
  // characters.
  EXPECT_EQ(attached.id.size(), 36u);
  EXPECT_EQ(attached.scope(), GlossaryScope::Project);
  // Global wins over both other scopes: the root and the project are passed as well, yet the root
  // is not kept and no project row is added.
  const GlossaryRecord global = create(database, "G", GlossaryKind::Protected, true, "/srv", project);
  EXPECT_EQ(global.workspace_root, std::nullopt);
  // A workspace root wins over a project in turn, so the project passed here leaves no attachment
  // either.
  const GlossaryRecord workspace = create(database, "W", GlossaryKind::Protected, false, "/srv", project);
  EXPECT_EQ(workspace.workspace_root, "/srv");
  // Three glossaries were created with a project argument, but only "UI" had neither the global
  // flag nor a root, so one attachment row exists.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM project_glossaries"), 1);
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_automerge_docs"), 3);
  // Creation stores a document for each of the three glossaries but logs no change. Later tests
  // rely on this when they read the change log right after one upsert and expect a single row.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_automerge_changes"), 0);
  auto read = get_glossary(database, attached.id);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->name, "UI");
  EXPECT_EQ((*read)->kind, GlossaryKind::Terminology);
}

TEST(GlossaryStore, UpsertTrimsMatchesAndCountsEveryTermWritten) {
  auto database = memory_database();
  // With no entries the call succeeds even for an unknown glossary id, whereas the same id with
  // one entry is an error. Callers cannot use an empty upsert to test whether a glossary exists.
  auto unknown = upsert_glossary_terms(database, "nope", {}, std::nullopt);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
  auto missing = upsert_glossary_terms(database, "nope", {upsert_of("x")}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "storage error: glossary 'nope' not found");

  const GlossaryRecord ui = create(database, "UI");
  // The blank entry is dropped and the repeated one is not: three entries give two results that
  // share one id, because both listings of "cat" meet the same row.
  auto first = upsert_glossary_terms(database, ui.id, {upsert_of("cat"), upsert_of("cat"), upsert_of("   ")}, "import");
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].id, (*first)[1].id);
  // Search documents go with rows and not with entries, so the two listings of "cat" leave one.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM search_documents"), 1);
  // The number in the message counts the entries written, here 2, although only one row was
  // stored.
  EXPECT_EQ(text_scalar(database, "SELECT message FROM glossary_automerge_changes"), "Upsert 2 term(s) in 'UI'");
  EXPECT_EQ(text_scalar(database, "SELECT author_label FROM glossary_automerge_changes"), "import");

  // Matching is on the trimmed text and respects case: " cat " finds the stored row and keeps its
  // id, while "Cat" becomes a second term.
  auto second = upsert_glossary_terms(database, ui.id, {upsert_of(" cat "), upsert_of("Cat")}, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)[0].id, (*first)[0].id);
  EXPECT_NE((*second)[1].id, (*first)[0].id);
  auto record = get_glossary(database, ui.id);
  EXPECT_EQ((*record)->term_count, 2);
  // The newest change sorts first. It was written without a label, and it still names the local
  // person as its author.
  EXPECT_EQ(text_scalar(database, "SELECT author_person_id FROM glossary_automerge_changes ORDER BY id DESC"),
            database.local_person().id);
}

// The document is written beside the rows: every term reaches it in input order, and a term
// repeated in a new glossary's first upsert carries what its first occurrence stored.
TEST(GlossaryStore, ALargeFirstUpsertReachesTheDocumentWhole) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  std::vector<GlossaryTermUpsert> upserts;
  // Five hundred distinct terms, each with one German text, so that any term lost or cut short on
  // the way to the document shows up in the counts below.
  for (int i = 0; i < 500; ++i) upserts.push_back(upsert_of("term " + std::to_string(i), {{"de", "Begriff " + std::to_string(i)}}));
  // Repeats the entry at index 7 but names only French. The German text must survive, which is why
  // the last returned term is expected to carry two translations.
  upserts.push_back(upsert_of("term 7", {{"fr", "terme 7"}}));
  auto written = upsert_glossary_terms(database, ui.id, upserts, "import");
  ASSERT_TRUE(written.ok()) << written.error().display();
  // One result comes back per entry, 500 + 1, while the table holds 500 rows, since the last
  // result refers to the row of the eighth entry.
  ASSERT_EQ(written->size(), 501u);
  EXPECT_EQ(written->back().id, (*written)[7].id);
  EXPECT_EQ(written->back().translations.size(), 2u);
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_terms"), 500);
  auto loaded = load_glossary_doc(database.connection(), ui.id);
  ASSERT_TRUE(loaded.ok());
  const auto& doc = loaded->doc;
  const auto terms = doc.get(db::crdt::kRoot, "terms").object;
  EXPECT_EQ(doc.keys(terms).size(), 500u);
  // The loop covers all 501 results, so the object of "term 7" is read twice under the same id. In
  // the document a term is keyed by its id and its text is an object of its own, hence the two
  // lookups before text().
  for (const GlossaryTerm& term : *written) {
    const auto map = doc.get(terms, term.id).object;
    EXPECT_EQ(doc.text(doc.get(map, "term").object), term.term);
  }
  const auto seventh = doc.get(doc.get(terms, (*written)[7].id).object, "translations").object;
  EXPECT_EQ(doc.keys(seventh), (std::vector<std::string>{"de", "fr"}));
  // Every new term has its own version 4 id, however many are made at once.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The set folds the repeated term's id into one, so 501 results must leave exactly 500 different
  // ids.
  std::set<std::string> ids;
  for (const GlossaryTerm& term : *written) {
    EXPECT_TRUE(std::regex_match(term.id, uuid)) << term.id;
    ids.insert(term.id);
  }
  EXPECT_EQ(ids.size(), 500u);
}

// A new glossary's first terms are given their ids once all are read, whichever way its document
// is then written: encoded directly, by the document's writer for a term listed twice, or by the
// writer on a document changed since it was created. The rows, their translations, the search
// documents, the returned terms and the document all name each term by the same id.
TEST(GlossaryStore, AFirstUpsertNamesEachTermByOneIdEverywhere) {
  // The two flags choose how the document gets written: rescoped changes it before the first terms
  // arrive, and repeated lists one term twice. With neither set, nothing has touched the document
  // since the glossary was created.
  struct Case {
    std::string name;
    bool rescoped;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"encoded directly", false, false}, {"a term listed twice", false, true}, {"a re-scoped glossary", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto database = memory_database();
    const GlossaryRecord ui = create(database, "UI");
    // The scope change is logged in the document, so it is no longer in the state creation left it
    // in when the upsert loads it.
    if (c.rescoped) {
      ASSERT_TRUE(set_glossary_scope(database, ui.id, GlossaryScope::Global, std::nullopt, std::nullopt).ok());
    }
    // Listed out of the order the rows go in, with texts that sort differently by case.
    std::vector<GlossaryTermUpsert> upserts;
    for (int i = 0; i < 300; ++i) {
      // Since 37 and 300 share no factor, i * 37 modulo 300 meets every number from 0 to 299 once,
      // in mixed order: 0, 37, 74, 111 and so on. The result is odd exactly when i is odd, so odd
      // numbers get the capital "Term" and even ones "term".
      const std::string n = std::to_string((i * 37) % 300);
      upserts.push_back(upsert_of((i % 2 ? "Term " : "term ") + n, {{"de", "Begriff " + n}}));
    }
    // Trimmed, this is "term 74", which the loop produced at i = 2 (2 * 37 = 74, with the small
    // letter because i is even). The entry must join that row and add its French text to it.
    if (c.repeated) upserts.push_back(upsert_of(" term 74 ", {{"fr", "terme 74"}}));
    auto written = upsert_glossary_terms(database, ui.id, upserts, "import");
    ASSERT_TRUE(written.ok()) << written.error().display();
    ASSERT_EQ(written->size(), upserts.size());

    std::map<std::string, std::string> id_of;  // term text -> id, from the returned terms
    for (const GlossaryTerm& term : *written) {
      // try_emplace leaves an id that is already there, so a term returned twice is compared with
      // the id of its first appearance, and a term returned once with itself.
      EXPECT_EQ(id_of.try_emplace(term.term, term.id).first->second, term.id) << term.term;
    }
    ASSERT_EQ(id_of.size(), 300u);
    std::set<std::string> ids;
    for (const auto& [text, id] : id_of) ids.insert(id);
    // With 300 texts and 300 different ids, no two terms can have been given the same id.
    EXPECT_EQ(ids.size(), 300u);

    // Reads each term row with its translations and with the number of search documents that point
    // back to it. The reference has the form glossary:<glossary id>:<term id>, so a document
    // written under another id would be counted as missing here.
    auto rows = database.connection().prepare(
        "SELECT t.term, t.id, (SELECT group_concat(locale || '=' || translation, ' ') FROM glossary_translations tr "
        "WHERE tr.term_id = t.id), (SELECT count(*) FROM search_documents s "
        "WHERE s.source_ref = 'glossary:' || t.glossary_id || ':' || t.id AND s.entry_key = t.term) "
        "FROM glossary_terms t");
    ASSERT_TRUE(rows.ok());
    int seen = 0;
    while (*rows->step()) {
      ++seen;
      const std::string term = rows->column_text(0);
      SCOPED_TRACE(term);
      // A stored text that was never returned would make operator[] add an empty id, which then
      // differs from the row's id and fails the check.
      EXPECT_EQ(rows->column_text(1), id_of[term]);
      // "Term " and "term " are both five characters long, so the rest is the number: "term 74"
      // gives "74".
      const std::string n = term.substr(5);
      EXPECT_EQ(rows->column_text(2), "de=Begriff " + n + (c.repeated && term == "term 74" ? " fr=terme 74" : ""));
      EXPECT_EQ(rows->column_int(3), 1);
    }
    EXPECT_EQ(seen, 300);
    // One document per term was checked above. The total of 300 adds that no further documents,
    // for instance under discarded ids, were left in the table.
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM search_documents"), 300);

    auto loaded = load_glossary_doc(database.connection(), ui.id);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    const auto& doc = loaded->doc;
    const auto terms = doc.get(db::crdt::kRoot, "terms").object;
    EXPECT_EQ(doc.keys(terms).size(), 300u);
    for (const auto& [text, id] : id_of) {
      // The ids come from the returned terms, so finding each text under its id ties the document
      // to the same naming as the rows.
      EXPECT_EQ(doc.text(doc.get(doc.get(terms, id).object, "term").object), text);
    }
  }
}

// A term listed again in the same upsert, soon after its first listing or long after, in a new
// glossary or one that holds terms already, is one row with every translation named.
TEST(GlossaryStore, TermsListedAgainMeetTheirOwnRows) {
  // The two rounds upsert the same entries; only the starting state differs, with the glossary
  // either empty or already holding "held".
  for (const bool held_terms : {false, true}) {
    SCOPED_TRACE(held_terms);
    auto database = memory_database();
    const GlossaryRecord ui = create(database, "UI");
    if (held_terms) {
      ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("held", {{"de", "gehalten"}})}, std::nullopt).ok());
    }
    std::vector<GlossaryTermUpsert> upserts;
    for (int i = 0; i < 150; ++i) {
      const std::string n = std::to_string(i);
      GlossaryTermUpsert entry = upsert_of("t" + n, {{"de", "d" + n}});
      // Even numbers also get a French text, which makes 75 of them over the 150 terms.
      if (i % 2 == 0) entry.translations.insert_or_assign("fr", "f" + n);
      upserts.push_back(std::move(entry));
      // Falls right after t5, so the repeat of t3 stands at index 6 of the entries and of the
      // results, while its first listing stands at index 3. The last check of the loop compares
      // the ids of these two.
      if (i == 5) upserts.push_back(upsert_of("t3", {{"es", "e3"}}));
      // A repeat forty entries after the first listing of t100. It replaces the German text and
      // adds an Italian one, so it contributes only one more translation row.
      if (i == 140) upserts.push_back(upsert_of("t100", {{"de", "D100"}, {"it", "i100"}}));
    }
    upserts.push_back(upsert_of("held", {{"fr", "tenu"}}));
    auto written = upsert_glossary_terms(database, ui.id, upserts, "import");
    ASSERT_TRUE(written.ok()) << written.error().display();
    // 150 numbered entries, two repeats and "held" make 153 results. The repeats add no rows, so
    // the table holds 150 + 1 terms in both rounds.
    EXPECT_EQ(written->size(), 153u);
    EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_terms"), 151);
    // The sum is 150 German texts, 75 French ones, the Spanish text of t3, the Italian text of
    // t100, and those of "held": two if the German one was stored beforehand, otherwise only the
    // French one.
    EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_translations"), 150 + 75 + 1 + 1 + (held_terms ? 2 : 1));
    auto listed = list_glossary_terms(database, ui.id, std::nullopt);
    ASSERT_TRUE(listed.ok());
    std::map<std::string, std::string> seen;
    for (const GlossaryTerm& term : *listed) {
      std::string joined;
      // The pairs are joined in the order the listing gives them, so the expected strings below
      // also check that translations come sorted by locale.
      for (const auto& [locale, translation] : term.translations) joined += locale + "=" + translation.translation + ";";
      seen[term.term] = joined;
    }
    EXPECT_EQ(seen["t3"], "de=d3;es=e3;");
    EXPECT_EQ(seen["t100"], "de=D100;fr=f100;it=i100;");
    EXPECT_EQ(seen["t149"], "de=d149;");
    EXPECT_EQ(seen["held"], held_terms ? "de=gehalten;fr=tenu;" : "fr=tenu;");
    EXPECT_EQ((*written)[6].id, (*written)[3].id);
  }
}

// A glossary without terms has its rows written in one pass after the entries are read, one
// that holds terms row by row as it goes: for the same entries both keep and return the same.
TEST(GlossaryStore, ANewGlossaryKeepsWhatAGlossaryWithTermsKeeps) {
  using Entries = std::vector<GlossaryTermUpsert>;
  // Sets the fields that upsert_of leaves alone. The entry is taken by value and returned, which
  // lets the calls nest inside the initializer lists below.
  auto with = [](GlossaryTermUpsert entry, std::optional<std::string> definition, bool case_sensitive = true) {
    entry.definition = std::move(definition);
    entry.case_sensitive = case_sensitive;
    return entry;
  };
  const std::vector<Entries> cases = {
      // A term listed three times: the last listing's fields, every listing's translations, an
      // empty text removing one stored by an earlier listing.
      {with(upsert_of("cat", {{"de", "Katze"}, {"fr", "chat"}}), "a pet"), upsert_of("dog", {{"es", "perro"}}),
       with(upsert_of(" cat ", {{"de", " "}, {"es", "gato"}}), std::nullopt, false),
       with(upsert_of("cat", {{"it", "gatto"}, {"fr", "chat!"}}), " third ")},
      // Removed, then given again; a locale the later listing does not name stays.
      {upsert_of("x", {{"de", "a"}, {"fr", "f"}}), upsert_of("x", {{"de", ""}}), upsert_of("x", {{"de", "b"}})},
      // Texts that differ only in case are two terms; blank terms and locales are skipped.
      {upsert_of("Cat", {{"de", "K"}}), upsert_of("cat", {{" ", "ignored"}, {"fr", "c"}}), upsert_of("  "),
       upsert_of("Cat", {{" de ", "K2"}})},
  };
  // Holds what can be compared between two runs. The returned lines leave out the ids, because
  // each run makes new ones.
  struct Kept {
    std::vector<std::string> returned;  // each written term with its translations in map order
    std::vector<std::string> rows;      // term rows with their translations and search text
    std::vector<std::string> search_order;
  };
  // Runs one list of entries in a database of its own and collects the outcome. The only
  // difference between the two modes is the seed term "~held", which puts the glossary on the
  // row-by-row path and is filtered out of both queries so that it cannot cause a difference
  // itself.
  auto run = [&](const Entries& entries, bool held_terms) {
    auto database = memory_database();
    const GlossaryRecord ui = create(database, "UI");
    if (held_terms) {
      EXPECT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("~held")}, std::nullopt).ok());
    }
    Kept kept;
    auto written = upsert_glossary_terms(database, ui.id, entries, "import");
    EXPECT_TRUE(written.ok()) << written.error().display();
    // The lambda returns a value, so a fatal assertion is not available. Returning the empty
    // result avoids reading terms from a failed upsert.
    if (!written.ok()) return kept;
    std::map<std::string, std::string> first_id;
    for (const GlossaryTerm& term : *written) {
      std::string line = term.term + (term.case_sensitive ? " cs" : " ci") + " def=" + term.definition.value_or("-");
      for (const auto& [locale, translation] : term.translations) {
        // Marks whether notes are present, so a translation that gained notes on one path only
        // would change the line.
        line += " " + locale + "=" + translation.translation + (translation.notes ? "+notes" : "");
      }
      // A term listed again keeps the id of its first listing.
      EXPECT_EQ(first_id.try_emplace(term.term, term.id).first->second, term.id);
      kept.returned.push_back(line);
    }
    auto rows = database.connection().prepare(
        "SELECT t.term || ' ' || t.case_sensitive || ' ' || coalesce(t.definition, '-') || ' ' || "
        "t.created_at = t.updated_at || ' ' || coalesce((SELECT group_concat(locale || '=' || translation || "
        "coalesce(notes, ''), ' ') FROM (SELECT * FROM glossary_translations tr WHERE tr.term_id = t.id "
        "ORDER BY locale)), '') || ' | ' || s.content FROM glossary_terms t "
        "JOIN search_documents s ON s.source_ref = 'glossary:' || t.glossary_id || ':' || t.id "
        "WHERE t.term <> '~held' ORDER BY t.term");
    EXPECT_TRUE(rows.ok());
    while (*rows->step()) kept.rows.push_back(rows->column_text(0));
    // Reading the entry keys by id shows the sequence in which the search documents were numbered.
    // The bulk path must number them as the row-by-row path does.
    auto order = database.connection().prepare(
        "SELECT entry_key FROM search_documents WHERE entry_key <> '~held' ORDER BY id");
    while (*order->step()) kept.search_order.push_back(order->column_text(0));
    return kept;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Each run is the other's expected value, with no literal in between. A change to how one path
    // treats repeated entries, removals or skipped texts therefore has to be made in the other
    // path too.
    const Kept fresh = run(cases[i], false);
    const Kept held = run(cases[i], true);
    // Keeps two empty results from passing as equal.
    EXPECT_FALSE(fresh.rows.empty());
    EXPECT_EQ(fresh.returned, held.returned);
    EXPECT_EQ(fresh.rows, held.rows);
    EXPECT_EQ(fresh.search_order, held.search_order);
  }
}

TEST(GlossaryStore, TranslationsAreRemovedOnlyByAnEmptyTextAndTheDocumentFollowsTheRows) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("Save", {{"de", "Speichern"}, {"fr", "Enregistrer"}})},
                                    std::nullopt).ok());
  // Names only German. A locale that an upsert leaves out is kept as stored, so French must still
  // be there, and the new text arrives trimmed.
  auto only_de = upsert_glossary_terms(database, ui.id, {upsert_of("Save", {{"de", " Sichern "}})}, std::nullopt);
  ASSERT_TRUE(only_de.ok());
  ASSERT_EQ((*only_de)[0].translations.size(), 2u);
  EXPECT_EQ((*only_de)[0].translations.find("de")->translation, "Sichern");
  EXPECT_EQ((*only_de)[0].translations.find("fr")->translation, "Enregistrer");

  auto loaded = load_glossary_doc(database.connection(), ui.id);
  ASSERT_TRUE(loaded.ok());
  auto& doc = loaded->doc;
  // Each lookup returns a value whose object id is the starting point of the next: root, then
  // terms, then the term by its id, then its translations.
  const auto terms = doc.get(db::crdt::kRoot, "terms").object;
  const auto term = doc.get(terms, (*only_de)[0].id).object;
  const auto translations = doc.get(term, "translations").object;
  EXPECT_EQ(doc.keys(translations), (std::vector<std::string>{"de", "fr"}));

  // The text is two spaces, which trim to nothing, and that is what removes a translation. The
  // count of 1 below is the French row that was not named.
  ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("Save", {{"de", "  "}})}, std::nullopt).ok());
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_translations"), 1);
  // The document is read again from the database, since the upsert above wrote a new state after
  // the first load.
  auto reloaded = load_glossary_doc(database.connection(), ui.id);
  const auto translations_now =
      reloaded->doc.get(reloaded->doc.get(reloaded->doc.get(db::crdt::kRoot, "terms").object, (*only_de)[0].id).object,
                        "translations").object;
  EXPECT_EQ(reloaded->doc.keys(translations_now), (std::vector<std::string>{"fr"}));
}

// Locales of one entry that trim to the same text are one translation: the later wins, an empty
// text removes it, for a new term as for a stored one.
TEST(GlossaryStore, LocalesThatTrimAlikeAreOneTranslation) {
  // The pairs are kept in a vector so that each case fixes the order in which its locales are
  // given. The second field is the expected outcome, written as locale=text; in locale order.
  struct Case {
    std::vector<std::pair<std::string, std::string>> translations;
    std::string stored;
  };
  // In the last case "A" is stored under de, the empty text removes it, and "D" under "de " puts
  // it back, while French is untouched: de=D;fr=F;. The third case depends on input order, because
  // taking " de" before "de" would end with nothing stored.
  const std::vector<Case> cases = {
      {{{" de", "A"}, {"de", "B"}}, "de=B;"},
      {{{" de", "A"}, {"de ", " "}}, ""},
      {{{"de", " "}, {" de", "C"}}, "de=C;"},
      {{{" de", "A"}, {"fr", "F"}, {"de", ""}, {"de ", "D"}}, "de=D;fr=F;"},
  };
  // With "Save" already stored the entry updates a row, otherwise it creates one. Both ways must
  // settle colliding locales alike.
  for (const bool stored_before : {false, true}) {
    for (const Case& c : cases) {
      auto database = memory_database();
      const GlossaryRecord ui = create(database, "UI");
      if (stored_before) {
        ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("Save")}, std::nullopt).ok());
      }
      GlossaryTermUpsert entry = upsert_of("Save");
      for (const auto& [locale, text] : c.translations) entry.translations.insert_or_assign(locale, text);
      auto written = upsert_glossary_terms(database, ui.id, {entry}, std::nullopt);
      ASSERT_TRUE(written.ok()) << written.error().display();
      // The first string is built from the table and the second from the returned term, so a
      // removed translation that lingered in only one of them is caught.
      std::string rows, map;
      auto select = database.connection().prepare("SELECT locale, translation FROM glossary_translations ORDER BY locale");
      ASSERT_TRUE(select.ok());
      while (*select->step()) rows += select->column_text(0) + "=" + select->column_text(1) + ";";
      std::vector<std::string> locales;
      for (const auto& [locale, translation] : (*written)[0].translations) locales.push_back(locale);
      // Sorting here matches the ORDER BY of the query above, which makes the two strings
      // comparable without relying on the order of the returned map.
      std::sort(locales.begin(), locales.end());
      for (const std::string& locale : locales) map += locale + "=" + (*written)[0].translations.find(locale)->translation + ";";
      EXPECT_EQ(rows, c.stored) << stored_before << " " << c.stored;
      EXPECT_EQ(map, c.stored) << stored_before << " " << c.stored;
    }
  }
}

TEST(GlossaryStore, SearchDocumentJoinsThePieces) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  GlossaryTermUpsert save = upsert_of("Save", {{"de", "Speichern"}, {"fr", "Enregistrer"}});
  save.definition = " Store the file ";
  // Notes made only of spaces must add neither text nor an extra separator to the search document.
  save.notes = "   ";
  auto written = upsert_glossary_terms(database, ui.id, {save}, std::nullopt);
  ASSERT_TRUE(written.ok());
  // The order is term, glossary name, trimmed definition, then the translations, joined by a dash
  // with a space on each side.
  EXPECT_EQ(text_scalar(database, "SELECT content FROM search_documents WHERE doc_type = 'glossary_term'"),
            "Save \u2014 UI \u2014 Store the file \u2014 Speichern \u2014 Enregistrer");
  EXPECT_EQ(text_scalar(database, "SELECT source_ref FROM search_documents"),
            "glossary:" + ui.id + ":" + (*written)[0].id);
  // "peich" lies in the middle of "Speichern", so the index is expected to find parts of words and
  // not only whole words or their beginnings.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM search_index_fts WHERE search_index_fts MATCH 'peich'"), 1);
  // Writing the same entry again must replace its search document, so the count stays at 1.
  ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {save}, std::nullopt).ok());
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM search_documents"), 1);
}

// A new glossary's first terms reach the full-text index in bulk; every later write on the same
// connection keeps the index in step through its triggers, and a document removed or replaced is
// no longer found by its old text.
TEST(GlossaryStore, TheSearchIndexFollowsEveryWriteAfterAFirstUpsert) {
  auto database = memory_database();
  const GlossaryRecord menus = create(database, "Menus");
  const GlossaryRecord legal = create(database, "Legal");
  // Counts the documents that contain the phrase, across all glossaries. The inner double quotes
  // make it one FTS5 phrase, so spaces and dashes are text to be found and not query syntax. A
  // phrase must not itself contain a quote, since it is pasted into the SQL unescaped.
  auto found = [&](const std::string& phrase) {
    return scalar(database, "SELECT COUNT(*) FROM search_index_fts WHERE search_index_fts MATCH '\"" + phrase + "\"'");
  };
  // One upsert and the counts expected after it. The counts cover the whole index, so a step can
  // also state what must not have changed in another glossary.
  struct Step {
    std::string what;
    std::string glossary_id;
    std::vector<GlossaryTermUpsert> terms;
    std::vector<std::pair<std::string, std::int64_t>> found;
  };
  // The steps build on each other. "Menus" goes from 3 to 4 when Print is added and stays at 4
  // while the other glossary is filled. Storing "Save" under Legal must leave "Sichern" of the
  // Menus entry alone, because terms of the same text in two glossaries are separate rows.
  const std::vector<Step> steps = {
      {"a first upsert", menus.id,
       {upsert_of("Save", {{"de", "Speichern"}}), upsert_of("Open", {{"de", "Oeffnen"}}), upsert_of("Close")},
       {{"Speichern", 1}, {"Oeffnen", 1}, {"Close \u2014 Menus", 1}, {"Menus", 3}}},
      {"a translation replaced", menus.id,
       {upsert_of("Save", {{"de", "Sichern"}})},
       {{"Speichern", 0}, {"Sichern", 1}, {"Menus", 3}}},
      {"a new term beside the first ones", menus.id,
       {upsert_of("Print", {{"de", "Drucken"}})},
       {{"Drucken", 1}, {"Menus", 4}}},
      {"another glossary's first upsert", legal.id,
       {upsert_of("Licence", {{"de", "Lizenz"}}), upsert_of("Save", {{"de", "Bewahren"}})},
       {{"Lizenz", 1}, {"Bewahren", 1}, {"Sichern", 1}, {"Legal", 2}, {"Menus", 4}}},
      {"a translation removed", legal.id,
       {upsert_of("Licence", {{"de", " "}})},
       {{"Lizenz", 0}, {"Licence \u2014 Legal", 1}}},
  };
  for (const Step& step : steps) {
    auto written = upsert_glossary_terms(database, step.glossary_id, step.terms, std::nullopt);
    ASSERT_TRUE(written.ok()) << step.what << ": " << written.error().display();
    for (const auto& [phrase, count] : step.found) EXPECT_EQ(found(phrase), count) << step.what << ": " << phrase;
    EXPECT_TRUE(database.connection().execute("INSERT INTO search_index_fts (search_index_fts) VALUES ('integrity-check')").ok())
        << step.what;
    EXPECT_EQ(text_scalar(database, "PRAGMA integrity_check"), "ok") << step.what;
  }
  // Rows written straight into the documents table still reach the index.
  ASSERT_TRUE(upsert_glossary_search_doc(database.connection(), menus.id, "t-1", "en", "Extra", "Zusatz").ok());
  // The call above bypasses the upsert, so finding its text shows that the triggers are on again
  // after the bulk write of the first step.
  EXPECT_EQ(found("Zusatz"), 1);
}

// Makes terms whose texts can be searched one by one or all together. Terms have a space before
// the number ("alpha 12") and translations do not ("Begriff alpha12"), while every definition ends
// in the same words and so counts the rows that still have one.
std::vector<GlossaryTermUpsert> numbered_terms(const std::string& prefix, int count) {
  std::vector<GlossaryTermUpsert> upserts;
  upserts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    upserts.push_back(upsert_of(prefix + " " + n, {{"de", "Begriff " + prefix + n}, {"fr", "Terme " + prefix + n}}));
    upserts.back().definition = "Definition of " + prefix + " " + n + ", with a comma";
  }
  return upserts;
}

// A large first upsert into a database whose search index holds nothing has its index built on a
// connection of its own and written in: the connection that stored it, which may have read the
// empty index before, then finds the new documents, and every later write keeps the index whole.
TEST(GlossaryStore, AnIndexBuiltBesideTheRowsServesTheConnectionThatStoredIt) {
  auto database = memory_database();
  // Counts matching documents as a quoted phrase. Matches may lie inside longer words, so the
  // numbers searched below, 0, 4999 and 4499, are ones that no other number in their series starts
  // with.
  auto found = [&](const std::string& phrase) {
    return scalar(database, "SELECT COUNT(*) FROM search_index_fts WHERE search_index_fts MATCH '\"" + phrase + "\"'");
  };
  EXPECT_EQ(found("Begriff"), 0);  // the connection reads the empty index first
  const GlossaryRecord big = create(database, "Big");
  const GlossaryRecord more = create(database, "More");
  struct Step {
    std::string what;
    std::string glossary_id;
    std::vector<GlossaryTermUpsert> terms;
    std::vector<std::pair<std::string, std::int64_t>> found;
  };
  // Writing "alpha 4999" again names only German and sets no definition. The French text stays,
  // but the definition goes, so "with a comma" drops from 5000 to 4999. The term "omega" has none
  // either, and the last step adds 4500 more, which gives 9499.
  const std::vector<Step> steps = {
      {"a large first upsert", big.id, numbered_terms("alpha", 5000),
       {{"Begriff alpha4999", 1}, {"Terme alpha0", 1}, {"Big", 5000}, {"with a comma", 5000}}},
      {"a term written again", big.id, {upsert_of("alpha 4999", {{"de", "Ersetzt"}})},
       {{"Begriff alpha4999", 0}, {"Terme alpha4999", 1}, {"Ersetzt", 1}, {"Big", 5000}, {"with a comma", 4999}}},
      {"a new term", big.id, {upsert_of("omega", {{"de", "Neu"}})}, {{"Neu", 1}, {"Big", 5001}}},
      {"another large first upsert beside a full index", more.id, numbered_terms("beta", 4500),
       {{"Begriff beta4499", 1}, {"More", 4500}, {"Big", 5001}, {"with a comma", 9499}}},
  };
  // The steps share one connection and must run in this order: the first finds the index empty,
  // the last finds it already holding 5001 documents.
  for (const Step& step : steps) {
    auto written = upsert_glossary_terms(database, step.glossary_id, step.terms, std::nullopt);
    ASSERT_TRUE(written.ok()) << step.what << ": " << written.error().display();
    for (const auto& [phrase, count] : step.found) EXPECT_EQ(found(phrase), count) << step.what << ": " << phrase;
    EXPECT_TRUE(database.connection().execute("INSERT INTO search_index_fts (search_index_fts) VALUES ('integrity-check')").ok())
        << step.what;
    EXPECT_EQ(text_scalar(database, "PRAGMA integrity_check"), "ok") << step.what;
  }
}

// The index built beside the rows is, row for row, the one the documents' own connection builds of
// them from nothing (several flushes of the default buffer, and their merges, included).
TEST(GlossaryStore, AnIndexBuiltBesideTheRowsIsTheOneBuiltInPlace) {
  auto beside = memory_database();
  const GlossaryRecord big = create(beside, "Big");
  ASSERT_TRUE(upsert_glossary_terms(beside, big.id, numbered_terms("gamma", 12000), std::nullopt).ok());

  auto in_place = memory_database();
  db::Connection& target = in_place.connection();
  // With the triggers off, copying the documents leaves the index untouched, so that it can be
  // filled from nothing by the single statement further down.
  ASSERT_TRUE(target.switch_triggers(false).ok());
  {
    // Both statements live only inside this block and are released before the index is built. The
    // documents are copied with their ids, because those become the row ids of the index and must
    // agree for the comparison.
    auto read = beside.connection().prepare(
        "SELECT id, scope_key, locale, doc_type, entry_key, source_ref, content, updated_at FROM search_documents "
        "ORDER BY id");
    ASSERT_TRUE(read.ok());
    auto insert = target.prepare(
        "INSERT INTO search_documents (id, scope_key, locale, doc_type, entry_key, source_ref, content, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    ASSERT_TRUE(insert.ok());
    // An error from step() and the end of the rows are different outcomes: the first fails the
    // test, the second ends the loop.
    for (;;) {
      auto row = read->step();
      ASSERT_TRUE(row.ok());
      if (!*row) break;
      insert->bind(1, read->column_int(0)).bind(8, read->column_int(7));
      // Columns count from 0 and parameters from 1, hence i + 1. Columns 1 to 6 are text, while
      // the id and the update time at either end are integers and are bound above.
      for (int i = 1; i < 7; ++i) insert->bind(i + 1, read->column_text(i));
      ASSERT_TRUE(insert->run().ok());
      // The statement has to be reset before it can run again with the next row's values.
      insert->reset();
    }
  }
  ASSERT_TRUE(target.switch_triggers(true).ok());
  ASSERT_TRUE(target.execute("BEGIN").ok());
  // The row id is the document's id, which links an index entry to its document. Reading in id
  // order feeds the documents to the index in ascending row id.
  ASSERT_TRUE(target.execute("INSERT INTO search_index_fts (rowid, entry_key, content) "
                             "SELECT id, entry_key, content FROM search_documents ORDER BY id").ok());
  ASSERT_TRUE(target.execute("COMMIT").ok());

  // Returns the first column of each row as text. Reading ends at an error as well as at the last
  // row, so the caller also checks that the result is not empty.
  auto rows_of = [](db::TranslationDatabase& database, const std::string& sql) {
    std::vector<std::string> rows;
    auto read = database.connection().prepare(sql);
    EXPECT_TRUE(read.ok()) << sql;
    while (read.ok()) {
      auto row = read->step();
      if (!row.ok() || !*row) break;
      rows.push_back(read->column_text(0));
    }
    return rows;
  };
  // These are the tables FTS5 keeps behind the index. Binary columns go through hex() so they
  // compare as text. The data row with id 10 is compared on its own from its fifth byte on, as
  // substr counts from 1, so its first four bytes are allowed to differ; the other data rows must
  // match in full.
  for (const std::string sql : {"SELECT id || ':' || hex(block) FROM search_index_fts_data WHERE id <> 10 ORDER BY id",
                                "SELECT hex(substr(block, 5)) FROM search_index_fts_data WHERE id = 10",
                                "SELECT segid || ':' || hex(term) || ':' || pgno FROM search_index_fts_idx ORDER BY 1",
                                "SELECT id || ':' || hex(sz) FROM search_index_fts_docsize ORDER BY id"}) {
    const std::vector<std::string> built_beside = rows_of(beside, sql), built_in_place = rows_of(in_place, sql);
    EXPECT_FALSE(built_beside.empty()) << sql;
    // Comparing inside EXPECT_TRUE reports only the query on failure, where EXPECT_EQ would try to
    // print the long hexadecimal rows.
    EXPECT_TRUE(built_beside == built_in_place) << sql;
  }
  // Confirms that the comparison covered an index of many blocks and not one small enough to fit
  // in a few.
  EXPECT_GT(scalar(beside, "SELECT COUNT(*) FROM search_index_fts_data"), 100);
}

TEST(GlossaryStore, ListingIsOrderedAndFiltered) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  GlossaryTermUpsert apple = upsert_of("apple", {{"fr", "pomme"}, {"de", "Apfel"}});
  GlossaryTermUpsert banana = upsert_of("Banana");
  banana.definition = "Yellow FRUIT";
  // The terms are given out of order on purpose of the check below: "b" is stored before "B", so a
  // listing with "B" first cannot come from insertion order.
  ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("b"), banana, upsert_of("B"), apple}, std::nullopt).ok());
  auto all = list_glossary_terms(database, ui.id, std::nullopt);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> order;
  for (const auto& term : *all) order.push_back(term.term);
  // Letter case is ignored first and only breaks ties: "apple", then the two spellings of b with
  // the capital ahead, then "Banana".
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "B", "b", "Banana"}));
  // French was given first for "apple", so German in first place shows that translations are
  // sorted by locale.
  EXPECT_EQ((*all)[0].translations.entry(0).first, "de");
  // The filter is trimmed and ignores case. " fruit " is found in the definition of "Banana" and
  // "POMME" in a translation of "apple", while an empty filter keeps all four terms.
  for (const auto& [filter, expected] : std::vector<std::pair<std::string, std::size_t>>{
           {" fruit ", 1}, {"POMME", 1}, {"", 4}, {"zzz", 0}}) {
    auto kept = list_glossary_terms(database, ui.id, filter);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->size(), expected) << filter;
  }
  // An unknown glossary id gives an empty listing and not an error.
  EXPECT_TRUE(list_glossary_terms(database, "nope", std::nullopt)->empty());
}

// A glossary's listing carries its own translations only, whether it holds most of the stored
// terms (read in storage order) or few of them (read by key).
TEST(GlossaryStore, ListingCarriesOnlyItsOwnTranslations) {
  auto database = memory_database();
  const GlossaryRecord big = create(database, "Big");
  const GlossaryRecord small = create(database, "Small");
  std::vector<GlossaryTermUpsert> many;
  // Big holds 40 of the 41 stored terms and Small holds one, which puts the two listings on
  // opposite sides of the choice between reading methods.
  for (int i = 0; i < 40; ++i) many.push_back(upsert_of("word" + std::to_string(i), {{"de", "Wort"}, {"fr", "mot"}}));
  ASSERT_TRUE(upsert_glossary_terms(database, big.id, many, std::nullopt).ok());
  // "word0" exists in both glossaries, so translations attached by term text instead of by term id
  // would show up under the wrong one.
  ASSERT_TRUE(upsert_glossary_terms(database, small.id, {upsert_of("word0", {{"es", "palabra"}})}, std::nullopt).ok());
  for (const auto& [id, count, locales] :
       {std::tuple{big.id, std::size_t{40}, std::vector<std::string>{"de", "fr"}},
        std::tuple{small.id, std::size_t{1}, std::vector<std::string>{"es"}}}) {
    auto listed = list_glossary_terms(database, id, std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), count);
    for (const GlossaryTerm& term : *listed) {
      std::vector<std::string> seen;
      for (const auto& [locale, translation] : term.translations) seen.push_back(locale);
      EXPECT_EQ(seen, locales) << term.term;
    }
  }
}

// Rows written by later upserts sit after other terms' rows (and another glossary's): each still
// reaches its own term, and the listing keeps its order.
TEST(GlossaryStore, ListingFollowsTranslationsWrittenLater) {
  auto database = memory_database();
  const GlossaryRecord main = create(database, "Main");
  const GlossaryRecord other = create(database, "Other");
  std::vector<GlossaryTermUpsert> first;
  // The numbers are offset by ten: w10 has d0 and w29 has d19, so w25 is expected to carry d15.
  for (int i = 0; i < 20; ++i) first.push_back(upsert_of("w" + std::to_string(i + 10), {{"de", "d" + std::to_string(i)}}));
  ASSERT_TRUE(upsert_glossary_terms(database, main.id, first, std::nullopt).ok());
  // The other glossary has its own "w10" with a Spanish text, which must not appear in the listing
  // of Main.
  ASSERT_TRUE(upsert_glossary_terms(database, other.id, {upsert_of("w10", {{"es", "e"}})}, std::nullopt).ok());
  // Four kinds of later write in one call: a new locale for w25, a new term W0, a new locale
  // together with a replaced text for w12, and for w13 a locale that sorts ahead of the one it
  // has.
  ASSERT_TRUE(upsert_glossary_terms(database, main.id,
                                    {upsert_of("w25", {{"fr", "f25"}}), upsert_of("W0", {{"it", "i"}}),
                                     upsert_of("w12", {{"fr", "f12"}, {"de", "D12"}}), upsert_of("w13", {{"ca", "c13"}})},
                                    std::nullopt)
                  .ok());
  auto listed = list_glossary_terms(database, main.id, std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 21u);
  // "W0" was written after the w terms, but with case ignored it sorts before "w10".
  EXPECT_EQ(listed->front().term, "W0");
  std::map<std::string, std::string> seen;
  for (const GlossaryTerm& term : *listed) {
    std::string joined;
    for (const auto& [locale, translation] : term.translations) joined += locale + "=" + translation.translation + ";";
    seen[term.term] = joined;
  }
  EXPECT_EQ(seen["W0"], "it=i;");
  EXPECT_EQ(seen["w10"], "de=d0;");
  EXPECT_EQ(seen["w12"], "de=D12;fr=f12;");
  EXPECT_EQ(seen["w13"], "ca=c13;de=d3;");  // a locale written later can sort first
  EXPECT_EQ(seen["w25"], "de=d15;fr=f25;");
  EXPECT_EQ(seen["w29"], "de=d19;");
}

// A new glossary's texts reach its document whole, long or short, in any script.
TEST(GlossaryStore, NewTermTextsReachTheDocumentWhole) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  // Filled to at least 120 KiB with plain letters, a combining accent, a three-byte character and
  // a four-byte one, so a text cut or measured in the wrong unit would not come back equal.
  std::string long_text;
  while (long_text.size() < 120 * 1024) long_text += "cafe\u0301 \u6f22\U0001F600 ";
  GlossaryTermUpsert entry = upsert_of("Long", {{"de", long_text}, {"fr", "x"}});
  entry.definition = long_text;
  // An empty string is a value and differs from a field left unset: below, the notes are expected
  // as an empty text in the document, while the replacement that was never set is null.
  entry.notes = "";
  auto written = upsert_glossary_terms(database, ui.id, {entry}, "import");
  ASSERT_TRUE(written.ok()) << written.error().display();
  auto loaded = load_glossary_doc(database.connection(), ui.id);
  ASSERT_TRUE(loaded.ok());
  const auto& doc = loaded->doc;
  const auto term = doc.get(doc.get(db::crdt::kRoot, "terms").object, (*written)[0].id).object;
  // Each repeated piece ends in a single space, so trimming takes off exactly one byte. The
  // translation is stored trimmed, while the document keeps the definition with its last space.
  const std::string trimmed_text = long_text.substr(0, long_text.size() - 1);
  EXPECT_EQ(doc.text(doc.get(term, "definition").object), long_text);
  EXPECT_EQ(doc.text(doc.get(term, "notes").object), "");
  EXPECT_TRUE(doc.get(term, "replacement").is_null());
  const auto translations = doc.get(term, "translations").object;
  EXPECT_EQ(doc.text(doc.get(doc.get(translations, "de").object, "translation").object), trimmed_text);
  EXPECT_EQ(doc.text(doc.get(doc.get(translations, "fr").object, "translation").object), "x");
}

TEST(GlossaryStore, VisibilityIsAnExactPathPrefix) {
  auto database = memory_database();
  const std::int64_t inside = project_at(database, "/srv/ws/x");
  const std::int64_t same = project_at(database, "/srv/ws");
  // "/srv/wsx" begins with the characters of "/srv/ws" but is not inside that directory, so a
  // plain string prefix would wrongly include it.
  const std::int64_t sibling = project_at(database, "/srv/wsx");
  // Aimed at the root "/srv/my_app" below: in an SQL LIKE pattern an underscore stands for any one
  // character, so an unescaped pattern would accept the X.
  const std::int64_t wildcard = project_at(database, "/srv/myXapp/web");
  // Differs from the root "/srv/App" only in case. LIKE in SQLite ignores the case of ASCII
  // letters by default, whereas these paths must match exactly.
  const std::int64_t folded = project_at(database, "/srv/app/web");
  const std::int64_t under_slash = project_at(database, "/data/one");
  create(database, "ws", GlossaryKind::Terminology, false, "/srv/ws");
  create(database, "my_app", GlossaryKind::Terminology, false, "/srv/my_app");
  create(database, "App", GlossaryKind::Terminology, false, "/srv/App");
  // The root "/" already ends in the separator. It has to contain every absolute path, which is
  // why "root" appears in all the expected lists.
  create(database, "root", GlossaryKind::Terminology, false, "/");
  EXPECT_EQ(names_seen_by(database, inside), (std::vector<std::string>{"root", "ws"}));
  EXPECT_EQ(names_seen_by(database, same), (std::vector<std::string>{"root", "ws"}));
  EXPECT_EQ(names_seen_by(database, sibling), (std::vector<std::string>{"root"}));
  EXPECT_EQ(names_seen_by(database, wildcard), (std::vector<std::string>{"root"}));
  EXPECT_EQ(names_seen_by(database, folded), (std::vector<std::string>{"root"}));
  EXPECT_EQ(names_seen_by(database, under_slash), (std::vector<std::string>{"root"}));
}

TEST(GlossaryStore, ListingComesInKindOrderAndScopeChangesReattach) {
  auto database = memory_database();
  const std::int64_t a = project_at(database, "/p/a");
  const std::int64_t b = project_at(database, "/p/b");
  const std::int64_t c = project_at(database, "/p/c");
  const GlossaryRecord terms = create(database, "T", GlossaryKind::Terminology, false, std::nullopt, a);
  create(database, "P", GlossaryKind::Protected, false, std::nullopt, a);
  create(database, "F", GlossaryKind::Forbidden, false, std::nullopt, a);
  // Created as T, P, F and listed as F, P, T: forbidden first, then protected, then terminology.
  EXPECT_EQ(names_seen_by(database, a), (std::vector<std::string>{"F", "P", "T"}));
  ASSERT_TRUE(attach_glossary_to_project(database, b, terms.id).ok());
  ASSERT_TRUE(attach_glossary_to_project(database, c, terms.id).ok());
  // Attaching the same glossary to the same project a second time succeeds.
  ASSERT_TRUE(attach_glossary_to_project(database, c, terms.id).ok());

  // Each narrower scope needs its own argument, and a missing one is refused with an error that
  // names it. Note the argument order here, project before root, which is the reverse of
  // create_glossary.
  auto missing_root = set_glossary_scope(database, terms.id, GlossaryScope::Workspace, std::nullopt, std::nullopt);
  EXPECT_EQ(missing_root.error().display(), "storage error: workspace_root is required for workspace scope");
  auto missing_project = set_glossary_scope(database, terms.id, GlossaryScope::Project, std::nullopt, std::nullopt);
  EXPECT_EQ(missing_project.error().display(), "storage error: project_id is required for project scope");

  // Moving to project scope replaces the attachments. The glossary was attached to a, b and c, and
  // afterwards only the row for b is left, so c no longer sees it.
  auto project = set_glossary_scope(database, terms.id, GlossaryScope::Project, b, std::nullopt);
  ASSERT_TRUE(project.ok()) << project.error().display();
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM project_glossaries WHERE glossary_id = '" + terms.id + "'"), 1);
  EXPECT_EQ(names_seen_by(database, c), (std::vector<std::string>{}));
  auto workspace = set_glossary_scope(database, terms.id, GlossaryScope::Workspace, std::nullopt, "/p");
  ASSERT_TRUE(workspace.ok());
  EXPECT_EQ(workspace->workspace_root, "/p");
  EXPECT_EQ(workspace->scope(), GlossaryScope::Workspace);
  // Project c sees the glossary again, now because "/p/c" lies under the workspace root. P and F
  // are attached to a alone and stay out of its list.
  EXPECT_EQ(names_seen_by(database, c), (std::vector<std::string>{"T"}));
  EXPECT_EQ(text_scalar(database, "SELECT message FROM glossary_automerge_changes ORDER BY id DESC"),
            "Change glossary scope to workspace");
  auto global = set_glossary_scope(database, terms.id, GlossaryScope::Global, std::nullopt, std::nullopt);
  ASSERT_TRUE(global.ok());
  EXPECT_TRUE(global->is_global);
  // Going global also clears the root set by the step before.
  EXPECT_EQ(global->workspace_root, std::nullopt);
}

TEST(GlossaryStore, AFailingOperationLeavesNothingBehind) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  ASSERT_TRUE(upsert_glossary_terms(database, ui.id, {upsert_of("kept", {{"de", "x"}})}, std::nullopt).ok());
  // A trigger that refuses one term stands for any failure part-way through a batch.
  ASSERT_TRUE(database.connection()
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON glossary_terms WHEN new.term = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  // The valid entry comes first, so its new text can already be written when the second is
  // refused. The checks below show that the whole batch is undone, not only the refused term.
  auto failed = upsert_glossary_terms(database, ui.id, {upsert_of("kept", {{"de", "changed"}}), upsert_of("bad")},
                                      std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(text_scalar(database, "SELECT translation FROM glossary_translations"), "x");
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_terms"), 1);
  // The one change left is that of the first, successful upsert. A failed batch must not be
  // logged.
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossary_automerge_changes"), 1);
  // A transaction left open would block later work on the same connection, so the failure path has
  // to end it.
  EXPECT_FALSE(database.connection().in_transaction());

  // Makes creation fail at the document, after which the count of 1 shows that no glossary row is
  // left without one.
  ASSERT_TRUE(database.connection()
                  .execute("CREATE TRIGGER refuse_doc BEFORE INSERT ON glossary_automerge_docs "
                           "BEGIN SELECT RAISE(ABORT, 'no documents'); END")
                  .ok());
  EXPECT_FALSE(create_glossary(database, "Half", GlossaryKind::Protected, "en", std::nullopt, true, std::nullopt,
                               std::nullopt).ok());
  EXPECT_EQ(scalar(database, "SELECT COUNT(*) FROM glossaries"), 1);
}

TEST(GlossaryStore, AGlossaryWithoutItsDocumentCannotBeChanged) {
  auto database = memory_database();
  const GlossaryRecord ui = create(database, "UI");
  // Takes away the document but leaves the glossary row, a state the store's own calls are not
  // expected to produce.
  ASSERT_TRUE(database.connection().execute("DELETE FROM glossary_automerge_docs").ok());
  auto upsert = upsert_glossary_terms(database, ui.id, {upsert_of("x")}, std::nullopt);
  ASSERT_FALSE(upsert.ok());
  // The missing document is reported as a database error and is not silently replaced by a fresh
  // one. The scope change below is held to the same rule.
  EXPECT_EQ(upsert.error().kind(), CoreErrorKind::Database);
  auto scope = set_glossary_scope(database, ui.id, GlossaryScope::Global, std::nullopt, std::nullopt);
  ASSERT_FALSE(scope.ok());
  EXPECT_EQ(scope.error().kind(), CoreErrorKind::Database);
}

}  // namespace
}  // namespace lingrove::glossary
