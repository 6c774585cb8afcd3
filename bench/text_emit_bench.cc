// The text emitters (gettext PO and POT, Java properties, TOML, CSV and TSV, YAML, Ruby i18n,
// NEON, go-i18n JSON and TOML), each on its own over a generated project of N messages in 10
// locales (see generated_project.h), and a build's emission of all eleven side by side. The
// emitters spread their locales over the pool: CPU is the whole process's, so entries per CPU
// second is the rate of one thread. With the last argument 1 the entries come flattened already, as
// a build of several targets shares them, so that the rate is the emitter's own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/emitters.h"
#include "emitters/shared_flat_cache.h"
#include "generated_project.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::target_of;

constexpr TargetFormat kTextFormats[] = {
    TargetFormat::GettextPo, TargetFormat::GettextPot, TargetFormat::JavaProperties, TargetFormat::Toml,
    TargetFormat::Csv,       TargetFormat::Tsv,        TargetFormat::Yaml,           TargetFormat::RubyI18n,
    TargetFormat::NetteNeon, TargetFormat::GoI18nJson, TargetFormat::GoI18nToml,
};

// Arguments: messages per locale, 0 Fluent / 1 MessageFormat 2 mix, index into kTextFormats, 1 with
// the flattening shared.
void BM_TextEmitter(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const TargetFormat target_format = kTextFormats[state.range(2)];
  const CompiledProject project = generated_project(messages, format);
  const TargetConfig target = target_of(target_format);
  // Enough readers of the separator that the build would share it.
  const std::vector<const TargetConfig*> readers(4, &target);
  std::optional<FlatEntryCache> shared;
  if (state.range(3) == 1) {
    shared.emplace(project, readers);
    shared->prepare();
  }
  state.SetLabel(std::string(target_format_name(target_format)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // As a build emits it: the warnings go to a compact list as they come.
    DiagnosticList warnings;
    Result<TargetOutput> out = [&] {
      const CompactDiagnosticsScope compact(warnings);
      return emit_target(project, target);
    }();
    if (!out) {
      state.SkipWithError("emit_target failed");
      break;
    }
    bytes = 0;
    for (const EmittedFile& file : out->files) bytes += file.contents.size();
    warnings.append(out->diagnostics);
    benchmark::DoNotOptimize(warnings.size());
  }
  // The template holds the source locale only.
  const std::size_t locales = target_format == TargetFormat::GettextPot ? 1 : std::size(bench::kLocales);
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(messages * locales),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void text_emitter_sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{50'000}, {0, 1}, benchmark::CreateDenseRange(0, std::size(kTextFormats) - 1, 1), {0, 1}})
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime()
      ->Iterations(3);
}

BENCHMARK(BM_TextEmitter)->Apply(text_emitter_sizes);

// One iteration over a small project, for instruction counts under callgrind.
BENCHMARK(BM_TextEmitter)
    ->ArgsProduct({{5'000}, {0, 1}, benchmark::CreateDenseRange(0, std::size(kTextFormats) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

// All eleven through the build's own entry point, for the wall time at 5,000 and 50,000 messages
// (linear growth is what to look for).
void BM_TextTargetsOfBuild(benchmark::State& state) { bench::emit_targets_of_build(state, kTextFormats); }

BENCHMARK(BM_TextTargetsOfBuild)->Apply(bench::project_sizes);

}  // namespace
}  // namespace lingrove
