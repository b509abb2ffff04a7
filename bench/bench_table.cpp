// A table (data file and a unique integer index) beside SQLite doing the
// same work. The table holds BENCH_KEYS records (1,000,000 when not set) of
// 100 bytes: the record header, CLAVE (64-bit integer), NOMBRE (string 50)
// and CIUDAD (string 28), with a unique index on CLAVE, whose values are
// random. SQLite's table is t(k INTEGER PRIMARY KEY, nombre TEXT, ciudad
// TEXT): its user keys a table by a unique integer that way, and finds the
// row in the table's own tree.
//
// What each side guarantees: nothing is made durable (the engine writes its
// files without a flush; SQLite runs in WAL mode with synchronous=OFF). The
// engine holds both files exclusively and its test cursor takes no lock;
// SQLite does each pass of lookups inside one transaction. Building the
// table, opening, the PRAGMAs and preparing statements lie outside the timed
// regions.
//
//  - table_lookup_int: every record found by its key in random order and
//    read: the engine finds the record number in the index and takes the
//    record from the data file (one record, no read-ahead); SQLite selects
//    the row by its key. On both sides each answer's key is checked,
//    NOMBRE's length read, and one answer in 1024 compared in full with the
//    row it was made from. Both sides get a budget that holds the whole
//    table and index (the engine's record and page budgets; SQLite's
//    cache_size their sum) and are warmed before the run (every record or
//    row read in stored order, every key found once); a timed pass
//    that reads from a file on either side stops the case.
//  - lookup_cold_us, sqlite_lookup_cold_us (figures): microseconds per
//    lookup of 2,000 such lookups right after the files were dropped from
//    the OS page cache (posix_fadvise DONTNEED) and opened afresh, at the
//    engine's default budgets (16,384 bytes of records, 2 index pages) and
//    SQLite's cache at the same bytes raised to its floor (40 KiB).
//  - lookup_cold_reads, sqlite_lookup_cold_reads (figures): reads from the
//    files per such lookup (the engine's read calls; SQLite's page cache
//    misses), which tell how much of each tree the budget keeps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_index.h"
#include "bench/sqlite_side.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::KeyCount;
using bench::Seconds;
using ordo::TDataFile;
using ordo::TRecord;

constexpr uint32_t kR = 100;
constexpr uint32_t kKeyOffset = 9;
constexpr uint32_t kNameOffset = 18;
constexpr uint32_t kCityOffset = 70;
constexpr uint32_t kNameSize = 50;
constexpr uint32_t kCitySize = 28;
constexpr uint32_t kColdLookups = 2000;
// One answer in this many is compared in full.
constexpr uint32_t kSampleMask = 1023;

std::vector<ordo::TFieldDescriptor> Fields() {
  using ordo::test::Field;
  return {Field(1, "CLAVE", ordo::eftLargeInt, 0, 0, kKeyOffset),
          Field(2, "NOMBRE", ordo::eftString, 0, kNameSize, kNameOffset),
          Field(3, "CIUDAD", ordo::eftString, 0, kCitySize, kCityOffset)};
}

struct TRow {
  std::string Name, City;
};

TRow RowOf(uint32_t i) {
  return {"Cliente numero " + std::to_string(i) + " de la lista general",
          "Ciudad " + std::to_string(i % 97)};
}

// The keys (random, distinct), their key forms and a random lookup order.
struct TKeys {
  std::vector<int64_t> Values;
  std::vector<uint8_t> Forms;  // kKeySize bytes each
  std::vector<uint32_t> LookupOrder;
  static constexpr uint16_t kKeySize = 9;
  const uint8_t* Form(uint32_t i) const { return Forms.data() + size_t(i) * kKeySize; }
};

const TKeys& Keys() {
  static const TKeys keys = [] {
    TKeys k;
    const uint32_t count = KeyCount();
    k.Values = bench::UniqueRandomInts(count, 31);
    k.Forms.assign(size_t(count) * TKeys::kKeySize, 0);
    const ordo::TFieldDescriptor field = Fields()[0];
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* form = k.Forms.data() + size_t(i) * TKeys::kKeySize;
      form[0] = 1;
      ordo::FieldValueToKey(field, &k.Values[i], form, false, false, 0, 0);
    }
    k.LookupOrder = bench::RandomOrder(count, 32);
    return k;
  }();
  return keys;
}

struct TPaths {
  std::string Data, Index, Sqlite;
};

