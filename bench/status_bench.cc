// Semantic hash, preview and per-locale status over a large catalogue.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "status/hash.h"
#include "status/preview.h"
#include "status/status.h"

namespace lingrove {
namespace {

// Sets both the catalogue size and the item counts reported to the benchmark library, so the
// per-item rates follow a change here, while the 100k in the benchmark names does not.
constexpr int kMessages = 100'000;

// A mix of the shapes real catalogues hold: plain text, a placeholder sentence, a plural select.
Pattern sample_pattern(int i, std::string_view flavour) {
  const std::string n = std::to_string(i);
  // The index alone picks the shape, so one id has the same shape in each locale. Of 100,000
  // indexes 33,334 give plain text and 33,333 each of the other two.
  switch (i % 3) {
    case 0:
      return {Text{std::string(flavour) + " plain message number " + n}};
    case 1:
      return {Text{std::string(flavour) + " hello, "}, Variable{"name"}, Text{", you have "},
              FunctionCall{"NUMBER", {Expression(Variable{"count"})}, {}}, Text{" items " + n}};
    default: {
      OrderedMap<Expression> options;
      options.insert_or_assign("type", Expression(StringLiteral{"ordinal"}));
      options.insert_or_assign("minimumFractionDigits", Expression(NumberLiteral{"0"}));
      // The default variant is listed first, not last. Only the "one" variant carries the flavour,
      // so the selects of two locales differ in that text alone.
      return {Select{Expression(FunctionCall{"NUMBER", {Expression(Variable{"count"})}, options}),
                     {Variant{VariantKey::identifier("other"), true, {Variable{"count"}, Text{" files " + n}}},
                      Variant{VariantKey::identifier("one"), false, {Text{std::string(flavour) + " one file"}}},
                      Variant{VariantKey::number("0"), false, {Text{"no files"}}}}}};
    }
  }
}

// Leaves out the multiples of `skip_every`, message-0 among them; 0 leaves out none. With 5, the
// ids 0, 5, 10 and so on are absent, 20,000 in all, and the others keep their numbers. The tag
// must parse, since the result is dereferenced unchecked.
LocaleSources sample_locale(std::string_view tag, std::string_view flavour, int skip_every) {
  LocaleSources sources = new_locale_sources(*parse_locale_id(tag), SourceFormat::Fluent);
  sources.messages.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    if (skip_every > 0 && i % skip_every == 0) continue;
    Message m;
    m.id = "message-" + std::to_string(i);
    m.value = sample_pattern(i, flavour);
    m.file = std::string(tag) + "/main.ftl";
    m.line = static_cast<std::uint64_t>(i + 1);
    m.column = 1;
    // The key is copied before the call because the order in which arguments are evaluated is not
    // fixed, and the message is moved in the same call.
    std::string id(m.id);
    sources.messages.insert_or_assign(std::move(id), std::move(m));
  }
  return sources;
}

// Built on the first call and kept for the life of the program. Both callers fetch it before their
// timing loop, so building it is not measured.
const std::vector<Pattern>& sample_patterns() {
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) out.push_back(sample_pattern(i, "Source"));
    return out;
  }();
  return patterns;
}

void BM_SemanticHash100k(benchmark::State& state) {
  const auto& patterns = sample_patterns();
  for (auto _ : state) {
    // The sum gives every hash a use, so the compiler cannot drop the calls; unsigned wraparound
    // does no harm here.
    std::uint64_t sum = 0;
    for (const auto& p : patterns) sum += semantic_hash(p);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SemanticHash100k)->Unit(benchmark::kMillisecond);

void BM_TruncatedPreview100k(benchmark::State& state) {
  const auto& patterns = sample_patterns();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& p : patterns) total += truncated_preview(p, 120).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_TruncatedPreview100k)->Unit(benchmark::kMillisecond);

// 100k source keys against five target locales, some of them incomplete.
void BM_ComputeLocaleStatus100kx5(benchmark::State& state) {
  CompiledProject project;
  project.source_locale = *parse_locale_id("en");
  project.locales.insert_or_assign(*parse_locale_id("en"), sample_locale("en", "Source", 0));
  const char* targets[] = {"fr", "de", "es", "ja", "pt-BR"};
  // The step runs fr 2, de 5, es 8, ja 11, pt-BR 14, which leaves out 50,000, 20,000, 12,500,
  // 9,091 and 7,143 messages. Odd steps take the source's own wording, so de and ja hold text
  // identical to English.
  int skip = 2;
  for (const char* tag : targets) {
    project.locales.insert_or_assign(*parse_locale_id(tag), sample_locale(tag, skip % 2 ? "Source" : tag, skip));
    skip += 3;
  }
  const StatusKeyFilter filter;
  for (auto _ : state) {
    // The report is local to the iteration, so freeing it is timed too.
    StatusReport report = compute_locale_status(project, filter);
    benchmark::DoNotOptimize(report.translated);
  }
  // Counts source keys once, not once per target, unlike the benchmark below.
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ComputeLocaleStatus100kx5)->Unit(benchmark::kMillisecond);

// 100k source keys against nine complete target locales in the source's order, each locale's
// messages sharing one file path as a compiled project's do.
void BM_ComputeLocaleStatusInOrder100kx9(benchmark::State& state) {
  CompiledProject project;
  project.source_locale = *parse_locale_id("en");
  const char* tags[] = {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"};
  for (const char* tag : tags) {
    LocaleSources sources = sample_locale(tag, tag, 0);
    const SharedPath file(std::string(tag) + "/main.ftl");
    // Replaces the path that sample_locale built separately for each message.
    for (auto& [id, message] : sources.messages) message.file = file;
    project.locales.insert_or_assign(*parse_locale_id(tag), std::move(sources));
  }
  const StatusKeyFilter filter;
  for (auto _ : state) {
    StatusReport report = compute_locale_status(project, filter);
    benchmark::DoNotOptimize(report.translated);
  }
  // The source locale is not counted: ten tags give nine targets, 900,000 items an iteration.
  state.SetItemsProcessed(state.iterations() * kMessages * 9);
}
BENCHMARK(BM_ComputeLocaleStatusInOrder100kx9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
