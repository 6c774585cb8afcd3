#include "emitters/icu_fluent/icu.h"

#include <gtest/gtest.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "compiler/compiler.h"
#include "emitters/shared_flat_cache.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

TargetFormat version_format(int version) { return version == 1 ? TargetFormat::IcuV1 : TargetFormat::IcuV2; }

struct Written {
  std::string text;
  std::vector<std::string> diagnostics;
};

Written write_v1(const Pattern& pattern) {
  std::vector<Diagnostic> diagnostics;
  Written out;
  out.text = write_icu_v1_message(pattern, entry("k"), "en", target(TargetFormat::IcuV1), diagnostics);
  out.diagnostics = summaries(diagnostics);
  return out;
}

TEST(EscapeIcuV1Text, DoublesApostrophesAndQuotesBraceRuns) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"it's {x}", "it''s '{'x'}'"},
      {"It's {cool}", "It''s '{'cool'}'"},
      {"{{", "'{{'"},
      {"a}}b{", "a'}}'b'{'"},
      {"{'", "'{'''"},
      {"{''{", "'{''''{'"},
      {"'{", "'''{'"},
      {"# | <b>", "# | <b>"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(escape_icu_v1_text(input), expected) << input;
}

TEST(WriteIcuV1Message, TextPlaceholdersAndLiterals) {
  EXPECT_EQ(write_v1(Pattern{text("Hello "), var("name"), text("!")}).text, "Hello {name}!");
  // Literal pieces are escaped as one text, so a brace run spanning them stays one quoted run.
  EXPECT_EQ(write_v1(Pattern{text("{"), StringLiteral{"{"}, NumberLiteral{"5"}, var("x")}).text, "'{{'5{x}");
  EXPECT_EQ(write_v1(Pattern{MessageReference{"other", "attr"}, TermReference{"brand", std::nullopt, {}}}).text,
            "{other}{brand}");
  const Written markup = write_v1(Pattern{text("a"), test_patterns::markup("b", MarkupKind::Open), text("b")});
  EXPECT_EQ(markup.text, "ab");
  EXPECT_TRUE(markup.diagnostics.empty());
  EXPECT_EQ(write_v1(Pattern{}).text, "");
}

TEST(WriteIcuV1Message, Functions) {
  struct Case {
    PatternElement call;
    std::string_view text;
    std::vector<std::string> diagnostics;
  };
  const Case cases[] = {
      {call_el("NUMBER", {var_expr("n")}), "{n, number}", {}},
      {call_el("NUMBER", {var_expr("n")}, {{"minimumFractionDigits", num_expr("2")}}),
       "{n, number}",
       {"W010 k: Fluent NUMBER() options in 'k' are simplified to '{var, number}' in ICU MessageFormat v1"}},
      {call_el("DATETIME", {var_expr("d")}), "{d, date}", {}},
      {call_el("DATETIME", {var_expr("d")}, {{"month", str_expr("long")}}),
       "{d, date}",
       {"W010 k: Fluent DATETIME() options in 'k' are simplified to '{var, date}' in ICU MessageFormat v1"}},
      {call_el("UPPER", {var_expr("name")}),
       "{name}",
       {"W010 k: custom Fluent function 'UPPER()' in 'k' is unsupported in ICU MessageFormat v1; emitted "
        "as '{name}'"}},
      {call_el("NUMBER"), "{value, number}", {}},
      {call_el("number", {var_expr("n")}),
       "{n}",
       {"W010 k: custom Fluent function 'number()' in 'k' is unsupported in ICU MessageFormat v1; emitted "
        "as '{n}'"}},
      {call_el("UPPER", {str_expr("x"), var_expr("late")}),
       "{value}",
       {"W010 k: custom Fluent function 'UPPER()' in 'k' is unsupported in ICU MessageFormat v1; emitted "
        "as '{value}'"}},
  };
  for (const Case& c : cases) {
    const Written w = write_v1(Pattern{c.call});
    EXPECT_EQ(w.text, c.text);
    EXPECT_EQ(w.diagnostics, c.diagnostics) << c.text;
  }
  std::vector<Diagnostic> diagnostics;
  write_icu_v1_message(Pattern{call_el("UPPER")}, entry("k"), "en", target(TargetFormat::IcuV1), diagnostics);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_FALSE(diagnostics[0].line.has_value());  // function warnings carry no position
  EXPECT_EQ(diagnostics[0].locale, "en");
}

