#include "importers/readers/json_formats.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "importers/ordered_runs.h"
#include "importers/readers/reader_test_support.h"

namespace lingrove {
namespace {

using import_testing::describe;
using import_testing::run_reader;
using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  import_testing::ReaderFunction reader;
  const char* text;
  Lines expected;
};

TEST(ImportJsonFormats, ReadEachDialect) {
  const Case cases[] = {
      {"icu_v2 json: catalogue keys parse as MF2, others fall back to ICU", import_icu_v2,
       R"({"greeting": "Hello {$name}", "two words": "Hi {name}", "a = b": "v", "multi": "a\r\nb"})",
       {"en greeting:  | \"Hello \" $name", "en two words:  | \"Hi \" $name", "en a = b:  | \"v\"",
        "en multi:  | \"a\nb\""}},
      {"icu_v1 flattening", import_icu_v1_json,
       R"({"a": {"b": "x", "c": 1, "d": ["y"], "e": null, "$comment": "z", "@@x": {"f": "g"}}, "": {"h": "i"}})",
       {"en a.b:  | \"x\"", "en h:  | \"i\""}},
      {"next-intl markup", import_next_intl, R"({"t": "Say <b>hi</b>"})", {"en t:  | \"Say \" <b> \"hi\" </b>"}},
      {"icu_v1 keeps tags as text", import_icu_v1_json, R"({"t": "Say <b>hi</b>"})", {"en t:  | \"Say <b>hi</b>\""}},
      {"i18next plurals", import_i18next,
       R"({"apple": "x", "apple_one": "one apple", "apple_other": "{{count}} apples", "pear_one": "p",
           "fig_other": "figs", "kiwi_one": "k1", "kiwi_few": "kf", "_one": "u", "item_male": "m"})",
       {"en apple:  | {NUMBER($count): one => \"one apple\"; *other => $count \" apples\";}",
        "en pear_one:  | \"p\"", "en fig:  | {NUMBER($count): *other => \"figs\";}",
        "en kiwi:  | {NUMBER($count): one => \"k1\"; few => \"kf\";}", "en _one:  | \"u\"",
        "en item_male:  | \"m\""}},
      // One base's forms under different members of the root (a dotted name and a nested object),
      // stored where the first form stands, with the forms in order of appearance.
      {"i18next plural forms under several members", import_i18next,
       R"({"a.b_other": "x", "z": "m", "a": {"b_one": "y", "c_one": "c"}, "a.b_few": "f", "a.c_other": "cs"})",
       {"en a.b:  | {NUMBER($count): *other => \"x\"; one => \"y\"; few => \"f\";}", "en z:  | \"m\"",
        "en a.c:  | {NUMBER($count): one => \"c\"; *other => \"cs\";}"}},
      // Names and texts decoded from escapes outlive the document's values, which go first.
      {"i18next escapes", import_i18next,
       R"({"caf\u00e9_one": "one \"caf\u00e9\"", "caf\u00e9_other": "{{count}}\tcaf\u00e9s",
           "t\u00eate": {"ligne\n": "a\\b"}, "\u00e0": "\ud83d\ude00"})",
       {"en caf\u00e9:  | {NUMBER($count): one => \"one \"caf\u00e9\"\"; *other => $count \"\tcaf\u00e9s\";}",
        "en t\u00eate.ligne\n:  | \"a\\b\"", "en \u00e0:  | \"\U0001F600\""}},
      {"go-i18n map", import_go_i18n_json,
       R"({"$comment": "x", "a": {"other": "{{.Count}} cats", "one": "a cat"}, "b": {"other": "plain"},
           "c": {"translation": "T", "description": "D"}, "d": 5, "e": "str {{.Name}}"})",
       {"en a:  | {NUMBER($Count): one => \"a cat\"; *other => $Count \" cats\";}", "en b:  | \"plain\"",
        "en c: D | \"T\"", "en e:  | \"str \" $Name"}},
      {"go-i18n list", import_go_i18n_json,
       R"([{"id": 1, "ID": "skipped", "other": "x"}, {"ID": "k", "translation": "v"}, 3, {"id": "n"}])",
       {"en k:  | \"v\""}},
      {"vue", import_vue_i18n_json,
       R"({"a": "no apples | one apple | {count} apples", "b": "x | y", "c": "x|y", "d": "1 | 2 | 3 | 4",
           "e": "apple | "})",
       {"en a:  | {NUMBER($count): zero => \"no apples\"; one => \"one apple\"; *other => $count \" apples\";}",
        "en b:  | {NUMBER($count): one => \"x\"; *other => \"y\";}", "en c:  | \"x|y\"",
        "en d:  | \"1 | 2 | 3 | 4\"", "en e:  | {NUMBER($count): one => \"apple\"; *other => ;}"}},
      {"arb", import_flutter_arb,
       R"({"@@locale": "fr", "greeting": "Hi {name}", "@greeting": {"description": "Shown first"},
           "n": "{count, plural, one {# item} other {# items}}", "@n": {"placeholders": {}}, "s": "x",
           "@s": "not an object", "": "empty", "nested": {"a": "b"}})",
       {"fr greeting: Shown first | \"Hi \" $name",
        "fr n:  | {NUMBER($count): one => $count \" item\"; *other => $count \" items\";}",
        "fr s:  | \"x\"", "fr :  | \"empty\""}},
      {"resjson", import_resjson,
       R"({"greeting": "Hi {name}", "_greeting.comment": "C", "x": "y", "_x.comment": 5, "_other": "z",
           "nested": {"a": "b"}})",
       {"en greeting: C | \"Hi \" $name", "en x:  | \"y\""}},
      {"chrome", import_chrome_json,
       R"({"a": {"message": "Hi $USER$, $$5 or $5", "description": "D"}, "b": {"message": "$ x $"},
           "c": "string", "d": {"message": "x", "description": 3}})",
       {"en a: D | \"Hi \" $user \", $5 or $5\"", "en b:  | \"$ x $\"", "en d:  | \"x\""}},
      {"react-intl", import_react_intl_json,
       R"({"a": {"defaultMessage": "Hi {name}", "description": "D"}, "b": "flat", "c": {"description": "x"}})",
       {"en a: D | \"Hi \" $name"}},
      {"angular", import_angular_translate_json,
       R"({"a": {"b": "Hi {{name}}", "c": ["x"], "$comment": "no"}, "@@d": "kept", "e": "{{- raw}}"})",
       {"en a.b:  | \"Hi \" $name", "en @@d:  | \"kept\"", "en e:  | $raw"}},
      {"angular array top level", import_angular_translate_json, R"(["a"])", {}},
  };
  // Values no message can hold are named in one warning per file.
  const std::map<std::string_view, std::string_view> warned = {
      {"icu_v1 flattening", "2 values left out: no message can hold arrays, numbers or booleans ('a.c', 'a.d')"},
      {"go-i18n map", "1 value left out: no message can hold arrays, numbers or booleans ('d')"},
      {"angular", "1 value left out: no message can hold arrays, numbers or booleans ('a.c')"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto run = run_reader(test.reader, test.text);
    ASSERT_FALSE(run.error) << run.error->display();
    EXPECT_EQ(run.lines, test.expected);
    std::vector<std::string> messages;
    for (const Diagnostic& warning : run.warnings) messages.push_back(warning.message);
    const auto expected = warned.find(test.name);
    EXPECT_EQ(messages, expected == warned.end() ? Lines{} : Lines{std::string(expected->second)});
  }
}

