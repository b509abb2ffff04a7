#pragma once
// The bytes a stretch of a benchmark allocates through operator new: the
// binary's own replacement operators add every size while counting is on.
// Include this header in exactly one source file of a benchmark binary (each
// bench_*.cpp is one binary).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<bool> gCountingBytes{false};
inline std::atomic<int64_t> gAllocatedBytes{0};

// Counts the bytes allocated from construction to Stop (or destruction).
class TByteCount {
 public:
  TByteCount() {
    gAllocatedBytes = 0;
    gCountingBytes = true;
  }
  ~TByteCount() { gCountingBytes = false; }
  TByteCount(const TByteCount&) = delete;
  TByteCount& operator=(const TByteCount&) = delete;
  // Ends the count and answers the bytes allocated since construction.
  int64_t Stop() {
    gCountingBytes = false;
    return gAllocatedBytes;
  }
};

namespace detail {
inline void* CountedAllocate(size_t size) {
  if (gCountingBytes.load(std::memory_order_relaxed))
    gAllocatedBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace detail

}  // namespace bench

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  return bench::detail::CountedAllocate(size);
}
void* operator new[](size_t size) {
  return bench::detail::CountedAllocate(size);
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
#pragma GCC diagnostic pop
