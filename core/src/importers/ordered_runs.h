// A large file read on several cores: its text is cut into runs, each run's entries are prepared
// (parsed, their patterns built) on a core of its own, and the runs are stored in file order, so
// that the catalogue ends up exactly as a reading from front to back leaves it. Storing a run
// overlaps the preparing of the ones after it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace lingrove {

// Calls prepare(r) for every run r below `count` on the pool's threads and the caller, and
// store(r) for every run in order 0, 1, 2, ..., each once prepare(r) has returned; no two stores
// run at once, and a store runs beside other runs' preparing. Returns once every store is done.
// An exception of prepare or store is rethrown here (that of the lowest run); the runs after it
// are then not stored.
void prepare_and_store_in_order(std::size_t count, const std::function<void(std::size_t)>& prepare,
                                const std::function<void(std::size_t)>& store);

// The same with several stores, each a lane of its own (a reader that fills two catalogues stores
// into each on a lane): every lane stores the runs in order, one run at a time, and the lanes run
// beside each other, so two stores of one run may run at once.
// A run is prepared only once every lane has stored all but `ahead` of the runs before it (0: twice
// as many as there are threads), so that prepared runs waiting to be stored take little memory.
void prepare_and_store_in_order(std::size_t count, const std::function<void(std::size_t)>& prepare,
                                const std::vector<std::function<void(std::size_t)>>& stores, std::size_t ahead = 0);

// How a reader cuts a file into runs: files from `from_bytes` on are read in runs of about
// `run_bytes`; a reader of JSON maps builds the patterns of `pairs_per_run` pairs in a run once it
// has four runs of them. The reader tests make them small, so that every file is cut everywhere it
// can be.
struct ImportRunSizes {
  std::size_t from_bytes = std::size_t{4} << 20;
  std::size_t run_bytes = std::size_t{1} << 18;
  std::size_t pairs_per_run = 4096;
};
ImportRunSizes& import_run_sizes();

}  // namespace lingrove
