#include "importers/ordered_runs.h"

#include <exception>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"

namespace lingrove {

ImportRunSizes& import_run_sizes() {
  static ImportRunSizes sizes;
  return sizes;
}

void prepare_and_store_in_order(std::size_t count, const std::function<void(std::size_t)>& prepare,
                                const std::function<void(std::size_t)>& store) {
  std::mutex mutex;
  std::vector<char> prepared(count, 0);
  std::size_t next = 0;
  // Whether a thread is storing: it stores every run ready in order, and hands the role back
  // when the next run is not prepared yet; the thread that prepares that run takes it up.
  bool storing = false;
  std::exception_ptr failure;
  std::size_t failed_run = count;
  const auto fail = [&](std::size_t r, std::exception_ptr error) {
    if (r < failed_run) {
      failed_run = r;
      failure = std::move(error);
    }
  };
  parallel_for(count, [&](std::size_t r) {
    std::exception_ptr error;
    try {
      prepare(r);
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(mutex);
    if (error) {
      fail(r, std::move(error));
      return;
    }
    prepared[r] = 1;
    if (storing) return;
    storing = true;
    while (next < count && prepared[next] && next < failed_run) {
      const std::size_t run = next;
      lock.unlock();
      try {
        store(run);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        fail(run, std::move(error));
        break;
      }
      ++next;
    }
    storing = false;
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lingrove
