// The disk-to-database sync and materialisation over a generated Fluent project on disk: 10
// locales of 10 files each, every message with a comment and an attribute. A cold sync into a
// fresh database, an unchanged re-sync, one changed target file, one changed source file (every
// target locale recomputed) and a materialisation of the whole project.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/database.h"
#include "db/disk_sync.h"
#include "db/entry_rows.h"
#include "db/indexing.h"
#include "db/materialize.h"
#include "db/project_rows.h"
#include "db/translation_state.h"

namespace {

namespace fs = std::filesystem;
using namespace lingrove;
using namespace lingrove::db;

constexpr const char* kBenchLocales[] = {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"};
constexpr int kFilesPerLocale = 10;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string catalogue_text(const std::string& locale, int file, int messages, int revision) {
  std::string text = "### File " + std::to_string(file) + " of " + locale + "\n\n";
  for (int m = 0; m < messages; ++m) {
    const std::string id = "f" + std::to_string(file) + "-message-" + std::to_string(m);
    text += "# About " + id + "\n" + id + " = " + locale + " text of message " + std::to_string(m) + " rev " +
            std::to_string(revision) + " for { $name }\n    .title = Title " + std::to_string(m) + "\n";
  }
  return text;
}

// A fresh temporary folder for one benchmark's project.
fs::path fresh_bench_root() {
  std::string pattern = (fs::temp_directory_path() / "lingrove-db-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// A generated project in a scratch directory, with its own data directory.
struct BenchProject {
  explicit BenchProject(int messages_per_file) : messages(messages_per_file) {
    root = fresh_bench_root();
    config.project.name = "bench";
    config.project.source_format = SourceFormat::Fluent;
    config.project.source_locale = "en";
    for (const char* locale : kBenchLocales) {
      config.project.locales.emplace_back(locale);
      for (int f = 0; f < kFilesPerLocale; ++f) {
        write_text(file(locale, f), catalogue_text(locale, f, messages, 0));
      }
    }
  }
  ~BenchProject() { fs::remove_all(root); }

  fs::path file(const std::string& locale, int f) const {
    return root / "locales" / locale / ("main-" + std::to_string(f) + ".ftl");
  }

  TranslationDatabase open(const std::string& name) const { return std::move(*open_database_at(root / name)); }

  fs::path root;
  int messages;
  LingroveConfig config;
};

void BM_DbColdSync(benchmark::State& state) {
  BenchProject project(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    TranslationDatabase db = project.open("cold-" + std::to_string(round++) + ".db");
    auto report = sync_project_from_disk(db, project.root, project.config);
    if (!report.ok()) state.SkipWithError(report.error().display().c_str());
  }
  state.counters["messages"] = static_cast<double>(state.range(0) * kFilesPerLocale * 10);
}
BENCHMARK(BM_DbColdSync)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What one run costs after a cold sync, by the change on disk before it.
enum Change { kNothing, kTargetFile, kSourceFile, kMaterialize };

void run_after_cold(benchmark::State& state, Change change) {
  BenchProject project(static_cast<int>(state.range(0)));
  TranslationDatabase db = project.open("warm.db");
  if (!sync_project_from_disk(db, project.root, project.config).ok()) state.SkipWithError("cold sync failed");
  int revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++revision;
    const std::string locale = change == kSourceFile ? "en" : "de";
    if (change == kTargetFile || change == kSourceFile) {
      write_text(project.file(locale, 3), catalogue_text(locale, 3, project.messages, revision));
      struct utimbuf times {revision * 10, revision * 10};
      utime(project.file(locale, 3).c_str(), &times);
    }
    state.ResumeTiming();
    if (change == kMaterialize) {
      auto report = materialize_project(db, project.root, project.config, std::nullopt);
      if (!report.ok()) state.SkipWithError(report.error().display().c_str());
    } else {
      auto report = sync_project_from_disk(db, project.root, project.config);
      if (!report.ok()) state.SkipWithError(report.error().display().c_str());
    }
  }
}

void BM_DbUnchangedSync(benchmark::State& state) { run_after_cold(state, kNothing); }
void BM_DbChangedTargetFile(benchmark::State& state) { run_after_cold(state, kTargetFile); }
void BM_DbChangedSourceFile(benchmark::State& state) { run_after_cold(state, kSourceFile); }
void BM_DbMaterialize(benchmark::State& state) { run_after_cold(state, kMaterialize); }
BENCHMARK(BM_DbUnchangedSync)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DbChangedTargetFile)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DbChangedSourceFile)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DbMaterialize)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A project of one Fluent locale, "en".
LingroveConfig one_locale_fluent_config() {
  LingroveConfig config;
  config.project.name = "large";
  config.project.source_format = SourceFormat::Fluent;
  config.project.source_locale = "en";
  config.project.locales = {"en"};
  return config;
}

