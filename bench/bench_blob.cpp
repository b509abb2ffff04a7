// The blob file and its values beside SQLite doing the same work.
//  - blob_write: 32 values of 1 MB saved as new values into a fresh blob file
//    and written back (blocks in runs, then the header), against SQLite
//    inserting the same values as BLOBs in one transaction (WAL,
//    synchronous=OFF). Figure: MB/s.
//  - blob_read: the 32 values loaded again through a freshly opened file
//    (so every block is a miss; the file itself is in the OS cache), against
//    SQLite selecting them. Figures: MB/s and the read calls per value
//    (about 1 MB / 16 KB when the chain lies in order).
// Both at the engine's default block size (512) and default blob budget
// (32768 bytes; SQLite's cache_size -32); the _4096 figures at B = 4096.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/files/file_list.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/blob_fakes.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/os_calls.h"

namespace {

using ordo::TBlobBuffer;
using ordo::TBlobFile;

constexpr uint32_t kValues = 32;
constexpr uint32_t kValueSize = 1 << 20;
constexpr double kMegabytes = double(kValues) * kValueSize / 1e6;

using bench::Folder;

using bench::Seconds;

using bench::ReadCounter;

const std::vector<uint8_t>& Value(uint32_t i) {
  static std::vector<std::vector<uint8_t>> values = [] {
    std::vector<std::vector<uint8_t>> all;
    for (uint32_t v = 0; v < kValues; ++v) all.push_back(ordo::test::PatternBytes(kValueSize, v));
    return all;
  }();
  return values[i];
}

// Writes the values into a new blob file; answers their first blocks and
// adds the seconds taken.
std::vector<uint32_t> EngineWrite(const std::string& path, uint32_t blockSize, double& seconds) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeBlobCursor cursor;
  std::vector<uint32_t> firsts;
  const auto start = std::chrono::steady_clock::now();
  {
    TBlobFile file(&table);
    file.FileName = path;
    file.SetBlockSize(blockSize);
    file.CreateFile();
    for (uint32_t v = 0; v < kValues; ++v) {
      TBlobBuffer buffer(&cursor, &file);
      buffer.SetBlobID(v + 1);
      buffer.SetSize(kValueSize);
      std::memcpy(buffer.GetData(), Value(v).data(), kValueSize);
      buffer.SaveBlob();
      // The open table flushes after each post.
      file.WriteDirtyBlocks();
      file.WriteHeader(false);
      firsts.push_back(buffer.GetFirstBlock());
    }
    file.Close();
  }
  seconds += Seconds(start);
  return firsts;
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-32;",
               nullptr, nullptr, nullptr);
  return db;
}

double SqliteWrite(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = OpenSqlite(path);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, memo BLOB)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &insert, nullptr);
  for (uint32_t v = 0; v < kValues; ++v) {
    sqlite3_bind_int(insert, 1, static_cast<int>(v + 1));
    sqlite3_bind_blob(insert, 2, Value(v).data(), kValueSize, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return Seconds(start);
}

void Write(benchmark::State& state, uint32_t blockSize, const char* figure) {
  double engineSeconds = 0, sqliteSeconds = 0;
  for (auto _ : state) {
    const std::string path = Folder().File("WRITE.BLB");
    EngineWrite(path, blockSize, engineSeconds);
    ordo::FileRegistry().DeleteFile(path, false);
    sqliteSeconds += SqliteWrite(Folder().File("write.sqlite"));
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters[figure] = kMegabytes * iterations / engineSeconds;
  if (blockSize == 512) state.counters["ratio_blob_write"] = engineSeconds / sqliteSeconds;
}

void Read(benchmark::State& state, uint32_t blockSize, const char* figure, const char* calls) {
  const std::string path = Folder().File("READ" + std::to_string(blockSize) + ".BLB");
  double ignored = 0;
  const std::vector<uint32_t> firsts = EngineWrite(path, blockSize, ignored);
  const std::string sqlitePath = Folder().File("read.sqlite");
  SqliteWrite(sqlitePath);
  ordo::test::TFakeTable table;
  ordo::test::TFakeBlobCursor cursor;
  double engineSeconds = 0, sqliteSeconds = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    {
      TBlobFile file(&table);
      file.FileName = path;
      file.SetBlockSize(blockSize);
      file.Open();
      ReadCounter counter;
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t v = 0; v < kValues; ++v) {
        TBlobBuffer buffer(&cursor, &file);
        buffer.SetFirstBlock(firsts[v]);
        buffer.SetBlobID(v + 1);
        buffer.LoadBlob();
        sum += buffer.GetData()[kValueSize - 1] + buffer.GetSize();
      }
      engineSeconds += Seconds(start);
      reads = counter.Reads();
    }
    {
      sqlite3* db = OpenSqlite(sqlitePath);
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT memo FROM t WHERE id = ?", -1, &select, nullptr);
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t v = 0; v < kValues; ++v) {
        sqlite3_bind_int(select, 1, static_cast<int>(v + 1));
        if (sqlite3_step(select) == SQLITE_ROW) {
          const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
          sum += bytes[kValueSize - 1] + static_cast<uint32_t>(sqlite3_column_bytes(select, 0));
        }
        sqlite3_reset(select);
      }
      sqliteSeconds += Seconds(start);
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    benchmark::DoNotOptimize(sum);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters[figure] = kMegabytes * iterations / engineSeconds;
  state.counters[calls] = static_cast<double>(reads) / kValues;
  if (blockSize == 512) state.counters["ratio_blob_read"] = engineSeconds / sqliteSeconds;
  ordo::FileRegistry().DeleteFile(path, false);
}

void BM_BlobWrite(benchmark::State& state) {
  Write(state, 512, "figure_blob_write_mb_s__MB/s");
}
BENCHMARK(BM_BlobWrite)
    ->Name("blob_write")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BlobRead(benchmark::State& state) {
  Read(state, 512, "figure_blob_read_mb_s__MB/s", "figure_blob_read_calls_per_mb__calls");
}
BENCHMARK(BM_BlobRead)
    ->Name("blob_read")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BlobWrite4096(benchmark::State& state) {
  Write(state, 4096, "figure_blob_write_mb_s_4096__MB/s");
}
BENCHMARK(BM_BlobWrite4096)
    ->Name("blob_write_4096")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BlobRead4096(benchmark::State& state) {
  Read(state, 4096, "figure_blob_read_mb_s_4096__MB/s",
       "figure_blob_read_calls_per_mb_4096__calls");
}
BENCHMARK(BM_BlobRead4096)
    ->Name("blob_read_4096")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
