#include "emitters/shared.h"

#include <gtest/gtest.h>

#include "emitters/references.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

TEST(AttributeSeparator, UnderscoreForIdentifierFormatsNoneForFluentAndRust) {
  const std::pair<TargetFormat, std::string_view> cases[] = {
      {TargetFormat::WindowsRc, "_"},   {TargetFormat::AndroidXml, "_"}, {TargetFormat::FlutterArb, "_"},
      {TargetFormat::ComposeResources, "_"}, {TargetFormat::ChromeJson, "_"}, {TargetFormat::Csv, "."},
      {TargetFormat::IcuV1, "."},       {TargetFormat::NetteNeon, "."},  {TargetFormat::Fluent, ""},
      {TargetFormat::RustKeys, ""},
  };
  for (const auto& [format, separator] : cases) EXPECT_EQ(attribute_separator(format), separator);
}

TEST(WarnMissingTranslations, OnePerMissingMessageInSourceOrder) {
  const CompiledProject p = project(
      "en", {locale("en", {message("hello", Pattern{text("Hi")}), message("bye", Pattern{text("Bye")})}),
             locale("de", {message("hello", Pattern{text("Hallo")})}), locale("fr", {}),
             locale("it", {message("hello", std::nullopt, {{"title", Pattern{text("t")}}}),
                           message("bye", Pattern{})})});
  std::vector<Diagnostic> diagnostics;
  warn_missing_translations(p, target(TargetFormat::Csv), diagnostics);
  ASSERT_EQ(summaries(diagnostics),
            (std::vector<std::string>{
                "W013 bye: message 'bye' exists in source locale 'en' but is missing in 'de'",
                "W013 hello: message 'hello' exists in source locale 'en' but is missing in 'fr'",
                "W013 bye: message 'bye' exists in source locale 'en' but is missing in 'fr'",
            }));
  EXPECT_EQ(diagnostics[0].locale, "de");
  EXPECT_EQ(diagnostics[0].target_id, "out");
  EXPECT_EQ(diagnostics[0].target_format, TargetFormat::Csv);
  EXPECT_FALSE(diagnostics[0].file.has_value());
  EXPECT_FALSE(diagnostics[0].line.has_value());

  // A source locale that was not compiled gives nothing.
  const CompiledProject orphan = project("pt", {locale("de", {}), locale("fr", {})});
  diagnostics.clear();
  warn_missing_translations(orphan, target(TargetFormat::Csv), diagnostics);
  EXPECT_TRUE(diagnostics.empty());
}

TEST(InlineFluentTerms, OneWarningPerTermExceptForFluent) {
  const CompiledProject p = project("en", {locale("en", {}, {term("brand", Pattern{text("Acme")})}),
                                           locale("de", {}, {term("brand", Pattern{text("Acme")}),
                                                             term("short", Pattern{text("A")})})});
  std::vector<Diagnostic> diagnostics;
  inline_fluent_terms(p, target(TargetFormat::WindowsRc), diagnostics);
  ASSERT_EQ(summaries(diagnostics),
            (std::vector<std::string>{
                "W001 -brand: standalone Fluent term '-brand' is not natively supported by Windows RC (.rc); "
                "term references are statically inlined",
                "W001 -brand: standalone Fluent term '-brand' is not natively supported by Windows RC (.rc); "
                "term references are statically inlined",
                "W001 -short: standalone Fluent term '-short' is not natively supported by Windows RC (.rc); "
                "term references are statically inlined",
            }));
  EXPECT_EQ(diagnostics[2].locale, "de");
  EXPECT_EQ(diagnostics[2].file, std::filesystem::path("de.ftl"));
  EXPECT_EQ(diagnostics[2].line, 2u);

  diagnostics.clear();
  inline_fluent_terms(p, target(TargetFormat::Fluent), diagnostics);
  EXPECT_TRUE(diagnostics.empty());
}

