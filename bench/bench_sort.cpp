// The record sort of an index-less result table beside SQLite ordering the
// same rows of a table without an index.
//  - sort_memory: 100,000 records of 42 bytes, all of them in the record
//    cache (the in-memory path), against SQLite writing the rows ordered into
//    a new table with a cache that holds them all.
//  - sort_external: 10,000,000 records (BENCH_SORT_EXTERNAL_RECORDS to
//    change it) at the engine's default buffer settings, which sends the sort
//    through run files (runs of 8,192 records, about 340 KB) and a merge in
//    two passes; SQLite gets a cache of the same size. Figure: the peak
//    resident memory of the process during the engine's sort, in MB.
// Both sides order by NOMBRE ascending, CANTIDAD descending, then the row
// id, and write the ordered rows: the engine back into its data file, SQLite
// into a new table (CREATE TABLE ... AS SELECT ... ORDER BY).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/files/file_list.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_sort.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"

namespace {

using ordo::TDataFile;
using ordo::TFieldDescriptor;
using ordo::TRecord;

constexpr uint32_t kMemoryRecords = 100'000;
constexpr uint32_t kR = 42;

uint32_t ExternalRecords() {
  const char* text = std::getenv("BENCH_SORT_EXTERNAL_RECORDS");
  return text != nullptr ? static_cast<uint32_t>(std::stoul(text)) : 10'000'000u;
}

using bench::Folder;

using ordo::test::Field;

// ID (auto-increment), NOMBRE string 20, GRUPO string 4, CANTIDAD integer:
// R = 9 + 22 + 6 + 5 = 42.
std::vector<TFieldDescriptor> Fields() {
  return {Field(1, "ID", ordo::eftInteger, ordo::efsAutoInc, 0, 5),
          Field(2, "NOMBRE", ordo::eftString, 0, 20, 9),
          Field(3, "GRUPO", ordo::eftString, 0, 4, 31),
          Field(4, "CANTIDAD", ordo::eftInteger, 0, 0, 37)};
}

std::vector<TFieldDescriptor> SortFields() {
  std::vector<TFieldDescriptor> fields = {Fields()[1], Fields()[3]};
  fields[1].Descending = 1;
  return fields;
}

struct TRow {
  char Name[21];
  const char* Group;
  int32_t Amount;
};

TRow RowOf(uint32_t i) {
  // A scrambled number, so the input order is far from the sorted one and
  // names repeat now and then.
  uint64_t h = (uint64_t(i) * 0x9E3779B97F4A7C15ULL) >> 20;
  TRow row{};
  std::snprintf(row.Name, sizeof row.Name, "Cliente %08X", static_cast<unsigned>(h % 0x3FFFFFFF));
  static const char* groups[] = {"N", "S", "E", "O", "NE"};
  row.Group = groups[h % 5];
  row.Amount = static_cast<int32_t>((h >> 7) % 1000);
  return row;
}

class TOwner : public ordo::TSortTableHooks {
 public:
  std::string GetPrivateDirectory() const override { return Folder().Path(); }
  void SetRecordCount(uint32_t) override {}
};

using bench::Seconds;

// Appends the rows to a new data file, written to disk; the records stay
// cached as far as the table's cache settings allow.
void FillEngineTable(TDataFile& file, uint32_t count) {
  ordo::test::TFakeCursor cursor;
  file.InitDataHeader(0, 0, 0, 0, false, "", "Resultado", 0, Fields());
  for (uint32_t i = 1; i <= count; ++i) {
    TRecord* record = nullptr;
    file.TakeFreeRecord(&cursor, record);
    record->Clear(true);
    uint8_t* b = record->GetBuffer();
    const TRow row = RowOf(i);
    b[9] = 1;
    std::memcpy(b + 10, row.Name, std::strlen(row.Name));
    b[31] = 1;
    std::memcpy(b + 32, row.Group, std::strlen(row.Group));
    b[37] = 1;
    std::memcpy(b + 38, &row.Amount, 4);
    record->SetModified(true);
    file.UnpinRecord(record);
  }
  file.WriteDirtyRecords();
  file.WriteFieldDescriptors();
  file.WriteHeader(false);
}

// Seconds of the engine's sort of a freshly filled table; with peakMb the
// peak resident memory during the sort.
double EngineSort(ordo::test::TFakeTable& table, uint32_t count, double* peakMb = nullptr) {
  const std::string path = Folder().File("RESULT.DAT");
  TOwner owner;
  double seconds = 0;
  {
    TDataFile file(&table);
    file.FileName = path;
    file.Exclusive = true;
    FillEngineTable(file, count);
    if (peakMb != nullptr) {
      // Memory freed by the filling (SQLite's cache among it) goes back to
      // the system, and the peak count (VmHWM) starts afresh, so the figure
      // is what the process holds while it sorts.
      malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";
    }
    auto start = std::chrono::steady_clock::now();
    const std::vector<TFieldDescriptor> fields = SortFields();
    file.SortRecords(owner, fields, false, false, nullptr, false, nullptr, false, nullptr, false,
                     nullptr, -1);
    file.WriteHeader(false);
    seconds = Seconds(start);
    if (peakMb != nullptr) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) *peakMb = std::stod(line.substr(6)) / 1024.0;
      }
    }
    file.Close();
  }
  ordo::FileRegistry().DeleteFile(path, false);
  return seconds;
}

