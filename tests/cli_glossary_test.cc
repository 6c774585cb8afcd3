// `lingrove glossary` end to end, on a database in a temporary data directory: the lines each
// subcommand prints, the scope that configuration and flags give, and the files an export writes.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <thread>

#include "cli_test_support.h"
#include "db/sqlite.h"

namespace lingrove::testing {
namespace {

// Runs the glossary subcommands of the lingrove binary as separate processes and compares their
// output, errors, exit status and exported files with exact text. A test writes its configuration
// and term files, imports them through the fixture's glossary(), takes the new id out of the
// import line with id_of() and passes that id to an export. Runs within one test share the
// database in data_, so each run sees what earlier ones stored and the order of calls matters. Ids
// differ from run to run, so without_ids() masks them before whole lines are compared. The large
// import test also opens the database file itself, to read rows and index settings that the
// commands do not print.
std::string project_file(std::string_view name, std::string_view source_locale = "en") {
  return "version = 1\n\n[project]\nname = \"" + std::string(name) + "\"\nsource_format = \"fluent\"\nsource_locale = \"" +
         std::string(source_locale) + "\"\nlocales = [\"" + std::string(source_locale) + "\"]\n";
}

class CliGlossary : public CliFixture {
 protected:
  // Takes the arguments by value, so putting the subcommand in front leaves the caller's list as
  // it was. The environment entry points every run at this test's own data directory.
  RunResult glossary(std::vector<std::string> args) {
    args.insert(args.begin(), "glossary");
    return run(args, {{"LINGROVE_DATA_DIR", data_.path().string()}});
  }
  // The id printed at the end of an import line.
  static std::string id_of(const RunResult& result) {
    std::smatch match;
    // The closing parenthesis is part of the pattern: it ties the match to the end of an import
    // line, and the ids in a listing, which have none after them, do not match.
    static const std::regex id("id=([0-9a-f-]{36})\\)");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string. After a failed search the match is empty and the caller gets an
    // empty id.
    EXPECT_TRUE(std::regex_search(result.out, match, id)) << result.out << result.err;
    return match.size() > 1 ? match[1].str() : "";
  }
  static std::string without_ids(std::string text) {
    // Matches only the version 4 UUID layout, with a 4 opening the third group and 8, 9, a or b
    // the fourth. An id of another shape stays in the text and makes the comparison fail.
    static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_replace(text, id, "ID");
  }
  // gtest builds a new fixture object for each test, so every test starts with its own directory,
  // while all runs inside one test work on the same one.
  TempDir data_;
};

TEST_F(CliGlossary, ScopeFollowsTheConfigurationAndTheFlags) {
  write("ws/lingrove.toml", "[workspace]\nname = \"Suite\"\nmembers = [\"app\", \"web\"]\n");
  // App alone has German as its source locale, which lets the last check of this test tell that
  // the value came from App's configuration.
  write("ws/app/lingrove.toml", project_file("App", "de"));
  write("ws/web/lingrove.toml", project_file("Web"));
  // Open has an empty French cell and still counts as a term, hence the 2 term(s) expected below.
  write("terms.csv", "term,fr\nSave,Enregistrer\nOpen,\n");
  write("dnt.csv", "term\nAcme\n");

  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Without --kind, the file with a locale column comes in as terminology and the one with terms
  // alone as protected. Blacklist and TermBase are accepted as other spellings of forbidden and
  // terminology. --global wins when --workspace is given too, and -c on the workspace directory
  // gives workspace scope without a flag. Without --name the glossary is called after the file,
  // here terms.
  const std::vector<Case> cases = {
      {{"import", "terms.csv", "-c", "ws/app"}, "Imported glossary \"terms\" [terminology] (project) with 2 term(s) (id=ID)\n"},
      {{"import", "dnt.csv", "-c", "ws/app", "--workspace", "--name", "Brand"},
       "Imported glossary \"Brand\" [protected] (workspace) with 1 term(s) (id=ID)\n"},
      {{"import", "dnt.csv", "-c", "ws/app", "--workspace", "--global", "--kind", "Blacklist", "--name", "Old"},
       "Imported glossary \"Old\" [forbidden] (global) with 1 term(s) (id=ID)\n"},
      {{"import", "terms.csv", "-c", "ws", "--kind", "TermBase", "--name", "Shared"},
       "Imported glossary \"Shared\" [terminology] (workspace) with 2 term(s) (id=ID)\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = glossary(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(without_ids(result.out), c.line);
  }
  // The listing depends on all four imports above. App shows one global, two workspace and one
  // project glossary, 4 in all. Web shows 2: Shared, imported through ws, appears under both
  // members, while Brand, imported through ws/app, appears under App only.
  const RunResult listed = glossary({"list", "-c", "ws"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(without_ids(listed.out),
            "Workspace: Suite (2 members)\n"
            "Project: App (4 glossaries)\n"
            "  - Old [forbidden] (global, 1 terms)  id=ID\n"
            "  - Brand [protected] (workspace, 1 terms)  id=ID\n"
            "  - Shared [terminology] (workspace, 2 terms)  id=ID\n"
            "  - terms [terminology] (project, 2 terms)  id=ID\n"
            "Project: Web (2 glossaries)\n"
            "  - Old [forbidden] (global, 1 terms)  id=ID\n"
            "  - Shared [terminology] (workspace, 2 terms)  id=ID\n");
  // The inner import runs first and its id feeds the export. It comes after the listing, so it
  // cannot change the counts checked there.
  const RunResult source = glossary({"export", id_of(glossary({"import", "terms.csv", "-c", "ws/app"})), "-o", "t.json"});
  EXPECT_NE(read("t.json").find("\"source_locale\": \"de\""), std::string::npos) << source.err;
}

TEST_F(CliGlossary, ListCreatesTheProjectRowAndStopsAtABrokenMember) {
  write("solo/lingrove.toml", project_file("Solo"));
  // Nothing has been imported yet: a project the database has not seen lists as empty with status
  // 0 and is no error.
  const RunResult solo = glossary({"list", "-c", "solo"});
  EXPECT_EQ(solo.status, 0) << solo.err;
  EXPECT_EQ(solo.out, "Project: Solo (0 glossaries)\n");
  write("ws/lingrove.toml", "[workspace]\nname = \"W\"\nmembers = [\"a\", \"b\"]\n");
  write("ws/a/lingrove.toml", project_file("A"));
  // The broken member comes second in the list, so the test can see that the workspace line and
  // A's line are already printed when b fails.
  write("ws/b/lingrove.toml", "version = 1\n[project]\nname = \"\"\n");
  const RunResult broken = glossary({"list", "-c", "ws"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "Workspace: W (2 members)\nProject: A (0 glossaries)\n");
  EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken.err;
}

TEST_F(CliGlossary, ImportRefusesAnUnknownKindAndABrokenFile) {
  write("lingrove.toml", project_file("P"));
  // A valid file, so the unknown kind is the only thing the first import can object to.
  write("terms.csv", "term\nx\n");
  const RunResult wrong = glossary({"import", "terms.csv", "--kind", "wrong"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Error: unknown glossary kind 'wrong' (use protected, terminology or forbidden)\n");
  // Everything but kind is present. The expected error gives the same message twice, once on the
  // Error line and once as its cause.
  write("bad.json", "{\"schema_version\": 1, \"name\": \"x\", \"source_locale\": \"en\", \"terms\": []}");
  const RunResult bad = glossary({"import", "bad.json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: JSON serialization error: missing field `kind` at line 1 column 1\n\nCaused by:\n"
                     "    missing field `kind` at line 1 column 1\n");
  // terms.txt is never written, so this message shows that the extension is judged before the file
  // is looked for.
  const RunResult txt = glossary({"import", "terms.txt"});
  EXPECT_EQ(txt.err, "Error: storage error: unsupported glossary file extension: terms.txt\n");
  // None of the three refused imports may leave a glossary behind.
  EXPECT_EQ(glossary({"list"}).out, "Project: P (0 glossaries)\n");
}

TEST_F(CliGlossary, ExportWritesEachFormatAndGuardsItsOutput) {
  write("lingrove.toml", project_file("P"));
  // The file starts with a UTF-8 byte order mark, which must not become part of the first column's
  // name, or the term column would not be recognised. The quoted note holds a comma, so the export
  // has to quote it again.
  write("terms.csv", "\xEF\xBB\xBFterm,de,notes\nSave,Speichern,\"a, b\"\n");
  const std::string id = id_of(glossary({"import", "terms.csv"}));

  const RunResult xlsx = glossary({"export", id, "-o", "out/terms.xlsx"});
  EXPECT_EQ(xlsx.status, 1);
  EXPECT_EQ(xlsx.err, "Error: unsupported export extension for out/terms.xlsx (use .tbx, .csv, .tsv or .json)\n");
  // The extension is refused before anything is created, the output directory included.
  EXPECT_FALSE(exists("out"));

  // The upper-case extension is accepted, and the export makes the directory out, which the check
  // above has just shown to be absent.
  const RunResult tbx = glossary({"export", id, "-o", "out/terms.TBX"});
  EXPECT_EQ(tbx.status, 0) << tbx.err;
  EXPECT_EQ(tbx.out, "Exported glossary " + id + " to out/terms.TBX\n");
  EXPECT_NE(read("out/terms.TBX").find("<term>Speichern</term>"), std::string::npos);
  EXPECT_EQ(glossary({"export", id, "-o", "plain.csv"}).status, 0);
  // The fixed columns come first and the locales last. The import gave no flags, so both read
  // true, and there is no replacement column because no term has a replacement.
  EXPECT_EQ(read("plain.csv"), "term,case_sensitive,exact_match,part_of_speech,definition,notes,de\n"
                               "Save,true,true,,,\"a, b\",Speichern\n");
  const RunResult missing = glossary({"export", "nope", "-o", "x.json"});
  EXPECT_EQ(missing.err, "Error: storage error: glossary 'nope' not found\n");
  // The id is looked up before the output is opened, so an unknown one leaves no empty file.
  EXPECT_FALSE(exists("x.json"));
}


// Adds nothing to its base; it gives the tests below a suite name of their own.
class GlossaryRoundTrip : public CliGlossary {};

// Each term listed again is reported once, as its second listing comes, with all its listings
// counted; padded listings are the same term.
TEST_F(GlossaryRoundTrip, TermsListedAgainAreReportedAsTheyComeBack) {
  write("lingrove.toml", project_file("P"));
  // The second listings arrive in the order Save (row 4), Open (row 5), Close (row 7), which is
  // the order of the warnings, although Open comes first in the file. Save's third listing in row
  // 6 raises its count to 3 without a second warning.
  write("terms.csv", "term,de\nOpen,a\nSave,b\nClose,c\n Save,d\nOpen ,e\nSave,f\nClose,g\n");
  const RunResult result = glossary({"import", "terms.csv"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(without_ids(result.out), "Imported glossary \"terms\" [terminology] (project) with 3 term(s) (id=ID)\n");
  const std::string tail = " in terms.csv: stored as one term, with the fields of the last listing and the translations of all\n";
  EXPECT_EQ(result.err, "warning: 'Save' is listed 3 times" + tail + "warning: 'Open' is listed 2 times" + tail +
                            "warning: 'Close' is listed 2 times" + tail);
}

TEST_F(GlossaryRoundTrip, ATermListedTwiceIsReportedAndCountedOnce) {
  write("lingrove.toml", project_file("P"));
  // Four rows make two terms. Save takes Sichern from its second listing over Speichern, gains
  // Enregistrer there, and keeps both through the third, whose empty cells erase nothing.
  write("terms.csv", "term,de,fr\nSave,Speichern,\nOpen,Öffnen,\n Save ,Sichern,Enregistrer\nSave,,\n");
  const RunResult result = glossary({"import", "terms.csv"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(without_ids(result.out), "Imported glossary \"terms\" [terminology] (project) with 2 term(s) (id=ID)\n");
  EXPECT_EQ(result.err, "warning: 'Save' is listed 3 times in terms.csv: stored as one term, with the fields of the "
                        "last listing and the translations of all\n");
  EXPECT_EQ(without_ids(glossary({"list"}).out),
            "Project: P (1 glossaries)\n  - terms [terminology] (project, 2 terms)  id=ID\n");
  glossary({"export", id_of(result), "-o", "back.csv"});
  EXPECT_EQ(read("back.csv"), "term,case_sensitive,exact_match,part_of_speech,definition,notes,de,fr\n"
                              "Open,true,true,,,,Öffnen,\nSave,true,true,,,,Sichern,Enregistrer\n");
}

// Every field a format can carry comes back from an export imported again; what TBX-Basic cannot
// hold is named when it is left out.
TEST_F(GlossaryRoundTrip, ExportThenImportKeepsEveryFieldTheFormatCarries) {
  write("lingrove.toml", project_file("P"));
  // The first term sets every field to something other than its default and the second only what
  // it needs, so both a lost value and a wrongly filled default would show.
  write("words.json",
        R"({"schema_version": 1, "name": "Words", "kind": "terminology", "source_locale": "en", "terms": [
  {"term": "whitelist", "case_sensitive": false, "exact_match": false, "part_of_speech": "noun",
   "definition": "A list of what is allowed", "notes": "being replaced", "replacement": "allowlist",
   "translations": {"de": "Positivliste", "fr": "liste blanche"}},
  {"term": "Save", "translations": {"de": "Speichern"}}]})");
  const std::string id = id_of(glossary({"import", "words.json"}));
  ASSERT_EQ(glossary({"export", id, "-o", "words-out.json"}).status, 0);
  // Comparisons are made against this export, not against words.json, because the export writes
  // out the defaults and fixes the order and spacing.
  const std::string original = read("words-out.json");
  // Cuts off everything before the term list, so a different glossary name in the head does not
  // count as a difference.
  const auto terms_of = [](const std::string& json) { return json.substr(json.find("\"terms\": [")); };

  // What TBX should give back: the same terms with the three values it cannot carry reset to their
  // defaults.
  std::string tbx_terms = terms_of(original);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"case_sensitive\": false", "\"case_sensitive\": true"},
           {"\"exact_match\": false", "\"exact_match\": true"},
           {"\"replacement\": \"allowlist\"", "\"replacement\": null"}}) {
    // Replaces the first occurrence only, which is enough since whitelist alone has these values.
    // If a text were not found, replace would throw and the test would fail.
    tbx_terms.replace(tbx_terms.find(from), from.size(), to);
  }
  struct Case {
    std::string extension;
    std::string warnings;
    std::string terms;
  };
  const std::vector<Case> cases = {
      {"tbx",
       "warning: TBX-Basic cannot hold a term's replacement; left out for 1 term(s): 'whitelist'\n"
       "warning: TBX-Basic cannot hold case_sensitive = false (it reads back as true); left out for 1 term(s): "
       "'whitelist'\n"
       "warning: TBX-Basic cannot hold exact_match = false (it reads back as true); left out for 1 term(s): "
       "'whitelist'\n",
       tbx_terms},
      {"csv", "", terms_of(original)},
      {"tsv", "", terms_of(original)},
      {"json", "", terms_of(original)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const RunResult exported = glossary({"export", id, "-o", "out." + c.extension});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, c.warnings);
    const RunResult again = glossary({"import", "out." + c.extension, "--kind", "terminology"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    // Whatever the format under test, the comparison is made in JSON. The back- prefix keeps
    // out.csv and the others intact, and out.csv is read again after the loop.
    ASSERT_EQ(glossary({"export", id_of(again), "-o", "back-" + c.extension + ".json"}).status, 0);
    EXPECT_EQ(terms_of(read("back-" + c.extension + ".json")), c.terms);
  }
  // The replacement column is written for any glossary whose terms have one.
  EXPECT_EQ(read("out.csv"),
            "term,case_sensitive,exact_match,part_of_speech,definition,notes,replacement,de,fr\n"
            "Save,true,true,,,,,Speichern,\n"
            "whitelist,false,false,noun,A list of what is allowed,being replaced,allowlist,Positivliste,liste blanche\n");
}

// Cells of 120 KB (accented letters precomposed and combining, CJK, emoji) are stored whole and
// come back unchanged, also when the glossary is re-scoped to a workspace right after its import.
TEST_F(GlossaryRoundTrip, LongCellsComeBackWhole) {
  write("lingrove.toml", project_file("P"));
  // Each loop stops at the first length of at least 122,880 bytes. The definition's piece is 29
  // bytes in UTF-8, so 4,238 copies make 122,902. Both texts end in a space, and neither holds a
  // comma or quote that would need quoting.
  std::string definition, translation;
  while (definition.size() < 120 * 1024) definition += "Caf\u00e9 cafe\u0301 \u6f22\u5b57 \U0001F600 abc ";
  while (translation.size() < 120 * 1024) translation += "Begriff mit \u00fc und u\u0308 ";
  write("long.csv", "term,definition,de\nLong," + definition + "," + translation + "\nShort,,kurz\n");
  // The first round imports at project scope, the second at workspace scope, into the same
  // database; each must export the same text.
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, std::vector<std::string>{"--workspace"}}) {
    std::vector<std::string> args = {"import", "long.csv"};
    args.insert(args.end(), flags.begin(), flags.end());
    const RunResult imported = glossary(args);
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_EQ(glossary({"export", id_of(imported), "-o", "long-out.csv"}).status, 0);
    // Import trims the space at the end of each long cell, so the expected text is one byte
    // shorter than what was written.
    EXPECT_EQ(read("long-out.csv"), "term,case_sensitive,exact_match,part_of_speech,definition,notes,de\n"
                                    "Long,true,true,," + definition.substr(0, definition.size() - 1) + ",," +
                                        translation.substr(0, translation.size() - 1) + "\n"
                                    "Short,true,true,,,,kurz\n");
  }
}

// An export of many terms lists every term once, in term order (ASCII case folded), whatever
// the order of the file it came from; a TSV export read back exports as the same CSV.
TEST_F(CliGlossary, ALargeExportListsEveryTermInOrder) {
  write("lingrove.toml", project_file("P"));
  constexpr int kTerms = 20000;
  std::vector<int> numbers(kTerms);
  for (int i = 0; i < kTerms; ++i) numbers[i] = i;
  // A fixed seed keeps the shuffled order the same from run to run, so a failure can be repeated.
  std::mt19937 random(77);
  std::shuffle(numbers.begin(), numbers.end(), random);
  std::string file = "term,definition,de\n";
  for (const int n : numbers) {
    const std::string text = std::to_string(n);
    // Even numbers get a small t and odd ones a capital. An order that did not fold case would put
    // all the capitals first and fail the comparison.
    file += (n % 2 == 0 ? "term " : "Term ") + text + ",\"Of " + text + ", with a comma\",Begriff " + text + "\n";
  }
  write("many.csv", file);
  std::vector<std::string> sorted;
  for (int i = 0; i < kTerms; ++i) sorted.push_back(std::to_string(i));
  // Sorts the numbers as text, as the terms are compared: 10 comes before 2.
  std::sort(sorted.begin(), sorted.end());
  std::string expected = "term,case_sensitive,exact_match,part_of_speech,definition,notes,de\n";
  for (const std::string& text : sorted) {
    const bool even = (text.back() - '0') % 2 == 0;
    expected += (even ? "term " : "Term ") + text + ",true,true,,\"Of " + text + ", with a comma\",,Begriff " + text + "\n";
  }

  const std::string id = id_of(glossary({"import", "many.csv"}));
  ASSERT_EQ(glossary({"export", id, "-o", "out.csv"}).status, 0);
  EXPECT_EQ(read("out.csv"), expected);
  // The TSV leg checks that definitions with commas survive a second format, by exporting the
  // re-imported glossary to CSV and expecting the same bytes.
  ASSERT_EQ(glossary({"export", id, "-o", "out.tsv"}).status, 0);
  const std::string again = id_of(glossary({"import", "out.tsv", "--name", "Again"}));
  ASSERT_EQ(glossary({"export", again, "-o", "again.csv"}).status, 0);
  EXPECT_EQ(read("again.csv"), expected);
}

// A glossary file of megabytes goes in with larger full-text buffers: the indexes' stored settings
// stay as the schema made them (or as the user set them) however the import ends, every term is
// found, and a killed import leaves the database as it was.
TEST_F(CliGlossary, LargeImportsLeaveTheIndexSettingsAsTheyWere) {
  write("lingrove.toml", project_file("P"));
  // The small import creates the database and gives it rows that the killed imports must not
  // disturb.
  write("small.csv", "term,de\nSave,Speichern\n");
  std::string large = "term,definition,de,fr\n";
  constexpr int kTerms = 14000;
  for (int i = 0; i < kTerms; ++i) {
    const std::string n = std::to_string(i);
    // A row with a five-digit number takes 100 bytes, and the whole file comes to about 1.36
    // million, well over the 1,048,576 asserted below.
    large += "Term number " + n + ",\"Definition of term " + n + ", with a comma and some words\",Begriff " + n +
             ",Terme " + n + "\n";
  }
  write("large.csv", large);
  // More than the megabyte from which a write raises the buffers.
  ASSERT_GT(large.size(), 1u << 20);

  const std::filesystem::path database = data_.path() / "lingrove.db";
  // Returns the first column of each row, one per line, and an empty string when there are no
  // rows. Each call opens its own connection, so none stays open while a command runs.
  auto query = [&](const std::string& sql) {
    auto connection = db::Connection::open(database.string());
    EXPECT_TRUE(connection.ok());
    auto select = connection->prepare(sql);
    EXPECT_TRUE(select.ok()) << sql;
    std::string out;
    while (*select->step()) out += select->column_text(0) + "\n";
    return out;
  };
  // Reads the tables in which FTS5 keeps each index's settings. A setting that was raised and not
  // put back would show up as an extra row.
  auto settings = [&] {
    return query("SELECT k || '=' || v FROM search_index_fts_config ORDER BY k") + "; " +
           query("SELECT k || '=' || v FROM tm_segments_fts_config ORDER BY k");
  };
  // What an import writes, without its times.
  auto rows = [&] {
    // json_array packs several columns into the one that query() reads, and the ORDER BY clauses
    // make two snapshots comparable as text. The document snapshot goes through hex because
    // SQLite's JSON functions reject blobs.
    return query("SELECT json_array(id, name, kind) FROM glossaries ORDER BY id") +
           query("SELECT json_array(id, glossary_id, term, definition) FROM glossary_terms ORDER BY id") +
           query("SELECT json_array(term_id, locale, translation) FROM glossary_translations "
                 "ORDER BY term_id, locale") +
           query("SELECT json_array(id, scope_key, doc_type, source_ref, content) FROM search_documents "
                 "ORDER BY id") +
           query("SELECT json_array(glossary_id, change_count, hex(doc_snapshot)) FROM glossary_automerge_docs "
                 "ORDER BY glossary_id") +
           query("SELECT count(*) FROM glossary_automerge_changes") + settings();
  };
  auto expect_checks = [&] {
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok\n");
    // FTS5 takes its integrity check in the form of an insert; it yields no rows, hence the empty
    // string.
    EXPECT_EQ(query("INSERT INTO search_index_fts (search_index_fts) VALUES ('integrity-check')"), "");
  };
  // The inner double quotes make this an FTS5 phrase, whose words must stand next to each other in
  // this order. The count is of index rows, not of occurrences.
  auto found = [&](const std::string& phrase) {
    return query("SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH '\"" + phrase + "\"'");
  };
  const std::string schema_settings = "version=4\n; version=4\n";

  ASSERT_EQ(glossary({"import", "small.csv"}).status, 0);
  ASSERT_EQ(settings(), schema_settings);

  // Killed while it writes, at times from before its transaction to near its end: the database
  // stays as it was.
  const std::string before = rows();
  std::mt19937 random(4242);
  for (int round = 0; round < 4; ++round) {
    {
      LingroveProcess process({"glossary", "import", "large.csv"}, root(), lock_dir(),
                              {{"LINGROVE_DATA_DIR", data_.path().string()}});
      // Waits from 50 to 299 ms, so the rounds stop the import at different points. The block ends
      // the process object before rows() looks at the database.
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
    }
    // A difference is allowed only if the import completed: 14,000 terms plus the one from
    // small.csv, 14,001. A partial import fails here.
    if (rows() != before) {
      // The import finished before the kill: it landed whole.
      EXPECT_EQ(query("SELECT count(*) FROM glossary_terms"), std::to_string(kTerms + 1) + "\n");
      // The earlier snapshot no longer describes the database, so further rounds would have
      // nothing to compare with.
      break;
    }
  }
  EXPECT_EQ(settings(), schema_settings);
  expect_checks();

  // The killed imports took the name large from the file, so a different name here lets the query
  // below tell whether one of them landed.
  const RunResult imported = glossary({"import", "large.csv", "--name", "Large"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(without_ids(imported.out),
            "Imported glossary \"Large\" [terminology] (project) with " + std::to_string(kTerms) + " term(s) (id=ID)\n");
  EXPECT_EQ(settings(), schema_settings);
  struct Case {
    std::string phrase;
    std::string count;
  };
  // One more of each when a killed import had landed.
  const int copies = query("SELECT count(*) FROM glossaries WHERE name = 'large'") == "1\n" ? 2 : 1;
  auto times = [](int n) { return std::to_string(n) + "\n"; };
  // With one copy, the phrase with a comma is found 14,000 times; with two, 28,000. Speichern
  // comes from the small glossary alone, and numbering stops at 13999, so 14000 must not be found.
  const std::vector<Case> cases = {
      {"Term number 13999", times(copies)},
      {"Begriff 4321", times(copies)},
      {"with a comma", times(copies * kTerms)},
      {"Speichern", times(1)},
      {"Term number 14000", times(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.phrase), c.count) << c.phrase;
  expect_checks();

  // A buffer configured in the database is the user's: it stays as set.
  {
    // The block closes this connection before the next import starts. FTS5 stores the value in the
    // index's settings table, where later processes find it.
    auto connection = db::Connection::open(database.string());
    ASSERT_TRUE(connection
                    ->execute("INSERT INTO search_index_fts (search_index_fts, rank) VALUES ('hashsize', 2097152)")
                    .ok());
  }
  ASSERT_EQ(glossary({"import", "large.csv", "--name", "Again"}).status, 0);
  // The user's value survives an import large enough to raise the buffers. It stands before
  // version because the keys are sorted, and the second index, which was not configured, still has
  // its version alone.
  EXPECT_EQ(settings(), "hashsize=2097152\nversion=4\n; version=4\n");
  expect_checks();
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
