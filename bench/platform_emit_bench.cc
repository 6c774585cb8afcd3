// The platform targets (Android in both styles, Compose, RESX, RESW, WPF XAML, Windows RC, RESJSON,
// WiX, Mozilla DTD) each emitting the generated project of N messages in 10 locales (see
// generated_project.h), and the XML writer's throughput. The emitters spread their locales over
// the pool: CPU is the whole process's, so entries per CPU second is the rate of one thread. With
// the last argument 1 the entries come flattened already, as a build of several targets shares
// them, so that the rate is the emitter's own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "emitters/compact_diagnostics.h"
#include "emitters/platform/android.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/shared_flat_cache.h"
#include "generated_project.h"
#include "writers/xml_writer.h"

namespace lingrove {
namespace {

using bench::generated_project;
using bench::target_of;

enum Kind : int { kAndroidIcu, kAndroidPlurals, kCompose, kResx, kResw, kWpf, kRc, kResjson, kWix, kDtd };

TargetOutput emit_kind(const CompiledProject& project, const TargetConfig& target, int kind) {
  switch (kind) {
    case kAndroidIcu:
    case kAndroidPlurals: return emit_android_xml(project, target);
    case kCompose: return emit_compose_resources(project, target);
    case kResx: return emit_resx(project, target, false);
    case kResw: return emit_resx(project, target, true);
    case kWpf: return *emit_wpf_xaml(project, target);
    case kRc: return emit_windows_rc(project, target);
    case kResjson: return *emit_resjson(project, target);
    case kWix: return *emit_wix_wxl(project, target);
    default: return emit_mozilla_dtd(project, target);
  }
}

TargetFormat format_of(int kind) {
  constexpr TargetFormat formats[] = {TargetFormat::AndroidXml, TargetFormat::AndroidXml, TargetFormat::ComposeResources,
                                      TargetFormat::DotnetResx, TargetFormat::WindowsResw, TargetFormat::WpfXaml,
                                      TargetFormat::WindowsRc,  TargetFormat::WindowsResjson, TargetFormat::WixWxl,
                                      TargetFormat::MozillaDtd};
  return formats[kind];
}

// Arguments: messages per locale, the target kind, 1 with the flattening shared. Counts entries (message values and attributes
// of all locales) per second.
void BM_EmitPlatformTarget(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  const CompiledProject project = generated_project(messages, SourceFormat::Fluent);
  TargetConfig target = target_of(format_of(kind));
  if (kind == kAndroidPlurals) target.plural_style = AndroidPluralStyle::PluralsXml;
  // Enough readers of the separator that the build would share it.
  const std::vector<const TargetConfig*> readers(4, &target);
  std::optional<FlatEntryCache> shared;
  if (state.range(2) == 1) {
    shared.emplace(project, readers);
    shared->prepare();
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // As a build emits it: the warnings go to a compact list as they come.
    DiagnosticList warnings;
    TargetOutput out = [&] {
      const CompactDiagnosticsScope compact(warnings);
      return emit_kind(project, target, kind);
    }();
    bytes = 0;
    for (const EmittedFile& file : out.files) bytes += file.contents.size();
    warnings.append(out.diagnostics);
    benchmark::DoNotOptimize(warnings.size());
  }
  static constexpr const char* kNames[] = {"android_icu", "android_plurals", "compose", "resx", "resw",
                                           "wpf",         "rc",              "resjson", "wix",  "dtd"};
  state.SetLabel(kNames[kind]);
  bench::count_entries(state, project);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_EmitPlatformTarget)
    ->ArgsProduct({{10'000, 50'000, 100'000}, {kAndroidIcu, kAndroidPlurals, kCompose, kResx, kResw, kWpf, kRc,
                                              kResjson, kWix, kDtd},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

// The writer alone: elements with attributes and escaped text, as the emitters write them.
void BM_XmlWriter(benchmark::State& state) {
  const std::string text = "Hello, %1$s! You have %2$d new messages &amp; more.";
  const std::string name = "screen12_item345";
  std::size_t bytes = 0;
  for (auto _ : state) {
    XmlWriter writer(' ', 4);
    writer.reserve(64 << 20);
    writer.declaration();
    writer.start_element("resources");
    for (int i = 0; i < 500'000; ++i) {
      writer.start_element("string", {{"name", name}, {"comment", "a \"quoted\" <note> & more"}});
      writer.text(text);
      writer.end_element("string");
    }
    writer.end_element("resources");
    bytes = writer.buffer().size();
    benchmark::DoNotOptimize(writer.buffer().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_XmlWriter)->Unit(benchmark::kMillisecond);

void BM_EscapeXmlText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "It's a \"quoted\" <b>text</b> & more, with plain words in between. ";
  std::string out;
  out.reserve(text.size() * 2);
  for (auto _ : state) {
    out.clear();
    append_escaped_xml_text(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_EscapeXmlText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

// What every platform emitter spends before writing: the locales' flattened entries.
void BM_FlattenLocales(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const CompiledProject project = generated_project(messages, SourceFormat::Fluent);
  const TargetConfig target = target_of(TargetFormat::WindowsRc);
  for (auto _ : state) {
    std::vector<Diagnostic> diagnostics;
    for (const auto& [locale_id, sources] : project.locales) {
      const std::vector<FlatEntry> entries = flatten_fluent_attributes(sources, target, "_", diagnostics);
      benchmark::DoNotOptimize(entries.data());
    }
  }
  bench::count_locale_messages(state, messages);
}

BENCHMARK(BM_FlattenLocales)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

void BM_FlattenerReused(benchmark::State& state) {
  const auto messages = static_cast<std::size_t>(state.range(0));
  const CompiledProject project = generated_project(messages, SourceFormat::Fluent);
  const TargetConfig target = target_of(TargetFormat::WindowsRc);
  for (auto _ : state) {
    std::vector<Diagnostic> diagnostics;
    for (const auto& [locale_id, sources] : project.locales) {
      const std::string locale = locale_id.to_string();
      EntryFlattener flattener(sources, target, "_", locale, diagnostics);
      for (const auto& [id, message] : sources.messages) {
        auto entries = flattener.flatten(message);
        benchmark::DoNotOptimize(entries.data());
      }
    }
  }
  bench::count_locale_messages(state, messages);
}

BENCHMARK(BM_FlattenerReused)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace lingrove