// A large object's values that no message can hold are counted in parts of its members on several
// cores, and so are those of an object the root wraps: the warning names the first ones in the
// file and counts the rest, wherever the parts are cut.
TEST(ImportJsonFormats, NamesTheFirstUnheldValuesOfALargeFile) {
  std::string members;
  for (int i = 0; i < 70'000; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\": ";
    if (i == 5 || i == 20'000 || i == 50'000 || i == 69'999) {
      members += key + std::to_string(i) + ",";
    } else if (i == 30'000) {
      members += key + "{\"x\": true, \"y\": \"s\"},";
    } else {
      members += key + "\"v\",";
    }
  }
  members += "\"last\": [1]";
  const struct {
    const char* name;
    import_testing::ReaderFunction reader;
    std::string text;
    std::string warning;
  } cases[] = {
      {"i18next", import_i18next, "{" + members + "}",
       "6 values left out: no message can hold arrays, numbers or booleans ('k5', 'k20000', 'k30000.x' and 3 more)"},
      {"i18next wrapped", import_i18next, "{\"translation\": {" + members + "}}",
       "6 values left out: no message can hold arrays, numbers or booleans ('translation.k5', 'translation.k20000', "
       "'translation.k30000.x' and 3 more)"},
      {"next-intl wrapped twice", import_next_intl, "{\"a\": {\"b\": {" + members + "}}}",
       "6 values left out: no message can hold arrays, numbers or booleans ('a.b.k5', 'a.b.k20000', "
       "'a.b.k30000.x' and 3 more)"},
      // Only the root's own members count where nested objects are messages of their own.
      {"go-i18n", import_go_i18n_json, "{" + members + "}",
       "5 values left out: no message can hold arrays, numbers or booleans ('k5', 'k20000', 'k50000' and 2 more)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto run = run_reader(test.reader, test.text);
    ASSERT_FALSE(run.error) << run.error->display();
    std::vector<std::string> messages;
    for (const Diagnostic& warning : run.warnings) messages.push_back(warning.message);
    EXPECT_EQ(messages, Lines{test.warning});
  }
}

// The plural groups of one file choose on the same NUMBER($count); each is still a value of its
// own: rewriting one group's selector leaves every other as it was, read whole or in runs.
TEST(ImportJsonFormats, I18nextPluralGroupsAreEachTheirOwnValue) {
  const std::string text =
      R"({"a_one": "a1", "a_other": "as", "b_one": "b1", "b_other": "{{count}} bs", "c": "x", "d_other": "ds"})";
  for (const bool in_runs : {false, true}) {
    SCOPED_TRACE(in_runs ? "in runs" : "whole");
    const ImportRunSizes saved = import_run_sizes();
    if (in_runs) import_run_sizes() = ImportRunSizes{0, 1, 1};
    auto run = run_reader(import_i18next, text);
    import_run_sizes() = saved;
    ASSERT_FALSE(run.error) << run.error->display();
    LocaleSources& catalog = run.catalogs.begin()->second;
    Message* b = catalog.messages.find("b");
    ASSERT_NE(b, nullptr);
    Select& select = b->value->front().as<Select>();
    select.selector.as<FunctionCall>().args.front() = Expression(Variable{"n"});
    std::vector<std::string> lines;
    for (const auto& [key, message] : catalog.messages) lines.push_back(key + " " + describe(*message.value));
    EXPECT_EQ(lines, (Lines{"a {NUMBER($count): one => \"a1\"; *other => \"as\";}",
                            "b {NUMBER($n): one => \"b1\"; *other => $count \" bs\";}", "c \"x\"",
                            "d {NUMBER($count): *other => \"ds\";}"}));
  }
}

// Chrome placeholders: literal content is text, an argument a variable named after its
// placeholder; the header member our own writer adds is no message.
TEST(ImportJsonFormats, ChromePlaceholdersAndOurOwnHeader) {
  auto run = run_reader(import_chrome_json, R"json({
    "_comment": {"message": "", "description": "generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT"},
    "link": {"message": "Read $LINK_START$the $WHAT$ guide$Link_End$ by $user$ ($$$cost$)",
             "placeholders": {"link_start": {"content": "<a href=\"$2\">"}, "link_end": {"content": "</a>"},
                              "what": {"content": "$1"}, "cost": {"content": "$$3 or $4 $3"}}},
    "kept": {"message": "", "description": "a message of its own"},
    "_comment_x": {"message": "x"}
  })json");
  ASSERT_FALSE(run.error) << run.error->display();
  EXPECT_EQ(run.lines, (Lines{"en link:  | \"Read <a href=\"\" $link_start \"\">the \" $what \" guide</a> by \" $user "
                              "\" ($$3 or \" $arg4 \" \" $arg3 \")\"",
                              "en kept: a message of its own | ", "en _comment_x:  | \"x\""}));
  EXPECT_TRUE(run.warnings.empty());
}

