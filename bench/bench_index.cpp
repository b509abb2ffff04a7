// Index pages as a B+-tree beside SQLite doing the same work.
//  - index_int: 1,000,000 random 8-byte integer keys (the key form of a
//    64-bit integer field: null flag and 8 bytes) inserted into a unique
//    index whose page cache holds the whole tree, the dirty pages and header
//    written at the end; then every key looked up in random order. SQLite
//    inserts the same values into an INTEGER PRIMARY KEY table in one
//    transaction and selects each one, with prepared statements.
//  - index_str: the same with 1,000,000 random 20-character strings (the
//    key form of a 20-character string field, language 0) against a
//    TEXT PRIMARY KEY ... WITHOUT ROWID table.
//  - index_modes (figures only): the integer and string trees built in each
//    compression mode: pages written, and the file size.
// Both sides get a cache large enough for the whole tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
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
#include "engine/files/field_types.h"
#include "engine/files/file_list.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/index_tree_cursor.h"
#include "platform/file_io.h"
#include "platform/os_calls.h"

namespace {

constexpr uint32_t kKeys = 1'000'000;
constexpr uint32_t kStringLength = 20;
// Index pages cached per index: far more than either tree needs.
constexpr uint32_t kCachePages = 32768;

using bench::Folder;

using bench::Seconds;

// The values and their keys, built once.
struct TKeySet {
  uint16_t KeySize = 0;
  std::vector<uint8_t> Keys;  // KeySize bytes per key
  std::vector<int64_t> Ints;
  std::vector<std::string> Strings;
  std::vector<uint32_t> LookupOrder;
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

void ShuffledOrder(TKeySet& set, std::mt19937_64& rng) {
  set.LookupOrder.resize(kKeys);
  for (uint32_t i = 0; i < kKeys; ++i) set.LookupOrder[i] = i;
  std::shuffle(set.LookupOrder.begin(), set.LookupOrder.end(), rng);
}

const TKeySet& IntKeys() {
  static const TKeySet set = [] {
    TKeySet s;
    std::mt19937_64 rng(8);
    const ordo::TFieldDescriptor field = Field(ordo::eftLargeInt, 0);
    s.KeySize = static_cast<uint16_t>(1 + ordo::FieldKeySize(field));
    std::vector<int64_t> values(kKeys);
    for (;;) {
      for (auto& v : values) v = static_cast<int64_t>(rng());
      std::vector<int64_t> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) break;
    }
    s.Ints = values;
    s.Keys.assign(size_t(kKeys) * s.KeySize, 0);
    for (uint32_t i = 0; i < kKeys; ++i) {
      uint8_t* key = s.Keys.data() + size_t(i) * s.KeySize;
      key[0] = 1;
      ordo::FieldValueToKey(field, &values[i], key, false, false, 0, 0);
    }
    ShuffledOrder(s, rng);
    return s;
  }();
  return set;
}

const TKeySet& StringKeys() {
  static const TKeySet set = [] {
    TKeySet s;
    std::mt19937_64 rng(20);
    const ordo::TFieldDescriptor field = Field(ordo::eftString, kStringLength);
    s.KeySize = static_cast<uint16_t>(1 + ordo::FieldKeySize(field));
    std::vector<std::string> values(kKeys);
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
    s.Keys.assign(size_t(kKeys) * s.KeySize, 0);
    std::vector<char> stored(kStringLength + 1);
    for (uint32_t i = 0; i < kKeys; ++i) {
      uint8_t* key = s.Keys.data() + size_t(i) * s.KeySize;
      std::fill(stored.begin(), stored.end(), 0);
      std::memcpy(stored.data(), values[i].data(), kStringLength);
      key[0] = 1;
      ordo::FieldValueToKey(field, stored.data(), key, false, false, 0, 0);
    }
    ShuffledOrder(s, rng);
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

struct TEngineRun {
  double InsertSeconds = 0;
  double LookupSeconds = 0;
  int64_t PagesWritten = 0;
  uint64_t FileSize = 0;
  uint32_t Misses = 0;
};

// Builds a unique index of the keys in the given compression mode; with
// lookups, then finds every key in random order.
TEngineRun EngineRun(const TKeySet& keys, uint8_t mode, bool lookups) {
  TEngineRun run;
  const std::string path = Folder().File("INDICE.IDX");
  ordo::test::TFakeIndexTable table;
  table.Settings.IndexBufferSize = kCachePages * ordo::kIndexBufferBytesPerPage;
  table.PrivateDir = Folder().File("");
  {
    ordo::TIndexFile file(&table);
    file.FileName = path;
    file.Exclusive = true;
    file.CreateFile();
    ordo::TIndexDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.KeySize = keys.KeySize;
    d.Unique = 1;
    d.KeyCompression = mode;
    d.FieldCount = 1;
    d.FieldNumbers[0] = 1;
    file.SetIndexDescriptor(0, d);
    ordo::test::TTreeTestCursor cursor(file, 0);
    {
      WriteCounter writes;
      auto start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kKeys; ++i) cursor.InsertKey(keys.Key(i), i + 1);
      file.WriteDirtyPages(false);
      file.WriteHeader(false);
      run.InsertSeconds = Seconds(start);
      run.PagesWritten = writes.Bytes() / ordo::kIndexPageSize - 1;  // less the header
    }
    if (lookups) {
      auto start = std::chrono::steady_clock::now();
      for (uint32_t i : keys.LookupOrder) {
        uint32_t pointer = 0, before = 0;
        if (!cursor.FindKey(keys.Key(i), pointer, before) || pointer != i + 1) ++run.Misses;
      }
      run.LookupSeconds = Seconds(start);
    }
    file.Close();
  }
  run.FileSize = std::filesystem::file_size(path);
  ordo::FileRegistry().DeleteFile(path, false);
  return run;
}

struct TSqliteRun {
  double InsertSeconds = 0;
  double LookupSeconds = 0;
  uint32_t Misses = 0;
};

TSqliteRun SqliteRun(const TKeySet& keys, bool strings) {
  TSqliteRun run;
  const std::string path = Folder().File("indice.sqlite");
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               strings ? "CREATE TABLE t(k TEXT PRIMARY KEY) WITHOUT ROWID"
                       : "CREATE TABLE t(k INTEGER PRIMARY KEY)",
               nullptr, nullptr, nullptr);
  auto bind = [&](sqlite3_stmt* s, uint32_t i) {
    if (strings)
      sqlite3_bind_text(s, 1, keys.Strings[i].data(), static_cast<int>(kStringLength),
                        SQLITE_STATIC);
    else
      sqlite3_bind_int64(s, 1, keys.Ints[i]);
  };
  {
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &insert, nullptr);
    for (uint32_t i = 0; i < kKeys; ++i) {
      bind(insert, i);
      if (sqlite3_step(insert) != SQLITE_DONE) ++run.Misses;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    run.InsertSeconds = Seconds(start);
  }
  {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT k FROM t WHERE k = ?", -1, &select, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i : keys.LookupOrder) {
      bind(select, i);
      if (sqlite3_step(select) != SQLITE_ROW) ++run.Misses;
      sqlite3_reset(select);
    }
    run.LookupSeconds = Seconds(start);
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return run;
}

void IndexCase(benchmark::State& state, const TKeySet& keys, bool strings,
               const std::string& name) {
  double engineInsert = 0, engineLookup = 0, sqliteInsert = 0, sqliteLookup = 0;
  for (auto _ : state) {
    const TEngineRun engine = EngineRun(keys, ordo::kcNone, true);
    const TSqliteRun sqlite = SqliteRun(keys, strings);
    if (engine.Misses != 0 || sqlite.Misses != 0) {
      state.SkipWithError("a key was not found again");
      return;
    }
    engineInsert += engine.InsertSeconds;
    engineLookup += engine.LookupSeconds;
    sqliteInsert += sqlite.InsertSeconds;
    sqliteLookup += sqlite.LookupSeconds;
  }
  const double n = kKeys * static_cast<double>(state.iterations());
  state.counters["figure_index_insert_" + name + "__keys/s"] = n / engineInsert;
  state.counters["figure_index_lookup_" + name + "__keys/s"] = n / engineLookup;
  state.counters["figure_sqlite_insert_" + name + "__keys/s"] = n / sqliteInsert;
  state.counters["figure_sqlite_lookup_" + name + "__keys/s"] = n / sqliteLookup;
  state.counters["ratio_index_insert_" + name] = engineInsert / sqliteInsert;
  state.counters["ratio_index_lookup_" + name] = engineLookup / sqliteLookup;
}

void BM_IndexInt(benchmark::State& state) {
  IndexCase(state, IntKeys(), false, "int");
}
BENCHMARK(BM_IndexInt)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexStr(benchmark::State& state) {
  IndexCase(state, StringKeys(), true, "str");
}
BENCHMARK(BM_IndexStr)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pages written and file size of each tree in each compression mode.
void BM_IndexModes(benchmark::State& state) {
  for (auto _ : state) {
    for (uint8_t mode = ordo::kcNone; mode <= ordo::kcBoth; ++mode) {
      for (bool strings : {false, true}) {
        const TEngineRun run = EngineRun(strings ? StringKeys() : IntKeys(), mode, false);
        const std::string tag = std::string(strings ? "str" : "int") + "_mode" + char('0' + mode);
        state.counters["figure_index_pages_written_" + tag + "__pages"] =
            static_cast<double>(run.PagesWritten);
        state.counters["figure_index_file_size_" + tag + "__bytes"] =
            static_cast<double>(run.FileSize);
        state.counters["figure_index_insert_" + tag + "__keys/s"] = kKeys / run.InsertSeconds;
      }
    }
  }
}
BENCHMARK(BM_IndexModes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
