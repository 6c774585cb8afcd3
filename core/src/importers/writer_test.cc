#include "importers/writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config_test_support.h"

namespace lingrove {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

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
