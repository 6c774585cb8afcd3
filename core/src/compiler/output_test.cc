/*
 * Exercises the output path rules, the single-file writer, the in-order writer and the staged
 * writer against real temporary directories. The path tests come first and mostly compare names
 * only; the later ones write files and then list whole directories, so a stray temporary file or
 * second link fails an exact comparison. The staging tests follow one order: build the target
 * list, call expect, stage files by slot, locale or pieces, then commit or let the object go out
 * of scope. Several read the disk between those steps, because what exists before the commit
 * matters as much as the final result. The process id, the process-wide name counter, the file
 * size limit and a signal handler are shared by the whole test process, and some tests depend on
 * them or change them.
 */
#include "compiler/output.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Sets just the three fields these tests depend on; everything else in the config keeps its
// default.
TargetConfig target(std::string id, TargetFormat format, std::filesystem::path output) {
  TargetConfig t;
  t.id = std::move(id);
  t.format = format;
  t.output = std::move(output);
  return t;
}

// What is left in a directory, by name.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted to let callers compare
  // against an exact vector.
  std::sort(names.begin(), names.end());
  return names;
}

// An extension on the output is what marks it as a file: "gen/table.data" is taken whole for CSV,
// while "gen/.hidden" has no extension in std::filesystem terms and stays a directory. The ".pot"
// check is case-sensitive, so "po/App.POT" is a directory too. Fluent and gettext_po write several
// files, so a dot in their output changes nothing. An absolute output replaces the root, as path
// joining does.
TEST(TargetOutputPath, OnlySingleFileFormatsMayNameTheFileItself) {
  struct Case {
    TargetFormat format;
    const char* output;
    const char* file;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {TargetFormat::Csv, "gen/strings.csv", "strings.csv", "root/gen/strings.csv"},
           {TargetFormat::Csv, "gen", "strings.csv", "root/gen/strings.csv"},
           {TargetFormat::Csv, "gen/table.data", "strings.csv", "root/gen/table.data"},
           {TargetFormat::Tsv, "gen/.hidden", "strings.tsv", "root/gen/.hidden/strings.tsv"},
           {TargetFormat::RustKeys, "src/keys.rs", "rust_keys.rs", "root/src/keys.rs"},
           {TargetFormat::AppleXcstrings, "ios", "Localizable.xcstrings", "root/ios/Localizable.xcstrings"},
           {TargetFormat::Fluent, "i18n/out.d", "en.ftl", "root/i18n/out.d/en.ftl"},
           {TargetFormat::GettextPot, "po/app.pot", "app.pot", "root/po/app.pot"},
           {TargetFormat::GettextPot, "po", "messages.pot", "root/po/messages.pot"},
           {TargetFormat::GettextPot, "po/App.POT", "messages.pot", "root/po/App.POT/messages.pot"},
           {TargetFormat::GettextPo, "po/x.po", "en.po", "root/po/x.po/en.po"},
           {TargetFormat::IcuV1, "/abs/out", "en.json", "/abs/out/en.json"},
       }) {
    // The comparison is on path components alone; nothing here touches the disk.
    EXPECT_EQ(target_output_path("root", target("t", c.format, c.output), c.file), std::filesystem::path(c.expected))
        << target_format_name(c.format) << " " << c.output;
  }
}

// The three calls must follow one another with no other use of the counter in between, since the
// later expectations are n + 1 and n + 2 from the first.
TEST(TempOutputPath, SiblingNamedAfterTheFileThePidAndACounter) {
  const std::string pid = std::to_string(::getpid());
  const std::filesystem::path first = temp_output_path("out/en.json");
  const std::string name = first.filename().string();
  const std::string prefix = ".en.json." + pid + ".";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  ASSERT_TRUE(name.ends_with(".lingrove.tmp")) << name;
  EXPECT_EQ(first.parent_path(), std::filesystem::path("out"));
  // stoull stops at the first character that is not a digit, so the ".lingrove.tmp" after the
  // counter needs no trimming.
  const std::uint64_t n = std::stoull(name.substr(prefix.size()));

  // The byte 0xFF cannot occur in UTF-8, so the whole name, extension included, gives way to
  // "output" while the directory is kept.
  EXPECT_EQ(temp_output_path("x/\xFF.json"), std::filesystem::path("x/.output." + pid + "." + std::to_string(n + 1) + ".lingrove.tmp"));
  // A path without a parent gives a bare name, with no "./" put before it.
  EXPECT_EQ(temp_output_path("a.csv"), std::filesystem::path(".a.csv." + pid + "." + std::to_string(n + 2) + ".lingrove.tmp"));
}

