#include "emitters/compact_diagnostics.h"

#include <gtest/gtest.h>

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
