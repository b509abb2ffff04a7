// The cost of the cursor's locks, beside SQLite where there is a like.
//  - read_row_strict: 100,000 reads of single records (random physical
//    record numbers of a table of 100,000 records of 58 bytes), each in its
//    own read bracket with strict change detection (the table's short read
//    lock, the header change check, the record, the unlock), beside SQLite
//    running a prepared "SELECT * FROM t WHERE rowid = ?" in autocommit for
//    the same rows (WAL, synchronous=OFF, its cache at the floor of 40 KB
//    against the engine's 16 KB record budget).
//  - record_lock_cycle_us: one edit start (the record's lock byte taken and
//    the record compared) and its unlock on a shared table nobody else uses,
//    in microseconds.
//  - write_lock_wait_ms: how long a writer waits for the table write lock
//    while 8 processes read the table in strict mode, each record in its
//    own read bracket and a millisecond apart (a grid scrolling at 1,000
//    rows a second); the mean of 50 appends, in milliseconds. Readers that
//    read without a pause hold some read byte at nearly every moment, and
//    the writer's attempts (3 ms apart) then find the range free only by
//    chance: that case measures the retry bound, not the lock.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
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
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kRecords = 100'000;
constexpr uint32_t kReads = 100'000;
constexpr uint32_t kLockCycles = 20'000;
constexpr int kReaders = 8;
constexpr int kWrites = 50;

// NOMBRE string 30, CIUDAD string 20, CANTIDAD integer after the 9-byte
// record header.
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", ordo::eftString, 30},
                   {"CIUDAD", ordo::eftString, 20},
                   {"CANTIDAD", ordo::eftInteger}};
  return layout;
}

TRecordValues RowOf(uint32_t i) {
  return {"Tema numero " + std::to_string(i), "Ciudad " + std::to_string(i % 97),
          int64_t{i % 1000}};
}

std::string FolderPath() {
  return Folder().Path();
}

TDataDirectory& Directory() {
  static TDataDirectory* directory = [] {
    ordo::StartEngine();
    return &ordo::GetCurrentSession()->OpenDataDirectory("Datos", FolderPath());
  }();
  return *directory;
}

void CreateEngineTable() {
  TDataTable* table = nullptr;
  if (Directory().CreateTable("FILAS", Layout().Definition(), false, false, table) != 0) {
    throw std::runtime_error("cannot create FILAS");
  }
  if (Directory().CloseTable(table, {.DiscardTemporary = true}) != 0) {
    throw std::runtime_error("cannot close FILAS");
  }
  ordo::test::FillTable(Directory(), "FILAS", kRecords, RowOf);
}

void CreateSqliteTable(bench::SqliteDb& db) {
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT, ciudad TEXT, cantidad INTEGER)");
  db.Exec("BEGIN");
  bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?)");
  for (uint32_t i = 1; i <= kRecords; ++i) {
    const TRecordValues row = RowOf(i);
    insert.BindInt64(1, i);
    insert.BindText(2, std::get<std::string>(row[0]));
    insert.BindText(3, std::get<std::string>(row[1]));
    insert.BindInt64(4, std::get<int64_t>(row[2]));
    insert.Run();
  }
  db.Exec("COMMIT");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory& directory) {
  auto cursor = std::make_unique<TDataCursor>(directory);
  cursor->SetTableName("FILAS");
  cursor->SetPhysicalOrder(true);
  cursor->OpenCursor();
  return cursor;
}

