#include "importers/writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "config/config_test_support.h"

namespace lingrove {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// While it lives, a file of this process grows to 16 bytes at most: a longer write fails with
// EFBIG instead of raising SIGXFSZ.
class SixteenByteFiles {
 public:
  SixteenByteFiles() {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit_;
    small.rlim_cur = 16;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  SixteenByteFiles(const SixteenByteFiles&) = delete;
  SixteenByteFiles& operator=(const SixteenByteFiles&) = delete;
  ~SixteenByteFiles() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = SIG_DFL;
};

ImportedProject project_with(std::vector<GeneratedSource> files) {
  ImportedProject project;
  project.config.project.name = "P";
  project.config.project.source_locale = "en";
  project.config.project.locales = {"en"};
  project.files = std::move(files);
  return project;
}

TEST(ImportWriter, WritesTheProjectAndItsCatalogues) {
  TempDir dir;
  write_file(dir / "out/locales/en/old.mf2", "stale = x\n");
  write_file(dir / "out/locales/en/notes.txt", "not a catalogue\n");
  write_file(dir / "out/locales/en/a.mf2", "old\n");
  auto written = write_imported_project(dir / "out", project_with({{"locales/en/a.mf2", "a = b\n"},
                                                                   {"locales/de/deep/b.mf2", "c = d\n"}}));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, dir / "out/lingrove.toml");
  EXPECT_NE(read_file(dir / "out/lingrove.toml").find("name = \"P\""), std::string::npos);
  EXPECT_EQ(read_file(dir / "out/locales/en/a.mf2"), "a = b\n");
  EXPECT_EQ(read_file(dir / "out/locales/de/deep/b.mf2"), "c = d\n");
  EXPECT_EQ(catalogue_files_not_written(dir / "out", project_with({{"locales/en/a.mf2", ""}})),
            (std::vector<std::filesystem::path>{dir / "out/locales/de/deep/b.mf2", dir / "out/locales/en/old.mf2"}));
}

TEST(ImportWriter, RefusesPathsThatLeaveTheOutputDirectory) {
  TempDir dir;
  for (const char* bad : {"/etc/x.mf2", "locales/../../x.mf2", "locales/./x.mf2", ""}) {
    auto written = write_imported_project(dir / "out", project_with({{"locales/en/ok.mf2", "a = b\n"}, {bad, "x"}}));
    ASSERT_FALSE(written) << bad;
    EXPECT_EQ(written.error().kind(), CoreErrorKind::InvalidConfig) << bad;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << bad;
  }
}

TEST(ImportWriter, NeverWritesThroughALink) {
  TempDir dir;
  TempDir elsewhere;
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir / "out/locales");
  auto written = write_imported_project(dir / "out", project_with({{"locales/en/a.mf2", "a = b\n"}}));
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  // A link in place of a catalogue is replaced, not followed.
  TempDir other;
  write_file(other / "target.txt", "keep");
  std::filesystem::create_directories(other / "out/locales/en");
  std::filesystem::create_symlink(other / "target.txt", other / "out/locales/en/a.mf2");
  ASSERT_TRUE(write_imported_project(other / "out", project_with({{"locales/en/a.mf2", "a = b\n"}})));
  EXPECT_EQ(read_file(other / "target.txt"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(other / "out/locales/en/a.mf2"));
}

// Every regular file and directory below `dir`, relative, with the contents of the files.
std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string line = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_regular_file()) line += " = " + read_file(entry.path());
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A replaced file is replaced whole, never written into: another link to it keeps the old
// text, and once done nothing of the staging is left in the output directory. A second import
// over the first replaces every file again.
TEST(ImportWriter, ReplacesFilesWithoutWritingIntoThem) {
  TempDir dir;
  write_file(dir / "out/locales/en/a.mf2", "a = old\n");
  write_file(dir / "out/lingrove.toml", "version = 1\n");
  ASSERT_EQ(::link((dir / "out/locales/en/a.mf2").c_str(), (dir / "kept.mf2").c_str()), 0);
  for (const char* text : {"a = first\n", "a = second\n"}) {
    auto written = write_imported_project(dir / "out", project_with({{"locales/en/a.mf2", text}}));
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(read_file(dir / "out/locales/en/a.mf2"), text);
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"lingrove.toml = " + read_file(dir / "out/lingrove.toml"),
                                                           "locales", "locales/en",
                                                           std::string("locales/en/a.mf2 = ") + text}));
  }
  EXPECT_EQ(read_file(dir / "kept.mf2"), "a = old\n");
  EXPECT_NE(read_file(dir / "out/lingrove.toml"), "version = 1\n");
}

