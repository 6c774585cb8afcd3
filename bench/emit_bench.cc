// Emits a generated project of N messages in 10 locales (see generated_project.h) to the icu_v1,
// icu_v2, fluent and rust_keys targets.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/compiler.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/emitters.h"
#include "generated_project.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::target_of;

void BM_EmitFourTargets(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = generated_project(messages, format);
  const TargetConfig icu_v1 = target_of(TargetFormat::IcuV1);
  const TargetConfig icu_v2 = target_of(TargetFormat::IcuV2);
  const TargetConfig fluent = target_of(TargetFormat::Fluent);
  const TargetConfig rust = target_of(TargetFormat::RustKeys);
  std::size_t bytes = 0;
  auto account = [&bytes](const TargetOutput& out) {
    for (const EmittedFile& file : out.files) bytes += file.contents.size();
    benchmark::DoNotOptimize(out.diagnostics.data());
  };
  for (auto _ : state) {
    bytes = 0;
    account(*emit_icu(project, icu_v1, 1));
    account(*emit_icu(project, icu_v2, 2));
    account(emit_fluent(project, fluent));
    account(emit_rust_keys(project, rust));
  }
  bench::count_locale_messages(state, messages);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

// Second argument: 0 the Fluent mix, 1 the MessageFormat 2 mix.
BENCHMARK(BM_EmitFourTargets)->Apply(bench::project_sizes);

// Each of the four on its own, for the rate of one thread: the emitters spread their locales over
// the pool and the CPU is the whole process's. Arguments: the TargetFormat, 0 the Fluent mix / 1 the
// MessageFormat 2 mix.
void emit_one_target(benchmark::State& state, std::size_t kMessages) {
  const auto format = static_cast<TargetFormat>(state.range(0));
  const CompiledProject project =
      generated_project(kMessages, state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2);
  const TargetConfig target = target_of(format);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // As a build emits it: the warnings go to a compact list as they come.
    DiagnosticList warnings;
    TargetOutput out;
    {
      const CompactDiagnosticsScope compact(warnings);
      switch (format) {
        case TargetFormat::IcuV1: out = *emit_icu(project, target, 1); break;
        case TargetFormat::IcuV2: out = *emit_icu(project, target, 2); break;
        case TargetFormat::Fluent: out = emit_fluent(project, target); break;
        default: out = emit_rust_keys(project, target); break;
      }
    }
    bytes = 0;
    for (const EmittedFile& file : out.files) bytes += file.contents.size();
    warnings.append(out.diagnostics);
    benchmark::DoNotOptimize(warnings.size());
  }
  state.SetLabel(std::string(target_format_name(format)));
  bench::count_locale_messages(state, kMessages);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_EmitOneTarget(benchmark::State& state) { emit_one_target(state, 50'000); }

// The four targets of the benchmark build, each on both mixes, timed by the process's CPU.
void four_targets_both_mixes(benchmark::internal::Benchmark* benchmark) {
  benchmark
      ->ArgsProduct({{static_cast<std::int64_t>(TargetFormat::IcuV1), static_cast<std::int64_t>(TargetFormat::IcuV2),
                      static_cast<std::int64_t>(TargetFormat::Fluent), static_cast<std::int64_t>(TargetFormat::RustKeys)},
                     {0, 1}})
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

// One iteration over a small project, for instruction counts under callgrind.
void BM_EmitOneTargetSmall(benchmark::State& state) { emit_one_target(state, 5'000); }

BENCHMARK(BM_EmitOneTargetSmall)
    ->Apply(four_targets_both_mixes)
    ->Iterations(1);

BENCHMARK(BM_EmitOneTarget)
    ->Apply(four_targets_both_mixes)
    ->Iterations(3);

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

// The same four targets through the build's own entry point, which emits the targets and the
// status side by side; this is the wall time a `lingrove build` spends between parsing and writing.
void BM_EmitTargetsOfBuild(benchmark::State& state) {
  bench::emit_targets_of_build(
      state, std::initializer_list<TargetFormat>{TargetFormat::IcuV1, TargetFormat::IcuV2, TargetFormat::Fluent,
                                                 TargetFormat::RustKeys});
}

BENCHMARK(BM_EmitTargetsOfBuild)->Apply(bench::project_sizes);

}  // namespace
}  // namespace lingrove
