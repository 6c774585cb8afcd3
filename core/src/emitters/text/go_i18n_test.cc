#include "emitters/text/go_i18n.h"

#include <gtest/gtest.h>

#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

TEST(GoI18nMessage, PluralFieldsAndFallbacks) {
  const TargetConfig t = target(TargetFormat::GoI18nJson);
  std::vector<Diagnostic> diagnostics;
  FlatEntry e = entry("n");
  e.pattern = Pattern{select(var_expr("c"), {variant("0", {text("none")}), variant("1", {text("single")}),
                                             variant("one", {var("c"), text(" file")}),
                                             default_variant("other", {var("c"), text(" files")})})};
  GoI18nMessage m = to_go_i18n_message(e, t, "en", diagnostics);
  EXPECT_EQ(m.forms[0], "none");
  EXPECT_EQ(m.forms[1], "{{.c}} file");
  EXPECT_EQ(m.other, "{{.c}} files");
  EXPECT_EQ(summaries(diagnostics),
            (std::vector<std::string>{"W008 n: exact numeric selector '[1]' in 'n' is not natively supported by Go "
                                      "go-i18n (.json)"}));

  // Without an other variant, other is the default variant's text.
  e.pattern = Pattern{select(var_expr("c"), {default_variant("one", {text("one")}), variant("few", {text("few")})})};
  m = to_go_i18n_message(e, t, "pl", diagnostics);
  EXPECT_EQ(m.forms[1], "one");
  EXPECT_EQ(m.forms[3], "few");
  EXPECT_EQ(m.other, "one");

  diagnostics.clear();
  e.pattern = Pattern{text("Hi "), select(var_expr("g"), {variant("male", {text("he")}), variant("female", {text("she")}),
                                                          default_variant("other", {text("they")})})};
  m = to_go_i18n_message(e, t, "en", diagnostics);
  EXPECT_EQ(m.other, "Hi they");
  EXPECT_FALSE(m.forms[1]);
  EXPECT_EQ(summaries(diagnostics).size(), 1u);
}

// A plural form is the text around the select with the variant's in between: literals as they
// are, markup left out, a select or match nested in the variant reduced to its default with its
// warning, in the order the elements come.
TEST(GoI18nMessage, FormsHoldTheTextAroundAndNestedSelections) {
  const TargetConfig t = target(TargetFormat::GoI18nJson);
  std::vector<Diagnostic> diagnostics;
  FlatEntry e = entry("n");
  e.pattern = Pattern{
      text("A "), StringLiteral{"lit"}, markup("b", MarkupKind::Open),
      select(var_expr("c"),
             {variant("one", {var("c"), text(" "), select(var_expr("g"), {variant("male", {text("he")}),
                                                                          default_variant("other", {text("they")})})}),
              default_variant("other", {call_el("NUMBER", {var_expr("c")}), text(" "),
                                        match({var_expr("g")}, {match_variant({"male"}, {text("him")}),
                                                                match_variant({"*"}, {text("them")}, true)})})}),
      markup("b", MarkupKind::Close), NumberLiteral{"42"}, text(".")};
  const GoI18nMessage m = to_go_i18n_message(e, t, "en", diagnostics);
  EXPECT_EQ(m.forms[1], "A lit{{.c}} they42.");
  EXPECT_EQ(m.other, "A lit{{.c}} them42.");
  const std::vector<std::string> got = summaries(diagnostics);
  const std::string go = "Go go-i18n (.json)";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "W009 n: nested or inline select expression in 'n' cannot be represented in " + go +
                         "; using default variant",
                     "W010 n: function 'NUMBER(...)' in 'n' is not natively supported by " + go +
                         "; emitting Go template placeholder",
                     "W015 n: multi-selector '.match' expression in 'n' is not supported natively by " + go +
                         "; using fallback variant"}));
}

TEST(GoI18nMessage, LiteralBracesCannotOpenATemplateAction) {
  const TargetConfig t = target(TargetFormat::GoI18nJson);
  std::vector<Diagnostic> diagnostics;
  FlatEntry e = entry("b");
  e.pattern = Pattern{text("{{x}} and {"), var("n"), text("} {y}")};
  EXPECT_EQ(to_go_i18n_message(e, t, "en", diagnostics).other,
            "{{\"{\"}}{x}} and {{\"{\"}}{{.n}}} {y}");
}

