#include "engine/files/scrambler.h"

namespace ordo {

void ScrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept {
  auto* b = static_cast<uint8_t*>(buffer);
  uint8_t low = start1;
  uint8_t high = start2;
  for (size_t i = 0; i < count; ++i) {
    b[i] = static_cast<uint8_t>(b[i] ^ low ^ high);
    ++low;
    --high;
  }
}

void UnscrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept {
  ScrambleBuffer(buffer, count, start1, start2);
}

}  // namespace ordo