TEST(FlattenFluentAttributes, KeysEntriesAndWarningsPerSeparator) {
  const LocaleSources sources =
      locale("en", {message("greeting", Pattern{text("Hello")}, {{"title", Pattern{text("Hi")}}}, "shown on top"),
                    message("login", std::nullopt, {{"placeholder", Pattern{text("Name")}}}, "form"),
                    message("nothing", std::nullopt)});
  struct Case {
    TargetFormat format;
    std::string title_key;
    bool warns;
  };
  for (const Case& c : {Case{TargetFormat::WindowsRc, "greeting_title", true}, Case{TargetFormat::Csv, "greeting.title", true},
                        Case{TargetFormat::Fluent, "greetingtitle", false},
                        Case{TargetFormat::RustKeys, "greetingtitle", false}}) {
    std::vector<Diagnostic> diagnostics;
    const TargetConfig t = target(c.format);
    const std::vector<FlatEntry> entries =
        flatten_fluent_attributes(sources, t, attribute_separator(c.format), diagnostics);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "greeting");
    EXPECT_FALSE(entries[0].is_attribute);
    EXPECT_EQ(entries[0].comment, "shown on top");
    EXPECT_EQ(entries[1].key, c.title_key);
    EXPECT_TRUE(entries[1].is_attribute);
    EXPECT_EQ(entries[1].comment, "shown on top");
    EXPECT_EQ(entries[1].pattern, Pattern{text("Hi")});
    EXPECT_EQ(entries[1].line, 1u);
    // A message with only attributes gives only attribute entries, carrying its comment.
    EXPECT_TRUE(entries[2].key.starts_with("login"));
    EXPECT_TRUE(entries[2].is_attribute);
    EXPECT_EQ(entries[2].comment, "form");
    if (!c.warns) {
      EXPECT_TRUE(diagnostics.empty());
      continue;
    }
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code, DiagnosticCode::FlattenedAttribute);
    EXPECT_EQ(diagnostics[0].message_id, "greeting");
    EXPECT_EQ(diagnostics[0].line, 1u);
    EXPECT_EQ(diagnostics[0].locale, "en");
  }
  std::vector<Diagnostic> diagnostics;
  flatten_fluent_attributes(sources, target(TargetFormat::WindowsRc), "_", diagnostics);
  EXPECT_EQ(diagnostics[0].message,
            "Fluent attribute 'greeting.title' is not natively supported by Windows RC (.rc); flattened as "
            "'greeting_title'");
}

TEST(UniqueName, NumbersRepeatedNames) {
  NameSet used;
  EXPECT_EQ(unique_name("name", used).name, "name");
  EXPECT_FALSE(unique_name("other", used).changed);
  used.insert("name_2");
  const UniqueName again = unique_name("name", used);
  EXPECT_EQ(again.name, "name_3");
  EXPECT_TRUE(again.changed);
  EXPECT_EQ(unique_name("name", used).name, "name_4");
  EXPECT_TRUE(used.contains("name_4"));

  // Remembering the last number gives the same names, and skips ones taken since.
  NameSet a{"x", "x_3"}, b = a;
  NameCounters tried;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      a.insert("x_6");
      b.insert("x_6");
    }
    EXPECT_EQ(unique_name("x", a, tried).name, unique_name("x", b).name) << i;
  }
  EXPECT_TRUE(a.contains("x_7"));
}

TEST(FormatTimestamp, Rfc3339InUtc) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {253402207200, "9999-12-30T22:00:00Z"},
      {253402207201, "1970-01-01T00:00:00Z"},
      {-377705023202, "1970-01-01T00:00:00Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_timestamp(seconds), text) << seconds;
  EXPECT_EQ(generated_by_header_at(0), "generated by lingrove on 1970-01-01T00:00:00Z, auto-generated - DO NOT EDIT");
  EXPECT_EQ(normalized(generated_by_header()), "generated by lingrove on <TIME>, auto-generated - DO NOT EDIT");
}

