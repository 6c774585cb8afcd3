// Process-wide tuning of the allocator for lingrove's allocation pattern.
#pragma once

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
#endif

// What `prepare_allocator_for_many_targets` runs: set by `tune_allocator` in a program that runs
// on mimalloc; the tests and the sanitizer builds link the library code without it.
inline void (*many_targets_tuning)() = nullptr;

// Called by a build before it emits many targets side by side.
inline void prepare_allocator_for_many_targets() {
  if (many_targets_tuning != nullptr) many_targets_tuning();
}

// Call once, first thing in main. The program and the benchmarks are linked with mimalloc, which
// then serves every allocation of the process; the call below is what keeps the linker from
// dropping the library as unused, and a build of many targets tunes it further. Everything else
// (the tests, the sanitizer build) runs on the C library's allocator, tuned as above.
inline void tune_allocator() {
#if defined(LINGROVE_WITH_MIMALLOC)
  (void)mi_version();
  many_targets_tuning = &give_back_freed_memory_promptly;
#else
  tune_glibc_allocator();
#endif
}

}  // namespace lingrove