// Any name a file system takes gets a temporary name it takes too, cut at a character boundary.
TEST(TempOutputPath, StaysWithinTheFileNameLimit) {
  const std::string suffix_start = "." + std::to_string(::getpid()) + ".";
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The names are 250, 255, 254 (127 times 2 bytes) and 255 (85 times 3 bytes) long. Each fits the
  // limit by itself, but the leading dot, the pid, the counter and the 13 bytes of ".lingrove.tmp"
  // would push it over, so each must be shortened. The last two hold only multi-byte characters,
  // where a cut at an arbitrary byte could split one.
  for (const std::string& name : {std::string(245, 'a') + ".json", std::string(255, 'b'),
                                  repeated("\xC3\xA9", 127), repeated("\xE2\x82\xAC", 85)}) {
    const std::string temp = temp_output_path("out/" + name).filename().string();
    EXPECT_LE(temp.size(), kMaxFileNameBytes) << name;
    EXPECT_TRUE(temp.ends_with(".lingrove.tmp")) << temp;
    EXPECT_TRUE(is_valid_utf8(temp)) << temp;
    // Position 1 skips the leading dot. At least the first 200 bytes of the name must survive, so
    // shortening may not throw away more than it needs to by a wide margin.
    EXPECT_EQ(temp.substr(1, 200), name.substr(0, 200));
  }
  // A name that fits is left whole, with its extension directly before the pid.
  const std::string short_temp = temp_output_path("out/en.json").filename().string();
  EXPECT_TRUE(short_temp.starts_with(".en.json" + suffix_start)) << short_temp;

  testing::TempDir dir;
  // The same limit checked against the real file system: the final name has 250 bytes, so the
  // write succeeds only if its temporary name was shortened.
  const std::filesystem::path long_path = dir / (std::string(245, 'x') + ".json");
  ASSERT_TRUE(write_output_file(long_path, "{}").ok());
  EXPECT_EQ(testing::read_file(long_path), "{}");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{long_path.filename().string()}));
}

