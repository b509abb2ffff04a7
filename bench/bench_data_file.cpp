// The data file and its record cache beside SQLite doing the same work.
//  - scan_physical: every record of a table of 1,000,000 records of 102 bytes
//    read in physical order (read-ahead of 8192 bytes' worth per miss),
//    against SQLite scanning the same rows. Figures: records/s and the read
//    calls the scan made (about N x R / 8192).
//  - append_bulk: 1,000,000 records appended through the free-record path and
//    written back in runs, against SQLite inserting the same rows in one
//    transaction (WAL, synchronous=OFF).
//  - random reads (figures only): records fetched at random inside the cache
//    budget (hits) and over the whole table (one disk read each).
// Both sides get the engine's default record budget (16384 bytes; SQLite's
// cache_size -16).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/files/file_list.h"
#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/os_calls.h"

namespace {

using ordo::TDataFile;
using ordo::TFieldDescriptor;
using ordo::TRecord;

constexpr uint32_t kRecords = 1'000'000;

using bench::Folder;

using ordo::test::Field;

// ID (auto-increment), NOMBRE string 40, CIUDAD string 30, IMPORTE float,
// FECHA date, CANTIDAD integer: R = 9 + 42 + 32 + 9 + 5 + 5 = 102.
std::vector<TFieldDescriptor> Fields() {
  return {Field(1, "ID", ordo::eftInteger, ordo::efsAutoInc, 0, 5),
          Field(2, "NOMBRE", ordo::eftString, 0, 40, 9),
          Field(3, "CIUDAD", ordo::eftString, 0, 30, 51),
          Field(4, "IMPORTE", ordo::eftFloat, 0, 0, 83),
          Field(5, "FECHA", ordo::eftDate, 0, 0, 92),
          Field(6, "CANTIDAD", ordo::eftInteger, 0, 0, 97)};
}
constexpr uint32_t kR = 102;

struct TRow {
  std::string Name, City;
  double Amount;
  int32_t Day, Count;
};

TRow RowOf(uint32_t i) {
  return {"Cliente numero " + std::to_string(i) + " de la lista",
          "Ciudad " + std::to_string(i % 97), (i % 10000) * 1.25,
          static_cast<int32_t>(730000 + i % 3650), static_cast<int32_t>(i % 1000)};
}

void FillImage(uint8_t* image, const TRow& row) {
  std::memset(image, 0, kR);
  image[9] = 1;
  std::memcpy(image + 10, row.Name.data(), std::min<size_t>(row.Name.size(), 40));
  image[51] = 1;
  std::memcpy(image + 52, row.City.data(), std::min<size_t>(row.City.size(), 30));
  image[83] = 1;
  std::memcpy(image + 84, &row.Amount, 8);
  image[92] = 1;
  std::memcpy(image + 93, &row.Day, 4);
  image[97] = 1;
  std::memcpy(image + 98, &row.Count, 4);
}

using bench::Seconds;

using bench::ReadCounter;

// Appends kRecords records to a new data file; returns the seconds taken.
double EngineAppend(const std::string& path) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeCursor cursor;
  auto start = std::chrono::steady_clock::now();
  {
    TDataFile file(&table);
    file.FileName = path;
    file.InitDataHeader(0, 0, 0, 0, false, "", "Bench", 0, Fields());
    std::vector<uint8_t> image(kR);
    for (uint32_t i = 1; i <= kRecords; ++i) {
      TRecord* record = nullptr;
      file.TakeFreeRecord(&cursor, record);
      record->Clear(true);
      FillImage(image.data(), RowOf(i));
      record->CopyFieldData(image.data());
      file.UnpinRecord(record);
    }
    file.WriteDirtyRecords();
    file.WriteFieldDescriptors();
    file.WriteHeader(false);
    file.Close();
  }
  return Seconds(start);
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-16;",
               nullptr, nullptr, nullptr);
  return db;
}