TEST(WriteIcuV1Message, Selects) {
  const Pattern one_item{text("one item")};
  const Pattern count_items{var("count"), text(" items")};
  struct Case {
    Pattern pattern;
    std::string_view text;
  };
  const Case cases[] = {
      {Pattern{select(var_expr("count"), {variant("one", one_item), default_variant("other", count_items)})},
       "{count, plural, one {one item} other {{count} items}}"},
      {Pattern{select(var_expr("gender"), {variant("male", Pattern{text("he")}),
                                           default_variant("female", Pattern{text("she")})})},
       "{gender, select, male {he} other {she}}"},
      {Pattern{select(call("NUMBER", {var_expr("n")}),
                      {variant("one", Pattern{text("a")}), default_variant("other", Pattern{text("b")})})},
       "{n, plural, one {a} other {b}}"},
      {Pattern{select(var_expr("n"), {variant("0", Pattern{text("none")}), variant("1", Pattern{text("one")}),
                                      default_variant("other", Pattern{text("many")})})},
       "{n, plural, =0 {none} =1 {one} other {many}}"},
      // ICU has no exact keys in "select": numbers alone select as a plural with =N keys.
      {Pattern{select(var_expr("n"), {variant("0", Pattern{text("a")}), default_variant("1", Pattern{text("b")})})},
       "{n, plural, =0 {a} other {b}}"},
      // ICU needs an "other" branch: a plural default keyed otherwise becomes it...
      {Pattern{select(var_expr("n"), {variant("one", Pattern{text("a")}), default_variant("many", Pattern{text("b")})})},
       "{n, plural, one {a} other {b}}"},
      // ...but keeps its key when "other" is there.
      {Pattern{select(var_expr("n"), {default_variant("one", Pattern{text("a")}), variant("other", Pattern{text("b")})})},
       "{n, plural, one {a} other {b}}"},
      // Never two "other" keys: the default wins, and a repeated key is unreachable anyway.
      {Pattern{select(var_expr("g"), {variant("other", Pattern{text("x")}), variant("male", Pattern{text("m")}),
                                      variant("male", Pattern{text("m2")}), default_variant("female", Pattern{text("f")})})},
       "{g, select, male {m} other {f}}"},
      // Without a default the last variant stands in for it.
      {Pattern{select(var_expr("g"), {variant("male", Pattern{text("m")}), variant("female", Pattern{text("f")})})},
       "{g, select, male {m} other {f}}"},
      {Pattern{select(StringLiteral{"x"}, {default_variant("other", Pattern{text("y")})})}, "{value, plural, other {y}}"},
      {Pattern{text("You have "), select(var_expr("n"), {default_variant("other", Pattern{var("n")})}), text(".")},
       "You have {n, plural, other {{n}}}."},
  };
  for (const Case& c : cases) {
    const Written w = write_v1(c.pattern);
    EXPECT_EQ(w.text, c.text);
    EXPECT_TRUE(w.diagnostics.empty()) << c.text;
  }
}

