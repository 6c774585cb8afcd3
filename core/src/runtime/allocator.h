// Process-wide tuning of the allocator for lingrove's allocation pattern.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(LINGROVE_WITH_MIMALLOC)
#include <cstdlib>

#include <mimalloc.h>
#endif

namespace lingrove {

// A build creates millions of small model nodes and frees them together at the end. glibc's
// fastbins defer the merging of freed small blocks until a large request sweeps them all, and
// that sweep dominates the teardown of a large catalogue; without fastbins each free merges at
// once and tcache still serves the hot sizes. Does nothing on other C libraries.
void tune_glibc_allocator();

// mimalloc keeps the memory of freed spans for 25 ms by default before it gives it back, and
// each thread reuses only its own. A build that emits many targets side by side frees and
// allocates working buffers of megabytes on every thread all along: 44 targets of a 500,000
// message project then held some 200 MB (a fifth of the peak) in memory no thread was using.
// Given back after 10 ms, and each span at once when its time is up rather than the delay being
// pushed on, that peak fell from 950-1030 MB to 855-915 MB for 0.1-0.3 s more wall (system time
// +60%). Since then the build's own peak came down to 610-660 MB, and once every thread emits
// targets the 10 ms cost 5-9 s of system time in the faults of memory given back and taken again
// at once (a third of the CPU the build used). After 50 ms that system time is 3.9-6.6 s instead
// of 5.0-8.8 s, for a peak of 740-890 MB instead of 700-720 MB. A build of a few targets holds
// little such memory and would only pay the time, so it keeps the defaults. A MIMALLOC_ variable
// in the environment still decides where it is set.
#if defined(LINGROVE_WITH_MIMALLOC)
inline void give_back_freed_memory_promptly() {
  const auto set_unless_given = [](mi_option_t option, const char* variable, long value) {
    if (std::getenv(variable) == nullptr) mi_option_set(option, value);
  };
  set_unless_given(mi_option_decommit_delay, "MIMALLOC_DECOMMIT_DELAY", 50);
  set_unless_given(mi_option_decommit_extend_delay, "MIMALLOC_DECOMMIT_EXTEND_DELAY", 0);
}

// A build of a few targets frees and makes its working buffers (a locale's entries, slices of
// text on their way to disk) all along on every thread: held for the default 25 ms, they kept
// 20-35 MB more resident than the build ever used at once (the 50,000 x 10 message project to four
// targets peaked at 250-260 MB on 8 cores and 290-300 MB on 15, against 197 MB for its sources and
// model alone). Given back at once, the peak is that much lower for 0.2-0.3 CPU-s more of system
// time and no wall time to speak of: so few targets do not fault their memory back in as many
// do (see above). `entering` true starts it, false puts back the settings it replaced; a
// MIMALLOC_ variable in the environment still decides where it is set.
inline void give_back_freed_memory_at_once(bool entering) {
  struct Saved {
    mi_option_t option;
    const char* variable;
    long value;
    bool replaced;
  };
  static Saved saved[] = {{mi_option_decommit_delay, "MIMALLOC_DECOMMIT_DELAY", 0, false},
                          {mi_option_decommit_extend_delay, "MIMALLOC_DECOMMIT_EXTEND_DELAY", 0, false}};
  for (Saved& setting : saved) {
    if (entering) {
      setting.replaced = std::getenv(setting.variable) == nullptr;
      if (!setting.replaced) continue;
      setting.value = mi_option_get(setting.option);
      mi_option_set(setting.option, 0);
    } else if (setting.replaced) {
      mi_option_set(setting.option, setting.value);
      setting.replaced = false;
    }
  }
}
#endif

// What `prepare_allocator_for_many_targets` runs: set by `tune_allocator` in a program that runs
// on mimalloc; the tests and the sanitizer builds link the library code without it.
inline void (*many_targets_tuning)() = nullptr;
// What a FewTargetsAllocation runs as it starts (true) and ends (false); set the same way.
inline void (*few_targets_tuning)(bool entering) = nullptr;
// Set once a build has prepared the allocator for many targets: the allocator keeps that tuning.
inline std::atomic<bool> tuned_for_many_targets{false};

// Called by a build before it emits many targets side by side.
inline void prepare_allocator_for_many_targets() {
  tuned_for_many_targets.store(true);
  if (many_targets_tuning != nullptr) many_targets_tuning();
}

// While the outermost one lives, a build that was not prepared for many targets gives freed
// memory back at once (give_back_freed_memory_at_once); the tuning it replaced is back when that
// one ends. Builds in one process may overlap (the tests run several side by side).
class FewTargetsAllocation {
 public:
  FewTargetsAllocation() {
    if (tuned_for_many_targets.load() || few_targets_tuning == nullptr) return;
    const std::lock_guard lock(mutex());
    active_ = true;
    if (depth()++ == 0) few_targets_tuning(true);
  }
  ~FewTargetsAllocation() {
    if (!active_) return;
    const std::lock_guard lock(mutex());
    if (--depth() == 0) few_targets_tuning(false);
  }
  FewTargetsAllocation(const FewTargetsAllocation&) = delete;
  FewTargetsAllocation& operator=(const FewTargetsAllocation&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }
  static std::size_t& depth() {
    static std::size_t open = 0;
    return open;
  }
  bool active_ = false;
};

// Call once, first thing in main. The program and the benchmarks are linked with mimalloc, which
// then serves every allocation of the process; the call below is what keeps the linker from
// dropping the library as unused, and a build of many targets tunes it further. Everything else
// (the tests, the sanitizer build) runs on the C library's allocator, tuned as above.
inline void tune_allocator() {
#if defined(LINGROVE_WITH_MIMALLOC)
  (void)mi_version();
  many_targets_tuning = &give_back_freed_memory_promptly;
  few_targets_tuning = &give_back_freed_memory_at_once;
#else
  tune_glibc_allocator();
#endif
}

}  // namespace lingrove
