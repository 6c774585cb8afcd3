/*
 * Starts the program and, where LINGROVE_WITH_MIMALLOC is defined, puts the global operator new
 * and delete on top of mimalloc. The operator new forms go through four small helpers that try
 * mimalloc once and turn to a shared slow path when it returns null. The operator delete forms
 * give the memory back to the same allocator. The entry function tunes the allocator, runs the
 * command and then ends the process with the command's status.
 */
#include <cstddef>
#include <new>

#include "main/program.h"
#include "runtime/allocator.h"
#include "runtime/teardown.h"

#if defined(LINGROVE_WITH_MIMALLOC)
// mimalloc's own operator new aborts the process when memory runs out (its C build cannot throw),
// so a command could never report it. These replace it for the whole program: the same
// allocations, but a failure throws std::bad_alloc as the language promises, and the command ends
// with an error instead.
namespace {

// Calls the installed new handler and tries again until the allocation succeeds, as the standard
// operator new does. An alignment of 0 selects plain mi_malloc. A handler has to free memory,
// install another handler, throw or end the process: if it just returns while memory stays short,
// this loop goes on.
[[gnu::noinline, gnu::cold]] void* allocate_after_failure(std::size_t size, std::size_t alignment, bool nothrow) {
  for (;;) {
    // Read again on each round, because a handler may have replaced or removed itself.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    // The nothrow forms report failure as null, so a bad_alloc from the handler is turned into
    // null here. Another exception type would run into the noexcept of the calling helper and
    // terminate the process.
    if (nothrow) {
      try {
        handler();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    } else {
      handler();
    }
    void* p = alignment == 0 ? mi_malloc(size) : mi_malloc_aligned(size, alignment);
    if (p != nullptr) return p;
  }
}

inline void* allocate(std::size_t size) {
  void* p = mi_malloc(size);
  return p != nullptr ? p : allocate_after_failure(size, 0, false);
}

inline void* allocate_nothrow(std::size_t size) noexcept {
  void* p = mi_malloc(size);
  return p != nullptr ? p : allocate_after_failure(size, 0, true);
}

inline void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  void* p = mi_malloc_aligned(size, align);
  return p != nullptr ? p : allocate_after_failure(size, align, false);
}

inline void* allocate_aligned_nothrow(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  void* p = mi_malloc_aligned(size, align);
  return p != nullptr ? p : allocate_after_failure(size, align, true);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(size, alignment);
}

// These forms must stay paired with the operator new forms above: a block from mi_malloc may not
// reach another allocator's free. A null pointer is accepted, as delete requires.
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t size) noexcept { mi_free_size(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { mi_free_size(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t alignment) noexcept {
  mi_free_aligned(p, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::align_val_t alignment) noexcept {
  mi_free_aligned(p, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept {
  mi_free_size_aligned(p, size, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::size_t size, std::align_val_t alignment) noexcept {
  mi_free_size_aligned(p, size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  mi_free_aligned(p, static_cast<std::size_t>(alignment));
}
void operator delete[](void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  mi_free_aligned(p, static_cast<std::size_t>(alignment));
}
#endif

int main(int argc, char** argv) {
  // Comes before the command runs, so that the command's own allocations happen under the tuned
  // settings.
  lingrove::tune_allocator();
  // The program ends as soon as its outputs are closed and its report is printed, leaving the
  // memory of the build to the operating system.
  lingrove::allow_fast_exit();
  const int status = lingrove::main_entry(argc, argv);
  lingrove::end_process_fast(status);
  return status;
}
