/*
 * Checks how catalogue files become a CompiledProject and how that becomes a BuildReport. The
 * parse tests hand in-memory files to parse_sources, while the compile tests write real files to a
 * temporary directory, so that discovery, reading and the UTF-8 check run too. The emit tests
 * start from a project that has locales but no files, and the report tests use both emitted
 * reports and ones put together by hand. Small helpers build the configurations and extract what
 * the assertions compare. The logging test registers a logger in spdlog's process-wide registry
 * and drops it again.
 */
#include "compiler/compiler.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "compiler/source_ranges.h"
#include "config/config_test_support.h"

namespace lingrove {
namespace {

// The source locale is set to en even when `locales` leaves it out. source_dir keeps its default,
// and the tests that call compile_project depend on that default being the `locales` directory
// they write under.
ProjectConfig fluent_project(std::vector<std::string> locales) {
  ProjectConfig project;
  project.name = "app";
  project.source_format = SourceFormat::Fluent;
  project.source_locale = "en";
  project.locales = std::move(locales);
  return project;
}

// Takes the entries by value so that the file lists can be moved out of them. The result is sorted
// by tag, so the order of the entries is lost, and a repeated tag keeps just its last list.
GroupedSources group(std::vector<std::pair<std::string, std::vector<SourceFile>>> entries) {
  GroupedSources grouped;
  for (auto& [locale, files] : entries) grouped.insert_or_assign(locale, std::move(files));
  return grouped;
}

// The compiler's own duplicate reports, apart from whatever the parser and validation add.
std::vector<std::string> duplicate_key_errors(const CompiledProject& compiled) {
  std::vector<std::string> out;
  for (const Diagnostic& d : compiled.diagnostics) {
    // A backward search started at position 0 can match nowhere else, which makes this a prefix
    // test.
    if (d.message.rfind("duplicate message key", 0) == 0) out.push_back(d.display());
  }
  return out;
}

// The tag must be valid and belong to a configured locale, because both the parsed id and the
// record found are dereferenced. The reference points into `compiled` and must not outlive it.
const LocaleSources& locale(const CompiledProject& compiled, std::string_view tag) {
  const LocaleSources* found = compiled.locales.find(*parse_locale_id(tag));
  EXPECT_NE(found, nullptr) << tag;
  return *found;
}

std::string value_text(const Message& message) {
  std::string out;
  // Elements other than text are skipped, so the result is the whole value just for plain
  // messages. The message must have a value.
  for (const PatternElement& element : *message.value) {
    if (element.kind() == PatternElement::kText) out += element.as<Text>().value;
  }
  return out;
}

TEST(ParseSources, ReportsDuplicateKeysAcrossFilesAtTheLaterDefinition) {
  auto compiled = parse_sources(fluent_project({"fr"}),
                                group({{"fr",
                                        {{"l/fr/a.ftl", "greeting = A\nbye = B\n"},
                                         {"l/fr/b.ftl", "greeting = C\n"},
                                         {"l/fr/c.ftl", "x = 1\ngreeting = D\n"}}}}));
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  EXPECT_EQ(duplicate_key_errors(*compiled),
            (std::vector<std::string>{
                "error[E002][fr] (greeting): duplicate message key 'greeting' in locale 'fr' at l/fr/b.ftl:1:1",
                "error[E002][fr] (greeting): duplicate message key 'greeting' in locale 'fr' at l/fr/c.ftl:2:1"}));

  const LocaleSources& fr = locale(*compiled, "fr");
  // The last definition wins, at the position of the first.
  ASSERT_EQ(fr.messages.size(), 3u);
  // Overwriting an entry keeps its slot: five definitions leave three messages, and greeting,
  // inserted first, stays at index 0 with the value from c.ftl.
  EXPECT_EQ(fr.messages.entry(0).first, "greeting");
  EXPECT_EQ(value_text(fr.messages.entry(0).second), "D");
  EXPECT_EQ(fr.messages.entry(0).second.file, std::filesystem::path("l/fr/c.ftl"));
  // The second report names the second file's definition as the earlier one.
  ASSERT_EQ(fr.duplicates.size(), 2u);
  EXPECT_EQ(fr.duplicates[1].first_file, std::filesystem::path("l/fr/b.ftl"));
  EXPECT_EQ(fr.duplicates[1].second_file, std::filesystem::path("l/fr/c.ftl"));
  EXPECT_EQ(fr.duplicates[1].second_line, 2u);
  EXPECT_EQ(fr.duplicates[1].key, "greeting");
  EXPECT_EQ(fr.duplicates[1].locale, "fr");
  EXPECT_EQ(fr.files, (std::vector<std::filesystem::path>{"l/fr/a.ftl", "l/fr/b.ftl", "l/fr/c.ftl"}));
  ASSERT_EQ(fr.sources.size(), 3u);
  // No SourceTexts argument was passed, so the default, Keep, must leave the text in place.
  EXPECT_EQ(fr.sources[1].text, "greeting = C\n");
}

TEST(ParseSources, DuplicateWithinOneFileAndTermsAcrossFiles) {
  auto compiled = parse_sources(
      fluent_project({"en"}),
      group({{"en", {{"a.ftl", "-brand = One\ngreeting = A\ngreeting = B\n"}, {"b.ftl", "-brand = Two\n"}}}}));
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(duplicate_key_errors(*compiled),
            (std::vector<std::string>{
                "error[E002][en] (greeting): duplicate message key 'greeting' in locale 'en' at a.ftl:3:1"}));
  const LocaleSources& en = locale(*compiled, "en");
  ASSERT_EQ(en.terms.size(), 1u);
  EXPECT_EQ(en.terms.entry(0).second.file, std::filesystem::path("b.ftl"));
}

TEST(ParseSources, EveryConfiguredLocaleHasARecordInConfiguredOrder) {
  // Configuration and files disagree in three ways: de is configured twice, en has no files, and
  // xx has a file but is not configured. The records follow the configuration, so xx is dropped.
  auto compiled = parse_sources(fluent_project({"de", "en", "de"}),
                                group({{"de", {{"de.ftl", "k = v\nk = w\n"}}}, {"xx", {{"xx.ftl", "k = v\n"}}}}));
  ASSERT_TRUE(compiled.ok());
  ASSERT_EQ(compiled->locales.size(), 2u);
  EXPECT_EQ(compiled->locales.entry(0).first.to_string(), "de");
  EXPECT_EQ(compiled->locales.entry(1).first.to_string(), "en");
  EXPECT_TRUE(locale(*compiled, "en").files.empty());
  EXPECT_TRUE(locale(*compiled, "en").messages.empty());
  // The repeated locale is parsed twice: its diagnostics are listed twice, its record once.
  EXPECT_EQ(duplicate_key_errors(*compiled).size(), 2u);
  // Both parses of de need the same text, so the first must not use it up, and the file must not
  // be listed twice in the one record.
  EXPECT_EQ(locale(*compiled, "de").sources.size(), 1u);
  EXPECT_EQ(locale(*compiled, "de").sources[0].text, "k = v\nk = w\n");
  EXPECT_EQ(compiled->source_locale.to_string(), "en");
  EXPECT_EQ(compiled->source_format, SourceFormat::Fluent);
}

TEST(ParseSources, ManyLocalesReportInLocaleThenFileOrder) {
  // The files parse side by side; the report must still read as one pass over them.
  const std::vector<std::string> tags = {"en", "de", "fr", "es", "it", "nl", "sv", "pl", "ja", "ko", "pt", "da"};
  std::vector<std::pair<std::string, std::vector<SourceFile>>> entries;
  for (const std::string& tag : tags) {
    // Each locale brings three problems: k repeated in a.ftl, a line in b.ftl that is no entry,
    // and a k in b.ftl that repeats the one from a.ftl. Twelve locales give 36 diagnostics.
    entries.push_back({tag, {{"l/" + tag + "/a.ftl", "k = 1\nk = 2\n"}, {"l/" + tag + "/b.ftl", "bad\nk = 3\n"}}});
  }
  auto compiled = parse_sources(fluent_project(tags), group(std::move(entries)));
  ASSERT_TRUE(compiled.ok());
  std::vector<std::string> got;
  for (const Diagnostic& d : compiled->diagnostics) {
    got.push_back(fmt::format("{} {}:{}", diagnostic_display_code(d.code), d.file ? d.file->string() : "-",
                              d.line.value_or(0)));
  }
  std::vector<std::string> expected;
  for (const std::string& tag : tags) {
    expected.push_back("E002 l/" + tag + "/a.ftl:2");
    expected.push_back("E001 l/" + tag + "/b.ftl:1");
    expected.push_back("E002 l/" + tag + "/b.ftl:2");
  }
  // The lists are compared unsorted, because the order is what is tested: it must not depend on
  // which file finishes parsing first.
  EXPECT_EQ(got, expected);
  for (const std::string& tag : tags) {
    const LocaleSources& record = locale(*compiled, tag);
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(value_text(record.messages.entry(0).second), "3");
  }
}

TEST(ParseSources, RejectsTheSourceLocaleFirst) {
  ProjectConfig project = fluent_project({"not valid"});
  project.source_locale = "also not valid";
  // Both locales are malformed, so the error text tells which was checked first. With no files
  // passed, it also shows that tags are checked when there is nothing to parse.
  auto compiled = parse_sources(project, {});
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().kind(), CoreErrorKind::InvalidLocale);
  EXPECT_EQ(compiled.error().text(), "also not valid");
  project.source_locale = "en";
  compiled = parse_sources(project, {});
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().text(), "not valid");
}

