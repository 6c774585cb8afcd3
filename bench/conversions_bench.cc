// Throughput of the foreign placeholder conversions the import readers call once per message, over
// a set of typical values: mostly plain text, some placeholders, a plural now and then.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "importers/conversions.h"

namespace lingrove {
namespace {

constexpr std::size_t kMessages = 200'000;

// Every fourth value plain, the others with the syntax's placeholders in the middle of prose.
std::vector<std::string> make_values(std::string_view plain, std::string_view with_placeholder,
                                     std::string_view with_two, std::string_view plural) {
  std::vector<std::string> values;
  values.reserve(kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) {
    const std::string_view shapes[] = {plain, with_placeholder, with_two, plural};
    values.emplace_back(shapes[i % 4]);
    values.back() += std::to_string(i);
  }
  return values;
}

// With argument 0 each pattern is dropped right away (its freeing counted in): the conversion's
// own cost. With 1 they are kept, as a reader keeps them in its catalogue, so what each pattern
// holds on the heap shows too.
template <typename Convert>
void run(benchmark::State& state, const std::vector<std::string>& values, Convert convert) {
  const bool keep = state.range(0) != 0;
  std::size_t bytes = 0;
  for (const std::string& value : values) bytes += value.size();
  std::vector<Pattern> patterns;
  patterns.reserve(keep ? values.size() : 0);
  for (auto _ : state) {
    for (const std::string& value : values) {
      Pattern pattern = convert(value);
      benchmark::DoNotOptimize(pattern.data());
      if (keep) patterns.push_back(std::move(pattern));
    }
    state.PauseTiming();
    patterns.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(values.size() * state.iterations()));
}

void BM_PrintfPlaceholders(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello %s, you have new mail ",
                  "%1$@ sent you %2$d photos, 100%% fresh ", "Only %d left in stock, hurry up ");
  run(state, values, [](std::string_view text) { return parse_printf_placeholders(text); });
}
BENCHMARK(BM_PrintfPlaceholders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BracePlaceholders(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello {name}, you have new mail ",
                  "{user} sent you {count} photos, {{literal}} ", "Only {count} left in stock, hurry up ");
  run(state, values, [](std::string_view text) { return parse_brace_placeholders(text); });
}
BENCHMARK(BM_BracePlaceholders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DoubleBracePlaceholders(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello {{name}}, you have new mail ",
                  "{{user}} sent you {{count, number}} photos ", "Only {{- count}} left in stock, hurry up ");
  run(state, values, [](std::string_view text) { return parse_double_brace_placeholders(text); });
}
BENCHMARK(BM_DoubleBracePlaceholders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IcuV1Pattern(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello {name}, it''s new mail ",
                  "{user} sent you {count, number} photos '{'quoted'}' ",
                  "{count, plural, one {# item left} other {# items left}} ");
  run(state, values, [](std::string_view text) { return parse_icu_v1_pattern(text); });
}
BENCHMARK(BM_IcuV1Pattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VueMessage(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello {name}, you have new mail ",
                  "no apples | one apple | {count} apples ", "car | cars ");
  run(state, values, [](std::string_view text) { return parse_vue_message(text); });
}
BENCHMARK(BM_VueMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RubyYamlValue(benchmark::State& state) {
  static const auto values =
      make_values("Welcome back to the application, friend. ", "Hello %{name}, you have new mail ",
                  "%{user} sent you %count% photos, 50% off ", "Only {count} left in stock, hurry up ");
  run(state, values, [](std::string_view text) { return parse_yaml_value(text, true); });
}
BENCHMARK(BM_RubyYamlValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
