#include "emitters/web/vue_i18n.h"

#include <gtest/gtest.h>

#include "emitters/web/web_test_support.h"
#include "emitters/text/yaml.h"

namespace lingrove {
namespace {

using namespace web_test;

// The value of the only message, as the YAML file writes it.
std::string yaml_value(const Emitted& e) {
  const std::string file = e.file("en.yaml");
  const std::size_t at = file.find("k: ");
  return at == std::string::npos ? file : file.substr(at + 3, file.size() - at - 4);
}

TEST(VueI18n, PluralSlotsInZeroOneOtherOrder) {
  struct Case {
    std::vector<Variant> variants;
    std::string want;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {{variant("one", {text("One item")}), default_variant("other", {var("count"), text(" items")})},
       "\"One item | {count} items\"", 0},
      {{variant("zero", {text("No items")}), variant("one", {text("One item")}), default_variant("other", {text("many")})},
       "\"No items | One item | many\"", 0},
      {{variant("0", {text("None")}), default_variant("other", {text("some")})}, "\"None | some | some\"", 0},
      {{default_variant("other", {text("only")})}, "\"only\"", 0},
      {{variant("one", {text("1")}), variant("few", {text("f")}), variant("many", {text("m")}),
        default_variant("other", {text("o")})},
       "\"1 | o\"", 2},
      {{variant("1", {text("exactly")}), default_variant("other", {text("o")})}, "\"o\"", 1},
      {{variant("one", {text("a|b")}), default_variant("other", {text("c")})}, "\"a{'|'}b | c\"", 0},
  };
  for (const Case& c : cases) {
    const Emitted e = emit_format(TargetFormat::VueI18nYaml, english({message("k", plural("n", c.variants))}));
    EXPECT_EQ(yaml_value(e), c.want);
    EXPECT_EQ(e.warnings.size(), c.warnings) << c.want;
  }
}

TEST(VueI18n, SyntaxCharactersOfPlainTextBecomeLiteralInterpolations) {
  const Emitted e = emit_format(TargetFormat::VueI18nJson,
                                english({message("k", Pattern{text("mail a@b.c {x} y|z "), var("n")})}));
  EXPECT_NE(e.file("en.json").find("\"k\": \"mail a{'@'}b.c {'{'}x{'}'} y{'|'}z {n}\""), std::string::npos)
      << e.file("en.json");
}

// A backslash that the message compiler would read as the start of an escape is written as a
// literal interpolation; any other stays as it is.
TEST(VueI18n, BackslashesBeforeSyntaxBecomeLiteralInterpolations) {
  // The value as the file holds it: between quotes, each backslash escaped.
  const auto quoted = [](std::string_view value) {
    std::string out = "\"";
    for (char c : value) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
  };
  struct Case {
    Pattern pattern;
    std::string value;
  };
  const std::vector<Case> cases = {
      {{text("\\"), PatternElement{StringLiteral{"{"}}, text(" x "), var("b")}, R"({'\\'}{'{'} x {b})"},
      {{text("a\\"), var("b")}, R"(a{'\\'}{b})"},
      {{text("\\@ \\} \\|")}, R"({'\\'}{'@'} {'\\'}{'}'} {'\\'}{'|'})"},
      {{text("a\\\\n")}, R"(a{'\\'}\n)"},
      {{text("C:\\dir\\n end\\")}, R"(C:\dir\n end\)"},
  };
  for (const Case& c : cases) {
    for (const TargetFormat format : {TargetFormat::VueI18nJson, TargetFormat::VueI18nYaml}) {
      const Emitted e = emit_format(format, english({message("k", c.pattern)}));
      const std::string file = format == TargetFormat::VueI18nJson ? e.file("en.json") : e.file("en.yaml");
      EXPECT_NE(file.find(quoted(c.value)), std::string::npos) << c.value << "\n" << file;
    }
  }
  // In a plural form too.
  const Emitted e = emit_format(
      TargetFormat::VueI18nJson,
      english({message("k", plural("n", {variant("one", {text("1\\")}), default_variant("other", {text("\\|")})}))}));
  EXPECT_NE(e.file("en.json").find(quoted(R"(1\ | {'\\'}{'|'})")), std::string::npos) << e.file("en.json");
}

TEST(VueI18n, NonPluralSelectsWarnAndTakeTheDefault) {
  const Emitted e = emit_format(
      TargetFormat::VueI18nYaml,
      english({message("k", plural("g", {variant("male", {text("he")}), variant("female", {text("she")}),
                                         default_variant("other", {text("they")})}))}));
  EXPECT_EQ(yaml_value(e), "\"they\"");
  EXPECT_EQ(e.warnings, (std::vector<std::string>{"W007 k: non-plural select expression in 'k' is not natively "
                                                  "supported by Vue I18n (.yaml); emitting default variant"}));
}

TEST(VueI18n, PlaceholderNamesTheCompilerRejectsAreSanitised) {
  const Emitted e = emit_format(TargetFormat::VueI18nYaml, english({message("k", Pattern{var("last.name"), var("a-b")})}));
  EXPECT_EQ(yaml_value(e), "\"{last_name}{a-b}\"");
  EXPECT_EQ(e.warnings, (std::vector<std::string>{"W010 k: variable 'last.name' in 'k' contains characters unsupported "
                                                  "by Vue I18n (.yaml); sanitized to 'last_name'"}));
}

TEST(VueI18nYaml, KeysQuotedWhenYamlWouldReadThemAsSomethingElse) {
  std::vector<Message> messages;
  for (const char* key : {"yes", "On", "inf", "NaN", "y", "my-key", "_x", "1st", "a.b", "gr\xc3\xb6\xc3\x9f" "e", ""}) {
    messages.push_back(message(key, Pattern{text("v")}));
  }
  messages.push_back(message("a", Pattern{text("v")}));
  const Emitted e = emit_format(TargetFormat::VueI18nYaml, english(std::move(messages)));
  EXPECT_EQ(e.file("en.yaml"),
            "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\n\"yes\": \"v\"\n\"On\": \"v\"\n"
            "\"inf\": \"v\"\n\"NaN\": \"v\"\ny: \"v\"\nmy-key: \"v\"\n_x: \"v\"\n\"1st\": \"v\"\n\"a.b\": \"v\"\n"
            "\"gr\xc3\xb6\xc3\x9f" "e\": \"v\"\n\"\": \"v\"\na: \"v\"\n");
}

TEST(VueI18nYaml, ScalarEscapesControlsDelAndC1) {
  std::string out;
  append_yaml_double_quoted(out, "\t\"\\\x07\x1b\x7f\xc2\x85\xc2\xa0\xc3\xa9\xe2\x82\xac\r\n");
  EXPECT_EQ(out, "\"\\t\\\"\\\\\\u0007\\u001B\\u007F\\u0085\xc2\xa0\xc3\xa9\xe2\x82\xac\\r\\n\"");
}

TEST(VueI18nYaml, CommentsAboveTheirKeysSplitAtEveryLineBreak) {
  const auto messages = [] {
    return std::vector<Message>{
        message("menu.file", Pattern{text("File")}, {}, "  First line  \n\n  second\r\nthird\rstill # a comment"),
        message("menu.edit", Pattern{text("Edit")}, {}, "   ")};
  };
  EXPECT_EQ(emit_format(TargetFormat::VueI18nYaml, english(messages()), true).file("en.yaml"),
            "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\nmenu:\n  # First line\n  # second\n"
            "  # third\n  # still # a comment\n  file: \"File\"\n  edit: \"Edit\"\n");
  EXPECT_EQ(emit_format(TargetFormat::VueI18nYaml, english(messages()), false).file("en.yaml"),
            "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\nmenu:\n  file: \"File\"\n"
            "  edit: \"Edit\"\n");
  EXPECT_EQ(emit_format(TargetFormat::VueI18nJson, english(messages()), true).file("en.json"),
            "{\n  \"$comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\",\n  \"menu\": {\n"
            "    \"file\": \"File\",\n    \"edit\": \"Edit\"\n  }\n}\n");
}

TEST(VueI18nYaml, EmptyLocaleIsTheHeaderAlone) {
  const Emitted e = emit_format(TargetFormat::VueI18nYaml, english({}));
  EXPECT_EQ(e.file("en.yaml"), "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n");
}

}  // namespace
}  // namespace lingrove
