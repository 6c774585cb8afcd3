#include "emitters/compact_diagnostics.h"

#include <gtest/gtest.h>

#include "emitters/emitters.h"
#include "emitters/golden_cases.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace lingrove {
namespace {

std::vector<std::vector<Diagnostic>> locale_warnings(std::size_t locales) {
  std::vector<std::vector<Diagnostic>> all(locales);
  for (std::size_t l = 0; l < locales; ++l) {
    // Locale 1 raises nothing; the others one warning more than the one before.
    for (std::size_t w = 0; l != 1 && w <= l; ++w) {
      Diagnostic d = Diagnostic::warning(DiagnosticCode::UnsupportedComment, "comment on 'k" + std::to_string(w) + "'");
      d.target_id = "web";
      d.locale = "l" + std::to_string(l);
      d.message_id = "k" + std::to_string(w);
      d.file = "locales/l" + std::to_string(l) + ".mf2";
      d.line = w + 1;
      all[l].push_back(std::move(d));
    }
  }
  return all;
}

// Whatever order the locales finish in, the list holds their warnings in locale order, up to the
// first locale that failed.
TEST(LocaleDiagnosticsHandOver, HandsOverInLocaleOrder) {
  constexpr std::size_t kLocales = 4;
  std::vector<std::size_t> order(kLocales);
  std::iota(order.begin(), order.end(), 0);
  for (const std::size_t failed : {kLocales, std::size_t{0}, std::size_t{2}}) {
    do {
      std::vector<std::vector<Diagnostic>> made = locale_warnings(kLocales);
      const std::vector<std::vector<Diagnostic>> expected_parts = made;
      DiagnosticList list;
      LocaleDiagnosticsHandOver hand_over(list, kLocales);
      for (const std::size_t i : order) {
        hand_over.finished(i, [&](std::size_t j) { return j == failed ? nullptr : &made[j]; });
      }
      std::vector<Diagnostic> expected;
      for (std::size_t l = 0; l < std::min(failed, kLocales); ++l) {
        expected.insert(expected.end(), expected_parts[l].begin(), expected_parts[l].end());
      }
      EXPECT_TRUE(list == expected) << "failed " << failed << ", first " << order[0];
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A locale may give its warnings as full diagnostics, as a compact list that follows them, or
// both; either way, whatever order the locales finish in, the list holds them in locale order.
TEST(LocaleDiagnosticsHandOver, FullAndCompactWarningsOfALocaleInOrder) {
  constexpr std::size_t kLocales = 4;
  enum Kind { kFull, kCompact, kBoth };
  for (const Kind kind : {kFull, kCompact, kBoth}) {
    std::vector<std::size_t> order(kLocales);
    std::iota(order.begin(), order.end(), 0);
    for (const std::size_t failed : {kLocales, std::size_t{1}}) {
      do {
        std::vector<std::vector<Diagnostic>> made = locale_warnings(kLocales);
        std::vector<Diagnostic> expected;
        for (std::size_t l = 0; l < std::min(failed, kLocales); ++l) {
          expected.insert(expected.end(), made[l].begin(), made[l].end());
        }
        // With both, the first half of each locale's warnings stays full and the rest goes compact.
        std::vector<DiagnosticList> listed(kLocales);
        for (std::size_t l = 0; l < kLocales; ++l) {
          const std::size_t full = kind == kFull ? made[l].size() : kind == kCompact ? 0 : made[l].size() / 2;
          for (std::size_t w = full; w < made[l].size(); ++w) listed[l].push_back(made[l][w]);
          made[l].resize(full);
        }
        DiagnosticList list;
        LocaleDiagnosticsHandOver hand_over(list, kLocales);
        for (const std::size_t i : order) hand_over.finished(i, i == failed, &made[i], &listed[i]);
        EXPECT_TRUE(list == expected) << "kind " << kind << ", failed " << failed << ", first " << order[0];
        for (std::size_t l = 0; l < std::min(failed, kLocales); ++l) {
          EXPECT_TRUE(made[l].empty() && listed[l].empty()) << l;
        }
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

// Every target emits the same warnings, in the same order, into the build's compact list as on
// its own, where they come back as full diagnostics.
TEST(CompactDiagnosticsScope, EveryTargetWarnsAlikeWithAndWithoutIt) {
  const golden::GoldenCase cases[] = {
      {"ftl", SourceFormat::Fluent, {"en", "es"}},
      {"mf2", SourceFormat::IcuV2, {"en", "es"}},
      {"edge", SourceFormat::IcuV2, {"en", "de"}},
      {"text_examples", SourceFormat::IcuV2, {"en", "ru", "ja"}},
  };
  for (const golden::GoldenCase& c : cases) {
    const CompiledProject project = golden::compile_case(c);
    std::size_t warned = 0;
    for (const TargetFormat format : all_target_formats()) {
      TargetConfig target;
      target.format = format;
      target.id = std::string(target_format_name(target.format));
      const Result<TargetOutput> plain = emit_target(project, target);
      ASSERT_TRUE(plain.ok()) << target.id;
      DiagnosticList compact;
      {
        const CompactDiagnosticsScope scope(compact);
        const Result<TargetOutput> kept = emit_target(project, target);
        ASSERT_TRUE(kept.ok()) << target.id;
        compact.append(kept->diagnostics);
      }
      EXPECT_TRUE(compact == plain->diagnostics) << c.name << " " << target.id;
      warned += plain->diagnostics.empty() ? 0 : 1;
    }
    EXPECT_GT(warned, 0u) << c.name;
  }
}

TEST(LocaleDiagnosticsHandOver, LocalesFinishingSideBySide) {
  constexpr std::size_t kLocales = 64;
  std::vector<std::vector<Diagnostic>> made = locale_warnings(kLocales);
  std::vector<Diagnostic> expected;
  for (const auto& part : made) expected.insert(expected.end(), part.begin(), part.end());
  DiagnosticList list;
  LocaleDiagnosticsHandOver hand_over(list, kLocales);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes every fourth locale, from the last one down.
      for (std::size_t i = kLocales - 1 - t; i < kLocales; i -= 4) {
        hand_over.finished(i, [&](std::size_t j) { return &made[j]; });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(list == expected);
}

}  // namespace
}  // namespace lingrove
