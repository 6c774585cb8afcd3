/*
 * Runs posted jobs on a fixed set of threads that share one mutex-guarded queue, taken from the
 * front. Destruction raises a flag, wakes every worker and joins them once the queue is drained.
 */
#include "runtime.h"

#include <algorithm>

namespace lingrove {

BlockingPool::BlockingPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

BlockingPool& BlockingPool::global() {
  // hardware_concurrency may return 0 when the count is unknown.
  static BlockingPool pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return pool;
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
    // Runs unlocked, so other workers can take jobs meanwhile.
    job();
  }
}

}  // namespace lingrove
