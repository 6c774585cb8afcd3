// The translation database's documents: a catalogue document of N entries (one text body each,
// about 35 operations per entry) saved and loaded whole; a commit of 1,000 changed entries with
// its incremental save; opening an existing database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/catalog_doc.h"
#include "db/database.h"

namespace {

using namespace lingrove::db;

CatalogDocument make_catalogue(int entries) {
  auto doc = std::move(*write_catalog_doc(true));
  for (int i = 0; i < entries; ++i) {
    DocEntry entry{"main.ftl", "Message number " + std::to_string(i) + " for you", std::nullopt, {}};
    (void)put_doc_entry(doc, "messages", "message-" + std::to_string(i), entry);
  }
  doc.commit();
  return doc;
}

void BM_CatalogueSave(benchmark::State& state) {
  CatalogDocument doc = make_catalogue(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto saved = doc.save();
    bytes = saved.size();
    benchmark::DoNotOptimize(saved);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CatalogueLoad(benchmark::State& state) {
  const auto saved = make_catalogue(static_cast<int>(state.range(0))).save();
  for (auto _ : state) {
    auto doc = crdt::Document::load(saved);
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CommitThousandChangedEntries(benchmark::State& state) {
  CatalogDocument doc = make_catalogue(static_cast<int>(state.range(0)));
  (void)doc.save();
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < 1000; ++i) {
      DocEntry entry{"main.ftl", "Changed message " + std::to_string(i) + " in round " + std::to_string(round),
                     std::nullopt, {}};
      (void)put_doc_entry(doc, "messages", "message-" + std::to_string(i * 7), entry);
    }
    doc.commit();
    auto bytes = doc.save_incremental();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_CommitThousandChangedEntries)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenExistingDatabase(benchmark::State& state) {
  char pattern[] = "/tmp/lingrove-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto path = dir / "lingrove.db";
  (void)open_database_at(path);
  for (auto _ : state) {
    auto db = open_database_at(path);
    benchmark::DoNotOptimize(db);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenExistingDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