// Short selects look back along the keys, long ones keep a set: both write an exact key and a
// category once, the first time it comes.
TEST(WriteIcuV1Message, ShortAndLongSelectsWriteEachKeyOnce) {
  for (const int numbers : {4, 20}) {
    std::vector<Variant> variants;
    std::string expected = "{n, plural, ";
    for (int i = 0; i < numbers; ++i) {
      variants.push_back(variant(std::to_string(i), Pattern{text("v" + std::to_string(i))}));
      expected += "=" + std::to_string(i) + " {v" + std::to_string(i) + "} ";
    }
    variants.push_back(variant("3", Pattern{text("again")}));
    variants.push_back(variant("one", Pattern{text("o")}));
    variants.push_back(variant("one", Pattern{text("o2")}));
    variants.push_back(default_variant("other", Pattern{text("d")}));
    expected += "one {o} other {d}}";
    const Written w = write_v1(Pattern{select(var_expr("n"), std::move(variants))});
    EXPECT_EQ(w.text, expected) << numbers;
    EXPECT_TRUE(w.diagnostics.empty()) << numbers;
  }
}

TEST(WriteIcuV1Message, PoundIsQuotedOnlyDirectlyInsidePlurals) {
  const Pattern pattern{
      text("# "),
      select(var_expr("n"),
             {variant("one", Pattern{text("# {x}")}),
              default_variant("other", Pattern{select(var_expr("g"), {variant("male", Pattern{text("#")}),
                                                                     default_variant("other", Pattern{text("#")})})})})};
  EXPECT_EQ(write_v1(pattern).text, "# {n, plural, one {'#' '{'x'}'} other {{g, select, male {#} other {#}}}}");
}

TEST(WriteIcuV1Message, UnwritableKeysAndMatches) {
  const Written dropped = write_v1(Pattern{
      select(var_expr("g"), {variant("a b", Pattern{text("x")}), default_variant("other", Pattern{text("y")})})});
  EXPECT_EQ(dropped.text, "{g, select, other {y}}");
  EXPECT_EQ(dropped.diagnostics,
            std::vector<std::string>{
                "W007 k: variant key 'a b' in 'k' cannot be written in ICU MessageFormat v1; variant dropped"});

  const Written matched = write_v1(Pattern{match(
      {var_expr("a"), var_expr("b")},
      {match_variant({"one", "one"}, Pattern{text("x")}), match_variant({"other", "other"}, Pattern{text("y")}, true)})});
  EXPECT_EQ(matched.text, "y");
  EXPECT_EQ(matched.diagnostics,
            std::vector<std::string>{"W015 k: multi-selector '.match' expression in 'k' is not supported natively by "
                                     "ICU MessageFormat v1; using fallback variant"});
}

TEST(EmitIcu, WarningOrderCommentsAndRepeatedKeys) {
  // "a.b" is both an attribute key and a message id: the later text replaces the earlier in place.
  const CompiledProject p =
      project("en", {locale("en", {message("a", Pattern{text("A")}, {{"b", Pattern{text("attr")}}}, "note"),
                                   message("a.b", Pattern{call_el("UPPER", {var_expr("x")})}, {}, "note"),
                                   message("c", Pattern{MessageReference{"missing", std::nullopt}})}),
                     locale("de", {})});
  TargetConfig t = target(TargetFormat::IcuV1);
  Result<TargetOutput> out = emit_icu(p, t, 1);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(normalized(out->files[0].contents),
            "{\n"
            "  \"$comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\",\n"
            "  \"a\": \"A\",\n"
            "  \"a.b\": \"{x}\",\n"
            "  \"c\": \"'{'missing'}'\"\n"
            "}\n");
  EXPECT_EQ(normalized(out->files[1].contents),
            "{\n  \"$comment\": \"generated by lingrove on <TIME>, auto-generated - DO NOT EDIT\"\n}\n");
  const std::string display = "ICU MessageFormat v1";
  EXPECT_EQ(summaries(out->diagnostics),
            (std::vector<std::string>{
                "W013 a: message 'a' exists in source locale 'en' but is missing in 'de'",
                "W013 a.b: message 'a.b' exists in source locale 'en' but is missing in 'de'",
                "W013 c: message 'c' exists in source locale 'en' but is missing in 'de'",
                "W006 a: Fluent attribute 'a.b' is not natively supported by " + display + "; flattened as 'a.b'",
                "W004 c: unresolved message reference 'missing' in locale 'en'",
                "W012 a: translator comment on 'a' is omitted in " + display + " JSON map",
                "W012 a.b: translator comment on 'a.b' is omitted in " + display + " JSON map",
                "W012 a.b: translator comment on 'a.b' is omitted in " + display + " JSON map",
                "W010 a.b: custom Fluent function 'UPPER()' in 'a.b' is unsupported in " + display +
                    "; emitted as '{x}'",
            }));

  t.include_comments = false;
  out = emit_icu(p, t, 1);
  ASSERT_TRUE(out.ok());
  for (const Diagnostic& d : out->diagnostics) EXPECT_NE(d.code, DiagnosticCode::UnsupportedComment);
}

