#include "runtime/teardown.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace lingrove {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::atomic<bool> fast_exit{false};

struct Retired {
  std::mutex mutex;
  std::vector<std::shared_ptr<void>> objects;
};

// Never destroyed: it outlives every static object that might retire something.
Retired& retired() {
  static Retired* const instance = new Retired;
  return *instance;
}

}  // namespace

void allow_fast_exit() {
  if (!kSanitized) fast_exit.store(true, std::memory_order_relaxed);
}

bool fast_exit_allowed() { return fast_exit.load(std::memory_order_relaxed); }

void detail::keep_until_exit(std::shared_ptr<void> object) {
  Retired& r = retired();
  std::lock_guard lock(r.mutex);
  r.objects.push_back(std::move(object));
}

void free_retired() {
  std::vector<std::shared_ptr<void>> objects;
  {
    Retired& r = retired();
    std::lock_guard lock(r.mutex);
    objects.swap(r.objects);
  }
}

void end_process_fast(int status) {
  if (!fast_exit_allowed()) return;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace lingrove
