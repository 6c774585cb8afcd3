// `lingrove import` of Rails YAML and Nette NEON files end to end: plurals, nested keys, comments,
// repeated keys, a locale given twice in one file and a parent that is no plural.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

class ImportYamlTrees : public CliFixture {};

TEST_F(ImportYamlTrees, RailsAndNeonFilesReadAsWritten) {
  // "en" comes back after "de", and "gender" has a member that is no plural category.
  write("src/config/locales/app.yml",
        "en:\n  # Greeting\n  hello: \"Hello %{name}\"\n  files:\n    one: \"%{count} file\"\n"
        "    other: \"%{count} files\"\n  gender:\n    male: He\n    other: They\nde:\n  hello: Hallo\n"
        "en:\n  later: \"Later %{name}\"\n");
  // A key given again keeps its place and takes the last value and comment (here none).
  write("src/config/locales/shop.de.yml",
        "de:\n  # Warenkorb\n  cart:\n    one: \"ein Artikel\"\n    other: \"%{count} Artikel\"\n  # erst\n"
        "  greet: \"Hallo %{name}\"\n  title: Laden\n  greet: \"Hallo wieder %{name}\"\n");
  write("src/lang/messages.de.neon",
        "menu:\n\t# Titel\n\ttitle: \"Menü\"\n\titems:\n\t\tone: \"ein Eintrag\"\n\t\tother: \"{count} Einträge\"\n"
        "\tlast: Ende\n");
  const RunResult result = run({"import", "src", "-o", "out", "--source-locale", "en"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read("out/locales/en/app.mf2"),
            "# Greeting\nhello = Hello {$name}\n\nfiles =\n    .input {$count :number}\n    .match $count\n"
            "    one {{{$count} file}}\n    * {{{$count} files}}\n\ngender.male = He\n\ngender.other = They\n\n"
            "later = Later {$name}\n");
  EXPECT_EQ(read("out/locales/de/app.mf2"), "hello = Hallo\n");
  EXPECT_EQ(read("out/locales/de/shop.mf2"),
            "# Warenkorb\ncart =\n    .input {$count :number}\n    .match $count\n    one {{ein Artikel}}\n"
            "    * {{{$count} Artikel}}\n\ngreet = Hallo wieder {$name}\n\ntitle = Laden\n");
  EXPECT_EQ(read("out/locales/de/messages.mf2"),
            "# Titel\nmenu.title = Menü\n\nmenu.items =\n    .input {$count :number}\n    .match $count\n"
            "    one {{ein Eintrag}}\n    * {{{$count} Einträge}}\n\nmenu.last = Ende\n");
}

// Lines indented with tabs and spaces mixed, keys and values whose quotes hold ": ", a sequence
// right below the key that opens it (named in the warning) and Vue plural bars.
TEST_F(ImportYamlTrees, QuotedSeparatorsMixedIndentsAndSequencesReadAsWritten) {
  write("src/lang/messages.de.neon",
        "menu:\n\t  # Titel\n\t  title: \"Men\\u00fc: \\\"A\\\"\"\n\t  \"a: b\": 'it''s: here'\n\t  list:\n"
        "\t  \t- x\n\t  last: \"%n% Ende\"\n");
  write("src/vue/de.yaml",
        "page:\n  # Kopf\n  \t# zweite\n  title: 'Hallo: {name}'\n  \"q: k\": a | b\n  tabs:\n  - eins\n"
        "  n: x || y | z\n");
  const RunResult result = run({"import", "src", "-o", "out", "--source-locale", "de"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "warning[E001]: 1 value left out: no message can hold sequences ('menu.list') at "
            "src/lang/messages.de.neon\n"
            "warning[E001]: 1 value left out: no message can hold sequences ('page.tabs') at src/vue/de.yaml\n");
  EXPECT_EQ(read("out/locales/de/messages.mf2"),
            "# Titel\nmenu.title = Men\u00fc: \"A\"\n\nmenu.a__b = it's: here\n\nmenu.last = {$n} Ende\n\n"
            "# Kopf\n# zweite\npage.title = Hallo: {$name}\n\npage.q__k =\n    .input {$count :number}\n"
            "    .match $count\n    one {{a}}\n    * {{b}}\n\npage.n =\n    .input {$count :number}\n"
            "    .match $count\n    one {{x || y}}\n    * {{z}}\n");
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
