// The open table's locking and change detection, and appends written out as
// a shared table writes them, beside SQLite.
//  - read_changes: 100,000 reads of cached records (the table's 100 records
//    fit the record cache) framed as a cursor frames them, while another
//    process appends one record every 1,000 reads. Strict change detection
//    takes the short read lock and checks the headers around every read;
//    relaxed reads do that only when a record has to come from disk.
//    Figures per read: lock calls (byte-range lock and unlock calls) and
//    header reads (reads at offset 0 of the table's files).
//  - append_shared: 100,000 appends of 102-byte records with one secondary
//    index through a shared cursor's AppendRecord (each under the table
//    write lock with the new record locked, and written out: records,
//    pages, headers, before the write lock goes), beside SQLite autocommit
//    INSERTs (prepared, WAL, synchronous=OFF) into
//    a table with the same index. Nothing is durable on either side (no
//    flush; synchronous=OFF); each side writes out per append. Both get the
//    engine's default budget (a 16 KB record cache and 2 index pages per
//    index, 40 KB in all; SQLite's cache_size the same). Creating, opening
//    and closing the tables, the PRAGMAs and preparing the statement lie
//    outside the timed region, as does making the rows' values; each
//    append's record id or row id is checked, and afterwards both sides'
//    row counts and 64 sample rows.
//  - append_transaction: the same appends through the shared cursor inside
//    one transaction of the directory (StartTransaction, the appends,
//    CommitTransaction writing them out) beside SQLite's inserts between
//    BEGIN and COMMIT; both commits timed.
//  - append_exclusive: the same appends into a table opened exclusively (no
//    locks; caches written at close, which is timed): records/s.
//  - append_forceflush: shared appends with the session's ForceBufferFlush,
//    each written file flushed to the device: records/s over 2,000 appends
//    (a device flush costs milliseconds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/storage/index_page.h"
#include "engine/storage/page_cache.h"
#include "engine/storage/storage_hooks.h"
#include "platform/os_calls.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::Folder;
using bench::Seconds;
using ordo::TDataDirectory;
using ordo::TDataSession;
using ordo::TDataTable;
using ordo::test::TRecordValues;
using ordo::test::TRecordWriter;
using ordo::test::TTableLayout;

constexpr uint32_t kReads = 100'000;
constexpr uint32_t kReadRecords = 100;
constexpr uint32_t kAppendEvery = 1'000;
constexpr uint32_t kAppends = 100'000;
constexpr uint32_t kFlushedAppends = 2'000;
// Rows compared between the two sides after the appends.
constexpr uint32_t kSamples = 64;
// The engine's default budget for the table of the appends: the record
// cache and the index pages of its three indexes (primary, PorNombre and
// "Sys Deleted").
constexpr uint64_t kDefaultCacheBytes =
    ordo::TCacheSettings{}.DataBufferSize +
    3ull * (ordo::TCacheSettings{}.IndexBufferSize / ordo::kIndexBufferBytesPerPage) *
        ordo::kIndexPageSize;

