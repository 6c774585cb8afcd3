// Process-wide tuning of the allocator for lingrove's allocation pattern.
#pragma once

#if defined(LINGROVE_WITH_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lingrove {

// A build creates millions of small model nodes and frees them together at the end. glibc's
// fastbins defer the merging of freed small blocks until a large request sweeps them all, and
// that sweep dominates the teardown of a large catalogue; without fastbins each free merges at
// once and tcache still serves the hot sizes. Does nothing on other C libraries.
void tune_glibc_allocator();

// Call once, first thing in main. The program and the benchmarks are linked with mimalloc, which
// then serves every allocation of the process and needs no tuning; the call below is what keeps
// the linker from dropping the library as unused. Everything else (the tests, the sanitizer
// build) runs on the C library's allocator, tuned as above.
inline void tune_allocator() {
#if defined(LINGROVE_WITH_MIMALLOC)
  (void)mi_version();
#else
  tune_glibc_allocator();
#endif
}

}  // namespace lingrove
