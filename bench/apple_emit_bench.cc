// Emits a generated project of N messages in 10 locales (see generated_project.h) to each Apple
// target. The emitters spread their locales over the pool: CPU is the whole process's, so entries
// per CPU second is the rate of one thread. With the last argument 1 the entries come flattened
// already, as a build of several targets shares them, so that the rate is the emitter's own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "emitters/apple/apple.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/shared_flat_cache.h"
#include "generated_project.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::count_entries;
using bench::target_of;

using Emitter = Result<TargetOutput> (*)(const CompiledProject&, const TargetConfig&);

void BM_EmitApple(benchmark::State& state, Emitter emit, TargetFormat format) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat source = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = generated_project(messages, source);
  const TargetConfig target = target_of(format);
  // Enough readers of the separator that the build would share it.
  const std::vector<const TargetConfig*> readers(4, &target);
  std::optional<FlatEntryCache> shared;
  if (state.range(2) == 1) {
    shared.emplace(project, readers);
    shared->prepare();
  }
  std::size_t bytes = 0;
  std::size_t warnings = 0;
  for (auto _ : state) {
    // As a build emits it: the warnings go to a compact list as they come.
    DiagnosticList listed;
    Result<TargetOutput> out = [&] {
      const CompactDiagnosticsScope compact(listed);
      return emit(project, target);
    }();
    if (!out) {
      state.SkipWithError("emit failed");
      break;
    }
    bytes = 0;
    for (const EmittedFile& file : out->files) bytes += file.contents.size();
    warnings = listed.size() + out->diagnostics.size();
    benchmark::DoNotOptimize(listed.size());
  }
  bench::count_locale_messages(state, messages);
  count_entries(state, project);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["warnings"] = static_cast<double>(warnings);
}

// {messages per locale, 0 the Fluent mix / 1 the MessageFormat 2 mix, 1 with the flattening shared};
// 10k to 100k shows the growth.
void apple_sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10'000, 50'000, 100'000}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
}

BENCHMARK_CAPTURE(BM_EmitApple, strings, emit_apple_strings, TargetFormat::AppleStrings)->Apply(apple_sizes);
BENCHMARK_CAPTURE(BM_EmitApple, plist, emit_apple_plist, TargetFormat::ApplePlist)->Apply(apple_sizes);
BENCHMARK_CAPTURE(BM_EmitApple, xcstrings, emit_apple_xcstrings, TargetFormat::AppleXcstrings)->Apply(apple_sizes);
BENCHMARK_CAPTURE(BM_EmitApple, xcloc, emit_apple_xcloc, TargetFormat::AppleXcloc)->Apply(apple_sizes);

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

// The floor under every emitter: flattening the entries alone.
void BM_FlattenOnly(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat source = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = bench::generated_project(messages, source);
  const TargetConfig target = bench::target_of(TargetFormat::ApplePlist);
  for (auto _ : state) {
    std::vector<Diagnostic> diagnostics;
    std::size_t n = 0;
    for (const auto& [id, sources] : project.locales) {
      for_each_apple_entry(sources, target, "en", diagnostics, [&](const FlatEntry&, std::vector<Diagnostic>&) { ++n; });
    }
    benchmark::DoNotOptimize(n);
  }
  bench::count_locale_messages(state, messages);
}
BENCHMARK(BM_FlattenOnly)->ArgsProduct({{50'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lingrove