TEST(CollectVariables, FirstSeenOrderThroughCallsAndSelects) {
  EXPECT_EQ(collect_variables(Pattern{var("a"), call_el("NUMBER", {var_expr("b")}), var("a")}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(collect_variables(Pattern{select(call("NUMBER", {var_expr("count")}),
                                             {variant("one", Pattern{var("name")}),
                                              default_variant("other", Pattern{var("count"), var("name")})})}),
            (std::vector<std::string>{"count", "name"}));
  // Options, references and markup contribute nothing; match selectors come first.
  EXPECT_EQ(collect_variables(Pattern{call_el("NUMBER", {}, {{"digits", var_expr("d")}}),
                                      match({var_expr("x"), var_expr("y")},
                                            {match_variant({"one", "one"}, Pattern{var("z")}, true)})}),
            (std::vector<std::string>{"x", "y", "z"}));
}

TEST(ClassifySelect, PluralExactOrNot) {
  const std::pair<std::vector<std::string>, SelectClass> cases[] = {
      {{"one", "other"}, SelectClass::Plural},
      {{"zero", "other"}, SelectClass::Plural},
      {{}, SelectClass::Plural},
      {{"0", "1", "other"}, SelectClass::PluralExact},
      {{"male", "female", "other"}, SelectClass::NonPlural},
      {{"0", "1"}, SelectClass::NonPlural},
      {{"0", "zero"}, SelectClass::NonPlural},
  };
  for (const auto& [keys, expected] : cases) {
    std::vector<Variant> variants;
    for (const std::string& k : keys) variants.push_back(variant(k, Pattern{}));
    EXPECT_EQ(classify_select(variants), expected) << ::testing::PrintToString(keys);
  }
}

TEST(ToPrettyJson, MembersInOrderAndErrors) {
  OrderedMap<std::string> members;
  EXPECT_EQ(*to_pretty_json(members), "{}");
  members.insert_or_assign("$comment", "head");
  members.insert_or_assign("a.b", "say \"hi\"\n");
  members.insert_or_assign("$comment", "replaced");
  EXPECT_EQ(*to_pretty_json(members), "{\n  \"$comment\": \"replaced\",\n  \"a.b\": \"say \\\"hi\\\"\\n\"\n}");
  members.insert_or_assign("bad", "\xff");
  const Result<std::string> failed = to_pretty_json(members);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::Json);
}

TEST(CommentLines, SplitAfterLineFeeds) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(comment_lines(""), Lines{});
  EXPECT_EQ(comment_lines("one"), Lines{"one"});
  EXPECT_EQ(comment_lines("one\r\ntwo\n"), (Lines{"one", "two"}));
  EXPECT_EQ(comment_lines("a\n\nb\r"), (Lines{"a", "", "b\r"}));
}

TEST(CopyPatternElements, CopiesARun) {
  const Pattern pattern{text("a"), var("b"), text("c")};
  EXPECT_EQ(copy_pattern_elements(std::span(pattern).subspan(1, 2)), (Pattern{var("b"), text("c")}));
}

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

using namespace test_projects;

// A flattener reads a pattern in place when resolving it would change nothing; each case must give
// the entries, and the warnings, that resolving every pattern gives, for Fluent and MessageFormat 2
// sources and for targets that decode literals and strip isolates or keep them.
// A flattener's entries are filled again for every message: each must name its own message's file
// as the message spells it, also when the entry held a path that compares equal but is spelled
// otherwise, or the same spelling from another copy, or none.
TEST(EntryFlattener, EntriesNameTheirMessagesFile) {
  const std::optional<std::string> files[] = {"de/main.ftl", "de//main.ftl", "de/main.ftl", std::nullopt,
                                              std::nullopt,  "de/./main.ftl", "de/main.ftl", "other.ftl"};
  std::vector<Message> messages;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    Message m = message("m" + std::to_string(i), Pattern{text("x")}, {{"attr", Pattern{text("y")}}});
    // Every message its own copy of its path, as messages of separate files have.
    m.file = files[i] ? SharedPath(std::filesystem::path(*files[i])) : SharedPath("placeholder");
    messages.push_back(std::move(m));
  }
  LocaleSources sources = locale("de", std::move(messages));
  for (std::size_t i = 0; i < std::size(files); ++i) {
    if (!files[i]) sources.messages.find("m" + std::to_string(i))->file.reset();
  }
  const TargetConfig t = target(TargetFormat::Csv);
  DiagnosticList warnings;
  EntryFlattener flattener(sources, t, ".", "de", warnings);
  std::size_t i = 0;
  for (const auto& [id, m] : sources.messages) {
    const std::span<FlatEntry> entries = flattener.flatten(m);
    ASSERT_EQ(entries.size(), 2u);
    for (const FlatEntry& entry : entries) {
      ASSERT_EQ(entry.file.has_value(), files[i].has_value()) << id;
      if (files[i]) {
        EXPECT_EQ(entry.file->native(), *files[i]) << id;
      }
    }
    ++i;
  }
}

