// Record changes through the cursor beside SQLite doing the same work on a
// table of ID (auto-increment primary key), A integer, B string 20, C
// integer (each with a secondary index), D integer and E float; SQLite's
// table t(id INTEGER PRIMARY KEY, a, b, c, d, e) with indexes on a, b and c,
// created before the rows go in. Both sides have the same cache budget: the
// engine's record budget and one page budget per index ("Sys Deleted"
// among them), SQLite's cache_size their sum (WAL, synchronous=OFF,
// prepared statements). Rows are compared between the sides after each
// case.
// The first four cases work on the table held exclusively, its closing
// flush (CloseCursor) inside the timed region, with SQLite running each
// case in one transaction, its COMMIT timed:
//  - append_indexed: BENCH_KEYS records (1,000,000 by default) appended
//    (InitRecord, PutField, AppendRecord) vs INSERT.
//  - modify_nonkey: 100,000 random records' D changed (SetToBookmark,
//    GetCurrentRecord, PutField, ModifyRecord) vs UPDATE t SET d=? WHERE
//    id=?. An untimed second pass changes the same records' D again on
//    both sides while counting the engine's writes to the index file, its
//    closing flush included: figure modify_nonkey_index_pages_written (0: a
//    modify that changes no key touches no index page).
//  - modify_key: 100,000 random records' A changed to a new value vs UPDATE
//    t SET a=? WHERE id=?; its untimed second pass gives figure
//    modify_key_index_pages_written.
//  - delete_random: 100,000 random records deleted (DeleteRecord) vs DELETE
//    FROM t WHERE id=?.
// The last two work on the table opened shared, as the program opens its
// tables: every post takes the table's write lock and writes its changes
// out (never synced), beside SQLite's autocommit statements:
//  - modify_shared: 100,000 random records changed, the even ones' D (no
//    key changes) and the odd ones' A (a key change), vs the same UPDATEs.
//  - delete_shared: 100,000 random records deleted vs DELETE.
// The delete and shared cases also give the engine's calls on the index file
// per change, counted through the OS-call seam in the timed pass (closing
// flush included): figures <case>_index_writes_per_post (page runs and
// header written) and <case>_index_reads_per_post (pages and the 4-byte
// change counter read).
// The cases run in that order on the same two tables (BENCH_KEYS scales
// them; the changes are at most half the records).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/table_layout.h"
#include "platform/os_calls.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TTableLayout;

constexpr uint32_t kChanges = 100'000;
// Field numbers.
constexpr uint16_t kA = 2, kB = 3, kC = 4, kD = 5, kE = 6;
// The session's default budgets: records, and pages per index.
constexpr uint32_t kRecordBudget = ordo::TCacheSettings{}.DataBufferSize;
constexpr uint32_t kIndexBudget = ordo::TCacheSettings{}.IndexBufferSize;
// Indexes the engine keeps: the primary, three secondaries and "Sys Deleted".
constexpr uint32_t kKeptIndexes = 5;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"A", ordo::eftInteger},
                   {"B", ordo::eftString, 20},
                   {"C", ordo::eftInteger},
                   {"D", ordo::eftInteger},
                   {"E", ordo::eftFloat}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorA", {kA}}, {"PorB", {kB}}, {"PorC", {kC}}};
  return layout;
}

// The row of record i (1-based): A a random permutation, B from it, C few
// distinct values.
struct Row {
  int32_t A;
  std::string B;
  int32_t C;
  int32_t D;
  double E;
};

TDataDirectory& Directory() {
  static TDataDirectory* directory = [] {
    ordo::StartEngine();
    return &ordo::GetCurrentSession()->OpenDataDirectory("Datos", Folder().Path());
  }();
  return *directory;
}

bench::SqliteSettings SqliteBudget() {
  return {"OFF",
          bench::SqliteCacheKib(uint64_t(kRecordBudget) + uint64_t(kIndexBudget) * kKeptIndexes)};
}

