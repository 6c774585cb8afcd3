#include "writers/toml_writer.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>
#include <vector>

namespace lingrove {
namespace {

std::string toml_string(std::string_view text) {
  std::string out;
  append_toml_string(out, text);
  return out;
}

std::string toml_key(std::string_view key) {
  std::string out;
  append_toml_key(out, key);
  return out;
}

struct FormCase {
  std::string text;
  std::string expected;
};

TEST(TomlWriter, StringTakesTheFirstFormThatHoldsIt) {
  const std::vector<FormCase> cases = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"héllo wörld", R"("héllo wörld")"},
      {"a\tb", R"("a\tb")"},
      {R"(C:\dir\file)", R"('C:\dir\file')"},
      {R"(say "hi")", R"('say "hi"')"},
      {"a\t\"", "'a\t\"'"},  // tabs stay raw in literal strings
      {"a\nb", "\"\"\"\na\nb\"\"\""},
      {"\nleading", "\"\"\"\n\nleading\"\"\""},
      {R"(it's "x")", R"("""it's "x"""")"},
      {R"(it's \)", R"('''it's \''')"},
      {"C:\\x\nit's", "'''\nC:\\x\nit's'''"},
      {R"(say """hi""" it's)", R"('''say """hi""" it's''')"},
      {"a\x7f", R"("a\u007F")"},
      {"\x01\x1f", R"("\u0001\u001F")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"a\r\nb", "\"\"\"\na\\r\nb\"\"\""},
      {R"(a'''b"""\)", R"("a'''b\"\"\"\\")"},
      {"x\"\"\"\"\\\n'''", "\"\"\"\nx\"\"\\\"\"\\\\\n'''\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string(c.text), c.expected) << c.text;
}

TEST(TomlWriter, KeysAreBareWhenTheyCanBe) {
  const std::vector<FormCase> cases = {
      {"plain_key-2", "plain_key-2"},
      {"", R"("")"},
      {"greeting.title", R"("greeting.title")"},
      {"café", R"("café")"},
      {R"(say "hi")", R"('say "hi"')"},
      {"a\nb", R"("a\nb")"},
      {R"(it's "x")", R"("it's \"x\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_key(c.text), c.expected) << c.text;
}

// Every string over an alphabet of the awkward characters, up to four long, must come out as
// valid TOML that reads back to the same text.
TEST(TomlWriter, EveryTextReadsBackUnchanged) {
  const std::vector<std::string> alphabet = {"a", "\"", "'", "\\", "\n", "\r", "\t", "\x7f", "\x01", "é"};
  std::vector<std::string> texts = {""};
  for (std::size_t begin = 0, length = 0; length < 4; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const auto& symbol : alphabet) texts.push_back(texts[i] + symbol);
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    const std::string document = "k = " + toml_string(text) + "\n";
    try {
      const toml::table table = toml::parse(std::string_view(document));
      const auto value = table["k"].value<std::string>();
      ASSERT_TRUE(value.has_value()) << document;
      ASSERT_EQ(*value, text) << document;
    } catch (const toml::parse_error& e) {
      FAIL() << e.description() << " in " << document;
    }
    if (text.size() > 3) continue;
    const std::string keyed = toml_key(text) + " = 1\n";
    try {
      const toml::table table = toml::parse(std::string_view(keyed));
      ASSERT_EQ(table.size(), 1u) << keyed;
      ASSERT_EQ(table.begin()->first.str(), text) << keyed;
    } catch (const toml::parse_error& e) {
      FAIL() << e.description() << " in " << keyed;
    }
  }
}

TEST(TomlWriter, TablesGetTheirHeaderBeforeTheirFirstLine) {
  TomlWriter w;
  ASSERT_TRUE(w.write_integer("version", 1));
  w.begin_table({"unused"});
  w.begin_table({"a.b", "c"});
  ASSERT_TRUE(write_toml_string_field(w, "k", "v"));
  ASSERT_TRUE(write_toml_string_field(w, "a key", "w"));
  w.begin_array_table({"t"});
  ASSERT_TRUE(w.write_bool("x", true));
  w.begin_array_table({"t"});
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"1"};
  const std::vector<std::string> two = {"1", "2"};
  ASSERT_TRUE(w.write_string_array("none", none));
  ASSERT_TRUE(w.write_string_array("one", one));
  ASSERT_TRUE(w.write_string_array("two", two));
  EXPECT_EQ(w.text(),
            "version = 1\n"
            "\n"
            "[\"a.b\".c]\n"
            "k = \"v\"\n"
            "\"a key\" = \"w\"\n"
            "\n"
            "[[t]]\n"
            "x = true\n"
            "\n"
            "[[t]]\n"
            "none = []\n"
            "one = [\"1\"]\n"
            "two = [\n"
            "    \"1\",\n"
            "    \"2\",\n"
            "]\n");

  TomlWriter first_table;
  first_table.begin_table({"greeting"});
  ASSERT_TRUE(write_toml_string_field(first_table, "other", "Hello"));
  EXPECT_EQ(first_table.text(), "[greeting]\nother = \"Hello\"\n");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  TomlWriter w;
  w.begin_table({"t\xff"});
  auto bad_header = write_toml_string_field(w, "k", "v");
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().message, "string contains invalid UTF-8 characters");
  w.begin_table({"t"});
  EXPECT_FALSE(write_toml_string_field(w, "k", "\xc3"));
  EXPECT_FALSE(write_toml_string_field(w, "\xff", "v"));
  const std::vector<std::string> items = {"ok", "\xff"};
  EXPECT_FALSE(w.write_string_array("l", items));
  EXPECT_EQ(w.text(), "");
}

}  // namespace
}  // namespace lingrove
