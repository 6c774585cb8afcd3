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

namespace {

struct SharedLoop {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by `mutex`
  std::exception_ptr error;
  std::size_t error_index = std::numeric_limits<std::size_t>::max();

  // Takes items until none is left. `body` is only touched for a taken item, and the caller
  // waits for every taken item, so a helper that starts late never sees a dangling body.
  void run() {
    for (;;) {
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
};

}  // namespace

void BlockingPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  auto loop = std::make_shared<SharedLoop>();
  loop->count = count;
  loop->body = &body;
  const std::size_t helpers = std::min(count - 1, workers_.size());
  try {
    for (std::size_t h = 0; h < helpers; ++h) post([loop] { loop->run(); });
  } catch (const std::bad_alloc&) {
    // Helpers already queued may start at any time: this call must still wait for them, so it
    // goes on with fewer helpers rather than leave them a body that is gone.
  }
  loop->run();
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
