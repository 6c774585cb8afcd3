/*
 * Checks what import_java_properties makes of keys, separators, escapes, comments and line ends.
 * The in-memory tests pass a literal text to run_reader and compare run.lines(), where an entry
 * reads as key = "value", followed by # and its comment if it has one. The last test instead
 * writes bytes to a file and goes through import_files, so that the decoding of the file is
 * covered too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"

namespace lingrove {
namespace {

using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

TEST(ImportJavaProperties, LinesSeparatorsEscapesAndComments) {
  const std::string text =
      "# first\r\n"
      "! second\r\n"
      "a=value\r\n"
      "b: value\n"
      "c value\n"
      "d   =   value\n"
      "# dropped by the blank line\n"
      "\n"
      "cont=one \\\n"
      "     two\n"
      "even=ends\\\\\n"
      "next=line\n"
      "# a comment \\\n"
      "after=comment\n"
      "key\\:with\\ space=x\n"
      "lonely\n"
      "=no key\n"
      "u=\\u00e9t\\u00C9 \\u12 \\uZZZZ \\ud800 \\u+0e9\n"
      "icu=It''s '{'literal'}' {name} {n, number}\n"
      "tail=trailing  \n";
  auto run = run_reader(import_java_properties, text, "fr");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"a = \"value\" # first\nsecond",
                                "b = \"value\"",
                                "c = \"value\"",
                                "d = \"value\"",
                                "cont = \"one two\"",
                                "even = \"ends\\\"",
                                "next = \"line\"",
                                "after = \"comment\" # a comment \\",
                                "key:with space = \"x\"",
                                "lonely = ",
                                "u = \"étÉ \\u12 \\uZZZZ \\ud800 é\"",
                                "icu = \"It's {literal} \" $name \" \" NUMBER($n)",
                                "tail = \"trailing  \""}));
}

// Keys end at the first blank, ':' or '=' that no backslash escapes, wherever it stands in a key
// short or long.
TEST(ImportJavaProperties, KeysEndWhereNoBackslashEscapes) {
  struct Case {
    std::string_view line;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain.key=v", "plain.key = \"v\""},
      {"a\\=b=v", "a=b = \"v\""},
      {"a\\ b\\:c:v", "a b:c = \"v\""},
      {"tab\\tkey=v", "tab\tkey = \"v\""},
      {"k\\\\ = v", "k\\ = \"v\""},
      {"\\u00e9t\\u00e9=v", "\u00e9t\u00e9 = \"v\""},
      {"x\f=v", "x = \"v\""},
      {"a.key.of.more.than.sixteen.bytes:v", "a.key.of.more.than.sixteen.bytes = \"v\""},
      {"a.very.long.key.with\\ an.escape.past.sixteen bytes", "a.very.long.key.with an.escape.past.sixteen = \"bytes\""},
      {"a.very.long.key.without.an.escape.past.sixteen\tbytes", "a.very.long.key.without.an.escape.past.sixteen = \"bytes\""},
      {"ends.in.an.escaped.backslash.past.sixteen\\\\", "ends.in.an.escaped.backslash.past.sixteen\\ = "},
  };
  for (const Case& c : cases) {
    auto run = run_reader(import_java_properties, std::string(c.line) + "\n");
    ASSERT_TRUE(run.result) << c.line;
    EXPECT_EQ(run.lines(), (Lines{std::string(c.expected)})) << c.line;
  }
}

TEST(ImportJavaProperties, ContinuationAtTheEndOfTheText) {
  // The backslash is the last byte and has no line to join, so it is dropped and the value is just
  // "a".
  auto run = run_reader(import_java_properties, "k=a\\");
  EXPECT_EQ(run.lines(), (Lines{"k = \"a\""}));
}

TEST(ImportJavaProperties, CarriageReturnsAloneEndLinesAsForJava) {
  // The \r\r\n after c=3 is a line end followed by an empty line, not part of the value.
  auto run = run_reader(import_java_properties, "# c\ra=1\rb=2 \\\r  more\r\nc=3\r\r\nd=4");
  EXPECT_EQ(run.lines(), (Lines{"a = \"1\" # c", "b = \"2 more\"", "c = \"3\"", "d = \"4\""}));
}

TEST(ImportJavaProperties, AFileThatIsNotUtf8IsReadAsLatin1) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9 \xff"), "café ÿ");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lingrove-properties-latin1";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "messages_de.properties";
  {
    // Binary mode keeps the line feeds as written, and the enclosing block closes the stream
    // before the import reads the file.
    std::ofstream out(file, std::ios::binary);
    out << "# Gr\xfc\xdf" "e\ncaf\xe9=Caf\xe9 \\u00e9\n";
  }
  auto read = import_files({ImportInput{file, std::nullopt, std::nullopt, TargetFormat::JavaProperties}}, "en",
                           SourceFormat::IcuV2);
  ASSERT_TRUE(read) << read.error().text();
  const LocaleSources& catalog = read->catalogs.entry(0).second.entry(0).second;
  ASSERT_EQ(catalog.messages.size(), 1u);
  EXPECT_EQ(catalog.messages.entry(0).first, "café");
  EXPECT_EQ(text_import_testing::describe(*catalog.messages.entry(0).second.value), "\"Café é\"");
  EXPECT_EQ(catalog.messages.entry(0).second.comment, "Grüße");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lingrove
