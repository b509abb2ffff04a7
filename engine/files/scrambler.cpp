#include "engine/files/scrambler.h"

#include <array>
#include <cstring>

namespace ordo {

void ScrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept {
  auto* b = static_cast<uint8_t*>(buffer);
  // Both running bytes wrap after 256 steps, so the key stream repeats every
  // 256 bytes: it is laid out once, then applied a word at a time.
  const size_t period = count < 256 ? count : 256;
  alignas(8) std::array<uint8_t, 256> key;
  uint8_t low = start1;
  uint8_t high = start2;
  for (size_t i = 0; i < period; ++i) {
    key[i] = static_cast<uint8_t>(low ^ high);
    ++low;
    --high;
  }
  size_t done = 0;
  while (done < count) {
    const size_t run = count - done < 256 ? count - done : 256;
    uint8_t* p = b + done;
    size_t i = 0;
    for (; i + 8 <= run; i += 8) {
      uint64_t word;
      uint64_t k;
      std::memcpy(&word, p + i, 8);
      std::memcpy(&k, key.data() + i, 8);
      word ^= k;
      std::memcpy(p + i, &word, 8);
    }
    for (; i < run; ++i) p[i] = static_cast<uint8_t>(p[i] ^ key[i]);
    done += run;
  }
}

void UnscrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept {
  ScrambleBuffer(buffer, count, start1, start2);
}

}  // namespace ordo
