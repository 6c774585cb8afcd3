#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "importers/readers/csv_reader.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"

namespace lingrove {
namespace {

TEST(ImportCsv, ReadsQuotedFieldsAndRowsOfAnyLength) {
  auto records = read_csv_records("key,en\r\n\"a,b\",\"say \"\"hi\"\"\nthere\"\nshort\n,,,\n", ',');
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 4u);
  EXPECT_EQ((*records)[1], (CsvRecord{"a,b", "say \"hi\"\nthere"}));
  EXPECT_EQ((*records)[2], (CsvRecord{"short"}));
  EXPECT_EQ((*records)[3], (CsvRecord{"", "", "", ""}));
  EXPECT_FALSE(read_csv_records("a,\"open\n", ','));
  EXPECT_FALSE(read_csv_records("a\"b\n", ','));
  auto tabs = read_csv_records("k\ten\nx\t y \n", '\t');
  ASSERT_TRUE(tabs);
  EXPECT_EQ((*tabs)[1], (CsvRecord{"x", " y "}));
}

TEST(ImportCsv, GoesOnAfterAMalformedRecord) {
  CsvRecordReader reader("a,b\nx\"y,z\nc,d\n", ',');
  EXPECT_TRUE(*reader.next());
  EXPECT_FALSE(*reader.next());
  auto third = reader.next();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(**third, (CsvRecord{"c", "d"}));
  EXPECT_FALSE(reader.next());
}

// Fields of every length up to a few words, written plain or quoted, with the bytes that end or
// change a field at every offset of a word: each must read back as written.
TEST(ImportCsv, FieldsOfAnyLengthReadBackWhateverTheyHoldWhereverItStands) {
  for (const char delimiter : {',', '\t', ';'}) {
    std::vector<CsvRecord> written;
    for (std::size_t length = 0; length <= 20; ++length) {
      for (const char special : {'x', delimiter, '\n', '"'}) {
        for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
          std::string field(length, 'a');
          if (length > 0) field[at] = special;
          written.push_back({field, std::string(length, 'b'), field + "z"});
        }
      }
    }
    std::string text;
    for (const CsvRecord& record : written) {
      for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) text += delimiter;
        const std::string& field = record[i];
        if (field.find_first_of(std::string{delimiter, '\n', '"'}) == std::string::npos) {
          text += field;
          continue;
        }
        text += '"';
        for (const char c : field) text.append(c == '"' ? 2 : 1, c);
        text += '"';
      }
      text += '\n';
    }
    auto read = read_csv_records(text, delimiter);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, written) << "delimiter " << static_cast<int>(delimiter);
  }
  // A quote well inside a long unquoted field is an error at its line, and reading goes on.
  CsvRecordReader reader("key,value\nabcdefghijkl\"mnop,q\nlonger than one word,r\n", ',');
  EXPECT_TRUE(*reader.next());
  auto bad = reader.next();
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error(), "quote inside an unquoted field on line 2");
  auto after = reader.next();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, (CsvRecord{"longer than one word", "r"}));
}

// Counted in blocks of sixteen bytes, summed every 255 blocks, the tail byte by byte: line feeds
// at every place of texts around those sizes, starting at any alignment.
TEST(ImportCsv, CountsLineFeedsOfAnyText) {
  for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 255u * 16u - 1u, 255u * 16u, 255u * 16u + 17u,
                                  2u * 255u * 16u + 5u}) {
    for (const std::size_t offset : {0u, 1u, 7u}) {
      std::string text(size + offset, 'x');
      // Every byte a line feed, then every third, then none.
      for (const std::size_t step : {1u, 3u, 0u}) {
        for (std::size_t i = offset; i < text.size(); ++i) text[i] = step != 0 && (i - offset) % step == 0 ? '\n' : 'x';
        const std::string_view view = std::string_view(text).substr(offset);
        EXPECT_EQ(count_line_feeds(view), static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')))
            << "size " << size << ", offset " << offset << ", step " << step;
      }
    }
  }
}

TEST(ImportYaml, ReadsTheTranslationSubset) {
  const std::string text =
      "---\n"
      "# Greeting\n"
      "en:\n"
      "  greeting: \"Hello\\t%{name}\"\n"
      "  quote: 'It''s'\n"
      "  url: http://example.com/a:b\n"
      "  anchor: &x\n"
      "    inside: skipped-parent\n"
      "  bad:value\n"
      "  # dropped\n"
      "  no separator\n"
      "  trailing: text # kept\n"
      "\tflat: tab\n";
  const std::vector<YamlEntry> entries = read_yaml_entries(text);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], (YamlEntry{"en.greeting", "Hello\t%{name}", "Greeting"}));
  EXPECT_EQ(entries[1], (YamlEntry{"en.quote", "It's", std::nullopt}));
  EXPECT_EQ(entries[2], (YamlEntry{"en.url", "http://example.com/a:b", std::nullopt}));
  EXPECT_EQ(entries[3], (YamlEntry{"en.inside", "skipped-parent", std::nullopt}));
  EXPECT_EQ(entries[4], (YamlEntry{"en.trailing", "text # kept", std::nullopt}));
  EXPECT_EQ(entries[5], (YamlEntry{"flat", "tab", std::nullopt}));
  EXPECT_TRUE(read_yaml_entries("").empty());
}

// Indentation of every width around the eight bytes that are counted at a time, deeper and back.
TEST(ImportYaml, NestsByIndentationOfAnyWidth) {
  const std::string text =
      "a:\n"
      "        b:\n"
      "                c: one\n"
      "        d: 'two'\n"
      "         e:\n"
      "                 f: three\n"
      "       g: \"four\"\n"
      "h: five\n"
      "        \n"
      "    i: six\n"
      "               ";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.b.c", "one"}, {"a.d", "two"}, {"a.e.f", "three"}, {"a.g", "four"}, {"h", "five"}, {"i", "six"}};
  std::vector<std::pair<std::string, std::string>> yaml;
  for (const YamlEntry& entry : read_yaml_entries(text)) yaml.emplace_back(entry.key, entry.value);
  EXPECT_EQ(yaml, expected);
  std::vector<std::pair<std::string, std::string>> vue;
  for (const VueYamlEntry& entry : read_vue_yaml_entries(text)) vue.emplace_back(entry.key, entry.value);
  EXPECT_EQ(vue, expected);
}

}  // namespace
}  // namespace lingrove
