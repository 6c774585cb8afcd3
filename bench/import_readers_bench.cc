// The XML pull reader and the XML and JSON import readers on one generated file of about 100 MB
// each (Android resources, XLIFF 1.2 and 2.0, Qt Linguist, RESX, WiX, WPF XAML, Apple property list,
// i18next JSON, and one flat ARB object of 1M members), read in memory on one core; the figure to
// watch is bytes per second. All but ARB also run on a 25 MB file, which should read at the same
// rate: a reader that slows down with the size of the file is not linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "importers/ordered_runs.h"
#include "importers/readers/apple_formats.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/xml_formats.h"
#include "importers/readers/xml_reader.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

// This is 104,857,600 bytes. The JSON texts shift it right by 20 to get 100 and by 22 to get 25,
// so both sizes follow from this one value.
constexpr std::size_t kTargetBytes = 100u << 20;

// The target is a lower limit: the size is checked before each round, so the text passes it by at
// most one round plus the closing tag. The other XML makers work the same way.
std::string make_android_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // The file itself contains \' and &amp;, so each string makes the reader resolve an Android
    // escape as well as an XML entity. The comment stands directly before the string it describes.
    out += "    <!-- Shown on screen " + n + " -->\n    <string name=\"screen_" + n + "_title\">Hello %1$s, this is " +
           "message " + n + " &amp; it\\'s fine</string>\n";
    // Rounds 0, 5, 10 and so on add a plural resource with two quantities, so the reader meets
    // nested elements among the flat strings.
    if (i % 5 == 0) {
      out += "    <plurals name=\"files_" + n + "\">\n        <item quantity=\"one\">%d file</item>\n" +
             "        <item quantity=\"other\">%d files</item>\n    </plurals>\n";
    }
  }
  return out + "</resources>\n";
}

std::string make_xliff_text(std::size_t target_bytes) {
  // In this version the placeholder's text, {$name}, is the content of the inline ph element. The
  // 2.0 text puts it in an attribute instead.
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

std::string make_xliff2_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" version=\"2.0\" srcLang=\"en\" "
                    "trgLang=\"de\">\n<file id=\"f1\">\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // Version 2.0 places the notes before the segment, and the ph elements are empty with the
    // placeholder in `equiv`. The reader thus takes a different path through the same messages
    // than for 1.2.
    out += "<unit id=\"screen." + n + "\"><notes><note>Screen " + n + "</note></notes><segment><source>Hello " +
           "<ph id=\"1\" equiv=\"{$name}\"/>, item " + n + "</source><target>Hallo <ph id=\"1\" equiv=\"{$name}\"/>, " +
           "Eintrag " + n + "</target></segment></unit>\n";
  }
  return out + "</file>\n</xliff>\n";
}

std::string make_qt_ts_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                    "<TS version=\"2.1\" language=\"de\" sourcelanguage=\"en\">\n<context>\n    <name>Main</name>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // Each message has an id, a source, a translator comment and a translation, so one round
    // yields one message with all four parts.
    out += "    <message id=\"screen." + n + "\">\n        <source>Hello %1, this is message " + n +
           "</source>\n        <extracomment>Shown on screen " + n + "</extracomment>\n        <translation>Hallo %1, " +
           "das ist Nachricht " + n + "</translation>\n    </message>\n";
  }
  return out + "</context>\n</TS>\n";
}

std::string make_resx_text(std::size_t target_bytes) {
  // The resheader is written once, ahead of the data. It has a value child just as the messages
  // do, so the reader has to tell the two kinds of parent apart.
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <resheader name=\"resmimetype\">\n"
                    "    <value>text/microsoft-resx</value>\n  </resheader>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "  <data name=\"Screen" + n + "Title\" xml:space=\"preserve\">\n    <value>Hello {name}, this is message " +
           n + " &amp; more</value>\n    <comment>Shown on screen " + n + "</comment>\n  </data>\n";
  }
  return out + "</root>\n";
}

std::string make_wix_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<WixLocalization Culture=\"de-de\" xmlns=\"http://wixtoolset.org/schemas/v4/wxl\">\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // Each round writes two strings, one with its text in the Value attribute and one with it as
    // element content, so both ways of giving a text are measured.
    out += "  <!-- Shown on screen " + n + " -->\n  <String Id=\"Screen" + n + "Title\" Value=\"Hello [ProductName], page " +
           n + "\" />\n  <String Id=\"Screen" + n + "Body\">Welcome to {name} &amp; page " + n + "</String>\n";
  }
  return out + "</WixLocalization>\n";
}