// ID (auto-increment primary key), NOMBRE string 40 (secondary index),
// CIUDAD string 30, IMPORTE float, FECHA date, CANTIDAD integer: R = 102.
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"NOMBRE", ordo::eftString, 40},
                   {"CIUDAD", ordo::eftString, 30},
                   {"IMPORTE", ordo::eftFloat},
                   {"FECHA", ordo::eftDate},
                   {"CANTIDAD", ordo::eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

TRecordValues RowOf(uint32_t i) {
  return {std::monostate(),
          "Cliente numero " + std::to_string(i) + " de la lista",
          "Ciudad " + std::to_string(i % 97),
          (i % 10000) * 1.25,
          int64_t{730000 + i % 3650},
          int64_t{i % 1000}};
}

// Counts byte-range lock calls and header reads through the OS-call seam.
class CallCounter {
 public:
  CallCounter() : table_(MakeTable()), scope_(table_) {
    Locks() = 0;
    HeaderReads() = 0;
  }
  int64_t LockCalls() const { return Locks(); }
  int64_t HeaderReadCalls() const { return HeaderReads(); }

 private:
  static std::atomic<int64_t>& Locks() {
    static std::atomic<int64_t> n{0};
    return n;
  }
  static std::atomic<int64_t>& HeaderReads() {
    static std::atomic<int64_t> n{0};
    return n;
  }
  static int CountingLock(int fd, int command, struct flock* lock) {
    ++Locks();
    return platform::DefaultOsCalls().fcntl_lock(fd, command, lock);
  }
  static ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    if (offset == 0) ++HeaderReads();
    return platform::DefaultOsCalls().pread(fd, buffer, count, offset);
  }
  static platform::OsCallTable MakeTable() {
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.fcntl_lock = &CountingLock;
    table.pread = &CountingPread;
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

// The engine started once for the run, and a directory on the run's folder.
TDataTable& Open(const std::string& name, bool exclusive) {
  TDataTable* table = nullptr;
  if (EngineDirectory().OpenTable(name, {.Exclusive = exclusive}, table) != 0) {
    throw std::runtime_error("cannot open " + name);
  }
  return *table;
}

void Close(TDataTable& table) {
  EngineDirectory().CloseTable(&table, {.DiscardTemporary = true});
}

// A fresh table of the benchmark's layout (no handle left open).
void Create(const std::string& name) {
  if (EngineDirectory().TableExists(name, false)) EngineDirectory().DeleteTable(name, false);
  TDataTable* table = nullptr;
  if (EngineDirectory().CreateTable(name, Layout().Definition(), false, false, table) != 0) {
    throw std::runtime_error("cannot create " + name);
  }
  Close(*table);
}

// Another process appending to a table when asked, with a session of its
// own. Forked while this process has no table open.
class Appender {
 public:
  explicit Appender(const std::string& table) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      Run(table, down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    Ask('r');
  }
  ~Appender() {
    Ask('q');
    close(toChild_);
    close(fromChild_);
    waitpid(pid_, nullptr, 0);
  }
  void Append() { Ask('a'); }

 private:
  void Ask(char command) {
    char reply = 0;
    if (write(toChild_, &command, 1) != 1 || read(fromChild_, &reply, 1) != 1 || reply != 'k') {
      throw std::runtime_error("appender lost");
    }
  }
  [[noreturn]] static void Run(const std::string& name, int in, int out) {
    try {
      TDataSession session;
      TDataTable* table = nullptr;
      session.OpenDataDirectory("Datos", Folder().Path()).OpenTable(name, {}, table);
      TRecordWriter writer(*table);
      uint32_t i = 1'000'000;
      char command = 0;
      while (read(in, &command, 1) == 1 && command != 'q') {
        if (command == 'a') writer.Append(RowOf(++i));
        const char ok = 'k';
        if (write(out, &ok, 1) != 1) break;
      }
      const char ok = 'k';
      if (write(out, &ok, 1) != 1) _exit(1);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// A cursor's hooks for the reads: a miss takes the table's short read lock.
class ReadHooks : public ordo::TCursorHooks {
 public:
  explicit ReadHooks(TDataTable& table) : table_(table) {}
  bool ReadLockTable() override { return table_.ReadLockTable(); }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }

 private:
  TDataTable& table_;
};

void ReadWhileAnotherAppends(benchmark::State& state, bool strict) {
  const std::string name = strict ? "STRICT" : "RELAXED";
  const char* lockFigure =
      strict ? "figure_lock_calls_strict__calls/read" : "figure_lock_calls_relaxed__calls/read";
  const char* headerFigure =
      strict ? "figure_header_reads_strict__reads/read" : "figure_header_reads_relaxed__reads/read";
  double lockCalls = 0, headerReads = 0, seconds = 0;
  for (auto _ : state) {
    Create(name);
    {
      TDataTable& table = Open(name, false);
      TRecordWriter writer(table);
      for (uint32_t i = 1; i <= kReadRecords; ++i) writer.Append(RowOf(i));
      Close(table);
    }
    Appender appender(name);
    TDataSession& session = EngineDirectory().GetSession();
    session.SetStrictChangeDetection(strict);
    TDataTable& table = Open(name, false);
    ReadHooks hooks(table);
    double sum = 0;
    CallCounter counter;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kReads; ++i) {
      if (i % kAppendEvery == kAppendEvery - 1) appender.Append();
      if (strict) table.ReadLockTable();
      ordo::TRecord* record = nullptr;
      while (!table.GetRecordBuffer(&hooks, i % kReadRecords + 1, record,
                                    {.Forward = true, .ReadAhead = true})) {
      }
      sum += record->GetBuffer()[10];
      table.UnpinRecord(record);
      table.ReadUnlockTable();
    }
    seconds += Seconds(start);
    lockCalls += static_cast<double>(counter.LockCalls());
    headerReads += static_cast<double>(counter.HeaderReadCalls());
    benchmark::DoNotOptimize(sum);
    Close(table);
    session.SetStrictChangeDetection(false);
  }
  const double reads = kReads * static_cast<double>(state.iterations());
  state.counters[lockFigure] = lockCalls / reads;
  state.counters[headerFigure] = headerReads / reads;
  state.counters[strict ? "figure_read_strict_ns__ns/read" : "figure_read_relaxed_ns__ns/read"] =
      seconds * 1e9 / reads;
}

void BM_ReadChangesStrict(benchmark::State& state) {
  ReadWhileAnotherAppends(state, true);
}
BENCHMARK(BM_ReadChangesStrict)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadChangesRelaxed(benchmark::State& state) {
  ReadWhileAnotherAppends(state, false);
}
BENCHMARK(BM_ReadChangesRelaxed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends through a cursor's AppendRecord, as a program's posts make them:
// on a shared table each takes the write lock, locks the new record and
// writes records, pages and headers out before the lock goes; an exclusive
// table keeps them in its caches. The record images (InitRecord and the
// row's values) are made before the clock starts. Creating and opening the
// table lie outside the time; closing it is timed only with timeClose (an
// exclusive table writes its caches out there, the work a shared table does
// at each post). With inTransaction the appends run inside a transaction of
// the directory, its commit (which writes them out) timed. Each append must
// answer the next record id.
double EngineAppends(const std::string& name, bool exclusive, uint32_t count, bool timeClose,
                     bool inTransaction = false) {
  Create(name);
  ordo::TDataCursor cursor(EngineDirectory());
  cursor.SetTableName(name);
  cursor.SetPhysicalOrder(true);
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor();
  const size_t size = cursor.GetRecordSize();
  std::vector<uint8_t> images(size * count);
  for (uint32_t i = 1; i <= count; ++i) {
    uint8_t* image = &images[size * (i - 1)];
    cursor.InitRecord(image);
    ordo::test::PutValues(*cursor.GetTable(), image, RowOf(i));
  }
  std::vector<uint8_t> record(size);
  const auto start = std::chrono::steady_clock::now();
  if (inTransaction) EngineDirectory().StartTransaction();
  for (uint32_t i = 1; i <= count; ++i) {
    std::memcpy(record.data(), &images[size * (i - 1)], size);
    cursor.AppendRecord(record.data(), false);
    Check(ordo::TDataCursor::GetRecordID(record.data()) == i,
          "an append did not take the next record id");
  }
  if (inTransaction) EngineDirectory().CommitTransaction();
  double seconds = Seconds(start);
  const auto closing = std::chrono::steady_clock::now();
  cursor.CloseCursor();
  if (timeClose) seconds += Seconds(closing);
  return seconds;
}

const char* kAppendSqlite = "append_shared.sqlite";

// SQLite's inserts into a new table with the same index, each in
// autocommit or (inTransaction) all in one transaction, its COMMIT timed;
// the seconds of the inserts (the rows' values made before, opening, the
// PRAGMAs, CREATE and closing, which checkpoints the WAL, lie outside).
double SqliteAppends(uint32_t count, bool inTransaction = false) {
  std::vector<TRecordValues> rows;
  rows.reserve(count);
  for (uint32_t i = 1; i <= count; ++i) rows.push_back(RowOf(i));
  bench::SqliteDb db(Folder().File(kAppendSqlite),
                     {"OFF", bench::SqliteCacheKib(kDefaultCacheBytes)}, true);
  db.Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, importe REAL, "
      "fecha INTEGER, cantidad INTEGER)");
  db.Exec("CREATE INDEX pornombre ON t(nombre)");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?,?,?,?)");
  const auto start = std::chrono::steady_clock::now();
  if (inTransaction) db.Exec("BEGIN");
  for (uint32_t i = 1; i <= count; ++i) {
    const TRecordValues& row = rows[i - 1];
    insert.BindText(1, std::get<std::string>(row[1]));
    insert.BindText(2, std::get<std::string>(row[2]));
    insert.BindDouble(3, std::get<double>(row[3]));
    insert.BindInt64(4, std::get<int64_t>(row[4]));
    insert.BindInt64(5, std::get<int64_t>(row[5]));
    insert.Run();
    Check(sqlite3_last_insert_rowid(db.Handle()) == i, "an insert did not take the next row id");
  }
  if (inTransaction) db.Exec("COMMIT");
  return Seconds(start);
}

// Both tables hold count rows, and sample rows equal the rows they were
// made from (the engine's read through a fresh open).
void CompareAppends(const std::string& name, uint32_t count) {
  {
    TDataTable& table = Open(name, false);
    Check(table.GetRecordCount() == count, "the engine's table holds another record count");
    TRecordWriter reader(table);
    for (uint32_t s = 0; s < kSamples; ++s) {
      const uint32_t n = 1 + static_cast<uint32_t>(uint64_t(s) * (count - 1) / (kSamples - 1));
      TRecordValues expected = RowOf(n);
      expected[0] = int64_t{n};
      Check(reader.Read(n) == expected, "a record differs from its row");
    }
    Close(table);
  }
  bench::SqliteDb db(Folder().File(kAppendSqlite), {}, false);
  Check(db.QueryInt("SELECT count(*) FROM t") == count, "SQLite's table holds another row count");
  bench::SqliteStatement select(
      db, "SELECT nombre, ciudad, importe, fecha, cantidad FROM t WHERE id = ?");
  for (uint32_t s = 0; s < kSamples; ++s) {
    const uint32_t n = 1 + static_cast<uint32_t>(uint64_t(s) * (count - 1) / (kSamples - 1));
    const TRecordValues expected = RowOf(n);
    select.BindInt64(1, n);
    Check(select.Step(), "a row is missing");
    const bool same = select.ColumnText(0) == std::get<std::string>(expected[1]) &&
                      select.ColumnText(1) == std::get<std::string>(expected[2]) &&
                      select.ColumnDouble(2) == std::get<double>(expected[3]) &&
                      select.ColumnInt64(3) == std::get<int64_t>(expected[4]) &&
                      select.ColumnInt64(4) == std::get<int64_t>(expected[5]);
    select.Reset();
    Check(same, "a SQLite row differs from its row");
  }
}

void BM_AppendShared(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      engineSeconds += EngineAppends("SHARED", false, kAppends, false);
      sqliteSeconds += SqliteAppends(kAppends);
      CompareAppends("SHARED", kAppends);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["figure_append_shared_records_s__records/s"] =
        kAppends * iterations / engineSeconds;
    state.counters["figure_sqlite_append_shared_records_s__records/s"] =
        kAppends * iterations / sqliteSeconds;
    state.counters["ratio_append_shared"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_AppendShared)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendTransaction(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      engineSeconds += EngineAppends("TRANSACTION", false, kAppends, false, true);
      sqliteSeconds += SqliteAppends(kAppends, true);
      CompareAppends("TRANSACTION", kAppends);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / iterations;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / iterations;
    state.counters["ratio_append_transaction"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_AppendTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendExclusive(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double seconds = 0;
    for (auto _ : state) seconds += EngineAppends("EXCLUSIVE", true, kAppends, true);
    state.counters["figure_append_exclusive_records_s__records/s"] =
        kAppends * static_cast<double>(state.iterations()) / seconds;
  });
}
BENCHMARK(BM_AppendExclusive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendForceFlush(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double seconds = 0;
    TDataSession& session = EngineDirectory().GetSession();
    for (auto _ : state) {
      session.SetForceBufferFlush(true);
      seconds += EngineAppends("FLUSHED", false, kFlushedAppends, false);
      session.SetForceBufferFlush(false);
    }
    state.counters["figure_append_forceflush_records_s__records/s"] =
        kFlushedAppends * static_cast<double>(state.iterations()) / seconds;
  });
}
BENCHMARK(BM_AppendForceFlush)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
