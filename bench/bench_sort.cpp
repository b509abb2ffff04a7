// The record sort of an index-less result table beside SQLite ordering the
// same rows of a table without an index.
//  - sort_memory_warm: 100,000 records of 42 bytes, all of them in the
//    record cache (the in-memory path), against SQLite writing the rows
//    ordered into a new table; both sides have a budget of 64 MiB, which
//    holds the table, and both start warm: the engine's records are in its
//    cache from the filling, SQLite's connection stays open for the case and
//    has read the whole table before the first sort.
//  - sort_external: 10,000,000 records (BENCH_SORT_EXTERNAL_RECORDS to
//    change it) at the engine's default buffer settings, which sends the sort
//    through run files (runs of 8,192 records, about 340 KB) and a merge in
//    two passes; SQLite gets a cache of the same size and a fresh connection
//    each time. Figure: the peak resident memory of the process during the
//    engine's sort, in MB.
// Both sides order by NOMBRE ascending, CANTIDAD descending, then the row
// id, and write the ordered rows: the engine back into its data file, held
// exclusively, SQLite into a new table (CREATE TABLE ... AS SELECT ...
// ORDER BY, one transaction). Nothing is durable on either side: no flush;
// SQLite in WAL mode with synchronous=OFF. Filling the tables and opening
// lie outside the timed regions. Both results are checked afterwards: the
// same row count, and the same rows at 64 positions spread over the order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/files/file_list.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_sort.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TDataFile;
using ordo::TFieldDescriptor;
using ordo::TRecord;
using ordo::test::Field;

constexpr uint32_t kMemoryRecords = 100'000;
constexpr uint32_t kR = 42;
// The budget of the in-memory case, on both sides.
constexpr uint32_t kMemoryBudget = 64u << 20;
// Positions of the sorted order compared between the two sides.
constexpr uint32_t kSamples = 64;

uint32_t ExternalRecords() {
  return bench::CountSetting("BENCH_SORT_EXTERNAL_RECORDS", 10'000'000u);
}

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

// One row of a sorted result as both sides give it back.
struct TSorted {
  std::string Name, Group;
  int64_t Amount = 0;
  bool operator==(const TSorted&) const = default;
};

// What a sort answers: its seconds, the rows it kept and the rows at the
// sample positions.
struct TSortRun {
  double Seconds = 0;
  uint32_t Count = 0;
  std::vector<TSorted> Samples;
};

uint32_t SamplePosition(uint32_t s, uint32_t count) {
  return 1 + static_cast<uint32_t>(uint64_t(s) * (count - 1) / (kSamples - 1));
}

class TOwner : public ordo::TSortTableHooks {
 public:
  std::string GetPrivateDirectory() const override { return Folder().Path(); }
  void SetRecordCount(uint32_t) override {}
};

