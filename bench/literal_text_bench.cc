// What decoding Fluent string literals costs an emission: one locale of messages that hold string
// literals (every other one with an escape), flattened and written by the i18next emitter, once
// read as Fluent (the literals decoded on the way) and once as MessageFormat 2 (the same model,
// taken as text).
#include <benchmark/benchmark.h>

#include <string>

#include "model/compiled_project.h"
#include "emitters/web/i18next.h"
#include "generated_project.h"

namespace lingrove {
namespace {

CompiledProject literal_project(std::size_t messages, SourceFormat format) {
  CompiledProject project;
  project.source_format = format;
  project.source_locale = *parse_locale_id("en");
  LocaleSources sources = new_locale_sources(project.source_locale, format);
  sources.messages.reserve(messages);
  for (std::size_t i = 0; i < messages; ++i) {
    Message message;
    message.id = "literal-" + std::to_string(i);
    message.file = "locales/en/main.ftl";
    message.line = i + 1;
    message.column = 1;
    if (i % 2 == 0) {
      message.value = Pattern{Text{"Price"}, StringLiteral{R"(\u00A0)"}, Text{"for "}, StringLiteral{R"(\"all\")"},
                              Variable{"count"}};
    } else {
      message.value = Pattern{Text{"Open "}, StringLiteral{"{"}, Text{"menu"}, StringLiteral{"}"}, Variable{"count"}};
    }
    std::string id(message.id);
    sources.messages.insert_or_assign(std::move(id), std::move(message));
  }
  LocaleId id = sources.locale;
  project.locales.insert_or_assign(std::move(id), std::move(sources));
  return project;
}

// Argument 1: 0 read as Fluent, 1 read as MessageFormat 2.
void BM_EmitLiteralText(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = literal_project(messages, format);
  const TargetConfig target = bench::target_of(TargetFormat::I18next);
  for (auto _ : state) {
    auto output = emit_i18next(project, target);
    benchmark::DoNotOptimize(output->files.data());
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EmitLiteralText)
    ->ArgsProduct({{200'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lingrove
