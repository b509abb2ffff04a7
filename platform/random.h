#pragma once
// The process-wide pseudo-random generator. It serves the exam draws and the
// engine's read-lock bytes; at start-up it is seeded from the clock and the
// process id, and tests may seed it to get a fixed sequence. Thread-safe.
//
// The generator is the linear congruence seed := seed * 134775813 + 1
// (mod 2^32) over an unsigned 32-bit seed. Each draw steps it once: a real
// draw is seed / 2^32, in [0, 1); an integer draw below R is the high 32 bits
// of seed * R, so every value below R comes up with a weight that differs by
// at most one part in 2^32 / R.

#include <cstdint>

namespace platform {

// A number in [0, Range); 0 when Range is 0 (the seed still steps).
uint32_t Random(uint32_t range);
// A number in [0, 1).
double RandomReal();
// Restarts the sequence from Seed (its low 32 bits).
void RandomSeed(uint64_t seed);
// The current seed.
uint32_t RandomSeedValue();
// Seeds from the clock and the process id (done once automatically).
void Randomize();

}  // namespace platform
