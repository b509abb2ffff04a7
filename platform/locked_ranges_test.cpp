#include "platform/locked_ranges.h"

#include <climits>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LockedRanges, OverlapsAreRefusedAlsoForTheSameCaller) {
  LockedRanges held;
  ASSERT_TRUE(held.TryAdd(100, 1));
  struct Case {
    int64_t offset, length;
    bool added;
  } cases[] = {
      {100, 1, false},        // the same range again
      {99, 2, false},         // covers its first byte from before
      {50, 100, false},       // contains it
      {101, 1, true},         // the next byte
      {99, 1, true},          // the byte before
      {95, 4, true},          // 95..98
      {98, 1, false},         // inside 95..98
      {0, 0, false},          // empty
      {-1, 1, false},         // negative offset
      {INT64_MAX, 2, false},  // past the largest offset
      {0xFFFFFFFF, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held.TryAdd(c.offset, c.length), c.added) << c.offset << "," << c.length;
  }
  EXPECT_EQ(held.Ranges().size(), 5u);
  EXPECT_TRUE(held.Overlaps(0, 200));
  EXPECT_FALSE(held.Overlaps(200, 1000));
  EXPECT_FALSE(held.Overlaps(0, 0));
}

TEST(LockedRanges, UnlockNeedsTheExactOffsetAndLength) {
  LockedRanges held;
  ASSERT_TRUE(held.TryAdd(100, 1));
  ASSERT_TRUE(held.TryAdd(0xFFFF0000, 65536));
  EXPECT_FALSE(held.Remove(100, 2));
  EXPECT_FALSE(held.Remove(0xFFFF0001, 65535));
  EXPECT_TRUE(held.Remove(100, 1));
  EXPECT_FALSE(held.Remove(100, 1));
  EXPECT_TRUE(held.TryAdd(100, 2));
  EXPECT_TRUE(held.Remove(0xFFFF0000, 65536));
  ASSERT_EQ(held.Ranges().size(), 1u);
  EXPECT_EQ(held.Ranges()[0].First, 100);
  EXPECT_EQ(held.Ranges()[0].Last, 101);
  EXPECT_EQ(held.Ranges()[0].Length, 2);
}

}  // namespace
}  // namespace platform
