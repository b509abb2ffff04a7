#pragma once
// How far the kill, fault and fuzz tests of maintenance operations go.
//
// The calls at which fault and kill tests stop a maintenance operation
// (counted by platform::test::TScopedChangeTrap): every call from 1 to calls
// when the environment variable MARVOLEN_EVERY_CHANGE is set, otherwise at
// most limit of them spread evenly, the first and the last included, so the
// test run stays bounded.
//
// Header-only.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace ordo::test {

// Rounds of a fuzz test: standard in the test run, the number in
// MARVOLEN_FUZZ_ROUNDS when it is set.
inline uint32_t FuzzRounds(uint32_t standard) {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? static_cast<uint32_t>(rounds) : standard;
}

inline std::vector<int64_t> ChangePoints(int64_t calls, int64_t limit = 24) {
  std::vector<int64_t> points;
  if (calls <= 0) return points;
  if (std::getenv("MARVOLEN_EVERY_CHANGE") != nullptr || calls <= limit) {
    for (int64_t n = 1; n <= calls; ++n) points.push_back(n);
    return points;
  }
  for (int64_t k = 0; k < limit; ++k) {
    const int64_t n = 1 + k * (calls - 1) / (limit - 1);
    if (points.empty() || points.back() != n) points.push_back(n);
  }
  return points;
}

}  // namespace ordo::test
