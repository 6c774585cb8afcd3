// Process-wide tuning of the C allocator for lingrove's allocation pattern.
#pragma once

namespace lingrove {

// A build creates millions of small model nodes and frees them together at the end. glibc's
// fastbins defer the merging of freed small blocks until a large request sweeps them all, and
// that sweep dominates the teardown of a large catalogue; without fastbins each free merges at
// once and tcache still serves the hot sizes. Call once, first thing in main. Does nothing on
// other C libraries.
void tune_allocator();

}  // namespace lingrove
