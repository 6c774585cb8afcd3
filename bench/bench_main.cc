// The benchmarks' entry point: the allocator is tuned as the lingrove program tunes it, so the
// figures are the program's.
#include <benchmark/benchmark.h>

#include "runtime/allocator.h"

int main(int argc, char** argv) {
  lingrove::tune_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
