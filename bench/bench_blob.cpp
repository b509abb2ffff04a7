// The blob file and its values beside SQLite doing the same work.
//  - blob_write_nosync: 32 values of 1 MB saved as new values into a new
//    blob file, each written out as soon as it is saved (its blocks in runs,
//    then the header), as an open table writes out each post, against
//    SQLite inserting the same values as BLOBs, each row in its own
//    transaction. Nothing is durable on either side: no flush; SQLite in WAL
//    mode with synchronous=OFF. Figure: MB/s.
//  - blob_read: the 32 values loaded again through a freshly opened file
//    held exclusively (so every block is a miss; the file itself is in the
//    OS page cache), against SQLite selecting them through a fresh
//    connection inside one transaction. Figures: MB/s and the read calls per
//    value (about 1 MB / 16 KB when the chain lies in order).
// Both at the engine's default block size (512) and default blob budget
// (32,768 bytes; SQLite's cache_size raised to its floor, 40 KiB); the _4096
// figures at B = 4096. Creating and opening the files, the PRAGMAs and
// preparing statements lie outside the timed regions. Every step's result
// is checked; each value read (and, after a write, read back) is compared
// with the value written through a sample of its bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/files/file_list.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/blob_fakes.h"
#include "engine/storage/testing/storage_fakes.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::ReadCounter;
using bench::Seconds;
using ordo::TBlobBuffer;
using ordo::TBlobFile;

constexpr uint32_t kValues = 32;
constexpr uint32_t kValueSize = 1 << 20;
constexpr double kMegabytes = double(kValues) * kValueSize / 1e6;
// The engine's default blob budget.
constexpr uint64_t kBlobBudget = ordo::TCacheSettings{}.BlobBufferSize;

const std::vector<uint8_t>& Value(uint32_t i) {
  static std::vector<std::vector<uint8_t>> values = [] {
    std::vector<std::vector<uint8_t>> all;
    for (uint32_t v = 0; v < kValues; ++v) all.push_back(ordo::test::PatternBytes(kValueSize, v));
    return all;
  }();
  return values[i];
}

// A sample of a value's bytes (one in 4096 and the last) with its size.
uint64_t Sample(const uint8_t* bytes, uint32_t size) {
  uint64_t sum = size;
  for (uint32_t at = 0; at < size; at += 4096) sum = sum * 31 + bytes[at];
  return size > 0 ? sum * 31 + bytes[size - 1] : sum;
}

uint64_t ExpectedSamples() {
  uint64_t sum = 0;
  for (uint32_t v = 0; v < kValues; ++v) sum += Sample(Value(v).data(), kValueSize);
  return sum;
}

// Writes the values into a new blob file; answers their first blocks and
// adds the seconds of the saves and write-outs.
std::vector<uint32_t> EngineWrite(const std::string& path, uint32_t blockSize, double& seconds) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeBlobCursor cursor;
  std::vector<uint32_t> firsts;
  TBlobFile file(&table);
  file.FileName = path;
  file.Exclusive = true;
  file.SetBlockSize(blockSize);
  file.CreateFile();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t v = 0; v < kValues; ++v) {
    TBlobBuffer buffer(&cursor, &file);
    buffer.SetBlobID(v + 1);
    buffer.SetSize(kValueSize);
    std::memcpy(buffer.GetData(), Value(v).data(), kValueSize);
    buffer.SaveBlob();
    // The open table writes out after each post.
    file.WriteDirtyBlocks();
    file.WriteHeader(false);
    firsts.push_back(buffer.GetFirstBlock());
  }
  seconds += Seconds(start);
  file.Close();
  return firsts;
}