struct Tables {
  Tables()
      : Db(Folder().File("filas.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true),
        Order(bench::RandomOrder(kRecords, 7)) {
    CreateEngineTable();
    CreateSqliteTable(Db);
  }
  bench::SqliteDb Db;
  std::vector<uint32_t> Order;
};

Tables& Made() {
  static Tables tables;
  return tables;
}

// The sum of CANTIDAD over the rows read, compared between the sides.
uint64_t EngineReads(TDataCursor& cursor, const std::vector<uint32_t>& order, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t sum = 0;
  int32_t amount = 0;
  bool blank = false;
  for (uint32_t i = 0; i < kReads; ++i) {
    const uint32_t n = order[i % order.size()] + 1;
    Check(cursor.SetToBookmark(&n, false, false), "the record is there");
    cursor.GetField(3, cursor.GetCurrentRecordBuffer(), &amount, sizeof amount, blank);
    sum += static_cast<uint32_t>(amount);
  }
  seconds += Seconds(start);
  return sum;
}

uint64_t SqliteReads(bench::SqliteDb& db, const std::vector<uint32_t>& order, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  bench::SqliteStatement select(db, "SELECT * FROM t WHERE rowid = ?");
  uint64_t sum = 0;
  for (uint32_t i = 0; i < kReads; ++i) {
    select.BindInt64(1, order[i % order.size()] + 1);
    Check(select.Step(), "the row is there");
    sum += static_cast<uint64_t>(select.ColumnInt64(3));
    select.Reset();
  }
  seconds += Seconds(start);
  return sum;
}

void BM_ReadRowStrict(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = Made();
    ordo::GetCurrentSession()->SetStrictChangeDetection(true);
    std::unique_ptr<TDataCursor> cursor = OpenCursor(Directory());
    double warm = 0;
    const uint64_t expected = EngineReads(*cursor, tables.Order, warm);
    Check(SqliteReads(tables.Db, tables.Order, warm) == expected, "both sides read the same");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineReads(*cursor, tables.Order, engineSeconds) == expected, "engine reads");
      Check(SqliteReads(tables.Db, tables.Order, sqliteSeconds) == expected, "SQLite reads");
    }
    cursor->CloseCursor();
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_read_row_strict"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_ReadRowStrict)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordLockCycle(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Made();
    ordo::GetCurrentSession()->SetStrictChangeDetection(true);
    std::unique_ptr<TDataCursor> cursor = OpenCursor(Directory());
    std::vector<uint8_t> record(cursor->GetRecordSize());
    Check(cursor->GetNextRecord(record.data()) == 0, "a first record");
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kLockCycles; ++i) {
        Check(cursor->GetCurrentRecord(record.data(), true) == 0, "the edit starts");
        cursor->UnlockRecord(0);
      }
      seconds += Seconds(start);
    }
    cursor->CloseCursor();
    state.counters["figure_record_lock_cycle_us__us"] =
        seconds * 1e6 / (static_cast<double>(kLockCycles) * state.iterations());
  });
}
BENCHMARK(BM_RecordLockCycle)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reading process: its own session on the folder, strict change
// detection, every record in its own read bracket a millisecond after the
// last, until it is killed.
[[noreturn]] void ReadForever() {
  try {
    ordo::TDataSession session(false);
    session.SetStrictChangeDetection(true);
    TDataDirectory& directory = session.OpenDataDirectory("Datos", FolderPath());
    std::unique_ptr<TDataCursor> cursor = OpenCursor(directory);
    while (true) {
      cursor->SetToBegin();
      while (cursor->GetNextRecord(nullptr) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  } catch (...) {
  }
  _exit(1);
}

void BM_WriteLockWait(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Made();
    // The readers start before this process opens the table.
    std::vector<pid_t> readers;
    for (int i = 0; i < kReaders; ++i) {
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork");
      if (pid == 0) ReadForever();
      readers.push_back(pid);
    }
    double waited = 0;
    int writes = 0;
    try {
      std::unique_ptr<TDataCursor> cursor = OpenCursor(Directory());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
          const auto start = std::chrono::steady_clock::now();
          cursor->WriteLockTable();
          waited += Seconds(start);
          ordo::test::AppendRow(*cursor, RowOf(kRecords + static_cast<uint32_t>(i)));
          cursor->WriteUnlockTable();
          ++writes;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      cursor->CloseCursor();
    } catch (...) {
      for (pid_t pid : readers) kill(pid, SIGKILL);
      for (pid_t pid : readers) waitpid(pid, nullptr, 0);
      throw;
    }
    int alive = 0;
    for (pid_t pid : readers) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == 0) ++alive;
    }
    for (pid_t pid : readers) kill(pid, SIGKILL);
    for (pid_t pid : readers) waitpid(pid, nullptr, 0);
    Check(alive == kReaders, "every reader read until the end");
    state.counters["figure_write_lock_wait_ms__ms"] = waited * 1e3 / writes;
  });
}
BENCHMARK(BM_WriteLockWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