// MessageFormat 2 compares names under NFC; an app passes the composed name, so both versions
// write it, whatever form the source used.
TEST(EmitIcu, BothVersionsWriteVariableNamesInNfc) {
  const std::string decomposed = "Cafe\xCC\x81";
  const std::string composed = "Caf\xC3\xA9";
  const CompiledProject p = project(
      "en",
      {locale("en", {message("k", Pattern{var(decomposed), select(var_expr(decomposed),
                                                                   {default_variant("other", Pattern{var(composed)})})})},
              {}, SourceFormat::IcuV2)},
      SourceFormat::IcuV2);
  const Result<TargetOutput> v1 = emit_icu(p, target(TargetFormat::IcuV1), 1);
  const Result<TargetOutput> v2 = emit_icu(p, target(TargetFormat::IcuV2), 2);
  ASSERT_TRUE(v1.ok() && v2.ok());
  EXPECT_NE(v1->files[0].contents.find("\"k\": \"{" + composed + "}{" + composed + ", plural, other {{" + composed +
                                       "}}}\""),
            std::string::npos)
      << v1->files[0].contents;
  EXPECT_EQ(v2->files[0].contents.find(decomposed), std::string::npos) << v2->files[0].contents;
  EXPECT_NE(v2->files[0].contents.find("$" + composed), std::string::npos) << v2->files[0].contents;
  EXPECT_TRUE(v1->diagnostics.empty());
}

TEST(EmitIcu, InvalidUtf8FailsTheTarget) {
  const CompiledProject p = project("en", {locale("en", {message("a", Pattern{text("\xff")})})});
  const Result<TargetOutput> out = emit_icu(p, target(TargetFormat::IcuV1), 1);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), CoreErrorKind::Json);
}