// Counts pwrite and pread calls on one file through the OS-call seam while
// it lives. Each descriptor's name is looked up once (and forgotten when it
// is closed), so the count costs the timed calls next to nothing.
class WriteCounter {
 public:
  explicit WriteCounter(std::string suffix) : table_(MakeTable()), scope_(table_) {
    Suffix() = std::move(suffix);
    Matches().clear();
    Count() = 0;
    ReadCount() = 0;
  }
  int64_t Writes() const { return Count(); }
  int64_t Reads() const { return ReadCount(); }

 private:
  static std::atomic<int64_t>& Count() {
    static std::atomic<int64_t> writes{0};
    return writes;
  }
  static std::atomic<int64_t>& ReadCount() {
    static std::atomic<int64_t> reads{0};
    return reads;
  }
  static std::string& Suffix() {
    static std::string suffix;
    return suffix;
  }
  // Whether each descriptor seen names a file ending in the suffix.
  static std::unordered_map<int, bool>& Matches() {
    static std::unordered_map<int, bool> matches;
    return matches;
  }
  static bool Matching(int fd) {
    const auto found = Matches().find(fd);
    if (found != Matches().end()) return found->second;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    bool matching = false;
    if (length > 0) {
      const std::string name(path, static_cast<size_t>(length));
      matching = name.size() >= Suffix().size() &&
                 name.compare(name.size() - Suffix().size(), Suffix().size(), Suffix()) == 0;
    }
    Matches().emplace(fd, matching);
    return matching;
  }
  static ssize_t CountingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (Matching(fd)) ++Count();
    return ::pwrite(fd, buffer, count, offset);
  }
  static ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    if (Matching(fd)) ++ReadCount();
    return ::pread(fd, buffer, count, offset);
  }
  static int ForgettingClose(int fd) {
    Matches().erase(fd);
    return ::close(fd);
  }
  static platform::OsCallTable MakeTable() {
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.pwrite = &CountingPwrite;
    table.pread = &CountingPread;
    table.close = &ForgettingClose;
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

class Tables {
 public:
  Tables() : Count(bench::KeyCount()) {
    const std::vector<uint32_t> order = bench::RandomOrder(Count, 42);
    std::mt19937 random(3);
    Rows.reserve(Count);
    for (uint32_t i = 0; i < Count; ++i) {
      const int32_t a = int32_t(order[i]) + 1;
      Rows.push_back({a, "b" + std::to_string(uint32_t(a) * 2654435761u % 1000003u),
                      int32_t(random() % 1000), int32_t(i), i * 0.5});
    }
    TDataTable* table = nullptr;
    if (Directory().CreateTable("CAMBIOS", Layout().Definition(), false, false, table) != 0)
      throw std::runtime_error("cannot create CAMBIOS");
    if (Directory().CloseTable(table, {.DiscardTemporary = true}) != 0)
      throw std::runtime_error("cannot close CAMBIOS");
    bench::SqliteDb db(Folder().File("cambios.sqlite"), SqliteBudget(), true);
    db.Exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c INTEGER, d INTEGER, e REAL)");
    db.Exec("CREATE INDEX ta ON t(a)");
    db.Exec("CREATE INDEX tb ON t(b)");
    db.Exec("CREATE INDEX tc ON t(c)");
  }
  uint32_t Count;
  std::vector<Row> Rows;
  // Records deleted so far (by id), kept out of the later cases' picks.
  std::vector<bool> Deleted;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

std::unique_ptr<TDataCursor> OpenExclusive() {
  auto cursor = std::make_unique<TDataCursor>(Directory());
  cursor->SetTableName("CAMBIOS");
  cursor->SetPhysicalOrder(true);
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  return cursor;
}

// The table opened shared: each post is written out under the write lock.
std::unique_ptr<TDataCursor> OpenShared() {
  auto cursor = std::make_unique<TDataCursor>(Directory());
  cursor->SetTableName("CAMBIOS");
  cursor->SetPhysicalOrder(true);
  cursor->SetExclusive(false);
  cursor->OpenCursor();
  return cursor;
}

std::unique_ptr<bench::SqliteDb> OpenSqlite() {
  return std::make_unique<bench::SqliteDb>(Folder().File("cambios.sqlite"), SqliteBudget(), false);
}

// A digest of every row both sides hold: id, a, b, c and d.
uint64_t Mix(uint64_t h, uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}

uint64_t EngineDigest() {
  auto cursor = OpenExclusive();
  std::vector<uint8_t> record(cursor->GetRecordSize());
  uint64_t h = 14695981039346656037ull;
  bool blank = false;
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t a = 0, c = 0, d = 0;
    char b[21] = {};
    cursor->GetField(kA, record.data(), &a, 4, blank);
    cursor->GetField(kB, record.data(), b, 20, blank);
    cursor->GetField(kC, record.data(), &c, 4, blank);
    cursor->GetField(kD, record.data(), &d, 4, blank);
    h = Mix(h, TDataCursor::GetRecordID(record.data()));
    h = Mix(h, uint32_t(a));
    h = Mix(h, std::hash<std::string>()(b));
    h = Mix(h, uint32_t(c));
    h = Mix(h, uint32_t(d));
  }
  return h;
}

