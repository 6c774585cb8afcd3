#include "importers/file_text.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "importers/builder.h"
#include "importers/scan.h"
#include "model/locale_id.h"

namespace lingrove {
namespace {

using testing::TempDir;
using testing::write_file;

struct ViewingParse : KeptParse {};

std::unique_ptr<KeptParse> parse_of(std::string_view text) {
  auto parse = std::make_unique<ViewingParse>();
  parse->text = text;
  return parse;
}

// Large enough to be kept between the scan and the reading.
std::string large_json() {
  std::string text = "{\n";
  for (int i = 0; text.size() < (3u << 20) / 2; ++i) text += "  \"key" + std::to_string(i) + "\": \"Hello {{name}}\",\n";
  return text + "  \"last\": \"x\"\n}\n";
}

TEST(ImportFileText, AKeptParseComesBackOnlyWithTheBufferItViews) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "de.json";
  write_file(path, large_json());
  ImportFileStamp stamp;
  std::unique_ptr<KeptParse> parse;

  // The parse of the kept text itself comes back with it.
  auto text = read_import_file_as(path, ImportTextKind::Text, stamp);
  ASSERT_TRUE(text);
  std::unique_ptr<KeptParse> own = parse_of(*text);
  keep_import_text(path, ImportTextKind::Text, stamp, std::move(*text), std::move(own));
  auto again = read_import_file_as(path, ImportTextKind::Text, stamp, &parse);
  ASSERT_TRUE(again);
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->text.data(), again->data());

  // One of another buffer (a copy of the text) is dropped; the text still comes back.
  const std::string copy = *again;
  keep_import_text(path, ImportTextKind::Text, stamp, std::move(*again), parse_of(copy));
  auto third = read_import_file_as(path, ImportTextKind::Text, stamp, &parse);
  ASSERT_TRUE(third);
  EXPECT_EQ(parse, nullptr);
  EXPECT_EQ(*third, copy);

  // A file changed since it was kept is read afresh, without the parse.
  std::unique_ptr<KeptParse> stale = parse_of(*third);
  keep_import_text(path, ImportTextKind::Text, stamp, std::move(*third), std::move(stale));
  write_file(path, "{\"a\": \"b\"}");
  auto changed = read_import_file_as(path, ImportTextKind::Text, stamp, &parse);
  ASSERT_TRUE(changed);
  EXPECT_EQ(parse, nullptr);
  EXPECT_EQ(*changed, "{\"a\": \"b\"}");
}

// The scan's reading of a large JSON file is handed to its reader: what the reader reports of the
// text (a member given twice) is reported once, as for a file read afresh.
TEST(ImportFileText, AReaderGivenTheScansDocumentWarnsOfRepeatedMembersOnce) {
  TempDir dir;
  std::string text = large_json();
  text.insert(2, "  \"key1\": \"first\",\n");
  write_file(dir.path() / "src/de/app.json", text);
  write_file(dir.path() / "src/en/app.json", "{\"key1\": \"x\"}");
  auto scan = scan_import_directory(dir.path() / "src");
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->files.size(), 2u);
  ImportOptions options;
  options.source_locale = "en";
  for (const DetectedFile& file : scan->files) {
    options.files.push_back(ImportInput{file.path, file.namespace_name, std::nullopt, file.format});
  }
  auto project = build_imported_project(options);
  ASSERT_TRUE(project) << project.error().display();
  std::size_t repeated = 0;
  for (const Diagnostic& warning : project->warnings) {
    if (warning.message.find("member 'key1' is repeated") != std::string::npos) ++repeated;
  }
  EXPECT_EQ(repeated, 1u);
  const LocaleSources* de = project->project.locales.find(*parse_locale_id("de"));
  ASSERT_NE(de, nullptr);
  EXPECT_GT(de->messages.size(), 10000u);
}

}  // namespace
}  // namespace lingrove
