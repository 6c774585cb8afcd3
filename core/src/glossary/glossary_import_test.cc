/*
 * Runs glossary texts through the readers and through a whole import, and compares the parsed or
 * stored result with fixed expectations. The first tests hand literal text to the parsers and need
 * no database. The tests on the fixture write a file into a temporary directory, import it into an
 * in-memory database and read back the glossary row, its terms and its document. The last one
 * starts from a stored glossary, exports it in each format and imports the file again to pin down
 * what each format loses.
 */
#include "glossary/glossary_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "config/config_test_support.h"
#include "glossary/glossary_doc.h"
#include "glossary/glossary_export.h"
#include "glossary/glossary_test_support.h"

namespace lingrove::glossary {
namespace {

// The default source locale is fixed to "en". A failed parse is recorded with its message and
// yields an empty glossary, so the caller's own checks go on without touching an error result as a
// value.
ParsedGlossary parse(GlossaryFileFormat format, std::string_view text, GlossaryKind kind = GlossaryKind::Protected) {
  auto parsed = parse_glossary_text(format, text, "en", kind);
  EXPECT_TRUE(parsed.ok()) << parsed.error().display();
  return parsed.ok() ? std::move(*parsed) : ParsedGlossary{};
}

// Returns the empty string when the text parses after all, so the caller's comparison with the
// expected message fails too, beside the failure recorded here.
std::string json_error(std::string_view text) {
  auto parsed = read_glossary_json(text);
  EXPECT_FALSE(parsed.ok());
  if (parsed.ok()) return "";
  EXPECT_EQ(parsed.error().kind(), CoreErrorKind::Json);
  return parsed.error().text();
}

TEST(GlossaryImport, FormatsByExtension) {
  using F = GlossaryFileFormat;
  // The extension is matched in any ASCII case, and ".xml" counts as TBX.
  EXPECT_EQ(glossary_file_format("a/terms.XML"), F::Tbx);
  EXPECT_EQ(glossary_file_format("terms.Tbx"), F::Tbx);
  EXPECT_EQ(glossary_file_format("terms.CSV"), F::Csv);
  EXPECT_EQ(glossary_file_format("terms.tsv"), F::Tsv);
  EXPECT_EQ(glossary_file_format("terms.Json"), F::Json);
  // ".csv" is refused because std::filesystem takes a name that starts with its only dot as a stem
  // without an extension.
  for (const char* path : {"terms.txt", "terms", "out/terms.xlsx", ".csv"}) EXPECT_EQ(glossary_file_format(path), std::nullopt) << path;
  // No file of this name is written here, yet the message is about the extension: the format is
  // settled before the file is read.
  auto missing = read_glossary_file("missing.txt", "en", GlossaryKind::Protected);
  EXPECT_EQ(missing.error().display(), "storage error: unsupported glossary file extension: missing.txt");
}

TEST(GlossaryImport, TbxReferencesLanguagesAndMarkers) {
  // The entity is declared in the DOCTYPE and must still come through as the literal "&boom;",
  // while the predefined entities and numeric references are resolved. The second entry has a
  // langSet without a language, which counts as the source, and a term with no termSec around it.
  // The third entry has no term and is dropped, which leaves two.
  const ParsedGlossary parsed = parse(GlossaryFileFormat::Tbx, R"(<?xml version="1.0"?>
<!DOCTYPE tbx [<!ENTITY boom "expanded">]>
<tbx xml:lang="en"><tbxHeader><title>My &amp; Terms</title></tbxHeader><text><body>
<conceptEntry id="1"><descrip type="definition"> A &lt;word&gt; </descrip>
  <langSet xml:lang="de"><termSec><term>Speichern</term><term>Sichern</term></termSec></langSet>
  <langSet xml:lang="EN"><termSec><term>Save &amp; close&#13;x</term><termNote type="partOfSpeech">verb</termNote>
  <note>keep &boom; here</note></termSec></langSet>
</conceptEntry>
<conceptEntry><langSet><termSec><term>Cat</term></termSec></langSet><langSet xml:lang="fr"><term>Chat</term></langSet></conceptEntry>
<conceptEntry><descrip type="definition">no term</descrip></conceptEntry>
</body></text></tbx>)");
  EXPECT_EQ(parsed.name, "My & Terms");
  EXPECT_EQ(parsed.source_locale, "en");
  // The helper passes Protected as the default, so Terminology shows that the file decided the
  // kind.
  EXPECT_EQ(parsed.kind, GlossaryKind::Terminology);
  ASSERT_EQ(parsed.terms.size(), 2u);
  const GlossaryTermUpsert& save = parsed.terms[0];
  // The source langSet is found although it is written "EN", stands second in the entry and the
  // locale is "en". The reference "&#13;" stays a carriage return and is not turned into a
  // newline.
  EXPECT_EQ(save.term, "Save & close\rx");
  EXPECT_EQ(save.definition, "A <word>");
  EXPECT_EQ(save.part_of_speech, "verb");
  EXPECT_EQ(save.notes, "keep &boom; here");
  ASSERT_EQ(save.translations.size(), 1u);
  // The German langSet lists Speichern and then Sichern, and the later term is the one kept as the
  // translation.
  EXPECT_EQ(*save.translations.find("de"), "Sichern");
  EXPECT_EQ(*parsed.terms[1].translations.find("fr"), "Chat");
  EXPECT_TRUE(save.case_sensitive && save.exact_match);
}

TEST(GlossaryImport, TbxKindFlagsAreFileWide) {
  struct Case {
    std::string body;
    GlossaryKind kind;
  };
  // Each body is set inside the English langSet of an entry that also has a German term, so a file
  // without a usable marker comes out as Terminology. The marker's value is trimmed and matched in
  // any case (" TRUE "), but "yes" is no marker. In the last case a do-not-translate comment
  // stands beside a not-recommended status, and Forbidden wins.
  const std::vector<Case> cases = {
      {R"(<descrip type="nonTranslatable"> TRUE </descrip>)", GlossaryKind::Protected},
      {R"(<descrip type="nonTranslatable">yes</descrip>)", GlossaryKind::Terminology},
      {R"(<termNote type="administrativeStatus">admittedTerm-admn-sts</termNote>)", GlossaryKind::Terminology},
      {R"(<termNote type="transferComment">Do Not Translate</termNote><termNote type="administrativeStatus">notRecommendedTerm-admn-sts</termNote>)",
       GlossaryKind::Forbidden},
  };
  for (const Case& c : cases) {
    const std::string text = "<tbx><body><termEntry><langSet xml:lang=\"en\"><term>a</term>" + c.body +
                             "</langSet><langSet xml:lang=\"de\"><term>b</term></langSet></termEntry></body></tbx>";
    EXPECT_EQ(parse(GlossaryFileFormat::Tbx, text).kind, c.kind) << c.body;
  }
  // With neither a marker nor a translation the file says nothing about its kind, so the caller's
  // default comes back. The root may also be "martif", and the term may stand directly in its
  // entry.
  EXPECT_EQ(parse(GlossaryFileFormat::Tbx, "<martif><termEntry><term>a</term></termEntry></martif>",
                  GlossaryKind::Forbidden).kind,
            GlossaryKind::Forbidden);
  auto broken = parse_glossary_text(GlossaryFileFormat::Tbx, "<tbx><a></b></tbx>", "en", GlossaryKind::Protected);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), CoreErrorKind::Xml);
}