// Large locales are written in slices side by side; the files, the warnings and their order, and
// the first refused text are those of one pass, whatever the slice size.
TEST(EmitIcu, SlicesWriteWhatOnePassWrites) {
  // Messages of every kind a slice meets: texts taken as they stand, comments, attributes,
  // references resolved or not, terms, calls, selects, matches, markup, isolate marks, adjacent
  // texts and variable names outside ASCII.
  const auto messages = [](const std::string& tag, std::size_t count, bool bad_text) {
    std::vector<Message> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 10) {
        case 0: out.push_back(message("plain" + n, Pattern{text("Hi "), var("name"), text(" " + tag)})); break;
        case 1: out.push_back(message("noted" + n, Pattern{text("It's {" + n + "}")}, {}, "note " + n)); break;
        case 2:
          out.push_back(message("attrs" + n, Pattern{text("v")}, {{"title", Pattern{text("T" + n)}}, {"aria", Pattern{}}},
                                "shared"));
          break;
        case 3: out.push_back(message("ref" + n, Pattern{MessageReference{"plain0", std::nullopt}, text("!")})); break;
        case 4: out.push_back(message("term" + n, Pattern{TermReference{"brand", std::nullopt, {}}})); break;
        case 5:
          out.push_back(message("call" + n, Pattern{call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("x")}}),
                                                    call_el("UPPER", {var_expr("s")})}));
          break;
        case 6:
          out.push_back(message(
              "sel" + n, Pattern{select(var_expr("count"), {variant("one", Pattern{text("one")}),
                                                             default_variant("other", Pattern{var("count")})})}));
          break;
        case 7:
          out.push_back(message("match" + n, Pattern{match({var_expr("a"), var_expr("b")},
                                                           {match_variant({"x", "y"}, Pattern{text("xy")}),
                                                            match_variant({"*", "*"}, Pattern{text("any")}, true)})}));
          break;
        case 8:
          out.push_back(message("marked" + n, Pattern{markup("b", MarkupKind::Open), text("bold"),
                                                      markup("b", MarkupKind::Close), text("\u2068x\u2069")}));
          break;
        default:
          out.push_back(message("mixed" + n, Pattern{text("a"), text("b"), var("cafe\u0301"),
                                                     text(bad_text && i == 19 ? "\xff" : "z")}));
          break;
      }
    }
    return out;
  };
  const auto made = [&](bool bad_text) {
    return project("en", {locale("en", messages("en", 40, false), {term("brand", Pattern{text("Lingrove")})}),
                          locale("fr", messages("fr", 37, bad_text), {term("brand", Pattern{text("Lingrove")})})});
  };
  const CompiledProject good = made(false);
  const CompiledProject bad = made(true);
  // "a.b" spells an attribute's key too: such a locale keeps to one pass.
  const CompiledProject repeated =
      project("en", {locale("en", {message("a", Pattern{text("A")}, {{"b", Pattern{text("attr")}}}),
                                   message("a.b", Pattern{text("B")}), message("c", Pattern{text("C")})})});
  const auto outcome = [](const CompiledProject& p, const TargetConfig& t, int version, std::size_t slice) {
    const Result<TargetOutput> out = emit_icu_in_slices(p, t, version, slice);
    if (!out.ok()) return std::vector<std::string>{"error: " + out.error().display()};
    std::vector<std::string> lines = summaries(out->diagnostics);
    for (const EmittedFile& file : out->files) lines.push_back(file.path.string() + "\n" + normalized(file.contents));
    return lines;
  };
  for (const CompiledProject* p : {&good, &bad, &repeated}) {
    for (const bool comments : {true, false}) {
      TargetConfig t = target(version_format(1));
      t.include_comments = comments;
      for (const int version : {1, 2}) {
        t.format = version_format(version);
        const std::vector<std::string> one_pass = outcome(*p, t, version, 0);
        ASSERT_FALSE(one_pass.empty());
        for (const std::size_t slice : {1, 2, 7, 36}) {
          EXPECT_EQ(outcome(*p, t, version, slice), one_pass) << "version " << version << ", slice " << slice;
        }
      }
    }
  }
  EXPECT_EQ(outcome(bad, target(TargetFormat::IcuV1), 1, 3).front().rfind("error: ", 0), 0u);
}

