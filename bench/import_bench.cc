// The import road on a generated tree of ICU MessageFormat JSON catalogues: 1,000,000 messages in
// 10 locales and 2,000 files (about 100 MB), scanned, read, rendered and written; format
// detection alone, in memory; and the reading of one large file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "importers/builder.h"
#include "importers/catalogue.h"
#include "importers/detection.h"
#include "importers/file_text.h"
#include "importers/rendering.h"
#include "importers/scan.h"
#include "importers/writer.h"

namespace lingrove {
namespace {

// Paths and texts take the locale from these tags. The literal 2000 in BM_ScanGeneratedTree and
// the literal 10 in BM_ImportGeneratedTree depend on there being ten of them, so a tag added or
// dropped here must be carried into both.
constexpr const char* kTags[] = {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"};
constexpr int kFilesPerLocale = 200;
constexpr int kMessagesPerFile = 500;

// One catalogue: plain texts, placeholders and plurals, about 100 bytes a message.
std::string generated_catalogue(int file, const std::string& tag) {
  // The keys, such as "screen7.item12", depend only on the file number and the message number, so
  // every locale gets the same keys. The tag appears in the plain and placeholder texts but not in
  // the plurals, which are therefore identical in all locales.
  std::string out = "{\n";
  for (int m = 0; m < kMessagesPerFile; ++m) {
    const std::string n = std::to_string(m);
    out += "  \"screen" + std::to_string(file) + ".item" + n + "\": \"";
    // The remainder deals the three kinds out in turn: of 500 messages, 167 have a placeholder,
    // 167 are plurals and 166 are plain.
    switch (m % 3) {
      case 0:
        out += "Hello {name}, this is message " + n + " of screen " + std::to_string(file) + " in the " + tag +
               " catalogue";
        break;
      case 1:
        out += "{count, plural, one {# file in the folder " + n + "} other {# files in the folder " + n + "}}";
        break;
      // A doubled apostrophe is how ICU MessageFormat writes one literal apostrophe, so even the
      // plain texts contain an escape to resolve.
      default: out += "It''s plain text for item number " + n + ", shown in the " + tag + " catalogue"; break;
    }
    // JSON allows no comma after the last member. For m = 499 the test is 500 < 500, which fails,
    // and the line ends without one.
    out += m + 1 < kMessagesPerFile ? "\",\n" : "\"\n";
  }
  out += "}\n";
  return out;
}

struct Tree {
  std::filesystem::path root;
  std::uintmax_t bytes = 0;

  // Writes the whole tree to disk in the constructor, so the cost falls on whoever first calls
  // tree(), ahead of that benchmark's timed loop.
  Tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-import-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the pattern is a modifiable
    // string and not a literal.
    root = ::mkdtemp(pattern.data());
    for (const char* tag : kTags) {
      for (int f = 0; f < kFilesPerLocale; ++f) {
        // File 137 of "de" becomes src/locales/de/area7/screen137.json. With 200 files over ten
        // areas, each directory holds 20. Everything lies under "src" so that
        // BM_ImportGeneratedTree can write to "out" beside it without the scan picking up its
        // output.
        const std::filesystem::path file = root / "src/locales" / tag / ("area" + std::to_string(f % 10)) /
                                           ("screen" + std::to_string(f) + ".json");
        std::filesystem::create_directories(file.parent_path());
        const std::string text = generated_catalogue(f, tag);
        bytes += text.size();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next one starts. Binary mode keeps line ends as they are, and `bytes` then matches
        // the size on disk.
        std::ofstream(file, std::ios::binary) << text;
      }
    }
  }
  // Takes the "out" directory of BM_ImportGeneratedTree with it, since that lies under the same
  // root.
  ~Tree() { std::filesystem::remove_all(root); }
};

Tree& tree() {
  // Built on the first call and destroyed at normal program exit. The scan and import benchmarks
  // share this one tree, and a run that selects neither of them creates no files.
  static Tree t;
  return t;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 1024 of them make one MiB. The figure is the peak of the
  // whole process so far, including benchmarks that ran earlier.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DetectJsonCatalogues(benchmark::State& state) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  // The texts are made before the timed loop. One iteration is then 200 detections, and `bytes` is
  // the volume of one such pass.
  for (int f = 0; f < 200; ++f) {
    texts.push_back(generated_catalogue(f, "en"));
    bytes += texts.back().size();
  }
  for (auto _ : state) {
    // DoNotOptimize makes the result count as used, so the compiler cannot drop the call.
    for (const std::string& text : texts) benchmark::DoNotOptimize(detect_file_format("screen.json", "json", text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DetectJsonCatalogues)->Unit(benchmark::kMillisecond);

void BM_ScanGeneratedTree(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    auto scan = scan_import_directory(t.root / "src");
    // The expected count is 10 tags times 200 files. A scan that misses or adds a file is reported
    // as an error and not as a faster or slower time.
    if (!scan || scan->files.size() != 2000) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_ScanGeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// One large catalogue file read as the scan and the readers read it (a UTF-8 text checked whole),
// 64 MiB, from the page cache.
void BM_ReadLargeImportFile(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-import-read-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::filesystem::path path = dir / "translation.json";
  std::string text = "{\n";
  // The limit is 67,108,864 bytes. It is checked before each member is added, so the text ends
  // slightly above it.
  for (int i = 0; text.size() < (std::size_t{64} << 20); ++i) {
    text += "  \"screen" + std::to_string(i) + "\": \"Hello {{name}}, this is message " + std::to_string(i) + "\",\n";
  }
  // Each generated member ends in a comma, so a last one without a comma is needed to close the
  // object as valid JSON.
  text += "  \"last\": \"x\"\n}\n";
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    ImportFileStamp stamp;
    auto read = read_import_file_as(path, ImportTextKind::Text, stamp);
    // The size is compared as well as the success, so a read that returned only part of the file
    // would not pass as a fast one.
    if (!read || read->size() != text.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadLargeImportFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rendering of imported catalogues alone: a gettext file of `range(0)` entries (a quarter of
// them plurals of three forms, the rest printf texts with a context and a comment, as
// bench/compare_import.sh makes them) read once, then both of its catalogues (the translations and
// the source texts) written as MF2 source text, piece by piece, to a sink that only counts.
void BM_RenderImportedCatalogues(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-import-render-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::filesystem::path path = dir / "messages.po";
  {
    // The entry with the empty msgid is the gettext header, which carries the language and the
    // plural rule. The rule gives form 0 for 1 and 21, form 1 for 2 and 22, and form 2 for 5, 11
    // and 12.
    std::string text =
        "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : "
        "n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n";
    for (int i = 0; i < entries; ++i) {
      const std::string n = std::to_string(i);
      if (i % 4 == 0) {
        // The number in the msgid keeps the entries distinct, since the msgid_plural is the same
        // in all of them.
        text += "#. files\nmsgid \"%d file " + n + "\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d файл\"\n"
                "msgstr[1] \"%d файла\"\nmsgstr[2] \"%d файлов\"\n\n";
      } else {
        // The translation starts with an empty string and goes on over two more quoted lines,
        // which gettext joins into one text. The reader thus has to handle continuation lines and
        // an escaped newline.
        text += "#. A comment\nmsgctxt \"screen\"\nmsgid \"Hello %s, message " + n +
                "\"\nmsgstr \"\"\n\"Привет, %s, сообщение\\n\"\n\"" + n + "\"\n\n";
      }
    }
    std::ofstream(path, std::ios::binary) << text;
  }
  auto imported = import_files({ImportInput{path, std::string("messages"), std::string("ru"), TargetFormat::GettextPo}},
                               "en", SourceFormat::IcuV2);
  // The directory is removed before the result is checked, so it goes on the error path too.
  std::filesystem::remove_all(dir);
  if (!imported) {
    state.SkipWithError(imported.error().display().c_str());
    return;
  }
  // These point into `imported`, which must stay alive and unchanged until the timed loop is over.
  std::vector<const LocaleSources*> catalogs;
  for (const auto& [name, locales] : imported->catalogs) {
    for (const auto& [locale, catalog] : locales) catalogs.push_back(&catalog);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so that after the loop it holds the output of a single pass. The
    // throughput below multiplies it by the iterations.
    bytes = 0;
    for (const LocaleSources* catalog : catalogs) {
      std::vector<Diagnostic> warnings;
      write_mf2_source_to(*catalog, true, warnings,
                          [&](std::string_view separator, std::string_view text) { bytes += separator.size() + text.size(); });
      benchmark::DoNotOptimize(warnings);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Both catalogues hold the entries, so 50,000 entries count as 100,000 items for each pass.
  state.SetItemsProcessed(state.iterations() * 2 * entries);
  state.counters["output_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RenderImportedCatalogues)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the import runner makes of a scan.
ImportOptions options_for(const ImportScan& scan) {
  ImportOptions options;
  options.name = std::string("bench");
  options.source_locale = std::string("en");
  for (const DetectedFile& file : scan.files) {
    // The third field is left empty here, where BM_RenderImportedCatalogues passes "ru". The
    // format found by the scan is handed on.
    options.files.push_back(ImportInput{file.path, file.namespace_name, std::nullopt, file.format});
  }
  return options;
}

void BM_ImportGeneratedTree(benchmark::State& state) {
  Tree& t = tree();
  const std::filesystem::path out = t.root / "out";
  for (auto _ : state) {
    // Each round starts without the output of the last one. On the first round there is nothing to
    // delete, which remove_all does not treat as an error.
    std::filesystem::remove_all(out);
    auto scan = scan_import_directory(t.root / "src");
    if (!scan) {
      state.SkipWithError("scan failed");
      break;
    }
    auto project = build_imported_project(options_for(*scan));
    if (!project) {
      state.SkipWithError(project.error().display().c_str());
      break;
    }
    auto written = write_imported_project(out, *project);
    if (!written) state.SkipWithError(written.error().display().c_str());
    state.counters["files"] = static_cast<double>(project->files.size());
  }
  // 10 locales times 200 files times 500 messages gives 1,000,000 items for each iteration.
  state.SetItemsProcessed(state.iterations() * 10 * kFilesPerLocale * kMessagesPerFile);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["tree_mib"] = static_cast<double>(t.bytes) / (1024.0 * 1024.0);
}
// One iteration is a whole import, so the count is fixed at three instead of being left to the
// library to choose.
BENCHMARK(BM_ImportGeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stages of one whole import of the tree named by LINGROVE_IMPORT_BENCH_DIR (for instance one
// of the trees bench/compare_import.sh makes), each timed apart: the scan, the build (reading the
// files, duplicates, key checks, rendering, merging) and the writing.
void BM_ImportStagesOfTree(benchmark::State& state) {
  // Checked before the output directory is made, so a skipped run leaves nothing behind.
  const char* dir = std::getenv("LINGROVE_IMPORT_BENCH_DIR");
  if (dir == nullptr) {
    state.SkipWithError("LINGROVE_IMPORT_BENCH_DIR is not set");
    return;
  }
  const std::filesystem::path root(dir);
  std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-import-stages-XXXXXX").string();
  const std::filesystem::path out = ::mkdtemp(pattern.data());
  using Clock = std::chrono::steady_clock;
  // A duration of double with the default period is in seconds, so the clock's ticks are converted
  // without losing the fraction.
  const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  double scan_s = 0, build_s = 0, write_s = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    // Four readings of a steady clock bound the three stages. Each reading ends one stage and
    // starts the next, so work added between two of them is charged to that stage.
    const auto t0 = Clock::now();
    auto scan = scan_import_directory(root);
    if (!scan) {
      state.SkipWithError("scan failed");
      break;
    }
    const auto t1 = Clock::now();
    auto project = build_imported_project(options_for(*scan));
    if (!project) {
      state.SkipWithError(project.error().display().c_str());
      break;
    }
    const auto t2 = Clock::now();
    auto written = write_imported_project(out, *project);
    if (!written) state.SkipWithError(written.error().display().c_str());
    const auto t3 = Clock::now();
    scan_s += seconds(t0, t1);
    build_s += seconds(t1, t2);
    write_s += seconds(t2, t3);
    // The sizes are summed after the last clock reading and so stay out of the three stage times.
    // The reset keeps the total to one scan's files.
    bytes = 0;
    for (const DetectedFile& file : scan->files) {
      std::error_code error;
      bytes += std::filesystem::file_size(file.path, error);
    }
  }
  std::filesystem::remove_all(out);
  // The stage times were added up over all iterations, so dividing by their number gives the
  // average for one import.
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_s"] = scan_s / n;
  state.counters["build_s"] = build_s / n;
  state.counters["write_s"] = write_s / n;
  state.counters["input_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportStagesOfTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace lingrove