double SqliteAppend(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = OpenSqlite(path);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, importe REAL, "
               "fecha INTEGER, cantidad INTEGER); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
  for (uint32_t i = 1; i <= kRecords; ++i) {
    const TRow row = RowOf(i);
    sqlite3_bind_int(insert, 1, static_cast<int>(i));
    sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.City.c_str(), static_cast<int>(row.City.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, row.Amount);
    sqlite3_bind_int(insert, 5, row.Day);
    sqlite3_bind_int(insert, 6, row.Count);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return Seconds(start);
}

const std::string& EngineTable() {
  static const std::string path = [] {
    std::string p = Folder().File("SCAN.DAT");
    EngineAppend(p);
    return p;
  }();
  return path;
}

const std::string& SqliteTable() {
  static const std::string path = [] {
    std::string p = Folder().File("scan.sqlite");
    SqliteAppend(p);
    return p;
  }();
  return path;
}

void BM_ScanPhysical(benchmark::State& state) {
  const std::string& enginePath = EngineTable();
  const std::string& sqlitePath = SqliteTable();
  ordo::test::TFakeTable table;
  ordo::test::TFakeCursor cursor;
  double engineSeconds = 0, sqliteSeconds = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    double sum = 0;
    {
      TDataFile file(&table);
      file.FileName = enginePath;
      file.Open();
      ReadCounter counter;
      auto start = std::chrono::steady_clock::now();
      const uint32_t count = file.GetRecordCount();
      for (uint32_t n = 1; n <= count; ++n) {
        TRecord* record = nullptr;
        file.GetRecordBuffer(&cursor, n, record, true, false, true);
        double amount;
        std::memcpy(&amount, record->GetBuffer() + 84, 8);
        sum += amount + record->GetBuffer()[10];
        file.UnpinRecord(record);
      }
      engineSeconds += Seconds(start);
      reads = counter.Reads();
    }
    {
      sqlite3* db = OpenSqlite(sqlitePath);
      sqlite3_stmt* scan = nullptr;
      sqlite3_prepare_v2(db, "SELECT id, nombre, ciudad, importe, fecha, cantidad FROM t", -1,
                         &scan, nullptr);
      auto start = std::chrono::steady_clock::now();
      while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += sqlite3_column_double(scan, 3) + sqlite3_column_text(scan, 1)[0];
      }
      sqliteSeconds += Seconds(start);
      sqlite3_finalize(scan);
      sqlite3_close(db);
    }
    benchmark::DoNotOptimize(sum);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["figure_scan_physical_records_s__records/s"] =
      kRecords * iterations / engineSeconds;
  state.counters["figure_scan_physical_read_calls__calls"] = static_cast<double>(reads);
  state.counters["ratio_scan_physical"] = engineSeconds / sqliteSeconds;
}
BENCHMARK(BM_ScanPhysical)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendBulk(benchmark::State& state) {
  double engineSeconds = 0, sqliteSeconds = 0;
  for (auto _ : state) {
    const std::string enginePath = Folder().File("APPEND.DAT");
    engineSeconds += EngineAppend(enginePath);
    ordo::FileRegistry().DeleteFile(enginePath, false);
    sqliteSeconds += SqliteAppend(Folder().File("append.sqlite"));
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["figure_append_bulk_records_s__records/s"] = kRecords * iterations / engineSeconds;
  state.counters["ratio_append_bulk"] = engineSeconds / sqliteSeconds;
}
BENCHMARK(BM_AppendBulk)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Random fetches: inside the cache budget every fetch is a hit; over the
// whole table each one is a miss reading one record.
void RandomReads(benchmark::State& state, bool insideBudget, const char* figure) {
  const std::string& path = EngineTable();
  ordo::test::TFakeTable table;
  ordo::test::TFakeCursor cursor;
  TDataFile file(&table);
  file.FileName = path;
  file.Open();
  const uint32_t budget = 16384 / kR;
  const uint32_t span = insideBudget ? budget : file.GetRecordCount();
  std::mt19937 random(7);
  constexpr int kFetches = 200000;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFetches; ++i) {
      TRecord* record = nullptr;
      file.GetRecordBuffer(&cursor, 1 + random() % span, record, true, false, false);
      benchmark::DoNotOptimize(record->GetBuffer()[10]);
      file.UnpinRecord(record);
    }
    seconds += Seconds(start);
  }
  state.counters[figure] = kFetches * static_cast<double>(state.iterations()) / seconds;
}

void BM_RandomReadCached(benchmark::State& state) {
  RandomReads(state, true, "figure_random_read_in_budget__records/s");
}
BENCHMARK(BM_RandomReadCached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RandomReadUncached(benchmark::State& state) {
  RandomReads(state, false, "figure_random_read_beyond_budget__records/s");
}
BENCHMARK(BM_RandomReadUncached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