// The check works on whole path components: "a..b/..c" contains dots but no ".." component and
// passes. "sub/../../x" is refused although it starts inside the output.
TEST(CheckEmittedPath, RefusesPathsThatLeaveTheOutput) {
  const TargetConfig t = target("web", TargetFormat::Fluent, "out");
  for (const char* ok : {"en.ftl", "sub/en.ftl", "a..b/..c", ".hidden"}) EXPECT_TRUE(check_emitted_path(t, ok).ok()) << ok;
  for (const char* bad : {"/etc/passwd", "../en.ftl", "sub/../../x", ".."}) {
    auto checked = check_emitted_path(t, bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_EQ(checked.error().display(),
              "I/O error at " + std::string(bad) + ": target 'web' emitted a path outside its output directory");
  }
}

TEST(WriteOutputFile, ReplacesThroughATemporaryFileAndLeavesNoneBehind) {
  testing::TempDir dir;
  const std::filesystem::path final_path = dir / "deep/er/en.json";
  ASSERT_TRUE(write_output_file(final_path, "first").ok());
  // The second call meets both an existing directory and an existing file, so creating the parents
  // must accept what is already there and the rename must replace the old contents.
  ASSERT_TRUE(write_output_file(final_path, "second").ok());
  EXPECT_EQ(testing::read_file(final_path), "second");
  EXPECT_EQ(names_in(dir / "deep/er"), (std::vector<std::string>{"en.json"}));
}

TEST(WriteOutputFile, NeverWritesThroughAPlantedTemporaryName) {
  testing::TempDir dir;
  const std::string victim = (dir / "victim").string();
  testing::write_file(victim, "keep");
  // The next call will take the counter after this one; plant a link under that name.
  const std::string probe = temp_output_path(dir / "en.json").filename().string();
  // Cuts the counter out of the probe name. For ".en.json.42.7.lingrove.tmp", 26 characters long,
  // end is 13, the search back from 12 finds the dot at 11, and start is 12. The digits "7" then
  // become "8" in the planted name. Searching from the end matters because the file name has dots
  // of its own.
  const std::size_t end = probe.size() - std::string(".lingrove.tmp").size();
  const std::size_t start = probe.rfind('.', end - 1) + 1;
  const std::string next =
      probe.substr(0, start) + std::to_string(std::stoull(probe.substr(start, end - start)) + 1) + ".lingrove.tmp";
  // The link occupies the exact name the next write will try first. An open that followed it would
  // put the new contents into victim, so the writer must create its file exclusively and move on
  // to the following counter value.
  std::filesystem::create_symlink(victim, dir / next);

  ASSERT_TRUE(write_output_file(dir / "en.json", "new").ok());
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(testing::read_file(dir / "en.json"), "new");
  // The link survives, which shows that the writer does not remove a name it did not create
  // itself.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / next));
}

// Walks through the three steps that can fail: creating the parents, the rename and the write.
// Which path the error names depends on the step.
TEST(WriteOutputFile, FailuresNameTheStepAndRemoveTheTemporaryFile) {
  testing::TempDir dir;
  // The parent cannot be created: a file stands in its way.
  testing::write_file(dir / "blocker", "");
  // The error names "blocker", the directory that could not be made, and not the file that was
  // asked for.
  auto blocked = write_output_file(dir / "blocker/en.json", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().path(), dir / "blocker");

  // The rename fails: the final path is a directory with contents.
  testing::write_file(dir / "taken/inside", "");
  // By this step the temporary file has been written in full, so the listing below also proves
  // that a failed rename cleans up after itself.
  auto renamed = write_output_file(dir / "taken", "x");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().path(), dir / "taken");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "taken"}));

  // The write fails part way: the file size limit stops it.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error instead, and that is the path under test.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without extra privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The text is 20 bytes against a limit of 4, so the write cannot complete. The result is kept
  // and checked only after the limit and the handler are restored: a failing ASSERT returns from
  // the test at once and would leave both changed for the tests that follow.
  auto cut = write_output_file(dir / "big.json", "more than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut.ok());
  // Named by the path the user asked for: the temporary file is an internal detail, and gone.
  EXPECT_EQ(cut.error().path(), dir / "big.json");
  // "File too large" is the system's text for EFBIG, so the original error code has to reach the
  // message unchanged.
  EXPECT_EQ(cut.error().display(), "I/O error at " + (dir / "big.json").string() + ": File too large");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "taken"}));
}

TEST(WriteTargetOutputs, WritesInOrderWithEachOutputsTarget) {
  testing::TempDir dir;
  // The targets are listed in the opposite order to the outputs below, so matching them by
  // position instead of by id would send the files to the wrong places.
  const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "i18n"),
                                             target("sheet", TargetFormat::Csv, "gen/table.csv")};
  const std::vector<TargetOutput> outputs = {
      {"sheet", {{"strings.csv", "a,b\n"}}, {}, TargetFormat::Csv},
      {"ftl", {{"en.ftl", "x = 1\n"}, {"fr/fr.ftl", "x = 2\n"}, {"en.ftl", "x = 3\n"}}, {}, TargetFormat::Fluent},
  };
  auto written = write_target_outputs(dir.path(), targets, outputs);
  ASSERT_TRUE(written.ok()) << written.error().display();
  // en.ftl is emitted twice and is listed twice: the result records writes, not distinct files.
  // The later write decides the contents.
  EXPECT_EQ(*written, (std::vector<std::filesystem::path>{dir / "gen/table.csv", dir / "i18n/en.ftl",
                                                          dir / "i18n/fr/fr.ftl", dir / "i18n/en.ftl"}));
  EXPECT_EQ(testing::read_file(dir / "i18n/en.ftl"), "x = 3\n");
  EXPECT_EQ(testing::read_file(dir / "gen/table.csv"), "a,b\n");

  // A path that climbs out of the output is refused; what came before it stays written.
  const std::vector<TargetOutput> escaping = {
      {"ftl", {{"ok.ftl", ""}, {"../../escaped.ftl", "x"}}, {}, TargetFormat::Fluent}};
  auto refused = write_target_outputs(dir.path(), targets, escaping);
  ASSERT_FALSE(refused.ok());
  // The error carries the path as it was emitted, before it is joined to the root and the output.
  EXPECT_EQ(refused.error().path(), std::filesystem::path("../../escaped.ftl"));
  EXPECT_TRUE(std::filesystem::exists(dir / "i18n/ok.ftl"));
  // From i18n, "../../escaped.ftl" leads one level above the test directory, so that is where a
  // file that got through would appear.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escaped.ftl"));
}

