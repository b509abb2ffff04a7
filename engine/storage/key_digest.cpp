#include "engine/storage/key_digest.h"

#include <cstring>

namespace ordo {

namespace {

// The finaliser of a 64-bit split-mix generator: every input bit moves
// about half of the output bits.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

uint64_t Rotate(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

}  // namespace

void TKeyDigest::Add(const uint8_t* key, uint32_t keySize, uint32_t recordNo) {
  uint64_t a = 0x9E3779B97F4A7C15ull ^ keySize;
  uint64_t b = 0xC2B2AE3D27D4EB4Full + (uint64_t{keySize} << 32) + recordNo;
  uint32_t i = 0;
  for (; i + 8 <= keySize; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, key + i, 8);
    a = Mix(a ^ word);
    b = Rotate(b + word * 0x9FB21C651E98DF25ull, 29) * 0xD6E8FEB86659FD93ull;
  }
  if (i < keySize) {
    uint64_t word = 0;
    std::memcpy(&word, key + i, keySize - i);
    // The length of the tail is in the word, so zero bytes at the end of a
    // key count.
    word ^= uint64_t(keySize - i) << 56;
    a = Mix(a ^ word);
    b = Rotate(b + word * 0x9FB21C651E98DF25ull, 29) * 0xD6E8FEB86659FD93ull;
  }
  a = Mix(a ^ (uint64_t{recordNo} * 0xFF51AFD7ED558CCDull));
  b = Mix(b ^ Rotate(a, 17));
  ++count_;
  sumA_ += a;
  sumB_ += b;
}

}  // namespace ordo
