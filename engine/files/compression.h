#pragma once
// Buffer compression of the engine: one zlib stream (RFC 1950) at level 9,
// used for compressed file copies and remote request and reply bodies.
//
// Decompression is bounded: the caller states the largest size it accepts,
// and a stream that would inflate beyond it is refused with ORDO_UNCOMPRESS
// before any memory beyond that bound is taken.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ordo {

// Compresses inSize bytes into out (replacing its contents) as one zlib
// stream at level 9. Any failure, an exhausted heap included, raises
// ORDO_COMPRESS with empty context strings.
void CompressBuffer(const void* inBuf, size_t inSize, std::vector<uint8_t>& out);

// Inflates one complete zlib stream of inSize bytes into out (replacing its
// contents). A damaged or truncated stream, bytes after the stream's end, or
// an inflated size above maxSize raise ORDO_UNCOMPRESS with empty context
// strings.
void DecompressBuffer(const void* inBuf, size_t inSize, std::vector<uint8_t>& out, size_t maxSize);

}  // namespace ordo
