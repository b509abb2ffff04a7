// The data file and its record cache beside SQLite doing the same work, on
// a table of records of 102 bytes: ID (auto-increment), NOMBRE string 40,
// CIUDAD string 30, IMPORTE float, FECHA date, CANTIDAD integer; SQLite's
// table t(id INTEGER PRIMARY KEY, nombre, ciudad, importe, fecha, cantidad).
// Unless a case says otherwise both sides have the engine's default record
// budget (16,384 bytes; SQLite's cache_size raised to its floor, 40 KiB).
// Opening, creating, the PRAGMAs and preparing statements lie outside the
// timed regions; every step's result is checked and sample rows are
// compared between the two sides afterwards.
//
//  - scan_physical: every record of a table of 1,000,000 read in physical
//    order (read-ahead of 8192 bytes' worth per miss), against SQLite
//    scanning the same rows; both sides opened afresh each time (their own
//    caches empty, the files in the OS page cache), only reading: the engine
//    holds its file exclusively, SQLite's scan is one transaction. Figures:
//    records/s and the read calls the scan made (about N x R / 8192).
//  - append_bulk_nosync: 1,000,000 records appended through the free-record
//    path to a new data file held exclusively and written out at the end,
//    against SQLite inserting the same rows in one transaction. Nothing is
//    durable on either side: no flush; SQLite in WAL mode with
//    synchronous=OFF.
//  - append_durable: 10,000 records (BENCH_DURABLE_RECORDS) appended one at
//    a time to a table open shared, each made durable before the next, as an
//    open table does it with ForceBufferFlush: take the table's write lock,
//    check the header for other processes' changes, append, write the record
//    and the header, flush the file to the disk (fdatasync), release the
//    lock. SQLite inserts each row in its own transaction in WAL mode with
//    synchronous=FULL (the WAL synced at each commit). One flush per append
//    on each side; the sides take turns in slices of 250 appends, so a
//    change in the shared disk's flush latency falls on both alike.
//  - random reads (figures only): records fetched at random inside the cache
//    budget (hits) and over the whole table (one disk read each).
//  - cache_add_dirty (figures only): 10,000 and 100,000 items added to a
//    record cache one after another and each marked modified, with a back end
//    that writes nothing when asked to make room (as on a table held
//    exclusively or inside a transaction), so every add past the budget finds
//    nothing to reuse and the cache grows. The time per add should not
//    depend on how many dirty items are cached; numbers ascending (appends)
//    and in a random order (the sorted list's insert in the middle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/files/file_list.h"
#include "engine/storage/data_file.h"
#include "engine/storage/item_cache.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::ReadCounter;
using bench::Seconds;
using ordo::TDataFile;
using ordo::TFieldDescriptor;
using ordo::TRecord;
using ordo::test::Field;

constexpr uint32_t kRecords = 1'000'000;
// Rows compared between the two sides after a case.
constexpr uint32_t kSamples = 64;

uint32_t DurableRecords() {
  static const uint32_t count = bench::CountSetting("BENCH_DURABLE_RECORDS", 10'000);
  return count;
}

// R = 9 + 42 + 32 + 9 + 5 + 5 = 102.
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

// Appends row i as the next record (its id is i when the table started empty).
void AppendRecord(TDataFile& file, ordo::TCursorHooks* cursor, uint32_t i) {
  uint8_t image[kR];
  TRecord* record = nullptr;
  Check(file.TakeFreeRecord(cursor, record), "no record to append");
  record->Clear(true);
  FillImage(image, RowOf(i));
  record->CopyFieldData(image);
  file.UnpinRecord(record);
}

// The row a record holds, read back from its buffer.
TRow EngineRow(TDataFile& file, ordo::TCursorHooks* cursor, uint32_t number) {
  TRecord* record = nullptr;
  Check(file.GetRecordBuffer(cursor, number, record, {.Forward = true}), "no record");
  const uint8_t* b = record->GetBuffer();
  TRow row;
  row.Name.assign(reinterpret_cast<const char*>(b + 10),
                  strnlen(reinterpret_cast<const char*>(b + 10), 41));
  row.City.assign(reinterpret_cast<const char*>(b + 52),
                  strnlen(reinterpret_cast<const char*>(b + 52), 31));
  std::memcpy(&row.Amount, b + 84, 8);
  std::memcpy(&row.Day, b + 93, 4);
  std::memcpy(&row.Count, b + 98, 4);
  file.UnpinRecord(record);
  return row;
}

bool SameRow(const TRow& a, const TRow& b) {
  return a.Name == b.Name && a.City == b.City && a.Amount == b.Amount && a.Day == b.Day &&
         a.Count == b.Count;
}

// Checks that both tables hold count rows and that sample rows equal the
// rows they were made from.
void CompareTables(const std::string& enginePath, const std::string& sqlitePath, uint32_t count) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeCursor cursor;
  TDataFile file(&table);
  file.FileName = enginePath;
  file.Open();
  Check(file.GetRecordCount() == count, "the engine's table holds another record count");
  bench::SqliteDb db(sqlitePath, {}, false);
  Check(db.QueryInt("SELECT count(*) FROM t") == count, "SQLite's table holds another row count");
  bench::SqliteStatement select(db,
                                "SELECT nombre, ciudad, importe, fecha, cantidad FROM t "
                                "WHERE id = ?");
  for (uint32_t s = 0; s < kSamples; ++s) {
    const uint32_t i = 1 + static_cast<uint32_t>(uint64_t(s) * (count - 1) / (kSamples - 1));
    Check(SameRow(EngineRow(file, &cursor, i), RowOf(i)), "a record differs from its row");
    select.BindInt64(1, i);
    Check(select.Step(), "a row is missing");
    const TRow row{std::string(select.ColumnText(0)), std::string(select.ColumnText(1)),
                   select.ColumnDouble(2), static_cast<int32_t>(select.ColumnInt64(3)),
                   static_cast<int32_t>(select.ColumnInt64(4))};
    select.Reset();
    Check(SameRow(row, RowOf(i)), "a SQLite row differs from its row");
  }
  file.Close();
}

