#include "emitters/text/yaml.h"

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

TEST(YamlKey, PlainOnlyForIdentifiersReadAsStrings) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"_x", "_x"},           {"x-1", "x-1"},       {"y", "y"},           {"n", "n"},
      {"no", "\"no\""},       {"Yes", "\"Yes\""},   {"true", "\"true\""}, {"NULL", "\"NULL\""},
      {"~", "\"~\""},         {"Off", "\"Off\""},   {"1st", "\"1st\""},   {"a b", "\"a b\""},
      {"a.b", "\"a.b\""},     {"ménu", "\"ménu\""}, {"", "\"\""},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(yaml_key(key), want) << key;
}

TEST(YamlDoubleQuoted, EscapesWhatYamlCannotHoldRaw) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"t\tn\nq\"b\\r\r", "\"t\\tn\\nq\\\"b\\\\r\\r\""},
      // Psych rejects these raw; NEL, LS and PS would read as line breaks.
      {std::string_view("f\x0C z\0 d\x7F", 8), "\"f\\u000C z\\u0000 d\\u007F\""},
      {"c1\xC2\x80 nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 \xEF\xBF\xBE",
       "\"c1\\u0080 nel\\u0085 ls\\u2028 ps\\u2029 \\uFFFE\""},
      {"ü 日本 \xF0\x9F\x98\x80 %{x} {y}", "\"ü 日本 \xF0\x9F\x98\x80 %{x} {y}\""},
      {"", "\"\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(yaml_double_quoted(text), want);
  // The same amid plain text longer than the scanner's blocks, at every offset.
  for (std::size_t before = 0; before < 20; ++before) {
    const std::string lead(before, 'x');
    const std::string tail = "and some plain text after it";
    for (const auto& [text, want] : cases) {
      const std::string_view inner = want.substr(1, want.size() - 2);
      EXPECT_EQ(yaml_double_quoted(lead + std::string(text) + tail), "\"" + lead + std::string(inner) + tail + "\"")
          << before << " " << text;
    }
  }
}

// Ruby i18n interpolates %{name} for word characters only; the YAML flavour keeps every name.
TEST(EmitYaml, RubyVariableNamesAreWordCharacters) {
  const CompiledProject p = project(
      "en", {locale("en", {message("k", Pattern{text("Hi "), var("first-name"), text(" "), var("first_name"), text(" "),
                                                var("gr\xC3\xB6\xC3\x9F" "e"), text(" "), var("first-name")}),
                           message("n", Pattern{select(var_expr("item-count"),
                                                       {variant("one", {var("item-count"), text(" item")}),
                                                        default_variant("other", {var("item-count"), text(" items")})})}),
                           message("ok", Pattern{var("x_1"), var("X2")})})});
  TargetConfig t = target(TargetFormat::RubyI18n);
  const TargetOutput ruby = emit_yaml(p, t, true);
  EXPECT_NE(ruby.files[0].contents.find("\n  k: \"Hi %{first_name_2} %{first_name} %{gr__e} %{first_name_2}\"\n"
                                        "  n:\n    one: \"%{item_count} item\"\n    other: \"%{item_count} items\"\n"
                                        "  ok: \"%{x_1}%{X2}\"\n"),
            std::string::npos)
      << ruby.files[0].contents;
  const std::string w = "contains characters unsupported by Ruby i18n (.yml); sanitized to ";
  EXPECT_EQ(summaries(ruby.diagnostics),
            (std::vector<std::string>{"W010 k: variable 'first-name' in 'k' " + w + "'first_name_2'",
                                      "W010 k: variable 'gr\xC3\xB6\xC3\x9F" "e' in 'k' " + w + "'gr__e'",
                                      "W010 n: variable 'item-count' in 'n' " + w + "'item_count'"}));

  t.format = TargetFormat::Yaml;
  const TargetOutput yaml = emit_yaml(p, t, false);
  EXPECT_NE(yaml.files[0].contents.find("k: \"Hi {first-name} {first_name} {gr\xC3\xB6\xC3\x9F" "e} {first-name}\""),
            std::string::npos);
  EXPECT_TRUE(yaml.diagnostics.empty());
}

