/*
 * Checks that source_parser_for gives each format its own reader, by comparing what the parser
 * returns with a direct call to the free functions for that syntax. Both tests feed in a text that
 * defines one id twice, because the two syntaxes report this at different stages: Fluent in
 * validate, MessageFormat 2 already in parse.
 */
#include "compiler/source_parser.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// Looks at these two fields only, so a difference in `defined` would go unnoticed.
bool same_output(const ParseOutput& a, const ParseOutput& b) {
  return a.resource == b.resource && a.diagnostics == b.diagnostics;
}

TEST(SourceParser, FluentFormatUsesTheFluentReaderAndBundleCheck) {
  const SourceParser& parser = source_parser_for(SourceFormat::Fluent);
  // Equal addresses show that repeated calls share one instance.
  EXPECT_EQ(&parser, &source_parser_for(SourceFormat::Fluent));
  EXPECT_TRUE(parser.supports_terms());
  ASSERT_EQ(parser.extensions().size(), 1u);
  EXPECT_EQ(parser.extensions()[0], "ftl");

  const std::string text = "-brand = A\nhello = Hi { -brand }\n-brand = B\nbroken = {\n";
  EXPECT_TRUE(same_output(parser.parse(text, "fr/main.ftl", "fr"), parse_fluent_resource(text, "fr/main.ftl", "fr")));

  LocaleSources sources = new_locale_sources(LocaleId{"fr", std::nullopt, std::nullopt, {}}, SourceFormat::Fluent);
  sources.sources.push_back(SourceFile{"fr/main.ftl", text});
  const std::vector<Diagnostic> diagnostics = parser.validate(sources.locale, sources);
  EXPECT_EQ(diagnostics, check_fluent_bundle(sources.locale, sources));
  // Stops the test here on an empty result, before [0] is read. The unclosed `broken` adds nothing
  // to this check, and the term's id comes without its dash.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message_id, "brand");
}

TEST(SourceParser, Mf2FormatUsesTheMf2ReaderAndChecksNothingLater) {
  const SourceParser& parser = source_parser_for(SourceFormat::IcuV2);
  EXPECT_EQ(&parser, &source_parser_for(SourceFormat::IcuV2));
  EXPECT_FALSE(parser.supports_terms());
  ASSERT_EQ(parser.extensions().size(), 1u);
  EXPECT_EQ(parser.extensions()[0], "mf2");

  const std::string text = "hello = Hello {$name}\nhello = Again\n";
  const ParseOutput parsed = parser.parse(text, "en.mf2", "en");
  EXPECT_TRUE(same_output(parsed, parse_mf2_resource(text, "en.mf2", "en")));
  // The second `hello` adds a duplicate record, not a second message.
  EXPECT_EQ(parsed.resource.messages.size(), 1u);
  EXPECT_EQ(parsed.resource.duplicates.size(), 1u);

  LocaleSources sources = new_locale_sources(LocaleId{"en", std::nullopt, std::nullopt, {}}, SourceFormat::IcuV2);
  sources.sources.push_back(SourceFile{"en.mf2", text});
  EXPECT_TRUE(parser.validate(sources.locale, sources).empty());
}

}  // namespace
}  // namespace lingrove
