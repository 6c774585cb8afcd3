#include "importers/file_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "config/config_test_support.h"
#include "importers/builder.h"
#include "importers/scan.h"
#include "model/locale_id.h"
#include "model/utf8.h"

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
  const std::string copy(again->view());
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

// Raw bytes the scan checked and kept come back marked as checked; read afresh, they are not.
TEST(ImportFileText, KeptBytesComeBackCheckedOnlyWhenTheScanCheckedThem) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "de.po";
  write_file(path, large_json());
  ImportFileStamp stamp;
  auto bytes = read_import_file_as(path, ImportTextKind::Bytes, stamp);
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(bytes->checked_utf8());
  auto checked = decode_import_file_text(std::move(*bytes));
  ASSERT_TRUE(checked);
  ASSERT_TRUE(checked->checked_utf8());
  keep_import_text(path, ImportTextKind::Bytes, stamp, std::move(*checked));
  auto kept = read_import_file_as(path, ImportTextKind::Bytes, stamp);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->checked_utf8());
  EXPECT_EQ(*kept, large_json());
  auto afresh = read_import_file_as(path, ImportTextKind::Bytes, stamp);
  ASSERT_TRUE(afresh);
  EXPECT_FALSE(afresh->checked_utf8());
  // Bytes left out of a checked text leave it unchecked.
  kept->skip(1);
  EXPECT_FALSE(kept->checked_utf8());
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

// Files large enough to be read into pages of their own give the same text as small ones, for every
// way of reading: a byte-order mark left out (or kept, for the raw bytes), UTF-16 decoded, a
// non-UTF-8 properties file read as ISO-8859-1, and the string readers' copies of those pages.
TEST(ImportFileText, ALargeFileReadsAsASmallOne) {
  TempDir dir;
  std::string utf16_le = "\xFF\xFE";
  std::string utf16_be = "\xFE\xFF";
  for (const char c : std::string("k = v\n")) {
    utf16_le += std::string{c, '\0'};
    utf16_be += std::string{'\0', c};
  }
  struct Case {
    const char* name;
    std::string start;
    ImportTextKind kind;
    std::string expected_start;
    // Whether the text comes marked as checked UTF-8: only a decoded one that decoding left as read.
    bool checked;
  };
  const Case cases[] = {
      {"plain", "k = v\n", ImportTextKind::Text, "k = v\n", true},
      {"UTF-8 mark", "\xEF\xBB\xBFk = v\n", ImportTextKind::Text, "k = v\n", true},
      {"UTF-8 mark of a properties file", "\xEF\xBB\xBFk = v\n", ImportTextKind::Properties, "k = v\n", false},
      {"UTF-8 mark kept in the bytes", "\xEF\xBB\xBFk = v\n", ImportTextKind::Bytes, "\xEF\xBB\xBFk = v\n", false},
      {"UTF-16 little-endian", utf16_le, ImportTextKind::Text, "k = v\n", false},
      {"UTF-16 big-endian", utf16_be, ImportTextKind::Text, "k = v\n", false},
      {"ISO-8859-1 properties", "k = caf\xE9\n", ImportTextKind::Properties, "k = caf\xC3\xA9\n", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t size : {std::size_t{64}, std::size_t{3} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      const bool utf16 = c.start.starts_with("\xFF\xFE") || c.start.starts_with("\xFE\xFF");
      std::string body = c.start;
      std::string expected = c.expected_start;
      // Padding of spaces, in the file's own encoding.
      const std::size_t spaces = size / (utf16 ? 2 : 1);
      body += utf16 ? (c.start[0] == '\xFF' ? std::string("\x20\x00", 2) : std::string("\x00\x20", 2)) : std::string(" ");
      for (std::size_t i = 1; i < spaces; ++i) body.append(body, body.size() - (utf16 ? 2 : 1), utf16 ? 2 : 1);
      expected.append(spaces, ' ');
      const std::filesystem::path path = dir.path() / "messages_de.properties";
      write_file(path, body);
      ImportFileStamp stamp;
      auto text = read_import_file_as(path, c.kind, stamp);
      ASSERT_TRUE(text);
      EXPECT_TRUE(*text == expected);
      EXPECT_EQ(text->checked_utf8(), c.checked);
      EXPECT_NE(stamp, ImportFileStamp{});
      auto copied = c.kind == ImportTextKind::Text    ? read_import_file_text(path)
                    : c.kind == ImportTextKind::Bytes ? read_import_file_bytes(path)
                                                      : read_properties_file_text(path);
      ASSERT_TRUE(copied);
      EXPECT_EQ(*copied, expected);
      // Moved, the text stays where it is, as a kept parse that views it needs.
      const char* at = text->data();
      ImportText moved = std::move(*text);
      EXPECT_EQ(moved.data(), at);
      EXPECT_EQ(moved.checked_utf8(), c.checked);
      EXPECT_FALSE(text->checked_utf8());
      EXPECT_EQ(std::move(moved).take_string(), expected);
    }
  }
}

// A large file is read in parts on several cores: every byte lands at its own offset, whatever the
// size against the parts (a whole number of 2 MiB parts, one byte past it, a short last part).
TEST(ImportFileText, ALargeFileReadInPartsKeepsEveryByteInPlace) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "de.json";
  for (const std::size_t size : {std::size_t{4} << 20, (std::size_t{4} << 20) + 1, (std::size_t{10} << 20) - 7,
                                 (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    // Each 8-byte group spells its own offset, so that a part read to the wrong place shows.
    std::string body;
    body.reserve(size + 8);
    for (std::size_t at = 0; body.size() < size; at += 8) body += fmt::format("{:07x} ", at);
    body.resize(size);
    write_file(path, body);
    ImportFileStamp stamp;
    auto text = read_import_file_as(path, ImportTextKind::Bytes, stamp);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), size);
    EXPECT_TRUE(*text == body);
  }
}