TEST(CompileProject, ReadsEveryFileUnaltered) {
  testing::TempDir dir;
  // The leading byte order mark is valid UTF-8 and must still be there in the kept text.
  testing::write_file(dir / "locales/en.ftl", "\xEF\xBB\xBFhello = Hi\n");
  testing::write_file(dir / "locales/en/a.ftl", "a = A\n");
  // Counting from 100 gives every name three digits, f100 to f139, so the order by name is also
  // the order by number.
  for (int i = 0; i < 40; ++i) testing::write_file(dir / ("locales/fr/f" + std::to_string(100 + i) + ".ftl"), "m = x\n");
  LingroveConfig config;
  config.project = fluent_project({"fr", "en"});
  auto compiled = compile_project(dir.path(), config);
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  const LocaleSources& en = locale(*compiled, "en");
  ASSERT_EQ(en.sources.size(), 2u);
  // Paths are ordered component by component: en is a prefix of en.ftl and so comes first.
  // Comparing whole strings would reverse the two, since '.' sorts below '/'.
  EXPECT_EQ(en.sources[0].path, dir / "locales/en/a.ftl");
  EXPECT_EQ(en.sources[1].text, "\xEF\xBB\xBFhello = Hi\n");
  const LocaleSources& fr = locale(*compiled, "fr");
  ASSERT_EQ(fr.files.size(), 40u);
  EXPECT_EQ(fr.files[39], dir / "locales/fr/f139.ftl");
  // Forty files define m, and each definition after the first is reported.
  EXPECT_EQ(duplicate_key_errors(*compiled).size(), 39u);
}