// Both tables, built once for the run and written out: record i + 1 (row
// i + 1 in SQLite) holds key i and RowOf(i).
const TPaths& Tables() {
  static const TPaths paths = [] {
    TPaths p{Folder().File("TABLA.DAT"), Folder().File("TABLA.IDX"), Folder().File("tabla.sqlite")};
    const TKeys& keys = Keys();
    const uint32_t count = KeyCount();
    {
      ordo::test::TFakeTable table;
      ordo::test::TFakeCursor cursor;
      TDataFile data(&table);
      data.FileName = p.Data;
      data.Exclusive = true;
      data.InitDataHeader(0, 0, 0, 0, false, "", "Bench", 0, Fields());
      bench::EngineIndex index(p.Index, bench::IndexCachePages(count), TKeys::kKeySize,
                               ordo::kcNone, 0);
      std::vector<uint8_t> image(kR);
      for (uint32_t i = 0; i < count; ++i) {
        const TRow row = RowOf(i);
        std::fill(image.begin(), image.end(), 0);
        image[kKeyOffset] = 1;
        std::memcpy(&image[kKeyOffset + 1], &keys.Values[i], 8);
        image[kNameOffset] = 1;
        std::memcpy(&image[kNameOffset + 1], row.Name.data(), row.Name.size());
        image[kCityOffset] = 1;
        std::memcpy(&image[kCityOffset + 1], row.City.data(), row.City.size());
        TRecord* record = nullptr;
        Check(data.TakeFreeRecord(&cursor, record), "no record to append");
        record->Clear(true);
        record->CopyFieldData(image.data());
        const uint32_t number = record->GetNumber();
        data.UnpinRecord(record);
        index.Insert(keys.Form(i), number);
      }
      data.WriteDirtyRecords();
      data.WriteFieldDescriptors();
      data.WriteHeader(false);
      data.Close();
      index.WriteOut();
      index.KeepFile();
    }
    {
      // A cache that holds the table while it is built (not timed).
      bench::SqliteDb db(p.Sqlite, {"OFF", bench::SqliteCacheKib(uint64_t(count) * 2 * kR)}, true);
      db.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT)");
      bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?, ?, ?)");
      db.Exec("BEGIN");
      for (uint32_t i = 0; i < count; ++i) {
        const TRow row = RowOf(i);
        insert.BindInt64(1, keys.Values[i]);
        insert.BindText(2, row.Name);
        insert.BindText(3, row.City);
        insert.Run();
      }
      db.Exec("COMMIT");
      db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return p;
  }();
  return paths;
}

// The engine's table opened afresh with the given budgets.
class EngineTable {
 public:
  EngineTable(uint32_t dataBytes, uint32_t dataRecords, uint32_t indexPages)
      : data_(&table_), index_(Tables().Index, indexPages) {
    table_.Settings.DataBufferSize = dataBytes;
    table_.Settings.DataBufferCount = dataRecords;
    data_.FileName = Tables().Data;
    data_.Exclusive = true;
    data_.Open();
  }
  ~EngineTable() {
    try {
      data_.Close();
    } catch (...) {
      // A case that failed reports its own error.
    }
  }

  // Brings every record and every index page into the caches.
  void Warm() {
    const uint32_t records = data_.GetRecordCount();
    for (uint32_t n = 1; n <= records; ++n) {
      TRecord* record = nullptr;
      Check(data_.GetRecordBuffer(&cursor_, n, record, {.Forward = true, .ReadAhead = true}),
            "no record");
      data_.UnpinRecord(record);
    }
    const TKeys& keys = Keys();
    for (uint32_t i = 0; i < records; ++i) Check(index_.Find(keys.Form(i)) != 0, "a key was lost");
  }

  // Finds key i and reads its record; checks it; answers NOMBRE's length.
  size_t Lookup(uint32_t i) {
    const TKeys& keys = Keys();
    const uint32_t number = index_.Find(keys.Form(i));
    Check(number != 0, "a key was lost");
    TRecord* record = nullptr;
    Check(data_.GetRecordBuffer(&cursor_, number, record, {.Forward = true}), "no record");
    const uint8_t* b = record->GetBuffer();
    int64_t key = 0;
    std::memcpy(&key, b + kKeyOffset + 1, 8);
    const char* name = reinterpret_cast<const char*>(b + kNameOffset + 1);
    const size_t length = strnlen(name, kNameSize + 1);
    bool ok = b[kKeyOffset] == 1 && key == keys.Values[i];
    if ((i & kSampleMask) == 0) {
      const TRow row = RowOf(i);
      const char* city = reinterpret_cast<const char*>(b + kCityOffset + 1);
      ok = ok && std::string_view(name, length) == row.Name &&
           std::string_view(city, strnlen(city, kCitySize + 1)) == row.City;
    }
    data_.UnpinRecord(record);
    Check(ok, "the record found is not the one stored under the key");
    return length;
  }

 private:
  ordo::test::TFakeTable table_;
  ordo::test::TFakeCursor cursor_;
  TDataFile data_;
  bench::EngineIndex index_;
};

class SqliteTable {
 public:
  explicit SqliteTable(uint64_t cacheBytes)
      : db_(Tables().Sqlite, {"OFF", bench::SqliteCacheKib(cacheBytes)}, false),
        select_(db_, "SELECT k, nombre, ciudad FROM t WHERE k = ?") {}

