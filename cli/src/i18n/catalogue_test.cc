/*
 * Checks the embedded catalogue against its source file, then the lookups on the process-wide
 * bundle, then the Fluent runtime on small catalogues written in the tests. Since a failed lookup
 * yields the id and no error, most failure cases expect the id itself as the text. The reasons are
 * checked separately, through build_cli_bundle and format_cli_message.
 */
#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "parser/fluent_syntax.h"

namespace lingrove {
namespace {

TEST(Catalogue, EmbedsTheSourceFileByteForByte) {
  // Binary mode keeps line endings as they are on disk, which a byte comparison needs.
  std::ifstream in(LINGROVE_SOURCE_DIR "/cli/src/i18n/en.ftl", std::ios::binary);
  const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(embedded_catalogue_text(), on_disk);
  // The size and the message count below are pinned, so an edit of en.ftl has to update them too.
  EXPECT_EQ(embedded_catalogue_text().size(), 8708u);

  const fluent::Resource resource = fluent::parse(embedded_catalogue_text());
  EXPECT_TRUE(resource.errors.empty());
  std::size_t messages = 0;
  // Only messages count; terms and other kinds of entry add 0.
  for (const fluent::Entry& entry : resource.body) messages += std::holds_alternative<fluent::Message>(entry.value);
  EXPECT_EQ(messages, 120u);
}

TEST(Catalogue, CountFragmentsFollowTheEnglishPluralRule) {
  // Zero takes the plural form, as every number but 1 does in the English rule.
  EXPECT_EQ(cli_message_count("count-files", 0), "0 files");
  EXPECT_EQ(cli_message_count("count-files", 1), "1 file");
  EXPECT_EQ(cli_message_count("count-files", 2), "2 files");
  // Numbers are printed without a thousands separator.
  EXPECT_EQ(cli_message_count("count-generated-files", 1234), "1234 generated files");
  EXPECT_EQ(cli_message_count("count-errors", 1), "1 error");
}

TEST(Catalogue, LookupsFallBackToTheId) {
  // init-success needs arguments: the unknown variables are formatting errors.
  EXPECT_EQ(cli_message("init-success"), "init-success");
  EXPECT_EQ(cli_message("no-such-message"), "no-such-message");
  // One missing argument is enough to lose the whole text: a half-filled message is not shown.
  EXPECT_EQ(cli_message_args("init-success", {{"format", "F"}}), "init-success");
  EXPECT_EQ(cli_message_args("init-success", {{"format", "F"}, {"dir", "d"}}), "Initialized Lingrove project (F) at d");
}

TEST(Catalogue, InsertsArgumentsWithoutIsolationMarks) {
  // The right-to-left path must come out with no directional marks around it, so that it can be
  // copied from the console as it is.
  EXPECT_EQ(cli_message_args("init-already-exists", {{"path", "\u05e9\u05dc\u05d5\u05dd/lingrove.toml"}}),
            "\u05e9\u05dc\u05d5\u05dd/lingrove.toml already exists (pass --force to overwrite)");
  EXPECT_EQ(cli_message_args("build-waiting-lock", {{"project", "app"}}), "Waiting for build lock on app\u2026");
}

TEST(Catalogue, EveryTargetFormatHasALabel) {
  for (TargetFormat format : all_target_formats()) {
    const std::string label = target_format_label(format);
    // The labels are the display names, except that Chrome's names its file.
    if (format == TargetFormat::ChromeJson) {
      EXPECT_EQ(label, "Chrome Extension JSON (messages.json)");
    } else {
      // A format without a message in the catalogue would show its id here and fail the
      // comparison.
      EXPECT_EQ(label, target_format_display_name(format)) << target_format_name(format);
    }
  }
  EXPECT_EQ(target_format_label(TargetFormat::AngularTranslateJson), "Angular Translate JSON (.json)");
  EXPECT_EQ(source_format_label(SourceFormat::Fluent), "Project Fluent (.ftl)");
  EXPECT_EQ(source_format_label(SourceFormat::IcuV2), "ICU MessageFormat v2 (.mf2)");
}

TEST(MessageBundle, ReportsWhyItCannotBeBuilt) {
  struct Case {
    std::string_view locale;
    std::string_view text;
    std::string_view error_prefix;
  };
  // One case for each step of the build that can fail: the locale, the parse, and the check for
  // duplicate ids.
  const Case cases[] = {
      {"not a locale!", "a = b\n", "invalid locale 'not a locale!': "},
      {"en", "a = { $x\n", "failed to parse Fluent resource: "},
      {"en", "a = one\na = two\n", "failed to add Fluent resource to bundle: message 'a' is defined twice"},
  };
  for (const Case& c : cases) {
    auto built = build_cli_bundle(c.locale, c.text);
    ASSERT_FALSE(built) << c.text;
    // Only the prefix is compared, because what follows comes from the locale parser or the Fluent
    // parser.
    EXPECT_TRUE(built.error().text.starts_with(c.error_prefix)) << built.error().text;
  }
}

// One catalogue holds all the cases. It loads although bad-fn and the two cycles cannot be
// formatted, since references and functions are looked up only when a message is formatted. For
// the same reason term-args may come before -thing.
TEST(MessageBundle, FormatsTheFluentFeaturesItSupports) {
  auto built = build_cli_bundle("en", R"(-brand = Lingrove
    .short = LG
about = { -brand } ({ -brand.short ->
    [LG] short
   *[other] long
})
greet = Hello, { $name }!
ref = [{ greet }]
lit = { "quoted \u0041" } { 42 }
num = { NUMBER($v) }
exact = { $n ->
    [0] none
    [one] one
   *[other] many
}
kind = { $k ->
    [a] letter a
   *[other] something
}
term-args = { -thing(case: "upper") }
-thing = { $case ->
    [upper] THING
   *[other] thing
}
attrs-only =
    .title = T
bad-fn = { UPPER($name) }
cycle-a = { cycle-b }
cycle-b = { cycle-a }
)");
  ASSERT_TRUE(built) << built.error().text;
  const MessageBundle& bundle = *built;
  struct Case {
    std::string_view id;
    std::vector<MessageArg> args;
    std::string_view expected;  // the id itself when formatting fails
  };
  // In about, the attribute -brand.short gives the text LG, which picks the variant of that name.
  // In ref, the referenced greet sees the caller's arguments. In exact, 0 matches its number key,
  // 1 matches the category one, and 5 ends at other.
  const std::vector<Case> cases = {
      {"about", {}, "Lingrove (short)"},
      {"greet", {{"name", "Ana"}}, "Hello, Ana!"},
      {"ref", {{"name", "Ana"}}, "[Hello, Ana!]"},
      {"lit", {}, "quoted A 42"},
      {"num", {{"v", "1e3"}}, "1000"},
      {"num", {{"v", "2.50"}}, "2.5"},
      {"num", {{"v", "abc"}}, "abc"},
      {"num", {{"v", std::int64_t{-7}}}, "-7"},
      {"exact", {{"n", std::int64_t{0}}}, "none"},
      {"exact", {{"n", std::int64_t{1}}}, "one"},
      {"exact", {{"n", std::int64_t{5}}}, "many"},
      {"exact", {{"n", "1"}}, "many"},  // a text only matches identifier keys by equal text
      {"kind", {{"k", "a"}}, "letter a"},
      {"kind", {{"k", "b"}}, "something"},
      {"term-args", {}, "THING"},
      {"attrs-only", {}, "attrs-only"},
      {"bad-fn", {{"name", "x"}}, "bad-fn"},
      {"cycle-a", {}, "cycle-a"},
      {"greet", {}, "greet"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli_tr_args(bundle, c.id, c.args), c.expected) << c.id;
  EXPECT_EQ(format_cli_message(bundle, "attrs-only", {}).error().text,
            "Fluent message 'attrs-only' has no value pattern");
  EXPECT_EQ(format_cli_message(bundle, "nope", {}).error().text, "missing Fluent message 'nope'");
}

TEST(MessageBundle, StopsARunawayExpansion) {
  // Each message refers twice to the one before, so mN expands 2^(N+1) - 2 placeables in all. m5
  // needs 62 and stays under the limit of 100, giving 32 letters; m8 goes over it and falls back
  // to its id.
  std::string text = "m0 = x\n";
  for (int i = 1; i <= 8; ++i) {
    text += "m" + std::to_string(i) + " = { m" + std::to_string(i - 1) + " }{ m" + std::to_string(i - 1) + " }\n";
  }
  auto built = build_cli_bundle("en", text);
  ASSERT_TRUE(built);
  EXPECT_EQ(cli_tr(*built, "m5"), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(cli_tr(*built, "m8"), "m8");  // 510 placeables
}

TEST(FluentNumber, PrintsTheShortestPlainDecimal) {
  EXPECT_EQ(format_fluent_number(1234), "1234");
  EXPECT_EQ(format_fluent_number(0.1), "0.1");
  // Large values are written out in full, never with an exponent.
  EXPECT_EQ(format_fluent_number(1e21), "1000000000000000000000");
  EXPECT_EQ(format_fluent_number(-2.5), "-2.5");
}

}  // namespace
}  // namespace lingrove
