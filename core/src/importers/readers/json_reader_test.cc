#include "importers/readers/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importers/ordered_runs.h"

namespace lingrove {
namespace {

TEST(ImportJson, KeepsDocumentOrderAndLastValueOfARepeatedName) {
  auto doc = read_json(R"({"b": 1, "a": {"x": "y"}, "b": "again", "c": [true, null, -1.5e3]})");
  ASSERT_TRUE(doc) << doc.error();
  const JsonValue& root = doc->root();
  ASSERT_EQ(root.object().size(), 3u);
  EXPECT_EQ(root.object().entry(0).name, "b");
  EXPECT_EQ(root.object().entry(0).value.text(), "again");
  EXPECT_EQ(root.object().entry(1).name, "a");
  EXPECT_EQ(*root.member("a")->string_member("x"), "y");
  EXPECT_EQ(root.member("c")->array()[2].text(), "-1.5e3");
}

TEST(ImportJson, ListsRepeatedNamesInDocumentOrder) {
  const std::string text = R"({"a": 1, "a": {"b": 1, "b": 2, "c": {"d": 0, "d": 1}}, "e": [{"f": 1, "f": 2}]})";
  std::vector<JsonRepeatedMember> repeated;
  auto doc = read_json(text, &repeated);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::pair<std::string, std::size_t>> names;
  for (const JsonRepeatedMember& member : repeated) names.emplace_back(member.name, member.offset);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::size_t>>{
                       {"a", text.find("\"a\"", 2)}, {"b", text.find("\"b\"", 18)}, {"d", text.find("\"d\"", 40)},
                       {"f", text.find("\"f\"", 70)}}));
  EXPECT_EQ(doc->root().member("a")->member("b")->text(), "2");
}