uint64_t SqliteDigest() {
  auto db = OpenSqlite();
  bench::SqliteStatement select(*db, "SELECT id, a, b, c, d FROM t ORDER BY id");
  uint64_t h = 14695981039346656037ull;
  while (select.Step()) {
    h = Mix(h, uint64_t(select.ColumnInt64(0)));
    h = Mix(h, uint32_t(select.ColumnInt64(1)));
    h = Mix(h, std::hash<std::string>()(std::string(select.ColumnText(2))));
    h = Mix(h, uint32_t(select.ColumnInt64(3)));
    h = Mix(h, uint32_t(select.ColumnInt64(4)));
  }
  return h;
}

// kChanges distinct random ids of records not deleted.
std::vector<uint32_t> RandomIds(uint64_t seed) {
  Tables& tables = TheTables();
  std::vector<uint32_t> ids;
  for (uint32_t i : bench::RandomOrder(tables.Count, seed)) {
    if (ids.size() == std::min(kChanges, tables.Count / 2)) break;
    if (!tables.Deleted.empty() && tables.Deleted[i]) continue;
    ids.push_back(i + 1);
  }
  return ids;
}

// The engine's cursor on the record of that id (its physical number: the
// table is appended in order and no slot is reused before the deletes).
void GoTo(TDataCursor& cursor, uint32_t id, std::vector<uint8_t>& record) {
  Check(cursor.SetToBookmark(&id, false, false), "the engine finds the record");
  Check(cursor.GetCurrentRecord(record.data()) == 0, "the engine reads the record");
}

// The engine's write and read calls on the index file per change (page
// runs and header written, pages read), its closing flush included:
// figures <name>_index_writes_per_post and _index_reads_per_post.
void IndexCallsPerPost(benchmark::State& state, const char* name, int64_t writes, int64_t reads,
                       int64_t posts) {
  const double n = posts > 0 ? double(posts) : 1.0;
  state.counters[std::string("figure_") + name + "_index_writes_per_post"] = double(writes) / n;
  state.counters[std::string("figure_") + name + "_index_reads_per_post"] = double(reads) / n;
}

void Report(benchmark::State& state, const char* name, double engineSeconds, double sqliteSeconds) {
  Check(EngineDigest() == SqliteDigest(), "both sides hold the same rows");
  state.counters["engine_ms"] = engineSeconds * 1e3;
  state.counters["sqlite_ms"] = sqliteSeconds * 1e3;
  state.counters[std::string("ratio_") + name] = engineSeconds / sqliteSeconds;
}