TEST(ImportJsonFormats, PluralSelectorIsTheVariableItsFormsPrint) {
  auto variants = [](std::vector<std::pair<std::string, Pattern>> forms) {
    std::vector<Variant> out;
    for (auto& [key, value] : forms) {
      Variant variant;
      variant.key = VariantKey::identifier(key);
      variant.is_default = key == "other";
      variant.value = std::move(value);
      out.push_back(std::move(variant));
    }
    return out;
  };
  FunctionCall number;
  number.name = "NUMBER";
  number.args.emplace_back(Variable{"arg2"});
  const std::pair<std::vector<Variant>, std::string_view> cases[] = {
      {variants({{"one", {Text{"one"}}}, {"other", {Variable{"arg1"}, Text{" has "}, number}}}), "arg2"},
      {variants({{"one", {Variable{"name"}}}, {"other", {Variable{"name"}, Variable{"count"}}}}), "count"},
      {variants({{"one", {Variable{"x"}}}, {"other", {Variable{"y"}}}}), "y"},
      {variants({{"one", {Text{"a"}}}, {"other", {Text{"b"}}}}), "fallback"},
  };
  for (const auto& [forms, want] : cases) EXPECT_EQ(plural_form_variable(forms, "fallback"), want);
}

// Selects made one after another, on the same variable and on others, each choose on their own
// variable; rewriting one leaves the others as they were, on this thread and on another.
TEST(ImportJsonFormats, NumberSelectsAreEachTheirOwnValue) {
  const auto one_form = [](std::string_view text) {
    Variant variant;
    variant.key = VariantKey::identifier("other");
    variant.is_default = true;
    variant.value = Pattern{Text{std::string(text)}};
    return std::vector<Variant>{std::move(variant)};
  };
  std::vector<Pattern> made;
  for (const char* variable : {"count", "count", "n", "n", "count", "count"}) {
    made.push_back(number_select(variable, one_form(variable)));
  }
  std::thread([&] { made.push_back(number_select("count", one_form("there"))); }).join();
  // The fifth shares its call with the sixth and with the one the next select on "count" copies.
  made[4].front().as<Select>().selector.as<FunctionCall>().args.front() = Expression(Variable{"changed"});
  made.push_back(number_select("count", one_form("after")));
  std::vector<std::string> shown;
  for (const Pattern& pattern : made) shown.push_back(describe(pattern));
  EXPECT_EQ(shown, (Lines{"{NUMBER($count): *other => \"count\";}", "{NUMBER($count): *other => \"count\";}",
                          "{NUMBER($n): *other => \"n\";}", "{NUMBER($n): *other => \"n\";}",
                          "{NUMBER($changed): *other => \"count\";}", "{NUMBER($count): *other => \"count\";}",
                          "{NUMBER($count): *other => \"there\";}", "{NUMBER($count): *other => \"after\";}"}));
}

