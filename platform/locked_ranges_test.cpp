#include "platform/locked_ranges.h"

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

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

// Many ranges taken and released in ascending, descending and random order
// (as a transaction's record locks are) against a plain list of held ranges.
TEST(LockedRanges, ManyRangesInAnyOrderActAsAPlainList) {
  struct Held {
    int64_t First, Length;
  };
  std::mt19937 random(7);
  for (int order = 0; order < 3; ++order) {
    LockedRanges held;
    std::vector<Held> model;
    auto modelOverlaps = [&](int64_t offset, int64_t length) {
      if (length < 1) return false;
      return std::any_of(model.begin(), model.end(), [&](const Held& h) {
        return h.First <= offset + length - 1 && offset <= h.First + h.Length - 1;
      });
    };
    for (int round = 0; round < 4; ++round) {
      // Locks on 600 records of 1 to 3 bytes, spaced 4 bytes apart, and
      // some ranges across several of them (refused once their records are held).
      for (int64_t i = 0; i < 600; ++i) {
        const int64_t offset = 1000 + 4 * (order == 1 ? 599 - i : i) + int64_t(random() % 2);
        const int64_t length = 1 + int64_t(random() % 3);
        const bool expected = !modelOverlaps(offset, length);
        ASSERT_EQ(held.TryAdd(offset, length), expected) << order << " " << offset;
        if (expected) model.push_back({offset, length});
        const int64_t wide = 990 + int64_t(random() % 2500);
        const int64_t wideLength = 1 + int64_t(random() % 20);
        ASSERT_EQ(held.Overlaps(wide, wideLength), modelOverlaps(wide, wideLength)) << wide;
      }
      // Released from the front, from the back or at random, with wrong
      // lengths and unheld offsets refused on the way; half stay held
      // into the next round in the first rounds.
      if (order == 0)
        std::sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.First < b.First; });
      if (order == 1)
        std::sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.First > b.First; });
      if (order == 2) std::shuffle(model.begin(), model.end(), random);
      const size_t keep = round < 3 ? model.size() / 2 : 0;
      while (model.size() > keep) {
        const Held h = model.front();
        ASSERT_FALSE(held.Remove(h.First, h.Length + 1));
        const bool nextHeld = std::any_of(model.begin(), model.end(), [&](const Held& o) {
          return o.First == h.First + 1 && o.Length == h.Length;
        });
        if (!nextHeld) {
          ASSERT_FALSE(held.Remove(h.First + 1, h.Length));
        }
        ASSERT_TRUE(held.Remove(h.First, h.Length));
        ASSERT_FALSE(held.Remove(h.First, h.Length));
        model.erase(model.begin());
        const int64_t probe = 990 + int64_t(random() % 2500);
        ASSERT_EQ(held.Overlaps(probe, 4), modelOverlaps(probe, 4)) << probe;
      }
      ASSERT_EQ(held.Ranges().size(), model.size());
      for (size_t i = 1; i < held.Ranges().size(); ++i) {
        ASSERT_LT(held.Ranges()[i - 1].Last, held.Ranges()[i].First);
      }
    }
    EXPECT_TRUE(held.Ranges().empty());
    EXPECT_FALSE(held.Overlaps(0, INT64_MAX));
  }
}

}  // namespace
}  // namespace platform