void BM_AppendIndexed(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto cursor = OpenExclusive();
      std::vector<uint8_t> record(cursor->GetRecordSize());
      auto start = std::chrono::steady_clock::now();
      for (const Row& row : tables.Rows) {
        cursor->InitRecord(record.data());
        cursor->PutField(kA, record.data(), &row.A, 4);
        cursor->PutField(kB, record.data(), row.B.data(), uint32_t(row.B.size()));
        cursor->PutField(kC, record.data(), &row.C, 4);
        cursor->PutField(kD, record.data(), &row.D, 4);
        cursor->PutField(kE, record.data(), &row.E, 8);
        cursor->AppendRecord(record.data(), false);
      }
      cursor->CloseCursor();
      engineSeconds += Seconds(start);

      auto db = OpenSqlite();
      bench::SqliteStatement insert(*db, "INSERT INTO t VALUES(NULL,?,?,?,?,?)");
      start = std::chrono::steady_clock::now();
      db->Exec("BEGIN");
      for (const Row& row : tables.Rows) {
        insert.BindInt64(1, row.A);
        insert.BindText(2, row.B);
        insert.BindInt64(3, row.C);
        insert.BindInt64(4, row.D);
        insert.BindDouble(5, row.E);
        insert.Run();
      }
      db->Exec("COMMIT");
      sqliteSeconds += Seconds(start);
    }
    tables.Deleted.assign(tables.Count, false);
    Report(state, "append_indexed", engineSeconds, sqliteSeconds);
  });
}

// One pass of changes to field (D or A) of the records ids, the record of
// ids[i] set to value(i, ids[i]): the engine's through a cursor holding the
// table exclusively (its close included), SQLite's in one transaction. The
// seconds of each side are added to engineSeconds and sqliteSeconds.
template <class Value>
void ModifyPass(uint16_t field, const char* column, const std::vector<uint32_t>& ids,
                Value value, double& engineSeconds, double& sqliteSeconds) {
  {
    auto cursor = OpenExclusive();
    std::vector<uint8_t> record(cursor->GetRecordSize());
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < ids.size(); ++i) {
      GoTo(*cursor, ids[i], record);
      const int32_t v = value(i, ids[i]);
      cursor->PutField(field, record.data(), &v, 4);
      cursor->ModifyRecord(record.data(), true, false);
    }
    cursor->CloseCursor();
    engineSeconds += Seconds(start);
  }
  auto db = OpenSqlite();
  bench::SqliteStatement update(*db,
                                (std::string("UPDATE t SET ") + column + "=? WHERE id=?").c_str());
  auto start = std::chrono::steady_clock::now();
  db->Exec("BEGIN");
  for (uint32_t i = 0; i < ids.size(); ++i) {
    update.BindInt64(1, value(i, ids[i]));
    update.BindInt64(2, ids[i]);
    update.Run();
  }
  db->Exec("COMMIT");
  sqliteSeconds += Seconds(start);
}

// One modify case: field (D or A) of kChanges random records set to
// value(pass, i, id), timed in pass 0; pass 1 changes them again untimed,
// counting the engine's writes to the index file into the figure
// "figure_<name>_index_pages_written__pages".
template <class Value>
void Modify(benchmark::State& state, uint16_t field, const char* column, const char* name,
            uint64_t seed, Value value) {
  Tables& tables = TheTables();
  Check(!tables.Deleted.empty(), "the append case ran first");
  const std::vector<uint32_t> ids = RandomIds(seed);
  double engineSeconds = 0;
  double sqliteSeconds = 0;
  int64_t indexWrites = 0;
  for (auto _ : state) {
    ModifyPass(field, column, ids, [&](uint32_t i, uint32_t id) { return value(0, i, id); },
               engineSeconds, sqliteSeconds);
    state.PauseTiming();
    double unused = 0;
    WriteCounter writes(".IDX");
    ModifyPass(field, column, ids, [&](uint32_t i, uint32_t id) { return value(1, i, id); },
               unused, unused);
    indexWrites += writes.Writes();
    state.ResumeTiming();
  }
  state.counters[std::string("figure_") + name + "_index_pages_written__pages"] =
      double(indexWrites);
  Report(state, name, engineSeconds, sqliteSeconds);
}

void BM_ModifyNonKey(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Modify(state, kD, "d", "modify_nonkey", 5, [](int pass, uint32_t i, uint32_t id) {
      return int32_t(id) * 3 + int32_t(i % 7) + pass;
    });
  });
}

void BM_ModifyKey(benchmark::State& state) {
  bench::RunCase(state, [&] {
    // Values no record holds yet, distinct within and between the passes.
    const int32_t above = int32_t(TheTables().Count) + 1;
    Modify(state, kA, "a", "modify_key", 6, [above](int pass, uint32_t i, uint32_t) {
      return above + int32_t(pass * kChanges + i);
    });
  });
}