// Every file below a directory, relative to it, temporary files included.
std::vector<std::string> tree_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories are left out, so an empty one does not show in the result. The check follows
    // links: a link to a regular file is listed, while a dangling link is not.
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary names contain the pid and a counter, so tests count them by suffix instead of spelling
// them out.
std::size_t count_ending(const std::vector<std::string>& names, std::string_view suffix) {
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& name) { return name.ends_with(suffix); }));
}

TEST(StagedOutputs, StagesIntoExistingDirectoriesAndCommitsInWriteOrder) {
  testing::TempDir dir;
  // Only i18n exists beforehand. Files bound for it can wait beside their final paths, while those
  // for gen and i18n/fr need a directory that is not there yet.
  std::filesystem::create_directories(dir / "i18n");
  testing::write_file(dir / "i18n/en.ftl", "old\n");
  const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "i18n"),
                                             target("sheet", TargetFormat::Csv, "gen/table.csv")};
  std::vector<TargetOutput> outputs = {
      {"sheet", {{"strings.csv", "a,b\n"}}, {}, TargetFormat::Csv},
      {"ftl", {{"en.ftl", "x = 1\n"}, {"fr/fr.ftl", "x = 2\n"}, {"en.ftl", "x = 3\n"}}, {}, TargetFormat::Fluent},
  };
  StagedOutputs staged(dir.path(), targets);
  staged.expect(outputs.size());
  // The slots are staged in reverse on purpose: the commit must still report and rename in slot
  // order.
  staged.stage(1, outputs[1]);
  staged.stage(0, outputs[0]);

  // Every file went ahead to a temporary file and its contents are gone; no directory is made yet.
  for (const TargetOutput& output : outputs) {
    for (const EmittedFile& file : output.files) EXPECT_TRUE(file.contents.empty()) << file.path;
  }
  // The final file keeps its old contents until the commit, even though two replacements for it
  // are already on disk.
  EXPECT_EQ(testing::read_file(dir / "i18n/en.ftl"), "old\n");
  // Three temporary files in i18n (fr.ftl waits above its missing directory), and for en.ftl's
  // two a second link to the file they will replace; table.csv waits above gen.
  EXPECT_EQ(count_ending(names_in(dir / "i18n"), ".lingrove.tmp"), 3u);
  EXPECT_EQ(count_ending(names_in(dir / "i18n"), ".lingrove.old"), 2u);
  EXPECT_EQ(count_ending(names_in(dir.path()), ".lingrove.tmp"), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "gen"));
  EXPECT_FALSE(std::filesystem::exists(dir / "i18n/fr"));

  auto written = staged.commit(outputs);
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, (std::vector<std::filesystem::path>{dir / "gen/table.csv", dir / "i18n/en.ftl",
                                                          dir / "i18n/fr/fr.ftl", dir / "i18n/en.ftl"}));
  // Both versions of en.ftl are renamed into place one after the other, so the last one emitted
  // wins, as it does when writing in order.
  EXPECT_EQ(testing::read_file(dir / "i18n/en.ftl"), "x = 3\n");
  EXPECT_EQ(testing::read_file(dir / "i18n/fr/fr.ftl"), "x = 2\n");
  // An exact listing: besides the three final files, no temporary file and no second link to the
  // replaced en.ftl may remain.
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"gen/table.csv", "i18n/en.ftl", "i18n/fr/fr.ftl"}));
}

TEST(StagedOutputs, AFailedBuildLeavesNothingBehind) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "i18n");
  testing::write_file(dir / "i18n/en.ftl", "old\n");
  const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "i18n"),
                                             target("icu", TargetFormat::IcuV1, "gen/icu")};
  {
    std::vector<TargetOutput> outputs = {{"ftl", {{"en.ftl", "new\n"}, {"fr.ftl", "new\n"}}, {}, TargetFormat::Fluent}};
    std::vector<EmittedFile> icu_locale = {{"de/de.json", "{}"}};
    // Declared inside the inner block so that its destructor, which does the clean-up, runs before
    // the checks after the block.
    StagedOutputs staged(dir.path(), targets);
    staged.expect(2);
    staged.stage(0, outputs[0]);
    // The second target's emitter fails after one of its locales was staged.
    staged.stage_locale(1, "icu", 3, icu_locale);
    EXPECT_EQ(count_ending(names_in(dir / "i18n"), ".lingrove.tmp"), 2u);
    // Neither gen nor gen/icu exists, so the file for de/de.json waits in the project directory
    // itself.
    EXPECT_EQ(count_ending(names_in(dir.path()), ".lingrove.tmp"), 1u);
  }  // never committed: the verdict failed, or a later emitter did
  // Files staged whole and files staged by locale are both gone, although slot 1 was never
  // completed by a call to stage.
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"i18n/en.ftl"}));
  EXPECT_EQ(testing::read_file(dir / "i18n/en.ftl"), "old\n");
}

