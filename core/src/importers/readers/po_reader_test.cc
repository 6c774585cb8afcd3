#include "importers/readers/po_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "importers/ordered_runs.h"
#include "importers/readers/text_reader_test_support.h"

namespace lingrove {
namespace {

using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

constexpr std::string_view kRuHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Language: ru\\n\"\n"
    "\"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || \"\n"
    "\"n%100>=20) ? 1 : 2);\\n\"\n";

TEST(PoCatalogue, ReadsEntriesStringsEscapesAndComments) {
  const std::string text =
      "# translator\n"
      "#. extracted one\n"
      "#. extracted two\n"
      "#: src/a.c:1\n"
      "#, c-format, fuzzy\n"
      "msgctxt \"menu\"\n"
      "msgid \"Open \\\"%s\\\"\"\n"
      "msgstr \"\"\n"
      "\"\\u00d6ffnen\\t\\101\\x42\\\\\\n\"\n"
      "\"second\"\n"
      "\n"
      "#~ msgid \"old\"\n"
      "#~ msgstr \"alt\"\n"
      "\n"
      "msgid \"file\"\n"
      "msgid_plural \"files\"\n"
      "msgstr[0] \"a\"\n"
      "msgstr[1] \"b\"\n";
  auto parsed = parse_po_catalogue(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 2u);
  const PoEntry& first = parsed->entries[0];
  EXPECT_EQ(first.msgctxt, "menu");
  EXPECT_EQ(first.msgid, "Open \"%s\"");
  EXPECT_EQ(first.msgstr, "u00d6ffnen\tAB\\\nsecond");
  EXPECT_EQ(first.translator_comments, "translator");
  EXPECT_EQ(first.extracted_comments, "extracted one\nextracted two");
  EXPECT_TRUE(first.has_flag("fuzzy"));
  EXPECT_TRUE(first.has_flag("c-format"));
  EXPECT_EQ(first.line, 1u);
  const PoEntry& second = parsed->entries[1];
  EXPECT_EQ(second.msgid_plural, "files");
  EXPECT_EQ(second.forms, (Lines{"a", "b"}));
  EXPECT_EQ(second.line, 15u);
}

TEST(PoCatalogue, ErrorsNameTheLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"msgid \"a\nmsgstr \"b\"\n", "line 1: unterminated string"},
      {"msgid \"a\"\n\nmsgstr \"b\"\n", "line 2: msgid without msgstr"},
      {"msgid \"a\"\nmsgstr \"b\" junk\n", "line 2: text after the closing quote"},
      {"msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[1] \"x\"\n", "line 3: msgstr[1] out of order"},
      {"msgid \"a\"\nmsgstr \"b\"\nwhat\n", "line 3: unexpected text (not a keyword, string or comment)"},
      {"\"stray\"\n", "line 1: a string continues no keyword"},
      {"msgid \"a\"\nmsgstr[0] \"b\"\n", "line 2: msgstr[n] in an entry without msgid_plural"},
      {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", "line 3: a second msgstr"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_po_catalogue(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  EXPECT_TRUE(parse_po_catalogue(""));
  // Line ends of carriage returns alone make one line with text after the first string.
  EXPECT_FALSE(parse_po_catalogue("msgid \"a\"\rmsgstr \"b\"\r"));
}

// White space at either end of a line, between a keyword and its string and after the string is
// no part of the text; inside the quotes it is.
TEST(PoCatalogue, WhiteSpaceAroundKeywordsAndStrings) {
  struct Case {
    std::string_view text;
    std::string_view msgid;
    std::string_view msgstr;
  };
  const Case cases[] = {
      {"msgid\t\"a\"  \nmsgstr  \t\"b\"\t\r\n", "a", "b"},
      {"  msgid \"a\"\n \t \"c\"  \nmsgstr \"b\"\n", "ac", "b"},
      {"msgid\"a\"\nmsgstr\"b\"", "a", "b"},
      {"msgid \" a \"\nmsgstr \"\\t\" \t \n\t\" b\\\"\"\r\n", " a ", "\t b\""},
      {"\t#. note \nmsgid \"a\"\nmsgstr \"\"\n", "a", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_po_catalogue(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    ASSERT_EQ(parsed->entries.size(), 1u) << c.text;
    EXPECT_EQ(parsed->entries[0].msgid, c.msgid) << c.text;
    EXPECT_EQ(parsed->entries[0].msgstr, c.msgstr) << c.text;
  }
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"msgid \"a\" \"b\"\nmsgstr \"c\"\n", "line 1: text after the closing quote"},
      {"msgid \"a\"\nmsgstr \t \n", "line 2: a quoted string expected"},
      {"msgid \"a\"\nmsgstr \"b  \t\n", "line 2: unterminated string"},
      {"msgid \"a\"\nmsgstr \"b\\\n", "line 2: unterminated string"},
  };
  for (const auto& [text, error] : errors) {
    auto parsed = parse_po_catalogue(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(PluralFormula, EvaluatesTheCSubset) {
  auto ru = PluralFormula::parse(
      "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);");
  ASSERT_TRUE(ru);
  EXPECT_EQ(ru->form_count(), 3u);
  const std::pair<std::uint64_t, std::size_t> expected[] = {{0, 2}, {1, 0}, {2, 1}, {5, 2}, {11, 2}, {21, 0}, {22, 1}, {112, 2}};
  for (auto [n, form] : expected) EXPECT_EQ(ru->evaluate(n), form) << n;
  auto precedence = PluralFormula::parse("nplurals=9; plural=1 + 2 * 3 - 8 / 4 % 3 + !0 + -1 + (n > 1);");
  ASSERT_TRUE(precedence);
  EXPECT_EQ(precedence->evaluate(0), 5u);
  EXPECT_EQ(precedence->evaluate(2), 6u);
  auto division = PluralFormula::parse("nplurals=2; plural=1 / n;");
  ASSERT_TRUE(division);
  EXPECT_EQ(division->evaluate(0), std::nullopt);
  for (std::string_view broken : {"", "nplurals=2;", "nplurals=2; plural=n ==;", "nplurals=0; plural=0;",
                                  "nplurals=2; plural=(n;", "nplurals=2; plural=n != 1 junk;"}) {
    EXPECT_FALSE(PluralFormula::parse(broken)) << broken;
  }
  EXPECT_FALSE(PluralFormula::parse("nplurals=2; plural=" + std::string(100000, '(') + "n;"));
  std::string long_chain = "nplurals=2; plural=n";
  for (int i = 0; i < 100000; ++i) long_chain += "+n";
  EXPECT_FALSE(PluralFormula::parse(long_chain + ";"));
}

TEST(PluralFormula, FormsTakeTheCategoryOfTheirFirstCount) {
  struct Case {
    std::string_view locale;
    std::string_view formula;
    Lines categories;
  };
  const Case table[] = {
      {"ru", kRuHeader.substr(kRuHeader.find("nplurals")), {"one", "few", "many"}},
      {"ja", "nplurals=1; plural=0;", {"other"}},
      {"de", "nplurals=2; plural=(n != 1);", {"one", "other"}},
      {"cs", "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", {"one", "few", "other"}},
      {"pl", "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {"one", "few", "many"}},
      {"ar", "nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;",
       {"zero", "one", "two", "few", "many", "other"}},
      // The first counts of ga's third and fifth forms are both "other"; most of their counts decide.
      {"ga", "nplurals=5; plural=n==1 ? 0 : n==2 ? 1 : n<7 ? 2 : n<11 ? 3 : 4;", {"one", "two", "few", "many", "other"}},
  };
  for (const Case& c : table) {
    std::string formula(c.formula);
    formula = formula.substr(0, formula.find("\\n"));
    formula.erase(std::remove(formula.begin(), formula.end(), '"'), formula.end());
    formula.erase(std::remove(formula.begin(), formula.end(), '\n'), formula.end());
    auto parsed = PluralFormula::parse(formula);
    ASSERT_TRUE(parsed) << formula;
    EXPECT_EQ(po_form_categories(*parsed, c.locale), c.categories) << c.locale;
  }
  // A form no count selects, or two forms of one category, has no categories.
  EXPECT_FALSE(po_form_categories(*PluralFormula::parse("nplurals=3; plural=(n != 1);"), "de"));
  EXPECT_FALSE(po_form_categories(*PluralFormula::parse("nplurals=2; plural=(n > 5);"), "de"));
}

TEST(ImportGettextPo, PluralsFollowThePluralFormsHeader) {
  const std::string text = std::string(kRuHeader) +
                           "\n"
                           "msgid \"%d file\"\n"
                           "msgid_plural \"%d files\"\n"
                           "msgstr[0] \"%d файл\"\n"
                           "msgstr[1] \"%d файла\"\n"
                           "msgstr[2] \"%d файлов\"\n";
  auto run = run_reader(import_gettext_po, text, "de");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.locales(), (Lines{"ru"}));
  EXPECT_EQ(run.lines(),
            (Lines{"%d file = {NUMBER($arg1): one => NUMBER($arg1) \" файл\"; few => NUMBER($arg1) \" файла\"; "
                   "*many => NUMBER($arg1) \" файлов\";}"}));
  EXPECT_TRUE(run.warnings.empty());

  auto ja = run_reader(import_gettext_po,
                       "msgid \"\"\nmsgstr \"Language: ja\\nPlural-Forms: nplurals=1; plural=0;\\n\"\n\n"
                       "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\n");
  EXPECT_EQ(ja.lines(), (Lines{"a = {NUMBER($arg1): *other => \"x\";}"}));
}

TEST(ImportGettextPo, WithoutAUsableFormulaFormsAreKeyedByPositionWithAWarning) {
  const std::string entry = "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"0\"\nmsgstr[1] \"1\"\nmsgstr[2] \"2\"\n";
  auto none = run_reader(import_gettext_po, "msgid \"\"\nmsgstr \"Language: ru\\n\"\n\n" + entry);
  EXPECT_EQ(none.lines(), (Lines{"a = {NUMBER($arg1): zero => \"0\"; one => \"1\"; *two => \"2\";}"}));
  ASSERT_EQ(none.warnings.size(), 1u);
  EXPECT_EQ(none.warnings[0].message, "no Plural-Forms header; plural forms keyed by position");
  EXPECT_EQ(none.warnings[0].file, std::filesystem::path("messages.txt"));

  auto broken = run_reader(
      import_gettext_po, "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=3; plural=n %% 3;\\n\"\n\n" + entry);
  ASSERT_EQ(broken.warnings.size(), 1u);
  EXPECT_EQ(broken.warnings[0].message,
            "Plural-Forms 'nplurals=3; plural=n %% 3;' cannot be read; plural forms keyed by position");

  // Seven forms: one default only, on the first "other".
  auto seven = run_reader(import_gettext_po,
                          "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\nmsgstr[2] \"\"\n"
                          "msgstr[3] \"\"\nmsgstr[4] \"\"\nmsgstr[5] \"\"\nmsgstr[6] \"\"\n");
  EXPECT_EQ(seven.lines(), (Lines{"a = {NUMBER($arg1): zero => ; one => ; two => ; few => ; many => ; *other => ; "
                                  "other => ;}"}));

  auto mismatch = run_reader(
      import_gettext_po, std::string(kRuHeader) + "\nmsgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\n");
  EXPECT_EQ(mismatch.lines(), (Lines{"a = {NUMBER($arg1): one => \"x\"; *other => \"y\";}"}));
  ASSERT_EQ(mismatch.warnings.size(), 1u);
  EXPECT_EQ(mismatch.warnings[0].message,
            "plural entry 'a' has 2 forms but the Plural-Forms header declares 3; forms keyed by position");
}

TEST(ImportGettextPo, KeysCommentsAndUntranslatedEntries) {
  const std::string text =
      "msgid \"\"\nmsgstr \"Language:  \\n\"\n\n"
      "#. same\n# same\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen %s\"\n\n"
      "#. dev\n# translator\nmsgid \"Untranslated %1$s and %(name)s\"\nmsgstr \"\"\n\n"
      "#, python-brace-format\nmsgid \"Hi {name}\"\nmsgstr \"Hallo {name} %d\"\n\n"
      "msgid \"Braces {name}\"\nmsgstr \"Klammern {name}\"\n\n"
      "#~ msgid \"gone\"\n#~ msgstr \"weg\"\n";
  auto run = run_reader(import_gettext_po, text, "de");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.locales(), (Lines{"de"}));
  EXPECT_EQ(run.lines(), (Lines{"menu.Open = \"Öffnen \" $arg1 # same",
                                "Untranslated %1$s and %(name)s = \"Untranslated \" $arg1 \" and \" $name # dev\ntranslator",
                                "Hi {name} = \"Hallo \" $name \" \" NUMBER($arg1)",
                                "Braces {name} = \"Klammern {name}\""}));
}

// The msgids as the source locale's texts (for a tree with no file of its own for it): an
// untranslated entry's source text is the same message as its translation, a translated or plural
// one's comes from its msgid (and msgid_plural), read front to back and in runs alike.
TEST(ImportGettextPo, SourceTextsOfTranslatedAndUntranslatedEntries) {
  const std::string text =
      std::string(kRuHeader) + "\n"
      "#. dev\nmsgid \"Untranslated %1$s and %(name)s\"\nmsgstr \"\"\n\n"
      "#, python-brace-format\nmsgctxt \"menu\"\nmsgid \"Hi {name}, %d\"\nmsgstr \"\"\n\n"
      "msgid \"Braces {name}\"\nmsgstr \"\"\n\n"
      "msgid \"Open %s\"\nmsgstr \"\u041e\u0442\u043a\u0440\u044b\u0442\u044c %s\"\n\n"
      "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\nmsgstr[2] \"\"\n\n"
      "msgid \"%d day\"\nmsgid_plural \"%d days\"\nmsgstr[0] \"%d a\"\nmsgstr[1] \"%d b\"\nmsgstr[2] \"%d c\"\n\n";
  const Lines translated = {
      "Untranslated %1$s and %(name)s = \"Untranslated \" $arg1 \" and \" $name # dev",
      "menu.Hi {name}, %d = \"Hi \" $name \", \" NUMBER($arg1)",
      "Braces {name} = \"Braces {name}\"",
      "Open %s = \"\u041e\u0442\u043a\u0440\u044b\u0442\u044c \" $arg1",
      "%d file = {NUMBER($arg1): one => ; few => ; *many => ;}",
      "%d day = {NUMBER($arg1): one => NUMBER($arg1) \" a\"; few => NUMBER($arg1) \" b\"; *many => NUMBER($arg1) \" c\";}",
  };
  const Lines sources = {
      "Untranslated %1$s and %(name)s = \"Untranslated \" $arg1 \" and \" $name # dev",
      "menu.Hi {name}, %d = \"Hi \" $name \", \" NUMBER($arg1)",
      "Braces {name} = \"Braces {name}\"",
      "Open %s = \"Open \" $arg1",
      // The plural entries' sources are msgid and msgid_plural, their forms translated or not.
      "%d file = {NUMBER($arg1): one => NUMBER($arg1) \" file\"; *other => NUMBER($arg1) \" files\";}",
      "%d day = {NUMBER($arg1): one => NUMBER($arg1) \" day\"; *other => NUMBER($arg1) \" days\";}",
  };
  for (const bool in_runs : {false, true}) {
    const ImportRunSizes saved = import_run_sizes();
    if (in_runs) import_run_sizes() = ImportRunSizes{0, 1, 1};
    const std::filesystem::path path = "ru/messages.po";
    const SharedPath file(path);
    NamespaceCatalogs catalogs;
    NamespaceCatalogs source_texts;
    std::vector<Diagnostic> warnings;
    ReaderInput input{path, file, text, "ru", SourceFormat::IcuV2};
    input.source_locale = "en";
    input.source_texts = &source_texts;
    const Result<void> result = import_gettext_po(input, catalogs, warnings);
    import_run_sizes() = saved;
    ASSERT_TRUE(result) << in_runs;
    const auto lines = [](const NamespaceCatalogs& read) {
      Lines out;
      for (const auto& [locale, catalog] : read) {
        for (const auto& [key, message] : catalog.messages) {
          std::string line = locale.to_string() + " " + key + " = " + text_import_testing::describe(*message.value);
          if (message.comment) line.append(" # ").append(*message.comment);
          out.push_back(std::move(line));
        }
      }
      return out;
    };
    const Lines got = lines(catalogs);
    const Lines got_sources = lines(source_texts);
    ASSERT_EQ(got.size(), 6u) << in_runs;
    ASSERT_EQ(got_sources.size(), 6u) << in_runs;
    for (std::size_t i = 0; i < translated.size(); ++i) {
      EXPECT_EQ(got[i], "ru " + translated[i]) << in_runs;
      EXPECT_EQ(got_sources[i], "en " + sources[i]) << in_runs;
    }
  }
}

// A file read in runs stores what the same file read whole stores, however its entries are spelled:
// the runs' catalogues are sized by their msgid lines, which miss an indented keyword and count a
// key given twice, and their keys are made in place from a context of any length.
TEST(ImportGettextPo, FilesReadInRunsStoreWhatTheyStoreReadWhole) {
  const auto entry = [](std::size_t i, std::string_view spelling) {
    const std::string n = std::to_string(i);
    if (spelling == "indented") return "#. c" + n + "\n  msgid \"Item " + n + "\"\n  msgstr \"Punkt " + n + "\"\n\n";
    if (spelling == "tab") return "msgctxt\t\"c\"\nmsgid\t\"Item " + n + "\"\nmsgstr\t\"P " + n + "\"\n\n";
    if (spelling == "twice") return "msgid \"Item " + std::to_string(i % 7) + "\"\nmsgstr \"P " + n + "\"\n\n";
    if (spelling == "long context") {
      return "msgctxt \"a context longer than any short text " + n +
             "\"\nmsgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d a\"\nmsgstr[1] \"%d b " + n +
             "\"\nmsgstr[2] \"%d c\"\n\n";
    }
    return "#. c\nmsgctxt \"k\"\nmsgid \"" + n + "\"\nmsgstr \"\"\n\n";  // short keys, kept inline
  };
  const auto lines = [](const NamespaceCatalogs& read) {
    Lines out;
    for (const auto& [locale, catalog] : read) {
      for (const auto& [key, message] : catalog.messages) {
        std::string line =
            locale.to_string() + " " + std::string(key) + " = " + text_import_testing::describe(*message.value);
        if (message.comment) line += " # " + std::string(*message.comment);
        out.push_back(std::move(line));
      }
    }
    return out;
  };
  for (const std::string_view spelling : {"indented", "tab", "twice", "long context", "short"}) {
    std::string text = std::string(kRuHeader) + "\n";
    for (std::size_t i = 0; i < 300; ++i) text += entry(i, spelling);
    std::vector<Lines> got;
    for (const ImportRunSizes sizes : {ImportRunSizes{std::size_t{1} << 30, 1, 1}, ImportRunSizes{0, 1, 1},
                                       ImportRunSizes{0, 700, 1}}) {
      const ImportRunSizes saved = import_run_sizes();
      import_run_sizes() = sizes;
      const std::filesystem::path path = "ru/messages.po";
      const SharedPath file(path);
      NamespaceCatalogs catalogs;
      NamespaceCatalogs source_texts;
      std::vector<Diagnostic> warnings;
      ReaderInput input{path, file, text, "ru", SourceFormat::IcuV2};
      input.source_locale = "en";
      input.source_texts = &source_texts;
      const Result<void> result = import_gettext_po(input, catalogs, warnings);
      import_run_sizes() = saved;
      ASSERT_TRUE(result) << spelling << " " << sizes.run_bytes;
      Lines all = lines(catalogs);
      const Lines sources = lines(source_texts);
      all.insert(all.end(), sources.begin(), sources.end());
      got.push_back(std::move(all));
    }
    EXPECT_EQ(got[0].size(), spelling == "twice" ? 14u : 600u) << spelling;
    EXPECT_EQ(got[1], got[0]) << spelling;
    EXPECT_EQ(got[2], got[0]) << spelling;
  }
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(LINGROVE_SOURCE_DIR) + "/tests/data/import/gettext_po/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files our gettext emitter wrote (its golden output): the key is the msgctxt, placeholders are
// single braces, and the plural forms follow the Plural-Forms the emitter wrote for the locale.
TEST(ImportGettextPo, OurOwnFilesComeBackKeyedByContextWithBraces) {
  const std::string ru = read_fixture("ru.po");
  ASSERT_FALSE(ru.empty());
  auto run = run_reader(import_gettext_po, ru, "en", "ru.po");
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(run.locales(), (Lines{"ru"}));
  const Lines lines = run.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "welcome = \"Привет, \" $name # Приветствие");
  EXPECT_EQ(lines[1], "app.title = \"Моё приложение\"");
  EXPECT_EQ(lines[3], "inbox.count = {NUMBER($n): one => $n \" сообщение\"; few => $n \" сообщения\"; "
                      "*many => $n \" сообщений\";}");
  EXPECT_TRUE(run.warnings.empty());
  auto ja = run_reader(import_gettext_po, read_fixture("ja.po"), "en", "ja.po");
  ASSERT_TRUE(ja.result);
  EXPECT_EQ(ja.lines()[1], "inbox.count = {NUMBER($n): *other => $n \" 件のメッセージ\";}");
  // A file of ours from before the emitter wrote each locale's rule: two declared forms, three
  // written; keyed by position with a warning, nothing lost.
  auto old = run_reader(import_gettext_po,
                        "# generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT\n"
                        "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
                        "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"{count} file\"\n"
                        "msgid_plural \"{count} files\"\n"
                        "msgstr[0] \"{count} файл\"\nmsgstr[1] \"{count} файлов\"\nmsgstr[2] \"{count} файла\"\n");
  EXPECT_EQ(old.lines(), (Lines{"files = {NUMBER($count): zero => $count \" файл\"; one => $count \" файлов\"; "
                                "*two => $count \" файла\";}"}));
  EXPECT_EQ(old.warnings.size(), 1u);
}

// Braces are placeholders in the entries flagged as brace format strings, where literal braces
// are doubled; everywhere else, our own files included, they are text as written.
TEST(ImportGettextPo, BracesArePlaceholdersOnlyInBraceFormatEntries) {
  const std::string ours =
      "# generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT\n"
      "msgid \"\"\nmsgstr \"Language: de\\nPlural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
      "msgctxt \"lit\"\nmsgid \"{literally} N\"\nmsgstr \"{wörtlich} {{N}}\"\n\n"
      "#, python-brace-format\nmsgctxt \"mixed\"\nmsgid \"{{x}} {name}\"\nmsgstr \"{{x}} }} {name}\"\n\n"
      "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"{{one}} file\"\nmsgid_plural \"{count} files\"\n"
      "msgstr[0] \"{{eine}} Datei\"\nmsgstr[1] \"{count} Dateien\"\n";
  auto run = run_reader(import_gettext_po, ours, "de", "de.po");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"lit = \"{wörtlich} {{N}}\"", "mixed = \"{x} } \" $name",
                                "files = {NUMBER($count): one => \"{eine} Datei\"; *other => $count \" Dateien\";}"}));
  EXPECT_TRUE(run.warnings.empty());
}

// The plural selects on the variable its forms print, whatever the placeholder syntax.
TEST(ImportGettextPo, PluralSelectsOnWhatItsFormsPrint) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"msgstr[0] \"%d Datei\"\nmsgstr[1] \"%d Dateien\"",
       "a = {NUMBER($arg1): one => NUMBER($arg1) \" Datei\"; *other => NUMBER($arg1) \" Dateien\";}"},
      {"msgstr[0] \"eine Datei von %(user)s\"\nmsgstr[1] \"%(n)d Dateien von %(user)s\"",
       "a = {NUMBER($n): one => \"eine Datei von \" $user; *other => NUMBER($n) \" Dateien von \" $user;}"},
      {"msgstr[0] \"eine\"\nmsgstr[1] \"viele\"", "a = {NUMBER($arg1): one => \"eine\"; *other => \"viele\";}"},
  };
  for (const auto& [forms, want] : cases) {
    auto run = run_reader(import_gettext_po, "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
                                             "msgid \"a\"\nmsgid_plural \"b\"\n" + std::string(forms) + "\n", "de");
    EXPECT_EQ(run.lines(), (Lines{std::string(want)})) << forms;
  }
  auto braces = run_reader(import_gettext_po,
                           "#, python-brace-format\nmsgid \"{user} has a file\"\nmsgid_plural \"{user} has {count} files\"\n"
                           "msgstr[0] \"{user} hat eine Datei\"\nmsgstr[1] \"{user} hat {count} Dateien\"\n", "de");
  EXPECT_EQ(braces.lines()[0].substr(0, braces.lines()[0].find(':')), "{user} has a file = {NUMBER($count)");
}