TEST(CompileProject, StopsAtTheFirstFileThatIsNotUtf8) {
  testing::TempDir dir;
  testing::write_file(dir / "locales/en/a.ftl", "a = A\n");
  testing::write_file(dir / "locales/en/b.ftl", "b = \xFF\n");
  testing::write_file(dir / "locales/en/c.ftl", "c = \xFE\n");
  LingroveConfig config;
  config.project = fluent_project({"en"});
  // b.ftl and c.ftl are both invalid; the error must name the first in path order, whichever read
  // finishes first.
  auto compiled = compile_project(dir.path(), config);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().kind(), CoreErrorKind::Io);
  EXPECT_EQ(compiled.error().path(), dir / "locales/en/b.ftl");
  EXPECT_EQ(compiled.error().display(),
            "I/O error at " + (dir / "locales/en/b.ftl").string() + ": stream did not contain valid UTF-8");

  // An unclosed brace is no valid glob. Globs are compiled before files are looked for, so this
  // error comes up although the invalid catalogues are still there.
  config.project.include = {"{"};
  compiled = compile_project(dir.path(), config);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().kind(), CoreErrorKind::InvalidGlob);
}

// Large files are checked in pieces side by side: sequences of every length that straddle the
// pieces' borders are valid, and a fault anywhere, at a border too, still ends the read.
TEST(CompileProject, ChecksLargeFilesForUtf8AcrossTheirWhole) {
  // 1 + 2 + 3 + 4 bytes: each border of a piece falls inside a sequence somewhere.
  std::string valid = "m = ";
  while (valid.size() < (1u << 20) + 7) valid += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  valid += "\n";
  // The text is 4 bytes and then groups of 10, so position p lies at (p - 4) mod 10 within its
  // group. For 2, 3 and 4 times this border that gives 4, 8 and 2, inside the three-, four- and
  // two-byte sequences. At the border itself it gives 0, the letter that starts a group.
  const std::size_t border = 256 * 1024;
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Replaces as many bytes as it inserts, so the length is unchanged and a fault lies at exactly
  // the offset given.
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string text = valid;
    text.replace(at, bytes.size(), bytes);
    return text;
  };
  // A lone continuation byte at the border replaces a letter, so it follows a complete sequence
  // and has no lead byte. Of the four continuation bytes, the first two complete the sequence
  // begun before them, which leaves the fault to start right at the border.
  const Case cases[] = {
      {"valid", valid, true},
      {"stray continuation byte at a border", with(border, "\x80"), false},
      {"four continuation bytes across a border", with(border - 2, "\x80\x80\x80\x80"), false},
      {"overlong sequence at a border", with(border, "\xC0\xAF"), false},
      {"surrogate far into the file", with(3 * border + 11, "\xED\xA0\x80"), false},
      {"truncated sequence at the end", valid.substr(0, valid.size() - 1) + "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::write_file(dir / "locales/en.ftl", c.text);
    LingroveConfig config;
    config.project = fluent_project({"en"});
    auto compiled = compile_project(dir.path(), config);
    ASSERT_EQ(compiled.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(locale(*compiled, "en").sources[0].text, c.text) << c.name;
    } else {
      EXPECT_EQ(compiled.error().kind(), CoreErrorKind::Io) << c.name;
    }
  }
}