// A message that flattening would give back unchanged is written as it stands. With the build's
// shared flattening every message goes through the flattener: both ways give the same files and
// warnings, for what qualifies and for what just misses.
TEST(EmitIcu, MessagesTakenAsTheyStandWriteWhatFlatteningWrites) {
  struct Case {
    const char* name;
    SourceFormat format;
    const char* source;
  };
  const Case cases[] = {
      {"mf2", SourceFormat::IcuV2,
       "plain = Hello {$name}!\n"
       "literals = {|quoted {x}|} and {42} and {$n :number minimumFractionDigits=2}\n"
       "calls = {$when :datetime} {|2024| :number} {$x :string}\n"
       "count =\n"
       "    .input {$count :number}\n"
       "    .match $count\n"
       "    one {{One {$count} file}}\n"
       "    * {{{$count} files}}\n"
       "two =\n"
       "    .input {$a :number}\n"
       "    .input {$b :string}\n"
       "    .match $a $b\n"
       "    1 x {{one x}}\n"
       "    * * {{other}}\n"
       "composed = Hi {$caf\u00e9}\n"
       "decomposed = Hi {$cafe\u0301}\n"
       "in-variant =\n"
       "    .input {$k :string}\n"
       "    .match $k\n"
       "    a {{\u2068{$user}\u2069}}\n"
       "    * {{Press {#b}here{/b}}}\n"
       "isolated = \u2068{$user}\u2069 wrote\n"
       "euro = 5 \u20ac and {$x}\n"
       "bold = Press {#b}here{/b}\n"
       "dotted.title = Title\n"
       "# A note\n"
       "quoted = It's \\{plain\\}\n"},
      {"fluent", SourceFormat::Fluent,
       "plain = Hello { $name }!\n"
       "literal = { \"\\u00e9\" } and { NUMBER($n) }\n"
       "sel = { $n ->\n"
       "    [one] one\n"
       "   *[other] many\n"
       "}\n"
       "with = Value\n"
       "    .title = Title\n"
       "ref = See { plain }\n"
       "-brand = Lingrove\n"
       "term = { -brand }\n"
       "isolated = \u2068{ $user }\u2069 wrote\n"
       "# A note\n"
       "noted = Noted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectConfig config;
    config.source_format = c.format;
    config.source_locale = "en";
    config.locales = {"en", "de"};
    GroupedSources grouped;
    grouped.insert_or_assign("en", std::vector<SourceFile>{{"l/en.src", c.source}});
    grouped.insert_or_assign("de", std::vector<SourceFile>{{"l/de.src", "plain = Hallo {$name}!\n"}});
    Result<CompiledProject> compiled = parse_sources(config, std::move(grouped));
    ASSERT_TRUE(compiled.ok()) << compiled.error().display();
    for (const int version : {1, 2}) {
      TargetConfig t = target(version_format(version));
      t.include_comments = true;
      const auto outcome = [&] {
        Result<TargetOutput> out = emit_icu(*compiled, t, version);
        EXPECT_TRUE(out.ok());
        std::vector<std::string> lines = summaries(out->diagnostics);
        for (const EmittedFile& file : out->files) lines.push_back(normalized(file.contents));
        return lines;
      };
      const std::vector<std::string> alone = outcome();
      // Enough targets of one separator for the build to share their flattening.
      std::vector<TargetConfig> targets(4, t);
      std::vector<const TargetConfig*> selected;
      for (const TargetConfig& each : targets) selected.push_back(&each);
      const FlatEntryCache shared(*compiled, selected);
      EXPECT_EQ(outcome(), alone) << "version " << version;
    }
  }
}

// What ICU's own MessageFormat makes of a written text, given string or number arguments.
std::string format_with_icu(const std::string& message, const std::vector<std::pair<std::string, icu::Formattable>>& args) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat format(icu::UnicodeString::fromUTF8(message), icu::Locale("en"), status);
  if (U_FAILURE(status)) return std::string("<parse error ") + u_errorName(status) + ">";
  std::vector<icu::UnicodeString> names;
  std::vector<icu::Formattable> values;
  for (const auto& [name, value] : args) {
    names.push_back(icu::UnicodeString::fromUTF8(name));
    values.push_back(value);
  }
  icu::UnicodeString result;
  format.format(names.data(), values.data(), static_cast<int32_t>(names.size()), result, status);
  if (U_FAILURE(status)) return std::string("<format error ") + u_errorName(status) + ">";
  std::string out;
  result.toUTF8String(out);
  return out;
}

