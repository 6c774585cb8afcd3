// The warning path of a large build: a million emitter warnings of the usual shape (W010, W007,
// W012 over ten locales, as a 50k x 10 build to every target raises them) made compact as
// emit_targets does for each target, then formatted into blocks from the compact records as the
// runner prints them. Counters: bytes held per warning before and after.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "model/diagnostic.h"

namespace lingrove {
namespace {

constexpr std::size_t kWarnings = 1'000'000;

// With `repeat`, each locale warns about the same keys, as the locales of one project do; without,
// every key is new (the worst case for a list that keeps each id once).
std::vector<Diagnostic> build_warnings(bool repeat = true) {
  static constexpr std::array<const char*, 10> kLocales = {"en", "de", "fr", "es", "it",
                                                           "pt-BR", "nl", "sv", "pl", "ja"};
  std::vector<Diagnostic> warnings;
  warnings.reserve(kWarnings);
  const std::size_t per_locale = kWarnings / kLocales.size();
  for (std::size_t i = 0; i < kWarnings; ++i) {
    const std::string locale = kLocales[i / per_locale % kLocales.size()];
    const std::size_t n = repeat ? i % per_locale : i;
    const std::string key = "screen" + std::to_string(n / 300) + "-item" + std::to_string(n / 3);
    Diagnostic d;
    switch (i % 3) {
      case 0:
        d = Diagnostic::warning(DiagnosticCode::LossyFunctionCall,
                                "function 'NUMBER(...)' in '" + key +
                                    "' is not natively supported by Windows RC (.rc); emitting plain placeholder");
        break;
      case 1:
        d = Diagnostic::warning(DiagnosticCode::UnsupportedSelector,
                                "select/plural expression in '" + key +
                                    "' is not natively supported by Windows RC (.rc); emitting default variant");
        break;
      default:
        d = Diagnostic::warning(DiagnosticCode::UnsupportedComment,
                                "translator comment on '" + key + "' is omitted in Windows RC (.rc)");
        break;
    }
    d.target_id = "windows-rc";
    d.target_format = TargetFormat::WindowsRc;
    d.locale = locale;
    d.message_id = key;
    d.file = "./locales/" + locale + ".mf2";
    d.line = i / 3 * 4 + 1;
    d.column = 1;
    warnings.push_back(std::move(d));
  }
  return warnings;
}

std::size_t plain_bytes(const std::vector<Diagnostic>& warnings) {
  std::size_t bytes = warnings.capacity() * sizeof(Diagnostic);
  const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  for (const Diagnostic& d : warnings) {
    bytes += heap(d.message) + heap(*d.target_id) + heap(*d.locale) + heap(*d.message_id) + heap(d.file->native());
  }
  return bytes;
}

// Arg 1: keys repeated in every locale; arg 0: every key new.
void BM_CompactWarnings(benchmark::State& state) {
  const std::vector<Diagnostic> warnings = build_warnings(state.range(0) == 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiagnosticList list;
    list.append(warnings);
    bytes = list.memory_bytes();
    benchmark::DoNotOptimize(list.error_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * warnings.size()));
  state.counters["plain_bytes_each"] = static_cast<double>(plain_bytes(warnings)) / warnings.size();
  state.counters["compact_bytes_each"] = static_cast<double>(bytes) / warnings.size();
}
BENCHMARK(BM_CompactWarnings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The producer's side: arg 0 builds each warning as a Diagnostic (its texts and path copied, its
// message joined) and pushes that, as emitters do through a per-locale list; arg 1 pushes the same
// fields as views, the message as its pieces, which is what a direct push costs.
constexpr std::array<std::string_view, 3> kSuffixes = {
    "' is not natively supported by Angular Translate JSON (.json); emitting plain placeholder",
    "' is unsupported in Angular Translate JSON (.json); using default variant",
    "' is omitted in Angular Translate JSON (.json) JSON map"};
constexpr std::array<std::string_view, 3> kPrefixes = {"function 'NUMBER(...)' in '", "selector on '",
                                                       "translator comment on '"};
constexpr std::array<DiagnosticCode, 3> kCodes = {
    DiagnosticCode::LossyFunctionCall, DiagnosticCode::UnsupportedSelector, DiagnosticCode::UnsupportedComment};

void BM_PushWarnings(benchmark::State& state) {
  const std::string target_id = "angular-translate-json";
  const std::filesystem::path file = "./locales/pt-BR.mf2";
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < (kWarnings + 2) / 3; ++i) {
    keys.push_back("screen" + std::to_string(i / 100) + "-item" + std::to_string(i));
  }
  const SharedPath shared_file = file;
  for (auto _ : state) {
    DiagnosticList list;
    for (std::size_t i = 0; i < kWarnings; ++i) {
      const std::string& key = keys[i / 3];
      const std::size_t kind = i % 3;
      const std::uint64_t line = i / 3 * 4 + 1;
      if (state.range(0) == 0) {
        std::vector<Diagnostic> locale;
        std::string message;
        message.reserve(kPrefixes[kind].size() + key.size() + kSuffixes[kind].size());
        message.append(kPrefixes[kind]).append(key).append(kSuffixes[kind]);
        Diagnostic d = Diagnostic::warning(kCodes[kind], std::move(message));
        d.target_id = target_id;
        d.target_format = TargetFormat::AngularTranslateJson;
        d.locale = std::string("pt-BR");
        d.message_id = key;
        d.file = shared_file;
        d.line = line;
        d.column = 1;
        locale.push_back(std::move(d));
        list.append(locale);
      } else {
        DiagnosticFields f;
        f.code = kCodes[kind];
        f.target_id = &target_id;
        f.target_format = TargetFormat::AngularTranslateJson;
        f.locale = "pt-BR";
        f.message_id = key;
        f.file = &file;
        f.line = line;
        f.column = 1;
        list.push(f, {kPrefixes[kind], key, kSuffixes[kind]});
      }
    }
    benchmark::DoNotOptimize(list.error_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWarnings));
}
BENCHMARK(BM_PushWarnings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0 from the Diagnostic values, arg 1 from the compact records.
void BM_DisplayWarnings(benchmark::State& state) {
  const std::vector<Diagnostic> warnings = build_warnings();
  DiagnosticList list;
  list.append(warnings);
  std::string block;
  for (auto _ : state) {
    block.clear();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      if (state.range(0) == 0) {
        warnings[i].append_display(block);
      } else {
        list.append_display(i, block);
      }
      block += '\n';
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * warnings.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_DisplayWarnings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lingrove