TEST(ImportJsonFormats, RepeatedMembersWarnAndKeepTheLaterValueInTheFirstPlace) {
  auto run = run_reader(import_i18next, "{\"a\": \"1\", \"b\": \"2\",\n  \"a\": \"3\"}");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en a:  | \"3\"", "en b:  | \"2\""}));
  ASSERT_EQ(run.warnings.size(), 1u);
  EXPECT_EQ(run.warnings[0].message,
            "member 'a' is repeated in one object at line 2, column 3; the later value is kept");
  EXPECT_EQ(run.warnings[0].line, 2u);
}

TEST(ImportJsonFormats, ErrorsAndInvalidLocales) {
  // Broken JSON fails every reader but icu_v2 with an invalid locale, which never reads it.
  for (auto reader : {import_icu_v1_json, import_next_intl, import_i18next, import_go_i18n_json, import_vue_i18n_json,
                      import_flutter_arb, import_resjson, import_chrome_json, import_react_intl_json,
                      import_angular_translate_json}) {
    auto run = run_reader(reader, "{\"a\": \"\\ud800\"}");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind(), CoreErrorKind::Json);
    EXPECT_EQ(run.error->text(), "unpaired surrogate in a \\u escape at line 1, column 14");
    EXPECT_TRUE(run_reader(reader, "{\"a\": \"b\"}", "not a locale!").catalogs.empty());
  }
  EXPECT_FALSE(run_reader(import_icu_v2, "{broken", "not a locale!").error);
  EXPECT_TRUE(run_reader(import_i18next, "[]").error);
  EXPECT_FALSE(run_reader(import_go_i18n_json, "\"x\"").error);
  EXPECT_FALSE(run_reader(import_chrome_json, "[]").error);
}

