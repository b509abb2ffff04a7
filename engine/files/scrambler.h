#pragma once
// The table scrambler of encrypted tables: a fixed two-byte running key
// applied with XOR, so scrambling and unscrambling are the same
// transformation. It hides the bytes of a table from casual reading; it is
// obfuscation, not protection (the key stream is fixed and the table's
// password is stored beside the data).
//
// The start bytes are part of the stored format of encrypted tables: one pair
// for the characters of the description and password of a data file header,
// the other for everything else (field descriptors, records, index pages,
// blob blocks). They must never change.

#include <cstddef>
#include <cstdint>

namespace ordo {

struct TScrambleStart {
  uint8_t Start1;  // first low byte of the running key
  uint8_t Start2;  // first high byte of the running key
};

// Descriptors, records, index pages and blob blocks.
inline constexpr TScrambleStart kTableScrambleStart{0xA7, 0x3C};
// The characters of the description and password strings of a data file header.
inline constexpr TScrambleStart kHeaderTextScrambleStart{0x5E, 0xD1};

// Transforms count bytes in place: each byte becomes byte XOR low XOR high,
// then low goes up by 1 and high down by 1 (both modulo 256), low starting at
// start1 and high at start2. Every byte of every buffer is transformed,
// whatever its count.
void ScrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept;
// The same transformation, which undoes ScrambleBuffer with the same start bytes.
void UnscrambleBuffer(void* buffer, size_t count, uint8_t start1, uint8_t start2) noexcept;

inline void ScrambleBuffer(void* buffer, size_t count, TScrambleStart start) noexcept {
  ScrambleBuffer(buffer, count, start.Start1, start.Start2);
}
inline void UnscrambleBuffer(void* buffer, size_t count, TScrambleStart start) noexcept {
  UnscrambleBuffer(buffer, count, start.Start1, start.Start2);
}

}  // namespace ordo
