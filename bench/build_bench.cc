// A whole build of a generated project on disk: 10 locales of N messages each (the mix of
// generated_project.h), read, parsed, merged, emitted to the icu_v1, icu_v2, fluent and rust_keys
// targets with the status beside them, and written through temporary files. This is the work of
// one `lingrove build` after the configuration is loaded.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/compiler.h"
#include "emitters/emitters.h"
#include "generated_project.h"
#include "compiler/output.h"

namespace lingrove {
namespace {

using bench::kLocales;

// The MessageFormat 2 catalogue of one locale, in the shapes generated_message builds.
std::string mf2_catalogue(std::size_t messages, const std::string& tag) {
  std::string out = "### Generated catalogue (" + tag + ")\n\n";
  for (std::size_t i = 0; i < messages; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = "screen" + std::to_string(i / 100) + "-item" + n;
    switch (i % 4) {
      case 0:
        out += key + " = Hello {$name}, welcome to Lingrove (" + tag + " " + n + ")!\n";
        break;
      case 1:
        out += key + " =\n    .input {$count :number}\n    .match $count\n    one {{You have {$count} file " + n +
               ".}}\n    *   {{You have {$count} files " + n + ".}}\n";
        break;
      case 2:
        out += "# Shown on screen " + std::to_string(i / 100) + "\n";
        out += key + " = It's \\{plain\\} text number " + n + " in " + tag + "\n";
        break;
      default:
        out += "screen" + std::to_string((i - 1) / 100) + "-item" + std::to_string(i - 1) + ".title = Title " +
               std::to_string(i - 1) + "\n";
        break;
    }
  }
  return out;
}

struct Project {
  std::filesystem::path root;
  LingroveConfig config;

  Project(std::size_t messages, SourceFormat format) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lingrove-build-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    config.project.name = "bench";
    config.project.source_format = format;
    config.project.source_locale = kLocales[0];
    for (const char* tag : kLocales) config.project.locales.push_back(tag);
    for (TargetFormat f : {TargetFormat::IcuV1, TargetFormat::IcuV2, TargetFormat::Fluent, TargetFormat::RustKeys}) {
      config.targets.push_back(bench::target_of(f));
    }
    const std::filesystem::path sources = root / "locales";
    std::filesystem::create_directories(sources);
    if (format == SourceFormat::Fluent) {
      // Our Fluent writer turns the generated model into the catalogues, one file per locale.
      TargetConfig writer = bench::target_of(TargetFormat::Fluent);
      for (const EmittedFile& file : emit_fluent(bench::generated_project(messages, format), writer).files) {
        std::ofstream(sources / file.path, std::ios::binary) << file.contents;
      }
    } else {
      for (const char* tag : kLocales) {
        std::ofstream(sources / (std::string(tag) + ".mf2"), std::ios::binary) << mf2_catalogue(messages, tag);
      }
    }
  }
  ~Project() { std::filesystem::remove_all(root); }
};

void BM_BuildProject(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const Project project(messages, format);
  for (auto _ : state) {
    auto compiled = compile_project(project.root, project.config);
    if (!compiled) {
      state.SkipWithError("compile_project failed");
      break;
    }
    auto report = emit_targets(project.config, *compiled, std::nullopt, StatusKeyFilter{});
    if (!report) {
      state.SkipWithError("emit_targets failed");
      break;
    }
    auto written = write_target_outputs(project.root, project.config.targets, report->targets);
    if (!written) {
      state.SkipWithError("write_target_outputs failed");
      break;
    }
    benchmark::DoNotOptimize(written->data());
  }
  bench::count_locale_messages(state, messages);
}

// Second argument: 0 Fluent sources, 1 MessageFormat 2 sources.
BENCHMARK(BM_BuildProject)->Apply(bench::project_sizes);

}  // namespace
}  // namespace lingrove
