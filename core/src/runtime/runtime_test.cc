#include "runtime/runtime.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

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
  EXPECT_EQ(sum, 328350);
  EXPECT_EQ(run_blocking([] { return std::string("global"); }), "global");
}

TEST(BlockingPool, ParallelForRunsEveryIndexOnceEvenFromInsideItsOwnJobs) {
  // Two workers, both busy with jobs that themselves fan out: the callers must do the work
  // rather than wait for workers that will never be free.
  BlockingPool pool(2);
  std::vector<std::future<std::vector<int>>> outer;
  for (int job = 0; job < 4; ++job) {
    outer.push_back(pool.spawn_blocking([&pool] {
      std::vector<int> hits(1000, 0);
      pool.parallel_for(hits.size(), [&hits](std::size_t i) { ++hits[i]; });
      return hits;
    }));
  }
  for (auto& f : outer) EXPECT_EQ(f.get(), std::vector<int>(1000, 1));
}

TEST(BlockingPool, ParallelForFinishesTheOthersAndRethrowsTheLowestFailure) {
  BlockingPool pool(4);
  std::atomic<int> ran{0};
  try {
    pool.parallel_for(200, [&ran](std::size_t i) {
      ++ran;
      if (i == 150 || i == 40) throw std::runtime_error("item " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 40");
  }
  EXPECT_EQ(ran.load(), 200);
}

TEST(UsableCpuCount, FollowsTheThreadsAffinityNotTheOnlineCores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  EXPECT_EQ(usable_cpu_count(), cpus.size());
  // Subsets as taskset gives them: one core, every allowed core, two cores far apart.
  std::vector<std::vector<int>> subsets{{cpus.front()}, cpus};
  if (cpus.size() >= 3) subsets.push_back({cpus.front(), cpus.back()});
  for (const std::vector<int>& subset : subsets) {
    std::size_t seen = 0;
    std::thread probe([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : subset) CPU_SET(cpu, &set);
      if (::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0) seen = usable_cpu_count();
    });
    probe.join();
    EXPECT_EQ(seen, subset.size());
  }
}

}  // namespace
}  // namespace lingrove
