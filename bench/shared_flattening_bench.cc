// Every target format emitted from one generated project (the mix of generated_project.h, 10
// locales) by emit_targets, with the build's shared flattening and without it, and the display
// form of a build's warnings as the runner writes them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "emitters/keyed_entries.h"
#include "generated_project.h"
#include "emitters/shared_flat_cache.h"


// Bytes allocated and not yet freed while `counting` is set, for BM_SharedFlatteningBytes, which
// sets it on one thread only.
namespace {
std::atomic<bool> counting = false;
std::atomic<std::int64_t> live_bytes = 0;

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace lingrove {
namespace {

LingroveConfig every_target() {
  LingroveConfig config;
  config.project.name = "bench";
  config.project.source_locale = "en";
  for (TargetFormat f : all_target_formats()) config.targets.push_back(bench::target_of(f));
  return config;
}

// Third argument: 1 shared flattening (as a build runs), 0 every target flattening for itself.
void BM_EmitEveryTarget(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const bool shared = state.range(2) == 1;
  const CompiledProject project = bench::generated_project(messages, format);
  const LingroveConfig config = every_target();
  std::size_t warnings = 0;
  set_shared_flattening(shared);
  for (auto _ : state) {
    auto report = emit_targets(config, project, std::nullopt, StatusKeyFilter{});
    if (!report) {
      state.SkipWithError("emit_targets failed");
      break;
    }
    warnings = warning_count(*report);
    benchmark::DoNotOptimize(report->targets.data());
  }
  set_shared_flattening(true);
  state.counters["warnings"] = static_cast<double>(warnings);
  bench::count_locale_messages(state, messages);
}
BENCHMARK(BM_EmitEveryTarget)
    ->ArgsProduct({{5'000, 50'000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

// The bytes one locale's shared flattening holds for the "." separator, per entry: what is
// allocated while it is made and not freed again (first argument as in BM_EmitEveryTarget).
void BM_SharedFlatteningBytes(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = bench::generated_project(messages, format);
  const LocaleSources& sources = project.locales.entry(1).second;
  double bytes_each = 0;
  for (auto _ : state) {
    live_bytes = 0;
    counting = true;
    CachedLocaleEntries entries = flatten_for_sharing(sources, ".");
    counting = false;
    bytes_each = static_cast<double>(live_bytes.load()) / static_cast<double>(entries.entries.size());
    benchmark::DoNotOptimize(entries.entries.data());
  }
  state.counters["bytes_per_entry"] = bytes_each;
}
BENCHMARK(BM_SharedFlatteningBytes)->ArgsProduct({{50'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

// One locale's flattening on one thread, per entry, in the ways the emitters meet it (third
// argument): 0 the shared flattening made once per build (one slice), 1 a target flattening for
// itself (EntryFlattener, no sharing), 2 a target taking the shared entries (EntryFlattener over
// a prepared cache), 3 a bilingual target keying the shared entries (KeyedEntries::build). The
// measured step is flatten_locale, which callgrind can count on its own
// (--toggle-collect='*flatten_locale*').
enum class FlatteningKind { Shared = 0, Own = 1, TakeShared = 2, Keyed = 3 };

[[gnu::noinline]] std::size_t flatten_locale(FlatteningKind kind, const LocaleSources& sources,
                                             const TargetConfig& target, std::string_view locale,
                                             DiagnosticList& warnings, KeyedEntries& keyed) {
  switch (kind) {
    case FlatteningKind::Shared: {
      CachedLocaleEntries entries = flatten_for_sharing(sources, ".", nullptr, sources.messages.size());
      benchmark::DoNotOptimize(entries.entries.data());
      return entries.entries.size();
    }
    case FlatteningKind::Own:
    case FlatteningKind::TakeShared: {
      EntryFlattener flattener(sources, target, ".", locale, warnings);
      std::size_t count = 0;
      for (const auto& [id, message] : sources.messages) {
        const std::span<FlatEntry> entries = flattener.flatten(message);
        count += entries.size();
        benchmark::DoNotOptimize(entries.data());
      }
      return count;
    }
    case FlatteningKind::Keyed:
      keyed.build(sources, target, ".", warnings);
      return keyed.flat.size();
  }
  return 0;
}

void BM_SharedFlattening(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const auto kind = static_cast<FlatteningKind>(state.range(2));
  const CompiledProject project = bench::generated_project(messages, format);
  const LocaleSources& sources = project.locales.entry(1).second;
  const std::string locale = sources.locale.to_string();
  const TargetConfig target =
      bench::target_of(kind == FlatteningKind::Keyed ? TargetFormat::XliffV1 : TargetFormat::Csv);
  // Enough readers of the separator that a build would share it.
  const std::vector<const TargetConfig*> readers(4, &target);
  std::optional<FlatEntryCache> shared;
  if (kind == FlatteningKind::TakeShared || kind == FlatteningKind::Keyed) {
    shared.emplace(project, readers);
    shared->prepare();
  }
  std::size_t entries = 0;
  std::size_t warnings_each = 0;
  KeyedEntries keyed;
  for (auto _ : state) {
    DiagnosticList warnings = DiagnosticList::with_unindexed_ids();
    entries = flatten_locale(kind, sources, target, locale, warnings, keyed);
    warnings_each = warnings.size();
    benchmark::DoNotOptimize(warnings.size());
  }
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["warnings"] = static_cast<double>(warnings_each);
}
BENCHMARK(BM_SharedFlattening)
    ->ArgsProduct({{50'000}, {0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(5);

// A million emitter warnings of the usual shape, formatted into one block: arg 0 through
// display(), one string each, arg 1 appended in place.
void BM_FormatWarnings(benchmark::State& state) {
  std::vector<Diagnostic> warnings;
  warnings.reserve(1'000'000);
  for (std::size_t i = 0; i < 1'000'000; ++i) {
    Diagnostic d = Diagnostic::warning(DiagnosticCode::LossyFunctionCall,
                                       "function 'NUMBER' in 'screen1-item" + std::to_string(i) +
                                           "' is approximated by a plain placeholder in YAML (.yaml/.yml)");
    d.target_id = "yaml";
    d.target_format = TargetFormat::Yaml;
    d.locale = "pt-BR";
    d.message_id = "screen1-item" + std::to_string(i);
    d.file = "./locales/pt-BR.mf2";
    d.line = i * 3 + 1;
    d.column = 1;
    warnings.push_back(std::move(d));
  }
  std::string block;
  for (auto _ : state) {
    block.clear();
    for (const Diagnostic& d : warnings) {
      if (state.range(0) == 0) {
        block += d.display();
      } else {
        d.append_display(block);
      }
      block += '\n';
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * warnings.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_FormatWarnings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
