// The import readers of lingrove's own catalogue formats (Fluent, MessageFormat 2) and of Apple
// .strings, each on one generated file of about 100 MB (LINGROVE_BENCH_MB sets another size), read
// from memory into its catalogue on one core; the figure is bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "importers/apple_formats.h"
#include "importers/source_readers.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

std::size_t target_bytes() {
  const char* mb = std::getenv("LINGROVE_BENCH_MB");
  return (mb != nullptr ? static_cast<std::size_t>(std::atoi(mb)) : 100u) << 20;
}

template <class Entry>
std::string generate(std::string out, Entry entry) {
  const std::size_t target = target_bytes();
  out.reserve(target + 4096);
  for (std::size_t i = 0; out.size() < target; ++i) entry(out, std::to_string(i));
  return out;
}

void BM_Fluent(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, const std::string& n) {
    out += "# Shown on screen " + n + "\nscreen-" + n + "-title = Hallo { $name }, Nachricht " + n +
           "\nfiles-" + n + " = { $count ->\n    [one] eine Datei\n   *[other] { $count } Dateien\n}\n";
  });
  bench::run_reader(state, import_fluent, text, "de/main.ftl");
}
BENCHMARK(BM_Fluent)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mf2(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, const std::string& n) {
    out += "# Shown on screen " + n + "\nscreen." + n + ".title = Hallo {$name}, Nachricht " + n + "\n";
  });
  bench::run_reader(state, import_icu_v2, text, "de/main.mf2");
}
BENCHMARK(BM_Mf2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppleStrings(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, const std::string& n) {
    out += "/* Shown on screen " + n + " */\n\"screen." + n + ".title\" = \"Hallo %@, Nachricht " + n + "\";\n";
  });
  bench::run_reader(state, import_apple_strings, text, "de.lproj/Localizable.strings");
}
BENCHMARK(BM_AppleStrings)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lingrove
