/*
 * Checks the exact text the glossary writers produce, then the export from a stored glossary and
 * the writing of the file. The helpers record_of, term_of and sample_terms build records in
 * memory, so the format tests need no database; the store test uses an in-memory one and the file
 * test a temporary directory. The expected texts are compared byte for byte, so a change of
 * indentation, column order or escaping in a writer has to be matched here. The sample terms are
 * shared by several tests, and changing one shifts the expected bytes in all of those.
 */
#include "glossary/glossary_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <thread>

#include "config/config_test_support.h"
#include "glossary/glossary_test_support.h"

namespace lingrove::glossary {
namespace {

// The name holds an ampersand on purpose: TBX has to write it as an entity, while JSON keeps it as
// it is.
GlossaryRecord record_of(GlossaryKind kind, std::string source_locale = "en") {
  GlossaryRecord record;
  record.id = "g1";
  record.name = "UI & Co";
  record.kind = kind;
  record.source_locale = std::move(source_locale);
  return record;
}

// Leaves both matching flags at their defaults, which the expected CSV rows show to be true.
// Translations are keyed by the locale as spelled, so DE and de are two entries.
GlossaryTerm term_of(std::string id, std::string text,
                     std::initializer_list<std::pair<std::string, std::string>> translations = {}) {
  GlossaryTerm term;
  term.id = std::move(id);
  term.term = std::move(text);
  for (const auto& [locale, translation] : translations) {
    term.translations.insert_or_assign(locale, GlossaryTranslation{locale, translation, std::nullopt});
  }
  return term;
}

// Two terms that between them hit the escaping rules: double quotes, a comma, an apostrophe, an
// ampersand, a line feed and a trailing carriage return. The first has a replacement and the
// second does not, so the replacement column gets both a filled and an empty cell.
std::vector<GlossaryTerm> sample_terms() {
  GlossaryTerm save = term_of("t1", "Save", {{"DE", "Sichern"}, {"de", "Speichern"}, {"fr", "Enregistrer"}});
  save.definition = "Store \"the\" file";
  save.part_of_speech = "verb";
  save.notes = "toolbar, menu";
  save.replacement = "Keep";
  GlossaryTerm rock = term_of("t2", "Rock 'n' Roll & more", {{"fr", "Rock"}});
  // A definition of three blanks separates the formats: TBX leaves the element out, while CSV and
  // TSV write the blanks unquoted.
  rock.definition = "   ";
  rock.case_sensitive = false;
  rock.notes = "line one\nline two\r";
  return {save, rock};
}

TEST(GlossaryExport, TbxBytes) {
  // The source locale contains a double quote to show that attribute values are escaped too. In
  // the expected text the ids t1 and t2 gain a leading underscore, and the carriage return in the
  // note becomes a character reference, because an XML parser would turn a raw one into a line
  // feed. The replacement and the false case_sensitive flag do not appear at all.
  auto tbx = write_glossary_tbx(record_of(GlossaryKind::Protected, "en\"x"), sample_terms());
  ASSERT_TRUE(tbx.ok()) << tbx.error().display();
  EXPECT_EQ(*tbx,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<tbx type=\"TBX-Basic\" style=\"dca\" xml:lang=\"en&quot;x\" xmlns=\"urn:iso:std:iso:30042:ed-2\">\n"
            "  <tbxHeader>\n"
            "    <fileDesc>\n"
            "      <titleStmt>\n"
            "        <title>UI &amp; Co</title>\n"
            "      </titleStmt>\n"
            "    </fileDesc>\n"
            "  </tbxHeader>\n"
            "  <text>\n"
            "    <body>\n"
            "      <conceptEntry id=\"_t1\">\n"
            "        <descrip type=\"definition\">Store &quot;the&quot; file</descrip>\n"
            "        <descrip type=\"nonTranslatable\">true</descrip>\n"
            "        <langSet xml:lang=\"en&quot;x\">\n"
            "          <termSec>\n"
            "            <term>Save</term>\n"
            "            <termNote type=\"partOfSpeech\">verb</termNote>\n"
            "            <termNote type=\"transferComment\">non-translatable</termNote>\n"
            "            <note>toolbar, menu</note>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "        <langSet xml:lang=\"DE\">\n"
            "          <termSec>\n"
            "            <term>Sichern</term>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "        <langSet xml:lang=\"de\">\n"
            "          <termSec>\n"
            "            <term>Speichern</term>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "        <langSet xml:lang=\"fr\">\n"
            "          <termSec>\n"
            "            <term>Enregistrer</term>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "      </conceptEntry>\n"
            "      <conceptEntry id=\"_t2\">\n"
            "        <descrip type=\"nonTranslatable\">true</descrip>\n"
            "        <langSet xml:lang=\"en&quot;x\">\n"
            "          <termSec>\n"
            "            <term>Rock &apos;n&apos; Roll &amp; more</term>\n"
            "            <termNote type=\"transferComment\">non-translatable</termNote>\n"
            "            <note>line one\nline two&#13;</note>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "        <langSet xml:lang=\"fr\">\n"
            "          <termSec>\n"
            "            <term>Rock</term>\n"
            "          </termSec>\n"
            "        </langSet>\n"
            "      </conceptEntry>\n"
            "    </body>\n"
            "  </text>\n"
            "</tbx>");
}

TEST(GlossaryExport, TbxMarkersFollowTheKindAndAnEmptyGlossaryHasAnEmptyBody) {
  const auto terms = sample_terms();
  const std::string terminology = *write_glossary_tbx(record_of(GlossaryKind::Terminology), terms);
  const std::string forbidden = *write_glossary_tbx(record_of(GlossaryKind::Forbidden), terms);
  // None of the three markers may appear for terminology, since the TBX reader takes the
  // glossary's kind from them and would read it back as protected or forbidden.
  for (const char* marker : {"nonTranslatable", "transferComment", "administrativeStatus"}) {
    EXPECT_EQ(terminology.find(marker), std::string::npos) << marker;
  }
  EXPECT_NE(forbidden.find("<termNote type=\"administrativeStatus\">supersededTerm-admn-sts</termNote>"),
            std::string::npos);
  EXPECT_EQ(forbidden.find("nonTranslatable"), std::string::npos);
  // With no terms the body is still written, as an opening and a closing tag on separate lines.
  const std::string empty = *write_glossary_tbx(record_of(GlossaryKind::Terminology), {});
  EXPECT_TRUE(empty.ends_with("  <text>\n    <body>\n    </body>\n  </text>\n</tbx>")) << empty;
}

TEST(GlossaryExport, CharactersXmlCannotCarryFailTheTbxOnly) {
  // Two control characters and U+FFFE, which XML 1.0 does not allow even as character references.
  // The first literal is split in two because a hex escape takes in every hex digit after it:
  // unsplit, the b would join it and give the single character 0x1B.
  for (const std::string& bad : {std::string("a\x01" "b"), std::string("x\xEF\xBF\xBE"), std::string("\x1F")}) {
    auto terms = sample_terms();
    // The second term is the one spoiled, so the check on the message below proves that the error
    // names the term at fault and not just the first one.
    terms[1].notes = bad;
    auto tbx = write_glossary_tbx(record_of(GlossaryKind::Terminology), terms);
    ASSERT_FALSE(tbx.ok());
    EXPECT_EQ(tbx.error().kind(), CoreErrorKind::Xml);
    EXPECT_NE(tbx.error().display().find("term 'Rock 'n' Roll & more'"), std::string::npos) << tbx.error().display();
    auto csv = write_glossary_csv(GlossaryKind::Terminology, terms, ',');
    ASSERT_TRUE(csv.ok());
    EXPECT_NE(csv->find(bad), std::string::npos);
    const std::string json = write_glossary_json(record_of(GlossaryKind::Terminology), terms);
    // Either form passes: the character written as a unicode escape, or its bytes written
    // unchanged.
    EXPECT_TRUE(json.find("\\u00") != std::string::npos || json.find(bad) != std::string::npos) << json;
  }
}

TEST(GlossaryExport, CsvAndTsvBytes) {
  const auto terms = sample_terms();
  // A term with a replacement brings the column whatever the kind.
  EXPECT_EQ(*write_glossary_csv(GlossaryKind::Terminology, terms, ','),
            "term,case_sensitive,exact_match,part_of_speech,definition,notes,replacement,DE,de,fr\n"
            "Save,true,true,verb,\"Store \"\"the\"\" file\",\"toolbar, menu\",Keep,Sichern,Speichern,Enregistrer\n"
            "Rock 'n' Roll & more,false,true,,   ,\"line one\nline two\r\",,,,Rock\n");
  // The same rows with tabs: the note with a comma is no longer quoted, because the comma is not
  // the delimiter here, while the quotes and line breaks in other cells still force quoting.
  EXPECT_EQ(*write_glossary_csv(GlossaryKind::Forbidden, terms, '\t'),
            "term\tcase_sensitive\texact_match\tpart_of_speech\tdefinition\tnotes\treplacement\tDE\tde\tfr\n"
            "Save\ttrue\ttrue\tverb\t\"Store \"\"the\"\" file\"\ttoolbar, menu\tKeep\tSichern\tSpeichern\tEnregistrer\n"
            "Rock 'n' Roll & more\tfalse\ttrue\t\t   \t\"line one\nline two\r\"\t\t\t\tRock\n");
  // A tab inside a term forces quotes in TSV. With no replacement and no translation among the
  // terms, the columns stop at notes.
  std::vector<GlossaryTerm> tabbed = {term_of("t", "a\tb")};
  EXPECT_EQ(*write_glossary_csv(GlossaryKind::Protected, tabbed, '\t'),
            "term\tcase_sensitive\texact_match\tpart_of_speech\tdefinition\tnotes\n\"a\tb\"\ttrue\ttrue\t\t\t\n");
  // No terms still gives the header line, so the file can be read back as an empty glossary.
  EXPECT_EQ(*write_glossary_csv(GlossaryKind::Protected, {}, ','),
            "term,case_sensitive,exact_match,part_of_speech,definition,notes\n");
}

TEST(GlossaryExport, TbxLossesNameTheTerms) {
  EXPECT_EQ(tbx_export_losses({term_of("t", "plain")}), std::vector<std::string>{});
  std::vector<GlossaryTerm> terms;
  for (const char* text : {"a", "b", "c", "d", "e"}) {
    // The reference is used before the next emplace_back, which may move the vector's elements.
    GlossaryTerm& term = terms.emplace_back(term_of(text, text));
    term.exact_match = false;
  }
  // A replacement that is set but empty still counts as lost, so b is reported although its text
  // is blank. The message names at most three terms: of the five with exact_match false it lists
  // a, b and c, then adds 2 more.
  terms[1].replacement = "";
  EXPECT_EQ(tbx_export_losses(terms),
            (std::vector<std::string>{
                "TBX-Basic cannot hold a term's replacement; left out for 1 term(s): 'b'",
                "TBX-Basic cannot hold exact_match = false (it reads back as true); left out for 5 term(s): 'a', 'b', "
                "'c' and 2 more"}));
}

TEST(GlossaryExport, JsonBytes) {
  GlossaryRecord record = record_of(GlossaryKind::Forbidden);
  auto terms = sample_terms();
  terms.resize(1);
  terms[0].translations = {};
  // The accented letter has to come out as its UTF-8 bytes, not as an escape.
  terms[0].translations.insert_or_assign("fr", GlossaryTranslation{"fr", "Enregistrer \u00e9", std::nullopt});
  EXPECT_EQ(write_glossary_json(record, terms),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"name\": \"UI & Co\",\n"
            "  \"kind\": \"forbidden\",\n"
            "  \"source_locale\": \"en\",\n"
            "  \"is_global\": false,\n"
            "  \"terms\": [\n"
            "    {\n"
            "      \"term\": \"Save\",\n"
            "      \"case_sensitive\": true,\n"
            "      \"exact_match\": true,\n"
            "      \"part_of_speech\": \"verb\",\n"
            "      \"definition\": \"Store \\\"the\\\" file\",\n"
            "      \"notes\": \"toolbar, menu\",\n"
            "      \"replacement\": \"Keep\",\n"
            "      \"translations\": {\n"
            "        \"fr\": \"Enregistrer \u00e9\"\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  // The first record has no description and its output has no such member; once set, it stands
  // just before is_global. Term fields behave differently: an unset part_of_speech is written as
  // null.
  record.description = "About";
  record.is_global = true;
  const std::string empty = write_glossary_json(record, {term_of("t", "x")});
  EXPECT_NE(empty.find("  \"description\": \"About\",\n  \"is_global\": true,\n"), std::string::npos);
  EXPECT_NE(empty.find("\"part_of_speech\": null,"), std::string::npos);
  EXPECT_NE(empty.find("\"translations\": {}"), std::string::npos);
  EXPECT_TRUE(write_glossary_json(record, {}).ends_with("\"terms\": []\n}"));
}

TEST(GlossaryExport, ExportReadsTheStoreAndRefusesAnUnknownId) {
  auto database = testing::memory_database();
  auto missing = export_glossary(database, "nope", GlossaryFileFormat::Json);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "storage error: glossary 'nope' not found");
  auto record = create_glossary(database, "UI", GlossaryKind::Terminology, "en", std::nullopt, true, std::nullopt,
                                std::nullopt);
  // The terms go in as b, A and are expected back as A, b, so the export does not follow the order
  // of insertion. One translation is enough to add the fr column, and b, which has none, ends in
  // an empty cell.
  GlossaryTermUpsert b;
  b.term = "b";
  GlossaryTermUpsert a;
  a.term = "A";
  a.translations.insert_or_assign("fr", "a");
  ASSERT_TRUE(upsert_glossary_terms(database, record->id, {b, a}, std::nullopt).ok());
  auto csv = export_glossary(database, record->id, GlossaryFileFormat::Csv);
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(*csv, "term,case_sensitive,exact_match,part_of_speech,definition,notes,fr\nA,true,true,,,,a\n"
                  "b,true,true,,,,\n");
}

TEST(GlossaryExport, TheFileIsReplacedWholeOrWrittenInPlace) {
  lingrove::testing::TempDir dir;
  const auto output = dir.path() / "out" / "deep" / "terms.csv";
  // The first write has to create both missing directories, the second has to replace an existing
  // file.
  ASSERT_TRUE(write_glossary_export_file(output, "one\n").ok());
  ASSERT_TRUE(write_glossary_export_file(output, "two\n").ok());
  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "two\n");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(output.parent_path())) entries += entry.exists();
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
  const auto fifo = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read_back;
  // Opening a pipe for writing blocks until something opens it for reading, so the reader needs
  // its own thread and has to start before the write.
  std::thread reader([&] {
    std::ifstream pipe(fifo);
    read_back.assign((std::istreambuf_iterator<char>(pipe)), {});
  });
  // EXPECT and not ASSERT: a failed ASSERT would return with the thread still joinable, and
  // destroying such a thread ends the program.
  EXPECT_TRUE(write_glossary_export_file(fifo, "{}").ok());
  // The join comes before read_back is looked at, since the thread writes that string.
  reader.join();
  EXPECT_EQ(read_back, "{}");
  // A rename over the path would have left a regular file here.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace lingrove::glossary