// A project parsed with its texts released is the one parsed with them kept, only without the
// texts: large files are read in ranges whose pages are given back as they are read, and Fluent's
// bundle check still reads the entries' ids from the texts after every file is parsed.
TEST(ParseSources, ReleasingTheTextsChangesNothingElse) {
  std::string large_mf2 = "### Catalogue\n\n";
  for (int i = 0; i < 9000; ++i) {
    // Cycling through five shapes spreads comments, multi-line matches, repeated keys, unclosed
    // placeholders and escapes over the whole file, so different shapes can fall on the range
    // borders. Doubled braces are fmt's escapes: `{{$name}}` comes out as `{$name}`.
    switch (i % 5) {
      case 0: large_mf2 += fmt::format("# note {}\nk{} = Hello {{$name}} {}\n", i, i, i); break;
      case 1: large_mf2 += fmt::format("k{} =\n    .input {{$n :number}}\n    .match $n\n    one {{{{one}}}}\n    * {{{{many {}}}}}\n", i, i); break;
      // i = 702 writes k2 again after i = 2. As 700 is a multiple of 5, i % 700 keeps its
      // remainder by 5, so these keys collide with each other and not with those of the other
      // cases.
      case 2: large_mf2 += fmt::format("k{} = again {}\n", i % 700, i); break;  // repeats of earlier keys
      case 3: large_mf2 += fmt::format("k{} = {{$broken\n", i); break;
      case 4: large_mf2 += fmt::format("k{} = caf\xC3\xA9 \\{{{}\\}}\n", i, i); break;
    }
  }
  // The file must span several ranges. If kParseRangeBytes grew too large for that, the test stops
  // here instead of passing without crossing a border.
  ASSERT_GT(large_mf2.size(), 4 * kParseRangeBytes);
  struct Case {
    const char* name;
    SourceFormat format;
    std::vector<std::string> locales;
    std::vector<std::pair<std::string, std::vector<SourceFile>>> files;
  };
  const Case cases[] = {
      {"large mf2 files read in ranges, and small ones",
       SourceFormat::IcuV2,
       {"en", "de"},
       {{"en", {{"l/en/a.mf2", large_mf2}, {"l/en/b.mf2", "k1 = other\nz = {$z}\n"}}},
        {"de", {{"l/de.mf2", large_mf2 + "tail = end\n"}}}}},
      {"a locale listed twice, its large file parsed twice",
       SourceFormat::IcuV2,
       {"en", "de", "en"},
       {{"en", {{"l/en.mf2", large_mf2}}}}},
      {"Fluent entries repeated across files and terms",
       SourceFormat::Fluent,
       {"en", "fr"},
       {{"en", {{"a.ftl", "-brand = One\ngreeting = A\nbye = B\n"}, {"b.ftl", "-brand = Two\nbye = C\nnew = D\n"}}},
        {"fr", {{"fr.ftl", "greeting = Salut\n    .title = T\nbad line\ngreeting = Encore\n"}}}}},
  };
  for (const Case& c : cases) {
    ProjectConfig project = fluent_project(c.locales);
    project.source_format = c.format;
    // `c.files` is copied for each call, so both runs start from the same texts and releasing them
    // in one cannot affect the other.
    auto kept = parse_sources(project, group(c.files), SourceTexts::Keep);
    auto released = parse_sources(project, group(c.files), SourceTexts::Release);
    ASSERT_TRUE(kept.ok() && released.ok()) << c.name;
    // Two empty lists would compare equal, so this makes sure that the faults put into the inputs
    // were reported.
    ASSERT_FALSE(kept->diagnostics.empty()) << c.name;
    EXPECT_EQ(kept->diagnostics, released->diagnostics) << c.name;
    ASSERT_EQ(kept->locales.size(), released->locales.size()) << c.name;
    for (std::size_t l = 0; l < kept->locales.size(); ++l) {
      const LocaleSources& a = kept->locales.entry(l).second;
      const LocaleSources& b = released->locales.entry(l).second;
      EXPECT_TRUE(a.messages == b.messages) << c.name;
      EXPECT_TRUE(a.terms == b.terms) << c.name;
      EXPECT_EQ(a.resource_comments, b.resource_comments) << c.name;
      EXPECT_EQ(a.files, b.files) << c.name;
      ASSERT_EQ(a.sources.size(), b.sources.size()) << c.name;
      for (std::size_t f = 0; f < a.sources.size(); ++f) {
        EXPECT_EQ(a.sources[f].path, b.sources[f].path) << c.name;
        // The kept text shows that the file had content, so the empty one beside it was released
        // rather than empty from the start.
        EXPECT_FALSE(a.sources[f].text.empty()) << c.name;
        EXPECT_TRUE(b.sources[f].text.empty()) << c.name;
      }
    }
  }
}