TEST(GlossaryImport, CsvHeadersCellsAndBooleans) {
  // The header row mixes a byte order mark, names in other cases, two columns that both feed the
  // notes, a "dnt" column and an empty last name. The rows cover a full record, one with a blank
  // term, one with an empty translation and one that ends after its first cell.
  const ParsedGlossary parsed = parse(GlossaryFileFormat::Csv,
                                      "\xEF\xBB\xBFTerm,DE,fr-CA,case,exact,notes,comment,dnt,\n"
                                      "Save,Speichern,,No, 0 ,first,second,x,y\n"
                                      "  ,ignored\n"
                                      "Open,,Ouvrir,off,\n"
                                      "Short\n");
  EXPECT_EQ(parsed.name, std::nullopt);
  EXPECT_EQ(parsed.kind, GlossaryKind::Terminology);
  // Four rows give three terms, because the row whose term is only spaces is skipped.
  ASSERT_EQ(parsed.terms.size(), 3u);
  EXPECT_EQ(parsed.terms[0].term, "Save");
  // The empty fr-CA cell adds no translation, and neither "dnt" nor the unnamed column is taken
  // for a locale, though both hold text in this row.
  EXPECT_EQ(parsed.terms[0].translations.size(), 1u);
  // The locale keeps the header's own spelling, so it is looked up as "DE" and not as "de".
  EXPECT_EQ(*parsed.terms[0].translations.find("DE"), "Speichern");
  EXPECT_FALSE(parsed.terms[0].case_sensitive);
  EXPECT_FALSE(parsed.terms[0].exact_match);
  // The "notes" cell holds "first" and the "comment" cell "second"; the later column wins.
  EXPECT_EQ(parsed.terms[0].notes, "second");
  EXPECT_EQ(*parsed.terms[1].translations.find("fr-CA"), "Ouvrir");
  // "off" is not one of the words for false, so the cell reads as true, as does the empty "exact"
  // cell after it.
  EXPECT_TRUE(parsed.terms[1].case_sensitive);
  EXPECT_TRUE(parsed.terms[1].exact_match);
  EXPECT_TRUE(parsed.terms[2].case_sensitive);

  // Header names are not trimmed: " term" with its leading space is not recognised as the term
  // column and becomes a locale under exactly that name.
  const ParsedGlossary odd = parse(GlossaryFileFormat::Csv, " term,de\nx,y\n");
  ASSERT_EQ(odd.terms.size(), 1u);
  EXPECT_EQ(*odd.terms[0].translations.find(" term"), "x");
  for (const auto& [cell, value] : std::vector<std::pair<std::string, bool>>{
           {"No", false}, {" 0 ", false}, {"n", false}, {"FALSE", false}, {"off", true}, {"f", true}, {"2", true}, {"", true}}) {
    EXPECT_EQ(parse_bool_cell(cell), value) << cell;
  }
  // A header without rows is a valid file with no terms, and the default kind stands even though
  // the header names a locale.
  EXPECT_EQ(parse(GlossaryFileFormat::Tsv, "term\tde\n", GlossaryKind::Forbidden).kind, GlossaryKind::Forbidden);
  auto broken = parse_glossary_text(GlossaryFileFormat::Csv, "term\n\"open\n", "en", GlossaryKind::Protected);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), CoreErrorKind::Csv);
}

