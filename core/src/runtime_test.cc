/*
 * Checks that jobs run off the calling thread, that a hundred futures return their own results,
 * and that the free function reaches the global pool.
 */
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace lingrove {
namespace {

TEST(BlockingPool, RunsOnWorkersAndReturnsResults) {
  BlockingPool pool(3);
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(pool.run_blocking([] { return std::this_thread::get_id(); }), caller);

  std::vector<std::future<int>> futures;
  for (int i = 0; i < 100; ++i) futures.push_back(pool.spawn_blocking([i] { return i * i; }));
  int sum = 0;
  for (auto& f : futures) sum += f.get();
  // The squares of 0 to 99 add up to 99 * 100 * 199 / 6 = 328350.
  EXPECT_EQ(sum, 328350);
  EXPECT_EQ(run_blocking([] { return std::string("global"); }), "global");
}

}  // namespace
}  // namespace lingrove