// A large text read stays whole when another process truncates or rewrites the file in place
// meanwhile: its pages belong to the import, not to the file.
TEST(ImportFileText, ALargeTextOutlivesItsFileBeingCutShort) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "de.json";
  const std::string body = "{\"k\": \"" + std::string(std::size_t{3} << 20, 'v') + "\"}\n";
  write_file(path, body);
  ImportFileStamp stamp;
  auto text = read_import_file_as(path, ImportTextKind::Text, stamp);
  ASSERT_TRUE(text);
  std::filesystem::resize_file(path, 0);
  EXPECT_TRUE(*text == body);
  write_file(path, std::string(body.size(), 'x'));
  EXPECT_TRUE(*text == body);
}

// A large text is checked in parts on several cores: a fault on either side of a part's edge, or a
// sequence that a part's edge cuts, is found where a check from the front finds it.
TEST(ImportFileText, ALargeTextIsCheckedInPartsAsAWhole) {
  // Units of three two-byte letters and two spaces, eight bytes each: a part's edge (every 2 MiB)
  // falls on a lead byte, and a fault planted there moves it into a sequence or past one.
  std::string base;
  while (base.size() < (9u << 20)) base += "\xD0\x9F\xD1\x80\xD0\xB8  ";
  constexpr std::size_t kEdge = std::size_t{4} << 20;
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"valid", 0, "", std::nullopt},
      {"lead byte before an edge without its continuation", kEdge - 1, "\xD0", kEdge - 1},
      {"three-byte sequence across an edge", kEdge - 2, "\xE2\x82\xAC ", std::nullopt},
      {"stray continuation bytes at an edge", kEdge, "\x80\x80", kEdge},
      {"NUL before an edge", kEdge - 1, std::string(1, '\0'), kEdge - 1},
      {"NUL at an edge", kEdge, std::string(1, '\0') + " ", kEdge},
      {"two faults: the earlier part's wins", kEdge - 2, "\xFF\xD0\x9F\xD1\x80\xD0\xB8 \xFF", kEdge - 2},
      {"fault in the last byte", base.size() - 1, "\xC3", base.size() - 1},
  };
  for (const Case& c : cases) {
    std::string text = base;
    text.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(find_nul_or_invalid_utf8_in_parts(text), c.expected) << c.name;
    EXPECT_EQ(find_nul_or_invalid_utf8_in_parts(text), find_nul_or_invalid_utf8(text)) << c.name;
  }
}

// A large properties file that is UTF-8 except for one ISO-8859-1 byte far into it is read as
// ISO-8859-1 throughout; one with a NUL byte there is refused.
TEST(ImportFileText, ALargePropertiesFileFallsBackToLatin1AsAWhole) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "messages_de.properties";
  std::string text;
  for (int i = 0; text.size() < (6u << 20); ++i) text += "key" + std::to_string(i) + " = Gr\xC3\xBC\xC3\x9F" "e\n";
  write_file(path, text + "last = caf\xE9\n");
  auto latin1 = read_properties_file_text(path);
  ASSERT_TRUE(latin1);
  EXPECT_TRUE(latin1->starts_with("key0 = Gr\xC3\x83\xC2\xBC"));
  EXPECT_TRUE(latin1->ends_with("last = caf\xC3\xA9\n"));

  write_file(path, text + "last = caf\xE9" + std::string(1, '\0') + "\n");
  auto refused = read_properties_file_text(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "is not valid UTF-8 (byte " + std::to_string(text.size() + 10) + ")");

  write_file(path, "\xEF\xBB\xBF" + text);
  auto utf8 = read_properties_file_text(path);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, text);
}

// A reader gives back the pages it is done with: exactly those wholly inside the part read as
// zeros afterwards, and every byte of a page the part shares with the text around it stays.
TEST(ImportFileText, ReleasedTextKeepsEveryPageItSharesWithTheTextAround) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    const char* name;
    std::size_t begin;
    std::size_t end;
    // The pages that read as zeros afterwards, [first, last).
    std::size_t first_zero_page;
    std::size_t last_zero_page;
  };
  const Case cases[] = {
      {"whole pages", page, 3 * page, 1, 3},
      {"from the middle of one page to the middle of another", page / 2, 3 * page + 7, 1, 3},
      {"one byte short of a page on each side", page + 1, 3 * page - 1, 2, 2},
      {"within one page", page + 10, page + 20, 0, 0},
      {"empty", 2 * page, 2 * page, 0, 0},
      {"to the end of the text", 2 * page + 1, 4 * page, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* buffer = static_cast<char*>(std::aligned_alloc(page, 4 * page));
    ASSERT_NE(buffer, nullptr);
    for (std::size_t i = 0; i < 4 * page; ++i) buffer[i] = static_cast<char>('a' + i % 26);
    release_read_text(std::string_view(buffer + c.begin, c.end - c.begin));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < 4 * page; ++i) {
      const bool zero = i >= c.first_zero_page * page && i < c.last_zero_page * page;
      if (buffer[i] != (zero ? '\0' : static_cast<char>('a' + i % 26))) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    std::free(buffer);
  }
}

}  // namespace
}  // namespace lingrove
