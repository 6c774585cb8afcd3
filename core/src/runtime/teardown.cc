#include "runtime/teardown.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

// Taking back the address space of a large process costs the exiting process about a tenth of a
// millisecond per megabyte (60 ms for 500 MB), and whoever waits for it (a shell, a build tool)
// waits that long after the last output. Below this peak the wait is shorter than handing over.
constexpr long kHandOverKilobytes = 16 * 1024;

// The heir's stack: it shares the address space, so static memory that nothing else touches.
alignas(64) char heir_stack[16 * 1024];

// Runs in a process of its own that shares the address space and holds nothing else but the read
// end of a pipe whose write end the exiting process keeps. End of file comes once every thread of
// that process is gone, each having let go of the address space; the heir's exit then takes it
// back, after the exiting process has been waited for. Only raw system calls: the heir has no
// thread state of its own.
int heir_main(void* argument) {
  const auto fd = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
  // Nothing else stays open, so that a reader of the program's output (a pipe) sees its end at once.
  if (fd > 0) ::syscall(SYS_close_range, 0u, fd - 1, 0u);
  ::syscall(SYS_close_range, fd + 1, ~0u, 0u);
  char byte;
  ::syscall(SYS_read, fd, &byte, 1);
  ::syscall(SYS_exit, 0);
  return 0;
}

// Hands the address space to an heir that outlives this process briefly, so that this process
// exits without taking it back; does nothing where that is not worth it or not possible.
void hand_over_address_space() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < kHandOverKilobytes) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // The heir starts with the caller's signal mask: with every signal blocked it never runs a
  // handler of the program's. The process is ending, so the caller's mask no longer matters.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  const int heir = ::clone(heir_main, heir_stack + sizeof heir_stack, CLONE_VM | SIGCHLD,
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(ends[0])));
  ::close(ends[0]);
  if (heir < 0) ::close(ends[1]);  // nobody waits on it; the exit takes the memory back itself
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
  hand_over_address_space();
  ::_exit(status);
}

}  // namespace lingrove
