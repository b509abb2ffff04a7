#include "platform/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// A block of a few megabytes, as a commit's write run or a large scan takes,
// comes from the heap (not a mapping of its own) and, freed, stays in the
// process: the next one of its size costs no fresh pages.
TEST(HeapPolicyTest, FreedLargeBlocksStayInTheProcess) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the C library's settings";
  KeepFreedMemoryForReuse();
  KeepFreedMemoryForReuse();  // a second call changes nothing
  constexpr size_t kBytes = size_t(4) << 20;
  const struct mallinfo2 before = mallinfo2();
  auto* block = static_cast<char*>(std::malloc(kBytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, kBytes);
  const struct mallinfo2 held = mallinfo2();
  EXPECT_EQ(held.hblkhd, before.hblkhd) << "the block was mapped on its own";
  std::free(block);
  const struct mallinfo2 after = mallinfo2();
  EXPECT_GE(after.fordblks, kBytes) << "the freed block went back to the system";
  EXPECT_GE(after.arena, held.arena) << "the heap shrank";
  // The same size again is served from what was kept.
  block = static_cast<char*>(std::malloc(kBytes));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mallinfo2().arena, after.arena);
  std::free(block);
}

}  // namespace
}  // namespace platform
