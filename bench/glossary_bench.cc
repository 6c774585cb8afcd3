// Glossaries of 100,000 terms with 3 translations each: importing a CSV and a TBX file into an
// on-disk translation database, the readers alone, exporting in each format, and `glossary list`
// for the 20 members of a workspace that sees 1,000 glossaries; and one term with long cells. The
// document's half of a first import alone: the change and the full save of 100,000 new terms,
// encoded straight from the terms and by the document's own writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/doc_storage.h"
#include "db/project_rows.h"
#include "glossary/glossary_export.h"
#include "glossary/glossary_import.h"
#include "glossary/glossary_new_doc.h"

namespace lingrove::glossary {
namespace {

// The generators make this many terms, and the import, read and list benchmarks abort when they
// get another count back, so a generator that skips or repeats a term must change those checks
// too.
constexpr int kTerms = 100000;

std::filesystem::path temp_dir() {
  // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a writable
  // string, and that same string then holds the name of the directory made. The caller removes the
  // directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-glossary-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// One header row, then a row per term, such as: Term number 7,"Definition of term 7, with a
// comma",Begriff 7,Terme 7,Termino 7. The definition holds a comma and so must stay quoted;
// without the quotes the rest of the row would shift by one column. The quotes also keep the
// reader's quoted path in the measurement.
std::string generated_csv() {
  std::string out = "term,definition,de,fr,es\n";
  for (int i = 0; i < kTerms; ++i) {
    const std::string n = std::to_string(i);
    out += "Term number " + n + ",\"Definition of term " + n + ", with a comma\",Begriff " + n + ",Terme " + n +
           ",Termino " + n + "\n";
  }
  return out;
}

// The terms and definitions are those of generated_csv, but the ids are set here ("id-7") and the
// translations read "de term 7", so byte counts of the two inputs are not comparable.
std::vector<GlossaryTerm> generated_terms() {
  std::vector<GlossaryTerm> terms;
  terms.reserve(kTerms);
  for (int i = 0; i < kTerms; ++i) {
    const std::string n = std::to_string(i);
    GlossaryTerm& term = terms.emplace_back();
    term.id = "id-" + n;
    term.term = "Term number " + n;
    term.definition = "Definition of term " + n + ", with a comma";
    for (const char* locale : {"de", "fr", "es"}) {
      term.translations.insert_or_assign(locale, GlossaryTranslation{locale, std::string(locale) + " term " + n, {}});
    }
  }
  return terms;
}

GlossaryRecord bench_record() {
  GlossaryRecord record;
  record.name = "Bench";
  record.kind = GlossaryKind::Terminology;
  record.source_locale = "en";
  return record;
}

std::string generated_tbx() { return *write_glossary_tbx(bench_record(), generated_terms()); }

// The stored document of the new glossary, as an upsert loads it.
db::crdt::Document created_doc(const GlossaryRecord& record) {
  auto made = write_glossary_doc(record.name, record.kind, record.source_locale, record.description, record.is_global,
                                 record.workspace_root);
  // Saving and loading again gives a document in the state an existing glossary has when terms are
  // added, rather than one fresh from its writer. std::get throws if the load returned its other
  // alternative, which ends the benchmark instead of timing a bad document.
  auto loaded = db::crdt::Document::load(db::save_doc_snapshot(*made).doc_snapshot);
  return std::move(std::get<db::crdt::Document>(loaded));
}

void BM_GlossaryNewDocEncoded(benchmark::State& state) {
  const GlossaryRecord record = bench_record();
  const std::vector<GlossaryTerm> terms = generated_terms();
  for (auto _ : state) {
    // Making the stored document is setup and stays off the clock. The document, the base and the
    // encoded result are freed at the end of the loop body, with the clock running.
    state.PauseTiming();
    db::crdt::Document doc = created_doc(record);
    state.ResumeTiming();
    const auto base = created_glossary_doc(doc, record);
    auto prepared = encode_new_glossary_terms(*base, record, terms, "Upsert", [](std::size_t) { return true; });
    // A result without a snapshot counts as a failure too, since the full save is part of what is
    // timed.
    if (!prepared || !prepared->snapshot) std::abort();
    benchmark::DoNotOptimize(prepared->snapshot->doc_snapshot.data());
  }
}
BENCHMARK(BM_GlossaryNewDocEncoded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlossaryNewDocWritten(benchmark::State& state) {
  const GlossaryRecord record = bench_record();
  const std::vector<GlossaryTerm> terms = generated_terms();
  for (auto _ : state) {
    // The loop below writes the terms into the document, so each iteration needs a new one; a
    // reused one would already hold them and their history.
    state.PauseTiming();
    db::crdt::Document doc = created_doc(record);
    state.ResumeTiming();
    // The map of terms is looked up once, and its object id then serves for every term written.
    const db::crdt::ObjId map = doc.get(db::crdt::kRoot, "terms").object;
    for (const GlossaryTerm& term : terms) {
      if (!write_new_glossary_term_doc(doc, map, term)) std::abort();
    }
    // The order matters: the writes become one change first, and the snapshot saved next is of the
    // document with that change. Both steps are timed.
    auto change = db::commit_doc_change(doc, std::string("Upsert"));
    auto snapshot = db::save_doc_snapshot(doc);
    benchmark::DoNotOptimize(snapshot.doc_snapshot.data());
    // Moving the document into an inner block destroys it at that block's end, while the clock is
    // stopped, so freeing 100,000 terms is not charged to the write.
    state.PauseTiming();
    { db::crdt::Document gone = std::move(doc); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GlossaryNewDocWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before an import opens it.
  std::ofstream(path, std::ios::binary) << text;
}

// Times opening a new database together with importing the file into it. The text is built by the
// caller and written before the loop, so neither is timed. `terms` is the count the import must
// report as written, and also the item count behind the rate.
void import_file(benchmark::State& state, const std::string& name, const std::string& text,
                 std::size_t terms = kTerms) {
  const auto dir = temp_dir();
  write_file(dir / name, text);
  int run = 0;
  for (auto _ : state) {
    // A new path per iteration (run0, run1 and so on) makes every import a first one; with a
    // shared database the second would meet the terms of the first.
    auto database = db::open_database_at(dir / ("run" + std::to_string(run++)) / "lingrove.db");
    if (!database) std::abort();
    auto imported = import_glossary_file(*database, dir / name, std::nullopt, "en", std::nullopt, std::nullopt, true);
    if (!imported || imported->terms_written != terms) std::abort();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * terms));
}

void BM_GlossaryImportCsv(benchmark::State& state) { import_file(state, "terms.csv", generated_csv()); }
// Each iteration leaves its database on disk until import_file removes the directory, and two
// iterations keep that small.
BENCHMARK(BM_GlossaryImportCsv)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_GlossaryImportTbx(benchmark::State& state) { import_file(state, "terms.tbx", generated_tbx()); }
BENCHMARK(BM_GlossaryImportTbx)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One term whose definition and translation are each `range(0)` KiB long: the time per byte
// stays flat as the cell grows.
void BM_GlossaryImportLongCell(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  // The piece is 11 bytes in UTF-8, as the accented letter takes two, and whole pieces are added
  // until the target is reached. For 30 KiB, 30,720 bytes, that is 2,793 pieces or 30,723 bytes.
  // It has no comma, quote or line break, so the cell can go into the CSV unquoted.
  std::string cell;
  while (cell.size() < bytes) cell += "Ab cd \u00e9f. ";
  import_file(state, "long.csv", "term,definition,de\nLong," + cell + "," + cell + "\n", 1);
  // Twice the cell, because the row carries it as definition and as translation; the header and
  // the term itself are left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * cell.size()));
}
BENCHMARK(BM_GlossaryImportLongCell)->Arg(30)->Arg(120)->Arg(480)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parses text already in memory, with no file or database involved, so its difference from the
// import benchmarks shows the share of the store.
void read_text(benchmark::State& state, GlossaryFileFormat format, const std::string& text) {
  for (auto _ : state) {
    auto parsed = parse_glossary_text(format, text, "en", GlossaryKind::Protected);
    if (!parsed || parsed->terms.size() != kTerms) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_GlossaryReadCsv(benchmark::State& state) { read_text(state, GlossaryFileFormat::Csv, generated_csv()); }
BENCHMARK(BM_GlossaryReadCsv)->Unit(benchmark::kMillisecond);

void BM_GlossaryReadTbx(benchmark::State& state) { read_text(state, GlossaryFileFormat::Tbx, generated_tbx()); }
BENCHMARK(BM_GlossaryReadTbx)->Unit(benchmark::kMillisecond);

// One imported glossary of kTerms terms, shared by the export benchmarks.
struct ExportFixture {
  // Must stay declared before `database`: members are initialised in declaration order, and the
  // database path is built from this one.
  std::filesystem::path dir = temp_dir();
  Result<db::TranslationDatabase> database = db::open_database_at(dir / "export.db");
  std::string id;
  ExportFixture() {
    write_file(dir / "terms.csv", generated_csv());
    auto imported = import_glossary_file(*database, dir / "terms.csv", std::nullopt, "en", std::nullopt,
                                         std::nullopt, true);
    if (!imported) std::abort();
    id = imported->glossary.id;
  }
  // The database files go with their directory (unlinked while open, which the system allows).
  ~ExportFixture() { std::filesystem::remove_all(dir); }
  // A copy would remove the same directory a second time, and under a fixture still in use.
  ExportFixture(const ExportFixture&) = delete;
  ExportFixture& operator=(const ExportFixture&) = delete;
};

ExportFixture& export_fixture() {
  // Built on the first call, so a run filtered to other benchmarks skips this import, and later
  // calls reuse it. The callers ask for it before their timed loops. It is destroyed at process
  // exit.
  static ExportFixture fixture;
  return fixture;
}

// The whole export: reading the terms from the store and rendering them.
void BM_GlossaryExport(benchmark::State& state) {
  ExportFixture& fixture = export_fixture();
  // The argument is the enum's numeric value, so the Arg list below has to follow the values of
  // GlossaryFileFormat.
  const auto format = static_cast<GlossaryFileFormat>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = export_glossary(*fixture.database, fixture.id, format);
    if (!text) std::abort();
    // The size of the last export stands for all of them, which holds because the stored glossary
    // does not change between iterations.
    bytes = text->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GlossaryExport)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer's part of a CSV export alone.
void BM_GlossaryWriteCsv(benchmark::State& state) {
  const std::vector<GlossaryTerm> terms = generated_terms();
  for (auto _ : state) {
    auto text = write_glossary_csv(GlossaryKind::Terminology, terms, ',');
    if (!text) std::abort();
    benchmark::DoNotOptimize(text->data());
  }
}
BENCHMARK(BM_GlossaryWriteCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's part of an export: every term with its translations, in export order.
void BM_GlossaryListTerms(benchmark::State& state) {
  ExportFixture& fixture = export_fixture();
  for (auto _ : state) {
    auto terms = list_glossary_terms(*fixture.database, fixture.id, std::nullopt);
    // Checking the full count keeps a partial listing from passing as a fast one.
    if (!terms || terms->size() != kTerms) std::abort();
    benchmark::DoNotOptimize(terms);
  }
}
BENCHMARK(BM_GlossaryListTerms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlossaryListWorkspace(benchmark::State& state) {
  const auto dir = temp_dir();
  auto database = db::open_database_at(dir / "list.db");
  if (!database) std::abort();
  std::vector<std::int64_t> projects;
  LingroveConfig config;
  config.project.name = "member";
  config.project.source_locale = "en";
  config.project.locales = {"en"};
  for (int i = 0; i < 20; ++i) {
    projects.push_back(db::upsert_project_row(*database, "/srv/ws/member" + std::to_string(i), config)->id);
  }
  for (int i = 0; i < 1000; ++i) {
    // Even numbers belong to the workspace (500), those ending in 1 are global (100), and the
    // other 400 have neither mark. The owner is i % 20, so glossary 23 is a plain one owned by
    // member 3.
    const bool workspace = i % 2 == 0;
    auto created = create_glossary(*database, "G" + std::to_string(i), static_cast<GlossaryKind>(i % 3), "en",
                                   std::nullopt, i % 10 == 1, workspace ? std::optional<std::filesystem::path>("/srv/ws")
                                                                        : std::nullopt,
                                   projects[static_cast<std::size_t>(i) % projects.size()]);
    if (!created) std::abort();
    GlossaryTermUpsert term;
    term.term = "term";
    if (!upsert_glossary_terms(*database, created->id, {term}, std::nullopt)) std::abort();
  }
  for (auto _ : state) {
    std::size_t seen = 0;
    // One iteration lists for all 20 members, so the reported time is that of twenty listings.
    for (const std::int64_t project : projects) seen += list_project_glossaries(*database, project)->size();
    benchmark::DoNotOptimize(seen);
  }
  // The database is still open here, so this too relies on the system letting open files be
  // unlinked.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GlossaryListWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lingrove::glossary
