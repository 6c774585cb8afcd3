// Emits a generated project of N messages in 10 locales (see generated_project.h) to each XLIFF and
// Qt Linguist target, one target per benchmark. The emitters spread their locales over the
// pool: CPU is the whole process's, so entries per CPU second is the rate of one thread. With the
// third argument 1 the entries come flattened already, as a build of several targets shares them,
// so that the rate is the emitter's own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "emitters/compact_diagnostics.h"
#include "emitters/emitters.h"
#include "emitters/shared_flat_cache.h"
#include "generated_project.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::count_entries;
using bench::target_of;

template <class Emit>
void run_emitter(benchmark::State& state, TargetFormat format, Emit emit) {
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
  for (auto _ : state) {
    // As a build emits it: the warnings go to a compact list as they come.
    DiagnosticList warnings;
    Result<TargetOutput> out = [&] {
      const CompactDiagnosticsScope compact(warnings);
      return emit(project, target);
    }();
    if (!out) {
      state.SkipWithError("emitter failed");
      break;
    }
    bytes = 0;
    for (const EmittedFile& file : out->files) bytes += file.contents.size();
    warnings.append(out->diagnostics);
    benchmark::DoNotOptimize(warnings.size());
  }
  bench::count_locale_messages(state, messages);
  count_entries(state, project);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_EmitXliffV1(benchmark::State& state) {
  run_emitter(state, TargetFormat::XliffV1,
              [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff_v1(p, t); });
}
void BM_EmitXliffV21(benchmark::State& state) {
  run_emitter(state, TargetFormat::XliffV21, [](const CompiledProject& p, const TargetConfig& t) {
    return emit_xliff2(p, t, "2.1", TargetFormat::XliffV21);
  });
}
void BM_EmitXliffV2(benchmark::State& state) {
  run_emitter(state, TargetFormat::XliffV2, [](const CompiledProject& p, const TargetConfig& t) {
    return emit_xliff2(p, t, "2.0", TargetFormat::XliffV2);
  });
}
void BM_EmitXliffV22(benchmark::State& state) {
  run_emitter(state, TargetFormat::XliffV22, [](const CompiledProject& p, const TargetConfig& t) {
    return emit_xliff2(p, t, "2.2", TargetFormat::XliffV22);
  });
}
void BM_EmitQtTsId(benchmark::State& state) {
  run_emitter(state, TargetFormat::QtTsId, [](const CompiledProject& p, const TargetConfig& t) {
    return emit_qt_ts(p, t, QtTsVariant::IdBased);
  });
}
void BM_EmitQtTsContext(benchmark::State& state) {
  run_emitter(state, TargetFormat::QtTsContext, [](const CompiledProject& p, const TargetConfig& t) {
    return emit_qt_ts(p, t, QtTsVariant::ContextBased);
  });
}

// 10k to 100k messages: the rate must stay flat.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10'000, 50'000, 100'000}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_EmitXliffV1)->Apply(sizes);
BENCHMARK(BM_EmitXliffV21)->Apply(sizes);
BENCHMARK(BM_EmitXliffV2)->Apply(sizes);
BENCHMARK(BM_EmitXliffV22)->Apply(sizes);
BENCHMARK(BM_EmitQtTsId)->Apply(sizes);
BENCHMARK(BM_EmitQtTsContext)->Apply(sizes);

}  // namespace
}  // namespace lingrove
