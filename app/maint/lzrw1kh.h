#pragma once
// The decoder of LZRW1-KH blocks, the compression of the older backup
// archives ("ECS" sections). Archives are no longer written in this form;
// the decoder only reads them.
//
// A block is L bytes. First byte 0x80: stored, the output is bytes 1..L-1.
// Otherwise bytes 1-2 are a big-endian control word and items start at
// byte 3; after every 16 items the next two bytes are a fresh control word.
// The control word's top bit picks the item, then the word shifts left:
//  - 0: a literal byte;
//  - 1: two bytes b0 b1, offset = b0 * 16 + (b1 >> 4). Offset > 0 copies
//    (b1 & 15) + 3 bytes from the output offset bytes back, one by one (an
//    overlapping copy repeats the pattern). Offset 0 is a run: with two more
//    bytes b2 b3, b3 is written (b1 * 256 + b2) + 16 times.
// Decoding ends when the item position reaches L.

#include <cstdint>

namespace marvolen {

// Decodes the Size bytes at Source into Dest (room for Capacity bytes).
// Returns the decoded length, or -1 when the block is malformed: an item
// that runs past the block's end, a match reaching before the start of the
// output, or output beyond Capacity. Never reads or writes outside the two
// buffers.
int32_t Lzrw1KhDecompress(const uint8_t* source, int32_t size, uint8_t* dest, int32_t capacity);

}  // namespace marvolen