// kChanges random records deleted: the engine's through a cursor holding
// the table exclusively (its closing flush timed) or, shared, each delete a
// post written out; SQLite's in one transaction or, shared, each DELETE in
// autocommit.
void Delete(benchmark::State& state, bool shared, uint64_t seed, const char* name) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Check(!tables.Deleted.empty(), "the append case ran first");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    int64_t indexWrites = 0, indexReads = 0, posts = 0;
    for (auto _ : state) {
      const std::vector<uint32_t> ids = RandomIds(seed + tables.Count);
      {
        auto cursor = shared ? OpenShared() : OpenExclusive();
        std::vector<uint8_t> record(cursor->GetRecordSize());
        WriteCounter io(".IDX");
        auto start = std::chrono::steady_clock::now();
        for (uint32_t id : ids) {
          GoTo(*cursor, id, record);
          cursor->DeleteRecord(record.data(), false);
        }
        cursor->CloseCursor();
        engineSeconds += Seconds(start);
        indexWrites += io.Writes();
        indexReads += io.Reads();
        posts += int64_t(ids.size());
      }
      auto db = OpenSqlite();
      bench::SqliteStatement remove(*db, "DELETE FROM t WHERE id=?");
      auto start = std::chrono::steady_clock::now();
      if (!shared) db->Exec("BEGIN");
      for (uint32_t id : ids) {
        remove.BindInt64(1, id);
        remove.Run();
      }
      if (!shared) db->Exec("COMMIT");
      sqliteSeconds += Seconds(start);
      for (uint32_t id : ids) tables.Deleted[id - 1] = true;
    }
    IndexCallsPerPost(state, name, indexWrites, indexReads, posts);
    Report(state, name, engineSeconds, sqliteSeconds);
  });
}

void BM_DeleteRandom(benchmark::State& state) {
  Delete(state, false, 8, "delete_random");
}

void BM_ModifyShared(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Check(!tables.Deleted.empty(), "the append case ran first");
    const std::vector<uint32_t> ids = RandomIds(9);
    // The odd changes set A to values no record holds (above every value the
    // key cases gave).
    const int32_t above = int32_t(3 * tables.Count);
    const auto change = [above](uint32_t i, uint32_t id, uint16_t& field) {
      field = i % 2 == 0 ? kD : kA;
      return i % 2 == 0 ? int32_t(id) * 5 + int32_t(i % 11) : above + int32_t(i);
    };
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    int64_t indexWrites = 0, indexReads = 0, posts = 0;
    for (auto _ : state) {
      {
        auto cursor = OpenShared();
        std::vector<uint8_t> record(cursor->GetRecordSize());
        WriteCounter io(".IDX");
        auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < ids.size(); ++i) {
          GoTo(*cursor, ids[i], record);
          uint16_t field = 0;
          const int32_t v = change(i, ids[i], field);
          cursor->PutField(field, record.data(), &v, 4);
          cursor->ModifyRecord(record.data(), true, false);
        }
        cursor->CloseCursor();
        engineSeconds += Seconds(start);
        indexWrites += io.Writes();
        indexReads += io.Reads();
        posts += int64_t(ids.size());
      }
      auto db = OpenSqlite();
      bench::SqliteStatement setD(*db, "UPDATE t SET d=? WHERE id=?");
      bench::SqliteStatement setA(*db, "UPDATE t SET a=? WHERE id=?");
      auto start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < ids.size(); ++i) {
        uint16_t field = 0;
        const int32_t v = change(i, ids[i], field);
        bench::SqliteStatement& update = field == kD ? setD : setA;
        update.BindInt64(1, v);
        update.BindInt64(2, ids[i]);
        update.Run();
      }
      sqliteSeconds += Seconds(start);
    }
    IndexCallsPerPost(state, "modify_shared", indexWrites, indexReads, posts);
    Report(state, "modify_shared", engineSeconds, sqliteSeconds);
  });
}

void BM_DeleteShared(benchmark::State& state) {
  Delete(state, true, 10, "delete_shared");
}

BENCHMARK(BM_AppendIndexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModifyNonKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModifyKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteRandom)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModifyShared)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteShared)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
