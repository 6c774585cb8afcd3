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

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
