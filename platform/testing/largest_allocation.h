#pragma once
// What a stretch of a test or benchmark asks of operator new: the largest
// single request (TLargestAllocation, for fuzz tests that prove input never
// sizes a buffer beyond its bound) and the bytes requested in all
// (TAllocatedBytes, for benchmarks that report what an operation
// allocates). The header replaces the global allocation functions, so
// include it in exactly one source file of a binary that is built on its
// own (each benchmark is one binary).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace platform::test {

inline std::atomic<bool> gWatchingAllocations{false};
inline std::atomic<size_t> gLargestAllocation{0};
inline std::atomic<bool> gCountingBytes{false};
inline std::atomic<int64_t> gAllocatedBytes{0};

// Watches from construction to Stop (or destruction): the flag turns the
// watch on, the figure starts from zero and Stop answers it.
template <std::atomic<bool>& On, class T, std::atomic<T>& Figure>
class TAllocationWatch {
 public:
  TAllocationWatch() {
    Figure = 0;
    On = true;
  }
  ~TAllocationWatch() { On = false; }
  TAllocationWatch(const TAllocationWatch&) = delete;
  TAllocationWatch& operator=(const TAllocationWatch&) = delete;
  T Stop() {
    On = false;
    return Figure;
  }
};

// The largest single request seen.
using TLargestAllocation = TAllocationWatch<gWatchingAllocations, size_t, gLargestAllocation>;
// The bytes requested in all.
using TAllocatedBytes = TAllocationWatch<gCountingBytes, int64_t, gAllocatedBytes>;

namespace detail {
inline void* WatchedAllocate(size_t size) {
  if (gWatchingAllocations.load(std::memory_order_relaxed)) {
    size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (gCountingBytes.load(std::memory_order_relaxed)) {
    gAllocatedBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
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
