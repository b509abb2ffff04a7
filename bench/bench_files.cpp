// Throughput of the engine's file layer:
//  - copy_mb_s: a 100 MB disk table file copied by the file handler to a new
//    file (65,536-byte chunks through the registry);
//  - copy_compressed_mb_s: the same copy with every chunk compressed (zlib
//    level 9), in MB of source per second;
//  - memfile_append_mb_s: 100 MB appended to an in-memory file in 4 KiB
//    writes through the file handler.
// MB here is 1,000,000 bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/file_handler.h"
#include "engine/files/file_list.h"
#include "bench/bench_folder.h"
#include "platform/file_io.h"

namespace {

constexpr int64_t kFileSize = 100'000'000;
constexpr double kMegabytes = kFileSize / 1e6;

using bench::Folder;

// Table-like content: runs of text with some noise, so compression has both
// something to gain and something to work on.
std::vector<char> Chunk(int64_t offset, size_t size) {
  std::vector<char> bytes(size);
  uint32_t x = static_cast<uint32_t>(offset / 4096) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (i % 64) < 48 ? static_cast<char>('a' + (i + offset) % 23)
                             : static_cast<char>(x >> 24);
  }
  return bytes;
}

// The 100 MB source file, written once for the run.
const std::string& SourceFile() {
  static const std::string path = [] {
    std::string name = Folder().File("SOURCE.IDX");
    ordo::TFileHandler file;
    file.FileName = name;
    file.CreateFile();
    constexpr int32_t kStep = 1 << 20;
    for (int64_t offset = 0; offset < kFileSize; offset += kStep) {
      int32_t count = static_cast<int32_t>(std::min<int64_t>(kStep, kFileSize - offset));
      std::vector<char> bytes = Chunk(offset, static_cast<size_t>(count));
      file.WriteAt(offset, bytes.data(), count);
    }
    file.Close();
    return name;
  }();
  return path;
}

void CopyLoop(benchmark::State& state, bool compress, const char* figure) {
  ordo::TFileHandler source;
  source.FileName = SourceFile();
  source.Open();
  std::string dest = Folder().File(compress ? "COPY.ZBK" : "COPY.IBK");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    source.CopyFileTo(dest, compress, 1, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    ordo::FileRegistry().DeleteFile(dest, false);
    state.ResumeTiming();
  }
  source.Close();
  if (seconds > 0) {
    state.counters[figure] = kMegabytes * static_cast<double>(state.iterations()) / seconds;
  }
}

void BM_Copy(benchmark::State& state) { CopyLoop(state, false, "figure_copy_mb_s__MB/s"); }
BENCHMARK(BM_Copy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyCompressed(benchmark::State& state) {
  CopyLoop(state, true, "figure_copy_compressed_mb_s__MB/s");
}
BENCHMARK(BM_CopyCompressed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemfileAppend(benchmark::State& state) {
  std::vector<char> block = Chunk(0, 4096);
  std::string name = Folder().File("APPEND.MEM");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      ordo::TFileHandler file;
      file.FileName = name;
      file.InMemory = true;
      file.Temporary = true;  // gone with its last handle
      file.CreateFile();
      for (int64_t written = 0; written < kFileSize; written += 4096) {
        file.Write(block.data(), 4096);
      }
      benchmark::DoNotOptimize(file.GetFileSize());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds > 0) {
    state.counters["figure_memfile_append_mb_s__MB/s"] =
        kMegabytes * static_cast<double>(state.iterations()) / seconds;
  }
}
BENCHMARK(BM_MemfileAppend)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
