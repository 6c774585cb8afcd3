// The build road without the emitters: discovery, reading and merging a large catalogue set,
// parsing one large catalogue, glob matching, and writing many output files through temporary
// files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/compiler.h"
#include "compiler/discovery.h"
#include "compiler/glob.h"
#include "compiler/output.h"
#include "compiler/source_parser.h"
#include "compiler/source_ranges.h"

namespace lingrove {
namespace {

constexpr int kLocales = 20;
constexpr int kFilesPerLocale = 50;
constexpr int kMessagesPerFile = 100;  // 100,000 messages in all

// One project on disk for the whole run: kLocales locale directories of Fluent files.
struct Fixture {
  std::filesystem::path root;
  LingroveConfig config;

  Fixture() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable string rather than a literal, and concurrent runs get separate directories.
    std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    config.project.name = "bench";
    config.project.source_format = SourceFormat::Fluent;
    // The array length is tied to kLocales: a smaller count no longer compiles with twenty tags,
    // and a larger one leaves null pointers at the end that must not reach std::string, so tags
    // and count change together. The first tag is also the source locale.
    const char* tags[kLocales] = {"en", "fr", "de", "es", "it", "pt", "nl", "sv", "da", "fi",
                                  "pl", "cs", "hu", "ro", "el", "tr", "ru", "uk", "ja", "ko"};
    config.project.source_locale = tags[0];
    for (int l = 0; l < kLocales; ++l) {
      const std::string locale = tags[l];
      config.project.locales.push_back(locale);
      for (int f = 0; f < kFilesPerLocale; ++f) {
        // File 7 lands in area2/file7.ftl, so each locale has five directories of ten files for
        // discovery to walk. Later files of an area find their directory present, which
        // create_directories accepts.
        const std::filesystem::path file =
            root / "locales" / locale / ("area" + std::to_string(f % 5)) / ("file" + std::to_string(f) + ".ftl");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file);
        for (int m = 0; m < kMessagesPerFile; ++m) {
          out << "message-" << f << "-" << m << " = Some text for message " << m << " in " << locale << "\n";
        }
      }
    }
  }
  // Runs at normal process exit, since the one instance is static. It also takes away the out
  // directory that BM_WriteTargetOutputs writes under the root.
  ~Fixture() { std::filesystem::remove_all(root); }
};

// Built on the first call and shared from then on, so repeated calls of a benchmark function while
// the library settles its iteration count don't write the thousand files again. Callers fetch it
// before their timed loop, which keeps the setup out of the results.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DiscoverSources(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto set = discover_sources(f.root, f.config.project);
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * kLocales * kFilesPerLocale);
}
BENCHMARK(BM_DiscoverSources)->Unit(benchmark::kMillisecond);

void BM_CompileProject(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto compiled = compile_project(f.root, f.config);
    if (!compiled.ok()) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(compiled);
  }
  state.SetItemsProcessed(state.iterations() * kLocales * kFilesPerLocale * kMessagesPerFile);
}
// Wall time is the basis, because the default CPU time covers the calling thread alone and would
// miss work done on others.
BENCHMARK(BM_CompileProject)->Unit(benchmark::kMillisecond)->UseRealTime();

// One locale in one large MessageFormat 2 catalogue (20,000 messages of every kind, 1.7 MB), as
// the one-locale row of compare_build.sh builds it: read whole (range 0) or in ranges of the
// given size on the pool.
const std::string& large_catalogue() {
  static const std::string text = [] {
    std::string out = "### Generated catalogue\n\n";
    for (int i = 0; i < 20000; ++i) {
      const std::string n = std::to_string(i);
      const std::string id = "screen" + std::to_string(i / 100) + "-item" + n;
      switch (i % 4) {
        case 0: out += id + " = Hello {$name}, welcome to Lingrove (en " + n + ")!\n"; break;
        case 1:
          out += id + " =\n    .input {$count :number}\n    .match $count\n    one {{You have {$count} file " + n +
                 ".}}\n    *   {{You have {$count} files " + n + ".}}\n";
          break;
        case 2: out += "# Shown on screen " + n + "\n" + id + " = It's \\{plain\\} text number " + n + " in en\n"; break;
        // The key extends the id of the entry before: i = 7 gives screen0-item6.title. Using i /
        // 100 for it works because i % 4 is 3 here, so i and i - 1 lie in the same hundred.
        default: out += "screen" + std::to_string(i / 100) + "-item" + std::to_string(i - 1) + ".title = Title " + n + "\n";
      }
    }
    return out;
  }();
  return text;
}