// Appends count records to a new data file held exclusively and writes it
// out; the seconds of the appends and the write-out.
double EngineAppendBulk(const std::string& path, uint32_t count) {
  ordo::test::TFakeTable table;
  ordo::test::TFakeCursor cursor;
  TDataFile file(&table);
  file.FileName = path;
  file.Exclusive = true;
  file.InitDataHeader(0, 0, 0, 0, false, "", "Bench", 0, Fields());
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 1; i <= count; ++i) AppendRecord(file, &cursor, i);
  file.WriteDirtyRecords();
  file.WriteFieldDescriptors();
  file.WriteHeader(false);
  const double seconds = Seconds(start);
  file.Close();
  return seconds;
}

const char* kCreateTable =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, importe REAL, "
    "fecha INTEGER, cantidad INTEGER)";

void InsertRow(bench::SqliteStatement& insert, uint32_t i) {
  const TRow row = RowOf(i);
  insert.BindInt64(1, i);
  insert.BindText(2, row.Name);
  insert.BindText(3, row.City);
  insert.BindDouble(4, row.Amount);
  insert.BindInt64(5, row.Day);
  insert.BindInt64(6, row.Count);
  insert.Run();
}

// Inserts count rows into a new table in one transaction; the seconds of
// the transaction.
double SqliteAppendBulk(const std::string& path, uint32_t count) {
  bench::SqliteDb db(path, {}, true);
  db.Exec(kCreateTable);
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?,?,?)");
  const auto start = std::chrono::steady_clock::now();
  db.Exec("BEGIN");
  for (uint32_t i = 1; i <= count; ++i) InsertRow(insert, i);
  db.Exec("COMMIT");
  return Seconds(start);
}

struct TScanTables {
  std::string Engine, Sqlite;
};

const TScanTables& ScanTables() {
  static const TScanTables tables = [] {
    TScanTables t{Folder().File("SCAN.DAT"), Folder().File("scan.sqlite")};
    EngineAppendBulk(t.Engine, kRecords);
    SqliteAppendBulk(t.Sqlite, kRecords);
    return t;
  }();
  return tables;
}

