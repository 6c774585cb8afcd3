// Emits the generated project of 50,000 messages in 10 locales (see generated_project.h) to each
// web and app target, one target per benchmark. The emitters spread their locales over the pool:
// CPU is the whole process's, so entries per CPU second is the rate of one thread. With the third
// argument 1 the entries come flattened already, as a build of several targets shares them, so that
// the rate is the emitter's own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/shared_flat_cache.h"
#include "generated_project.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::target_of;

// First argument: the TargetFormat; second: 0 the Fluent mix, 1 the MessageFormat 2 mix; third: 1
// with the flattening shared.
void emit_web_target(benchmark::State& state, std::size_t kMessages) {
  const auto format = static_cast<TargetFormat>(state.range(0));
  const CompiledProject project =
      generated_project(kMessages, state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2);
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
  state.SetLabel(std::string(target_format_name(format)));
  bench::count_locale_messages(state, kMessages);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_EmitWebTarget(benchmark::State& state) { emit_web_target(state, 50'000); }

// One iteration over a small project, for instruction counts under callgrind.
void BM_EmitWebTargetSmall(benchmark::State& state) { emit_web_target(state, 5'000); }

void web_targets(benchmark::internal::Benchmark* b) {
  for (TargetFormat format :
       {TargetFormat::I18next, TargetFormat::VueI18nJson, TargetFormat::VueI18nYaml, TargetFormat::AngularTranslateJson,
        TargetFormat::NextIntl, TargetFormat::ReactIntlJson, TargetFormat::ChromeJson, TargetFormat::LaravelJson,
        TargetFormat::PhpArray, TargetFormat::FlutterArb}) {
    for (int mix : {0, 1}) {
      for (int shared : {0, 1}) b->Args({static_cast<std::int64_t>(format), mix, shared});
    }
  }
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_EmitWebTarget)->Apply(web_targets);
BENCHMARK(BM_EmitWebTargetSmall)->Apply(web_targets)->Iterations(1);

}  // namespace
}  // namespace lingrove
