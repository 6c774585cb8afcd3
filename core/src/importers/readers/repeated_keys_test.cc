// A key given again many entries later, in every reader that takes repeated keys: the first entry
// keeps the place, the line and its comment, the last one gives the value, whatever lies between.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"

namespace lingrove {
namespace {

using text_import_testing::ReaderFunction;
using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

// The text of one entry: key, value and the comment above it (none when empty).
using EntryText = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

struct Format {
  const char* name;
  ReaderFunction reader;
  std::string head;
  EntryText entry;
  std::string tail;
  // Whether the reader keeps line numbers.
  bool lines = false;
};

std::vector<Format> formats() {
  return {
      {"csv", import_csv_file, "key,en,note\n",
       [](const std::string& key, const std::string& value, const std::string& comment) {
         return key + "," + value + "," + comment + "\n";
       },
       ""},
      {"php", import_php_array, "<?php\nreturn [\n",
       [](const std::string& key, const std::string& value, const std::string& comment) {
         return (comment.empty() ? "" : "  // " + comment + "\n") + "  '" + key + "' => '" + value + "',\n";
       },
       "];\n"},
      {"rc", import_windows_rc, "STRINGTABLE\nBEGIN\n",
       [](const std::string& key, const std::string& value, const std::string& comment) {
         return (comment.empty() ? "" : "  // " + comment + "\n") + "  " + key + " \"" + value + "\"\n";
       },
       "END\n", true},
      {"dtd", import_mozilla_dtd, "",
       [](const std::string& key, const std::string& value, const std::string& comment) {
         return (comment.empty() ? "" : "<!-- " + comment + " -->\n") + "<!ENTITY " + key + " \"" + value + "\">\n";
       },
       ""},
      {"vue", import_vue_i18n_yaml, "",
       [](const std::string& key, const std::string& value, const std::string& comment) {
         return (comment.empty() ? "" : "# " + comment + "\n") + key + ": " + value + "\n";
       },
       "", true},
  };
}

TEST(RepeatedKeys, FarApartTheFirstEntryKeepsPlaceLineAndCommentTheLastGivesTheValue) {
  // Distances around and well past how far behind its reading a reader may store.
  for (const std::size_t between : {0, 1, 15, 16, 17, 40}) {
    for (const Format& format : formats()) {
      SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(between) + " entries between");
      std::string text = format.head;
      text += format.entry("greeting", "First", "Said first");
      Lines expected{"greeting = \"Last\" # Said first"};
      for (std::size_t i = 0; i < between; ++i) {
        text += format.entry("filler" + std::to_string(i), "Filler", i == 0 ? "" : "Filler note");
        expected.push_back("filler" + std::to_string(i) + " = \"Filler\"" + (i == 0 ? "" : " # Filler note"));
      }
      text += format.entry("greeting", "Middle", "Said again");
      text += format.entry("silent", "Once", "");
      expected.push_back("silent = \"Once\"");
      text += format.entry("greeting", "Last", "");
      // A key first seen without a comment takes the first comment that comes with it later.
      text += format.entry("silent", "Twice", "Said late");
      expected.back() = "silent = \"Twice\" # Said late";
      text += format.tail;
      auto run = run_reader(format.reader, text, "en", "messages.txt");
      ASSERT_TRUE(run.result);
      EXPECT_EQ(run.lines("en"), expected);
      if (format.lines) {
        const Message* greeting = run.catalogs.entry(0).second.messages.find("greeting");
        ASSERT_NE(greeting, nullptr);
        // The first entry's line: after the head and the comment above it.
        const auto head_lines = static_cast<std::uint64_t>(std::count(format.head.begin(), format.head.end(), '\n'));
        EXPECT_EQ(greeting->line, head_lines + 2);
      }
    }
  }
}

// A locale column whose first value comes many rows down adds a locale record while entries of
// the other columns are still on their way in.
TEST(RepeatedKeys, ALocaleColumnThatStartsLateTakesItsRowsAndLeavesTheOthersWhole) {
  for (const std::size_t first_french : {1, 16, 17, 50}) {
    SCOPED_TRACE(first_french);
    std::string text = "key,en,de,fr\n";
    Lines en;
    Lines de;
    Lines fr;
    for (std::size_t row = 0; row < 60; ++row) {
      const std::string key = "k" + std::to_string(row);
      const bool french = row >= first_french && row % 3 == 0;
      const bool german = row % 2 == 0;
      text += key + ",E" + std::to_string(row) + "," + (german ? "D" + std::to_string(row) : "") + "," +
              (french ? "F" + std::to_string(row) : "") + "\n";
      en.push_back(key + " = \"E" + std::to_string(row) + "\"");
      if (german) de.push_back(key + " = \"D" + std::to_string(row) + "\"");
      if (french) fr.push_back(key + " = \"F" + std::to_string(row) + "\"");
    }
    auto run = run_reader(import_csv_file, text);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.locales(), (Lines{"en", "de", "fr"}));
    EXPECT_EQ(run.lines("en"), en);
    EXPECT_EQ(run.lines("de"), de);
    EXPECT_EQ(run.lines("fr"), fr);
  }
}

}  // namespace
}  // namespace lingrove