std::string make_wpf_text(std::size_t target_bytes) {
  std::string out = "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"\n"
                    "    xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" xmlns:sys=\"clr-namespace:System;"
                    "assembly=mscorlib\">\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // The element and key names use the `sys` and `x` prefixes declared on the root, so each entry
    // brings prefixed names to the reader.
    out += "  <!-- Shown on screen " + n + " -->\n  <sys:String x:Key=\"Screen" + n + "Title\">Hello {name}, this is " +
           "message " + n + "</sys:String>\n";
  }
  return out + "</ResourceDictionary>\n";
}

std::string make_plist_text(std::size_t target_bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
  for (int i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    // A property list has no element around a pair: the string belongs to the key just before it.
    // The order of these two lines is what ties them together.
    out += "  <!-- Shown on screen " + n + " -->\n  <key>Screen" + n + "Title</key>\n  <string>Hello %@, this is message " +
           n + " &amp; more</string>\n";
  }
  return out + "</dict>\n</plist>\n";
}

// The generated file of `megabytes` (25 or 100), made once.
const std::string& sized_text(std::int64_t megabytes, std::string (*make)(std::size_t), std::string& small,
                              std::string& large) {
  // Any size other than 25 lands in `large`, and a filled string is never made again. Asking for
  // 50 after 100 would return the 100 MB text, so callers must keep to the two sizes.
  std::string& text = megabytes == 25 ? small : large;
  // The shift turns MB into bytes, 25 becoming 26,214,400. An empty string marks a text that has
  // not been made yet.
  if (text.empty()) text = make(static_cast<std::size_t>(megabytes) << 20);
  return text;
}

const std::string& android_text(std::int64_t megabytes = 100) {
  // Each format needs a pair of its own, because sized_text only looks at whether the string is
  // empty and not at which maker filled it. The texts stay in memory until the program ends.
  static std::string small, large;
  return sized_text(megabytes, make_android_text, small, large);
}

// The default size serves BM_XmlPullReaderEvents, which takes no argument.
const std::string& xliff_text(std::int64_t megabytes = 100) {
  static std::string small, large;
  return sized_text(megabytes, make_xliff_text, small, large);
}

const std::string& xliff2_text(std::int64_t megabytes = 100) {
  static std::string small, large;
  return sized_text(megabytes, make_xliff2_text, small, large);
}

// Nested i18next messages with plural forms, about `megabytes` MB.
std::string make_i18next_text(std::size_t megabytes) {
  std::string out = "{\n";
  // The parameter is in MB here, while the XML makers take bytes, so the shift is done in the loop
  // condition.
  for (int i = 0; out.size() < (megabytes << 20); ++i) {
    const std::string n = std::to_string(i);
    // The suffixes _one and _other are i18next's plural forms of the same key, so three members in
    // each object make two messages.
    out += "  \"screen" + n + "\": {\"title\": \"Hello {{name}}, this is message " + n +
           "\", \"files_one\": \"{{count}} file\", \"files_other\": \"{{count}} files\"},\n";
  }
  return out + "  \"last\": \"x\"\n}\n";
}

const std::string& i18next_text(std::size_t megabytes) {
  // The first call builds both texts whichever size it asks for, so about 125 MB stay in memory
  // from then on. BM_ReadJson makes that call before it takes its memory baseline, which keeps the
  // texts out of the measured growth.
  static const std::string quarter = make_i18next_text(kTargetBytes >> 22);
  static const std::string full = make_i18next_text(kTargetBytes >> 20);
  return megabytes == kTargetBytes >> 20 ? full : quarter;
}