// A file bound for a directory still to be made waits in the nearest one above it, but never
// above the project's own directory.
TEST(StagedOutputs, NothingWaitsOutsideTheProject) {
  testing::TempDir outside;
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "project");
  // The first output is absolute and the second climbs out of the project. For "../up/ftl" the
  // nearest existing directory is the one that holds the project, and nothing may wait there.
  const std::vector<TargetConfig> targets = {target("elsewhere", TargetFormat::Fluent, outside / "new/ftl"),
                                             target("up", TargetFormat::Fluent, "../up/ftl"),
                                             target("inside", TargetFormat::Fluent, "gen/ftl")};
  std::vector<TargetOutput> outputs = {{"elsewhere", {{"en.ftl", "1"}}, {}, TargetFormat::Fluent},
                                       {"up", {{"en.ftl", "2"}}, {}, TargetFormat::Fluent},
                                       {"inside", {{"en.ftl", "3"}}, {}, TargetFormat::Fluent}};
  StagedOutputs staged(dir / "project", targets);
  staged.expect(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) staged.stage(i, outputs[i]);
  // Files that could not be staged keep their contents in memory, because the commit still has to
  // write them from there. Freeing them here would lose the data.
  EXPECT_EQ(outputs[0].files[0].contents, "1");
  EXPECT_EQ(outputs[1].files[0].contents, "2");
  EXPECT_TRUE(outputs[2].files[0].contents.empty());
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"project"}));
  EXPECT_EQ(count_ending(names_in(dir / "project"), ".lingrove.tmp"), 1u);
  auto written = staged.commit(outputs);
  ASSERT_TRUE(written.ok()) << written.error().display();
  // The commit creates the missing directories outside the project and writes these two files
  // directly; only the waiting for a verdict is confined to the project.
  EXPECT_EQ(testing::read_file(outside / "new/ftl/en.ftl"), "1");
  EXPECT_EQ(testing::read_file(dir / "up/ftl/en.ftl"), "2");
  EXPECT_EQ(tree_of(dir / "project"), (std::vector<std::string>{"gen/ftl/en.ftl"}));
  EXPECT_EQ(testing::read_file(dir / "project/gen/ftl/en.ftl"), "3");
}