// A template field is an identifier: other names are renamed, with one warning per name, and a
// renamed name never takes the name of another variable of the message.
TEST(GoI18nMessage, VariableNamesBecomeTemplateFields) {
  const TargetConfig t = target(TargetFormat::GoI18nToml);
  struct Case {
    const char* name;
    Pattern pattern;
    std::string other;
    std::vector<std::string> renamed;  // "from>to"
  };
  const Case cases[] = {
      {"Dash", {text("Hi "), var("first-name"), text(" "), var("first-name")}, "Hi {{.first_name}} {{.first_name}}",
       {"first-name>first_name"}},
      {"TakenName", {var("first-name"), var("first_name"), var("last.name")},
       "{{.first_name_2}}{{.first_name}}{{.last_name}}", {"first-name>first_name_2", "last.name>last_name"}},
      {"LeadingDigit", {var("2nd")}, "{{._2nd}}", {"2nd>_2nd"}},
      {"Letters", {var("gr\xC3\xB6\xC3\x9F" "e"), var("x_1")}, "{{.gr\xC3\xB6\xC3\x9F" "e}}{{.x_1}}", {}},
      {"Symbol", {var("a\xE2\x82\xAC" "b")}, "{{.a_b}}", {"a\xE2\x82\xAC" "b>a_b"}},
      {"CallOperand", {call_el("NUMBER", {var_expr("item-count")})}, "{{.item_count}}", {"item-count>item_count"}},
      {"InSelect",
       {select(var_expr("n-1"), {variant("one", {var("n-1"), text(" file")}), default_variant("other", {var("n-1")})})},
       "{{.n_1}}", {"n-1>n_1"}},
  };
  for (const Case& c : cases) {
    FlatEntry e = entry("k");
    e.pattern = c.pattern;
    std::vector<Diagnostic> diagnostics;
    const GoI18nMessage m = to_go_i18n_message(e, t, "en", diagnostics);
    EXPECT_EQ(m.other, c.other) << c.name;
    std::vector<std::string> want;
    for (const std::string& pair : c.renamed) {
      const std::size_t at = pair.find('>');
      want.push_back("W010 k: variable '" + pair.substr(0, at) +
                     "' in 'k' contains characters unsupported by Go go-i18n (.toml); sanitized to '" +
                     pair.substr(at + 1) + "'");
    }
    std::vector<std::string> got;
    for (const std::string& w : summaries(diagnostics)) {
      if (w.find("sanitized") != std::string::npos) got.push_back(w);
    }
    EXPECT_EQ(got, want) << c.name;
    if (!diagnostics.empty()) {
      EXPECT_EQ(diagnostics.front().line, e.line) << c.name;
    }
  }
}

TEST(EmitGoI18n, JsonAndTomlDocuments) {
  const CompiledProject p = project(
      "en", {locale("en", {message("greeting", Pattern{text("Hello "), var("name")}, {}, "  Shown first  "),
                           message("crlf", Pattern{text("a\r\nb")}), message("quote", Pattern{text("say \"hi\"")}),
                           message("app", std::nullopt, {{"title", Pattern{text("T")}}})}),
             locale("de", {message("$comment", Pattern{text("replaces the header")})})});
  TargetConfig t = target(TargetFormat::GoI18nJson);
  Result<TargetOutput> json = emit_go_i18n(p, t, GoI18nFlavour::Json);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->files[0].path, std::filesystem::path("active.en.json"));
  EXPECT_EQ(normalized(json->files[0].contents),
            "{\n"
            "  \"$comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\",\n"
            "  \"greeting\": {\n    \"description\": \"Shown first\",\n    \"other\": \"Hello {{.name}}\"\n  },\n"
            "  \"crlf\": {\n    \"other\": \"a\\r\\nb\"\n  },\n"
            "  \"quote\": {\n    \"other\": \"say \\\"hi\\\"\"\n  },\n"
            "  \"app.title\": {\n    \"other\": \"T\"\n  }\n"
            "}\n");
  EXPECT_EQ(json->files[1].contents, "{\n  \"$comment\": {\n    \"other\": \"replaces the header\"\n  }\n}\n");

  t.format = TargetFormat::GoI18nToml;
  t.include_comments = false;
  Result<TargetOutput> toml = emit_go_i18n(p, t, GoI18nFlavour::Toml);
  ASSERT_TRUE(toml.ok());
  EXPECT_EQ(toml->files[0].path, std::filesystem::path("active.en.toml"));
  EXPECT_EQ(normalized(toml->files[0].contents),
            "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\n"
            "[greeting]\nother = \"Hello {{.name}}\"\n\n"
            "[crlf]\nother = \"\"\"\na\\r\nb\"\"\"\n\n"
            "[quote]\nother = 'say \"hi\"'\n\n"
            "[\"app.title\"]\nother = \"T\"\n");
  EXPECT_EQ(normalized(emit_go_i18n(project("en", {locale("en", {})}), t, GoI18nFlavour::Toml)->files[0].contents),
            "# generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\n\n");
}

// TOML holds only UTF-8: a key, text, comment or plural form that is not fails the locale's TOML
// document with the writer's message; well-formed multi-byte text next to it passes.
TEST(EmitGoI18n, TomlRefusesWhatIsNotUtf8) {
  const Pattern plural{select(var_expr("n"), {variant("one", {text("one\xC3")}), default_variant("other", {text("x")})})};
  struct Case {
    std::string_view name;
    Message message;
    bool fails;
  };
  const Case cases[] = {
      {"Text", message("k", Pattern{text("bad \xFF")}), true},
      {"Key", message("k\xC3", Pattern{text("fine")}), true},
      {"Comment", message("k", Pattern{text("fine")}, {}, "note \xE2\x82"), true},
      {"Form", message("k", plural), true},
      {"Attribute", message("k", std::nullopt, {{"t\xFF", Pattern{text("fine")}}}), true},
      {"WellFormed", message("k\xC3\xA9", Pattern{text("\xE2\x82\xAC \xF0\x9F\x98\x80")}, {}, "\xC3\xA9"), false},
  };
  for (const Case& c : cases) {
    const CompiledProject p = project("en", {locale("en", {message("first", Pattern{text("ok")}), c.message})});
    const Result<TargetOutput> toml = emit_go_i18n(p, target(TargetFormat::GoI18nToml), GoI18nFlavour::Toml);
    EXPECT_EQ(!toml.ok(), c.fails) << c.name;
    if (!toml.ok()) {
      EXPECT_EQ(toml.error().text(), "go-i18n TOML error: string contains invalid UTF-8 characters") << c.name;
    }
    EXPECT_TRUE(emit_go_i18n(p, target(TargetFormat::GoI18nJson), GoI18nFlavour::Json).ok()) << c.name;
  }
}

}  // namespace
}  // namespace lingrove
