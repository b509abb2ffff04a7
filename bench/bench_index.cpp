// Index pages as a B+-tree beside SQLite doing the same work. The number of
// keys is BENCH_KEYS (1,000,000 when not set), so growth can be measured.
//
// What each side guarantees: nothing is made durable on either side (the
// engine writes its pages and header without a flush; SQLite runs in WAL
// mode with synchronous=OFF, its automatic checkpoints left on). The
// engine's index file is held exclusively for the run and its test cursor
// takes no lock; SQLite does each phase inside one transaction, so it too
// locks once per phase. Both get a page cache that holds the whole tree and
// more (the engine N pages of 4096 bytes per index, SQLite the same N pages
// as cache_size); a lookup pass that reads anything from the file on either
// side stops the case. Creating the files, the PRAGMAs, CREATE TABLE and
// preparing the statements lie outside the timed regions.
//
//  - index_insert_int_unique: random 64-bit integer keys (the key form of a
//    64-bit integer field: null flag and 8 bytes) inserted into a unique
//    index with their record numbers 1, 2, ...; each insert first searches
//    for its key, as a unique index's insert does to refuse a duplicate; the
//    dirty pages and the header written at the end. SQLite inserts each
//    (key, record number) into a table whose INTEGER PRIMARY KEY is the key
//    (which refuses a duplicate too) and commits.
//  - index_find_int: every key looked up in random order; both sides answer
//    the record number, which is checked against the one inserted.
//  - index_insert_str_unique, index_find_str: the same with random
//    20-character strings (a 20-character string field, language 0: the
//    keys compare as bytes) against a TEXT PRIMARY KEY ... WITHOUT ROWID
//    table, whose text keys compare as bytes too.
//  - index_rss_mb, sqlite_index_rss_mb (figures): the peak resident memory
//    each side adds to the process while it builds the integer index and
//    looks every key up.
//  - lookup_str_lang0_ns, lookup_str_spanish_ns (figures): nanoseconds per
//    lookup of the string keys in a language-0 index and in a Spanish index,
//    whose keys compare by the locale's collation as a cursor compares them
//    for a language other than 0. SQLite has no equivalent of that order.
//  - index_modes (figures only): the integer and string trees built in each
//    compression mode: pages written, the file size and unique inserts per
//    second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_index.h"
#include "bench/sqlite_side.h"
#include "engine/files/field_types.h"
#include "engine/storage/index_file.h"
#include "platform/os_calls.h"

namespace {

constexpr uint32_t kStringLength = 20;
constexpr uint16_t kSpanish = 0x0C0A;  // Spanish, modern sort

using bench::Check;
using bench::Folder;
using bench::KeyCount;
using bench::Seconds;

uint32_t CachePages() {
  return bench::IndexCachePages(KeyCount());
}

// The values and their keys, built once.
struct TKeySet {
  uint16_t KeySize = 0;
  std::vector<uint8_t> Keys;  // KeySize bytes per key
  std::vector<int64_t> Ints;
  std::vector<std::string> Strings;
  std::vector<uint32_t> LookupOrder;
  uint32_t Count() const { return static_cast<uint32_t>(LookupOrder.size()); }
  const uint8_t* Key(uint32_t i) const { return Keys.data() + size_t(i) * KeySize; }
};

ordo::TFieldDescriptor Field(uint8_t type, uint8_t declared) {
  ordo::TFieldDescriptor field{};
  field.FieldNumber = 1;
  field.Name.Assign("CLAVE");
  field.FieldType = type;
  field.DeclaredSize = declared;
  field.PhysicalSize = static_cast<uint8_t>(ordo::StoredSizeOfType(type, declared));
  return field;
}

const TKeySet& IntKeys() {
  static const TKeySet set = [] {
    TKeySet s;
    const uint32_t count = KeyCount();
    const ordo::TFieldDescriptor field = Field(ordo::eftLargeInt, 0);
    s.KeySize = static_cast<uint16_t>(1 + ordo::FieldKeySize(field));
    s.Ints = bench::UniqueRandomInts(count, 8);
    s.Keys.assign(size_t(count) * s.KeySize, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* key = s.Keys.data() + size_t(i) * s.KeySize;
      key[0] = 1;
      ordo::FieldValueToKey(field, &s.Ints[i], key, false, false, 0, 0);
    }
    s.LookupOrder = bench::RandomOrder(count, 9);
    return s;
  }();
  return set;
}

const TKeySet& StringKeys() {
  static const TKeySet set = [] {
    TKeySet s;
    const uint32_t count = KeyCount();
    std::mt19937_64 rng(20);
    const ordo::TFieldDescriptor field = Field(ordo::eftString, kStringLength);
    s.KeySize = static_cast<uint16_t>(1 + ordo::FieldKeySize(field));
    std::vector<std::string> values(count);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
      for (auto& v : values) {
        v.resize(kStringLength);
        for (char& c : v) c = letters[rng() % (sizeof letters - 1)];
      }
      std::vector<std::string> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) break;
    }
    s.Strings = values;
    s.Keys.assign(size_t(count) * s.KeySize, 0);
    std::vector<char> stored(kStringLength + 1);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* key = s.Keys.data() + size_t(i) * s.KeySize;
      std::fill(stored.begin(), stored.end(), 0);
      std::memcpy(stored.data(), values[i].data(), kStringLength);
      key[0] = 1;
      ordo::FieldValueToKey(field, stored.data(), key, false, false, 0, 0);
    }
    s.LookupOrder = bench::RandomOrder(count, 21);
    return s;
  }();
  return set;
}

