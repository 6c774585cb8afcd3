// Ending a one-shot process without freeing what it built. A large build holds millions of model
// nodes; freeing them one by one at the end takes longer than the operating system needs to take
// the whole address space back at exit. The program allows this for itself; the tests and the
// sanitizer builds never do, so every object is still destroyed (and checked) there.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace lingrove {

// Called by the program's main. Does nothing in a sanitizer build.
void allow_fast_exit();
bool fast_exit_allowed();

namespace detail {
void keep_until_exit(std::shared_ptr<void> object);
}  // namespace detail

// When fast exit is allowed, moves `value` into a keeper that lives until the process ends (or
// until the next `free_retired`); otherwise leaves it alone, for its owner to destroy as usual.
template <class T>
  requires(!std::is_lvalue_reference_v<T>)
void retire(T&& value) {
  if (!fast_exit_allowed()) return;  // `value` is destroyed by its owner as usual
  detail::keep_until_exit(std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(value)));
}

// Frees what earlier work retired: a process that builds one project after another (a
// workspace, watch) holds at most one build's leftovers.
void free_retired();

// Flushes the standard streams and ends the process with `status`, skipping the destruction of
// what was retired and of static objects, when fast exit is allowed; otherwise returns. A large
// process also leaves taking back its memory to a short-lived heir, so that its parent sees it end
// as soon as its work is done.
void end_process_fast(int status);

}  // namespace lingrove