  size_t Lookup(uint32_t i) {
    const TKeys& keys = Keys();
    select_.BindInt64(1, keys.Values[i]);
    Check(select_.Step(), "a key was lost");
    const size_t length = select_.ColumnText(1).size();
    bool ok = select_.ColumnInt64(0) == keys.Values[i];
    if ((i & kSampleMask) == 0) {
      const TRow row = RowOf(i);
      ok = ok && select_.ColumnText(1) == row.Name && select_.ColumnText(2) == row.City;
    }
    select_.Reset();
    Check(ok, "the row found is not the one stored under the key");
    return length;
  }
  bench::SqliteDb& Db() { return db_; }

 private:
  bench::SqliteDb db_;
  bench::SqliteStatement select_;
};

void BM_TableLookupInt(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const TKeys& keys = Keys();
    const uint32_t count = KeyCount();
    Tables();
    const uint32_t pages = bench::IndexCachePages(count);
    const uint64_t dataBytes = uint64_t(count + 64) * kR;
    Check(dataBytes <= UINT32_MAX, "BENCH_KEYS too large for the record budget");
    EngineTable engine(static_cast<uint32_t>(dataBytes), count + 64, pages);
    SqliteTable sqlite(dataBytes + uint64_t(pages) * bench::kSqlitePageSize);
    size_t engineSum = 0, sqliteSum = 0;
    // Warm both caches: every record and every row read in their stored
    // order (the record cache keeps its items in a list sorted by number,
    // which fills in ascending order at no cost, and in random order with a
    // move of half the list per record), every key found once.
    engine.Warm();
    Check(sqlite.Db().QueryInt("SELECT sum(length(nombre)) + count(ciudad) FROM t") > 0,
          "an empty table");
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      {
        bench::ReadCounter reads;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i : keys.LookupOrder) engineSum += engine.Lookup(i);
        engineSeconds += Seconds(start);
        Check(reads.Reads() == 0, "the engine's caches did not hold the table");
      }
      {
        sqlite.Db().TakeCacheMisses();
        const auto start = std::chrono::steady_clock::now();
        sqlite.Db().Exec("BEGIN");
        for (uint32_t i : keys.LookupOrder) sqliteSum += sqlite.Lookup(i);
        sqlite.Db().Exec("COMMIT");
        sqliteSeconds += Seconds(start);
        Check(sqlite.Db().TakeCacheMisses() == 0, "SQLite's cache did not hold the table");
      }
    }
    Check(engineSum == sqliteSum, "the two sides read different names");
    const double n = count * static_cast<double>(state.iterations());
    state.counters["figure_table_lookup_int_ns__ns"] = engineSeconds * 1e9 / n;
    state.counters["figure_sqlite_table_lookup_int_ns__ns"] = sqliteSeconds * 1e9 / n;
    state.counters["ratio_table_lookup_int"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_TableLookupInt)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void DropTables() {
  for (const std::string& path : {Tables().Data, Tables().Index, Tables().Sqlite})
    bench::DropFromPageCache(path);
}

void BM_LookupCold(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const TKeys& keys = Keys();
    const ordo::TCacheSettings defaults;
    const uint32_t lookups = std::min(kColdLookups, KeyCount());
    double engineSeconds = 0, sqliteSeconds = 0, engineReads = 0, sqliteReads = 0;
    size_t engineSum = 0, sqliteSum = 0;
    for (auto _ : state) {
      {
        DropTables();
        EngineTable engine(defaults.DataBufferSize, defaults.DataBufferCount,
                           bench::kDefaultIndexCachePages);
        bench::ReadCounter reads;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t n = 0; n < lookups; ++n) engineSum += engine.Lookup(keys.LookupOrder[n]);
        engineSeconds += Seconds(start);
        engineReads += static_cast<double>(reads.Reads());
      }
      {
        DropTables();
        SqliteTable sqlite(defaults.DataBufferSize +
                           uint64_t(bench::kDefaultIndexCachePages) * bench::kSqlitePageSize);
        sqlite.Db().TakeCacheMisses();
        const auto start = std::chrono::steady_clock::now();
        sqlite.Db().Exec("BEGIN");
        for (uint32_t n = 0; n < lookups; ++n) sqliteSum += sqlite.Lookup(keys.LookupOrder[n]);
        sqlite.Db().Exec("COMMIT");
        sqliteSeconds += Seconds(start);
        sqliteReads += static_cast<double>(sqlite.Db().TakeCacheMisses());
      }
    }
    Check(engineSum == sqliteSum, "the two sides read different names");
    const double n = lookups * static_cast<double>(state.iterations());
    state.counters["figure_lookup_cold_us__us"] = engineSeconds * 1e6 / n;
    state.counters["figure_sqlite_lookup_cold_us__us"] = sqliteSeconds * 1e6 / n;
    state.counters["figure_lookup_cold_reads__reads/lookup"] = engineReads / n;
    state.counters["figure_sqlite_lookup_cold_reads__reads/lookup"] = sqliteReads / n;
  });
}
BENCHMARK(BM_LookupCold)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