// The NUMBER calls of many entries are one value held by all of them: a message changed after the
// import changes alone, read whole or in runs, and entries printing more arguments than are held
// shared read as ever.
TEST(ImportGettextPo, NumberCallsOfManyEntriesStayValuesOfTheirOwn) {
  std::string text = "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  std::string many_forms;
  std::string many_want;
  for (int a = 0; a < 20; ++a) {
    many_forms += "%(v" + std::to_string(a) + ")d ";
    many_want += "NUMBER($v" + std::to_string(a) + ") \" \" ";
  }
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    text += "msgid \"" + n + " file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d Datei\"\nmsgstr[1] \"%d Dateien\"\n\n";
    text += "msgctxt \"many\"\nmsgid \"" + n + "\"\nmsgstr \"" + many_forms + "%d\"\n\n";
  }
  const std::string plural = "{NUMBER($arg1): one => NUMBER($arg1) \" Datei\"; *other => NUMBER($arg1) \" Dateien\";}";
  for (const bool in_runs : {false, true}) {
    const ImportRunSizes saved = import_run_sizes();
    if (in_runs) import_run_sizes() = ImportRunSizes{0, 512, 1};
    auto run = run_reader(import_gettext_po, text, "de", "de.po");
    import_run_sizes() = saved;
    ASSERT_TRUE(run.result) << in_runs;
    LocaleSources& catalog = run.catalogs.entry(0).second;
    ASSERT_EQ(catalog.messages.size(), 400u) << in_runs;
    // Renaming the selector's variable and the first form's argument of one message.
    Select& select = catalog.messages.entry(0).second.value->front().as<Select>();
    select.selector.as<FunctionCall>().args.front().as<Variable>().name = "count";
    select.variants.front().value.front().as<FunctionCall>().args.front().as<Variable>().name = "count";
    EXPECT_EQ(text_import_testing::describe(*catalog.messages.entry(0).second.value),
              "{NUMBER($count): one => NUMBER($count) \" Datei\"; *other => NUMBER($arg1) \" Dateien\";}")
        << in_runs;
    for (std::size_t m = 2; m < catalog.messages.size(); m += 2) {
      ASSERT_EQ(text_import_testing::describe(*catalog.messages.entry(m).second.value), plural) << in_runs << " " << m;
      ASSERT_EQ(text_import_testing::describe(*catalog.messages.entry(m + 1).second.value),
                many_want + "NUMBER($arg1)")
          << in_runs << " " << m;
    }
  }
}

