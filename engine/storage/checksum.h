#pragma once
// Crc32: the CRC-32 of the journal and commit record files (the polynomial
// and values of zlib's crc32, so files written before read the same). On
// processors with carry-less multiplication the bulk of a buffer is folded
// 64 bytes at a time; the rest, and other processors, go through zlib.

#include <cstddef>
#include <cstdint>

namespace ordo {

// The CRC-32 of size bytes at data, continuing crc (0 to start).
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace ordo