TEST(GlossaryImport, JsonDocumentAndItsErrors) {
  // A schema version of 99 and the unknown fields "extra" and "z" do not stop the reader. The flag
  // missing from the term defaults to true.
  const ParsedGlossary parsed = parse(GlossaryFileFormat::Json, "\xEF\xBB\xBF" R"({"schema_version": 99, "name": "UI",
    "kind": "forbidden", "source_locale": "de", "extra": [1], "terms": [
    {"term": "a", "case_sensitive": false, "replacement": "b", "translations": {"fr": "x", "en": "y"}, "z": 1}]})");
  EXPECT_EQ(parsed.name, "UI");
  EXPECT_EQ(parsed.kind, GlossaryKind::Forbidden);
  EXPECT_EQ(parsed.source_locale, "de");
  ASSERT_EQ(parsed.terms.size(), 1u);
  EXPECT_FALSE(parsed.terms[0].case_sensitive);
  EXPECT_TRUE(parsed.terms[0].exact_match);
  // Translations keep the file's order: "fr" comes before "en" because it is written first.
  EXPECT_EQ(parsed.terms[0].translations.entry(0).first, "fr");

  // A missing field is reported at the opening brace of the object that lacks it. Below, the term
  // without text is reported at column 90, where its own brace stands.
  EXPECT_EQ(json_error(R"({"schema_version": 1, "name": "x", "source_locale": "en", "terms": []})"),
            "missing field `kind` at line 1 column 1");
  // The version, the kind and the source locale are all missing here, and only the version is
  // named.
  EXPECT_EQ(json_error(R"({"name": "x", "terms": []})"), "missing field `schema_version` at line 1 column 1");
  // Kinds are matched in exact case. A bad value is reported where it starts: on the second line
  // the opening quote of "Terminology" is the tenth character.
  EXPECT_EQ(json_error("{\"schema_version\": 1, \"name\": \"x\",\n \"kind\": \"Terminology\", \"source_locale\": \"en\", \"terms\": []}"),
            "unknown variant `Terminology`, expected one of `protected`, `terminology`, `forbidden` at line 2 column 10");
  // A repeated key is an error here, not a case of the last one winning, and the position is that
  // of the second key.
  EXPECT_EQ(json_error(R"({"schema_version": 1, "name": "x", "name": "y", "kind": "protected", "source_locale": "en", "terms": []})"),
            "duplicate field `name` at line 1 column 36");
  EXPECT_EQ(json_error(R"({"schema_version": 1, "name": "x", "kind": "protected", "source_locale": "en", "terms": [{"term": 5}]})"),
            "invalid type: integer `5`, expected a string at line 1 column 99");
  EXPECT_EQ(json_error(R"({"schema_version": -1, "name": "x", "kind": "protected", "source_locale": "en", "terms": []})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 20");
  EXPECT_EQ(json_error(R"({"schema_version": 1, "name": "x", "kind": "protected", "source_locale": "en", "terms": [{}]})"),
            "missing field `term` at line 1 column 90");
  EXPECT_EQ(json_error("[]"), "invalid type: sequence, expected struct LingroveGlossaryJson at line 1 column 1");
  // Broken syntax has its own wording, with a comma between line and column, so just the position
  // is compared. Column 7 is the closing brace that stands where a value should be.
  EXPECT_NE(json_error("{\"a\": }").find("at line 1, column 7"), std::string::npos);
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory and an
// empty database, and counts over whole tables are exact.
class GlossaryImportFile : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = dir_.path() / name;
    // Binary mode keeps tabs, line ends and bytes such as 0xFF as given; text mode would rewrite
    // newlines on Windows. The temporary stream is closed at the end of the statement, before the
    // path is used.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  lingrove::testing::TempDir dir_;
  db::TranslationDatabase database_ = testing::memory_database();
};