// Only the entry without a context is the header: an empty msgid under a context is an empty
// message, which our own writer gives for an empty text.
TEST(ImportGettextPo, AnEmptyMsgidWithAContextIsAMessage) {
  const std::string header = "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n";
  const std::string ours = "# generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT\n";
  const std::string entries = "msgctxt \"empty\"\nmsgid \"\"\nmsgstr \"\"\n\nmsgctxt \"menu\"\nmsgid \"\"\nmsgstr \"Menü\"\n";
  EXPECT_EQ(run_reader(import_gettext_po, ours + header + entries).lines(), (Lines{"empty = ", "menu = \"Menü\""}));
  EXPECT_EQ(run_reader(import_gettext_po, header + entries).lines(), (Lines{"empty = ", "menu = \"Menü\""}));
  EXPECT_EQ(run_reader(import_gettext_pot, header + entries).lines(), (Lines{"empty = ", "menu = "}));
  // The header still names the file's language when an entry of that kind comes first.
  EXPECT_EQ(run_reader(import_gettext_po, entries + "\n" + header, "fr").locales(), (Lines{"de"}));
}

TEST(ImportGettextPo, LanguageHeadersInGettextSpelling) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pt_BR", "pt-BR"}, {"sr@latin", "sr-Latn"}, {"sr_RS@latin", "sr-Latn-RS"}, {"ca@valencia", "ca-valencia"},
      {"de_DE.UTF-8", "de-DE"}, {"  ", "fr"}};
  for (const auto& [language, locale] : cases) {
    auto run = run_reader(import_gettext_po, "msgid \"\"\nmsgstr \"Language: " + std::string(language) +
                                                 "\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n", "fr");
    EXPECT_EQ(run.locales(), (Lines{std::string(locale)})) << language;
    EXPECT_TRUE(run.warnings.empty()) << language;
  }
  auto unknown = run_reader(import_gettext_po, "msgid \"\"\nmsgstr \"Language: not a locale!\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n", "fr");
  EXPECT_EQ(unknown.locales(), (Lines{"fr"}));
  ASSERT_EQ(unknown.warnings.size(), 1u);
  EXPECT_EQ(unknown.warnings[0].message, "Language 'not a locale!' is no locale; the file is read as fr");
}

