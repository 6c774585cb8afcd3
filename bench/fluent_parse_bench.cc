// Parsing speed of a large generated Fluent catalogue: the syntax parser alone, the full read into
// the message model, and the per-locale bundle check. Two sizes show that the time grows linearly.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "model/compiled_project.h"
#include "parser/fluent_syntax.h"
#include "compiler/source_parser.h"
#include "parser/fluent_resource.h"

namespace {

// A realistic mix: plain and multi-line text, variables, plural selects, attributes, terms and
// term references, formatting functions, attached and group comments.
std::string generate_catalogue(int messages) {
  std::string out = "### Generated catalogue for benchmarking.\n\n";
  out.reserve(static_cast<std::size_t>(messages) * 120);
  for (int i = 0; i < messages; ++i) {
    const std::string id = "message-" + std::to_string(i);
    if (i % 50 == 0) out += "\n## Section " + std::to_string(i / 50) + "\n\n";
    if (i % 1000 == 0) {
      out += "-brand-" + std::to_string(i / 1000) + " = Lingrove Suite\n    .gender = feminine\n\n";
    }
    if (i % 3 == 0) out += "# Shown in the settings panel, entry " + std::to_string(i) + ".\n";
    switch (i % 10) {
      case 4:
        out += id + " = Hello, { $user }! You have { $count } new notifications.\n";
        break;
      case 5:
        out += id + " =\n    { $count ->\n        [0] You have no new messages.\n        [one] You have one new message.\n"
                    "       *[other] You have { $count } new messages.\n    }\n";
        break;
      case 6:
        out += id + " = Save changes\n    .title = Save all pending changes\n    .accesskey = S\n";
        break;
      case 7:
        out += id + " = { -brand-" + std::to_string(i / 1000) + " } has been updated to version { $version }.\n";
        break;
      case 8:
        out += id + " =\n    This is a longer description that spans\n    several lines of text so that the\n"
                    "    parser has to join and dedent them.\n";
        break;
      case 9:
        out += id + " = Total: { NUMBER($amount, minimumFractionDigits: 2) } on { DATETIME($date, dateStyle: \"long\") }\n";
        break;
      default:
        out += id + " = Some plain text for message number " + std::to_string(i) + ".\n";
        break;
    }
  }
  return out;
}

const std::string& catalogue(int messages) {
  static std::map<int, std::string> cache;
  auto [it, inserted] = cache.try_emplace(messages);
  if (inserted) it->second = generate_catalogue(messages);
  return it->second;
}

// The syntax parser as the reader and the bundle check run it: entry by entry, each entry's tree
// dropped when the next is read, so the tree of a whole catalogue never exists at once and the
// entries' storage is reused.
void BM_FluentSyntaxParse(benchmark::State& state) {
  const std::string& text = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lingrove::fluent::EntryReader reader(text);
    std::size_t entries = 0;
    while (const lingrove::fluent::Entry* entry = reader.next_entry()) {
      benchmark::DoNotOptimize(entry);
      ++entries;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FluentSyntaxParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole tree of a catalogue, as parse() keeps it for the tests and the tools that want every
// entry at once; it is freed in the timed part, and its memory is the allocator's to reuse or give
// back, so the time also shows the pages the tree touches.
void BM_FluentSyntaxParseTree(benchmark::State& state) {
  const std::string& text = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lingrove::fluent::Resource resource = lingrove::fluent::parse(text);
    benchmark::DoNotOptimize(resource.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FluentSyntaxParseTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// On one core: the whole catalogue in one run.
void BM_ParseFluentResource(benchmark::State& state) {
  const std::string& text = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lingrove::ParseOutput output =
        lingrove::parse_fluent_resource_in_runs(text, "locales/en/main.ftl", "en", std::size_t(-1));
    benchmark::DoNotOptimize(output.resource.messages.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFluentResource)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same, with the result freed outside the timed part: the reader's own share, the rest of
// BM_ParseFluentResource being the freeing of the model.
void BM_ParseFluentResourceKeepResult(benchmark::State& state) {
  const std::string& text = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto output = std::make_unique<lingrove::ParseOutput>(
        lingrove::parse_fluent_resource_in_runs(text, "locales/en/main.ftl", "en", std::size_t(-1)));
    benchmark::DoNotOptimize(output->resource.messages.size());
    state.PauseTiming();
    output.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFluentResourceKeepResult)->Arg(100000)->Unit(benchmark::kMillisecond);

// As the compiler reads it: a large catalogue in runs on the blocking pool.
void BM_ParseFluentResourceInRuns(benchmark::State& state) {
  const std::string& text = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lingrove::ParseOutput output = lingrove::parse_fluent_resource(text, "locales/en/main.ftl", "en");
    benchmark::DoNotOptimize(output.resource.messages.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFluentResourceInRuns)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckFluentBundle(benchmark::State& state) {
  lingrove::LocaleSources sources =
      lingrove::new_locale_sources(lingrove::LocaleId{"en", std::nullopt, std::nullopt, {}}, lingrove::SourceFormat::Fluent);
  sources.sources.push_back(lingrove::SourceFile{"locales/en/main.ftl", catalogue(static_cast<int>(state.range(0)))});
  for (auto _ : state) {
    auto diagnostics = lingrove::check_fluent_bundle(sources.locale, sources);
    benchmark::DoNotOptimize(diagnostics.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sources.sources[0].text.size()));
}
BENCHMARK(BM_CheckFluentBundle)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
