/*
 * Exercises the duplicate check over a locale's Fluent files, and the bundle's own lookup table.
 * Most tests describe files as path and text pairs, turn them into in-memory sources, run the
 * check and compare whole diagnostics with expected ones built by a helper. Each run goes through
 * both forms of the check, so a difference between reading the texts and using the recorded
 * entries fails the test. The last test drives the bundle directly with parsed resources.
 */
#include "parser/fluent_bundle.h"

#include <gtest/gtest.h>

#include "compiler/source_parser.h"

namespace lingrove {
namespace {

struct File {
  const char* path;
  const char* text;
};

// Ids in `reported` become duplicate records, which make the check pass over repeated messages of
// that id. The message and term tables are not filled here, since the check uses them only to size
// its own table.
LocaleSources sources_of(std::initializer_list<File> files, std::initializer_list<const char*> reported = {}) {
  LocaleSources sources = new_locale_sources(LocaleId{"pt", std::nullopt, "BR", {}}, SourceFormat::Fluent);
  for (const File& file : files) {
    sources.files.emplace_back(file.path);
    sources.sources.push_back(SourceFile{file.path, file.text});
  }
  for (const char* key : reported) {
    LocaleDuplicate duplicate;
    duplicate.locale = "pt-BR";
    duplicate.key = key;
    sources.duplicates.push_back(duplicate);
  }
  return sources;
}

// The check reading the texts again, after it agrees with the one from the entries the reader
// recorded, which the compiler runs.
std::vector<Diagnostic> check(const LocaleSources& sources) {
  // One output per source in the same order, because the check pairs parsed[f] with sources[f].
  std::vector<ParseOutput> parsed;
  for (const SourceFile& source : sources.sources) {
    parsed.push_back(parse_fluent_resource(source.text, source.path.string(), "pt-BR"));
  }
  std::vector<Diagnostic> checked = check_fluent_bundle(sources.locale, sources);
  EXPECT_EQ(check_fluent_bundle(sources.locale, sources, parsed), checked);
  return checked;
}

Diagnostic duplicate(const char* id, const char* kind, const char* file) {
  // The dash appears only in the second half of the text: a repeated term brand reads "duplicate
  // entry 'brand'" and then "term '-brand' overrides".
  const std::string shown = std::string(kind) == "term" ? std::string("-") + id : id;
  Diagnostic d = Diagnostic::error(DiagnosticCode::BundleValidation,
                                   std::string("Fluent duplicate entry '") + id + "' in locale 'pt-BR': " + kind + " '" +
                                       shown + "' overrides an earlier entry with the same id");
  d.locale = "pt-BR";
  d.message_id = id;
  d.file = file;
  return d;
}

TEST(FluentBundleCheck, DistinctIdsGiveNothing) {
  // The reference {-t} defines nothing, so only the entry in a.ftl counts as t.
  EXPECT_TRUE(check(sources_of({{"a.ftl", "a = A\n-t = T\n"}, {"b.ftl", "b = B {-t}\n"}})).empty());
  EXPECT_TRUE(check(sources_of({{"junk.ftl", "}}}\n  nothing here\n"}})).empty());
}

TEST(FluentBundleCheck, RepeatedTermsAcrossAndWithinFiles) {
  EXPECT_EQ(check(sources_of({{"a.ftl", "-brand = A\n"}, {"b.ftl", "x = X\n-brand = B\n"}})),
            std::vector<Diagnostic>{duplicate("brand", "term", "b.ftl")});
  // The first entry keeps the id, so three definitions give two complaints, both against the
  // first.
  EXPECT_EQ(check(sources_of({{"a.ftl", "-brand = A\n-brand = B\n-brand = C\n"}})),
            (std::vector<Diagnostic>{duplicate("brand", "term", "a.ftl"), duplicate("brand", "term", "a.ftl")}));
}

TEST(FluentBundleCheck, MessagesTheCompilerReportedAreSkipped) {
  EXPECT_TRUE(check(sources_of({{"a.ftl", "greeting = A\n"}, {"b.ftl", "greeting = B\n"}}, {"greeting"})).empty());
  EXPECT_TRUE(check(sources_of({{"a.ftl", "greeting = A\ngreeting = B\n"}}, {"greeting"})).empty());
  // Without the compiler's record the bundle's own complaint comes through.
  EXPECT_EQ(check(sources_of({{"a.ftl", "greeting = A\ngreeting = B\n"}})),
            std::vector<Diagnostic>{duplicate("greeting", "message", "a.ftl")});
}

TEST(FluentBundleCheck, MessagesAndTermsShareOneTable) {
  // The record of reported ids silences messages only, so a term that repeats the id still comes
  // through.
  EXPECT_EQ(check(sources_of({{"a.ftl", "brand = M\n"}, {"b.ftl", "-brand = T\n"}}, {"brand"})),
            std::vector<Diagnostic>{duplicate("brand", "term", "b.ftl")});
  EXPECT_EQ(check(sources_of({{"a.ftl", "-brand = T\n"}, {"b.ftl", "brand = M\n"}})),
            std::vector<Diagnostic>{duplicate("brand", "message", "b.ftl")});
  // Here the later entry is the message, so the record silences it even though it clashes with a
  // term.
  EXPECT_TRUE(check(sources_of({{"a.ftl", "-brand = T\n"}, {"b.ftl", "brand = M\n"}}, {"brand"})).empty());
}

TEST(FluentBundleCheck, BrokenEntriesDoNotJoin) {
  // The first -brand does not parse, so the second is the only one.
  EXPECT_TRUE(check(sources_of({{"a.ftl", "-brand = {\n"}, {"b.ftl", "-brand = B\n"}})).empty());
}

TEST(FluentBundle, LooksUpTheFirstEntryOfEachKind) {
  // Both resources are named locals because the bundle keeps pointers to their nodes.
  const fluent::Resource first = fluent::parse("hello = Hi\n-brand = Lingrove\n");
  const fluent::Resource second = fluent::parse("hello = Again\nbrand = message\n");
  FluentBundle bundle;
  EXPECT_TRUE(bundle.add_resource(first).empty());
  const auto errors = bundle.add_resource(second);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].kind, FluentEntryKind::Message);
  EXPECT_EQ(errors[1].id, "brand");
  ASSERT_NE(bundle.message("hello"), nullptr);
  // Comparing addresses shows that the entry kept is the first resource's node, not the later one.
  EXPECT_EQ(bundle.message("hello"), &std::get<fluent::Message>(first.body[0].value));
  EXPECT_NE(bundle.term("brand"), nullptr);
  // The term took the bare id first, so the message of that id was never added.
  EXPECT_EQ(bundle.message("brand"), nullptr);
  EXPECT_EQ(bundle.term("hello"), nullptr);
}

}  // namespace
}  // namespace lingrove
