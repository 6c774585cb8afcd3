// The .mf2 catalogue reader over a generated catalogue with the shapes real ones hold: plain text,
// placeholders, :number annotations and .match selections with two to four variants, some with
// comments and continuation lines. Reports bytes and entries per second; the series over sizes
// shows the time growing linearly with the catalogue.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/icu_mf2.h"
#include "parser/mf2_syntax.h"

#if defined(LINGROVE_WITH_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lingrove {
namespace {

std::string entry(int i) {
  const std::string n = std::to_string(i);
  const std::string key = "section" + std::to_string(i % 97) + ".message_" + n;
  switch (i % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      return key + " = Welcome back to the application, this is plain message number " + n + ".\n";
    case 8:
      return "# Shown on the dashboard.\n" + key + " = Your settings were saved at step " + n + ".\n";
    case 9: case 10: case 11: case 12:
      return key + " = Hello {$name}, you have {$count} new messages in {$folder} (" + n + ").\n";
    case 13: case 14: case 15:
      return key + " = Total: {$amount :number minimumFractionDigits=2} of {$limit :number} used.\n";
    case 16:
      return key + " =\n    .input {$count :number}\n    .match $count\n    one {{You have {$count} file.}}\n"
                   "    * {{You have {$count} files.}}\n";
    case 17:
      return key + " =\n    .input {$count :integer}\n    .match $count\n    0 {{No items in " + n +
             ".}}\n    one {{One item.}}\n    * {{{$count} items.}}\n";
    case 18:
      return key + " =\n    .input {$n :number}\n    .match $n\n    0 {{none}}\n    one {{{$n} thing}}\n"
                   "    few {{{$n} things (few)}}\n    * {{{$n} things}}\n";
    default:
      return key + " =\n    .input {$gender :string}\n    .input {$count :number}\n    .match $gender $count\n"
                   "    female one {{She has one {#b}message{/b}.}}\n    male * {{He has {$count} messages.}}\n"
                   "    * * {{They have {$count} messages.}}\n";
  }
}

std::string catalogue(int entries) {
  std::string text = "### Generated catalogue\n\n";
  for (int i = 0; i < entries; ++i) text += entry(i);
  return text;
}

// Frees a result outside the timed part and has the allocator give the memory back to the
// system, so that the next read builds its model in fresh pages, as the one read of a build does
// (a build never frees its model). Otherwise whether the allocator still holds the last result's
// pages when the next read starts depends on how long a read takes against its purge delay, and
// the series over sizes is not linear.
void free_untimed(benchmark::State& state, std::unique_ptr<ParseOutput>& out) {
  state.PauseTiming();
  out.reset();
#if defined(LINGROVE_WITH_MIMALLOC)
  mi_collect(true);
#endif
  state.ResumeTiming();
}

// On one core: the whole catalogue in one run, into fresh memory.
void BM_ParseCatalogue(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string text = catalogue(entries);
  for (auto _ : state) {
    auto out = std::make_unique<ParseOutput>(
        parse_mf2_resource_in_runs(text, "locales/en.mf2", "en", std::size_t(-1)));
    benchmark::DoNotOptimize(out.get());
    if (out->resource.messages.size() != static_cast<std::size_t>(entries) || !out->diagnostics.empty()) {
      state.SkipWithError("unexpected parse result");
      break;
    }
    free_untimed(state, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * entries);
  state.SetComplexityN(entries);
}
BENCHMARK(BM_ParseCatalogue)->Arg(100'000)->Unit(benchmark::kMillisecond);

// As the compiler reads it: a large catalogue in runs on the blocking pool.
void BM_ParseCatalogueInRuns(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string text = catalogue(entries);
  for (auto _ : state) {
    ParseOutput out = parse_mf2_resource(text, "locales/en.mf2", "en");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ParseCatalogueInRuns)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with the result freed outside the timed part and its memory kept by the allocator
// for the next read: the reader's own share, without the first touch of the model's pages.
void BM_ParseCatalogueKeepResult(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string text = catalogue(entries);
  for (auto _ : state) {
    auto out = std::make_unique<ParseOutput>(
        parse_mf2_resource_in_runs(text, "locales/en.mf2", "en", std::size_t(-1)));
    benchmark::DoNotOptimize(out.get());
    state.PauseTiming();
    out.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ParseCatalogueKeepResult)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCatalogue)->RangeMultiplier(4)->Range(6'250, 400'000)->Unit(benchmark::kMillisecond)->Complexity();

// The catalogue of one locale of the generated projects the build comparisons use
// (bench/generate_projects.py): placeholders, a :number plural, escaped braces under a comment
// and short title messages, a quarter each.
std::string project_catalogue(int entries, const std::string& tag) {
  std::string text = "### Generated catalogue (" + tag + ")\n\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = "screen" + std::to_string(i / 100) + "-item" + n;
    switch (i % 4) {
      case 0:
        text += key + " = Hello {$name}, welcome to Lingrove (" + tag + " " + n + ")!\n";
        break;
      case 1:
        text += key + " =\n    .input {$count :number}\n    .match $count\n    one {{You have {$count} file " + n +
                ".}}\n    *   {{You have {$count} files " + n + ".}}\n";
        break;
      case 2:
        text += "# Shown on screen " + std::to_string(i / 100) + "\n" + key + " = It's \\{plain\\} text number " + n +
                " in " + tag + "\n";
        break;
      default:
        text += "screen" + std::to_string((i - 1) / 100) + "-item" + std::to_string(i - 1) + ".title = Title " +
                std::to_string(i - 1) + "\n";
        break;
    }
  }
  return text;
}

// On one core, into fresh memory as in BM_ParseCatalogue.
void BM_ParseProjectCatalogue(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string text = project_catalogue(entries, "de");
  for (auto _ : state) {
    auto out = std::make_unique<ParseOutput>(
        parse_mf2_resource_in_runs(text, "locales/de.mf2", "de", std::size_t(-1)));
    benchmark::DoNotOptimize(out.get());
    if (out->resource.messages.size() != static_cast<std::size_t>(entries) || !out->diagnostics.empty()) {
      state.SkipWithError("unexpected parse result");
      break;
    }
    free_untimed(state, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ParseProjectCatalogue)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The syntax parser alone, on the same bodies.
void BM_ParseBodies(benchmark::State& state) {
  std::vector<std::string> bodies;
  std::size_t bytes = 0;
  // Bodies as the reader hands them over: continuation lines joined and de-indented.
  for (int i = 0; i < 100'000; ++i) {
    std::string line = entry(i);
    if (line.starts_with('#')) line = line.substr(line.find('\n') + 1);
    std::string body = line.substr(line.find('=') + 1);
    while (!body.empty() && (body.front() == ' ' || body.front() == '\n')) body.erase(0, 1);
    std::string joined;
    for (std::size_t pos = 0; pos < body.size();) {
      std::size_t end = body.find('\n', pos);
      if (end == std::string::npos) end = body.size();
      std::string_view piece(body.data() + pos, end - pos);
      while (piece.starts_with(' ')) piece.remove_prefix(1);
      if (!joined.empty() && !piece.empty()) joined += '\n';
      joined += piece;
      pos = end + 1;
    }
    bytes += joined.size();
    bodies.push_back(std::move(joined));
  }
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      mf2::ParseResult result = mf2::parse_message(body);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bodies.size()));
}
BENCHMARK(BM_ParseBodies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