TEST(ParseSources, LogsEachFileAtDebugLevel) {
  std::ostringstream lines;
  auto logger = std::make_shared<spdlog::logger>(std::string(kCompilerLogTarget),
                                                 std::make_shared<spdlog::sinks::ostream_sink_st>(lines));
  // Just level and message: a time would make the exact comparison below impossible.
  logger->set_pattern("%l %v");
  spdlog::register_logger(logger);
  const auto parse = [] {
    ProjectConfig project = fluent_project({"en"});
    project.source_format = SourceFormat::IcuV2;
    // Both texts are empty, since the event belongs to the file being parsed and not to any
    // message in it.
    ASSERT_TRUE(parse_sources(project, group({{"en", {{"l/en.mf2", ""}, {"l/en/b.mf2", ""}}}})).ok());
  };
  logger->set_level(spdlog::level::info);
  parse();
  EXPECT_EQ(lines.str(), "");
  logger->set_level(spdlog::level::debug);
  parse();
  // The sink writes to the local `lines`, so the logger has to leave the registry before this test
  // returns, or a later parse could write to a stream that is gone.
  spdlog::drop(std::string(kCompilerLogTarget));
  EXPECT_EQ(lines.str(),
            "debug parsing source locale=en format=IcuV2 file=l/en.mf2\n"
            "debug parsing source locale=en format=IcuV2 file=l/en/b.mf2\n");
}