TEST(ImportWriter, NamesAsLongAsAFileSystemAllows) {
  TempDir dir;
  const std::string name = std::string(251, 'n') + ".mf2";
  auto written = write_imported_project(dir / "out", project_with({{"locales/en/" + name, "a = b\n"}}));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"lingrove.toml = " + read_file(dir / "out/lingrove.toml"),
                                                         "locales", "locales/en", "locales/en/" + name + " = a = b\n"}));
}

// A failure at any step leaves the output directory exactly as it was before the import: replaced
// files come back, new ones and new directories go, the user's other files stay.
TEST(ImportWriter, AFailedImportLeavesNoProjectBehind) {
  const std::vector<GeneratedSource> files = {
      {"locales/en/a.mf2", "a = new\n"}, {"locales/en/deep/b.mf2", "b = new\n"}, {"locales/fr/c.mf2", "c = new\n"}};
  struct Case {
    const char* name;
    const char* failing;  // the path the error names, below the output directory
    std::vector<std::pair<std::string, std::string>> before;  // files there before; "/" ending: a directory
  };
  for (const Case& c : std::vector<Case>{
           // A directory stands where the project file goes: every catalogue is in place by then.
           {"project file blocked", "lingrove.toml",
            {{"lingrove.toml/", ""}, {"locales/en/a.mf2", "a = old\n"}, {"locales/en/keep.mf2", "k = mine\n"},
             {"notes.txt", "mine\n"}}},
           // A file stands where a directory goes: the later catalogues cannot be placed.
           {"directory blocked", "locales/fr",
            {{"locales/fr", "not a directory\n"}, {"locales/en/a.mf2", "a = old\n"}, {"lingrove.toml", "version = 1\n"}}},
       }) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    for (const auto& [path, text] : c.before) {
      if (path.ends_with("/")) {
        std::filesystem::create_directories(out / path / "inside");
      } else {
        write_file(out / path, text);
      }
    }
    const std::vector<std::string> before = tree(dir.path());

    auto written = write_imported_project(out, project_with(files));
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().kind(), CoreErrorKind::Io) << c.name;
    EXPECT_EQ(written.error().path(), out / c.failing) << c.name;
    EXPECT_EQ(tree(dir.path()), before) << c.name;
  }
}

TEST(ImportWriter, AFailedWriteNamesTheCatalogueAndLeavesNothing) {
  TempDir dir;
  std::optional<SixteenByteFiles> limit(std::in_place);
  auto written = write_imported_project(dir / "new/out", project_with({{"locales/en/a.mf2", "a = b\n"},
                                                                       {"locales/en/big.mf2", std::string(64, 'x')}}));
  limit.reset();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "I/O error at " + (dir / "new/out/locales/en/big.mf2").string() + ": File too large");
  // The directories it made are gone again.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A catalogue handed over in parts is written as their text one after another: more parts than
// one call writes, empty ones among them. A write that fails part-way (after 16 bytes, inside the
// second part) names the catalogue and leaves nothing.
TEST(ImportWriter, WritesACatalogueGivenInParts) {
  TempDir dir;
  GeneratedSource many{"locales/en/many.mf2", ""};
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    many.parts.push_back(i % 7 == 0 ? std::string() : "k" + std::to_string(i) + " = v\n\n");
    expected += many.parts.back();
  }
  auto written = write_imported_project(dir / "out", project_with({many}));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(read_file(dir / "out/locales/en/many.mf2"), expected);

  GeneratedSource cut{"locales/en/cut.mf2", ""};
  cut.parts = {"0123456789", "abcdefghij", "klmn"};
  std::optional<SixteenByteFiles> limit(std::in_place);
  auto failed = write_imported_project(dir / "new/out", project_with({cut}));
  limit.reset();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "I/O error at " + (dir / "new/out/locales/en/cut.mf2").string() + ": File too large");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// The files are written several at once; the error still names the first one that fails in the
// project's order, whichever write fails first.
TEST(ImportWriter, OfSeveralFailedWritesTheFirstInOrderIsNamed) {
  TempDir dir;
  std::vector<GeneratedSource> files;
  for (int i = 0; i < 40; ++i) {
    const bool big = i == 7 || i == 20 || i == 33;
    files.push_back({"locales/l" + std::to_string(i) + "/a.mf2", big ? std::string(64, 'x') : "a = b\n"});
  }
  std::optional<SixteenByteFiles> limit(std::in_place);
  auto written = write_imported_project(dir / "out", project_with(files));
  limit.reset();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "I/O error at " + (dir / "out/locales/l7/a.mf2").string() + ": File too large");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The project as write_imported_project gets it after a build that staged every catalogue while
