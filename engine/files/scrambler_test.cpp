#include "engine/files/scrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ordo {
namespace {

// The scrambled form is part of the stored format of encrypted tables: these
// bytes must never change.
TEST(Scrambler, GoldenBytesOfBothStartPairs) {
  std::vector<uint8_t> data(24);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ScrambleBuffer(data.data(), data.size(), kTableScrambleStart);
  const std::vector<uint8_t> golden = {0x9B, 0x92, 0x91, 0x90, 0x97, 0x9E, 0x9D, 0x9C,
                                       0x93, 0x8A, 0x89, 0x88, 0x8F, 0x96, 0x95, 0x94,
                                       0x8B, 0x82, 0x81, 0x80, 0x87, 0x8E, 0x8D, 0x8C};
  EXPECT_EQ(data, golden);

  std::vector<uint8_t> text = {'C', 'l', 'a', 'v', 'e'};
  ScrambleBuffer(text.data(), text.size(), kHeaderTextScrambleStart);
  EXPECT_EQ(text, (std::vector<uint8_t>{0xCC, 0xE3, 0xCE, 0xD9, 0xCA}));
}

TEST(Scrambler, UndoesItselfAndTransformsEveryCount) {
  std::mt19937 rng(5);
  for (size_t count : {size_t{0}, size_t{1}, size_t{768}, size_t{65535}, size_t{65536},
                       size_t{131072}, size_t{65536 * 3 + 7}}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> original(count);
    for (auto& b : original) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> data = original;
    ScrambleBuffer(data.data(), data.size(), kTableScrambleStart);
    if (count > 0) {
      // No buffer passes in clear, whatever its size: every byte changes
      // except where the running key happens to be zero.
      size_t same = 0;
      for (size_t i = 0; i < count; ++i) same += data[i] == original[i];
      EXPECT_LT(same, count / 100 + 2);
      // Byte i is XOR-ed with (Start1 + i) ^ (Start2 - i).
      const size_t last = count - 1;
      const uint8_t key = static_cast<uint8_t>(static_cast<uint8_t>(0xA7 + last) ^
                                               static_cast<uint8_t>(0x3C - last));
      EXPECT_EQ(data[last], static_cast<uint8_t>(original[last] ^ key));
    }
    UnscrambleBuffer(data.data(), data.size(), kTableScrambleStart);
    EXPECT_EQ(data, original);
  }
}

// The key stream repeats every 256 bytes and is applied a word at a time:
// every byte of buffers of any length, at any alignment, follows the
// byte-by-byte definition.
TEST(Scrambler, EveryByteFollowsTheRunningKeyAtAnyLengthAndAlignment) {
  std::mt19937 rng(7);
  for (size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{255}, size_t{256},
                       size_t{257}, size_t{520}, size_t{4096}, size_t{4099}}) {
    for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(testing::Message() << count << " at +" << offset);
      std::vector<uint8_t> original(count + offset);
      for (auto& b : original) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> data = original;
      ScrambleBuffer(data.data() + offset, count, 0x12, 0xF0);
      for (size_t i = 0; i < offset; ++i) ASSERT_EQ(data[i], original[i]);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t key =
            static_cast<uint8_t>(static_cast<uint8_t>(0x12 + i) ^ static_cast<uint8_t>(0xF0 - i));
        ASSERT_EQ(data[offset + i], static_cast<uint8_t>(original[offset + i] ^ key)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ordo
