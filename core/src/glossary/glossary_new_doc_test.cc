/*
 * Checks that a new glossary's first terms, when encoded directly, come out as the same bytes the
 * document's own writer gives. Sample glossaries, some fixed and some drawn at random, are
 * created, saved and loaded again; one copy then takes the terms edit by edit, while another goes
 * through created_glossary_doc and encode_new_glossary_terms, and the two results are compared.
 * The document handed to created_glossary_doc must have no edit since loading, which is why each
 * path starts from its own copy. Further tests cover a change without a snapshot, the inputs that
 * get no result, and a first upsert through the store in an in-memory database.
 */
#include "glossary/glossary_new_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/doc_storage.h"
#include "glossary/glossary_test_support.h"

namespace lingrove::glossary {
namespace {

using db::crdt::ActorId;
using db::crdt::Document;

GlossaryTerm make_term(std::string id, std::string text) {
  GlossaryTerm term;
  term.id = std::move(id);
  term.term = std::move(text);
  return term;
}

// The locale goes in twice, as the map's key and inside the value, so the two agree by
// construction. A second call with the same locale replaces the first translation, its notes
// included.
void translate(GlossaryTerm& term, const std::string& locale, std::string text,
               std::optional<std::string> notes = std::nullopt) {
  term.translations.insert_or_assign(locale, GlossaryTranslation{locale, std::move(text), std::move(notes)});
}

GlossaryRecord record(std::string name, GlossaryKind kind, std::optional<std::string> description, bool is_global,
                      std::optional<std::string> workspace_root) {
  GlossaryRecord g;
  g.name = std::move(name);
  g.kind = kind;
  g.source_locale = "en";
  g.description = std::move(description);
  g.is_global = is_global;
  g.workspace_root = std::move(workspace_root);
  return g;
}

// The stored form of a created glossary, loaded into a handle with the actor `loader`.
Document created_and_loaded(const GlossaryRecord& g, const ActorId& creator, const ActorId& loader) {
  Document doc;
  // Set before anything is written, so that the creating change carries this actor and not the one
  // the loaded handle gets below.
  doc.set_actor(creator);
  EXPECT_TRUE(
      write_glossary_doc_into(doc, g.name, g.kind, g.source_locale, g.description, g.is_global, g.workspace_root).ok());
  const auto saved = db::save_doc_snapshot(doc);
  auto loaded = Document::load(saved.doc_snapshot);
  // An ASSERT cannot be used in a function that returns a value, so a failed load is only recorded
  // here; std::get on the next line then throws and ends the test.
  EXPECT_TRUE(std::holds_alternative<Document>(loaded));
  Document out = std::move(std::get<Document>(loaded));
  // From here on the handle makes its changes as the loader, so creation and terms come from two
  // different actors, as when a stored glossary is opened again.
  out.set_actor(loader);
  return out;
}

// One glossary and the terms to write into it. The ids within `terms` must be distinct, since the
// encoder gives no result for a repeated one; `what` names the case in failure messages.
struct Case {
  std::string what;
  GlossaryRecord glossary;
  std::vector<GlossaryTerm> terms;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  {
    Case c{"one plain term", record("UI", GlossaryKind::Protected, std::nullopt, false, std::nullopt), {}};
    c.terms.push_back(make_term("5f0c6d1e-0000-4000-8000-000000000001", "Save"));
    all.push_back(std::move(c));
  }
  {
    // Every optional field set, texts of one character (no character follows another) and empty
    // ones, translations whose locales are not in byte order, a workspace glossary.
    Case c{"every field", record("Glossaire été", GlossaryKind::Terminology, std::string("À propos"), false,
                                 std::string("/srv/ws")), {}};
    // This id starts with "b" and the next term's with "a", so the order of writing differs from
    // the order of the ids.
    GlossaryTerm a = make_term("b0000000-0000-4000-8000-000000000000", "A");
    a.case_sensitive = false;
    a.part_of_speech = "noun";
    // Present but empty, which is not the same as absent: the field is still to be written, as a
    // text with no characters.
    a.definition = "";
    a.notes = "n";
    a.replacement = "B";
    translate(a, "fr", "É", std::string("note"));
    translate(a, "de", "Ä");
    translate(a, "de-CH", "");
    c.terms.push_back(std::move(a));
    GlossaryTerm b = make_term("a0000000-0000-4000-8000-000000000000", "x");
    b.exact_match = false;
    c.terms.push_back(std::move(b));
    all.push_back(std::move(c));
  }
  {
    // Characters of one to four bytes and a combining mark, ids out of order, a global glossary.
    Case c{"wide characters", record("名前", GlossaryKind::Forbidden, std::string(""), true, std::nullopt), {}};
    for (int i = 0; i < 300; ++i) {
      // 7919 shares no factor with 1000, so the remainders of the 300 values differ and no id
      // repeats. They also jump about: i = 0, 1, 2 give 1000-id, 1919-id, 1838-id.
      GlossaryTerm t = make_term(std::to_string((i * 7919) % 1000 + 1000) + "-id", "Term " + std::to_string(i));
      t.definition = "Größe 😀 e\u0301 " + std::string(static_cast<std::size_t>(i % 5), 'x');
      translate(t, "ja", "用語 " + std::to_string(i));
      // Here and on the next line the optional parts come and go at different steps, so
      // neighbouring terms differ in shape: term 3 has the Arabic translation only, term 4 the
      // part of speech only, term 12 both.
      if (i % 3 == 0) translate(t, "ar", "مصطلح");
      if (i % 4 == 0) t.part_of_speech = "verb";
      c.terms.push_back(std::move(t));
    }
    all.push_back(std::move(c));
  }
  {
    // Enough terms for columns long enough to be deflated on threads.
    Case c{"many terms", record("Big", GlossaryKind::Protected, std::nullopt, false, std::nullopt), {}};
    for (int i = 0; i < 20000; ++i) {
      // The "-i" suffix alone keeps the ids distinct; the six-digit prefix puts them out of order,
      // as 937832-8 is followed by 142561-9. The largest product, 19999 * 104729 = 2,094,475,271,
      // still fits a 32-bit int, so raising the count much further would overflow it.
      GlossaryTerm t = make_term(std::to_string(100000 + (i * 104729) % 900000) + "-" + std::to_string(i),
                                 "Term number " + std::to_string(i));
      t.definition = "Definition of term " + std::to_string(i) + ", with a comma";
      translate(t, "de", "Begriff " + std::to_string(i));
      translate(t, "fr", "Terme " + std::to_string(i));
      translate(t, "es", "Termino " + std::to_string(i));
      c.terms.push_back(std::move(t));
    }
    all.push_back(std::move(c));
  }
  return all;
}

// Small glossaries drawn at random: texts of none to three characters of one to four bytes (so that
// some chunks have no character following another), every optional field present or not, locales
// in any order.
std::vector<Case> drawn_cases() {
  std::vector<Case> all;
  // The seed is fixed, so a failing case comes back on the next run of the same build. The
  // arguments of one call may be evaluated in any order, though, so another compiler can draw
  // other values under the same case name.
  std::mt19937 random(20261227);
  const std::vector<std::string> characters{"a", "Z", "é", "ß", "€", "名", "😀", "\u0301"};
  const auto text = [&] {
    std::string out;
    for (std::size_t n = random() % 4; n > 0; --n) out += characters[random() % characters.size()];
    return out;
  };
  // Gives three outcomes, not two: absent, present with characters, and present but empty when
  // text() draws a length of zero.
  const auto maybe = [&]() -> std::optional<std::string> {
    if (random() % 2 == 0) return std::nullopt;
    return text();
  };
  const std::vector<std::string> locales{"fr", "de", "pt-BR", "de-CH", "ja"};
  for (int n = 0; n < 60; ++n) {
    Case c{"drawn " + std::to_string(n),
           record(text(), static_cast<GlossaryKind>(random() % 3), maybe(), random() % 2 == 0,
                  random() % 2 == 0 ? std::optional<std::string>("/w/" + text()) : std::nullopt),
           {}};
    for (std::size_t t = 1 + random() % 4; t > 0; --t) {
      // The countdown `t` is part of the id, so two terms of a case stay distinct even when the
      // same number is drawn twice.
      GlossaryTerm term = make_term("id" + std::to_string(random() % 100000) + "-" + std::to_string(t), text());
      term.case_sensitive = random() % 2 == 0;
      term.exact_match = random() % 2 == 0;
      term.part_of_speech = maybe();
      term.definition = maybe();
      term.notes = maybe();
      term.replacement = maybe();
      for (const std::string& locale : locales) {
        if (random() % 2 == 0) translate(term, locale, text(), maybe());
      }
      c.terms.push_back(std::move(term));
    }
    all.push_back(std::move(c));
  }
  return all;
}

// The change and the full save come out as the document gives them for the same edits, whichever
// of the two actors sorts first.
TEST(GlossaryNewDoc, GivesTheDocumentsOwnBytes) {
  // Each case runs with the roles swapped, since the creator's place among the sorted actors may
  // be first or second.
  const ActorId low(16, 0x11), high(16, 0xee);
  std::vector<Case> all = cases();
  for (Case& drawn : drawn_cases()) all.push_back(std::move(drawn));
  for (const Case& c : all) {
    for (const bool creator_low : {true, false}) {
      SCOPED_TRACE(c.what + (creator_low ? ", creator first" : ", creator second"));
      const ActorId& creator = creator_low ? low : high;
      const ActorId& loader = creator_low ? high : low;
      const std::string message = "Upsert " + std::to_string(c.terms.size()) + " term(s) in '" + c.glossary.name + "'";

      // The reference path: the terms are written one at a time through the document and committed
      // with the same message, which is part of the change and so of the bytes compared.
      Document expected = created_and_loaded(c.glossary, creator, loader);
      auto terms_map = expected.get(db::crdt::kRoot, "terms").object;
      for (const GlossaryTerm& term : c.terms) ASSERT_TRUE(write_new_glossary_term_doc(expected, terms_map, term).ok());
      const auto expected_change = db::commit_doc_change(expected, message);
      ASSERT_TRUE(expected_change.has_value());
      const auto expected_snapshot = db::save_doc_snapshot(expected);

      // A fresh copy, because `expected` now holds a second change and would no longer qualify as
      // a created document.
      Document loaded = created_and_loaded(c.glossary, creator, loader);
      const auto base = created_glossary_doc(loaded, c.glossary);
      ASSERT_TRUE(base.has_value());
      // Zero is no possible size of a change, so the comparison below also fails if the callback
      // was never asked.
      std::size_t asked = 0;
      const auto made = encode_new_glossary_terms(*base, c.glossary, c.terms, message, [&](std::size_t size) {
        asked = size;
        return true;
      });
      ASSERT_TRUE(made.has_value());
      ASSERT_TRUE(made->change.has_value());
      // The callback must be given the size of the finished change, as the decision whether a
      // snapshot is due rests on it.
      EXPECT_EQ(asked, expected_change->change_bytes.size());
      EXPECT_EQ(made->change->change_bytes, expected_change->change_bytes);
      EXPECT_EQ(made->change->change_hash, expected_change->change_hash);
      EXPECT_EQ(made->change->heads, expected_change->heads);
      EXPECT_EQ(made->change->actor_id, expected_change->actor_id);
      ASSERT_TRUE(made->snapshot.has_value());
      EXPECT_EQ(made->snapshot->doc_snapshot, expected_snapshot.doc_snapshot);
      EXPECT_EQ(made->snapshot->heads, expected_snapshot.heads);

      // Both load back as the same document.
      auto reloaded = Document::load(made->snapshot->doc_snapshot);
      ASSERT_TRUE(std::holds_alternative<Document>(reloaded));
      EXPECT_EQ(std::get<Document>(reloaded).heads(), expected.heads());
    }
  }
}

TEST(GlossaryNewDoc, NoSnapshotUnlessOneIsDue) {
  const GlossaryRecord g = record("UI", GlossaryKind::Protected, std::nullopt, false, std::nullopt);
  Document loaded = created_and_loaded(g, ActorId(16, 1), ActorId(16, 2));
  const auto base = created_glossary_doc(loaded, g);
  ASSERT_TRUE(base.has_value());
  // One term, and enough for the document's columns to be made beside the change.
  for (const int count : {1, 5000}) {
    std::vector<GlossaryTerm> terms;
    for (int i = 0; i < count; ++i) terms.push_back(make_term("t" + std::to_string(i), "Save " + std::to_string(i)));
    // The callback turns the snapshot down, and the change must still be there: a missing snapshot
    // is a normal result, told apart from a refusal, where the whole result is empty.
    const auto made = encode_new_glossary_terms(*base, g, terms, "m", [](std::size_t) { return false; });
    ASSERT_TRUE(made.has_value()) << count;
    EXPECT_TRUE(made->change.has_value()) << count;
    EXPECT_FALSE(made->snapshot.has_value()) << count;
  }
}

// Only the untouched created document qualifies, and only terms the format can hold as given.
TEST(GlossaryNewDoc, RefusesWhatItCannotWrite) {
  const GlossaryRecord g = record("UI", GlossaryKind::Protected, std::nullopt, false, std::nullopt);
  const ActorId creator(16, 1), loader(16, 2);
  {
    Document loaded = created_and_loaded(g, creator, loader);
    // The document is untouched in this block; only the record it is compared with differs, first
    // in the name and then in the global flag. Either difference is enough to get none.
    GlossaryRecord other = g;
    other.name = "Other";
    EXPECT_FALSE(created_glossary_doc(loaded, other).has_value());
    other = g;
    other.is_global = true;
    EXPECT_FALSE(created_glossary_doc(loaded, other).has_value());
  }
  {
    Document edited = created_and_loaded(g, creator, loader);
    // put returns an error if there is one, so no value means that the edit was made. It is not
    // committed yet, and already the document no longer counts as just created.
    ASSERT_FALSE(edited.put(db::crdt::kRoot, "is_global", true).has_value());
    EXPECT_FALSE(created_glossary_doc(edited, g).has_value()) << "an open edit";
    edited.commit();
    EXPECT_FALSE(created_glossary_doc(edited, g).has_value()) << "a second change";
  }
  Document loaded = created_and_loaded(g, creator, loader);
  const auto base = created_glossary_doc(loaded, g);
  ASSERT_TRUE(base.has_value());
  const auto due = [](std::size_t) { return true; };
  // An empty list of terms gives no result, rather than a change with nothing in it.
  EXPECT_FALSE(encode_new_glossary_terms(*base, g, {}, "m", due).has_value());
  const std::vector<GlossaryTerm> twice{make_term("same", "a"), make_term("same", "b")};
  EXPECT_FALSE(encode_new_glossary_terms(*base, g, twice, "m", due).has_value());
  std::vector<GlossaryTerm> invalid{make_term("t1", "ok")};
  // The bytes 0xff and 0xfe never occur in UTF-8. They sit in a translation while the term's own
  // text is valid, so the check has to reach the nested texts too.
  translate(invalid[0], "de", std::string("\xff\xfe"));
  EXPECT_FALSE(encode_new_glossary_terms(*base, g, invalid, "m", due).has_value());
}

// Through the store: whichever way a first upsert's document was written (encoded directly, or by
// the document once a term comes twice), and whether or not it made a snapshot due, the logged
// change is the one the stored document holds and gives back, and it holds every term as written.
TEST(GlossaryNewDoc, AFirstUpsertLogsTheChangeItsDocumentHolds) {
  // `terms` counts the distinct terms; `repeat` adds one more entry for "Term 1", so 3 terms with
  // a repeat make 4 upserts but still 3 terms in the document.
  struct Upsert {
    const char* what;
    int terms;
    bool repeat;
  };
  for (const Upsert& c : {Upsert{"a few terms", 3, false}, Upsert{"enough for a snapshot", 3000, false},
                          Upsert{"a term twice", 3000, true}, Upsert{"a few, one twice", 3, true}}) {
    SCOPED_TRACE(c.what);
    auto database = testing::memory_database();
    auto glossary = create_glossary(database, " UI ", GlossaryKind::Terminology, "en", std::string("Über"), false,
                                    std::nullopt, std::nullopt);
    ASSERT_TRUE(glossary.ok());
    std::vector<GlossaryTermUpsert> upserts;
    for (int i = 0; i < c.terms; ++i) {
      GlossaryTermUpsert& u = upserts.emplace_back();
      u.term = "Term " + std::to_string(i);
      u.definition = "Größe " + std::to_string(i);
      u.translations.insert_or_assign("fr", "Terme " + std::to_string(i));
      u.translations.insert_or_assign("de", "Begriff " + std::to_string(i));
    }
    if (c.repeat) {
      // This entry names an existing term by its text, sets no definition and brings a new locale,
      // so it meets a term that the same upsert has already written.
      GlossaryTermUpsert& again = upserts.emplace_back();
      again.term = "Term 1";
      again.translations.insert_or_assign("es", "Término");
    }
    auto written = upsert_glossary_terms(database, glossary->id, upserts, std::string("import"));
    ASSERT_TRUE(written.ok()) << written.error().display();

    auto row = database.connection().prepare(
        "SELECT c.change_hash, c.change_bytes, d.heads FROM glossary_automerge_changes c "
        "JOIN glossary_automerge_docs d ON d.glossary_id = c.glossary_id");
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(*row->step());
    const std::vector<std::uint8_t> hash = row->column_blob(0), bytes = row->column_blob(1), heads = row->column_blob(2);
    // The whole upsert is logged as one change, repeat or not. The creating change has no row of
    // its own here, although the document counts it below.
    EXPECT_FALSE(*row->step()) << "one change";
    EXPECT_EQ(heads, hash);
    auto loaded = load_glossary_doc(database.connection(), glossary->id);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    const Document& doc = loaded->doc;
    db::crdt::ChangeHash head{};
    // Must come before the copy, which would write past the end of `head` if the blob were longer
    // than a hash.
    ASSERT_EQ(hash.size(), head.size());
    std::copy(hash.begin(), hash.end(), head.begin());
    EXPECT_EQ(doc.heads(), std::vector<db::crdt::ChangeHash>{head});
    // The logged change read on top of the stored snapshot is one the snapshot holds: any other
    // bytes would be a third change (or fail for want of their dependencies).
    auto snapshot = database.connection().prepare("SELECT doc_snapshot FROM glossary_automerge_docs");
    ASSERT_TRUE(snapshot.ok());
    ASSERT_TRUE(*snapshot->step());
    db::crdt::Bytes both = snapshot->column_blob(0);
    both.insert(both.end(), bytes.begin(), bytes.end());
    auto again = Document::load(both);
    ASSERT_TRUE(std::holds_alternative<Document>(again));
    EXPECT_EQ(std::get<Document>(again).heads(), std::vector<db::crdt::ChangeHash>{head});
    // The two are the creation and the upsert. A change that is already held adds nothing when it
    // is read again, so the count stays at two only if the logged bytes are that very change.
    EXPECT_EQ(std::get<Document>(again).change_count(), 2u);

    const auto terms = doc.get(db::crdt::kRoot, "terms").object;
    EXPECT_EQ(doc.keys(terms).size(), static_cast<std::size_t>(c.terms));
    // A term written twice holds what its last entry left.
    std::set<std::string> seen;
    // Runs backwards so that the last entry for an id is met first and the earlier ones are
    // skipped. With 3 terms and a repeat, entry 3 (Term 1 again) is checked, then entry 2, entry 1
    // is passed over, and entry 0 is checked last.
    for (auto it = written->rbegin(); it != written->rend(); ++it) {
      const GlossaryTerm& term = *it;
      if (!seen.insert(term.id).second) continue;
      const auto map = doc.get(terms, term.id).object;
      EXPECT_EQ(doc.text(doc.get(map, "term").object), term.term);
      if (term.definition) {
        EXPECT_EQ(doc.text(doc.get(map, "definition").object), *term.definition);
      } else {
        EXPECT_TRUE(doc.get(map, "definition").is_null());
      }
      const auto translations = doc.get(map, "translations").object;
      std::vector<std::string> locales;
      for (const auto& [locale, translation] : term.translations) {
        locales.push_back(locale);
        EXPECT_EQ(doc.text(doc.get(doc.get(translations, locale).object, "translation").object),
                  translation.translation);
      }
      // The document gives its keys in sorted order, so the expected locales are sorted to match.
      // Comparing the whole list also catches a locale in the document that the returned term does
      // not have.
      std::sort(locales.begin(), locales.end());
      EXPECT_EQ(doc.keys(translations), locales);
    }
  }
}

}  // namespace
}  // namespace lingrove::glossary
