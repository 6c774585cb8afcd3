// Each text import reader on one generated file of its format, about 100 MB (LINGROVE_BENCH_MB
// sets another size), read from memory into its catalogue; the figure is bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "importers/ordered_runs.h"
#include "importers/readers/po_reader.h"
#include "importers/readers/text_readers.h"
#include "reader_bench_support.h"

namespace lingrove {
namespace {

// While it lives (and `wanted`), readers take every file on one core, however large.
struct OneCore {
  // Saves the settings even when `wanted` is false, because the destructor writes them back in
  // either case.
  explicit OneCore(bool wanted) : saved(import_run_sizes()) {
    // The largest std::size_t, a threshold no text in memory can reach.
    if (wanted) import_run_sizes().from_bytes = static_cast<std::size_t>(-1);
  }
  // The settings are shared by the whole process, so without this the benchmarks that run later
  // would stay on one core as well.
  ~OneCore() { import_run_sizes() = saved; }
  ImportRunSizes saved;
};

// Counts in units of 2^20 bytes, so the default 100 gives 104,857,600. Text that is not a number
// reads as 0, and generate then returns only its head and tail. The value must not be negative, as
// it is converted to an unsigned type.
std::size_t target_bytes() {
  const char* mb = std::getenv("LINGROVE_BENCH_MB");
  return (mb != nullptr ? static_cast<std::size_t>(std::atoi(mb)) : 100u) << 20;
}

// Entries from `entry(i)` after `head` until the text reaches the target size.
std::string generate(std::string head, const std::function<void(std::string&, std::size_t)>& entry,
                     std::string tail = {}) {
  // Each caller in this file keeps its result in a function-local static, so running all the
  // benchmarks holds fifteen texts at once, about 1.5 GB at the default size.
  std::string out = std::move(head);
  const std::size_t target = target_bytes();
  // The spare 4096 bytes take the entry that crosses the target and the tail, which saves a last
  // reallocation and copy of the whole text.
  out.reserve(target + 4096);
  // The size is tested before an entry, never inside one, so the last entry is whole and the text
  // ends at or just over the target. The index gives callers distinct keys.
  for (std::size_t i = 0; out.size() < target; ++i) entry(out, i);
  out += tail;
  return out;
}

// Every format goes in under the same neutral file name, so the reader passed in decides the
// format, not an extension.
void run_reader(benchmark::State& state, bench::Reader reader, const std::string& text) {
  bench::run_reader(state, reader, text, "bench.txt");
}

std::string n(std::size_t i) { return std::to_string(i); }

// One text serves both arguments of BM_GettextPo, so the one-core and several-core figures compare
// equal input.
const std::string& po_text() {
  // The header's plural rule has three forms, matching msgstr[0] to msgstr[2] below: 1 and 21 give
  // 0, 2 and 22 give 1, 5 and 11 give 2.
  static const std::string text = generate(
      "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && "
      "n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n",
      [](std::string& out, std::size_t i) {
        // Indexes 0, 4, 8 and so on are plural entries. The other three in four have a context and
        // a translation split over continuation lines, which the reader must join.
        if (i % 4 == 0) {
          out += "#. files\nmsgid \"%d file " + n(i) + "\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d файл\"\n"
                 "msgstr[1] \"%d файла\"\nmsgstr[2] \"%d файлов\"\n\n";
        } else {
          out += "#. A comment\nmsgctxt \"screen\"\nmsgid \"Hello %s, message " + n(i) + "\"\nmsgstr \"\"\n"
                 "\"Привет, %s, сообщение\\n\"\n\"" + n(i) + "\"\n\n";
        }
      });
  return text;
}

// With the argument 1 the file is read in runs on several cores (as the import reads a large one),
// with 0 on one core; the rate is per second of wall time.
void BM_GettextPo(benchmark::State& state) {
  // Needs a name: an unnamed temporary would restore the settings at the end of this line, before
  // the reader runs.
  const OneCore one_core(state.range(0) == 0);
  run_reader(state, import_gettext_po, po_text());
}
// Wall time, because the default CPU time covers the main thread only and would miss work done on
// other threads.
BENCHMARK(BM_GettextPo)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One entry whose text runs over millions of lines: the cost of a line must not grow with the
// text before it.
void BM_GettextPoLongString(benchmark::State& state) {
  // The index is unused, since every line continues the one msgstr. A line takes 24 bytes, so 100
  // MB holds about 4.37 million of them, each with escapes to decode.
  static const std::string text = generate("msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"long\"\nmsgstr \"\"\n",
                                           [](std::string& out, std::size_t) { out += "\"eine Zeile \\\"Text\\\"\\n\"\n"; });
  run_reader(state, import_gettext_po, text);
}
BENCHMARK(BM_GettextPoLongString)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Csv(benchmark::State& state) {
  // The quotes are needed because the texts contain commas. Rows end in CRLF while the header ends
  // in a bare line feed, so the reader meets both.
  static const std::string text = generate("key,en,de,note\n", [](std::string& out, std::size_t i) {
    out += "screen.item" + n(i) + ",\"Hello {name}, item " + n(i) + "\",\"Hallo, {name}\",A note\r\n";
  });
  run_reader(state, import_csv_file, text);
}
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond)->Iterations(1);

// Twenty locale columns, each row translated into one of them: the catalogues are sized by what
// their columns hold, not by the rows.
void BM_CsvSparseColumns(benchmark::State& state) {
  // Static storage lets the lambda below use the array without capturing it.
  static constexpr std::string_view kLocales[] = {"en", "de", "fr", "es", "it", "nl", "pl", "pt", "sv", "da",
                                                  "fi", "nb", "cs", "sk", "hu", "ro", "bg", "el", "tr", "uk"};
  std::string head = "key";
  for (std::string_view locale : kLocales) head.append(",").append(locale);
  // Built on the first call only; on later calls `head` is assembled but not used.
  static const std::string text = generate(head + "\n", [](std::string& out, std::size_t i) {
    const std::size_t column = i % std::size(kLocales);
    // Field 0 is the key, so the value needs column + 1 commas before it and the rest after it,
    // always 20 in all. Row 1 has column 1 (de): 2 commas, the text, then 18.
    out += "screen.item" + n(i) + std::string(column + 1, ',') + "\"Hello {name}, item " + n(i) + "\"" +
           std::string(std::size(kLocales) - column - 1, ',') + "\n";
  });
  run_reader(state, import_csv_file, text);
}
BENCHMARK(BM_CsvSparseColumns)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JavaProperties(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    out += "# Comment " + n(i) + "\nscreen.item" + n(i) + " = Hallo {name}, das ist \\u00e9 Nachricht " + n(i) + "\n";
  });
  const OneCore one_core(state.range(0) == 0);
  run_reader(state, import_java_properties, text);
}
BENCHMARK(BM_JavaProperties)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Toml(benchmark::State& state) {
  // A new table opens at index 0, 1000, 2000 and so on. Index 0 opens one too, so no item stands
  // outside a table.
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    if (i % 1000 == 0) out += "[section" + n(i) + "]\n";
    out += "# Comment\nitem" + n(i) + " = \"Hallo {name}, Nachricht " + n(i) + "\"\n";
  });
  run_reader(state, import_toml, text);
}
BENCHMARK(BM_Toml)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same catalogue with a number in each table, which takes the reading through toml++.
void BM_TomlWithNumbers(benchmark::State& state) {
  // Apart from the unquoted version line the entries equal those of BM_Toml, so the gap between
  // the two figures comes from the reading path.
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    if (i % 1000 == 0) out += "[section" + n(i) + "]\nversion = " + n(i) + "\n";
    out += "# Comment\nitem" + n(i) + " = \"Hallo {name}, Nachricht " + n(i) + "\"\n";
  });
  run_reader(state, import_toml, text);
}
BENCHMARK(BM_TomlWithNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GoI18nToml(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    if (i % 2 == 0) {
      out += "[files" + n(i) + "]\ndescription = \"Files\"\none = \"{{.Count}} Datei\"\nother = \"{{.Count}} Dateien\"\n";
    } else {
      out += "item" + n(i) + " = \"Hallo {{.Name}}, Nachricht " + n(i) + "\"\n";
    }
  });
  run_reader(state, import_go_i18n_toml, text);
}
BENCHMARK(BM_GoI18nToml)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Yaml(benchmark::State& state) {
  // Ruby i18n files have the locale as their root key, so the head opens `de:` and every entry is
  // indented beneath it.
  static const std::string text = generate("de:\n", [](std::string& out, std::size_t i) {
    out += "  screen" + n(i) + ":\n    # Title\n    title: \"Hallo %{name}\"\n    items:\n      one: \"%{count} Datei\"\n"
           "      other: \"%{count} Dateien\"\n";
  });
  run_reader(state, import_ruby_i18n, text);
}
BENCHMARK(BM_Yaml)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VueYaml(benchmark::State& state) {
  // Unlike the Ruby file there is no locale root, and both plural forms share one string, split at
  // the bar.
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    out += "screen" + n(i) + ":\n  # Title\n  title: 'Hallo {name}'\n  files: eine Datei | {count} Dateien\n";
  });
  run_reader(state, import_vue_i18n_yaml, text);
}
BENCHMARK(BM_VueYaml)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NetteNeon(benchmark::State& state) {
  // Indented with tabs, which NEON accepts and YAML forbids.
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    out += "screen" + n(i) + ":\n\t# Title\n\ttitle: \"Hallo %name%\"\n\tfiles: \"{count} Dateien\"\n";
  });
  run_reader(state, import_nette_neon, text);
}
BENCHMARK(BM_NetteNeon)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PhpArray(benchmark::State& state) {
  // PHP allows a comma after the last element, so the tail can close the array straight after any
  // entry.
  static const std::string text = generate(
      "<?php\nreturn [\n",
      [](std::string& out, std::size_t i) {
        out += "  // Comment\n  'screen" + n(i) + "' => ['title' => 'Hallo :name', 'files' => '{0} keine|{1} eine|[2,*] :count'],\n";
      },
      "];\n");
  run_reader(state, import_php_array, text);
}
BENCHMARK(BM_PhpArray)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LaravelJson(benchmark::State& state) {
  // JSON allows no comma before the closing brace, and every entry ends in one, so the tail adds a
  // last member without a comma to keep the text valid.
  static const std::string text = generate(
      "{\n",
      [](std::string& out, std::size_t i) {
        out += "  \"Hallo :name, Nachricht " + n(i) + "\": \"{0} keine|{1} eine|[2,*] :count Nachrichten\",\n";
      },
      "  \"$comment\": \"end\"\n}\n");
  run_reader(state, import_laravel_json, text);
}
BENCHMARK(BM_LaravelJson)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WindowsRc(benchmark::State& state) {
  // The tail closes the block that the head's BEGIN opened, however many entries the size called
  // for.
  static const std::string text = generate("STRINGTABLE\nBEGIN\n", [](std::string& out, std::size_t i) {
    out += "    // Comment\n    IDS_ITEM" + n(i) + " \"Hallo %s, Nachricht " + n(i) + "\\n\"\n";
  }, "END\n");
  run_reader(state, import_windows_rc, text);
}
BENCHMARK(BM_WindowsRc)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MozillaDtd(benchmark::State& state) {
  static const std::string text = generate("", [](std::string& out, std::size_t i) {
    out += "<!-- Comment -->\n<!ENTITY screen.item" + n(i) + ".label \"Hallo &amp; &#169; Nachricht " + n(i) + "\">\n";
  });
  run_reader(state, import_mozilla_dtd, text);
}
BENCHMARK(BM_MozillaDtd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lingrove
