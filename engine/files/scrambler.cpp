#include "engine/files/scrambler.h"

namespace ordo {

void ScrambleBuffer(void* Buffer, size_t Count, uint8_t Start1, uint8_t Start2) noexcept {
  auto* b = static_cast<uint8_t*>(Buffer);
  uint8_t low = Start1;
  uint8_t high = Start2;
  for (size_t i = 0; i < Count; ++i) {
    b[i] = static_cast<uint8_t>(b[i] ^ low ^ high);
    ++low;
    --high;
  }
}

void UnscrambleBuffer(void* Buffer, size_t Count, uint8_t Start1, uint8_t Start2) noexcept {
  ScrambleBuffer(Buffer, Count, Start1, Start2);
}

}  // namespace ordo
