#include "importers/ordered_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lingrove {
namespace {

// Runs prepared out of order (later ones quicker) are still stored in order on every lane, one at
// a time per lane; a failing run stops each lane before it and its error comes out.
TEST(PrepareAndStoreInOrder, EachLaneStoresInOrderAndStopsAtTheFirstFailure) {
  constexpr std::size_t kRuns = 64;
  const struct {
    std::size_t lanes;
    std::size_t failing;  // kRuns for none
  } cases[] = {{1, kRuns}, {2, kRuns}, {3, kRuns}, {1, 20}, {2, 0}, {2, 41}};
  for (const auto& c : cases) {
    std::vector<std::vector<std::size_t>> stored(c.lanes);
    std::vector<std::atomic<int>> busy(c.lanes);
    std::atomic<bool> overlapped = false;
    std::vector<std::function<void(std::size_t)>> stores;
    for (std::size_t l = 0; l < c.lanes; ++l) {
      stores.emplace_back([&, l](std::size_t r) {
        if (busy[l].fetch_add(1) != 0) overlapped = true;
        stored[l].push_back(r);
        busy[l].fetch_sub(1);
      });
    }
    const auto prepare = [&](std::size_t r) {
      std::this_thread::sleep_for(std::chrono::microseconds((kRuns - r) % 7 * 50));
      if (r == c.failing) throw std::runtime_error("run " + std::to_string(r));
    };
    std::string error;
    try {
      prepare_and_store_in_order(kRuns, prepare, stores);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    std::vector<std::size_t> expected;
    for (std::size_t r = 0; r < c.failing && r < kRuns; ++r) expected.push_back(r);
    for (std::size_t l = 0; l < c.lanes; ++l) EXPECT_EQ(stored[l], expected) << c.lanes << " lanes, lane " << l;
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(error, c.failing < kRuns ? "run " + std::to_string(c.failing) : "");
  }
}

// However quick the preparing, a run is prepared only once every lane is near enough to it.
TEST(PrepareAndStoreInOrder, PreparesOnlyAFewRunsAheadOfTheSlowestLane) {
  constexpr std::size_t kRuns = 200;
  constexpr std::size_t kAhead = 3;
  std::atomic<std::size_t> quick = 0, slow = 0;
  std::atomic<bool> too_far = false;
  const std::vector<std::function<void(std::size_t)>> stores = {
      [&](std::size_t) { quick.fetch_add(1); },
      [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        slow.fetch_add(1);
      },
  };
  prepare_and_store_in_order(
      kRuns, [&](std::size_t r) { if (r >= std::min(quick.load(), slow.load()) + kAhead) too_far = true; }, stores,
      kAhead);
  EXPECT_FALSE(too_far);
  EXPECT_EQ(quick, kRuns);
  EXPECT_EQ(slow, kRuns);
}

// Threads waiting for their turn to prepare are each woken when their run may go: with a window
// of one run and many quick runs, none is left waiting and every lane stores every run in order.
TEST(PrepareAndStoreInOrder, EveryWaitingRunIsWokenInTurn) {
  constexpr std::size_t kRuns = 3000;
  for (const std::size_t ahead : {1, 2, 7}) {
    for (const std::size_t lanes : {1, 3}) {
      std::vector<std::vector<std::size_t>> stored(lanes);
      std::vector<std::function<void(std::size_t)>> stores;
      for (std::size_t l = 0; l < lanes; ++l) stores.emplace_back([&, l](std::size_t r) { stored[l].push_back(r); });
      std::atomic<std::size_t> prepared = 0;
      prepare_and_store_in_order(kRuns, [&](std::size_t) { prepared.fetch_add(1); }, stores, ahead);
      EXPECT_EQ(prepared, kRuns) << ahead << " ahead, " << lanes << " lanes";
      for (std::size_t l = 0; l < lanes; ++l) {
        ASSERT_EQ(stored[l].size(), kRuns) << ahead << " ahead, lane " << l;
        for (std::size_t r = 0; r < kRuns; ++r) ASSERT_EQ(stored[l][r], r) << ahead << " ahead, lane " << l;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
