#pragma once
// The largest single request a stretch of a test makes through operator new:
// for fuzz tests that prove input never sizes a buffer beyond its bound.
// The header replaces the global allocation functions, so include it in
// exactly one source file of a test binary that is built on its own.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform::test {

inline std::atomic<bool> gWatchingAllocations{false};
inline std::atomic<size_t> gLargestAllocation{0};

// Watches from construction to Stop (or destruction).
class TLargestAllocation {
 public:
  TLargestAllocation() {
    gLargestAllocation = 0;
    gWatchingAllocations = true;
  }
  ~TLargestAllocation() { gWatchingAllocations = false; }
  TLargestAllocation(const TLargestAllocation&) = delete;
  TLargestAllocation& operator=(const TLargestAllocation&) = delete;
  // Ends the watch and answers the largest request seen.
  size_t Stop() {
    gWatchingAllocations = false;
    return gLargestAllocation;
  }
};

namespace detail {
inline void* WatchedAllocate(size_t size) {
  if (gWatchingAllocations.load(std::memory_order_relaxed)) {
    size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

inline void* AlignedAllocate(size_t size, std::align_val_t alignment) {
  const size_t align = static_cast<size_t>(alignment);
  void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace detail

}  // namespace platform::test

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  return platform::test::detail::WatchedAllocate(size);
}
void* operator new[](size_t size) {
  return platform::test::detail::WatchedAllocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return platform::test::detail::WatchedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return platform::test::detail::WatchedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t alignment) {
  return platform::test::detail::AlignedAllocate(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return platform::test::detail::AlignedAllocate(size, alignment);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
