/*
 * Runs source discovery on real directory trees built in a scratch directory. A successful result
 * is flattened by relative() into plain strings and compared as a whole with a Listing, so a wrong
 * locale order, a wrong path order or a missing empty entry fails the same check. Failures are
 * compared by error kind and by their text. The directory walk and the path ordering that
 * discovery relies on are also tested directly, with cases that a discovery result would show only
 * indirectly.
 */
#include "compiler/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config_test_support.h"

namespace lingrove {
namespace {

// Leaves source_dir at its default; the tests that write below `locales/` depend on that default.
ProjectConfig fluent_project(std::vector<std::string> locales, std::vector<std::string> include = {}) {
  ProjectConfig project;
  project.name = "app";
  project.source_format = SourceFormat::Fluent;
  project.source_locale = "en";
  project.locales = std::move(locales);
  project.include = std::move(include);
  return project;
}

// The lists of the set as paths relative to the scratch root, locale by locale.
std::vector<std::pair<std::string, std::vector<std::string>>> relative(const SourceSet& set, const testing::TempDir& dir) {
  // A vector of pairs rather than a map, so that comparing two listings also compares the order of
  // the locales.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [locale, paths] : set) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.lexically_relative(dir.path()).string());
    out.emplace_back(locale.to_string(), std::move(names));
  }
  return out;
}

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST(DiscoverSources, BothLayoutsSortedByComponents) {
  testing::TempDir dir;
  // The decoys are notes.txt and en.txt (wrong extension), locales/notes.ftl (neither below a
  // locale directory nor named after a configured locale) and en-us.ftl, whose name differs in
  // case from the identifier's own spelling, en-US.
  for (const char* file : {"locales/en.ftl", "locales/en/app.ftl", "locales/en/deep/x/more.ftl",
                           "locales/en/notes.txt", "locales/en.txt", "locales/notes.ftl", "locales/en/.ftl",
                           "locales/fr/b.ftl", "locales/fr/b/c.ftl", "locales/fr.ftl", "locales/en-US.ftl",
                           "locales/en-us.ftl", "locales/en-US/x.ftl"}) {
    testing::write_file(dir / file, "k = v\n");
  }
  // ".ftl" has no extension, but the default pattern "**/*.ftl" takes it. Links inside a locale
  // directory contribute nothing, to files or to directories.
  std::filesystem::create_symlink(dir / "locales/fr.ftl", dir / "locales/en/link.ftl");
  std::filesystem::create_directory_symlink(dir / "locales/fr", dir / "locales/en/linked");

  // "FR" names the same identifier as "fr" and gets no second entry, "en-us" is listed as "en-US",
  // and "de" has no files but keeps its place.
  auto set = discover_sources(dir.path(), fluent_project({"en", "fr", "FR", "en-us", "de"}));
  ASSERT_TRUE(set.ok()) << set.error().display();
  // A locale's directory comes before its flat file because the component "en" is a leading part
  // of "en.ftl". A plain string comparison would give the opposite order, since "." (0x2E) is less
  // than "/" (0x2F).
  EXPECT_EQ(relative(*set, dir),
            (Listing{{"en", {"locales/en/.ftl", "locales/en/app.ftl", "locales/en/deep/x/more.ftl", "locales/en.ftl"}},
                     {"fr", {"locales/fr/b/c.ftl", "locales/fr/b.ftl", "locales/fr.ftl"}},
                     {"en-US", {"locales/en-US/x.ftl", "locales/en-US.ftl"}},
                     {"de", {}}}));
}

TEST(DiscoverSources, IncludePatternsAddFilesButNeverRemove) {
  testing::TempDir dir;
  for (const char* file : {"locales/en/app.ftl", "locales/en/notes.txt", "locales/en/sub/notes.txt",
                           "locales/en/data.json", "locales/en.txt"}) {
    testing::write_file(dir / file, "");
  }
  struct Case {
    std::vector<std::string> include;
    std::vector<std::string> expected;
  };
  // app.ftl is expected in every case, even where no pattern names it. Patterns see the path below
  // the locale directory and must match all of it: "notes.txt" misses sub/notes.txt, "*.txt" takes
  // it because a star crosses "/", and locales/en.txt lies outside the directory and is never
  // taken.
  for (const Case& c : std::vector<Case>{
           {{}, {"locales/en/app.ftl"}},
           {{"**/*.txt"}, {"locales/en/app.ftl", "locales/en/notes.txt", "locales/en/sub/notes.txt"}},
           {{"*.txt"}, {"locales/en/app.ftl", "locales/en/notes.txt", "locales/en/sub/notes.txt"}},
           {{"notes.txt", "*.json"}, {"locales/en/app.ftl", "locales/en/data.json", "locales/en/notes.txt"}},
       }) {
    auto set = discover_sources(dir.path(), fluent_project({"en"}, c.include));
    ASSERT_TRUE(set.ok()) << set.error().display();
    EXPECT_EQ(relative(*set, dir), (Listing{{"en", c.expected}})) << ::testing::PrintToString(c.include);
  }
}

TEST(DiscoverSources, MissingSourceDirectoryGivesEmptyLists) {
  testing::TempDir dir;
  auto set = discover_sources(dir / "nowhere", fluent_project({"en", "fr"}));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(relative(*set, dir), (Listing{{"en", {}}, {"fr", {}}}));

  // Now the source directory's name exists but is a regular file, so nothing can be found below
  // it; that is still not an error.
  testing::write_file(dir / "locales", "a file, not a directory");
  set = discover_sources(dir.path(), fluent_project({"en"}));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(relative(*set, dir), (Listing{{"en", {}}}));

  EXPECT_TRUE(discover_sources(dir.path(), fluent_project({}))->empty());
}

TEST(DiscoverSources, UsesTheMessageFormatExtensionAndAnAbsoluteSourceDir) {
  testing::TempDir dir;
  testing::write_file(dir / "src/en.mf2", "");
  testing::write_file(dir / "src/en/a.mf2", "");
  testing::write_file(dir / "src/en/b.ftl", "");
  ProjectConfig project = fluent_project({"en"});
  // Another format brings another extension: b.ftl sits in the right directory but is left out.
  project.source_format = SourceFormat::IcuV2;
  project.source_dir = dir / "src";
  // Joining a path with an absolute one yields the absolute one, so the unrelated project root has
  // no effect here.
  auto set = discover_sources("/somewhere/else", project);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(relative(*set, dir), (Listing{{"en", {"src/en/a.mf2", "src/en.mf2"}}}));
}

TEST(DiscoverSources, BadPatternIsReportedBeforeLocalesAndDirectories) {
  testing::TempDir dir;
  // Three things are wrong at once: the second pattern, the locale tag and the directory. Only the
  // pattern may be reported.
  auto set = discover_sources(dir / "missing", fluent_project({"not a locale"}, {"**/*.ftl", "[a-"}));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), CoreErrorKind::InvalidGlob);
  EXPECT_EQ(set.error().display(), "failed to parse glob pattern '[a-': unclosed character class; missing ']'");

  // With the patterns in order, the bad tag is reported even though a valid one precedes it and
  // the directory is still missing.
  set = discover_sources(dir / "missing", fluent_project({"en", "not a locale"}));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), CoreErrorKind::InvalidLocale);
  EXPECT_EQ(set.error().text(), "not a locale");
}

