// The XML pull reader and the XML and JSON import readers on one generated file of about 100 MB
// each (Android resources, XLIFF 1.2, i18next JSON; i18next also at 25 MB, and one flat ARB
// object of 1M members), read in memory on one core; the figure to watch is bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "importers/json_formats.h"
#include "importers/json_reader.h"
#include "importers/xml_formats.h"
#include "importers/xml_reader.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

constexpr std::size_t kTargetBytes = 100u << 20;

const std::string& android_text() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    for (int i = 0; out.size() < kTargetBytes; ++i) {
      const std::string n = std::to_string(i);
      out += "    <!-- Shown on screen " + n + " -->\n    <string name=\"screen_" + n + "_title\">Hello %1$s, this is " +
             "message " + n + " &amp; it\\'s fine</string>\n";
      if (i % 5 == 0) {
        out += "    <plurals name=\"files_" + n + "\">\n        <item quantity=\"one\">%d file</item>\n" +
               "        <item quantity=\"other\">%d files</item>\n    </plurals>\n";
      }
    }
    return out + "</resources>\n";
  }();
  return text;
}

const std::string& xliff_text() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\">\n"
                      "<file source-language=\"en\" target-language=\"de\" datatype=\"plaintext\"><body>\n";
    for (int i = 0; out.size() < kTargetBytes; ++i) {
      const std::string n = std::to_string(i);
      out += "<trans-unit id=\"screen." + n + "\"><source>Hello <ph id=\"1\">{$name}</ph>, item " + n +
             "</source><target>Hallo <ph id=\"1\">{$name}</ph>, Eintrag " + n + "</target><note>Screen " + n +
             "</note></trans-unit>\n";
    }
    return out + "</body></file></xliff>\n";
  }();
  return text;
}

// Nested i18next messages with plural forms, about `megabytes` MB.
std::string make_i18next_text(std::size_t megabytes) {
  std::string out = "{\n";
  for (int i = 0; out.size() < (megabytes << 20); ++i) {
    const std::string n = std::to_string(i);
    out += "  \"screen" + n + "\": {\"title\": \"Hello {{name}}, this is message " + n +
           "\", \"files_one\": \"{{count}} file\", \"files_other\": \"{{count}} files\"},\n";
  }
  return out + "  \"last\": \"x\"\n}\n";
}

const std::string& i18next_text(std::size_t megabytes) {
  static const std::string quarter = make_i18next_text(kTargetBytes >> 22);
  static const std::string full = make_i18next_text(kTargetBytes >> 20);
  return megabytes == kTargetBytes >> 20 ? full : quarter;
}

// One flat ARB object of 1M members: 500k messages, each followed by its "@" metadata member,
// which the reader looks up by name.
const std::string& arb_text() {
  static const std::string text = [] {
    std::string out = "{\n  \"@@locale\": \"en\"";
    for (int i = 0; i < 500'000; ++i) {
      const std::string n = std::to_string(i);
      out += ",\n  \"item" + n + "\": \"Hello {name}, you have {count, plural, one {# item} other {# items}} in cart " +
             n + "\",\n  \"@item" + n + "\": {\"description\": \"Cart line " + n + "\"}";
    }
    return out + "\n}\n";
  }();
  return text;
}

void run_reader(benchmark::State& state, const std::string& text, const char* path, bench::Reader reader) {
  bench::run_reader(state, reader, text, path, "en");
}

void BM_XmlPullReaderEvents(benchmark::State& state) {
  const std::string& text = xliff_text();
  for (auto _ : state) {
    XmlPullReader reader(text);
    std::size_t events = 0;
    while (true) {
      auto event = reader.next();
      if (!event || event->kind == XmlEventKind::EndOfInput) break;
      ++events;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlPullReaderEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportAndroidXml(benchmark::State& state) {
  run_reader(state, android_text(), "values/strings.xml", import_android_xml);
}
BENCHMARK(BM_ImportAndroidXml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportXliff(benchmark::State& state) { run_reader(state, xliff_text(), "de.xlf", import_xliff); }
BENCHMARK(BM_ImportXliff)->Unit(benchmark::kMillisecond)->Iterations(3);

// The JSON reader alone, without the catalogue the import readers build from its document.
void BM_ReadJson(benchmark::State& state) {
  const std::string& text = i18next_text(kTargetBytes >> 20);
  double memory_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::reset_peak_memory();
    const std::size_t before = bench::status_bytes("VmRSS");
    state.ResumeTiming();
    auto document = read_json(text);
    if (!document) state.SkipWithError(document.error().c_str());
    benchmark::DoNotOptimize(document);
    state.PauseTiming();
    memory_ratio = static_cast<double>(bench::status_bytes("VmHWM") - before + text.size()) /
                   static_cast<double>(text.size());
    document = std::string();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["memory_x_file"] = memory_ratio;
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond)->Iterations(3);

// At 25 and 100 MB: the time per byte stays the same when the reader is linear.
void BM_ImportI18next(benchmark::State& state) {
  run_reader(state, i18next_text(static_cast<std::size_t>(state.range(0))), "en.json", import_i18next);
}
BENCHMARK(BM_ImportI18next)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportFlutterArbOneObject(benchmark::State& state) {
  run_reader(state, arb_text(), "app_en.arb", import_flutter_arb);
}
BENCHMARK(BM_ImportFlutterArbOneObject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lingrove