// One message changed in one large file of one locale, edit after edit: the sync's cost and the
// size of the change it stores should stay flat from the first edit to the last.
void BM_DbOneMessageInLargeFile(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const fs::path root = fresh_bench_root();
  const LingroveConfig config = one_locale_fluent_config();
  const fs::path file = root / "locales" / "en" / "main.ftl";
  auto text_with = [&](int changed, int revision) {
    std::string text;
    text.reserve(static_cast<std::size_t>(messages) * 40);
    for (int m = 0; m < messages; ++m) {
      text += "message-" + std::to_string(m) + " = Text of message " + std::to_string(m);
      if (m == changed) text += " rev " + std::to_string(revision);
      text += '\n';
    }
    return text;
  };
  write_text(file, text_with(-1, 0));
  TranslationDatabase db = std::move(*open_database_at(root / "large.db"));
  if (!sync_project_from_disk(db, root, config).ok()) state.SkipWithError("cold sync failed");
  int revision = 0;
  std::int64_t change_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++revision;
    write_text(file, text_with((revision * 7919) % messages, revision));
    struct utimbuf times {revision * 10, revision * 10};
    utime(file.c_str(), &times);
    state.ResumeTiming();
    auto report = sync_project_from_disk(db, root, config);
    if (!report.ok()) state.SkipWithError(report.error().display().c_str());
    state.PauseTiming();
    auto last = db.connection().prepare("SELECT length(change_bytes) FROM automerge_changes ORDER BY id DESC LIMIT 1");
    if (last.ok() && *last->step()) change_bytes = last->column_int(0);
    state.ResumeTiming();
  }
  state.counters["change_bytes"] = static_cast<double>(change_bytes);
  fs::remove_all(root);
}
BENCHMARK(BM_DbOneMessageInLargeFile)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The writer alone: the entries rows and search documents of one locale (10 files of the given
// size) written into a fresh database in one transaction, as the sync's writer thread does.
void BM_DbWriteLocaleRows(benchmark::State& state) {
  BenchProject project(static_cast<int>(state.range(0)));
  std::vector<IndexedFile> files;
  for (int f = 0; f < kFilesPerLocale; ++f) {
    files.push_back(index_source_file(SourceFormat::Fluent, "de", "main.ftl",
                                      catalogue_text("de", f, project.messages, 0)));
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TranslationDatabase db = project.open("rows-" + std::to_string(round++) + ".db");
    const std::int64_t project_id = upsert_project_row(db, project.root, project.config)->id;
    state.ResumeTiming();
    auto transaction = Transaction::begin(db.connection());
    for (int f = 0; f < kFilesPerLocale; ++f) {
      ChangedSourceFile file;
      file.rel_path = "main-" + std::to_string(f) + ".ftl";
      auto id = upsert_source_file(db.connection(), project_id, "de", file, files[static_cast<std::size_t>(f)]);
      auto written = replace_file_entries(db.connection(), project_id, "de", *id, files[static_cast<std::size_t>(f)],
                                          std::nullopt);
      if (!written.ok()) state.SkipWithError(written.error().display().c_str());
    }
    if (!transaction->commit().ok()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kFilesPerLocale);
}
BENCHMARK(BM_DbWriteLocaleRows)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A first import of one large catalogue: one locale, one file of the given number of messages
// (each with a comment and an attribute), synced into a fresh database. Its search documents go
// into the full-text index in one statement.
void BM_DbColdSyncOneLargeFile(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const fs::path root = fresh_bench_root();
  const LingroveConfig config = one_locale_fluent_config();
  write_text(root / "locales" / "en" / "main-0.ftl", catalogue_text("en", 0, messages, 0));
  int round = 0;
  for (auto _ : state) {
    TranslationDatabase db = std::move(*open_database_at(root / ("cold-" + std::to_string(round++) + ".db")));
    auto report = sync_project_from_disk(db, root, config);
    if (!report.ok()) state.SkipWithError(report.error().display().c_str());
  }
  state.counters["messages"] = messages;
  fs::remove_all(root);
}
BENCHMARK(BM_DbColdSyncOneLargeFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The translation state and memory of a first import: the entries of the source and of the given
// number of target locales (10 files of the given size each) are written beforehand; the
// recompute then inserts every state row and every memory pair, in one transaction.
void BM_DbRecomputeFirstImport(benchmark::State& state) {
  BenchProject project(static_cast<int>(state.range(0)));
  const int targets = static_cast<int>(state.range(1));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TranslationDatabase db = project.open("state-" + std::to_string(round++) + ".db");
    const ProjectRow row = *upsert_project_row(db, project.root, project.config);
    {
      auto transaction = Transaction::begin(db.connection());
      for (int l = 0; l <= targets; ++l) {
        const std::string locale = kBenchLocales[l];
        for (int f = 0; f < kFilesPerLocale; ++f) {
          const IndexedFile indexed = index_source_file(SourceFormat::Fluent, locale, "main.ftl",
                                                        catalogue_text(locale, f, project.messages, 0));
          ChangedSourceFile file;
          file.rel_path = "main-" + std::to_string(f) + ".ftl";
          auto id = upsert_source_file(db.connection(), row.id, locale, file, indexed);
          auto written = replace_file_entries(db.connection(), row.id, locale, *id, indexed, std::nullopt);
          if (!written.ok()) state.SkipWithError(written.error().display().c_str());
        }
      }
      if (!transaction->commit().ok()) state.SkipWithError("commit failed");
    }
    state.ResumeTiming();
    auto transaction = Transaction::begin(db.connection());
    auto stale = recompute_translation_state(db.connection(), row, std::nullopt);
    if (!stale.ok()) state.SkipWithError(stale.error().display().c_str());
    if (!transaction->commit().ok()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kFilesPerLocale * targets);
}
BENCHMARK(BM_DbRecomputeFirstImport)
    ->Args({1000, 9})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