// The ten locales of compare_build.sh's multi-locale rows, one catalogue of `messages` each
// (50,000: 4.2 MB a file), read and parsed as a build does; the model's teardown is not timed.
void BM_CompileTenLocaleCatalogues(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  LingroveConfig config;
  config.project.name = "bench";
  config.project.source_format = SourceFormat::IcuV2;
  config.project.source_locale = "en";
  config.project.source_dir = "locales";
  std::int64_t bytes = 0;
  for (const char* tag : {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"}) {
    config.project.locales.push_back(tag);
    std::filesystem::create_directories(root / "locales");
    std::ofstream out(root / "locales" / (std::string(tag) + ".mf2"));
    std::string text = std::string("### Generated catalogue (") + tag + ")\n\n";
    for (int i = 0; i < messages; ++i) {
      const std::string n = std::to_string(i);
      const std::string screen = "screen" + std::to_string(i / 100);
      const std::string id = screen + "-item" + n;
      switch (i % 4) {
        case 0: text += id + " = Hello {$name}, welcome to Lingrove (" + tag + " " + n + ")!\n"; break;
        case 1:
          text += id + " =\n    .input {$count :number}\n    .match $count\n    one {{You have {$count} file " + n +
                  ".}}\n    *   {{You have {$count} files " + n + ".}}\n";
          break;
        case 2: text += "# Shown on screen " + std::to_string(i / 100) + "\n" + id + " = It's \\{plain\\} text number " + n + " in " + tag + "\n"; break;
        default:
          text += "screen" + std::to_string((i - 1) / 100) + "-item" + std::to_string(i - 1) + ".title = Title " +
                  std::to_string(i - 1) + "\n";
      }
    }
    // Summed over the ten files, so the byte rate is for all locales together: at 50,000 messages
    // about 42 MB an iteration.
    bytes += static_cast<std::int64_t>(text.size());
    out << text;
  }
  for (auto _ : state) {
    auto compiled = compile_project(root, config);
    if (!compiled.ok()) state.SkipWithError("compile failed");
    // The result is moved into an inner scope so that its contents are destroyed while the clock
    // is stopped. Left in compiled, they would be freed at the end of the loop body, after timing
    // has resumed.
    state.PauseTiming();
    { const auto gone = std::move(compiled); }
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
  state.SetBytesProcessed(state.iterations() * bytes);
  // The 10 is the length of the tag list above and has to follow it.
  state.SetItemsProcessed(state.iterations() * messages * 10);
}
BENCHMARK(BM_CompileTenLocaleCatalogues)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOneLargeCatalogue(benchmark::State& state) {
  const std::string& text = large_catalogue();
  const SourceParser& parser = source_parser_for(SourceFormat::IcuV2);
  const auto range_bytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    ParseOutput output = range_bytes == 0 ? parser.parse(text, "locales/en.mf2", "en")
                                          : parse_source_text(parser, text, "locales/en.mf2", "en", range_bytes);
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  // Matches the loop bound in large_catalogue, which is a literal there too.
  state.SetItemsProcessed(state.iterations() * 20000);
}
// Against 1.7 MB of text, 16 KiB ranges come to roughly a hundred pieces and 256 KiB ranges to
// about seven, with the whole read as the baseline.
BENCHMARK(BM_ParseOneLargeCatalogue)
    ->Arg(0)
    ->Arg(16 * 1024)
    ->Arg(static_cast<std::int64_t>(kParseRangeBytes))
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GlobMatch(benchmark::State& state) {
  // Compiled once outside the loop, so matching alone is timed. The path takes the app
  // alternative, crosses four directories under ** and ends on txt, the second extension.
  const Glob glob = *Glob::compile("{app,lib}/**/*.{ftl,txt}");
  const std::string path = "app/some/deeper/directory/structure/catalogue-file.txt";
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches(path));
}
BENCHMARK(BM_GlobMatch);

void BM_WriteTargetOutputs(benchmark::State& state) {
  Fixture& f = fixture();
  TargetConfig target;
  target.id = "out";
  target.output = f.root / "out";
  TargetOutput output{"out", {}, {}, TargetFormat::Fluent};
  const std::string contents(4096, 'x');
  // A thousand 4 KiB files over twenty directories, fifty in each: i = 45 becomes d5/f45.ftl.
  for (int i = 0; i < 1000; ++i) output.files.push_back({"d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".ftl", contents});
  const std::vector<TargetConfig> targets{target};
  const std::vector<TargetOutput> outputs{output};
  for (auto _ : state) {
    // Every iteration writes the same paths and contents, so after the first successful one the
    // files already exist.
    auto written = write_target_outputs(f.root, targets, outputs);
    if (!written.ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteTargetOutputs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lingrove