TEST(WriteIcuV1Message, IcuReadsBackWhatWasMeant) {
  struct Case {
    Pattern pattern;
    std::vector<std::pair<std::string, icu::Formattable>> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Pattern{text("it's {x} {{ }} {' '{ {''{ '' # |")}, {}, "it's {x} {{ }} {' '{ {''{ '' # |"},
      {Pattern{text("{"), StringLiteral{"{'"}, text("'}"), var("v")}, {{"v", icu::Formattable("V")}}, "{{''}V"},
      {Pattern{select(var_expr("n"), {variant("one", Pattern{text("# {one}'s")}),
                                      default_variant("other", Pattern{var("n"), text(" #'{")})})},
       {{"n", icu::Formattable(5.0)}},
       "5 #'{"},
      {Pattern{select(var_expr("n"), {variant("one", Pattern{text("# {one}'s")}),
                                      default_variant("other", Pattern{var("n"), text(" #'{")})})},
       {{"n", icu::Formattable(1.0)}},
       "# {one}'s"},
      {Pattern{select(var_expr("n"), {variant("0", Pattern{text("none")}), default_variant("1", Pattern{text("some")})})},
       {{"n", icu::Formattable(0.0)}},
       "none"},
      {Pattern{select(var_expr("n"), {variant("0", Pattern{text("none")}), default_variant("1", Pattern{text("some")})})},
       {{"n", icu::Formattable(7.0)}},
       "some"},
      {Pattern{select(var_expr("g"), {variant("other", Pattern{text("x")}), variant("male", Pattern{text("he")}),
                                      default_variant("female", Pattern{text("she")})})},
       {{"g", icu::Formattable("male")}},
       "he"},
      {Pattern{select(var_expr("g"), {variant("male", Pattern{text("he")}), default_variant("female", Pattern{text("she")})})},
       {{"g", icu::Formattable("unknown")}},
       "she"},
      {Pattern{select(var_expr("n"), {variant("one", Pattern{text("a")}), default_variant("few", Pattern{text("b")})})},
       {{"n", icu::Formattable(3.0)}},
       "b"},
      {Pattern{call_el("NUMBER", {var_expr("n")}), text(" at "), call_el("UPPER", {var_expr("s")})},
       {{"n", icu::Formattable(1234.0)}, {"s", icu::Formattable("x")}},
       "1,234 at x"},
  };
  for (const Case& c : cases) {
    const std::string written = write_v1(c.pattern).text;
    EXPECT_EQ(format_with_icu(written, c.args), c.expected) << written;
  }
}

// ICU4C, ICU4J and formatjs reject a whole message whose argument name holds Pattern_Syntax or
// Pattern_White_Space; the names are written valid, unique within the message, and in NFC.
TEST(WriteIcuV1Message, ArgumentNamesOutsideIcusSetAreRenamed) {
  const std::string nfd = "Cafe\xCC\x81";  // "Café" with a combining acute accent
  const std::string nfc = "Caf\xC3\xA9";
  struct Case {
    Pattern pattern;
    std::string text;
    std::vector<std::string> diagnostics;
    std::vector<std::pair<std::string, icu::Formattable>> args;
    std::string formatted;
  };
  const auto renamed = [](std::string from, std::string to) {
    return "W010 k: variable '" + from + "' in 'k' contains characters unsupported by ICU MessageFormat v1; sanitized to '" +
           to + "'";
  };
  const std::vector<Case> cases = {
      {Pattern{text("Hi "), var("user-name"), text(" at "), var("place-.")},
       "Hi {user_name} at {place__}",
       {renamed("user-name", "user_name"), renamed("place-.", "place__")},
       {{"user_name", icu::Formattable("Ann")}, {"place__", icu::Formattable("home")}},
       "Hi Ann at home"},
      // A valid name keeps its spelling; the renamed one that would meet it gets a suffix.
      {Pattern{var("a-b"), text(" "), var("a_b"), text(" "), var("a.b"), text(" "), var("a-b")},
       "{a_b_2} {a_b} {a_b_3} {a_b_2}",
       {renamed("a-b", "a_b_2"), renamed("a.b", "a_b_3")},
       {{"a_b", icu::Formattable("1")}, {"a_b_2", icu::Formattable("2")}, {"a_b_3", icu::Formattable("3")}},
       "2 1 3 2"},
      // Letters beyond ASCII are valid; another normal form of the same name is the same argument.
      {Pattern{var("名前"), text(" "), var(nfd), text(" "), var(nfc)},
       "{名前} {" + nfc + "} {" + nfc + "}",
       {},
       {{"名前", icu::Formattable("N")}, {nfc, icu::Formattable("C")}},
       "N C C"},
      {Pattern{select(var_expr("the count"), {variant("one", Pattern{text("one")}),
                                              default_variant("other", Pattern{var("the count")})}),
               call_el("NUMBER", {var_expr("n#")}), MessageReference{"my-msg", std::nullopt}},
       "{the_count, plural, one {one} other {{the_count}}}{n_, number}{my_msg}",
       {renamed("the count", "the_count"), renamed("n#", "n_"), renamed("my-msg", "my_msg")},
       {{"the_count", icu::Formattable(2.0)}, {"n_", icu::Formattable(3.0)}, {"my_msg", icu::Formattable("m")}},
       "23m"},
      {Pattern{var("01"), var("7"), var("\xE2\x80\x8F" "x")},
       "{_01}{7}{_x}",
       {renamed("01", "_01"), renamed("\xE2\x80\x8F" "x", "_x")},
       {{"_01", icu::Formattable("a")}, {"7", icu::Formattable("b")}, {"_x", icu::Formattable("c")}},
       "abc"},
  };
  for (const Case& c : cases) {
    const Written written = write_v1(c.pattern);
    EXPECT_EQ(written.text, c.text);
    EXPECT_EQ(written.diagnostics, c.diagnostics) << c.text;
    EXPECT_EQ(format_with_icu(written.text, c.args), c.formatted) << written.text;
  }
}

