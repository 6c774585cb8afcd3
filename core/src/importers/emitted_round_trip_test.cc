// Files our text emitters wrote (their golden outputs, copied into tests/data/import) read back
// by the matching reader: every key, the placeholders as variables, plural selects with the
// locale's categories, and no warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"

namespace lingrove {
namespace {

using Lines = std::vector<std::string>;

// Runs ten golden catalogues through their readers in one table-driven test. Each table row pairs
// a fixture path with a reader function and the exact line expected for the key files. The loop
// loads the bytes, runs the reader for locale ru, then splits the printed lines into a sorted key
// list and that one plural line, and compares both. Rows share no state, so each one is judged on
// its own text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LINGROVE_SOURCE_DIR) + "/tests/data/import/" + name, std::ios::binary);
  // A file that cannot be opened gives an empty string here, not an error; the caller has to check
  // for that.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Case {
  std::string_view file;
  // Compared as exact text, so the order of variants counts: the csv row expects few after *other,
  // while the toml row expects it before.
  text_import_testing::ReaderFunction reader;
  // What the line of `files` must show.
  std::string_view files;
  bool web = false;
};

TEST(EmittedRoundTrip, OurTextFormatsReadBack) {
  const Lines text_keys = {"app.title", "files", "greeting", "inbox.count", "welcome"};
  const Lines web_keys = {"files", "gender", "items", "menu", "menu.file", "syntax", "welcome"};
  const Case cases[] = {
      {"java_properties/messages_ru.properties", import_java_properties,
       "files = {NUMBER($count): one => NUMBER($count) \" файл\"; few => NUMBER($count) \" файла\"; "
       "*other => NUMBER($count) \" файлов\";}"},
      {"toml/ru.toml", import_toml,
       "files = {NUMBER($count): one => NUMBER($count) \" файл\"; few => NUMBER($count) \" файла\"; "
       "*other => NUMBER($count) \" файлов\";}"},
      {"yaml/ru.yaml", import_yaml_file,
       "files = {$count: one => $count \" файл\"; few => $count \" файла\"; *other => $count \" файлов\";}"},
      {"ruby_i18n/ru.yml", import_ruby_i18n,
       "files = {$count: one => $count \" файл\"; few => $count \" файла\"; *other => $count \" файлов\";}"},
      {"nette_neon/ru.neon", import_nette_neon,
       "files = {$count: one => $count \" файл\"; few => $count \" файла\"; *other => $count \" файлов\";}"},
      {"go_i18n_toml/active.ru.toml", import_go_i18n_toml,
       "files = {NUMBER($Count): one => $count \" файл\"; few => $count \" файла\"; *other => $count \" файлов\";}"},
      {"csv/strings.csv", import_csv_file,
       "files = {NUMBER($count): one => $count \" файл\"; *other => $count \" файлов\"; few => $count \" файла\";}"},
      {"web/php_array/ru/messages.php", import_php_array,
       "files = {$count: zero => \"Нет файлов\"; one => $n \" файл\"; *other => $n \" файлов\";}", true},
      {"web/laravel_json/ru.json", import_laravel_json,
       "files = {$count: zero => \"Нет файлов\"; one => $n \" файл\"; *other => $n \" файлов\";}", true},
      {"web/vue_i18n_yaml/ru.yaml", import_vue_i18n_yaml,
       "files = {NUMBER($count): zero => \"Нет файлов\"; one => $n \" файл\"; *other => $n \" файлов\";}", true},
  };
  for (const Case& c : cases) {
    const std::string text = fixture(std::string(c.file));
    // A fatal check: it ends the whole test, so rows after a missing fixture are not run.
    ASSERT_FALSE(text.empty()) << c.file;
    auto run = text_import_testing::run_reader(c.reader, text, "ru", std::string(c.file));
    ASSERT_TRUE(run.result) << c.file << ": " << run.result.error().text();
    EXPECT_TRUE(run.warnings.empty()) << c.file;
    const Lines lines = run.lines("ru");
    Lines keys;
    std::string files;
    for (const std::string& line : lines) {
      // Cuts at the first separator, so a value holding another " = " does no harm. A line without
      // one goes in whole and fails the key comparison.
      keys.push_back(line.substr(0, line.find(" = ")));
      if (line.starts_with("files = ")) files = line;
    }
    // The expected lists are written in sorted order. Duplicates stay in, so a key read twice
    // fails the comparison too.
    std::sort(keys.begin(), keys.end());
    Lines expected_keys = c.web ? web_keys : text_keys;
    if (c.file.starts_with("csv/")) expected_keys = {"app.title", "files", "greeting", "inbox.count", "welcome"};
    EXPECT_EQ(keys, expected_keys) << c.file;
    EXPECT_EQ(files, c.files) << c.file;
  }
}

}  // namespace
}  // namespace lingrove