// One flat ARB object of 1M members: 500k messages, each followed by its "@" metadata member,
// which the reader looks up by name.
const std::string& arb_text() {
  static const std::string text = [] {
    // The locale member comes first and has no comma after it. Each later member brings its own
    // comma in front, so no special last member is needed.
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
  // The source language is "en" for all formats, even where the path or the text names "de" as the
  // target.
  bench::run_reader(state, reader, text, path, "en");
}

void BM_XmlPullReaderEvents(benchmark::State& state) {
  const std::string& text = xliff_text();
  for (auto _ : state) {
    // A new reader starts at the beginning of the same text in each iteration. The event object is
    // kept across reads, and nothing is stored but the count.
    XmlPullReader reader(text);
    XmlEvent event;
    // The end-of-input event is not counted. The loop also stops when read returns false, so the
    // number covers only the events before either of these.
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

void BM_ImportXliff2(benchmark::State& state) {
  // Both XLIFF versions go to the same reader under the same path, so only the content of the file
  // tells it which version it has.
  run_reader(state, xliff2_text(state.range(0)), "de.xlf", import_xliff);
}
BENCHMARK(BM_ImportXliff2)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportQtTs(benchmark::State& state) {
  // The text is made on the first run at each size and reused when the library calls this function
  // again. The later benchmarks with their own static pair do the same.
  static std::string small, large;
  run_reader(state, sized_text(state.range(0), make_qt_ts_text, small, large), "app_de.ts", import_qt_ts);
}
BENCHMARK(BM_ImportQtTs)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportResx(benchmark::State& state) {
  static std::string small, large;
  run_reader(state, sized_text(state.range(0), make_resx_text, small, large), "Strings.de.resx", import_resx);
}
BENCHMARK(BM_ImportResx)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportWixWxl(benchmark::State& state) {
  static std::string small, large;
  run_reader(state, sized_text(state.range(0), make_wix_text, small, large), "de-de.wxl", import_wix_wxl);
}
BENCHMARK(BM_ImportWixWxl)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportWpfXaml(benchmark::State& state) {
  static std::string small, large;
  run_reader(state, sized_text(state.range(0), make_wpf_text, small, large), "Strings.de.xaml", import_wpf_xaml);
}
BENCHMARK(BM_ImportWpfXaml)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportApplePlist(benchmark::State& state) {
  static std::string small, large;
  run_reader(state, sized_text(state.range(0), make_plist_text, small, large), "en.lproj/InfoPlist.plist",
             import_apple_plist);
}
BENCHMARK(BM_ImportApplePlist)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// The JSON reader alone, without the catalogue the import readers build from its document.
void BM_ReadJson(benchmark::State& state) {
  // Fetched before the loop so that generating the text is not timed.
  const std::string& text = i18next_text(kTargetBytes >> 20);
  double memory_ratio = 0;
  for (auto _ : state) {
    // The clock is stopped while the memory figures are read. The peak must be reset before the
    // baseline is taken, or VmHWM would still show a higher peak from earlier work.
    state.PauseTiming();
    bench::reset_peak_memory();
    const std::size_t before = bench::status_bytes("VmRSS");
    state.ResumeTiming();
    auto document = read_json(text);
    if (!document) state.SkipWithError(document.error().c_str());
    benchmark::DoNotOptimize(document);
    state.PauseTiming();
    // The growth over the baseline leaves out the input, which was already in memory, so its size
    // is added back. With a text of 100 MB and a growth of 300 MB, the ratio is 4. The counter
    // shows the value of the last iteration.
    memory_ratio = static_cast<double>(bench::status_bytes("VmHWM") - before + text.size()) /
                   static_cast<double>(text.size());
    // Assigning over the result destroys the parsed document while the clock is stopped, so
    // freeing it is not part of the reading time.
    document = std::string();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["memory_x_file"] = memory_ratio;
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond)->Iterations(3);

// At 25 and 100 MB: the time per byte stays the same when the reader is linear. The second
// argument 1 builds the patterns of a large file on several cores (as the import does), 0 on one.
void BM_ImportI18next(benchmark::State& state) {
  // A copy of the settings, taken because import_run_sizes gives access to the shared ones that
  // the next line may change.
  const ImportRunSizes saved = import_run_sizes();
  // With 64-bit sizes this is 2^61 - 1, far more pairs than the text can hold, so they are never
  // split into a second run and the work stays on one core.
  if (state.range(1) == 0) import_run_sizes().pairs_per_run = static_cast<std::size_t>(-1) / 8;
  run_reader(state, i18next_text(static_cast<std::size_t>(state.range(0))), "en.json", import_i18next);
  // Without this, the one-core setting would carry over into the benchmarks that run later, among
  // them BM_ImportI18nextWrapped.
  import_run_sizes() = saved;
}
// Wall time is used because the CPU time of the main thread would leave out the work done on other
// cores, and the runs with 1 would look faster than they are.
BENCHMARK(BM_ImportI18next)
    ->Args({25, 0})
    ->Args({100, 0})
    ->Args({25, 1})
    ->Args({100, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same messages under a root that wraps them, as i18next's own files often are.
void BM_ImportI18nextWrapped(benchmark::State& state) {
  // The wrapped text is a separate copy of the full one, kept for the whole program. Every key
  // sits one level deeper than in BM_ImportI18next, and the run sizes are left at their normal
  // setting.
  static const std::string text = "{\"translation\": " + i18next_text(kTargetBytes >> 20) + "}\n";
  run_reader(state, text, "en.json", import_i18next);
}
BENCHMARK(BM_ImportI18nextWrapped)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportFlutterArbOneObject(benchmark::State& state) {
  // There is no size argument, since the text is fixed by its number of members and not by a byte
  // target.
  run_reader(state, arb_text(), "app_en.arb", import_flutter_arb);
}
BENCHMARK(BM_ImportFlutterArbOneObject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lingrove
