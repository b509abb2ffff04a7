#include "platform/heap_policy.h"

#include <malloc.h>

#include <mutex>

namespace platform {

void KeepFreedMemoryForReuse() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either value also stops the library from moving them itself.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold));
  });
}

}  // namespace platform