TEST(EmitYaml, KeyTreePluralsAndFlavours) {
  const CompiledProject p = project(
      "en", {locale("en", {message("menu.open", Pattern{text("Open")}),
                           message("menu.close", Pattern{text("Close")}, {}, "  Closes\r\n\r\n  the menu \r"),
                           message("a", Pattern{text("A")}), message("a.b", Pattern{text("AB")}),
                           message("dialog", std::nullopt, {{"title", Pattern{text("T")}}}),
                           message("n", Pattern{select(var_expr("c"),
                                                       {variant("0", {text("none")}), variant("1", {text("1")}),
                                                        variant("2", {text("two")}), variant("one", {var("c")}),
                                                        default_variant("other", {var("c"), text(" files")})})}),
                           message("g", Pattern{select(var_expr("g"), {variant("male", {text("he")}),
                                                                       default_variant("other", {text("they")})})})}),
             locale("no", {})});
  TargetConfig t = target(TargetFormat::Yaml);
  const TargetOutput yaml = emit_yaml(p, t, false);
  ASSERT_EQ(yaml.files.size(), 2u);
  const std::string head = "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n";
  const std::string body =
      "menu:\n"
      "  open: \"Open\"\n"
      "  # Closes\n  #\n  # the menu\n"
      "  close: \"Close\"\n"
      "a: \"A\"\n"
      "\"a.b\": \"AB\"\n"
      "dialog:\n"
      "  title: \"T\"\n"
      "n:\n"
      "  zero: \"none\"\n"
      "  one: \"{c}\"\n"
      "  \"2\": \"two\"\n"
      "  other: \"{c} files\"\n"
      "g: \"they\"\n";
  EXPECT_EQ(normalized(yaml.files[0].contents), head + "\n" + body);
  EXPECT_EQ(normalized(yaml.files[1].contents), head);
  EXPECT_EQ(summaries(yaml.diagnostics).back(),
            "W007 g: non-plural selector on 'g' flattened to default variant for YAML (.yaml/.yml)");

  t.format = TargetFormat::RubyI18n;
  const TargetOutput ruby = emit_yaml(p, t, true);
  EXPECT_EQ(ruby.files[1].path, std::filesystem::path("no.yml"));
  EXPECT_EQ(normalized(ruby.files[1].contents), head + "\n\"no\":\n");
  EXPECT_NE(ruby.files[0].contents.find("\nen:\n  menu:\n    open: \"Open\"\n"), std::string::npos);
  EXPECT_NE(ruby.files[0].contents.find("\n    one: \"%{c}\"\n"), std::string::npos);

  t.format = TargetFormat::NetteNeon;
  const Result<TargetOutput> neon = emit_target(p, t);
  ASSERT_TRUE(neon.ok());
  EXPECT_EQ(neon->files[0].path, std::filesystem::path("en.neon"));
  EXPECT_EQ(normalized(neon->files[0].contents), head + "\n" + body);
  EXPECT_EQ(summaries(neon->diagnostics).back(),
            "W007 g: non-plural selector on 'g' flattened to default variant for Nette NEON (.neon)");
}

// Keys of one map that come apart in the locale are written together, each map where its first
// key came; a key met again (an attribute's key that is also a message) keeps its first place and
// takes the later text and comment. Ruby nests the same tree one level down.
TEST(EmitYaml, InterleavedMapsAndRepeatedKeys) {
  const CompiledProject p = project(
      "en", {locale("en", {message("menu.open", Pattern{text("Open")}), message("x", Pattern{text("X")}),
                           message("menu.close", Pattern{text("Close")}, {}, "Closes it"),
                           message("menu.sub.a", Pattern{text("A")}), message("y.z", Pattern{text("Z")}),
                           message("menu.sub.b", Pattern{text("B")}),
                           message("d", Pattern{text("D")}, {{"t", Pattern{text("T1")}}}, "First"),
                           message("e", Pattern{text("E")}), message("d.t", Pattern{text("T2")}, {}, "Second")})});
  const std::string head = "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\n";
  const std::vector<std::string> lines = {
      "menu:",          "  open: \"Open\"", "  # Closes it",  "  close: \"Close\"", "  sub:",
      "    a: \"A\"",    "    b: \"B\"",    "x: \"X\"",       "y:",                 "  z: \"Z\"",
      "# First",        "d: \"D\"",        "# Second",       "\"d.t\": \"T2\"",     "e: \"E\""};
  std::string yaml;
  std::string ruby = "en:\n";
  for (const std::string& line : lines) {
    yaml += line + "\n";
    ruby += "  " + line + "\n";
  }
  EXPECT_EQ(normalized(emit_yaml(p, target(TargetFormat::Yaml), false).files[0].contents), head + yaml);
  EXPECT_EQ(normalized(emit_yaml(p, target(TargetFormat::RubyI18n), true).files[0].contents), head + ruby);
}

}  // namespace
}  // namespace lingrove
