#include "runtime/runtime.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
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

// The most items of a loop body seen running at once.
struct Overlap {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  void enter() {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

// Long enough an item that the helpers of a loop are all at work before the first ends.
void hold_a_moment() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

TEST(LoopBudget, BoundsTheOuterLoopsOfEveryThreadButNotTheLoopsInsideThem) {
  struct Case {
    std::size_t budget;
    int threads;  // running a loop each under the budget
    int most_outer;
  };
  // A caller always runs its own loop: with fewer items than callers, each still runs one. A
  // caller that comes when another loop's helpers hold every item runs beside them until they
  // are done with the item they are at.
  const Case cases[] = {{1, 1, 1}, {3, 1, 3}, {4, 2, 5}, {1, 3, 3}, {2, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget) + ", threads " + std::to_string(c.threads));
    BlockingPool pool(8);
    const auto budget = std::make_shared<LoopBudget>(c.budget);
    Overlap outer;
    Overlap inner;
    std::atomic<int> items{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < c.threads; ++t) {
      callers.emplace_back([&] {
        const LoopBudgetScope scope(budget);
        pool.parallel_for(12, [&](std::size_t) {
          outer.enter();
          pool.parallel_for(16, [&](std::size_t) {
            inner.enter();
            hold_a_moment();
            ++items;
            inner.leave();
          });
          outer.leave();
        });
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(items.load(), c.threads * 12 * 16);
    EXPECT_LE(outer.most.load(), c.most_outer);
    EXPECT_GT(inner.most.load(), c.most_outer);
    // Every item is back: one more loop under the budget gets all of them again.
    Overlap again;
    {
      const LoopBudgetScope scope(budget);
      pool.parallel_for(64, [&](std::size_t) {
        again.enter();
        hold_a_moment();
        again.leave();
      });
    }
    EXPECT_EQ(again.most.load(), static_cast<int>(std::min<std::size_t>(c.budget, 8)));
  }
}

TEST(LoopBudget, ALoopThatFoundNoItemsLeftGetsHelpersOnceAnotherLoopEnds) {
  BlockingPool pool(4);
  const auto budget = std::make_shared<LoopBudget>(3);
  std::atomic<bool> first_started{false};
  std::atomic<bool> second_started{false};
  Overlap second;
  std::thread first([&] {
    const LoopBudgetScope scope(budget);
    pool.parallel_for(3, [&](std::size_t) {
      first_started = true;
      while (!second_started) std::this_thread::yield();
      hold_a_moment();
    });
  });
  while (!first_started) std::this_thread::yield();
  {
    const LoopBudgetScope scope(budget);
    pool.parallel_for(200, [&](std::size_t) {
      second_started = true;
      second.enter();
      hold_a_moment();
      second.leave();
    });
  }
  first.join();
  // Its caller alone at first; then, as the first loop ended, one item repaid the one its caller
  // took beyond the budget and the other two came to it as helpers.
  EXPECT_EQ(second.most.load(), 3);
}

TEST(LoopBudget, AFailureInABoundedLoopGivesItsItemsBack) {
  BlockingPool pool(4);
  const auto budget = std::make_shared<LoopBudget>(3);
  const LoopBudgetScope scope(budget);
  EXPECT_THROW(pool.parallel_for(50, [](std::size_t i) {
                 hold_a_moment();
                 if (i % 7 == 3) throw std::runtime_error("item");
               }),
               std::runtime_error);
  Overlap after;
  pool.parallel_for(60, [&](std::size_t) {
    after.enter();
    hold_a_moment();
    after.leave();
  });
  EXPECT_EQ(after.most.load(), 3);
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
