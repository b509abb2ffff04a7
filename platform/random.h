#pragma once
// The process-wide pseudo-random generator. It serves the exam draws and the
// engine's read-lock bytes; at start-up it is seeded from the clock and the
// process id, and tests may seed it to get a fixed sequence. Thread-safe.

#include <cstdint>

namespace platform {

// A number in [0, Range); 0 when Range is 0.
uint32_t Random(uint32_t range);
// Restarts the sequence from Seed.
void RandomSeed(uint64_t seed);
// Seeds from the clock and the process id (done once automatically).
void Randomize();

}  // namespace platform
