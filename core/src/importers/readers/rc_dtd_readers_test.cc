/*
 * Covers the readers for Windows string tables and Mozilla DTD entities, chiefly what they must
 * skip. Each main test feeds one text that mixes entries with near misses and compares the whole
 * list from run.lines(), so a wrongly accepted line fails as surely as a lost one.
 */
#include <gtest/gtest.h>

#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"

namespace lingrove {
namespace {

using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

TEST(ImportWindowsRc, OnlyStringTablesAreRead) {
  const std::string text =
      "#include \"resource.h\"\r\n"
      "IDR_MENU MENU\r\n"
      "BEGIN\r\n"
      "    POPUP \"&File\"\r\n"
      "    BEGIN\r\n"
      "        MENUITEM \"E&xit\", IDM_EXIT\r\n"
      "    END\r\n"
      "    MENUITEM \"&About\", IDM_ABOUT\r\n"
      "END\r\n"
      "IDD_ABOUT DIALOG 0, 0, 100, 50\r\n"
      "{\r\n"
      "    LTEXT \"Caption\", -1, 10, 10, 80, 8\r\n"
      "}\r\n"
      "\r\n"
      "// Greeting strings\r\n"
      "STRINGTABLE DISCARDABLE\r\n"
      "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\r\n"
      "begin\r\n"
      "    IDS_HELLO, \"Hello\\n\"\r\n"
      "    IDS_QUOTE \"Say \"\"hi\"\" %s\" \"second\"\r\n"
      "    /* Open line */\r\n"
      "    IDS_OPEN \"unterminated\r\n"
      "    IDS_ALONE\r\n"
      "    \"no identifier\"\r\n"
      "    // dropped by the end\r\n"
      "End\r\n"
      "ACCELERATORS_KEYS ACCELERATORS\r\n"
      "BEGIN\r\n"
      "    \"^C\", IDM_COPY\r\n"
      "END\r\n"
      "STRINGTABLE\r\n"
      "BEGIN // not a block opener\r\n"
      "{\r\n"
      "    IDS_LAST \"Last\"\r\n"
      "}\r\n";
  auto run = run_reader(import_windows_rc, text);
  ASSERT_TRUE(run.result);
  // The greeting comment outlives the STRINGTABLE, LANGUAGE and begin lines, since only an entry,
  // a block's end or a newer comment displaces it. A doubled quote is one quote, and the first
  // single one ends the string, so "second" is ignored. "BEGIN // not a block opener" is not
  // exactly BEGIN, so the table stays announced until the brace.
  EXPECT_EQ(run.lines(), (Lines{"IDS_HELLO = \"Hello\n\" # Greeting strings", "IDS_QUOTE = \"Say \"hi\" \" $arg1",
                                "IDS_OPEN = \"unterminated\" # Open line", "IDS_LAST = \"Last\""}));
  const auto& messages = run.catalogs.entry(0).second.messages;
  // File lines count from 1 and include blank ones.
  EXPECT_EQ(messages.entry(0).second.line, 19u);
  EXPECT_EQ(messages.entry(3).second.line, 34u);
}

TEST(ImportMozillaDtd, EntitiesWithCharacterReferencesDecodedAndNothingExpanded) {
  const std::string text =
      "<!-- first -->\n<!-- second -->\n"
      "<!ENTITY brand.name \"Thunderbird &#169; &#xA9; &amp;lt; &quot;q&quot; 100&#37;\">\n"
      "<!ENTITY quoted '&apos;%S&apos; &brandShortName; &#0; &#xD800; &#99999999;'>\n"
      "<!ENTITY % params SYSTEM \"chrome://x.dtd\">\n"
      "%params;\n"
      "<!ENTITY external SYSTEM \"file:///etc/passwd\">\n"
      "<!entity lower \"no\">\n"
      "<!ENTITY cut \"a > b\">\n"
      "<!ENTITY nospace>\n"
      "<!ENTITY after \"ok\">\n"
      "<!ENT";
  auto run = run_reader(import_mozilla_dtd, text);
  ASSERT_TRUE(run.result);
  // Decoding is a single pass, so &amp;lt; gives &lt; and not '<'. The params and external
  // declarations are skipped because what follows the first word does not start with a quote.
  EXPECT_EQ(run.lines(), (Lines{"brand.name = \"Thunderbird © © &lt; \"q\" 100%\" # second",
                                "quoted = \"'\" $arg1 \"' &brandShortName; &#0; &#xD800; &#99999999;\"",
                                "cut = \"a > b\"", "after = \"ok\""}));
  // No text here holds a finished comment or declaration: the entity has its closing quote but no
  // '>' after it.
  for (std::string_view truncated : {"<!--", "<!-- open", "<!ENTITY a \"b\"", "<", "<!E"}) {
    EXPECT_TRUE(run_reader(import_mozilla_dtd, truncated).lines().empty()) << truncated;
  }
}

}  // namespace
}  // namespace lingrove
