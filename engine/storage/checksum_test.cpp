// The journal checksum gives zlib's CRC-32 for every length and starting
// value (journals and commit records written before stay readable), also
// where the folded part and the byte-wise tail meet and when a buffer is
// taken in pieces at any split.
#include "engine/storage/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ordo {
namespace {

uint32_t ZlibCrc(const uint8_t* data, size_t size, uint32_t crc) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

TEST(ChecksumTest, MatchesZlibForEveryLengthStartAndAlignment) {
  std::mt19937 random(5);
  std::vector<uint8_t> bytes(70000 + 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const size_t lengths[] = {1,  15, 16,  17,  63,  64,   65,   79,    80,   127,
                            128, 129, 191, 192, 4095, 4096, 4113, 65536, 70000};
  for (size_t length : lengths) {
    for (size_t offset : {size_t(0), size_t(1), size_t(7)}) {
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes at " + std::to_string(offset) + " from " +
                     std::to_string(start));
        const uint8_t* data = bytes.data() + offset;
        EXPECT_EQ(Crc32(data, length, start), ZlibCrc(data, length, start));
      }
    }
  }
}

TEST(ChecksumTest, KnownValuesAndPiecesJoin) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), ZlibCrc(zeros.data(), zeros.size(), 0));
  std::mt19937 random(9);
  std::vector<uint8_t> bytes(1000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const uint32_t whole = Crc32(bytes.data(), bytes.size());
  for (size_t split : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(500), size_t(999)}) {
    SCOPED_TRACE("split at " + std::to_string(split));
    const uint32_t first = Crc32(bytes.data(), split);
    EXPECT_EQ(Crc32(bytes.data() + split, bytes.size() - split, first), whole);
  }
  // A changed byte anywhere changes the value.
  for (size_t at : {size_t(0), size_t(64), size_t(999)}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 1;
    EXPECT_NE(Crc32(changed.data(), changed.size()), whole);
  }
}

}  // namespace
}  // namespace ordo
