/*
 * Checks the command line from argument strings to typed records, and also the layout of error
 * reports and the similarity measure for names. The command-line tests go through parse, which
 * supplies the program path, and mostly through parsed_as, which unwraps the record of the
 * expected command. Tests of rejected input look at the exit text directly, and in one case at the
 * status. Nothing here ends the process, since parse_cli itself is not called.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include "main/error_report.h"

namespace lingrove {
namespace {

// Puts a program path in front, because parse_cli_args treats the first element as the program and
// does not parse it as an argument.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/lingrove");
  return parse_cli_args(args);
}

// On a usage error it records a failure and returns a default record, so the test goes on and its
// later expectations may fail as well. If the arguments parse as a different command, std::get
// throws.
template <class Record>
Record parsed_as(std::vector<std::string> args) {
  std::variant<Cli, ParseExit> outcome = parse(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "usage error: " << exit->text;
    return {};
  }
  const Cli& cli = std::get<Cli>(outcome);
  // These two records sit one variant deeper, inside the db or glossary command. Another nested
  // record needs its own branch, because the last one does not compile for a type that is not a
  // direct alternative of CliCommand.
  if constexpr (std::is_same_v<Record, DbCommand::History>) {
    return std::get<DbCommand::History>(std::get<DbCommand>(cli.command.command).command);
  } else if constexpr (std::is_same_v<Record, GlossaryCommand::Import>) {
    return std::get<GlossaryCommand::Import>(std::get<GlossaryCommand>(cli.command.command).command);
  } else {
    return std::get<Record>(cli.command.command);
  }
}

TEST(CommandLine, FillsDefaults) {
  const auto init = parsed_as<CliCommand::Init>({"init"});
  EXPECT_EQ(init.path, ".");
  // An omitted name is an absent optional, not an empty string; the next test covers the empty
  // one.
  EXPECT_FALSE(init.name);
  EXPECT_EQ(init.source_format, SourceFormat::IcuV2);
  EXPECT_FALSE(init.force);

  const auto build = parsed_as<CliCommand::Build>({"build"});
  EXPECT_EQ(build.config, "lingrove.toml");
  EXPECT_FALSE(build.target);
  EXPECT_FALSE(build.strict);
  EXPECT_FALSE(build.dry_run);

  // The source and the output are required, so this is the shortest import that parses.
  const auto import = parsed_as<CliCommand::Import>({"import", "src", "-o", "out"});
  EXPECT_EQ(import.on_duplicate, OnDuplicate::Deduplicate);
  EXPECT_EQ(import.source_format, SourceFormat::IcuV2);

  EXPECT_EQ(parsed_as<DbCommand::History>({"db", "history"}).limit, 20u);
}

TEST(CommandLine, ReadsEveryForm) {
  // Covers a short option with a separate value and one with the value attached: -tweb gives
  // "web".
  const auto check = parsed_as<CliCommand::Check>({"check", "-c", "proj", "-tweb", "--strict"});
  EXPECT_EQ(check.config, "proj");
  EXPECT_EQ(check.target, "web");
  EXPECT_TRUE(check.strict);

  // --name= counts as given, with empty text as its value.
  const auto init = parsed_as<CliCommand::Init>({"init", "dir", "--name=", "--source-format", "fluent", "--force"});
  EXPECT_EQ(init.path, "dir");
  EXPECT_EQ(init.name, "");
  EXPECT_EQ(init.source_format, SourceFormat::Fluent);
  EXPECT_TRUE(init.force);

  // After the lone -- an argument that begins with a dash is a positional value, so "-src" becomes
  // the source.
  const auto import = parsed_as<CliCommand::Import>({"import", "--output=out", "--on-duplicate", "prefix",
                                                     "--source-locale", "pt-BR", "--no-comments", "--no-targets",
                                                     "--name", "N", "--force", "--", "-src"});
  EXPECT_EQ(import.source, "-src");
  EXPECT_EQ(import.output, "out");
  EXPECT_EQ(import.on_duplicate, OnDuplicate::Prefix);
  EXPECT_EQ(import.source_locale, "pt-BR");
  EXPECT_TRUE(import.no_comments && import.no_targets && import.force);
  EXPECT_EQ(import.name, "N");

  // The kind is free text at this stage, so "anything" passes. In -c=ws the equals sign is a
  // separator and not part of the value.
  const auto glossary = parsed_as<GlossaryCommand::Import>({"glossary", "import", "terms.tbx", "--kind", "anything",
                                                            "--global", "--workspace", "-c=ws"});
  EXPECT_EQ(glossary.file, "terms.tbx");
  EXPECT_EQ(glossary.kind, "anything");
  EXPECT_EQ(glossary.config, "ws");
  EXPECT_TRUE(glossary.global && glossary.workspace);
  EXPECT_FALSE(glossary.name);

  // Paths are bytes: they need not be UTF-8.
  EXPECT_EQ(parsed_as<CliCommand::Build>({"build", "--config", "a\xff"}).config, "a\xff");
}

TEST(CommandLine, ReadsTheHistoryLimit) {
  struct Case {
    std::string_view value;
    std::variant<std::uint64_t, std::string_view> expected;  // the number, or the reason
  };
  // The largest accepted number is 2^64 - 1, and one more is reported as too large rather than
  // wrapped. A leading plus is allowed before digits, but a plus alone is an invalid digit, while
  // empty text has a reason of its own.
  const Case cases[] = {
      {"+7", std::uint64_t{7}},
      {"0", std::uint64_t{0}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"18446744073709551616", "number too large to fit in target type"},
      {"-1", "invalid digit found in string"},
      {"1e3", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
  };
  for (const Case& c : cases) {
    // The value is attached with an equals sign, so that "-1" and the empty string reach the
    // option as its value.
    std::variant<Cli, ParseExit> outcome = parse({"db", "history", "--limit=" + std::string(c.value)});
    if (const auto* number = std::get_if<std::uint64_t>(&c.expected)) {
      // An ASSERT ends the whole test at the first wrong outcome, before std::get could throw on
      // the wrong alternative.
      ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << c.value;
      const auto& db = std::get<DbCommand>(std::get<Cli>(outcome).command.command);
      EXPECT_EQ(std::get<DbCommand::History>(db.command).limit, *number);
    } else {
      ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << c.value;
      const ParseExit& exit = std::get<ParseExit>(outcome);
      EXPECT_EQ(exit.status, 2);
      EXPECT_NE(exit.text.find(std::get<std::string_view>(c.expected)), std::string::npos) << exit.text;
    }
  }
}

TEST(CommandLine, RejectsTextThatIsNotUtf8) {
  // One case each for a text option, a number option and a positional. The byte c3 opens a
  // two-byte sequence that "(" cannot continue, and ff never occurs in UTF-8.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "--name", "\xc3("}, {"db", "history", "--limit", "\xff"}, {"glossary", "export", "\xff", "-o", "x"}}) {
    const std::variant<Cli, ParseExit> outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_TRUE(std::get<ParseExit>(outcome).text.starts_with(
        "error: invalid UTF-8 was detected in one or more arguments\n"));
  }
  // An enumerated value is reported as an invalid value, shown with the bad bytes replaced.
  const std::variant<Cli, ParseExit> outcome = parse({"init", "--source-format", "flu\xffnt"});
  EXPECT_TRUE(std::get<ParseExit>(outcome).text.starts_with(
      "error: invalid value 'flu\uFFFDnt' for '--source-format <SOURCE_FORMAT>'\n"));
}

TEST(ErrorReport, IndentsTheCauses) {
  struct Case {
    CliError error;
    std::string_view report;
  };
  // A single cause is indented by four spaces without a number. Several causes are numbered from
  // 0, and their further lines are indented by seven spaces, the width of "    0: ", to line up
  // with the text.
  const Case cases[] = {
      {CliError::plain("init failed"), "init failed"},
      {CliError{"I/O error at x: gone", {"gone"}}, "I/O error at x: gone\n\nCaused by:\n    gone"},
      {CliError{"top", {"first", "second\nline"}}, "top\n\nCaused by:\n    0: first\n    1: second\n       line"},
      {CliError{"top", {"two\nlines"}}, "top\n\nCaused by:\n    two\n    lines"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_error_report(c.error), c.report);
}

// Jaro similarity averages the matched share of each word and the share of matches in order. For
// "bui" and "build" that is (3/3 + 3/5 + 1) / 3, about 0.87; "xyz" shares no letter with "build"
// and scores 0.
TEST(Suggestions, UseJaroSimilarity) {
  EXPECT_GT(jaro_similarity("bui", "build"), 0.7);
  EXPECT_GT(jaro_similarity("strct", "strict"), 0.7);
  EXPECT_LT(jaro_similarity("xyz", "build"), 0.7);
  EXPECT_DOUBLE_EQ(jaro_similarity("same", "same"), 1.0);
}

}  // namespace
}  // namespace lingrove
