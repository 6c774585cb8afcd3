// The XML pull reader and the XML and JSON import readers on one generated file of about 100 MB
// each (Android resources, XLIFF 1.2, i18next JSON), read in memory on one core; the figure to
// watch is bytes per second. The XML readers also run on a 25 MB file, which should read at the
// same rate: a reader that slows down with the size of the file is not linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "importers/json_formats.h"
#include "importers/xml_formats.h"
#include "importers/xml_reader.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

constexpr std::size_t kTargetBytes = 100u << 20;

std::string make_android_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "    <!-- Shown on screen " + n + " -->\n    <string name=\"screen_" + n + "_title\">Hello %1$s, this is " +
           "message " + n + " &amp; it\\'s fine</string>\n";
    if (i % 5 == 0) {
      out += "    <plurals name=\"files_" + n + "\">\n        <item quantity=\"one\">%d file</item>\n" +
             "        <item quantity=\"other\">%d files</item>\n    </plurals>\n";
    }
  }
  return out + "</resources>\n";
}

std::string make_xliff_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\">\n"
                    "<file source-language=\"en\" target-language=\"de\" datatype=\"plaintext\"><body>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "<trans-unit id=\"screen." + n + "\"><source>Hello <ph id=\"1\">{$name}</ph>, item " + n +
           "</source><target>Hallo <ph id=\"1\">{$name}</ph>, Eintrag " + n + "</target><note>Screen " + n +
           "</note></trans-unit>\n";
  }
  return out + "</body></file></xliff>\n";
}

// The generated file of `megabytes` (25 or 100), made once.
const std::string& sized_text(std::int64_t megabytes, std::string (*make)(std::size_t), std::string& small,
                              std::string& large) {
  std::string& text = megabytes == 25 ? small : large;
  if (text.empty()) text = make(static_cast<std::size_t>(megabytes) << 20);
  return text;
}

const std::string& android_text(std::int64_t megabytes = 100) {
  static std::string small, large;
  return sized_text(megabytes, make_android_text, small, large);
}

const std::string& xliff_text(std::int64_t megabytes = 100) {
  static std::string small, large;
  return sized_text(megabytes, make_xliff_text, small, large);
}

const std::string& i18next_text() {
  static const std::string text = [] {
    std::string out = "{\n";
    for (int i = 0; out.size() < kTargetBytes; ++i) {
      const std::string n = std::to_string(i);
      out += "  \"screen" + n + "\": {\"title\": \"Hello {{name}}, this is message " + n +
             "\", \"files_one\": \"{{count}} file\", \"files_other\": \"{{count}} files\"},\n";
    }
    return out + "  \"last\": \"x\"\n}\n";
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
    XmlEvent event;
    std::size_t events = 0;
    while (reader.read(event) && event.kind != XmlEventKind::EndOfInput) ++events;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlPullReaderEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

// The argument is the file's size in MB.
void BM_ImportAndroidXml(benchmark::State& state) {
  run_reader(state, android_text(state.range(0)), "values/strings.xml", import_android_xml);
}
BENCHMARK(BM_ImportAndroidXml)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportXliff(benchmark::State& state) { run_reader(state, xliff_text(state.range(0)), "de.xlf", import_xliff); }
BENCHMARK(BM_ImportXliff)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportI18next(benchmark::State& state) { run_reader(state, i18next_text(), "en.json", import_i18next); }
BENCHMARK(BM_ImportI18next)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lingrove
