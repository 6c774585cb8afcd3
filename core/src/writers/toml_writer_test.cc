/*
 * Checks the TOML writer from three sides: fixed expected outputs, a round trip through the toml++
 * parser, and a comparison with a byte-by-byte reference writer kept in this file. The small
 * helpers turn the appending functions into ones that return a string, which the first three tests
 * and the comparison share. The last tests drive TomlWriter itself and depend on call order, since
 * a header set by one call only appears with a later field.
 */
#include "writers/toml_writer.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdio>
#include <string>
#include <string_view>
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

// One input and its exact output, used for string values and for keys alike.
struct FormCase {
  std::string text;
  std::string expected;
};

TEST(TomlWriter, StringTakesTheFirstFormThatHoldsIt) {
  // The cases walk down the choice of forms. A backslash alone moves the text to a literal string,
  // both kinds of quote move it to multi-line basic, and a backslash beside a single quote moves
  // it to multi-line literal. Control characters, or a mix that no raw form can hold, end in an
  // escaped form. In the last case four quotes come out as two raw, one escaped and one raw.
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
  // Keys have no multi-line form, so a line feed is escaped, and a key with both kinds of quote
  // falls back to an escaped basic string. A dot forces quotes, because a bare dot would separate
  // two keys.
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
  // The symbols cover both quotes, the backslash, line ends, tab, two control characters without a
  // short escape, and one character of two bytes.
  const std::vector<std::string> alphabet = {"a", "\"", "'", "\\", "\n", "\r", "\t", "\x7f", "\x01", "é"};
  std::vector<std::string> texts = {""};
  // The window from begin to end holds the texts of the previous length, and each pass appends
  // every symbol to each of them. Sizes grow as 1 + 10 + 100 + 1,000 + 10,000, so 11,111 texts are
  // checked.
  for (std::size_t begin = 0, length = 0; length < 4; ++length) {
    const std::size_t end = texts.size();
    // Indices are used because push_back may reallocate the vector, which would invalidate
    // iterators into it.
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
    // The limit counts bytes and not symbols: two é make four bytes and are skipped as a key.
    if (text.size() > 3) continue;
    const std::string keyed = toml_key(text) + " = 1\n";
    try {
      const toml::table table = toml::parse(std::string_view(keyed));
      // Exactly one entry shows that the key was read as a single name.
      ASSERT_EQ(table.size(), 1u) << keyed;
      ASSERT_EQ(table.begin()->first.str(), text) << keyed;
    } catch (const toml::parse_error& e) {
      FAIL() << e.description() << " in " << keyed;
    }
  }
}

// The writer as it was first written, one byte at a time: the run-at-a-time writer must give the
// same bytes for every text.
namespace reference {

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

struct Traits {
  bool control = false, line_feed = false, backslash = false, double_quote = false, single_quote = false;
  bool double_quote_run3 = false, single_quote_run3 = false;
};

// Each quote run counts neighbouring quotes of one kind, and any other byte resets it. Three in a
// row set the run flag, so ""a" does not. Tabs set no flag, which leaves them free to take any
// form.
Traits scan(std::string_view text) {
  Traits t;
  int double_run = 0;
  int single_run = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    double_run = c == '"' ? double_run + 1 : 0;
    single_run = c == '\'' ? single_run + 1 : 0;
    if (double_run >= 3) t.double_quote_run3 = true;
    if (single_run >= 3) t.single_quote_run3 = true;
    switch (c) {
      case '\n': t.line_feed = true; break;
      case '\\': t.backslash = true; break;
      case '"': t.double_quote = true; break;
      case '\'': t.single_quote = true; break;
      default:
        if (is_control(c)) t.control = true;
    }
  }
  return t;
}

// False means that nothing was appended and the caller must write the byte itself, or treat it as
// a quote or line feed.
bool append_common_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    default:
      if (is_control(c)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
        out += buf;
        return true;
      }
      return false;
  }
}

void append_basic(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (!append_common_escape(out, c)) {
      out += ch;
    }
  }
  out += '"';
}

// At most two raw quotes may stand together in the body. The third is escaped and the count
// restarts, so five quotes become two raw, one escaped and two raw.
void append_multiline_basic(std::string& out, std::string_view text, bool line_feed) {
  out += "\"\"\"";
  if (line_feed) out += '\n';
  int quote_run = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      if (quote_run == 2) {
        out += "\\\"";
        quote_run = 0;
      } else {
        out += '"';
        ++quote_run;
      }
      continue;
    }
    quote_run = 0;
    if (c == '\n' || !append_common_escape(out, c)) out += ch;
  }
  out += "\"\"\"";
}

// Nothing is escaped here, so the caller must have ruled out control characters and any quote run
// that would close the string. The extra line feed is the one that a parser drops after the
// opening delimiter.
void append_literal(std::string& out, std::string_view text, std::string_view quotes, bool line_feed) {
  out += quotes;
  if (line_feed) out += '\n';
  out += text;
  out += quotes;
}

std::string toml_string(std::string_view text) {
  std::string out;
  const Traits t = scan(text);
  // The order of the branches decides the result, since a text often fits several forms and the
  // first match wins. The last two are reached only when no raw form fits, and they differ only in
  // whether line feeds stay raw or become \n.
  if (!t.control && !t.backslash && !t.double_quote && !t.line_feed) {
    append_basic(out, text);
  } else if (!t.control && !t.line_feed && !t.single_quote) {
    append_literal(out, text, "'", false);
  } else if (!t.control && !t.backslash && !t.double_quote_run3) {
    append_multiline_basic(out, text, t.line_feed);
  } else if (!t.control && !t.single_quote_run3) {
    append_literal(out, text, "'''", t.line_feed);
  } else if (t.line_feed) {
    append_multiline_basic(out, text, true);
  } else {
    append_basic(out, text);
  }
  return out;
}

