#include "engine/storage/checksum.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ordo {

namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
  // zlib takes at most uInt bytes at a time.
  while (size > 0) {
    const size_t piece = size > (size_t(1) << 30) ? (size_t(1) << 30) : size;
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
    data += piece;
    size -= piece;
  }
  return crc;
}

#if defined(__x86_64__)

// One lane folded forward by the distance of k's constants onto next.
__attribute__((target("sse4.1,pclmul"))) inline __m128i Fold(__m128i k, __m128i into,
                                                              __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(into, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(into, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, next), low);
}

// Folding by carry-less multiplication over the bit-reflected CRC-32
// polynomial: four 128-bit lanes are folded forward 512 bits at a time,
// then into one lane, which folds the remaining 16-byte blocks; the 128 bits
// left are reduced to 64 and then (Barrett) to the 32-bit remainder. The
// constants are x^(k) mod P for the fold distances, reflected, and P with
// its Barrett quotient. Takes and returns the register form of the CRC (the
// complement of zlib's value); size is a multiple of 16, at least 64.
__attribute__((target("sse4.1,pclmul"))) uint32_t FoldCrc(uint32_t crc, const uint8_t* data,
                                                          size_t size) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i x1 = load(data);
  __m128i x2 = load(data + 16);
  __m128i x3 = load(data + 32);
  __m128i x4 = load(data + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  data += 64;
  size -= 64;
  while (size >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(data));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(data + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(data + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(data + 48));
    data += 64;
    size -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(k, x1, x2);
  x1 = Fold(k, x1, x3);
  x1 = Fold(k, x1, x4);
  while (size >= 16) {
    x1 = Fold(k, x1, load(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask);
  x1 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, mask);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  const auto* bytes = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= 64 && CanFold()) {
    const size_t folded = size & ~size_t(15);
    crc = ~FoldCrc(~crc, bytes, folded);
    bytes += folded;
    size -= folded;
  }
#endif
  return ZlibCrc(crc, bytes, size);
}

}  // namespace ordo
