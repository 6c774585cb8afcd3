// Builds a generated project of N messages in 10 locales to the icu_v1, icu_v2, fluent and rust_keys
// targets. The Fluent mix has plain text, placeholders, plurals, attributes, comments, term and
// message references; the MessageFormat 2 mix has the same texts without attributes (their keys
// become messages of their own) and without references.
#include <benchmark/benchmark.h>

#include <string>

#include "compiled_project.h"
#include "config.h"
#include "compiler.h"
#include "emitters/emitters.h"

namespace lingrove {
namespace {

constexpr const char* kLocales[] = {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"};

Pattern text_pattern(std::string text) { return Pattern{Text{std::move(text)}}; }

Message generated_message(std::size_t i, const std::string& tag, SourceFormat format) {
  const bool fluent = format == SourceFormat::Fluent;
  Message message;
  message.id = "screen" + std::to_string(i / 100) + "-item" + std::to_string(i);
  message.file = "locales/" + tag + "/main.ftl";
  message.line = i * 3 + 1;
  message.column = 1;
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      if (fluent) {
        message.value = Pattern{Text{"Hello "}, Variable{"name"}, Text{", welcome to "},
                                TermReference{"brand", std::nullopt, {}}, Text{" (" + tag + " " + n + ")!"}};
      } else {
        message.value = Pattern{Text{"Hello "}, Variable{"name"}, Text{", welcome to Lingrove (" + tag + " " + n + ")!"}};
      }
      break;
    case 1: {
      FunctionCall number{"NUMBER", {Variable{"count"}}, {}};
      Select select{Variable{"count"}, {}};
      select.variants.push_back(Variant{VariantKey::identifier("one"), false, Pattern{number, Text{" file " + n}}});
      select.variants.push_back(Variant{VariantKey::identifier("other"), true, Pattern{number, Text{" files " + n}}});
      message.value = Pattern{Text{"You have "}, std::move(select), Text{"."}};
      break;
    }
    case 2:
      message.value = text_pattern("It's {plain} text number " + n + " in " + tag);
      if (fluent) message.attributes.insert_or_assign("title", text_pattern("Title " + n));
      message.comment = "Shown on screen " + std::to_string(i / 100);
      break;
    default:
      if (fluent) {
        message.value = Pattern{Text{"See: "}, MessageReference{"screen" + std::to_string((i - 1) / 100) + "-item" +
                                                                    std::to_string(i - 1),
                                                                std::nullopt}};
      } else {
        message.id = "screen" + std::to_string((i - 1) / 100) + "-item" + std::to_string(i - 1) + ".title";
        message.value = text_pattern("Title " + std::to_string(i - 1));
      }
      break;
  }
  return message;
}

CompiledProject generated_project(std::size_t messages, SourceFormat format) {
  CompiledProject project;
  project.source_format = format;
  project.source_locale = *parse_locale_id("en");
  for (const char* tag : kLocales) {
    LocaleSources sources = new_locale_sources(*parse_locale_id(tag), format);
    if (format == SourceFormat::Fluent) {
      Term brand;
      brand.id = "brand";
      brand.value = text_pattern("Lingrove");
      sources.terms.insert_or_assign("brand", std::move(brand));
    }
    sources.messages.reserve(messages);
    for (std::size_t i = 0; i < messages; ++i) {
      Message message = generated_message(i, tag, format);
      std::string id = message.id;
      sources.messages.insert_or_assign(std::move(id), std::move(message));
    }
    LocaleId id = sources.locale;
    project.locales.insert_or_assign(std::move(id), std::move(sources));
  }
  return project;
}

TargetConfig target_of(TargetFormat format) {
  TargetConfig target;
  target.id = std::string(target_format_name(format));
  target.format = format;
  target.output = "build/" + target.id;
  return target;
}

void BM_EmitFourTargets(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = generated_project(messages, format);
  const TargetConfig icu_v1 = target_of(TargetFormat::IcuV1);
  const TargetConfig icu_v2 = target_of(TargetFormat::IcuV2);
  const TargetConfig fluent = target_of(TargetFormat::Fluent);
  const TargetConfig rust = target_of(TargetFormat::RustKeys);
  std::size_t bytes = 0;
  auto account = [&bytes](const TargetOutput& out) {
    for (const EmittedFile& file : out.files) bytes += file.contents.size();
    benchmark::DoNotOptimize(out.diagnostics.data());
  };
  for (auto _ : state) {
    bytes = 0;
    account(*emit_icu(project, icu_v1, 1));
    account(*emit_icu(project, icu_v2, 2));
    account(emit_fluent(project, fluent));
    account(emit_rust_keys(project, rust));
  }
  const double locale_messages = static_cast<double>(messages * std::size(kLocales));
  state.counters["messages/s"] =
      benchmark::Counter(locale_messages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

// Second argument: 0 the Fluent mix, 1 the MessageFormat 2 mix.
BENCHMARK(BM_EmitFourTargets)
    ->ArgsProduct({{5'000, 50'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

// The same four targets through the build's own entry point, which emits the targets and the
// status side by side; this is the wall time a `lingrove build` spends between parsing and writing.
void BM_EmitTargetsOfBuild(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = generated_project(messages, format);
  LingroveConfig config;
  config.project.name = "bench";
  config.project.source_locale = "en";
  for (TargetFormat f : {TargetFormat::IcuV1, TargetFormat::IcuV2, TargetFormat::Fluent, TargetFormat::RustKeys}) {
    config.targets.push_back(target_of(f));
  }
  for (auto _ : state) {
    auto report = emit_targets(config, project, std::nullopt, StatusKeyFilter{});
    if (!report) {
      state.SkipWithError("emit_targets failed");
      break;
    }
    benchmark::DoNotOptimize(report->targets.data());
  }
  const double locale_messages = static_cast<double>(messages * std::size(kLocales));
  state.counters["messages/s"] =
      benchmark::Counter(locale_messages, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EmitTargetsOfBuild)
    ->ArgsProduct({{5'000, 50'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace lingrove
