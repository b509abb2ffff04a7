// Table verify and repair, beside SQLite's integrity check, the repair of a
// damaged table beside the integrity check and REINDEX (repair_table), and
// optimise beside VACUUM (optimise_table); the last two are described with
// their cases below.
//  - verify_table: RepairTable verifying only a table of BENCH_KEYS records
//    (1,000,000 by default) of about 100 bytes (the record header, NOMBRE
//    string 40, CIUDAD string 30, IMPORTE float, CANTIDAD integer, CODIGO
//    integer) with two secondary indexes (on NOMBRE and on CANTIDAD), at the
//    session's defaults; beside SQLite's "PRAGMA integrity_check" on the
//    same rows with the same two indexes (WAL, synchronous=OFF, its cache at
//    the engine's record and page budgets). Both check every row against
//    every index; both answer sound. Opening the SQLite connection lies
//    outside the timed region; the engine's run opens and closes its table
//    inside it (RepairTable works on a closed table). verify_table_cached:
//    the same with budgets of 512 MB each that hold the table and indexes.
//  - repair_rss_mb (figures, at 100,000 and at BENCH_KEYS records): the
//    resident memory a repair that rebuilds every index adds to the process
//    at its peak (freed memory handed back and the peak count restarted
//    before), which stays about the same whatever the table's size: the
//    repair holds records and pages in the caches' budgets only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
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
#include "engine/cursor/testing/table_layout.h"
#include "engine/storage/index_file.h"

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

constexpr uint32_t kSmallCount = 100'000;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", ordo::eftString, 40},
                   {"CIUDAD", ordo::eftString, 30},
                   {"IMPORTE", ordo::eftFloat},
                   {"CANTIDAD", ordo::eftInteger},
                   {"CODIGO", ordo::eftInteger}};
  layout.Secondary = {{"PorNombre", {1}}, {"PorCantidad", {4}}};
  return layout;
}

TRecordValues RowOf(uint32_t i) {
  return {"Cliente numero " + std::to_string(i * 7919u % 1000003u) + " de la lista",
          "Ciudad " + std::to_string(i % 97), (i % 10000) * 1.25, int64_t{i % 1000}, int64_t{i}};
}

void CreateEngineTable(const std::string& name, uint32_t count) {
  bench::CreateEngineTable(EngineDirectory(), name, Layout(), count, RowOf);
}

void CreateSqliteTable(bench::SqliteDb& db, uint32_t count) {
  db.Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, importe REAL, "
      "cantidad INTEGER, codigo INTEGER)");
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
  db.Exec("CREATE INDEX por_nombre ON t(nombre)");
  db.Exec("CREATE INDEX por_cantidad ON t(cantidad)");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// One run of RepairTable; its answer and the lines it logged.
bool RunRepair(const std::string& name, bool verifyOnly, bool rebuild, uint32_t& lines) {
  TDataCursor cursor(EngineDirectory());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  lines = 0;
  cursor.SetRepairLogEvent([&](TDataCursor&, std::string_view) { ++lines; });
  return cursor.RepairTable({.VerifyOnly = verifyOnly, .RebuildIndexes = rebuild});
}

// Verify-only of the engine's table beside SQLite's integrity check, both
// with the given budgets (the engine's record and page budgets; SQLite's
// cache their sum).
void VerifyCase(benchmark::State& state, const std::string& name, const char* ratio,
                uint32_t dataBudget, uint32_t indexBudget) {
  bench::RunCase(state, [&] {
    EngineDirectory();
    ordo::TDataSession& session = *ordo::GetCurrentSession();
    const uint32_t savedData = session.DataBufferSize;
    const uint32_t savedIndex = session.IndexBufferSize;
    session.DataBufferSize = dataBudget;
    session.IndexBufferSize = indexBudget;
    const uint32_t count = bench::KeyCount();
    CreateEngineTable(name, count);
    bench::SqliteDb db(Folder().File(name + ".sqlite"),
                       {"OFF", bench::SqliteCacheKib(uint64_t(dataBudget) + indexBudget)}, true);
    CreateSqliteTable(db, count);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      uint32_t lines = 0;
      auto start = std::chrono::steady_clock::now();
      const bool sound = RunRepair(name, true, false, lines);
      engineSeconds += Seconds(start);
      Check(sound && lines == 2, "the engine finds the table sound");
      start = std::chrono::steady_clock::now();
      bench::SqliteStatement check(db, "PRAGMA integrity_check");
      Check(check.Step() && check.ColumnText(0) == "ok", "SQLite finds the table sound");
      sqliteSeconds += Seconds(start);
    }
    session.DataBufferSize = savedData;
    session.IndexBufferSize = savedIndex;
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters[ratio] = engineSeconds / sqliteSeconds;
  });
}