TEST(EntryFlattener, ReadsInPlaceOnlyWhatResolvesToItself) {
  const std::string decomposed = "e\xCC\x81";  // e + combining acute: not NFC
  struct Case {
    const char* name;
    Pattern pattern;
    bool in_place;  // for a Fluent source and the csv target
  };
  const Case cases[] = {
      {"plain text", Pattern{text("Hello")}, true},
      {"empty", Pattern{}, true},
      {"text and variable", Pattern{text("Hi "), var("name"), text("!")}, true},
      {"two texts side by side", Pattern{text("Hi "), text("there")}, false},
      {"isolates", Pattern{text("a\xE2\x81\xA8" "b")}, false},
      {"other three-byte text", Pattern{text("a\xE2\x82\xAC" "b")}, true},
      {"name outside NFC", Pattern{var(decomposed)}, false},
      {"non-ASCII name in NFC", Pattern{var("\xC3\xA9t\xC3\xA9")}, true},
      {"call", Pattern{call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}})}, true},
      {"call with an escaped literal", Pattern{call_el("F", {str_expr("a\\\"b")})}, false},
      {"call of a name outside NFC", Pattern{call_el("NUMBER", {var_expr(decomposed)})}, false},
      {"string literal", Pattern{PatternElement(StringLiteral{"x"})}, true},
      {"escaped string literal", Pattern{PatternElement(StringLiteral{"\\u0041"})}, false},
      {"number literal", Pattern{PatternElement(NumberLiteral{"3"})}, true},
      {"select", Pattern{text("You have "),
                          select(var_expr("n"), {variant("one", Pattern{text("one")}),
                                                 default_variant("other", Pattern{var("n"), text(" files")})}),
                          text(".")},
       true},
      {"select with texts side by side in a variant",
       Pattern{select(var_expr("n"), {default_variant("other", Pattern{text("a"), text("b")})})}, false},
      {"select on an escaped literal",
       Pattern{select(str_expr("\\\\"), {default_variant("other", Pattern{text("a")})})}, false},
      {"match", Pattern{match({var_expr("a"), var_expr("b")}, {match_variant({"*", "*"}, Pattern{text("x")}, true)})},
       true},
      {"message reference", Pattern{text("See "), PatternElement(MessageReference{"plain", std::nullopt})}, false},
      {"term reference", Pattern{PatternElement(TermReference{"brand", std::nullopt, {}})}, false},
      {"markup", Pattern{markup("b", MarkupKind::Open), text("x"), markup("b", MarkupKind::Close)}, false},
  };
  for (const SourceFormat format : {SourceFormat::Fluent, SourceFormat::IcuV2}) {
    std::vector<Message> messages;
    messages.push_back(message("plain", Pattern{text("P")}, {{"attr", Pattern{text("A")}}}));
    for (const Case& c : cases) messages.push_back(message(c.name, c.pattern, {{"attr", c.pattern}}));
    const LocaleSources sources =
        locale("en", std::move(messages), {term("brand", Pattern{text("Acme")})}, format);
    for (const TargetFormat target_format : {TargetFormat::Csv, TargetFormat::Fluent, TargetFormat::IcuV2}) {
      const TargetConfig t = target(target_format);
      DiagnosticList flattened;
      std::vector<Diagnostic> resolved_warnings;
      EntryFlattener flattener(sources, t, ".", "en", flattened);
      for (const auto& [id, m] : sources.messages) {
        const std::span<FlatEntry> entries = flattener.flatten(m);
        ASSERT_EQ(entries.size(), 2u) << id;
        const Pattern* patterns[] = {&*m.value, m.attributes.find("attr")};
        for (std::size_t e = 0; e < 2; ++e) {
          ResolveContext context{sources, t.id, "en", entries[e].key, m, resolved_warnings, t.format};
          Pattern expected = resolve_message_pattern(*patterns[e], context);
          normalize_variable_names(expected);
          EXPECT_EQ(entries[e].pattern.get(), expected) << id << " " << static_cast<int>(target_format);
          const Case* c = nullptr;
          for (const Case& each : cases) c = id == each.name ? &each : c;
          if (c != nullptr && format == SourceFormat::Fluent && target_format == TargetFormat::Csv) {
            EXPECT_EQ(entries[e].pattern.viewed(), c->in_place) << id;
          }
          if (entries[e].pattern.viewed()) {
            EXPECT_EQ(&entries[e].pattern.get(), patterns[e]) << id;
          }
        }
      }
      // The attribute warnings come from the flattener itself; the rest must be resolution's.
      std::vector<Diagnostic> flattened_warnings;
      for (std::size_t i = 0; i < flattened.size(); ++i) {
        Diagnostic d = flattened[i];
        if (d.code != DiagnosticCode::FlattenedAttribute) flattened_warnings.push_back(std::move(d));
      }
      EXPECT_EQ(summaries(flattened_warnings), summaries(resolved_warnings)) << static_cast<int>(target_format);
    }
  }
}

}  // namespace
}  // namespace lingrove