// Loads the values from the blob file; answers the sum of their samples and
// adds the seconds of the loads (and the read calls made).
uint64_t EngineRead(const std::string& path, uint32_t blockSize,
                    const std::vector<uint32_t>& firsts, double& seconds, int64_t* reads) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeBlobCursor cursor;
  TBlobFile file(&table);
  file.FileName = path;
  file.Exclusive = true;
  file.SetBlockSize(blockSize);
  file.Open();
  uint64_t sum = 0;
  {
    ReadCounter counter;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t v = 0; v < kValues; ++v) {
      TBlobBuffer buffer(&cursor, &file);
      buffer.SetFirstBlock(firsts[v]);
      buffer.SetBlobID(v + 1);
      buffer.LoadBlob();
      sum += Sample(buffer.GetData(), buffer.GetSize());
    }
    seconds += Seconds(start);
    if (reads != nullptr) *reads = counter.Reads();
  }
  file.Close();
  return sum;
}

bench::SqliteSettings SqliteBudget() {
  return {"OFF", bench::SqliteCacheKib(kBlobBudget)};
}

double SqliteWrite(const std::string& path) {
  bench::SqliteDb db(path, SqliteBudget(), true);
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, memo BLOB)");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?)");
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t v = 0; v < kValues; ++v) {
    insert.BindInt64(1, v + 1);
    insert.BindBlob(2, Value(v).data(), kValueSize);
    insert.Run();
  }
  return Seconds(start);
}

uint64_t SqliteRead(const std::string& path, double& seconds) {
  bench::SqliteDb db(path, SqliteBudget(), false);
  bench::SqliteStatement select(db, "SELECT memo FROM t WHERE id = ?");
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  db.Exec("BEGIN");
  for (uint32_t v = 0; v < kValues; ++v) {
    select.BindInt64(1, v + 1);
    Check(select.Step(), "a value is missing");
    sum += Sample(select.ColumnBlob(0), static_cast<uint32_t>(select.ColumnBytes(0)));
    select.Reset();
  }
  db.Exec("COMMIT");
  seconds += Seconds(start);
  return sum;
}

void Write(benchmark::State& state, uint32_t blockSize, const char* figure) {
  bench::RunCase(state, [&] {
    const std::string path = Folder().File("WRITE.BLB");
    const std::string sqlitePath = Folder().File("write.sqlite");
    const uint64_t expected = ExpectedSamples();
    double engineSeconds = 0, sqliteSeconds = 0, ignored = 0;
    for (auto _ : state) {
      const std::vector<uint32_t> firsts = EngineWrite(path, blockSize, engineSeconds);
      sqliteSeconds += SqliteWrite(sqlitePath);
      Check(EngineRead(path, blockSize, firsts, ignored, nullptr) == expected,
            "the engine wrote other values");
      Check(SqliteRead(sqlitePath, ignored) == expected, "SQLite wrote other values");
      ordo::FileRegistry().DeleteFile(path, false);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters[figure] = kMegabytes * iterations / engineSeconds;
    if (blockSize == 512) state.counters["ratio_blob_write_nosync"] = engineSeconds / sqliteSeconds;
  });
}

void Read(benchmark::State& state, uint32_t blockSize, const char* figure, const char* calls) {
  bench::RunCase(state, [&] {
    const std::string path = Folder().File("READ" + std::to_string(blockSize) + ".BLB");
    const std::string sqlitePath = Folder().File("read.sqlite");
    const uint64_t expected = ExpectedSamples();
    double ignored = 0;
    const std::vector<uint32_t> firsts = EngineWrite(path, blockSize, ignored);
    SqliteWrite(sqlitePath);
    double engineSeconds = 0, sqliteSeconds = 0;
    int64_t reads = 0;
    for (auto _ : state) {
      Check(EngineRead(path, blockSize, firsts, engineSeconds, &reads) == expected,
            "the engine read other values");
      Check(SqliteRead(sqlitePath, sqliteSeconds) == expected, "SQLite read other values");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters[figure] = kMegabytes * iterations / engineSeconds;
    state.counters[calls] = static_cast<double>(reads) / kValues;
    if (blockSize == 512) state.counters["ratio_blob_read"] = engineSeconds / sqliteSeconds;
    ordo::FileRegistry().DeleteFile(path, false);
  });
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
