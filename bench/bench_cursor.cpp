// The cursor's record reading, beside SQLite.
//  - scan_cursor_physical: every record of a table of BENCH_KEYS records
//    (1,000,000 by default) of 102 bytes read with GetNextRecord in physical
//    record order from a shared cursor at the session's defaults, two fields
//    (a 40-character name and an integer) taken from each with GetField;
//    beside SQLite stepping "SELECT nombre, cantidad FROM t" over the same
//    rows (WAL, synchronous=OFF, its cache at the floor of 40 KB against the
//    engine's 16 KB record budget). Both sides start with their files in the
//    OS page cache and check the row count and the sums of what they read.
//    Only reading, nothing durable involved: the engine's table is open
//    shared, its reads framed by the table's short read lock where a record
//    comes from disk; SQLite's SELECT is one read transaction. Opening and
//    closing the cursor and preparing the statement lie outside the timed
//    region.
//  - get_field_ns: one GetField of a record buffer (alternately the name and
//    the integer), in nanoseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kGetFieldCalls = 10'000'000;

// NOMBRE string 40, CIUDAD string 30, IMPORTE float, FECHA date, CANTIDAD
// integer, after the 9-byte record header: R = 102. No index but "Sys
// Deleted": the scan walks the records in their physical order.
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", ordo::eftString, 40},
                   {"CIUDAD", ordo::eftString, 30},
                   {"IMPORTE", ordo::eftFloat},
                   {"FECHA", ordo::eftDate},
                   {"CANTIDAD", ordo::eftInteger}};
  return layout;
}

std::string NameOf(uint32_t i) {
  return "Cliente numero " + std::to_string(i) + " de la lista";
}

TRecordValues RowOf(uint32_t i) {
  return {NameOf(i), "Ciudad " + std::to_string(i % 97), (i % 10000) * 1.25,
          int64_t{730000 + i % 3650}, int64_t{i % 1000}};
}

// What a scan adds up, compared between the two sides.
struct ScanSums {
  uint64_t Rows = 0;
  uint64_t NameBytes = 0;
  uint64_t Amounts = 0;
  bool operator==(const ScanSums&) const = default;
};

// The table of count records, made once for the run.
void CreateEngineTable(uint32_t count) {
  bench::CreateEngineTable(EngineDirectory(), "SCAN", Layout(), count, RowOf);
}

void CreateSqliteTable(bench::SqliteDb& db, uint32_t count) {
  db.Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, importe REAL, "
      "fecha INTEGER, cantidad INTEGER)");
  db.Exec("BEGIN");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?,?,?,?)");
  for (uint32_t i = 1; i <= count; ++i) {
    const TRecordValues row = RowOf(i);
    insert.BindText(1, std::get<std::string>(row[0]));
    insert.BindText(2, std::get<std::string>(row[1]));
    insert.BindDouble(3, std::get<double>(row[2]));
    insert.BindInt64(4, std::get<int64_t>(row[3]));
    insert.BindInt64(5, std::get<int64_t>(row[4]));
    insert.Run();
  }
  db.Exec("COMMIT");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::unique_ptr<TDataCursor> OpenScanCursor() {
  auto cursor = std::make_unique<TDataCursor>(EngineDirectory());
  cursor->SetTableName("SCAN");
  cursor->OpenCursor();
  Check(cursor->IsPhysicalOrder(), "the scan is in physical order");
  return cursor;
}

ScanSums EngineScan(double& seconds) {
  std::unique_ptr<TDataCursor> cursor = OpenScanCursor();
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> record(cursor->GetRecordSize());
  char name[41];
  int32_t amount = 0;
  bool blank = false;
  ScanSums sums;
  uint16_t code = 0;
  while ((code = cursor->GetNextRecord(record.data())) == 0) {
    cursor->GetField(1, record.data(), name, sizeof name, blank);
    cursor->GetField(5, record.data(), &amount, sizeof amount, blank);
    ++sums.Rows;
    sums.NameBytes += strnlen(name, sizeof name);
    sums.Amounts += static_cast<uint32_t>(amount);
  }
  seconds += Seconds(start);
  Check(code == ordo::ORDO_EOF, "the scan ends at the last record");
  cursor->CloseCursor();
  return sums;
}

ScanSums SqliteScan(bench::SqliteDb& db, double& seconds) {
  bench::SqliteStatement select(db, "SELECT nombre, cantidad FROM t");
  const auto start = std::chrono::steady_clock::now();
  ScanSums sums;
  while (select.Step()) {
    ++sums.Rows;
    sums.NameBytes += select.ColumnText(0).size();
    sums.Amounts += static_cast<uint64_t>(select.ColumnInt64(1));
  }
  seconds += Seconds(start);
  return sums;
}

// Both tables, made once for the run, and what a scan of them gives.
struct ScanTables {
  ScanTables()
      : Count(bench::KeyCount()),
        Db(Folder().File("scan.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true) {
    CreateEngineTable(Count);
    CreateSqliteTable(Db, Count);
    // One untimed pass of each brings both files into the OS page cache.
    double warm = 0;
    Sums = EngineScan(warm);
    Check(Sums.Rows == Count, "the engine reads every record");
    Check(SqliteScan(Db, warm) == Sums, "both sides read the same values");
  }
  uint32_t Count;
  bench::SqliteDb Db;
  ScanSums Sums;
};

ScanTables& Tables() {
  static ScanTables tables;
  return tables;
}

void BM_ScanCursorPhysical(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ScanTables& tables = Tables();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineScan(engineSeconds) == tables.Sums, "the engine's scan changed");
      Check(SqliteScan(tables.Db, sqliteSeconds) == tables.Sums, "SQLite's scan changed");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_scan_cursor_physical"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_ScanCursorPhysical)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetField(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables();
    std::unique_ptr<TDataCursor> cursor = OpenScanCursor();
    std::vector<uint8_t> record(cursor->GetRecordSize());
    Check(cursor->GetNextRecord(record.data()) == 0, "a first record");
    char name[41];
    int32_t amount = 0;
    bool blank = false;
    uint64_t sum = 0;
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kGetFieldCalls; i += 2) {
        cursor->GetField(1, record.data(), name, sizeof name, blank);
        cursor->GetField(5, record.data(), &amount, sizeof amount, blank);
        benchmark::DoNotOptimize(name);
        sum += static_cast<uint32_t>(amount) + static_cast<uint8_t>(name[0]);
      }
      seconds += Seconds(start);
    }
    benchmark::DoNotOptimize(sum);
    Check(std::string(name) == NameOf(1), "GetField gives the first record's name");
    state.counters["figure_get_field_ns__ns"] =
        seconds * 1e9 / (static_cast<double>(kGetFieldCalls) * state.iterations());
  });
}
BENCHMARK(BM_GetField)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