// Appends the rows to a new data file, written to disk; the records stay
// cached as far as the table's cache settings allow.
void FillEngineTable(TDataFile& file, uint32_t count) {
  ordo::test::TFakeCursor cursor;
  file.InitDataHeader(0, 0, 0, 0, false, "", "Resultado", 0, Fields());
  for (uint32_t i = 1; i <= count; ++i) {
    TRecord* record = nullptr;
    Check(file.TakeFreeRecord(&cursor, record), "no record to append");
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

// The engine's sort of a freshly filled table; with peakMb the peak
// resident memory the process adds during the sort.
TSortRun EngineSort(ordo::test::TFakeTable& table, uint32_t count, double* peakMb = nullptr) {
  const std::string path = Folder().File("RESULT.DAT");
  TOwner owner;
  TSortRun run;
  {
    TDataFile file(&table);
    file.FileName = path;
    file.Exclusive = true;
    FillEngineTable(file, count);
    // Memory freed by the filling (SQLite's cache among it) goes back to the
    // system, and the peak count starts afresh, so the figure is what the
    // process holds while it sorts.
    std::optional<bench::PeakMemory> memory;
    if (peakMb != nullptr) memory.emplace();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TFieldDescriptor> fields = SortFields();
    run.Count = file.SortRecords(owner, fields, {});
    file.WriteHeader(false);
    run.Seconds = Seconds(start);
    if (peakMb != nullptr) *peakMb = bench::StatusMb("VmHWM");
    ordo::test::TFakeCursor cursor;
    for (uint32_t s = 0; s < kSamples && run.Count > 0; ++s) {
      TRecord* record = nullptr;
      Check(file.GetRecordBuffer(&cursor, SamplePosition(s, run.Count), record, {.Forward = true}),
            "no sorted record");
      const char* b = reinterpret_cast<const char*>(record->GetBuffer());
      int32_t amount = 0;
      std::memcpy(&amount, b + 38, 4);
      run.Samples.push_back({std::string(b + 10, strnlen(b + 10, 21)),
                             std::string(b + 32, strnlen(b + 32, 5)), amount});
      file.UnpinRecord(record);
    }
    file.Close();
  }
  ordo::FileRegistry().DeleteFile(path, false);
  return run;
}

void FillSqliteTable(const std::string& path, uint32_t count) {
  bench::SqliteDb db(path, {"OFF", 65536}, true);
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, grupo TEXT, cantidad INTEGER)");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?)");
  db.Exec("BEGIN");
  for (uint32_t i = 1; i <= count; ++i) {
    const TRow row = RowOf(i);
    insert.BindInt64(1, i);
    insert.BindText(2, row.Name);
    insert.BindText(3, row.Group);
    insert.BindInt64(4, row.Amount);
    insert.Run();
  }
  db.Exec("COMMIT");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// SQLite's sort through an open connection: the ordered rows written into a
// new table, checked, and the table dropped again.
TSortRun SqliteSort(bench::SqliteDb& db) {
  TSortRun run;
  const auto start = std::chrono::steady_clock::now();
  db.Exec("CREATE TABLE s AS SELECT * FROM t ORDER BY nombre, cantidad DESC, id");
  run.Seconds = Seconds(start);
  run.Count = static_cast<uint32_t>(db.QueryInt("SELECT count(*) FROM s"));
  {
    bench::SqliteStatement select(db, "SELECT nombre, grupo, cantidad FROM s WHERE rowid = ?");
    for (uint32_t s = 0; s < kSamples && run.Count > 0; ++s) {
      select.BindInt64(1, SamplePosition(s, run.Count));
      Check(select.Step(), "no sorted row");
      run.Samples.push_back({std::string(select.ColumnText(0)), std::string(select.ColumnText(1)),
                             select.ColumnInt64(2)});
      select.Reset();
    }
  }
  db.Exec("DROP TABLE s");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return run;
}

void CompareSorts(const TSortRun& engine, const TSortRun& sqlite, uint32_t count) {
  Check(engine.Count == count && sqlite.Count == count, "a sort lost or added rows");
  Check(engine.Samples == sqlite.Samples, "the two sides sorted differently");
}

void BM_SortMemory(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ordo::test::TFakeTable table;
    table.Settings.DataBufferSize = kMemoryBudget;
    table.Settings.DataBufferCount = 1u << 20;
    const std::string sqlitePath = Folder().File("memory.sqlite");
    FillSqliteTable(sqlitePath, kMemoryRecords);
    bench::SqliteDb db(sqlitePath, {"OFF", bench::SqliteCacheKib(kMemoryBudget)}, false);
    Check(db.QueryInt("SELECT sum(length(nombre)) + sum(length(grupo)) + sum(cantidad) FROM t") > 0,
          "an empty table");
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      const TSortRun engine = EngineSort(table, kMemoryRecords);
      db.TakeCacheMisses();
      const TSortRun sqlite = SqliteSort(db);
      Check(db.TakeCacheMisses() == 0, "SQLite's cache did not hold the table");
      CompareSorts(engine, sqlite, kMemoryRecords);
      engineSeconds += engine.Seconds;
      sqliteSeconds += sqlite.Seconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_sort_memory_records_s__records/s"] =
        kMemoryRecords * iterations / engineSeconds;
    state.counters["ratio_sort_memory_warm"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_SortMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortExternal(benchmark::State& state) {
  bench::RunCase(state, [&] {
    ordo::test::TFakeTable table;  // default buffers: 16384 bytes, 8192 records
    const uint32_t count = ExternalRecords();
    const std::string sqlitePath = Folder().File("external.sqlite");
    FillSqliteTable(sqlitePath, count);
    const int64_t budgetKb = 8192 * kR / 1024;
    double engineSeconds = 0, sqliteSeconds = 0, peakMb = 0;
    for (auto _ : state) {
      const TSortRun engine = EngineSort(table, count, &peakMb);
      bench::SqliteDb db(sqlitePath, {"OFF", budgetKb}, false);
      const TSortRun sqlite = SqliteSort(db);
      CompareSorts(engine, sqlite, count);
      engineSeconds += engine.Seconds;
      sqliteSeconds += sqlite.Seconds;
    }
    bench::SqliteDb::Remove(sqlitePath);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_sort_external_records_s__records/s"] =
        count * iterations / engineSeconds;
    state.counters["figure_sort_external_rss_mb__MB"] = peakMb;
    state.counters["ratio_sort_external"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_SortExternal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