void BM_ScanPhysical(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const TScanTables& tables = ScanTables();
    ordo::test::TFakeTable table;
    ordo::test::TFakeCursor cursor;
    double engineSeconds = 0, sqliteSeconds = 0;
    int64_t reads = 0;
    for (auto _ : state) {
      double engineSum = 0, sqliteSum = 0;
      uint32_t engineRows = 0, sqliteRows = 0;
      {
        TDataFile file(&table);
        file.FileName = tables.Engine;
        file.Exclusive = true;
        file.Open();
        ReadCounter counter;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t count = file.GetRecordCount();
        for (uint32_t n = 1; n <= count; ++n) {
          TRecord* record = nullptr;
          Check(file.GetRecordBuffer(&cursor, n, record, {.Forward = true, .ReadAhead = true}),
                "no record");
          double amount;
          std::memcpy(&amount, record->GetBuffer() + 84, 8);
          engineSum += amount + record->GetBuffer()[10];
          ++engineRows;
          file.UnpinRecord(record);
        }
        engineSeconds += Seconds(start);
        reads = counter.Reads();
        file.Close();
      }
      {
        bench::SqliteDb db(tables.Sqlite, {}, false);
        bench::SqliteStatement scan(db,
                                    "SELECT id, nombre, ciudad, importe, fecha, cantidad FROM t");
        const auto start = std::chrono::steady_clock::now();
        while (scan.Step()) {
          sqliteSum += scan.ColumnDouble(3) + static_cast<uint8_t>(scan.ColumnText(1)[0]);
          ++sqliteRows;
        }
        sqliteSeconds += Seconds(start);
      }
      Check(engineRows == kRecords && sqliteRows == kRecords, "a side missed rows");
      Check(engineSum == sqliteSum, "the two sides read different values");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_scan_physical_records_s__records/s"] =
        kRecords * iterations / engineSeconds;
    state.counters["figure_scan_physical_read_calls__calls"] = static_cast<double>(reads);
    state.counters["ratio_scan_physical"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_ScanPhysical)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendBulk(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const std::string enginePath = Folder().File("APPEND.DAT");
    const std::string sqlitePath = Folder().File("append.sqlite");
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      engineSeconds += EngineAppendBulk(enginePath, kRecords);
      sqliteSeconds += SqliteAppendBulk(sqlitePath, kRecords);
      CompareTables(enginePath, sqlitePath, kRecords);
      ordo::FileRegistry().DeleteFile(enginePath, false);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_append_bulk_records_s__records/s"] =
        kRecords * iterations / engineSeconds;
    state.counters["ratio_append_bulk_nosync"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_AppendBulk)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's side of the durable appends: a new, empty table opened
// shared with ForceBufferFlush set (creating and opening it are not timed).
class EngineDurable {
 public:
  explicit EngineDurable(const std::string& path) : file_(&table_) {
    table_.Settings.ForceBufferFlush = true;
    {
      TDataFile created(&table_);
      created.FileName = path;
      created.Exclusive = true;
      created.InitDataHeader(0, 0, 0, 0, false, "", "Bench", 0, Fields());
      created.WriteFieldDescriptors();
      created.WriteHeader(false);
      created.Close();
    }
    file_.FileName = path;
    file_.Open();  // shared
  }
  ~EngineDurable() {
    try {
      file_.Close();
    } catch (...) {
      // A case that failed reports its own error.
    }
  }

  // Appends rows first .. last one at a time, each durable before the next;
  // the seconds taken.
  double Append(uint32_t first, uint32_t last) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = first; i <= last; ++i) {
      Check(file_.WriteLock(), "the table's write lock was refused");
      file_.CheckHeaderChanged();
      AppendRecord(file_, &cursor_, i);
      Check(file_.WriteDirtyRecords(), "the record was not written");
      file_.WriteHeader(false);
      if (table_.GetCacheSettings().ForceBufferFlush) file_.Flush();
      Check(file_.WriteUnlock(), "the table's write lock was not released");
    }
    return Seconds(start);
  }

 private:
  ordo::test::TFakeTable table_;
  ordo::test::TFakeCursor cursor_;
  TDataFile file_;
};

// SQLite's side: a new table, synchronous=FULL, one autocommit INSERT per
// row (opening, the PRAGMAs, CREATE and preparing are not timed).
class SqliteDurable {
 public:
  explicit SqliteDurable(const std::string& path)
      : db_(path, {"FULL", bench::kSqliteCacheFloorKib}, true),
        insert_(Created(db_), "INSERT INTO t VALUES(?,?,?,?,?,?)") {}

  double Append(uint32_t first, uint32_t last) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = first; i <= last; ++i) InsertRow(insert_, i);
    return Seconds(start);
  }

 private:
  static bench::SqliteDb& Created(bench::SqliteDb& db) {
    db.Exec(kCreateTable);
    return db;
  }
  bench::SqliteDb db_;
  bench::SqliteStatement insert_;
};

// Appends in slices, the two sides taking turns (and turns about which goes
// first), so that a change in the disk's flush latency while the case runs
// (the device is shared) falls on both sides alike.
constexpr uint32_t kDurableSlice = 250;

