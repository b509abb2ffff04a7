/*
 * Keeps a single seed behind a mutex and makes both kinds of draw from it: each public function
 * fetches the shared state, takes the lock, then steps, reads or replaces the seed. The state is
 * built on first use with a seed from the clock, so a repeatable sequence needs RandomSeed before
 * its first draw.
 */
#include "platform/random.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

namespace platform {
namespace {

inline constexpr uint32_t kMultiplier = 134775813u;

struct Generator {
  std::mutex mutex;
  uint32_t seed;
  Generator() : seed(ClockSeed()) {}
  static uint32_t ClockSeed() {
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const uint64_t mixed = now ^ (static_cast<uint64_t>(getpid()) << 16);
    return static_cast<uint32_t>(mixed ^ (mixed >> 32));
  }
  // One step of the congruence (unsigned arithmetic wraps modulo 2^32).
  uint32_t Step() {
    seed = seed * kMultiplier + 1u;
    return seed;
  }
};

Generator& TheGenerator() {
  static Generator* generator = new Generator;  // lives until exit
  return *generator;
}

}  // namespace

uint32_t Random(uint32_t range) {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  const uint64_t value = g.Step();
  // The product needs 64 bits, since its high half is the result: a seed of 2^31 with range 6
  // gives 3 * 2^32, hence 3.
  return static_cast<uint32_t>((value * range) >> 32);
}

double RandomReal() {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return static_cast<double>(g.Step()) / 4294967296.0;
}

void RandomSeed(uint64_t seed) {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.seed = static_cast<uint32_t>(seed);
}

uint32_t RandomSeedValue() {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.seed;
}

void Randomize() {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.seed = Generator::ClockSeed();
}

}  // namespace platform
