// Throughput of the pattern renderers and the MessageFormat 2 writer over a catalogue-sized set of
// typical entries: plain text, placeholders, a formatted number and a plural selection.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"

namespace lingrove {
namespace {

constexpr std::size_t kEntries = 100'000;

// Cycles through four entry shapes by i % 4, so each makes up 25,000 of the set and a rate is an
// average over the mix, not the cost of one shape.
std::vector<FlatEntry> make_entries() {
  std::vector<FlatEntry> entries;
  entries.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    FlatEntry entry;
    entry.key = "message-" + std::to_string(i);
    switch (i % 4) {
      case 0:
        entry.pattern = {Text{"Welcome back to the application, friend."}};
        break;
      case 1:
        entry.pattern = {Text{"Hello, "}, Variable{"name"}, Text{"! You were last here on "}, Variable{"date"},
                         Text{"."}};
        break;
      case 2:
        entry.pattern = {Text{"Total: "}, FunctionCall{"NUMBER", {Variable{"total"}}, {}}};
        break;
      default: {
        std::vector<Variant> variants = {
            Variant{VariantKey::identifier("one"), false, {Text{"One new message"}}},
            Variant{VariantKey::identifier("other"), true, {Variable{"count"}, Text{" new messages"}}}};
        entry.pattern = {Select{FunctionCall{"NUMBER", {Variable{"count"}}, {}}, std::move(variants)}};
        break;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Shared loop of the three benchmarks. write takes an entry, the target and the diagnostics list,
// and its result needs a size(); being a template parameter, the lambda is called directly and not
// through a type-erased wrapper.
template <class Write>
void run(benchmark::State& state, TargetFormat format, Write write) {
  const std::vector<FlatEntry> entries = make_entries();
  TargetConfig target;
  target.id = "bench";
  target.format = format;
  std::vector<Diagnostic> diagnostics;
  for (auto _ : state) {
    std::size_t bytes = 0;
    // Each rendered result is dropped at once, and its size goes into a sum that DoNotOptimize
    // keeps alive, so the rendering can't be discarded as unused.
    for (const FlatEntry& entry : entries) bytes += write(entry, target, diagnostics).size();
    // Without this, diagnostics from each pass would pile up over the iterations. The vector keeps
    // its capacity, so later passes needn't grow it anew.
    diagnostics.clear();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}

void BM_RenderPatternPlain(benchmark::State& state) {
  run(state, TargetFormat::MozillaDtd, [](const FlatEntry& e, const TargetConfig& t, std::vector<Diagnostic>& d) {
    return render_pattern_plain(e.pattern, t, "en", e, d);
  });
}
BENCHMARK(BM_RenderPatternPlain)->Unit(benchmark::kMillisecond);

void BM_RenderPatternAndroid(benchmark::State& state) {
  // Numbered once, outside the loop, so its cost isn't in the rate. The list names the four
  // variables that make_entries uses; a new variable there belongs here too. Capture by reference
  // holds because run returns before positions is destroyed.
  const VariablePositions positions = number_variables(std::vector<std::string>{"name", "date", "total", "count"});
  run(state, TargetFormat::AndroidXml,
      [&positions](const FlatEntry& e, const TargetConfig& t, std::vector<Diagnostic>& d) {
        return render_pattern_android(e.pattern, t, "en", e, d, positions);
      });
}
BENCHMARK(BM_RenderPatternAndroid)->Unit(benchmark::kMillisecond);

void BM_WriteMf2Message(benchmark::State& state) {
  run(state, TargetFormat::IcuV2, [](const FlatEntry& e, const TargetConfig& t, std::vector<Diagnostic>& d) {
    return write_mf2_message(e.pattern, e, "en", t, d);
  });
}
BENCHMARK(BM_WriteMf2Message)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