void BM_AppendDurable(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const uint32_t count = DurableRecords();
    const std::string enginePath = Folder().File("DURABLE.DAT");
    const std::string sqlitePath = Folder().File("durable.sqlite");
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      {
        EngineDurable engine(enginePath);
        SqliteDurable sqlite(sqlitePath);
        for (uint32_t first = 1, turn = 0; first <= count; first += kDurableSlice, ++turn) {
          const uint32_t last = std::min(count, first + kDurableSlice - 1);
          if (turn % 2 == 0) {
            engineSeconds += engine.Append(first, last);
            sqliteSeconds += sqlite.Append(first, last);
          } else {
            sqliteSeconds += sqlite.Append(first, last);
            engineSeconds += engine.Append(first, last);
          }
        }
      }
      CompareTables(enginePath, sqlitePath, count);
      ordo::FileRegistry().DeleteFile(enginePath, false);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_append_durable_records_s__records/s"] =
        count * iterations / engineSeconds;
    state.counters["figure_sqlite_append_durable_records_s__records/s"] =
        count * iterations / sqliteSeconds;
    state.counters["ratio_append_durable"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_AppendDurable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Random fetches: inside the cache budget every fetch is a hit; over the
// whole table each one is a miss reading one record.
void RandomReads(benchmark::State& state, bool insideBudget, const char* figure) {
  bench::RunCase(state, [&] {
    ordo::test::TFakeTable table;
    ordo::test::TFakeCursor cursor;
    TDataFile file(&table);
    file.FileName = ScanTables().Engine;
    file.Exclusive = true;
    file.Open();
    const uint32_t budget = 16384 / kR;
    const uint32_t span = insideBudget ? budget : file.GetRecordCount();
    std::mt19937 random(7);
    constexpr int kFetches = 200000;
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kFetches; ++i) {
        TRecord* record = nullptr;
        Check(file.GetRecordBuffer(&cursor, 1 + random() % span, record, {.Forward = true}),
              "no record");
        benchmark::DoNotOptimize(record->GetBuffer()[10]);
        file.UnpinRecord(record);
      }
      seconds += Seconds(start);
    }
    file.Close();
    state.counters[figure] = kFetches * static_cast<double>(state.iterations()) / seconds;
  });
}

void BM_RandomReadCached(benchmark::State& state) {
  RandomReads(state, true, "figure_random_read_in_budget__records/s");
}
BENCHMARK(BM_RandomReadCached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RandomReadUncached(benchmark::State& state) {
  RandomReads(state, false, "figure_random_read_beyond_budget__records/s");
}
BENCHMARK(BM_RandomReadUncached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cached item with a record's bytes, and a back end that never writes.
struct TDirtyItem : ordo::TCacheItem {
  uint8_t Bytes[102] = {};
};

class TKeepDirtyBackEnd : public ordo::TCacheBackEnd<TDirtyItem> {
 public:
  void WriteRun(std::span<TDirtyItem* const>) override {
    throw std::runtime_error("nothing may be written");
  }
  bool WriteDirtyForReuse() override { return false; }
  [[noreturn]] void RaiseCacheCorrupt() override { ordo::RaiseEngineError(ordo::ORDO_FILECORRUPT); }
};

void CacheAddDirty(benchmark::State& state, uint32_t count, bool randomOrder, const char* figure) {
  bench::RunCase(state, [&] {
    std::vector<uint32_t> numbers = bench::RandomOrder(count, 7);
    if (!randomOrder) std::sort(numbers.begin(), numbers.end());
    double seconds = 0;
    for (auto _ : state) {
      TKeepDirtyBackEnd backEnd;
      ordo::TItemPool<TDirtyItem> pool(64, [] { return std::make_unique<TDirtyItem>(); });
      ordo::TItemCache<TDirtyItem> cache(pool, backEnd,
                                         {ordo::kRecordProbeCount, ordo::kRecordCacheGrowStep});
      cache.SetCapacity(16384 / 102);  // the default record budget
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t n : numbers) cache.Add(n + 1)->SetModified(true);
      seconds += Seconds(start);
      Check(cache.Count() == count, "every item stays cached");
      cache.Discard();
    }
    state.counters[figure] = seconds * 1e9 / (static_cast<double>(count) * state.iterations());
  });
}

void BM_CacheAddDirty10k(benchmark::State& state) {
  CacheAddDirty(state, 10'000, false, "figure_cache_add_dirty_ns__ns");
}
BENCHMARK(BM_CacheAddDirty10k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheAddDirty100k(benchmark::State& state) {
  CacheAddDirty(state, 100'000, false, "figure_cache_add_dirty_ns_100000__ns");
}
BENCHMARK(BM_CacheAddDirty100k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheAddDirtyRandom10k(benchmark::State& state) {
  CacheAddDirty(state, 10'000, true, "figure_cache_add_dirty_random_ns__ns");
}
BENCHMARK(BM_CacheAddDirtyRandom10k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheAddDirtyRandom100k(benchmark::State& state) {
  CacheAddDirty(state, 100'000, true, "figure_cache_add_dirty_random_ns_100000__ns");
}
BENCHMARK(BM_CacheAddDirtyRandom100k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