TEST(ImportJsonFormats, Mf2CatalogueDiagnosticsBecomeWarnings) {
  auto run = run_reader(import_icu_v2, "ok = fine\nbad = {$\n", "en", "in/messages.MF2");
  ASSERT_FALSE(run.error);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "en ok:  | \"fine\"");
  ASSERT_FALSE(run.warnings.empty());
  EXPECT_EQ(run.warnings[0].severity, Severity::Warning);
}

// One object of a million members reads in linear time (a rescan per member takes minutes).
TEST(ImportJsonFormats, LargeObjectIsLinear) {
  std::string text = "{";
  for (int i = 0; i < 1'000'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  text += "}";
  auto run = run_reader(import_resjson, text);
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines.size(), 1'000'000u);
}

// Companion members are found by name in objects of any size, before or after their message.
TEST(ImportJsonFormats, CompanionMembersOfALargeObject) {
  std::string arb = "{\"@m0\": {\"description\": \"first\"}";
  std::string resjson = "{\"_m0.comment\": \"first\"";
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    arb += ", \"m" + n + "\": \"text " + n + "\"";
    resjson += ", \"m" + n + "\": \"text " + n + "\"";
  }
  arb += ", \"@m49\": {\"description\": \"last\"}}";
  resjson += ", \"_m49.comment\": \"last\"}";
  const std::pair<import_testing::ReaderFunction, std::string> cases[] = {{import_flutter_arb, arb},
                                                                           {import_resjson, resjson}};
  for (const auto& [reader, text] : cases) {
    auto run = run_reader(reader, text);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.lines.size(), 50u);
    EXPECT_EQ(run.lines[0], "en m0: first | \"text 0\"");
    EXPECT_EQ(run.lines[1], "en m1:  | \"text 1\"");
    EXPECT_EQ(run.lines[49], "en m49: last | \"text 49\"");
  }
  // A metadata member given twice, right after its message and again later: the later one is
  // kept, in the first one's place.
  auto repeated = run_reader(import_flutter_arb,
                             R"({"a": "x", "@a": {"description": "one"}, "b": "y", "@a": {"description": "two"}})");
  ASSERT_FALSE(repeated.error);
  EXPECT_EQ(repeated.lines, (Lines{"en a: two | \"x\"", "en b:  | \"y\""}));
  EXPECT_EQ(repeated.warnings.size(), 1u);
}

}  // namespace
}  // namespace lingrove