TEST(ImportJson, DecodesEscapes) {
  auto doc = read_json(R"(["a\"b\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(doc) << doc.error();
  const JsonArray elements = doc->root().array();
  EXPECT_EQ(elements[0].text(), "a\"b\\/\b\f\n\r\t");
  EXPECT_EQ(elements[1].text(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(elements[2].text(), std::string(1, '\0'));
}

TEST(ImportJson, RejectsWhatIsNotStrictJson) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xEF\xBB\xBF{}", "invalid value at line 1, column 1"},
      {"{\"a\": 1,}", "expected an object member name at line 1, column 9"},
      {"[1,]", "invalid value at line 1, column 4"},
      {"// c\n{}", "invalid value at line 1, column 1"},
      {"{\"a\" 1}", "expected ':' after an object member name at line 1, column 6"},
      {"\"a\nb\"", "control character in a string at line 1, column 3"},
      {"\"\\ud800\"", "unpaired surrogate in a \\u escape at line 1, column 8"},
      {"01", "unexpected text after the document at line 1, column 2"},
      {"{} {}", "unexpected text after the document at line 1, column 4"},
      {"", "unexpected end of input at line 1, column 1"},
      {"{\"a\":\n  tru}", "invalid literal at line 2, column 3"},
  };
  for (const auto& [text, error] : cases) {
    auto doc = read_json(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error(), error) << text;
  }
  EXPECT_FALSE(read_json(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_TRUE(read_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
}

// A reader that rescans its members per insertion takes seconds on one large object.
TEST(ImportJson, ReadsOneLargeObjectInLinearTime) {
  std::string text = "{";
  for (int i = 0; i < 200'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  text += "}";
  auto doc = read_json(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().object().size(), 200'000u);
  EXPECT_NE(doc->root().member("k199999"), nullptr);
}

// Objects past a handful of members are searched through an index, built while they are read;
// two large objects open at once, a repeated name spelled with an escape, and a name looked up
// after several growths of the index must all behave as in a small object.
TEST(ImportJson, LargeObjectsFindRepeatedAndEscapedNames) {
  std::string inner = "{";
  for (int i = 0; i < 40; ++i) inner += (i ? ",\"i" : "\"i") + std::to_string(i) + "\":" + std::to_string(i);
  inner += ",\"i\\u0031\":\"again\"}";
  std::string text = "{";
  for (int i = 0; i < 100; ++i) {
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":";
    text += i == 50 ? inner : "\"plain text that is long enough \\n to be decoded " + std::to_string(i) + "\"";
  }
  const std::size_t repeat_at = text.size() + 1;
  text += ",\"k7\":\"later\"}";
  std::vector<JsonRepeatedMember> repeated;
  auto doc = read_json(text, &repeated);
  ASSERT_TRUE(doc) << doc.error();
  const JsonValue& root = doc->root();
  ASSERT_EQ(root.object().size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_NE(root.member("k" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(root.member("k100"), nullptr);
  EXPECT_EQ(root.object().entry(7).name, "k7");
  EXPECT_EQ(root.object().entry(7).value.text(), "later");
  EXPECT_EQ(*root.string_member("k3"), "plain text that is long enough \n to be decoded 3");
  const JsonValue* nested = root.member("k50");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->object().size(), 40u);
  EXPECT_EQ(nested->object().entry(1).value.text(), "again");
  EXPECT_EQ(nested->member("i39")->text(), "39");
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0].name, "i1");
  EXPECT_EQ(repeated[0].object_offset, nested->offset());
  EXPECT_EQ(repeated[1].name, "k7");
  EXPECT_EQ(repeated[1].offset, repeat_at);
  EXPECT_EQ(repeated[1].object_offset, 0u);
}

// Strings are scanned eight bytes at a time: a stop character at every place of such a run
// must still end the plain part there.
TEST(ImportJson, FindsTheEndOfAStringAtEveryPlace) {
  for (std::size_t length = 0; length < 20; ++length) {
    const std::string plain(length, 'x');
    const std::string text = "[\"" + plain + "\", \"" + plain + "\\t" + plain + "\"]";
    auto doc = read_json(text);
    ASSERT_TRUE(doc) << length;
    EXPECT_EQ(doc->root().array()[0].text(), plain);
    EXPECT_EQ(doc->root().array()[1].text(), plain + "\t" + plain);
    auto control = read_json("\"" + plain + "\x01" + plain + "\"");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error(), "control character in a string at line 1, column " + std::to_string(length + 2));
  }
}

// Everything a reading gives: every value with its offset (objects with their members in order,
// each also found by name), then every repeated name; or the error alone.
void describe_value(const JsonValue& value, std::string& out) {
  out += std::to_string(value.offset()) + ":";
  if (value.is_object()) {
    out += "{";
    for (const auto& [name, member] : value.object()) {
      out += "\"" + std::string(name) + "\"=";
      describe_value(member, out);
      if (value.member(name) != &member) out += "(not found by name)";
      out += ",";
    }
    out += "}";
  } else if (value.is_array()) {
    out += "[";
    for (const JsonValue& element : value.array()) {
      describe_value(element, out);
      out += ",";
    }
    out += "]";
  } else {
    out += std::to_string(static_cast<int>(value.kind)) + "'" + std::string(value.text()) + "'" +
           (value.boolean ? "t" : "");
  }
}

std::string describe_reading(std::string_view text) {
  std::vector<JsonRepeatedMember> repeated;
  auto doc = read_json(text, &repeated);
  if (!doc) return "error: " + doc.error();
  std::string out;
  describe_value(doc->root(), out);
  for (const JsonRepeatedMember& member : repeated) {
    out += "\nrepeated " + member.name + " at " + std::to_string(member.offset) + " in " +
           std::to_string(member.object_offset);
  }
  return out;
}

// The same, with every member that can start a run starting one.
std::string describe_reading_in_runs(std::string_view text) {
  const ImportRunSizes saved = import_run_sizes();
  import_run_sizes() = ImportRunSizes{0, 1, 1};
  std::string described = describe_reading(text);
  import_run_sizes() = saved;
  return described;
}

// A large document is read in runs of its root's members cut at line breaks; cut wherever it can
// be, it must read exactly as from the front: the same values, offsets, repeats and errors.
TEST(ImportJson, ReadsAlikeInRunsOfTheRootMembers) {
  std::string many = "{\n";
  for (int i = 0; i < 30; ++i) many += "  \"k" + std::to_string(i) + "\": \"v" + std::to_string(i) + "\",\n";
  many += "  \"k3\": \"again\",\n  \"last\": {\"k3\": 1,\n \"k3\": 2}\n}\n";
  // Members nested more deeply than a few levels across many lines, with commas at each level.
  std::string deep = "{\n\"a\": 1,\n\"b\": ";
  for (int i = 0; i < 20; ++i) deep += "{\n\"x" + std::to_string(i) + "\": 1,\n\"y\": ";
  deep += "2";
  for (int i = 0; i < 20; ++i) deep += ",\n\"z" + std::to_string(i) + "\": 3\n}";
  deep += ",\n\"c\": 4,\n\"a\": 5\n}";
  const std::string cases[] = {
      many,
      deep,
      // Commas, braces, brackets, escaped quotes and backslashes inside strings, across lines.
      "{\"a\": \"x, {y}\",\n\"b\": \"\\\", [\",\n\"c\": \"\\\\\",\n\"d\": [1,\n2, {\"e\": \",\"},\n3],\n\"f\": {\n"
      "\"g\": {\"h\": [\n]},\n\"i\": null\n},\n\"j\": true\n}",
      // Repeats of the root's names in other runs, and inside values of repeated names.
      "{\"a\": 1,\n\"b\": 2,\n\"a\": {\"x\": 1,\n\"x\": 2},\n\"b\": 3,\n\"a\": 4\n}",
      "  \n{\n\"only\": {\n\"nested\": 1,\n\"more\": 2\n}\n}\n  \n",
      "{\n\"a\": \"\u00e9\\u00e9\",\n\"\\u0062\": 2,\n\"b\": 3\n}",
      "[\n1,\n2\n]",
      // Texts that are no JSON, broken at or near a cut.
      "{\"a\": 1,\n\"b\": 2,\n}",
      "{\"a\": 1,\n,\n\"b\": 2}",
      "{\"a\": \"open\n\", \"b\": 2,\n\"c\": 3}",
      "{\"a\": {\n\"b\": 1,\n\"c\": 2}\n}}",
      "{\"a\": 1\n\"b\": 2,\n\"c\": 3}",
      "{\"a\": [1,\n2}, \n\"c\": 3]}",
      "{\"a\": 1,\n\"b\": 2,\n\"c\": 3",
      "\"a\": 1,\n\"b\": 2,\n\"c\": 3}",
      // Texts of one line, followed through from the front for their cuts.
      R"({"a": "x, {y}", "b": "\", [", "c": "\\", "d": [1, 2, {"e": ","}], "a": {"f": 1, "f": 2}, "g": null})",
      R"({"a": 1, "b": 2, "c": {"d": [3, 4], "e": "5"}, "b": 6, "h": true, "a": 7})",
      R"({"a": 1, "b": 2,})",
      R"({"a": "x" "b": 1, "c": 2})",
      R"({"a": 1}, "b": 2, "c": 3})",
      R"({"a": [1, 2}, "b": 3]})",
  };
  for (const std::string& text : cases) EXPECT_EQ(describe_reading_in_runs(text), describe_reading(text)) << text;
}

// The root joined from runs is looked up by name as the one read from the front: every name, those
// given again in later runs (with their last values) among them, and none that is absent.
TEST(ImportJson, FindsEveryMemberOfARootReadInRuns) {
  std::string text = "{\n";
  for (int i = 0; i < 3000; ++i) text += "  \"k" + std::to_string(i) + "\": \"v" + std::to_string(i) + "\",\n";
  for (int i = 0; i < 3000; i += 7) text += "  \"k" + std::to_string(i) + "\": \"again" + std::to_string(i) + "\",\n";
  text += "  \"last\": \"x\"\n}\n";
  auto whole = read_json(text);
  ASSERT_TRUE(whole);
  const ImportRunSizes saved = import_run_sizes();
  import_run_sizes() = ImportRunSizes{0, 64, 1};
  auto in_runs = read_json(text);
  import_run_sizes() = saved;
  ASSERT_TRUE(in_runs);
  const JsonObject a = whole->root().object();
  const JsonObject b = in_runs->root().object();
  ASSERT_EQ(a.size(), 3001u);
  ASSERT_EQ(b.size(), a.size());
  std::size_t wrong = 0;
  for (const JsonMember& member : a) {
    const JsonValue* found = b.find(member.name);
    if (found == nullptr || found->text() != member.value.text() || found->offset() != member.value.offset()) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(b.find("k7")->text(), "again7");
  EXPECT_EQ(b.find("k3000"), nullptr);
  EXPECT_EQ(b.find(""), nullptr);
}

// A root that only wraps one object ({"translation": {...}}) is read in runs of the wrapped
// object's members, and must read exactly as from the front too.
TEST(ImportJson, ReadsAlikeInRunsOfAWrappedObject) {
  std::string members;
  for (int i = 0; i < 20; ++i) members += "  \"k" + std::to_string(i) + "\": {\"v\": \"" + std::to_string(i) + "\"},\n";
  members += "  \"k3\": \"again\",\n  \"last\": {\"k3\": 1,\n \"k3\": 2}\n";
  const auto deep = [](std::size_t arrays) {
    return "{\"w\": {\n\"a\": 1,\n\"b\": " + std::string(arrays, '[') + std::string(arrays, ']') + ",\n\"c\": 2\n}}";
  };
  const std::string cases[] = {
      "{\"translation\": {\n" + members + "}}\n",
      " \n{ \"en\" :\n {\"translation\": {\n" + members + "} \n}\n}\n ",
      "{\"a\": {\"b\": {\"c\": {\"d\": {\"e\": {\n" + members + "}}}}}}",
      // Looks like a wrapper from both ends, but is not one.
      "{\"a\": {\n\"x\": 1,\n\"y\": 2\n},\n\"b\": {\n\"z\": 3\n}}",
      "{\"a\": {\n\"x\": 1\n}, \"b\": 2,\n\"c\": {\n\"z\": 3\n}}",
      // A wrapper name with an escape, an empty wrapped object, and one that is broken.
      "{\"tr\\u0061ns\": {\n" + members + "}}",
      "{\"w\": {}}",
      "{\"w\": {\n\"a\": 1,\n\"b\": 2,\n}}",
      "{\"w\": {\n\"a\": 1,\n\"b\": 2\n}}}",
      "{\"w\": {\n\"a\": 1,\n\"b\": 2\n}",
      "{\"w\" {\n\"a\": 1,\n\"b\": 2\n}}",
      // Nesting just within the limit and just beyond it, counted from the document's root.
      deep(kMaxJsonDepth - 2),
      deep(kMaxJsonDepth - 1),
  };
  for (const std::string& text : cases) EXPECT_EQ(describe_reading_in_runs(text), describe_reading(text)) << text;
}

// A large text's encoding is checked in pieces on several cores: cut before any byte, it gives
// the first invalid byte a check from the front gives.
TEST(ImportJson, FindsTheFirstInvalidUtf8InPieces) {
  const std::string cases[] = {
      "{\"a\": \"\u00e9\u4e2d\U0001F600\", \"b\": \"ok\"}",
      "{\"a\": \"x\xC3\"}",
      "{\"a\": \"\xE4\xB8\", \"b\": \"\xFF\"}",
      "{\"a\": \"\x80\x80\x80\x80\x80\", \"b\": 1}",
      "{\"a\": \"\xC0\xAF\", \"b\": \"\xED\xA0\x80\"}",
      "{\"a\": \"\xF0\x9F\x98\x80\xF0\x9F\x98\"}",
      "{\"a\": \"\xF4\x90\x80\x80\"}",
      "{\"a\": 1}\xE2\x82",
  };
  for (const std::string& text : cases) {
    const std::string whole = describe_reading(text);
    const ImportRunSizes saved = import_run_sizes();
    import_run_sizes() = ImportRunSizes{0, 1, 1};
    const std::string in_pieces = describe_reading(text);
    import_run_sizes() = saved;
    EXPECT_EQ(in_pieces, whole) << text;
  }
}

// Only a NUL byte or a "\u0000" escape can give a NUL character, wherever the escape stands in
// the parts a large text is looked through in.
TEST(ImportJson, TellsWhetherATextMayGiveANulCharacter) {
  struct Case {
    std::string text;
    bool may_hold;
  };
  const Case cases[] = {
      {"", false},
      {R"({"a": "b"})", false},
      {R"({"a": "\u0001\u00001"})", true},
      {R"({"a\u0000": 1})", true},
      {R"({"a": "\\u0000"})", true},
      {R"({"a": "\u000", "b": "u0000", "c": "\U0000"})", false},
      {R"({"a": "\u00e9"})", false},
      {std::string("{\"a\": \"\0\"}", 10), true},
      {"\\u0000", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text_may_hold_nul(c.text), c.may_hold) << c.text;
    // In parts of every size, the escape starting, ending or cut in any one of them.
    for (std::size_t part = 1; part <= 8; ++part) {
      EXPECT_EQ(json_text_may_hold_nul(c.text, part), c.may_hold) << c.text << " in parts of " << part;
    }
  }
}

}  // namespace
}  // namespace lingrove
