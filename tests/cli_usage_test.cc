// Help, version and usage errors of the real binary: texts, streams and exit statuses.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Runs the real program with lists of arguments and checks the text it prints, the stream that
// carries it and the exit status. Help or a version that was asked for belongs on standard output
// with status 0. The same help shown because a command is missing goes to standard error with
// status 2, and so does the refusal of arguments that do not parse. The tests write no project
// file, so the answers have to come from the command line alone. The expected texts are literals,
// so a changed option, description or command order in the program usually needs a matching change
// here.
class CliUsage : public CliFixture {};

// Compared as a whole, so spacing counts too: options without a short form are indented to line up
// with the long names, and the descriptions start in one column.
constexpr std::string_view kBuildHelp =
    "Compile source files into configured target formats\n"
    "\n"
    "Usage: lingrove build [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -c, --config <CONFIG>  Path to lingrove.toml or project directory [default: lingrove.toml]\n"
    "  -t, --target <TARGET>  Compile only the target with this ID\n"
    "      --strict           Fail build if any compiler warning is emitted\n"
    "      --dry-run          Run compilation and report diagnostics without writing output files\n"
    "  -h, --help             Print help\n";

TEST_F(CliUsage, PrintsHelpAndVersionOnStandardOutput) {
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.out, "lingrove 0.1.0\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(run({"-V"}).out, "lingrove 0.1.0\n");

  // Three ways to ask for the same help must give identical bytes. The label args[0] separates the
  // help command from the flags, but reads "build" for both --help and -h.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"help", "build"}, {"build", "--help"}, {"build", "-h"}}) {
    const RunResult help = run(args);
    EXPECT_EQ(help.out, kBuildHelp) << args[0];
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
  }

  // The help command follows a path of names down to a nested command. Options without a
  // description end right after their value name, with no padding behind it.
  const RunResult glossary_import = run({"help", "glossary", "import"});
  EXPECT_EQ(glossary_import.out,
            "Import a glossary from a TBX, CSV, TSV or JSON file\n"
            "\n"
            "Usage: lingrove glossary import [OPTIONS] <FILE>\n"
            "\n"
            "Arguments:\n"
            "  <FILE>\n"
            "\n"
            "Options:\n"
            "  -c, --config <CONFIG>  [default: lingrove.toml]\n"
            "      --name <NAME>\n"
            "      --kind <KIND>\n"
            "      --global\n"
            "      --workspace\n"
            "  -h, --help             Print help\n");
  EXPECT_EQ(glossary_import.status, 0);

  const RunResult init = run({"init", "--help"});
  // Only single lines of this help are pinned. The newline in the search text makes the bracketed
  // default the end of its line.
  EXPECT_NE(init.out.find("Directory to initialize (defaults to current directory) [default: .]\n"),
            std::string::npos)
      << init.out;
  // For an option with a fixed set of values, the default comes before the list of possible values
  // on the same line.
  EXPECT_NE(init.out.find("[default: icu-v2] [possible values: icu-v2, fluent]\n"), std::string::npos);
  EXPECT_NE(run({"import", "--help"}).out.find("[default: deduplicate] [possible values: deduplicate, prefix, keep]\n"),
            std::string::npos);
}

TEST_F(CliUsage, ShowsHelpOnStandardErrorWhenACommandIsMissing) {
  const RunResult root = run({});
  EXPECT_EQ(root.out, "");
  EXPECT_EQ(root.status, 2);
  // Pins the description, the blank line and the usage line; the list of commands below them is
  // checked in parts.
  EXPECT_TRUE(root.err.starts_with("Localization compiler for ICU MessageFormat v2 & Fluent targeting Rust, Apple, "
                                   "Android, Flutter, ICU, CSV/TSV, and gettext\n\nUsage: lingrove <COMMAND>\n"))
      << root.err;
  // Commands in declaration order, then help.
  EXPECT_NE(root.err.find("\nCommands:\n  init      Scaffold a new lingrove.toml and starter localization files\n"
                          "  build     Compile source files into configured target formats\n"),
            std::string::npos);
  // The spaces around the names match rows of the command list and not words in a description.
  // Names are padded to ten characters: "glossary" takes two spaces, "help" six.
  EXPECT_LT(root.err.find("  glossary  "), root.err.find("  help      "));
  // Asking for help and leaving out the command give the same text; only the stream and the status
  // differ.
  EXPECT_EQ(run({"help"}).out, root.err);

  // Commands that only group others behave like the bare program: without a subcommand they print
  // their own help as an error.
  for (std::string_view command : {"db", "glossary"}) {
    const RunResult bare = run({std::string(command)});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("Usage: lingrove " + std::string(command) + " <COMMAND>\n"), std::string::npos);
    EXPECT_EQ(run({"help", std::string(command)}).out, bare.err);
  }
}

