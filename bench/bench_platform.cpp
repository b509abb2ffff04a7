// Costs of the platform file layer under the table engine:
//  - lock_pair_ns: one lock and one unlock of a record-lock byte through the
//    whole path a table takes (file handler -> shared file object with its
//    held-range list -> open-file-description lock);
//  - pread_4k_ns_1t / pread_4k_ns_4t: one positioned 4 KiB read of a cached
//    64 MiB file at a random aligned offset, from 1 thread and from each of 4
//    threads reading the same descriptor at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/files/file_handler.h"
#include "platform/file_io.h"

namespace {

using bench::Folder;

constexpr int64_t kReadFileSize = 64 << 20;
constexpr int32_t kBlock = 4096;

// The read file, written once and opened shared for the whole run.
platform::DiskHandle ReadFile() {
  static platform::DiskHandle handle = [] {
    std::string path = Folder().File("READ.DAT");
    platform::DiskHandle h = platform::CreateDiskFile(path);
    if (h == platform::kInvalidDiskHandle) throw std::runtime_error("cannot create " + path);
    std::vector<char> chunk(1 << 20);
    for (int64_t offset = 0; offset < kReadFileSize; offset += static_cast<int64_t>(chunk.size())) {
      for (size_t i = 0; i < chunk.size(); i += 512) chunk[i] = static_cast<char>(offset >> 20);
      if (platform::WriteDiskFileAt(h, offset, chunk.data(), static_cast<int32_t>(chunk.size())) !=
          static_cast<int32_t>(chunk.size()))
        throw std::runtime_error("cannot write " + path);
    }
    platform::CloseDiskFile(h);
    h = platform::OpenDiskFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
    if (h == platform::kInvalidDiskHandle) throw std::runtime_error("cannot open " + path);
    // Warm the page cache so every read measures the call, not the device.
    std::vector<char> block(kBlock);
    for (int64_t offset = 0; offset < kReadFileSize; offset += kBlock)
      platform::ReadDiskFileAt(h, offset, block.data(), kBlock);
    return h;
  }();
  return handle;
}

void SetFigure(benchmark::State& state, const char* name, double nanosecondsTotal) {
  if (state.iterations() == 0) return;
  state.counters[name] = benchmark::Counter(
      nanosecondsTotal / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
}

void BM_LockPair(benchmark::State& state) {
  std::string path = Folder().File("LOCK.DAT");
  {
    ordo::TFileHandler creator;
    creator.FileName = path;
    creator.CreateFile();
    creator.Close();
  }
  ordo::TFileHandler file;
  file.FileName = path;
  file.Open();
  const int64_t recordByte = 0xFFFFFFFE - 12345;  // a record lock byte
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!file.LockRange(true, recordByte, 1) || !file.LockRange(false, recordByte, 1)) {
      state.SkipWithError("lock refused");
      break;
    }
  }
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  SetFigure(state, "figure_lock_pair_ns__ns", elapsed.count());
  file.Close();
}
BENCHMARK(BM_LockPair)->UseRealTime();

void PreadLoop(benchmark::State& state, const char* figure) {
  platform::DiskHandle h = ReadFile();
  std::vector<char> block(kBlock);
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(state.thread_index() + 1);
  const uint64_t blocks = kReadFileSize / kBlock;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    int64_t offset = static_cast<int64_t>((x >> 33) % blocks) * kBlock;
    if (platform::ReadDiskFileAt(h, offset, block.data(), kBlock) != kBlock) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(block.data());
  }
  auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  SetFigure(state, figure, elapsed.count());
}

void BM_Pread4k1Thread(benchmark::State& state) {
  PreadLoop(state, "figure_pread_4k_ns_1t__ns");
}
BENCHMARK(BM_Pread4k1Thread)->UseRealTime();

void BM_Pread4k4Threads(benchmark::State& state) {
  PreadLoop(state, "figure_pread_4k_ns_4t__ns");
}
BENCHMARK(BM_Pread4k4Threads)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