void BM_VerifyTable(benchmark::State& state) {
  EngineDirectory();
  const ordo::TDataSession& session = *ordo::GetCurrentSession();
  VerifyCase(state, "VERIFY", "ratio_verify_table", session.DataBufferSize,
             session.IndexBufferSize);
}
BENCHMARK(BM_VerifyTable)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Budgets that hold the whole table and its indexes.
void BM_VerifyTableCached(benchmark::State& state) {
  constexpr uint32_t kBudget = 512u << 20;
  VerifyCase(state, "VERIFYC", "ratio_verify_table_cached", kBudget, kBudget);
}
BENCHMARK(BM_VerifyTableCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void RepairMemory(benchmark::State& state, uint32_t count, const std::string& figure) {
  bench::RunCase(state, [&] {
    const std::string name = "REBUILD" + std::to_string(count);
    CreateEngineTable(name, count);
    double added = 0;
    for (auto _ : state) {
      uint32_t lines = 0;
      const bench::PeakMemory peak;
      const bool sound = RunRepair(name, false, true, lines);
      added = peak.AddedMb();
      Check(sound && lines == 2, "a rebuild of a sound table finds nothing");
    }
    state.counters[figure] = added;
  });
}

void BM_RepairRssSmall(benchmark::State& state) {
  RepairMemory(state, kSmallCount, "figure_repair_rss_mb_100000__MB");
}
BENCHMARK(BM_RepairRssSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepairRss(benchmark::State& state) {
  RepairMemory(state, bench::KeyCount(),
               "figure_repair_rss_mb_" + std::to_string(bench::KeyCount()) + "__MB");
}
BENCHMARK(BM_RepairRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Verify and repair of a damaged table beside SQLite's integrity check and
// REINDEX
//  - repair_table: the same table (BENCH_KEYS records, two secondary
//    indexes) whose index header counts one record too many, so that the
//    indexes no longer match the records: RepairTable verifying only (it
//    finds the mismatch), then repairing (the three files copied aside as
//    the table before the repair, every record checked, every index rebuilt
//    from the records); beside SQLite's "PRAGMA integrity_check" and
//    "REINDEX" of the same rows and indexes. The damage is made outside the
//    timed region before each run.
// ---------------------------------------------------------------------------

// Makes the index header of the table count one record more than it holds.
void DamageRecordCount(const std::string& name, uint32_t count) {
  const std::string path = Folder().File(name + ".IDX");
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  Check(file != nullptr, "the index file opens");
  const uint32_t wrong = count + 1;
  uint8_t bytes[4] = {uint8_t(wrong), uint8_t(wrong >> 8), uint8_t(wrong >> 16),
                      uint8_t(wrong >> 24)};
  Check(std::fseek(file, offsetof(ordo::TIndexFileHeader, RecordCount), SEEK_SET) == 0 &&
            std::fwrite(bytes, 1, 4, file) == 4,
        "the record count is written");
  std::fclose(file);
}

void BM_RepairTable(benchmark::State& state) {
  bench::RunCase(state, [&] {
    EngineDirectory();
    const ordo::TDataSession& session = *ordo::GetCurrentSession();
    const uint32_t count = bench::KeyCount();
    const std::string name = "REPAIR";
    CreateEngineTable(name, count);
    bench::SqliteDb db(Folder().File(name + ".sqlite"),
                       {"OFF", bench::SqliteCacheKib(uint64_t(session.DataBufferSize) +
                                                     session.IndexBufferSize)},
                       true);
    CreateSqliteTable(db, count);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      state.PauseTiming();
      DamageRecordCount(name, count);
      state.ResumeTiming();
      uint32_t lines = 0;
      auto start = std::chrono::steady_clock::now();
      const bool verified = RunRepair(name, true, false, lines);
      const bool repaired = RunRepair(name, false, false, lines);
      engineSeconds += Seconds(start);
      Check(!verified && !repaired, "the engine finds and mends the damage");
      start = std::chrono::steady_clock::now();
      {
        bench::SqliteStatement check(db, "PRAGMA integrity_check");
        Check(check.Step() && check.ColumnText(0) == "ok", "SQLite finds the table sound");
      }
      db.Exec("REINDEX");
      sqliteSeconds += Seconds(start);
      uint32_t again = 0;
      Check(RunRepair(name, true, false, again), "the repaired table verifies");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_repair_table"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_RepairTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Optimise beside VACUUM
//  - optimise_table: OptimizeTable (no backup, in physical order) of the
//    same table after every tenth record was deleted, beside SQLite's VACUUM
//    of the same rows and indexes after the same delete. Both rewrite every
//    remaining row and rebuild both indexes into fresh files that take the
//    old ones' place; both keep every row's id. Building and deleting lie
//    outside the timed region.
// ---------------------------------------------------------------------------

void BM_OptimiseTable(benchmark::State& state) {
  bench::RunCase(state, [&] {
    EngineDirectory();
    const ordo::TDataSession& session = *ordo::GetCurrentSession();
    const uint32_t count = bench::KeyCount();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      state.PauseTiming();
      CreateEngineTable("OPTIMISE", count);
      {
        TDataCursor cursor(EngineDirectory());
        cursor.SetTableName("OPTIMISE");
        cursor.SetPhysicalOrder(true);
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        for (uint32_t n = 10; n <= count; n += 10) ordo::test::DeleteRow(cursor, n);
        cursor.CloseCursor();
      }
      bench::SqliteDb db(Folder().File("OPTIMISE.sqlite"),
                         {"OFF", bench::SqliteCacheKib(uint64_t(session.DataBufferSize) +
                                                       session.IndexBufferSize)},
                         true);
      CreateSqliteTable(db, count);
      db.Exec("DELETE FROM t WHERE id % 10 = 0");
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      TDataCursor cursor(EngineDirectory());
      cursor.SetTableName("OPTIMISE");
      cursor.SetExclusive(true);
      cursor.OptimizeTable("", true, false);
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      db.Exec("VACUUM");
      sqliteSeconds += Seconds(start);
      cursor.OpenCursor();
      Check(cursor.GetRecordCount() == count - count / 10, "the engine keeps every other row");
      cursor.CloseCursor();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_optimise_table"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_OptimiseTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