// Locales finish in any order while their target is still being emitted; the finished output
// holds their files in locale order among files that were not staged by locale.
TEST(StagedOutputs, FilesStagedByLocaleTakeTheirPlaceInTheOutput) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "rc");
  const std::vector<TargetConfig> targets = {target("rc", TargetFormat::WindowsRc, "rc")};
  std::vector<EmittedFile> locales[3] = {{{"en.rc", "en"}}, {{"de/de.rc", "de"}, {"de.rc", "de2"}}, {{"fr.rc", "fr"}}};
  StagedOutputs staged(dir.path(), targets);
  staged.expect(1);
  // Staged in the order 2, 0, 1, so the arrival order cannot serve as the output order; the locale
  // number has to decide.
  staged.stage_locale(0, "rc", 2, locales[2]);
  staged.stage_locale(0, "rc", 0, locales[0]);
  staged.stage_locale(0, "rc", 1, locales[1]);
  for (const auto& files : locales) {
    for (const EmittedFile& file : files) EXPECT_TRUE(file.contents.empty()) << file.path;
  }
  // resource.h was not staged by locale and still has its contents. It has to be told apart from
  // the files that come after it, whose contents are already on disk.
  std::vector<TargetOutput> outputs = {{"rc", {{"resource.h", "h"}}, {}, TargetFormat::WindowsRc}};
  for (auto& files : locales) {
    // The emitted files move into the output with their paths intact and their contents empty, in
    // locale order. The later stage call matches them to their temporary files by that order and
    // those paths.
    for (EmittedFile& file : files) outputs[0].files.push_back(std::move(file));
  }
  staged.stage(0, outputs[0]);
  auto written = staged.commit(outputs);
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, (std::vector<std::filesystem::path>{dir / "rc/resource.h", dir / "rc/en.rc", dir / "rc/de/de.rc",
                                                          dir / "rc/de.rc", dir / "rc/fr.rc"}));
  EXPECT_EQ(tree_of(dir.path()),
            (std::vector<std::string>{"rc/de.rc", "rc/de/de.rc", "rc/en.rc", "rc/fr.rc", "rc/resource.h"}));
  EXPECT_EQ(testing::read_file(dir / "rc/resource.h"), "h");
  EXPECT_EQ(testing::read_file(dir / "rc/de/de.rc"), "de");
  EXPECT_EQ(testing::read_file(dir / "rc/de.rc"), "de2");
  EXPECT_EQ(testing::read_file(dir / "rc/fr.rc"), "fr");

  // A staged file that does not come in the finished output (its contents are gone) fails the
  // commit instead of leaving it out.
  std::vector<EmittedFile> renamed = {{"en.rc", "en"}};
  StagedOutputs lost(dir.path(), targets);
  lost.expect(1);
  lost.stage_locale(0, "rc", 0, renamed);
  // The finished output names en.res where en.rc was staged, so the staged file finds no match.
  // Its contents were freed, so there is nothing left to write it from.
  std::vector<TargetOutput> other = {{"rc", {{"en.res", ""}}, {}, TargetFormat::WindowsRc}};
  lost.stage(0, other[0]);
  auto failed = lost.commit(other);
  ASSERT_FALSE(failed.ok());
  // The file from the first half of the test is still there, so the failed commit replaced
  // nothing.
  EXPECT_EQ(testing::read_file(dir / "rc/en.rc"), "en");
  // The object is still alive at this point, so the commit itself removed the temporary file and
  // did not leave that to the destructor.
  EXPECT_EQ(count_ending(names_in(dir / "rc"), ".lingrove.tmp"), 0u);
}

