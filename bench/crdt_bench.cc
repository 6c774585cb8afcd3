// The translation database's documents: a catalogue document of N entries (one text body each,
// about 35 operations per entry) saved and loaded whole, up to a million entries, and loaded with
// a small change after it; a commit of 1,000 changed entries with its incremental save; one long
// text written whole and a long list read and spliced; opening an existing database. The memory a
// catalogue document of N `db init`-shaped entries holds (a body, an attribute and a comment; run
// it alone with --benchmark_filter=BM_CatalogueMemory, since memory freed by the benchmarks before
// it stays with the allocator).
//
// With LINGROVE_CRDT_BENCH_OUT set to a directory, the catalogue benchmarks write the saved bytes
// there (catalogue-N.bin, and the small change as catalogue-N-change.bin):
// bench/crdt_automerge_compare.mjs times the npm Automerge package on the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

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
BENCHMARK(BM_CatalogueSave)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// Keeps the saved bytes for the side-by-side run with the npm package.
void write_saved(const std::vector<std::uint8_t>& saved, std::int64_t entries, const char* suffix = "") {
  const char* dir = std::getenv("LINGROVE_CRDT_BENCH_OUT");
  if (dir == nullptr || *dir == '\0') return;
  std::ofstream out(std::filesystem::path(dir) / ("catalogue-" + std::to_string(entries) + suffix + ".bin"),
                    std::ios::binary);
  out.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
}

void BM_CatalogueLoad(benchmark::State& state) {
  const auto saved = make_catalogue(static_cast<int>(state.range(0))).save();
  write_saved(saved, state.range(0));
  for (auto _ : state) {
    auto doc = crdt::Document::load(saved);
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueLoad)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();

// Loading a document and then one small change logged after it (a new entry and a changed one),
// as storage loads a snapshot and its log: next to BM_CatalogueLoad, what the change costs.
void BM_CatalogueLoadWithSmallChange(benchmark::State& state) {
  CatalogDocument doc = make_catalogue(static_cast<int>(state.range(0)));
  const auto saved = doc.save();
  (void)put_doc_entry(doc, "messages", "message-new", DocEntry{"main.ftl", "A new message", std::nullopt, {}});
  (void)put_doc_entry(doc, "messages", "message-7", DocEntry{"main.ftl", "Message number 7 changed", std::nullopt, {}});
  doc.commit();
  const auto change = doc.save_incremental();
  // Written after BM_CatalogueLoad's bytes (a catalogue of another actor): the change is made on these.
  write_saved(saved, state.range(0));
  write_saved(change, state.range(0), "-change");
  for (auto _ : state) {
    auto loaded = crdt::Document::load(saved);
    auto error = std::get<crdt::Document>(loaded).load_incremental(change);
    benchmark::DoNotOptimize(error);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueLoadWithSmallChange)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();

// A catalogue as `db init` of one Fluent file writes it: each entry with a body, one attribute and a
// comment (about 70 characters, 80 operations), and the file with its entry order; about three
// times the bytes and operations of BM_CatalogueLoad's. Its load decodes and applies on a few
// threads, so the time is the process's CPU beside the wall; the first load of a process also
// touches fresh pages (about 5 KB of them per entry), which the loads after it find mapped already.
void BM_EntryCatalogueLoad(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  auto doc = std::move(*write_catalog_doc(true));
  DocFile file;
  for (int i = 0; i < entries; ++i) {
    const std::string key = "f0-message-" + std::to_string(i);
    DocEntry entry{"main-0.ftl", "en text of message " + std::to_string(i) + " for { $name }", "About " + key,
                   {{"title", "Title " + std::to_string(i)}}};
    (void)put_doc_entry(doc, "messages", key, entry);
    file.entry_order.push_back(key);
  }
  (void)put_doc_file(doc, "main-0.ftl", file);
  const auto saved = doc.save();
  write_saved(saved, entries, "-entries");
  for (auto _ : state) {
    auto loaded = crdt::Document::load(saved);
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["bytes"] = static_cast<double>(saved.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EntryCatalogueLoad)
    ->Arg(10000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Saving a document just loaded, as a snapshot rewrite does.
void BM_CatalogueSaveLoaded(benchmark::State& state) {
  const auto saved = make_catalogue(static_cast<int>(state.range(0))).save();
  auto loaded = crdt::Document::load(saved);
  auto& doc = std::get<crdt::Document>(loaded);
  for (auto _ : state) {
    auto again = doc.save();
    benchmark::DoNotOptimize(again);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueSaveLoaded)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();

// The process's resident bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Entries as a Fluent source gives them: a body, one attribute and a comment, about 70 characters.
void BM_CatalogueMemory(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  double grown = 0;
  for (auto _ : state) {
    const double before = resident_bytes();
    auto doc = std::move(*write_catalog_doc(true));
    for (int i = 0; i < entries; ++i) {
      const std::string key = "f0-message-" + std::to_string(i);
      DocEntry entry{"main-0.ftl", "en text of message " + std::to_string(i) + " for { $name }",
                     "About " + key, {{"title", "Title " + std::to_string(i)}}};
      (void)put_doc_entry(doc, "messages", key, entry);
    }
    doc.commit();
    grown = resident_bytes() - before;
    benchmark::DoNotOptimize(doc);
  }
  state.counters["resident_MB"] = grown / 1e6;
  state.counters["bytes_per_entry"] = grown / entries;
}
BENCHMARK(BM_CatalogueMemory)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// A message body of N bytes written into a new text, as `db init` writes it.
void BM_LongTextWrite(benchmark::State& state) {
  std::string body;
  for (int i = 0; body.size() < static_cast<std::size_t>(state.range(0)); ++i) body += "Word " + std::to_string(i) + " ";
  for (auto _ : state) {
    crdt::Document doc;
    auto text = std::get<crdt::ObjId>(doc.put_object(crdt::kRoot, "body", crdt::ObjType::Text));
    (void)doc.update_text(text, body);
    doc.commit();
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongTextWrite)->Arg(12000)->Arg(120000)->Unit(benchmark::kMillisecond)->Complexity();

// An entry order of N keys: written as one run, read whole, then a few keys replaced in the middle.
void BM_LongListSplice(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<crdt::ScalarValue> keys;
  for (std::size_t i = 0; i < n; ++i) keys.emplace_back("message-" + std::to_string(i));
  for (auto _ : state) {
    crdt::Document doc;
    auto list = std::get<crdt::ObjId>(doc.put_object(crdt::kRoot, "entry_order", crdt::ObjType::List));
    (void)doc.insert_all(list, 0, keys);
    std::size_t total = 0;
    doc.for_each(list, [&](const crdt::Value& v) { total += v.string()->size(); });
    for (std::size_t k = 1; k <= 10; ++k) (void)doc.splice(list, n * k / 11, 2, std::span(keys).first(3));
    benchmark::DoNotOptimize(total);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongListSplice)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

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
