#include "platform/random.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>

namespace platform {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;
  Generator() { engine.seed(ClockSeed()); }
  static uint64_t ClockSeed() {
    uint64_t now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return now ^ (static_cast<uint64_t>(getpid()) << 32);
  }
};

Generator& TheGenerator() {
  static Generator* generator = new Generator;  // lives until exit
  return *generator;
}

}  // namespace

uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Rejection keeps every value equally likely.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  uint64_t value;
  do {
    value = g.engine();
  } while (value >= limit);
  return static_cast<uint32_t>(value % range);
}

void RandomSeed(uint64_t seed) {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.engine.seed(seed);
}

void Randomize() {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.engine.seed(Generator::ClockSeed());
}

}  // namespace platform