// A file may reach its temporary file in pieces while it is made; handed over afterwards with
// empty contents, it stands in its place like any staged file. One left unfinished (its emitter
// failed) leaves nothing, and a file that cannot be staged early is not taken in pieces at all.
TEST(StagedOutputs, FilesWrittenInPiecesAreStagedWhileTheyAreMade) {
  testing::TempDir top;
  // The project sits one level below the temporary directory, so that "../away" leaves the project
  // but still lands inside the test's own space.
  const std::filesystem::path dir = top / "project";
  std::filesystem::create_directories(dir / "ftl");
  testing::write_file(dir / "ftl/en.ftl", "old\n");
  const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "ftl"),
                                             target("sheet", TargetFormat::Csv, "gen/all.csv"),
                                             target("away", TargetFormat::Fluent, "../away")};
  StagedOutputs staged(dir, targets);
  staged.expect(3);
  {
    // The pieces object is destroyed at the end of this block without finish, which must remove
    // its temporary file and leave nothing waiting to be handed over.
    std::unique_ptr<FilePieces> abandoned = staged.open_pieces(0, "ftl", 1, "de.ftl");
    ASSERT_NE(abandoned, nullptr);
    abandoned->write("never finished");
  }
  EXPECT_EQ(count_ending(names_in(dir / "ftl"), ".lingrove.tmp"), 0u);
  // The only existing directory above this output lies outside the project, so the file is refused
  // here and later goes through with its contents in memory. An unknown target id gives null as
  // well.
  EXPECT_EQ(staged.open_pieces(2, "away", 0, "en.ftl"), nullptr);
  EXPECT_EQ(staged.open_pieces(0, "unknown", 0, "en.ftl"), nullptr);

  // Three files are open at once, across two slots, and fr is opened before en although its locale
  // comes later.
  std::unique_ptr<FilePieces> fr = staged.open_pieces(0, "ftl", 1, "fr.ftl");
  std::unique_ptr<FilePieces> en = staged.open_pieces(0, "ftl", 0, "en.ftl");
  std::unique_ptr<FilePieces> sheet = staged.open_pieces(1, "sheet", 2, "strings.csv");
  ASSERT_TRUE(fr && en && sheet);
  // An empty piece in the middle adds nothing and does not end the file.
  for (std::string_view piece : {"a = 1\n", "", "b = 2\n"}) fr->write(piece);
  en->write("x = 1\n");
  sheet->write("key,comment\n");
  fr->finish();
  en->finish();
  sheet->finish();
  std::vector<EmittedFile> fr_files = {{"fr.ftl", ""}};
  // Both entries have empty contents, but they mean different things. en.ftl was written in pieces
  // under locale 0 and stands for those; empty.ftl was not, so it is a truly empty file and must
  // be staged as one.
  std::vector<EmittedFile> en_files = {{"en.ftl", ""}, {"empty.ftl", ""}};
  // The locale number has to be the one given to open_pieces, since that is part of how the
  // waiting file is found.
  staged.stage_locale(0, "ftl", 1, fr_files);
  staged.stage_locale(0, "ftl", 0, en_files);
  EXPECT_EQ(testing::read_file(dir / "ftl/en.ftl"), "old\n");
  // en, fr and the empty file that was not made in pieces; the CSV waits above gen.
  EXPECT_EQ(count_ending(names_in(dir / "ftl"), ".lingrove.tmp"), 3u);
  EXPECT_EQ(count_ending(names_in(dir), ".lingrove.tmp"), 1u);

  // The CSV is handed over here, in the finished output, and not through stage_locale; both ways
  // must find the file written in pieces. The "away" file arrives with its contents and is written
  // by the commit.
  std::vector<TargetOutput> outputs = {
      {"ftl", {std::move(en_files[0]), std::move(en_files[1]), std::move(fr_files[0])}, {}, TargetFormat::Fluent},
      {"sheet", {{"strings.csv", ""}}, {}, TargetFormat::Csv},
      {"away", {{"en.ftl", "far"}}, {}, TargetFormat::Fluent}};
  for (std::size_t i = 0; i < outputs.size(); ++i) staged.stage(i, outputs[i]);
  auto written = staged.commit(outputs);
  ASSERT_TRUE(written.ok()) << written.error().display();
  // The paths are joined but not normalised, so the last one keeps its "..".
  EXPECT_EQ(*written, (std::vector<std::filesystem::path>{dir / "ftl/en.ftl", dir / "ftl/empty.ftl",
                                                          dir / "ftl/fr.ftl", dir / "gen/all.csv",
                                                          dir / "../away/en.ftl"}));
  EXPECT_EQ(testing::read_file(dir / "ftl/en.ftl"), "x = 1\n");
  EXPECT_EQ(testing::read_file(dir / "ftl/empty.ftl"), "");
  EXPECT_EQ(testing::read_file(dir / "ftl/fr.ftl"), "a = 1\nb = 2\n");
  EXPECT_EQ(testing::read_file(dir / "gen/all.csv"), "key,comment\n");
  EXPECT_EQ(tree_of(dir), (std::vector<std::string>{"ftl/empty.ftl", "ftl/en.ftl", "ftl/fr.ftl", "gen/all.csv"}));
  EXPECT_EQ(testing::read_file(top / "away/en.ftl"), "far");
}