// it was rendered: each file written through the staging, in pieces, and handed over empty.
Result<std::filesystem::path> write_staged(const std::filesystem::path& out, const ImportedProject& project) {
  ImportStaging staging(out);
  std::vector<std::filesystem::path> paths;
  for (const GeneratedSource& file : project.files) paths.push_back(file.path);
  if (!staging.begin(paths)) return write_imported_project(out, project, &staging);
  ImportedProject handed = project;
  for (GeneratedSource& file : handed.files) {
    std::unique_ptr<StagedFile> staged = staging.open(file.path);
    const std::string_view text = file.text;
    staged->write(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    for (const std::string& part : file.parts) staged->write({}, part);
    staged->keep();
    file = GeneratedSource{file.path, "", {}, true};
  }
  return write_imported_project(out, handed, &staging);
}

// Staged files that replace others are replaced whole, however large and in however many pieces
// they are written: the new text is all there, other links keep the old texts, and nothing of the
// staging is left. A second import replaces the first one's files again.
TEST(ImportWriter, StagedFilesReplaceOthersWhole) {
  TempDir dir;
  const std::filesystem::path out = dir / "out";
  write_file(out / "locales/en/a.mf2", "a = old\n");
  write_file(out / "locales/de/a.mf2", "a = alt\n");
  write_file(out / "lingrove.toml", "version = 1\n");
  ASSERT_EQ(::link((out / "locales/en/a.mf2").c_str(), (dir / "en.mf2").c_str()), 0);
  ASSERT_EQ(::link((out / "locales/de/a.mf2").c_str(), (dir / "de.mf2").c_str()), 0);
  for (const char letter : {'x', 'y'}) {
    // 9 MB in pieces of 64 KB and one short one, and a file of a few bytes.
    GeneratedSource large{"locales/en/a.mf2", ""};
    std::string expected;
    for (int i = 0; i < 144; ++i) large.parts.push_back(std::string(std::size_t{1} << 16, letter));
    large.parts.push_back("a = end\n");
    for (const std::string& part : large.parts) expected += part;
    const std::string small = std::string("a = ") + letter + "\n";
    auto written = write_staged(out, project_with({large, {"locales/de/a.mf2", small}}));
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(read_file(out / "locales/en/a.mf2") == expected) << letter;
    EXPECT_EQ(read_file(out / "locales/de/a.mf2"), small);
    EXPECT_EQ(tree(out).size(), 6u) << "lingrove.toml, locales, en, de and their files alone";
  }
  EXPECT_EQ(read_file(dir / "en.mf2"), "a = old\n");
  EXPECT_EQ(read_file(dir / "de.mf2"), "a = alt\n");
}

// Staged while rendered or written at the end, a project fails alike: the same error, and the
// output directory as it was before, whichever step fails.
TEST(ImportWriter, StagedCataloguesFailAsWrittenOnesDo) {
  std::vector<GeneratedSource> forty;
  for (int i = 0; i < 40; ++i) {
    const bool big = i == 7 || i == 20 || i == 33;
    forty.push_back({"locales/l" + std::to_string(i) + "/a.mf2", big ? std::string(64, 'x') : "a = b\n"});
  }
  GeneratedSource cut{"locales/en/cut.mf2", ""};
  cut.parts = {"0123456789", "abcdefghij", "klmn"};
  const std::vector<GeneratedSource> three = {
      {"locales/en/a.mf2", "a = new\n"}, {"locales/en/deep/b.mf2", "b = new\n"}, {"locales/fr/c.mf2", "c = new\n"}};
  struct Case {
    const char* name;
    std::vector<GeneratedSource> files;
    std::vector<std::pair<std::string, std::string>> before;  // "/" ending: a directory
    bool small_files = false;
  };
  for (const Case& c : std::vector<Case>{
           {"written", three, {{"locales/en/a.mf2", "a = old\n"}, {"notes.txt", "mine\n"}}},
           {"project file blocked", three, {{"lingrove.toml/", ""}, {"locales/en/a.mf2", "a = old\n"}}},
           {"directory blocked", three, {{"locales/fr", "not a directory\n"}, {"lingrove.toml", "version = 1\n"}}},
           {"first of several too large", forty, {}, true},
           {"too large part-way through the parts", {three[0], cut}, {{"locales/en/a.mf2", "a = old\n"}}, true},
           {"a link on the way", three, {{"locales/en", "->"}}},
           {"refused path", {three[0], {"locales/../x.mf2", "x"}}, {}},
       }) {
    std::vector<std::string> trees;
    std::vector<std::string> results;
    TempDir elsewhere;
    for (const bool staged : {false, true}) {
      TempDir dir;
      const std::filesystem::path out = dir / "out";
      for (const auto& [path, text] : c.before) {
        if (text == "->") {
          std::filesystem::create_directories((out / path).parent_path());
          std::filesystem::create_directory_symlink(elsewhere.path(), out / path);
        } else if (path.ends_with("/")) {
          std::filesystem::create_directories(out / path / "inside");
        } else {
          write_file(out / path, text);
        }
      }
      const std::vector<std::string> before = tree(dir.path());
      std::optional<SixteenByteFiles> limit;
      if (c.small_files) limit.emplace();
      auto written = staged ? write_staged(out, project_with(c.files)) : write_imported_project(out, project_with(c.files));
      limit.reset();
      std::string result = written ? "ok" : written.error().display();
      const std::string prefix = dir.path().string();
      for (std::size_t at = result.find(prefix); at != std::string::npos; at = result.find(prefix)) {
        result.replace(at, prefix.size(), "DIR");
      }
      results.push_back(result);
      std::vector<std::string> after = tree(dir.path());
      if (!written) {
        EXPECT_EQ(after, before) << c.name << (staged ? " (staged)" : "");
      }
      std::string joined;
      for (const std::string& line : after) joined += line + "\n";
      trees.push_back(joined);
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << c.name;
    }
    EXPECT_NE(results[0], "") << c.name;
    EXPECT_EQ(results[1], results[0]) << c.name;
    EXPECT_EQ(trees[1], trees[0]) << c.name;
  }
}

// A staging that is given up (the build stopped, or a catalogue was blank after all) leaves
// nothing behind, and one that cannot begin makes nothing.
TEST(ImportWriter, AStagingGivenUpLeavesTheOutputAsItWas) {
  TempDir dir;
  write_file(dir / "old/locales/en/a.mf2", "a = old\n");
  const std::vector<std::string> before = tree(dir.path());
  {
    ImportStaging staging(dir / "old");
    ASSERT_TRUE(staging.begin({"locales/en/a.mf2", "locales/de/b.mf2"}));
    std::unique_ptr<StagedFile> a = staging.open("locales/en/a.mf2");
    a->write("a = new\n");
    a->keep();
    std::unique_ptr<StagedFile> b = staging.open("locales/de/b.mf2");
    b->write("  \n");
    b->discard();
    ImportStaging fresh(dir / "new/out");
    ASSERT_TRUE(fresh.begin({"locales/en/a.mf2"}));
    fresh.open("locales/en/a.mf2")->write("a = b\n");  // given up unsettled
    EXPECT_TRUE(std::filesystem::exists(dir / "new/out"));
  }
  EXPECT_EQ(tree(dir.path()), before);

  // A blank catalogue staged and discarded is not in the project written.
  {
    ImportStaging staging(dir / "old");
    ASSERT_TRUE(staging.begin({"locales/en/a.mf2", "locales/de/b.mf2"}));
    std::unique_ptr<StagedFile> a = staging.open("locales/en/a.mf2");
    a->write("a = ", "new\n");
    a->keep();
    staging.open("locales/de/b.mf2")->discard();
    ImportedProject project = project_with({{"locales/en/a.mf2", "", {}, true}});
    ASSERT_TRUE(write_imported_project(dir / "old", project, &staging));
  }
  EXPECT_EQ(tree(dir / "old"), (std::vector<std::string>{"lingrove.toml = " + read_file(dir / "old/lingrove.toml"),
                                                         "locales", "locales/en", "locales/en/a.mf2 = a = new\n"}));

  for (const std::vector<std::filesystem::path>& paths : std::vector<std::vector<std::filesystem::path>>{
           {"locales/en/a.mf2", "locales/en/a.mf2"}, {"/abs.mf2"}, {"locales/./a.mf2"}}) {
    ImportStaging staging(dir / "none/out");
    EXPECT_FALSE(staging.begin(paths)) << paths.front();
    EXPECT_FALSE(staging.begun());
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  }
}

TEST(ImportWriter, ReadOnlyOutputIsAnIoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0555), 0);
  auto written = write_imported_project(dir / "out", project_with({{"locales/en/a.mf2", "a = b\n"}}));
  ::chmod((dir / "out").c_str(), 0755);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreErrorKind::Io);
}

}  // namespace
}  // namespace lingrove