// Counts the bytes written through the OS-call seam while it lives.
std::atomic<int64_t> gWritten{0};
ssize_t CountingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const ssize_t n = ::pwrite(fd, buffer, count, offset);
  if (n > 0) gWritten += n;
  return n;
}
class WriteCounter {
 public:
  WriteCounter() : table_(MakeTable()), scope_(table_) { gWritten = 0; }
  int64_t Bytes() const { return gWritten; }

 private:
  static platform::OsCallTable MakeTable() {
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.pwrite = &CountingPwrite;
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

struct TRun {
  double InsertSeconds = 0;
  double LookupSeconds = 0;
  int64_t PagesWritten = 0;
  uint64_t FileSize = 0;
};

// Inserts every key (record numbers 1, 2, ...) and writes the tree out;
// with lookups, then finds every key in random order.
TRun EngineRun(const TKeySet& keys, uint8_t mode, uint16_t languageId, bool lookups) {
  TRun run;
  bench::EngineIndex index(Folder().File("INDICE.IDX"), CachePages(), keys.KeySize, mode,
                           languageId);
  {
    WriteCounter writes;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < keys.Count(); ++i) index.Insert(keys.Key(i), i + 1);
    index.WriteOut();
    run.InsertSeconds = Seconds(start);
    run.PagesWritten = writes.Bytes() / ordo::kIndexPageSize - 1;  // less the header
  }
  if (lookups) {
    bench::ReadCounter reads;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i : keys.LookupOrder) Check(index.Find(keys.Key(i)) == i + 1, "a key was lost");
    run.LookupSeconds = Seconds(start);
    Check(reads.Reads() == 0, "the engine's page cache did not hold the tree");
  }
  run.FileSize = index.FileSize();
  return run;
}

TRun SqliteRun(const TKeySet& keys, bool strings) {
  TRun run;
  bench::SqliteDb db(
      Folder().File("indice.sqlite"),
      {"OFF", bench::SqliteCacheKib(uint64_t(CachePages()) * bench::kSqlitePageSize)}, true);
  db.Exec(strings ? "CREATE TABLE t(k TEXT PRIMARY KEY, r INTEGER) WITHOUT ROWID"
                  : "CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER)");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?, ?)");
  bench::SqliteStatement select(db, "SELECT r FROM t WHERE k = ?");
  auto bind = [&](bench::SqliteStatement& s, uint32_t i) {
    if (strings)
      s.BindText(1, keys.Strings[i]);
    else
      s.BindInt64(1, keys.Ints[i]);
  };
  {
    const auto start = std::chrono::steady_clock::now();
    db.Exec("BEGIN");
    for (uint32_t i = 0; i < keys.Count(); ++i) {
      bind(insert, i);
      insert.BindInt64(2, i + 1);
      insert.Run();
    }
    db.Exec("COMMIT");
    run.InsertSeconds = Seconds(start);
  }
  {
    db.TakeCacheMisses();
    const auto start = std::chrono::steady_clock::now();
    db.Exec("BEGIN");
    for (uint32_t i : keys.LookupOrder) {
      bind(select, i);
      Check(select.Step() && select.ColumnInt64(0) == int64_t(i) + 1, "a key was lost");
      select.Reset();
    }
    db.Exec("COMMIT");
    run.LookupSeconds = Seconds(start);
    Check(db.TakeCacheMisses() == 0, "SQLite's page cache did not hold the tree");
  }
  return run;
}