sqlite3* OpenSqlite(const std::string& path, int cacheKb) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  const std::string pragmas =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
      std::to_string(cacheKb) + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

void FillSqliteTable(const std::string& path, uint32_t count) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3* db = OpenSqlite(path, 65536);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, grupo TEXT, cantidad "
               "INTEGER); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (uint32_t i = 1; i <= count; ++i) {
    const TRow row = RowOf(i);
    sqlite3_bind_int(insert, 1, static_cast<int>(i));
    sqlite3_bind_text(insert, 2, row.Name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.Group, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, row.Amount);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double SqliteSort(const std::string& path, int cacheKb) {
  sqlite3* db = OpenSqlite(path, cacheKb);
  auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "CREATE TABLE s AS SELECT * FROM t ORDER BY nombre, cantidad DESC, id", nullptr,
               nullptr, nullptr);
  const double seconds = Seconds(start);
  sqlite3_exec(db, "DROP TABLE s; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return seconds;
}

void BM_SortMemory(benchmark::State& state) {
  ordo::test::TFakeTable table;
  // A cache that holds the whole table, on both sides.
  table.Settings.DataBufferSize = 1u << 30;
  table.Settings.DataBufferCount = 1u << 20;
  const std::string sqlitePath = Folder().File("memory.sqlite");
  FillSqliteTable(sqlitePath, kMemoryRecords);
  double engineSeconds = 0, sqliteSeconds = 0;
  for (auto _ : state) {
    engineSeconds += EngineSort(table, kMemoryRecords);
    sqliteSeconds += SqliteSort(sqlitePath, 65536);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["figure_sort_memory_records_s__records/s"] =
      kMemoryRecords * iterations / engineSeconds;
  state.counters["ratio_sort_memory"] = engineSeconds / sqliteSeconds;
}
BENCHMARK(BM_SortMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortExternal(benchmark::State& state) {
  ordo::test::TFakeTable table;  // default buffers: 16384 bytes, 8192 records
  const uint32_t count = ExternalRecords();
  const std::string sqlitePath = Folder().File("external.sqlite");
  FillSqliteTable(sqlitePath, count);
  const int budgetKb = static_cast<int>(8192 * kR / 1024);
  double engineSeconds = 0, sqliteSeconds = 0, peakMb = 0;
  for (auto _ : state) {
    engineSeconds += EngineSort(table, count, &peakMb);
    sqliteSeconds += SqliteSort(sqlitePath, budgetKb);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(sqlitePath + suffix);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["figure_sort_external_records_s__records/s"] = count * iterations / engineSeconds;
  state.counters["figure_sort_external_rss_mb__MB"] = peakMb;
  state.counters["ratio_sort_external"] = engineSeconds / sqliteSeconds;
}
BENCHMARK(BM_SortExternal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