// A name ICU cannot read is renamed, with its warning, wherever the pattern holds it: in an
// option, a term's argument, a nested variant or a selector, not only as a top-level placeholder;
// a pattern whose names are all plain warns of nothing.
TEST(WriteIcuV1Message, NamesAreSettledWhereverThePatternHoldsThem) {
  const auto renamed = [](std::string from, std::string to) {
    return "W010 k: variable '" + from + "' in 'k' contains characters unsupported by ICU MessageFormat v1; sanitized to '" +
           to + "'";
  };
  TermReference term{"brand", std::nullopt, {}};
  term.arguments.insert_or_assign("case", var_expr("the-case"));
  struct Case {
    Pattern pattern;
    std::string text;
    std::vector<std::string> diagnostics;
  };
  const std::vector<Case> cases = {
      {Pattern{call_el("NUMBER", {var_expr("n")}, {{"style", var_expr("opt-name")}})},
       "{n, number}",
       {renamed("opt-name", "opt_name"),
        "W010 k: Fluent NUMBER() options in 'k' are simplified to '{var, number}' in ICU MessageFormat v1"}},
      {Pattern{text("at "), term}, "at {brand}", {renamed("the-case", "the_case")}},
      {Pattern{select(var_expr("n"), {variant("one", Pattern{text("one")}),
                                      default_variant("other", Pattern{MessageReference{"my-msg", std::nullopt}})})},
       "{n, plural, one {one} other {{my_msg}}}",
       {renamed("my-msg", "my_msg")}},
      {Pattern{select(call("NUMBER", {var_expr("07")}), {default_variant("other", Pattern{var("07")})})},
       "{_07, plural, other {{_07}}}",
       {renamed("07", "_07")}},
      {Pattern{call_el("NUMBER", {var_expr("n")}), text(" "), var("7"), text(" "), var("_a9"),
               select(var_expr("n"), {default_variant("other", Pattern{call_el("DATETIME", {var_expr("d")})})})},
       "{n, number} {7} {_a9}{n, plural, other {{d, date}}}",
       {}},
  };
  for (const Case& c : cases) {
    const Written written = write_v1(c.pattern);
    EXPECT_EQ(written.text, c.text);
    EXPECT_EQ(written.diagnostics, c.diagnostics) << c.text;
  }
}

}  // namespace
}  // namespace lingrove