void IndexCase(benchmark::State& state, const TKeySet& keys, bool strings,
               const std::string& name) {
  bench::RunCase(state, [&] {
    double engineInsert = 0, engineLookup = 0, sqliteInsert = 0, sqliteLookup = 0;
    double engineMb = 0, sqliteMb = 0;
    for (auto _ : state) {
      {
        bench::PeakMemory memory;
        const TRun engine = EngineRun(keys, ordo::kcNone, 0, true);
        engineMb = std::max(engineMb, memory.AddedMb());
        engineInsert += engine.InsertSeconds;
        engineLookup += engine.LookupSeconds;
      }
      {
        bench::PeakMemory memory;
        const TRun sqlite = SqliteRun(keys, strings);
        sqliteMb = std::max(sqliteMb, memory.AddedMb());
        sqliteInsert += sqlite.InsertSeconds;
        sqliteLookup += sqlite.LookupSeconds;
      }
    }
    const double n = keys.Count() * static_cast<double>(state.iterations());
    state.counters["figure_index_insert_" + name + "_unique__keys/s"] = n / engineInsert;
    state.counters["figure_index_find_" + name + "__keys/s"] = n / engineLookup;
    state.counters["figure_sqlite_insert_" + name + "_unique__keys/s"] = n / sqliteInsert;
    state.counters["figure_sqlite_find_" + name + "__keys/s"] = n / sqliteLookup;
    state.counters["ratio_index_insert_" + name + "_unique"] = engineInsert / sqliteInsert;
    state.counters["ratio_index_find_" + name] = engineLookup / sqliteLookup;
    if (!strings) {
      state.counters["figure_index_rss_mb__MB"] = engineMb;
      state.counters["figure_sqlite_index_rss_mb__MB"] = sqliteMb;
    }
  });
}

void BM_IndexInt(benchmark::State& state) {
  IndexCase(state, IntKeys(), false, "int");
}
BENCHMARK(BM_IndexInt)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexStr(benchmark::State& state) {
  IndexCase(state, StringKeys(), true, "str");
}
BENCHMARK(BM_IndexStr)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The string keys looked up in a language-0 index and in a Spanish one.
void BM_LookupStrLanguage(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const TKeySet& keys = StringKeys();
    double lang0 = 0, spanish = 0;
    for (auto _ : state) {
      lang0 += EngineRun(keys, ordo::kcNone, 0, true).LookupSeconds;
      spanish += EngineRun(keys, ordo::kcNone, kSpanish, true).LookupSeconds;
    }
    const double n = keys.Count() * static_cast<double>(state.iterations());
    state.counters["figure_lookup_str_lang0_ns__ns"] = lang0 * 1e9 / n;
    state.counters["figure_lookup_str_spanish_ns__ns"] = spanish * 1e9 / n;
  });
}
BENCHMARK(BM_LookupStrLanguage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pages written and file size of each tree in each compression mode.
void BM_IndexModes(benchmark::State& state) {
  bench::RunCase(state, [&] {
    for (auto _ : state) {
      for (uint8_t mode = ordo::kcNone; mode <= ordo::kcBoth; ++mode) {
        for (bool strings : {false, true}) {
          const TKeySet& keys = strings ? StringKeys() : IntKeys();
          const TRun run = EngineRun(keys, mode, 0, false);
          const std::string tag = std::string(strings ? "str" : "int") + "_mode" + char('0' + mode);
          state.counters["figure_index_pages_written_" + tag + "__pages"] =
              static_cast<double>(run.PagesWritten);
          state.counters["figure_index_file_size_" + tag + "__bytes"] =
              static_cast<double>(run.FileSize);
          state.counters["figure_index_insert_unique_" + tag + "__keys/s"] =
              keys.Count() / run.InsertSeconds;
        }
      }
    }
  });
}
BENCHMARK(BM_IndexModes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