// Whatever stands at a final path, a file takes its place as a rename would put it there: a file
// or a link is replaced (a link's own target, and a second name of the replaced file, keep their
// contents), an empty directory is refused and kept. Nothing is left under another name either way.
TEST(StagedOutputs, ReplacesWhatStandsAtTheFinalPathAsARenameWould) {
  enum class Standing { Nothing, File, HardLinkedFile, Link, DanglingLink, EmptyDirectory };
  struct Case {
    Standing standing;
    bool written;
  };
  // Each case runs through both writers with the same expectations, which holds staging to the
  // behaviour of a plain write.
  for (const bool staging : {true, false}) {
    for (const Case& c : std::vector<Case>{{Standing::Nothing, true},
                                           {Standing::File, true},
                                           {Standing::HardLinkedFile, true},
                                           {Standing::Link, true},
                                           {Standing::DanglingLink, true},
                                           {Standing::EmptyDirectory, false}}) {
      SCOPED_TRACE(std::string(staging ? "staged" : "direct") + " case " + std::to_string(static_cast<int>(c.standing)));
      testing::TempDir dir;
      std::filesystem::create_directories(dir / "i18n");
      testing::write_file(dir / "elsewhere", "kept\n");
      const std::filesystem::path final_path = dir / "i18n/en.ftl";
      // The result for a successful write with no extra names. For the dangling link it also
      // proves that "missing" was not created through the link.
      std::vector<std::string> expected_tree = {"elsewhere", "i18n/en.ftl"};
      switch (c.standing) {
        case Standing::Nothing: break;
        case Standing::File: testing::write_file(final_path, "old\n"); break;
        // Both names share one file. The rename changes only the directory entry at the final
        // path, so "second" must keep the old contents; writing into the existing file would
        // change both.
        case Standing::HardLinkedFile:
          testing::write_file(final_path, "old\n");
          std::filesystem::create_hard_link(final_path, dir / "second");
          expected_tree = {"elsewhere", "i18n/en.ftl", "second"};
          break;
        case Standing::Link: std::filesystem::create_symlink(dir / "elsewhere", final_path); break;
        case Standing::DanglingLink: std::filesystem::create_symlink(dir / "missing", final_path); break;
        case Standing::EmptyDirectory:
          std::filesystem::create_directories(final_path);
          // A file cannot be renamed over a directory, so nothing is written. The directory does
          // not show in this list, because tree_of names only files; it is checked separately
          // below.
          expected_tree = {"elsewhere"};
          break;
      }
      const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "i18n")};
      std::vector<TargetOutput> outputs = {{"ftl", {{"en.ftl", "new\n"}}, {}, TargetFormat::Fluent}};
      bool ok;
      // The staged object goes out of scope with this branch, so the checks below see the disk
      // after both the commit and the destructor.
      if (staging) {
        StagedOutputs staged(dir.path(), targets);
        staged.expect(1);
        staged.stage(0, outputs[0]);
        ok = staged.commit(outputs).ok();
      } else {
        ok = write_output_file(final_path, "new\n").ok();
      }
      EXPECT_EQ(ok, c.written);
      EXPECT_EQ(tree_of(dir.path()), expected_tree);
      EXPECT_EQ(count_ending(names_in(dir / "i18n"), ".lingrove.tmp"), 0u);
      EXPECT_EQ(count_ending(names_in(dir / "i18n"), ".lingrove.old"), 0u);
      EXPECT_EQ(testing::read_file(dir / "elsewhere"), "kept\n");
      if (c.written) {
        // is_symlink looks at the entry itself, so this fails if the link was kept and written
        // through.
        EXPECT_FALSE(std::filesystem::is_symlink(final_path));
        EXPECT_EQ(testing::read_file(final_path), "new\n");
      } else {
        EXPECT_TRUE(std::filesystem::is_directory(final_path));
      }
      if (c.standing == Standing::HardLinkedFile) {
        EXPECT_EQ(testing::read_file(dir / "second"), "old\n");
      }
    }
  }
}

TEST(StagedOutputs, CommitFailsWhereTheWriteInOrderWould) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "i18n");
  // The rename of the second file fails: a directory with contents stands at its path.
  testing::write_file(dir / "i18n/taken.ftl/inside", "");
  const std::vector<TargetConfig> targets = {target("ftl", TargetFormat::Fluent, "i18n")};
  std::vector<TargetOutput> outputs = {
      {"ftl", {{"en.ftl", "1"}, {"taken.ftl", "2"}, {"fr.ftl", "3"}}, {}, TargetFormat::Fluent}};
  StagedOutputs staged(dir.path(), targets);
  staged.expect(1);
  // All three files are staged, including the one whose rename is going to fail: what stands at a
  // final path does not come to light as an error until the commit.
  staged.stage(0, outputs[0]);
  auto written = staged.commit(outputs);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().path(), dir / "i18n/taken.ftl");
  // What came before the failure stays; nothing after it is written, no temporary file is left.
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"i18n/en.ftl", "i18n/taken.ftl/inside"}));

  // An output whose target is unknown fails in its turn, as writing in order would.
  std::vector<TargetOutput> unknown = {{"ftl", {{"en.ftl", "4"}}, {}, TargetFormat::Fluent},
                                       {"gone", {{"x.ftl", "5"}}, {}, TargetFormat::Fluent}};
  // Staging the "gone" output reports nothing, as stage returns no result. The missing target
  // becomes an error when the commit reaches slot 1, after slot 0 is in place, which is why en.ftl
  // holds "4" at the end.
  StagedOutputs again(dir.path(), targets);
  again.expect(2);
  again.stage(0, unknown[0]);
  again.stage(1, unknown[1]);
  auto missing = again.commit(unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::TargetNotFound);
  EXPECT_EQ(testing::read_file(dir / "i18n/en.ftl"), "4");
}

}  // namespace
}  // namespace lingrove