TEST_F(GlossaryImportFile, NamesKindsAndCounts) {
  const auto csv = write("brand terms.csv", "term,notes\nAcme,x\nAcme,y\n  ,z\n");
  auto imported = import_glossary_file(database_, csv, std::nullopt, "en", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  // The file has three rows. The blank one is skipped and both listings of Acme count as written,
  // while the glossary ends up with a single term, so the two numbers differ on purpose.
  EXPECT_EQ(imported->terms_written, 2u);
  EXPECT_EQ(imported->glossary.term_count, 1);
  ASSERT_EQ(imported->merged.size(), 1u);
  EXPECT_EQ(imported->merged[0].term, "Acme");
  EXPECT_EQ(imported->merged[0].listings, 2u);
  EXPECT_EQ(imported->glossary.name, "brand terms");
  // No kind was given, and a file with just terms and notes has no translation to make it a
  // terminology.
  EXPECT_EQ(imported->glossary.kind, GlossaryKind::Protected);
  EXPECT_TRUE(imported->glossary.is_global);

  // A given name and kind win over the file name and the inferred kind, and a file without terms
  // still makes a glossary.
  const auto header_only = write("empty.tsv", "term\tde\n");
  auto empty = import_glossary_file(database_, header_only, std::nullopt, "en", GlossaryKind::Forbidden,
                                    std::string("Named"), false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->glossary.name, "Named");
  EXPECT_EQ(empty->glossary.kind, GlossaryKind::Forbidden);
  EXPECT_EQ(empty->terms_written, 0u);

  const auto broken = write("broken.json", "{\"schema_version\": 1}");
  EXPECT_FALSE(import_glossary_file(database_, broken, std::nullopt, "en", std::nullopt, std::nullopt, false).ok());
  // The byte 0xFF occurs nowhere in valid UTF-8. The file is refused while it is being read, hence
  // the Io kind and not the Csv one.
  const auto not_utf8 = write("bad.csv", "term\n\xFF\n");
  auto unreadable = import_glossary_file(database_, not_utf8, std::nullopt, "en", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind(), CoreErrorKind::Io);
  // The two imports that succeeded are counted; the two that failed add no row.
  EXPECT_EQ(testing::scalar(database_, "SELECT COUNT(*) FROM glossaries"), 2);
}

// The import hands its parsed entries over to the store: padded and unpadded texts alike arrive
// as the store keeps them, and a term listed twice is still reported.
TEST_F(GlossaryImportFile, ParsedTextsArriveAsStored) {
  const auto json = write("padded.json",
                          R"({"schema_version": 1, "name": "P", "kind": "terminology", "source_locale": "en",
                              "terms": [
                                {"term": " cat ", "definition": " a pet ", "translations": {"de": " Katze ", "fr": "chat"}},
                                {"term": "dog", "notes": "loyal", "translations": {" es ": "perro"}},
                                {"term": "cat", "translations": {"it": "gatto "}}]})");
  auto imported = import_glossary_file(database_, json, std::nullopt, "en", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  // Three listings are written and two terms stored: " cat " and "cat" are one term once trimmed.
  EXPECT_EQ(imported->terms_written, 3u);
  ASSERT_EQ(imported->merged.size(), 1u);
  EXPECT_EQ(imported->merged[0].term, "cat");
  EXPECT_EQ(imported->merged[0].listings, 2u);
  auto terms = list_glossary_terms(database_, imported->glossary.id, std::nullopt);
  ASSERT_TRUE(terms.ok());
  ASSERT_EQ(terms->size(), 2u);
  std::map<std::string, std::string> seen;
  for (const GlossaryTerm& term : *terms) {
    // Each term becomes one string of definition, notes and translations, with "-" for an absent
    // field, so a single comparison covers them all.
    std::string fields = term.definition.value_or("-") + "|" + term.notes.value_or("-") + "|";
    for (const auto& [locale, translation] : term.translations) fields += locale + "=" + translation.translation + ";";
    seen[term.term] = fields;
  }
  // The last listing's fields (no definition), the translations of both; definitions and notes
  // are kept as written, translations and locales trimmed.
  EXPECT_EQ(seen["cat"], "-|-|de=Katze;fr=chat;it=gatto;");
  EXPECT_EQ(seen["dog"], "-|loyal|es=perro;");
  // The texts live in the glossary's document as well as in the table rows. Each term is looked up
  // by its id under the document's "terms" map, and its text there has to equal the row's trimmed
  // one.
  const auto document = load_glossary_doc(database_.connection(), imported->glossary.id);
  ASSERT_TRUE(document.ok());
  const auto& doc = document->doc;
  const auto stored = doc.get(db::crdt::kRoot, "terms").object;
  for (const GlossaryTerm& term : *terms) {
    const auto map = doc.get(stored, term.id).object;
    EXPECT_EQ(doc.text(doc.get(map, "term").object), term.term);
  }
}

TEST_F(GlossaryImportFile, AFailedImportLeavesNoGlossary) {
  // The trigger accepts "good" and refuses "bad", so the import fails at its term rows and not
  // while the file is parsed. Both tables must then be empty, which holds only if the glossary,
  // its document and its terms share one transaction.
  ASSERT_TRUE(database_.connection()
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON glossary_terms WHEN new.term = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  const auto csv = write("terms.csv", "term\ngood\nbad\n");
  EXPECT_FALSE(import_glossary_file(database_, csv, std::nullopt, "en", std::nullopt, std::nullopt, false).ok());
  EXPECT_EQ(testing::scalar(database_, "SELECT COUNT(*) FROM glossaries"), 0);
  EXPECT_EQ(testing::scalar(database_, "SELECT COUNT(*) FROM glossary_automerge_docs"), 0);
}

// Export, then import the file again: what comes back per format.
TEST_F(GlossaryImportFile, RoundTripPerFormat) {
  auto created = create_glossary(database_, "UI", GlossaryKind::Forbidden, "en", std::string("About"), false,
                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok());
  // The fields hold the characters the formats have to escape: quotes and a newline in the
  // definition, a tab and an ampersand in the notes. The second term leaves its optional fields
  // unset, so absence has to survive the trip too.
  GlossaryTermUpsert save;
  save.term = "Save";
  save.case_sensitive = false;
  save.part_of_speech = "verb";
  save.definition = "Store, \"quoted\"\nsecond line";
  save.notes = "a\tb & c";
  save.replacement = "Keep";
  save.translations.insert_or_assign("de", "Speichern");
  save.translations.insert_or_assign("fr", "Enregistrer");
  GlossaryTermUpsert plain;
  plain.term = "Open";
  ASSERT_TRUE(upsert_glossary_terms(database_, created->id, {save, plain}, std::nullopt).ok());
  auto original = list_glossary_terms(database_, created->id, std::nullopt);
  ASSERT_TRUE(original.ok());

  struct Case {
    std::string file;
    GlossaryFileFormat format;
    GlossaryKind kind_back;
    std::string name_back;
    bool flags_back;
    bool replacement_back;
  };
  // CSV and TSV carry neither name nor kind: the name comes from the file, hence "ui-export", and
  // the translations make the kind Terminology. The TBX and JSON files are called "ui" while "UI"
  // is expected, which shows that the name was read from inside them. TBX brings back neither the
  // flags nor the replacement.
  const std::vector<Case> cases = {
      {"ui.tbx", GlossaryFileFormat::Tbx, GlossaryKind::Forbidden, "UI", false, false},
      {"ui-export.csv", GlossaryFileFormat::Csv, GlossaryKind::Terminology, "ui-export", true, true},
      {"ui-export.tsv", GlossaryFileFormat::Tsv, GlossaryKind::Terminology, "ui-export", true, true},
      {"ui.json", GlossaryFileFormat::Json, GlossaryKind::Forbidden, "UI", true, true},
  };
  for (const Case& c : cases) {
    auto text = export_glossary(database_, created->id, c.format);
    ASSERT_TRUE(text.ok()) << c.file;
    const auto path = write(c.file, *text);
    auto imported = import_glossary_file(database_, path, std::nullopt, "en", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(imported.ok()) << c.file << ": " << imported.error().display();
    EXPECT_EQ(imported->glossary.kind, c.kind_back) << c.file;
    EXPECT_EQ(imported->glossary.name, c.name_back) << c.file;
    auto back = list_glossary_terms(database_, imported->glossary.id, std::nullopt);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->size(), original->size()) << c.file;
    // Both lists come from the same listing function, so terms are compared index by index; the
    // size check before the loop keeps the index in range.
    for (std::size_t i = 0; i < back->size(); ++i) {
      const GlossaryTerm& want = (*original)[i];
      const GlossaryTerm& got = (*back)[i];
      EXPECT_EQ(got.term, want.term) << c.file;
      EXPECT_EQ(got.part_of_speech, want.part_of_speech) << c.file;
      EXPECT_EQ(got.definition, want.definition) << c.file;
      EXPECT_EQ(got.notes, want.notes) << c.file;
      // Where a format drops the flag, the reader's default of true is expected instead of the
      // original false of "Save".
      EXPECT_EQ(got.case_sensitive, c.flags_back ? want.case_sensitive : true) << c.file;
      EXPECT_EQ(got.replacement, c.replacement_back ? want.replacement : std::nullopt) << c.file;
      ASSERT_EQ(got.translations.size(), want.translations.size()) << c.file;
      for (const auto& [locale, translation] : want.translations) {
        // This has to stop the test on a missing locale, because the next line dereferences the
        // result. With the sizes already equal, finding each wanted locale also rules out extra
        // ones.
        ASSERT_NE(got.translations.find(locale), nullptr) << c.file << " " << locale;
        EXPECT_EQ(got.translations.find(locale)->translation, translation.translation) << c.file;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove::glossary