TEST(WalkRegularFiles, TakesOnlyRegularFilesAndSkipsWhatItCannotRead) {
  testing::TempDir dir;
  testing::write_file(dir / "a/open.ftl", "");
  testing::write_file(dir / "b/z.ftl", "");
  // The pipe and the dangling link both carry a catalogue extension, so only their file type can
  // keep them out.
  ASSERT_EQ(::mkfifo((dir / "a/pipe.ftl").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "gone.ftl", dir / "a/dangling.ftl");
  // Permissions do not stop root, so the unreadable directory only means something for others.
  const bool can_lock = ::geteuid() != 0;
  if (can_lock) {
    testing::write_file(dir / "a/locked/hidden.ftl", "");
    ASSERT_EQ(::chmod((dir / "a/locked").c_str(), 0), 0);
  }
  std::vector<std::string> found;
  for (const WalkedFile& file : walk_regular_files(dir.path())) found.push_back(file.relative);
  // Restore access before anything tries to delete the tree: a user other than root cannot empty a
  // directory that has no permissions.
  if (can_lock) ::chmod((dir / "a/locked").c_str(), 0700);
  // The walk promises no order, so sort before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a/open.ftl", "b/z.ftl"}));
}

TEST(PathComponentsCompare, OrdersComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // An empty component is ignored, so "a//b" equals "a/b". Bytes decide the rest: "B" (0x42) sorts
  // before "a" (0x61), and 0xC3 sorts after "z" (0x7A), which a signed char comparison would
  // reverse.
  for (const Case& c : std::vector<Case>{
           {"locales/fr/a.ftl", "locales/fr.ftl", -1},
           {"locales/fr/b/c.ftl", "locales/fr/b.ftl", -1},
           {"a/b", "a/b/c", -1},
           {"a//b", "a/b", 0},
           {"a/B", "a/a", -1},
           {"a/\xC3\xA9", "a/z", 1},  // bytes compare unsigned
           {"/a", "/a", 0},
       }) {
    // The result is compared with exactly -1, 0 or 1, and swapping the arguments must flip its
    // sign.
    EXPECT_EQ(path_components_compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(path_components_compare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace lingrove
