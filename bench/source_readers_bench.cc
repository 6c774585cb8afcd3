// The import readers of lingrove's own catalogue formats (Fluent, MessageFormat 2) and of Apple
// .strings, each on one generated file of about 100 MB and one of 25 MB (LINGROVE_BENCH_MB sets one
// other size instead), read from memory into its catalogue on one core; the figure is bytes per
// second, which stays level from the small file to the large one when the reading is linear. The
// large file goes first, so that its memory figure does not reuse what the small one freed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "importers/readers/apple_formats.h"
#include "importers/readers/source_readers.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

// The file sizes in MB.
void sizes(benchmark::internal::Benchmark* benchmark) {
  if (const char* mb = std::getenv("LINGROVE_BENCH_MB")) {
    benchmark->Arg(std::atoi(mb));
  } else {
    benchmark->Arg(100)->Arg(25);
  }
}

// The text of `mb` MB made of entries; one text at a time is kept.
template <class Entry>
const std::string& generate(std::int64_t mb, Entry entry) {
  static std::string out;
  static std::int64_t made = 0;
  if (made == mb) return out;
  made = mb;
  const std::size_t target = static_cast<std::size_t>(mb) << 20;
  out = {};
  out.reserve(target + 4096);
  for (std::size_t i = 0; out.size() < target; ++i) entry(out, std::to_string(i));
  return out;
}

void BM_Fluent(benchmark::State& state) {
  const std::string& text = generate(state.range(0), [](std::string& out, const std::string& n) {
    out += "# Shown on screen " + n + "\nscreen-" + n + "-title = Hallo { $name }, Nachricht " + n +
           "\nfiles-" + n + " = { $count ->\n    [one] eine Datei\n   *[other] { $count } Dateien\n}\n";
  });
  bench::run_reader(state, import_fluent, text, "de/main.ftl");
}
BENCHMARK(BM_Fluent)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mf2(benchmark::State& state) {
  const std::string& text = generate(state.range(0), [](std::string& out, const std::string& n) {
    out += "# Shown on screen " + n + "\nscreen." + n + ".title = Hallo {$name}, Nachricht " + n + "\n";
  });
  bench::run_reader(state, import_icu_v2, text, "de/main.mf2");
}
BENCHMARK(BM_Mf2)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppleStrings(benchmark::State& state) {
  const std::string& text = generate(state.range(0), [](std::string& out, const std::string& n) {
    out += "/* Shown on screen " + n + " */\n\"screen." + n + ".title\" = \"Hallo %@, Nachricht " + n + "\";\n";
  });
  bench::run_reader(state, import_apple_strings, text, "de.lproj/Localizable.strings");
}
BENCHMARK(BM_AppleStrings)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lingrove
