// The blocking pool: worker threads that carry the build's file operations (reads, writes,
// renames, removals) and the wait for the build lock. Command logic stays on the calling thread:
// `run_blocking` hands one operation to a worker and waits for it; `spawn_blocking` returns a
// future so several operations (reading many sources, say) can run at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lingrove {

namespace detail {
struct SharedLoop;
}  // namespace detail

// How many items of the outer loops of several threads run at once: `items`, or one per loop
// where more loops run. While a LoopBudgetScope for it lives on a thread, each loop that thread
// runs itself (parallel_for called from its own code, not from within a loop body) counts its
// caller, who always works on it, so that no loop waits for the budget; it gets a helper thread
// only for an item left in the budget. A caller that comes when none is left takes one beyond it,
// and the helpers of the other loops leave after the item they are at until that is made up; an
// item given back goes to the loop that has waited longest for help. The loops that the bodies
// run are not bound. A build gives its
// emitters' loops over locales one budget: each locale holds its working memory until it is
// done, and the loops inside a locale (over its slices) keep every thread busy all the same.
class LoopBudget {
 public:
  explicit LoopBudget(std::size_t items) : left_(static_cast<std::ptrdiff_t>(items)) {}
  LoopBudget(const LoopBudget&) = delete;
  LoopBudget& operator=(const LoopBudget&) = delete;

 private:
  friend class BlockingPool;
  friend struct detail::SharedLoop;
  mutable std::mutex mutex_;
  // Below zero while more callers work than there are items: those given back repay it first.
  std::ptrdiff_t left_;
  // Loops that wanted more helpers than there were items, with how many more, in order.
  std::deque<std::pair<std::weak_ptr<detail::SharedLoop>, std::size_t>> waiting_;
};

// Puts the calling thread's own loops under `budget` (null: under none) while it lives.
class LoopBudgetScope {
 public:
  explicit LoopBudgetScope(std::shared_ptr<LoopBudget> budget);
  ~LoopBudgetScope();
  LoopBudgetScope(const LoopBudgetScope&) = delete;
  LoopBudgetScope& operator=(const LoopBudgetScope&) = delete;

 private:
  std::shared_ptr<LoopBudget> previous_;
};

// The pool's threads could not be started; the program reports it as an internal failure.
class RuntimeStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BlockingPool {
 public:
  // Throws RuntimeStartError when a thread cannot be started (the ones already started are
  // stopped first).
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The process-wide pool, started on first use with one thread per core the process may run on
  // (at least two). Commands that never touch a file (--help, --version, usage errors) never start it.
  static BlockingPool& global();

  template <class F>
  auto spawn_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }

  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    return spawn_blocking(std::forward<F>(f)).get();
  }

  std::size_t thread_count() const { return workers_.size(); }

  // Calls body(i) for every i below `count`, on the workers and on the calling thread, and
  // returns once all calls are done. The caller takes items too, so this may run inside a job of
  // this pool without waiting on work queued behind it. A throwing call does not stop the others;
  // the exception of the lowest index is rethrown.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

 private:
  void post(std::function<void()> job);
  // Posts a helper for a loop under a budget, holding one of its items until it stops.
  void post_budgeted_helper(std::shared_ptr<detail::SharedLoop> loop);
  // Hands an item of the budget to the loop that has waited longest for help, or back to the budget.
  void give_back(const std::shared_ptr<LoopBudget>& budget);
  void work();
  void stop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The cores the calling thread may run on (its CPU affinity, as taskset or a container's cpuset
// restrict it), at least one. Counting every online core instead would start more busy threads
// than there are cores to run them, and each would be preempted in turn.
std::size_t usable_cpu_count();

// Shorthands on the global pool.
template <class F>
auto run_blocking(F&& f) {
  return BlockingPool::global().run_blocking(std::forward<F>(f));
}
template <class F>
auto spawn_blocking(F&& f) {
  return BlockingPool::global().spawn_blocking(std::forward<F>(f));
}
inline void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
  BlockingPool::global().parallel_for(count, body);
}

}  // namespace lingrove