// Status 2 marks arguments that do not parse, as opposed to status 1 for a command that was
// understood and then failed, such as a build of broken sources.
TEST_F(CliUsage, RejectsWhatDoesNotParse) {
  struct Case {
    std::vector<std::string> args;
    std::string_view first_lines;  // the start of standard error
    // The usage line without its newline. It is that of the command reached before the error, so a
    // bad name under db shows the usage of db and not that of the whole program.
    std::string_view usage;
  };
  // Where first_lines stops after one newline, what follows is left open; where it ends with a
  // blank line, the message must be complete there. Names are case-sensitive, so "Build" is
  // unknown. An empty value counts as a missing one, both in "--config=" and as the path "". The
  // short and long forms are one option, so "-c a --config b" is a repetition.
  const Case cases[] = {
      {{"bui"}, "error: unrecognized subcommand 'bui'\n\n  tip: a similar subcommand exists: 'build'\n\n",
       "Usage: lingrove <COMMAND>"},
      {{"Build"}, "error: unrecognized subcommand 'Build'\n", "Usage: lingrove <COMMAND>"},
      {{"db", "histroy"}, "error: unrecognized subcommand 'histroy'\n\n  tip: a similar subcommand exists: 'history'\n",
       "Usage: lingrove db <COMMAND>"},
      {{"build", "--strct"}, "error: unexpected argument '--strct' found\n\n  tip: a similar argument exists: '--strict'\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"init", "-V"}, "error: unexpected argument '-V' found\n", "Usage: lingrove init [OPTIONS] [PATH]"},
      {{"init", "a", "b"}, "error: unexpected argument 'b' found\n", "Usage: lingrove init [OPTIONS] [PATH]"},
      {{"check", "--dry-run"}, "error: unexpected argument '--dry-run' found\n", "Usage: lingrove check [OPTIONS]"},
      {{"glossary", "export", "g", "-o", "out", "--config", "x"}, "error: unexpected argument '--config' found\n",
       "Usage: lingrove glossary export --output <OUTPUT> <GLOSSARY_ID>"},
      {{"import"},
       "error: the following required arguments were not provided:\n  --output <OUTPUT>\n  <SOURCE>\n\n",
       "Usage: lingrove import [OPTIONS] --output <OUTPUT> <SOURCE>"},
      {{"import", "src"}, "error: the following required arguments were not provided:\n  --output <OUTPUT>\n\n",
       "Usage: lingrove import [OPTIONS] --output <OUTPUT> <SOURCE>"},
      {{"import", "--output", "out"}, "error: the following required arguments were not provided:\n  <SOURCE>\n\n",
       "Usage: lingrove import [OPTIONS] --output <OUTPUT> <SOURCE>"},
      {{"glossary", "import"}, "error: the following required arguments were not provided:\n  <FILE>\n",
       "Usage: lingrove glossary import [OPTIONS] <FILE>"},
      {{"glossary", "export", "g"}, "error: the following required arguments were not provided:\n  --output <OUTPUT>\n",
       "Usage: lingrove glossary export --output <OUTPUT> <GLOSSARY_ID>"},
      {{"build", "--config"}, "error: a value is required for '--config <CONFIG>' but none was supplied\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"build", "--config="}, "error: a value is required for '--config <CONFIG>' but none was supplied\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"init", ""}, "error: a value is required for '[PATH]' but none was supplied\n",
       "Usage: lingrove init [OPTIONS] [PATH]"},
      {{"build", "--strict", "--strict"}, "error: the argument '--strict' cannot be used multiple times\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"build", "-c", "a", "--config", "b"}, "error: the argument '--config <CONFIG>' cannot be used multiple times\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"build", "--dry-run=true"}, "error: unexpected value 'true' for '--dry-run' found; no more were expected\n",
       "Usage: lingrove build [OPTIONS]"},
      {{"init", "--source-format", "Fluent"},
       "error: invalid value 'Fluent' for '--source-format <SOURCE_FORMAT>'\n  [possible values: icu-v2, fluent]\n\n"
       "  tip: a similar value exists: 'fluent'\n\n",
       "Usage: lingrove init [OPTIONS] [PATH]"},
      {{"import", "s", "-o", "o", "--on-duplicate=merge"},
       "error: invalid value 'merge' for '--on-duplicate <ON_DUPLICATE>'\n  [possible values: deduplicate, prefix, keep]\n",
       "Usage: lingrove import [OPTIONS] --output <OUTPUT> <SOURCE>"},
      {{"db", "history", "--limit=-1"}, "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string\n",
       "Usage: lingrove db history [OPTIONS]"},
      // Given apart, -1 looks like an option, so --limit has no value.
      {{"db", "history", "--limit", "-1"}, "error: a value is required for '--limit <LIMIT>' but none was supplied\n",
       "Usage: lingrove db history [OPTIONS]"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    // Labels a failure with the first two arguments, "build --strict" for instance. The size
    // checks keep the indexing in range: {"import"} has no second argument and gives "import ".
    const std::string shown = c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // The start and the end are matched separately, so text between the error and the usage is
    // allowed. The checks do not stop the loop, and one run reports all the cases that differ.
    EXPECT_TRUE(result.err.starts_with(c.first_lines)) << shown << "\n" << result.err;
    // The usage line must be followed by the pointer to --help and nothing else. The copy into a
    // string is there because a string_view cannot be joined to a literal with +.
    EXPECT_TRUE(result.err.ends_with(std::string(c.usage) + "\n\nFor more information, try '--help'.\n"))
        << shown << "\n" << result.err;
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
