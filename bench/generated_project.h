// The generated project the emission and build benchmarks share: N messages in 10 locales. The
// Fluent mix has plain text, placeholders, plurals, attributes, comments, term and message
// references; the MessageFormat 2 mix has the same texts without attributes (their keys become
// messages of their own) and without references.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "model/compiled_project.h"
#include "compiler/compiler.h"
#include "config/config.h"
#include "model/locale_id.h"

namespace lingrove::bench {

inline constexpr const char* kLocales[] = {"en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"};

inline Pattern text_pattern(std::string text) { return Pattern{Text{std::move(text)}}; }

inline Message generated_message(std::size_t i, const std::string& tag, SourceFormat format) {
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
      // Fluent text holds no braces; MessageFormat 2 text may, escaped.
      message.value = text_pattern((fluent ? "It's plain text number " : "It's {plain} text number ") + n + " in " + tag);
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

inline CompiledProject generated_project(std::size_t messages, SourceFormat format) {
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
      std::string id(message.id);
      sources.messages.insert_or_assign(std::move(id), std::move(message));
    }
    LocaleId id = sources.locale;
    project.locales.insert_or_assign(std::move(id), std::move(sources));
  }
  return project;
}

inline TargetConfig target_of(TargetFormat format) {
  TargetConfig target;
  target.id = std::string(target_format_name(format));
  target.format = format;
  target.output = "build/" + target.id;
  return target;
}

// The sizes the project benchmarks run at ({messages per locale, 0 Fluent mix / 1 MessageFormat 2
// mix}), three timed runs each on the wall clock.
inline void project_sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{5'000, 50'000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

// Reports the rate of messages over all locales.
inline void count_locale_messages(benchmark::State& state, std::size_t messages) {
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages * std::size(kLocales)),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Reports the rate of entries (message values and attributes of all locales): the unit the
// emitters' rates are compared in, beside the messages of the sources.
inline void count_entries(benchmark::State& state, const CompiledProject& project) {
  std::size_t entries = 0;
  for (const auto& [id, sources] : project.locales) {
    for (const auto& [key, message] : sources.messages) entries += (message.value ? 1 : 0) + message.attributes.size();
  }
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}

// A build's emission of the given targets (emit_targets, which runs the targets and the status
// side by side) over a generated project of the benchmark's size and mix, once per iteration.
template <class Formats>
void emit_targets_of_build(benchmark::State& state, const Formats& formats) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const SourceFormat format = state.range(1) == 0 ? SourceFormat::Fluent : SourceFormat::IcuV2;
  const CompiledProject project = generated_project(messages, format);
  LingroveConfig config;
  config.project.name = "bench";
  config.project.source_locale = "en";
  for (TargetFormat f : formats) config.targets.push_back(target_of(f));
  for (auto _ : state) {
    auto report = emit_targets(config, project, std::nullopt, StatusKeyFilter{});
    if (!report) {
      state.SkipWithError("emit_targets failed");
      break;
    }
    benchmark::DoNotOptimize(report->targets.data());
  }
  count_locale_messages(state, messages);
}

}  // namespace lingrove::bench
