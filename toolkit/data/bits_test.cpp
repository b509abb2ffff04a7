/*
 * Checks that the lowest clear bit follows setting, clearing and resizing, and that the guarded
 * list loses no addition when two threads append at once.
 */
#include "toolkit/data/bits.h"

#include <gtest/gtest.h>

#include <thread>

#include "toolkit/data/database_error.h"

namespace tk {
namespace {

TEST(Bits, OpenBitIsTheLowestClearOne) {
  TBits bits;
  EXPECT_EQ(bits.OpenBit(), 0);
  bits.SetBit(0, true);
  bits.SetBit(1, true);
  bits.SetBit(3, true);
  EXPECT_EQ(bits.Size(), 4);
  EXPECT_EQ(bits.OpenBit(), 2);
  bits.SetBit(2, true);
  EXPECT_EQ(bits.OpenBit(), 4);  // all set: the next one
  bits.SetBit(1, false);
  EXPECT_EQ(bits.OpenBit(), 1);
  EXPECT_FALSE(bits.Bits(100));
  EXPECT_THROW(bits.Bits(-1), EListError);
  bits.SetSize(1);
  // Cut to one bit, the set holds just bit 0, which is on, so the answer is the size, 1.
  EXPECT_EQ(bits.OpenBit(), 1);
}

TEST(Bits, ThreadListKeepsEveryAdditionOfSeveralThreads) {
  TThreadList<int32_t> list;
  std::thread a([&] {
    for (int32_t i = 0; i < 1000; ++i) list.Add(i);
  });
  std::thread b([&] {
    for (int32_t i = 0; i < 1000; ++i) list.Add(-i - 1);
  });
  a.join();
  b.join();
  // Taken after both joins, so the count is final.
  auto locked = list.LockList();
  EXPECT_EQ(locked.List().size(), 2000u);
}

}  // namespace
}  // namespace tk
