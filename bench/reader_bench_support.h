// Runs one import reader over an in-memory file for the reader benchmarks. The catalogue is freed
// outside the timed region (the program never frees it: it exits once the project is written), and
// the peak resident memory the read adds is reported as a multiple of the file's size, counting the
// file itself.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "importers/dispatch.h"

#if defined(LINGROVE_WITH_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lingrove::bench {

using Reader = Result<void> (*)(const ReaderInput&, NamespaceCatalogs&, std::vector<Diagnostic>&);

// VmRSS or VmHWM of this process in bytes, from /proc/self/status.
inline std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(prefix.size()))) * 1024;
  }
  return 0;
}

// Lets VmHWM start again from the current resident size.
inline void reset_peak_memory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

inline void run_reader(benchmark::State& state, Reader reader, const std::string& text, const char* path,
                       std::string_view locale = "de") {
  const std::filesystem::path file_path(path);
  const SharedPath file(file_path);
  double memory_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_memory();
    const std::size_t before = status_bytes("VmRSS");
    auto catalogs = std::make_unique<NamespaceCatalogs>();
    std::vector<Diagnostic> warnings;
    state.ResumeTiming();
    const ReaderInput input{file_path, file, text, locale, SourceFormat::IcuV2};
    Result<void> read = reader(input, *catalogs, warnings);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(catalogs.get());
    state.PauseTiming();
    const std::size_t peak = status_bytes("VmHWM");
    memory_ratio = static_cast<double>(peak - before + text.size()) / static_cast<double>(text.size());
    catalogs.reset();
    warnings = {};
#if defined(LINGROVE_WITH_MIMALLOC)
    // The program reads a file once, into memory it has never touched: what the last read freed
    // goes back to the system, so that every read pays for its first touches as the program does.
    mi_collect(true);
#endif
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["memory_x_file"] = memory_ratio;
}

}  // namespace lingrove::bench
