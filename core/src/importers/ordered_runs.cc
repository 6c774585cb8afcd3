#include "importers/ordered_runs.h"

#include <algorithm>
#include <condition_variable>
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
  prepare_and_store_in_order(count, prepare, std::vector<std::function<void(std::size_t)>>{store});
}

void prepare_and_store_in_order(std::size_t count, const std::function<void(std::size_t)>& prepare,
                                const std::vector<std::function<void(std::size_t)>>& stores, std::size_t ahead) {
  if (ahead == 0) ahead = 2 * (BlockingPool::global().thread_count() + 1);
  std::mutex mutex;
  // A thread that waits to prepare run r waits on slot r % ahead, and a store wakes only the slots
  // of the runs it lets be prepared: waking every waiting thread after each run kept them all
  // taking the lock the storing thread needs, for one of them to go on.
  std::vector<std::condition_variable> slots(ahead);
  std::vector<char> prepared(count, 0);
  // Per lane: the next run it stores, and whether a thread is storing on it. That thread stores
  // every run ready in order and hands the lane back when the next run is not prepared yet; the
  // thread that prepares that run takes it up.
  struct Lane {
    std::size_t next = 0;
    bool storing = false;
  };
  std::vector<Lane> lanes(stores.size());
  std::exception_ptr failure;
  std::size_t failed_run = count;
  const auto fail = [&](std::size_t r, std::exception_ptr error) {
    if (r < failed_run) {
      failed_run = r;
      failure = std::move(error);
    }
  };
  // The run every lane has stored up to.
  const auto slowest = [&] {
    std::size_t least = count;
    for (const Lane& lane : lanes) least = std::min(least, lane.next);
    return least;
  };
  // Runs below released + ahead have been let be prepared (their slots woken).
  std::size_t released = 0;
  const auto wake_released = [&] {
    const std::size_t least = slowest();
    if (least <= released) return;
    const std::size_t from = released + ahead;
    const std::size_t to = std::min(count, least + ahead);
    released = least;
    if (to <= from) return;
    if (to - from >= slots.size()) {
      for (std::condition_variable& slot : slots) slot.notify_all();
      return;
    }
    for (std::size_t r = from; r < to; ++r) slots[r % slots.size()].notify_all();
  };
  // After a failure every waiting thread looks again: the runs after it are given up.
  const auto wake_all = [&] {
    for (std::condition_variable& slot : slots) slot.notify_all();
  };
  parallel_for(count, [&](std::size_t r) {
    {
      // The runs before this one are all taken (the loop hands them out in order), so the lanes
      // move on while this thread waits. A failure of a later run does not excuse this one: it
      // may fail first in order, and the lanes still store every run before the first failure.
      std::unique_lock lock(mutex);
      slots[r % slots.size()].wait(lock, [&] { return r < slowest() + ahead || failed_run < r; });
      if (failed_run < r) return;
    }
    std::exception_ptr error;
    try {
      prepare(r);
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(mutex);
    if (error) {
      fail(r, std::move(error));
      wake_all();
      return;
    }
    prepared[r] = 1;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      Lane& lane = lanes[l];
      if (lane.storing) continue;
      lane.storing = true;
      while (lane.next < count && prepared[lane.next] && lane.next < failed_run) {
        const std::size_t run = lane.next;
        std::exception_ptr store_error;
        lock.unlock();
        try {
          stores[l](run);
        } catch (...) {
          store_error = std::current_exception();
        }
        lock.lock();
        if (store_error) {
          fail(run, std::move(store_error));
          wake_all();
          break;
        }
        ++lane.next;
        wake_released();
      }
      lane.storing = false;
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lingrove
