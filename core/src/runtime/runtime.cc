#include "runtime/runtime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>

namespace lingrove {

BlockingPool::BlockingPool(std::size_t threads) {
  try {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::exception& error) {
    stop();
    throw RuntimeStartError(error.what());
  }
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::size_t usable_cpu_count() {
  // A fixed cpu_set_t holds 1024 cores; a larger machine needs a larger set, which the kernel
  // asks for by failing with EINVAL.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int status = ::sched_getaffinity(0, bytes, set);
    const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (status == 0 && count > 0) return static_cast<std::size_t>(count);
    if (status != 0 && error == EINVAL) continue;
    break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

BlockingPool& BlockingPool::global() {
  static BlockingPool pool(std::max<std::size_t>(2, usable_cpu_count()));
  return pool;
}

namespace detail {

struct SharedLoop {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by `mutex`
  std::exception_ptr error;
  std::size_t error_index = std::numeric_limits<std::size_t>::max();
  // The budget the loop's helpers take their items from, if any.
  std::shared_ptr<LoopBudget> budget;

  // Takes items until none is left. `body` is only touched for a taken item, and the caller
  // waits for every taken item, so a helper that starts late never sees a dangling body.
  void run(bool budgeted_helper = false) {
    for (;;) {
      if (budgeted_helper && budget_short()) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      std::exception_ptr failure;
      try {
        (*body)(i);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failure && i < error_index) {
        error = failure;
        error_index = i;
      }
      if (++done == count) finished.notify_all();
    }
  }

  bool has_items_left() const { return next.load(std::memory_order_relaxed) < count; }

  // Whether callers that came when every item was taken work beyond the budget: a helper then
  // leaves before its next item, to give its item back.
  bool budget_short() const {
    std::lock_guard lock(budget->mutex_);
    return budget->left_ < 0;
  }
};

}  // namespace detail

namespace {

// The budget of the loops the current thread runs itself, if any.
thread_local std::shared_ptr<LoopBudget> current_budget;

// Lifts the budget while the thread runs loop bodies: the loops they run are not bound.
struct InBodies {
  std::shared_ptr<LoopBudget> budget = std::exchange(current_budget, nullptr);
  ~InBodies() { current_budget = std::move(budget); }
};

}  // namespace

LoopBudgetScope::LoopBudgetScope(std::shared_ptr<LoopBudget> budget)
    : previous_(std::exchange(current_budget, std::move(budget))) {}

LoopBudgetScope::~LoopBudgetScope() { current_budget = std::move(previous_); }

void BlockingPool::post_budgeted_helper(std::shared_ptr<detail::SharedLoop> loop) {
  try {
    post([this, loop] {
      loop->run(true);
      give_back(loop->budget);
    });
  } catch (const std::bad_alloc&) {
    give_back(loop->budget);  // the loop goes on with fewer helpers
  }
}

void BlockingPool::give_back(const std::shared_ptr<LoopBudget>& budget) {
  std::shared_ptr<detail::SharedLoop> helped;
  {
    std::lock_guard lock(budget->mutex_);
    while (budget->left_ >= 0 && !budget->waiting_.empty() && !helped) {
      auto& [waiting, wanted] = budget->waiting_.front();
      std::shared_ptr<detail::SharedLoop> loop = waiting.lock();
      if (loop && loop->has_items_left()) helped = std::move(loop);
      if (!helped || --wanted == 0) budget->waiting_.pop_front();
    }
    if (!helped) {
      ++budget->left_;
      return;
    }
  }
  post_budgeted_helper(std::move(helped));
}

void BlockingPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    const InBodies in_bodies;
    body(0);
    return;
  }
  auto loop = std::make_shared<detail::SharedLoop>();
  loop->count = count;
  loop->body = &body;
  const std::size_t helpers = std::min(count - 1, workers_.size());
  // Under a budget the caller takes an item for itself, one left or not, and the helpers only the
  // items left; the others are waited for.
  std::size_t granted = helpers;
  if (current_budget) {
    loop->budget = current_budget;
    LoopBudget& budget = *current_budget;
    std::lock_guard lock(budget.mutex_);
    granted = std::min(helpers, static_cast<std::size_t>(std::max<std::ptrdiff_t>(budget.left_ - 1, 0)));
    if (granted < helpers) budget.waiting_.emplace_back(loop, helpers - granted);
    budget.left_ -= 1 + static_cast<std::ptrdiff_t>(granted);
  }
  try {
    for (std::size_t h = 0; h < granted; ++h) {
      if (loop->budget) {
        post_budgeted_helper(loop);
      } else {
        post([loop] { loop->run(); });
      }
    }
  } catch (const std::bad_alloc&) {
    // Helpers already queued may start at any time: this call must still wait for them, so it
    // goes on with fewer helpers rather than leave them a body that is gone.
  }
  {
    const InBodies in_bodies;
    loop->run();
  }
  if (loop->budget) give_back(loop->budget);
  std::unique_lock lock(loop->mutex);
  loop->finished.wait(lock, [&] { return loop->done == loop->count; });
  if (loop->error) std::rethrow_exception(loop->error);
}

void BlockingPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void BlockingPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace lingrove