TEST(ImportGettextPo, ASyntaxErrorEndsTheImportNamingTheFile) {
  auto run = run_reader(import_gettext_po, "msgid \"a\"\n", "en", "po/de.po");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text(), "failed to parse PO file po/de.po: line 1: msgid without msgstr");
}

// The header settles how every entry reads, wherever it stands: entries before it wait for it.
TEST(ImportGettextPo, EntriesBeforeTheHeaderReadByIt) {
  const std::string text =
      "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\nmsgstr[2] \"z\"\n\n"
      "msgid \"hi\"\nmsgstr \"privet\"\n\n" + std::string(kRuHeader) +
      "\nmsgid \"bye\"\nmsgstr \"poka\"\n";
  auto run = run_reader(import_gettext_po, text, "de");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.locales(), (Lines{"ru"}));
  EXPECT_EQ(run.lines(), (Lines{"a = {NUMBER($arg1): one => \"x\"; few => \"y\"; *many => \"z\";}", "hi = \"privet\"",
                                "bye = \"poka\""}));
  EXPECT_TRUE(run.warnings.empty());
}

// A large file is read entry by entry: a fault near its end still rejects the whole file, with the
// line it stands on.
TEST(ImportGettextPo, ASyntaxErrorAfterManyEntriesRejectsTheFile) {
  std::string text = "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n";
  for (int i = 0; i < 10000; ++i) text += "msgid \"k" + std::to_string(i) + "\"\nmsgstr \"v\"\n\n";
  text += "msgid \"last\"\nmsgstr \"v\" junk\n";
  auto run = run_reader(import_gettext_po, text, "de", "de.po");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text(), "failed to parse PO file de.po: line 30005: text after the closing quote");
}