std::string toml_key(std::string_view key) {
  // The bare test is the writer's own function, so the comparison covers how the remaining keys
  // are quoted.
  if (is_bare_toml_key(key)) return std::string(key);
  std::string out;
  const Traits t = scan(key);
  // A line feed counts as a control character because a quoted key must stay on one line.
  const bool control = t.control || t.line_feed;
  if (!control && !t.backslash && !t.double_quote) {
    append_basic(out, key);
  } else if (!control && !t.single_quote) {
    append_literal(out, key, "'", false);
  } else {
    append_basic(out, key);
  }
  return out;
}

}  // namespace reference

// Every byte the writer treats apart, alone and next to a second one, at every offset that puts it
// before, across and after a sixteen-byte block of plain text, ASCII or not.
TEST(TomlWriter, RunsOfPlainTextComeOutAsByteByByte) {
  // The order matters, because the list of second insertions below picks entries by index. The NUL
  // is built with a count, as a plain literal would end before it.
  const std::vector<std::string> specials = {
      "\"", "'",    "\\",     "\n", "\t",   "\r",   "\b",   "\f", std::string(1, '\0'), "\x01", "\x1f",
      "\x7f", "\"\"", "\"\"\"", "''", "'''", "\r\n", "\\\"", "é", "€",                  "😀",   "~"};
  const std::vector<std::string> plains = {
      std::string(64, 'a'),
      "The quick brown fox jumps over the lazy dog, again and again and again!",
      "héllo wörld ünïcödé €uro 😀 ÅÄÖ and then some plain text to be long",
      "éééééééééééééééééééééééééééééééééééééééééééééééé",
      std::string(60, '\xc3'),  // not UTF-8: the field functions refuse it, the bytes still go alike
  };
  // The null entry stands for no second insertion. Indices 11 and 12 are 0x7F and a pair of double
  // quotes, and the pair can join a first quote into a run of three.
  const std::vector<const std::string*> seconds = {nullptr, &specials[0], &specials[1], &specials[2],
                                                   &specials[3], &specials[11], &specials[12]};
  std::size_t checked = 0;
  for (const std::string& plain : plains) {
    for (const std::string& first : specials) {
      // Offsets up to 40 pass the block boundaries at 16 and 32.
      for (std::size_t at = 0; at <= 40; ++at) {
        for (const std::string* second : seconds) {
          std::string text = plain;
          // Whole characters stay whole: back to the start of the one at the offset.
          std::size_t pos = at;
          while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
          text.insert(pos, first);
          if (second != nullptr) {
            // The second special follows the first after zero, one or two bytes, so both touching
            // and separated pairs occur; the loop below then moves it on to the next character
            // start.
            std::size_t then = pos + first.size() + at % 3;
            while (then < text.size() && (static_cast<unsigned char>(text[then]) & 0xC0) == 0x80) ++then;
            text.insert(then, *second);
          }
          ASSERT_EQ(toml_string(text), reference::toml_string(text)) << testing::PrintToString(text);
          ASSERT_EQ(toml_key(text), reference::toml_key(text)) << testing::PrintToString(text);
          // The same with the special bytes near the end, in a text shorter than a block or two.
          const std::string_view tail = std::string_view(text).substr(pos > 0 ? pos - 1 : 0, at + 2);
          // The tail starts one byte before the insertion and may cut a character in half, which
          // does not matter here because both writers get the same bytes.
          ASSERT_EQ(toml_string(tail), reference::toml_string(tail)) << testing::PrintToString(tail);
          ++checked;
        }
      }
    }
  }
  // Guards against lists that were cut down by accident: 5 plains, 22 specials, 41 offsets and 7
  // seconds give 31,570 checks.
  EXPECT_GT(checked, 10'000u);
}

TEST(TomlWriter, TablesGetTheirHeaderBeforeTheirFirstLine) {
  TomlWriter w;
  ASSERT_TRUE(w.write_integer("version", 1));
  // No field follows, so the next begin_table replaces this pending header and it is never
  // written.
  w.begin_table({"unused"});
  // The first part contains a dot and must be quoted, or the header would name three levels
  // instead of two.
  w.begin_table({"a.b", "c"});
  ASSERT_TRUE(write_toml_string_field(w, "k", "v"));
  ASSERT_TRUE(write_toml_string_field(w, "a key", "w"));
  w.begin_array_table({"t"});
  ASSERT_TRUE(w.write_bool("x", true));
  // Repeating the path starts a second element, so [[t]] is written again.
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

  // A fresh writer shows that the first header in an empty document has no blank line before it.
  TomlWriter first_table;
  first_table.begin_table({"greeting"});
  ASSERT_TRUE(write_toml_string_field(first_table, "other", "Hello"));
  EXPECT_EQ(first_table.text(), "[greeting]\nother = \"Hello\"\n");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  TomlWriter w;
  // begin_table has no result to return, so the bad path is reported by the first field written
  // after it.
  w.begin_table({"t\xff"});
  auto bad_header = write_toml_string_field(w, "k", "v");
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().message, "string contains invalid UTF-8 characters");
  // Replaces the bad path; otherwise the header would make the following calls fail whatever their
  // own key or text.
  w.begin_table({"t"});
  EXPECT_FALSE(write_toml_string_field(w, "k", "\xc3"));
  EXPECT_FALSE(write_toml_string_field(w, "\xff", "v"));
  // The valid item comes first, to show that all items are checked before any is written.
  const std::vector<std::string> items = {"ok", "\xff"};
  EXPECT_FALSE(w.write_string_array("l", items));
  // The header is still pending too, since a refused field leaves the output untouched.
  EXPECT_EQ(w.text(), "");
}

}  // namespace
}  // namespace lingrove