// Every configured locale gets a record even without files: en at index 0 and fr at index 1. The
// emit tests rely on these positions.
CompiledProject empty_project() {
  auto compiled = parse_sources(fluent_project({"en", "fr"}), {});
  EXPECT_TRUE(compiled.ok());
  return std::move(*compiled);
}

TargetConfig target(std::string id, TargetFormat format) {
  TargetConfig t;
  t.id = std::move(id);
  t.format = format;
  t.output = "out";
  return t;
}

TEST(EmitTarget, EveryFormatEmitsForItsTargetOrFailsNamingTheFormat) {
  const CompiledProject compiled = empty_project();
  for (const TargetFormat format : all_target_formats()) {
    const std::string name(target_format_name(format));
    auto output = emit_target(compiled, target("t-" + name, format));
    // Either outcome is accepted for a project without messages, but a refusal must name the
    // format in quotes. Looping over all_target_formats covers a format added there without a
    // change here.
    if (output.ok()) {
      EXPECT_EQ(output->target_id, "t-" + name);
      EXPECT_EQ(output->format, format) << name;
      EXPECT_FALSE(output->files.empty()) << name;
    } else {
      EXPECT_NE(output.error().display().find("'" + name + "'"), std::string::npos) << output.error().display();
    }
  }
}

TEST(EmitTargets, SelectsByExactIdAndStopsAtTheFirstFailure) {
  const CompiledProject compiled = empty_project();
  LingroveConfig config;
  config.project = fluent_project({"en", "fr"});
  // Differs on purpose from the compiled project's en: the report repeats the configured spelling,
  // while the status at the end of this test shows en.
  config.project.source_locale = "en_us";
  config.targets = {target("web", TargetFormat::Fluent), target("keys", TargetFormat::RustKeys)};

  auto all = emit_targets(config, compiled, std::nullopt, {});
  ASSERT_TRUE(all.ok()) << all.error().display();
  ASSERT_EQ(all->targets.size(), 2u);
  EXPECT_EQ(all->targets[1].target_id, "keys");
  EXPECT_EQ(all->project_name, "app");
  EXPECT_EQ(all->source_locale, "en_us");
  EXPECT_EQ(all->locales, (std::vector<std::string>{"en", "fr"}));

  auto one = emit_targets(config, compiled, "keys", {});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->targets.size(), 1u);
  EXPECT_EQ(one->targets[0].format, TargetFormat::RustKeys);

  // No case folding and no trimming. The empty string is a filter that finds nothing; std::nullopt
  // is what selects every target.
  for (const char* filter : {"Keys", " keys", "keys ", ""}) {
    auto missing = emit_targets(config, compiled, filter, {});
    ASSERT_FALSE(missing.ok()) << filter;
    EXPECT_EQ(missing.error().display(), "target '" + std::string(filter) + "' not found in configuration");
  }

  // The TOML writer of "go" refuses a text that is not UTF-8, so that target fails and ends the
  // run; the last target never runs.
  CompiledProject broken = empty_project();
  Message bad;
  bad.id = "bad";
  bad.value = Pattern{Text{"\xFF"}};
  broken.locales.entry(1).second.messages.insert_or_assign("bad", std::move(bad));
  // Placed between web and keys, so that one target precedes the failing one and one follows it.
  config.targets.insert(config.targets.begin() + 1, target("go", TargetFormat::GoI18nToml));
  auto failed = emit_targets(config, broken, std::nullopt, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().display().find("go-i18n TOML error: "), std::string::npos) << failed.error().display();

  config.targets.clear();
  auto none = emit_targets(config, compiled, std::nullopt, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->targets.empty());
  // The status is computed even when there are no targets, and the source locale is not among its
  // target locales.
  EXPECT_EQ(none->status.source_locale, "en");
  EXPECT_EQ(none->status.target_locales, (std::vector<std::string>{"fr"}));
}