// Octal and hexadecimal escapes spell bytes: whole characters stay, bytes that are no UTF-8 become
// U+FFFD, and the text around them is kept as written.
TEST(ImportGettextPo, ByteEscapesThatAreNoUtf8AreReplaced) {
  const struct {
    const char* msgstr;
    const char* expected;
  } cases[] = {
      {"caf\\303\\251 \\xc3\\xa9", "\"café é\""},
      {"\\377 ok", "\"\xEF\xBF\xBD ok\""},
      {"Grüße \\x80", "\"Grüße \xEF\xBF\xBD\""},
      {"Grüße", "\"Grüße\""},
  };
  for (const auto& c : cases) {
    const std::string text = "msgid \"k\"\nmsgstr \"" + std::string(c.msgstr) + "\"\n";
    auto run = run_reader(import_gettext_po, text, "de");
    ASSERT_TRUE(run.result) << c.msgstr;
    EXPECT_EQ(run.lines(), (Lines{std::string("k = ") + c.expected})) << c.msgstr;
  }
}

TEST(ImportGettextPot, KeysByContextAndReadsBraces) {
  const std::string text =
      "# SOME DESCRIPTIVE TITLE.\n"
      "#, fuzzy\n"
      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
      "#. extracted\n# translator\nmsgctxt \"menu.open\"\nmsgid \"Open\"\nmsgstr \"\"\n\n"
      "#.  \n# translator only\nmsgctxt \" \"\nmsgid \"Save %s {name}\"\nmsgstr \"\"\n\n"
      "msgid \"One file\"\nmsgid_plural \"{n} files\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n";
  auto run = run_reader(import_gettext_pot, text);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"menu.open = \"Open\" # extracted", "Save %s {name} = \"Save %s \" $name # translator only",
                                "One file = {$n: one => \"One file\"; *other => $n \" files\";}"}));
  EXPECT_TRUE(run_reader(import_gettext_pot, "msgid \"\"\nmsgstr \"x\"\n").lines().empty());
  // Our own templates flag their brace format entries: the others hold braces as text.
  auto ours = run_reader(import_gettext_pot,
                         "# generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT\n"
                         "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=1; plural=0;\\n\"\n\n"
                         "msgctxt \"lit\"\nmsgid \"{literally} N\"\nmsgstr \"\"\n\n"
                         "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"{{one}} file\"\n"
                         "msgid_plural \"{count} files\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n");
  EXPECT_EQ(ours.lines(), (Lines{"lit = \"{literally} N\"",
                                 "files = {$count: one => \"{one} file\"; *other => $count \" files\";}"}));
  auto broken = run_reader(import_gettext_pot, "msgid \"a\"\nmsgstr\n", "en", "messages.pot");
  ASSERT_FALSE(broken.result);
  EXPECT_EQ(broken.result.error().text(), "failed to parse .pot messages.pot: line 2: a quoted string expected");
}

}  // namespace
}  // namespace lingrove
