/*
 * Expands one block in a single forward pass, with `in` and `out` as its two cursors; each item
 * checks its input and the room left before it writes, so a refused block can leave a decoded
 * prefix in dest.
 */
#include "app/maint/lzrw1kh.h"

#include <cstring>

namespace marvolen {

namespace {

constexpr uint8_t kStoredFlag = 0x80;
constexpr int32_t kItemsPerControlWord = 16;
constexpr int32_t kMinimumMatch = 3;
constexpr int32_t kMinimumRun = 16;

}  // namespace

int32_t Lzrw1KhDecompress(const uint8_t* source, int32_t size, uint8_t* dest, int32_t capacity) {
  if (size < 1 || capacity < 0) return -1;
  if (source[0] == kStoredFlag) {
    if (size - 1 > capacity) return -1;
    std::memcpy(dest, source + 1, static_cast<size_t>(size - 1));
    return size - 1;
  }
  if (size < 3) return -1;
  uint32_t control = (static_cast<uint32_t>(source[1]) << 8) | source[2];
  int32_t itemsLeft = kItemsPerControlWord;
  int32_t in = 3;
  int32_t out = 0;
  while (in < size) {
    if (itemsLeft == 0) {
      // Reached only while input remains, so a block ending right after its 16th item needs no
      // further control word.
      if (size - in < 2) return -1;
      control = (static_cast<uint32_t>(source[in]) << 8) | source[in + 1];
      in += 2;
      itemsLeft = kItemsPerControlWord;
    }
    if ((control & 0x8000) == 0) {
      if (out >= capacity) return -1;
      dest[out++] = source[in++];
    } else {
      if (size - in < 2) return -1;
      uint8_t b0 = source[in], b1 = source[in + 1];
      // For example 0x01 0x23 gives offset 1 * 16 + 2 = 18 and length 3 + 3 = 6.
      int32_t offset = b0 * 16 + (b1 >> 4);
      if (offset != 0) {
        int32_t length = (b1 & 15) + kMinimumMatch;
        if (offset > out || length > capacity - out) return -1;
        for (int32_t i = 0; i < length; ++i, ++out) dest[out] = dest[out - offset];
        in += 2;
      } else {
        if (size - in < 4) return -1;
        // A zero offset leaves b1 below 16, so the longest run is 15 * 256 + 255 + 16 = 4111.
        int32_t count = b1 * 256 + source[in + 2] + kMinimumRun;
        if (count > capacity - out) return -1;
        std::memset(dest + out, source[in + 3], static_cast<size_t>(count));
        out += count;
        in += 4;
      }
    }
    control = (control << 1) & 0xFFFF;
    --itemsLeft;
  }
  return out;
}

}  // namespace marvolen