TEST(BuildReport, CountsOverCompileAndTargetDiagnostics) {
  const auto warning = [](const char* text) { return Diagnostic::warning(DiagnosticCode::UnsupportedMarkup, text); };
  const auto error = [](const char* text) { return Diagnostic::error(DiagnosticCode::SyntaxError, text); };
  struct Case {
    std::vector<Diagnostic> compile;
    std::vector<std::vector<Diagnostic>> targets;
    std::size_t errors;
    std::size_t warnings;
    bool blocking;
    bool blocking_strict;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0, 0, false, false},
      {{}, {{}, {warning("w")}}, 0, 1, false, true},
      {{error("e")}, {{}}, 1, 0, true, true},
      {{warning("a")}, {{}, {error("b"), warning("c")}, {}}, 1, 2, true, true},
  };
  for (const Case& c : cases) {
    BuildReport report;
    report.diagnostics = c.compile;
    // The diagnostics go into the output's own list while target_diagnostics stays empty, so
    // counting has to cope with targets that have no compact list.
    for (const auto& list : c.targets) report.targets.push_back(TargetOutput{"t", {}, list, TargetFormat::Fluent});
    EXPECT_EQ(error_count(report), c.errors);
    EXPECT_EQ(warning_count(report), c.warnings);
    EXPECT_EQ(all_diagnostics(report).size(), c.errors + c.warnings);
    EXPECT_EQ(has_blocking_diagnostics(report, false), c.blocking);
    EXPECT_EQ(has_blocking_diagnostics(report, true), c.blocking_strict);
  }

  BuildReport report;
  report.diagnostics = {warning("a")};
  report.targets = {TargetOutput{"x", {}, {}, TargetFormat::Fluent},
                    TargetOutput{"y", {}, {error("b"), warning("c")}, TargetFormat::Fluent},
                    TargetOutput{"z", {}, {}, TargetFormat::Fluent}};
  std::string order;
  // The view must skip empty parts: it yields "a" from part 0, then "b" and "c" from part 4, which
  // is 2 + 2 * 1 for the own list of y, and ends at 1 + 2 * 3 = 7.
  for (const Diagnostic& d : all_diagnostics(report)) order += d.message;
  EXPECT_EQ(order, "abc");
}

TEST(BuildReport, CountsTakenDuringTheBuildFollowLaterChanges) {
  const CompiledProject compiled = empty_project();
  LingroveConfig config;
  config.project = fluent_project({"en", "fr"});
  config.targets = {target("web", TargetFormat::Fluent), target("csv", TargetFormat::Csv)};
  auto report = emit_targets(config, compiled, std::nullopt, {});
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(error_count(*report), 0u);
  // The emitters may warn about this project, so the number is taken as it comes and checked just
  // for staying the same.
  const std::size_t warnings = warning_count(*report);
  // A report changed by hand is counted again.
  report->targets[1].diagnostics.push_back(Diagnostic::error(DiagnosticCode::SyntaxError, "late"));
  // The late error sits in the output's own list, beside the compact one filled by emit_targets. A
  // total remembered from the build would miss it.
  EXPECT_EQ(error_count(*report), 1u);
  EXPECT_EQ(warning_count(*report), warnings);
  EXPECT_TRUE(has_blocking_diagnostics(*report, false));
}

TEST(ReplaceFileExtensions, RenamesEveryFile) {
  TargetOutput output{"neon", {{"en.yaml", "a: b"}, {"sub/fr-CA.yaml", ""}}, {}, TargetFormat::NetteNeon};
  // The directory part and the contents must stay as they are; just the extension of the name
  // changes.
  replace_file_extensions(output, "neon");
  EXPECT_EQ(output.files[0].path, std::filesystem::path("en.neon"));
  EXPECT_EQ(output.files[1].path, std::filesystem::path("sub/fr-CA.neon"));
  EXPECT_EQ(output.files[0].contents, "a: b");
}

}  // namespace
}  // namespace lingrove
