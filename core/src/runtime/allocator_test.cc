#include "runtime/allocator.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lingrove {
namespace {

// What the tuning hook was called with, in order.
std::mutex calls_mutex;
std::vector<bool> calls;

void record(bool entering) {
  const std::lock_guard lock(calls_mutex);
  calls.push_back(entering);
}

struct FewTargetsAllocationTest : ::testing::Test {
  void SetUp() override {
    calls.clear();
    few_targets_tuning = &record;
  }
  void TearDown() override {
    few_targets_tuning = nullptr;
    tuned_for_many_targets.store(false);
  }
};

// Builds that overlap share one tuning: the first to start it enters, the last to end leaves,
// whichever that is; a build after them enters again.
TEST_F(FewTargetsAllocationTest, OverlappingBuildsEnterOnceAndLeaveWithTheLast) {
  std::optional<FewTargetsAllocation> first(std::in_place);
  std::latch started(1);
  std::latch first_ended(1);
  std::thread second([&] {
    const FewTargetsAllocation overlapping;
    started.count_down();
    first_ended.wait();
    EXPECT_EQ(calls, (std::vector<bool>{true}));
  });
  started.wait();
  first.reset();  // the second build is still running
  first_ended.count_down();
  second.join();
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  { const FewTargetsAllocation later; }
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
}

// Once a build has prepared the allocator for many targets, that tuning stays: no later build of
// a few targets replaces it.
TEST_F(FewTargetsAllocationTest, LeavesTheTuningForManyTargetsAlone) {
  { const FewTargetsAllocation before; }
  prepare_allocator_for_many_targets();
  { const FewTargetsAllocation after; }
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lingrove
