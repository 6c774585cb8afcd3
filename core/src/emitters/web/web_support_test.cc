#include "emitters/web/web_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "compiler/compiler.h"
#include "emitters/key_tree.h"
#include "emitters/test_projects.h"

namespace lingrove {
namespace {

// Built beside every other target, as a build shares the flattening, each target gives what it
// gives alone: the locale's flattening warnings (attributes, terms with arguments) before any the
// target raises about its entries (comments), wherever flattening first warns: at the first
// message, after messages the target warned about, at the last message, or nowhere. Messages the
// target resolves itself stand before and after that point.
TEST(LocaleEntryWalk, FlatteningWarningsComeFirstWhereverTheyStart) {
  const char* const kSources[] = {
      "a = A\n    .t = T\n# c\nb = B\n# c\nc = C { -term(case: \"x\") }\nd = D\n    .t = T\n",
      "# c\na = A\n# c\nb = B { -term(case: \"x\") }\nc = C\n    .t = T\n# c\nd = D { -term(case: \"x\") }\n"
      "e = E\n    .t = T\n# c\nf = F\n",
      "# c\na = A\n# c\nb = B\nc = C\n    .t = T\n",
      "# c\na = A\nb = B { -term(case: \"x\") }\n# c\nc = C\n",
  };
  static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  const auto files_of = [](const TargetOutput& output) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const EmittedFile& file : output.files) {
      files.emplace_back(file.path.string(), std::regex_replace(file.contents, time, "<time>"));
    }
    return files;
  };
  for (const char* source : kSources) {
    SCOPED_TRACE(source);
    LingroveConfig config;
    config.project.name = "app";
    config.project.source_format = SourceFormat::Fluent;
    config.project.source_locale = "en";
    config.project.locales = {"en", "de"};
    for (const TargetFormat format : all_target_formats()) {
      TargetConfig target;
      target.id = "t-" + std::string(target_format_name(format));
      target.format = format;
      target.output = "out/" + target.id;
      config.targets.push_back(target);
    }
    GroupedSources grouped;
    const std::string text = std::string("-term = T\n") + source;
    grouped.insert_or_assign("en", std::vector<SourceFile>{{"l/en.ftl", text}});
    grouped.insert_or_assign("de", std::vector<SourceFile>{{"l/de.ftl", text}});
    auto compiled = parse_sources(config.project, std::move(grouped));
    ASSERT_TRUE(compiled.ok()) << compiled.error().display();
    auto report = emit_targets(config, *compiled, std::nullopt, {});
    ASSERT_TRUE(report.ok()) << report.error().display();
    for (std::size_t i = 0; i < config.targets.size(); ++i) {
      SCOPED_TRACE(config.targets[i].id);
      auto alone = emit_target(*compiled, config.targets[i]);
      ASSERT_TRUE(alone.ok()) << alone.error().display();
      EXPECT_EQ(files_of(report->targets[i]), files_of(*alone));
      EXPECT_TRUE(report->target_diagnostics[i] == alone->diagnostics);
    }
  }
}

TEST(QuoteIcuAngles, QuotesEveryLiteralAngleAndMergesNeighbouringQuotes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"no angle", "no angle"},
      {"<b>bold</b>", "'<'b>bold'<'/b>"},
      {"'{'<", "'{<'"},              // a quoted brace just before
      {"<'{'", "'<{'"},              // a quoted brace just after
      {"<''x", "'<'''x"},            // a literal apostrophe after
      {"it''s <x", "it''s '<'x"},
      {"{n} <{m}", "{n} '<'{m}"},
      {"'{<}'", "'{<}'"},            // already quoted
      {"<<", "'<<'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote_icu_angles(in), want) << in;
}

TEST(QuoteIcuAngles, QuotesHashOnlyWhenAsked) {
  EXPECT_EQ(quote_icu_angles("# of <"), "# of '<'");
  std::string out;
  append_icu_quoting_angles(out, "# of <", true);
  EXPECT_EQ(out, "'#' of '<'");
}

TEST(SplitLocaleKeyPath, NestsByTheLocalesOwnKeysAsTheKeySetDoes) {
  using namespace test_projects;
  // Ids and attribute names that hold dots, a message without a value, an attribute key that is
  // also a message id.
  const LocaleSources sources = locale(
      "en", {message("a", Pattern{text("A")}), message("b.c", Pattern{text("BC")}),
             message("novalue", std::nullopt, {{"x", Pattern{text("X")}}, {"y.z", Pattern{text("YZ")}}}),
             message("m", Pattern{text("M")}, {{"t", Pattern{text("T")}}}), message("m.t", Pattern{text("MT")}),
             message("d.e.f", Pattern{text("DEF")})});
  std::deque<std::string> owned;
  const KeySet keys = locale_key_set(sources, ".", owned);
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true},          {"a.b", false},     {"b", false},        {"b.c", true},    {"b.c.d", false},
      {"novalue", false},   {"novalue.x", true}, {"novalue.y", false}, {"novalue.y.z", true},
      {"novalue.x.q", false}, {"m.t", true},    {"m.t.u", false},    {"d.e", false},   {"d.e.f", true},
      {"", false},          {".", false},       {"a..b", false},
  };
  for (const auto& [key, is_key] : cases) {
    EXPECT_EQ(is_locale_entry_key(sources, ".", key), is_key) << key;
    EXPECT_EQ(is_locale_entry_key(sources, ".", key), keys.contains(key)) << key;
    std::vector<std::string_view> want;
    std::vector<std::string_view> got;
    split_key_path(key, keys, want);
    split_locale_key_path(key, sources, got);
    EXPECT_EQ(got, want) << key;
  }
  EXPECT_EQ(locale_entry_count(sources), 8u);
}

}  // namespace
}  // namespace lingrove
