// Benchmarks of the dataset core over real engine tables, beside SQLite
// (WAL, synchronous=OFF, prepared statements, the same cache budget):
//  - dataset_scroll: every row of 50,000 rows of about 100 bytes in the
//    order of a secondary index, through a window of 20 records, reading
//    two fields, against SELECT a, b FROM t ORDER BY k; _strict with the
//    session's strict change detection; dataset_scroll_overhead_pct the
//    time over the bare cursor's same reads; dataset_scroll_lock_calls_per_row
//    the byte-range lock calls per row of the strict scroll, and its OS
//    calls per row (positioned reads, lock calls, stats);
//  - dataset_block_read: every row through block reads against SELECT *;
//  - dataset_open_close: 1,000 opens and closes against open, step, close;
//  - dataset_edit_post: 10,000 edits of a non-key field, each posted, on a
//    shared table, against autocommit UPDATE ... WHERE rowid = ?; beside it
//    the bare cursor's same edit-posts, and the OS calls (positioned reads
//    and writes, lock calls, stats) per post of each;
//  - dataset_memo_read: 1 MB memos read through the stream and through
//    GetBlobFieldData against SELECT m; memo_read_peak_rss_mb.
// The machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/engine_start.h"
#include "engine/dataset/ordo_blob_stream.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "platform/os_calls.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::test::TCursorDataSet;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

// KeyOf needs this count to share no factor with 7919, and kEdits must stay below it, because
// CursorEditPosts steps to one more row after its last edit.
constexpr uint32_t kRows = 50'000;
constexpr uint32_t kOpens = 1'000;
constexpr uint32_t kEdits = 10'000;
// One pass over the memos is 20 x 1,048,576 = 20,971,520 bytes.
constexpr uint32_t kMemos = 20;
constexpr uint32_t kMemoBytes = 1 << 20;

// About 100 bytes a row: A (text), B (number), K (text, secondary index).
TTableLayout Layout() {
  // Fields are numbered from 1 in the order given here, so {1} is ID and the secondary index's {4}
  // is K. The cursor code reads A as field 2 and B as field 3, so moving a field means changing
  // those numbers too.
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"A", ordo::eftString, 40},
                   {"B", ordo::eftInteger},
                   {"K", ordo::eftString, 30},
                   {"C", ordo::eftString, 20}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorK", {4}}};
  return layout;
}

// Spreads the keys so that index order differs from row order. 7919 is prime and does not divide
// 50,000, so rows 1 to 50,000 get distinct remainders: row 1 gives k107919, row 7 gives 55,433 %
// 50,000 = 5,433 and so k105433. Adding 100000 keeps every key at six digits, which makes text
// order equal number order. The product peaks at 395,950,000, well inside uint32_t.
std::string KeyOf(uint32_t i) {
  return "k" + std::to_string((i * 7919u) % kRows + 100000);
}

// Both engines are filled from this function, which is what lets their sums be compared. ID gets
// no value, as the layout declares it efsAutoInc. Row 1234 holds "Texto de la fila 1234" and B =
// 234.
TRecordValues RowOf(uint32_t i) {
  return {std::monostate(), "Texto de la fila " + std::to_string(i), int64_t{i % 1000}, KeyOf(i),
          std::string("relleno")};
}

// What a scroll read, reduced to totals that compare with ==. For the freshly built table B runs
// 50 times through 0 to 999, so Numbers is 50 x 499,500 = 24,975,000. The totals do not depend on
// the order of the rows, so equality says nothing about order.
struct Sums {
  uint64_t Rows = 0;
  uint64_t Bytes = 0;
  uint64_t Numbers = 0;
  bool operator==(const Sums&) const = default;
};

// A link that keeps a window of 20 records.
class WindowLink : public tk::TDataLink {};

struct Tables {
  Tables() : Db(Folder().File("dataset.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true) {
    bench::CreateEngineTable(EngineDirectory(), "DS", Layout(), kRows, RowOf);
    Db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, k TEXT, c TEXT)");
    Db.Exec("CREATE INDEX t_k ON t(k)");
    // One transaction around the load; without it each of the 50,000 inserts would commit on its
    // own.
    Db.Exec("BEGIN");
    // The NULL id lets SQLite number the rows from 1 in insertion order, and the UPDATE in
    // BM_DataSetEditPost relies on that. Parameter n takes row[n], since row[0] is the ID that is
    // not bound.
    bench::SqliteStatement insert(Db, "INSERT INTO t VALUES(NULL,?,?,?,?)");
    for (uint32_t i = 1; i <= kRows; ++i) {
      const TRecordValues row = RowOf(i);
      insert.BindText(1, std::get<std::string>(row[1]));
      insert.BindInt64(2, std::get<int64_t>(row[2]));
      insert.BindText(3, std::get<std::string>(row[3]));
      insert.BindText(4, std::get<std::string>(row[4]));
      insert.Run();
    }
    Db.Exec("COMMIT");
    // Moves the load's pages from the write-ahead log into the database file and empties the log,
    // so that the measured reads do not start with a log full of them.
    Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  bench::SqliteDb Db;
};

// Builds the tables on the first call and hands out the same ones afterwards. The benchmarks call
// it before they start a clock, which keeps the load out of the figures whichever of them runs
// first.
Tables& Data() {
  static Tables tables;
  return tables;
}

// Adds to seconds and rowsRead instead of setting them, so a caller can total several scrolls. The
// timed span runs from Open to Close, with the filling of the window and the field lookups inside
// it; creating the components stays outside.
Sums DataSetScroll(double& seconds, int64_t& rowsRead) {
  tk::TComponent owner(nullptr);
  // The dataset is handed to owner and not deleted here.
  auto* data = new TCursorDataSet(&owner, EngineDirectory(), "DS", "PorK");
  tk::TDataSource source(&owner);
  source.SetDataSet(data);
  WindowLink link;
  link.SetBufferCount(20);
  link.SetDataSource(&source);
  const auto start = std::chrono::steady_clock::now();
  data->Open();
  tk::TField* a = data->FieldByName("A");
  tk::TField* b = data->FieldByName("B");
  Sums sums;
  // Larger than A's 40 characters and a terminator; strnlen stays within the array even if no zero
  // byte turns up.
  char text[64];
  int32_t number = 0;
  while (!data->Eof()) {
    // A false result means no value was delivered, and the test keeps the previous row's bytes,
    // still in the buffer, from being counted again.
    if (a->GetData(text)) sums.Bytes += strnlen(text, sizeof text);
    if (b->GetData(&number)) sums.Numbers += static_cast<uint32_t>(number);
    ++sums.Rows;
    data->Next();
  }
  data->Close();
  seconds += Seconds(start);
  rowsRead += data->RecordReads();
  // Detaches the link while the source and the dataset are both still alive.
  link.SetDataSource(nullptr);
  return sums;
}

// The baseline for the dataset's overhead: same index, same two fields, same sums, but one record
// buffer and no toolkit. Creating and opening the cursor are inside the timed span.
Sums CursorScroll(double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  TDataCursor cursor(EngineDirectory());
  cursor.SetTableName("DS");
  cursor.OpenCursor();
  cursor.SetIndexName("PorK");
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.GetRecordSize());
  Sums sums;
  char text[64];
  int32_t number = 0;
  bool blank = false;
  // Any result other than 0 ends the loop, an error as much as the end of the table; the caller's
  // comparison of Rows is what tells a short scroll from a full one.
  while (cursor.GetNextRecord(record.data()) == 0) {
    // Field 2 is A, and 41 is its 40 characters plus the terminator.
    cursor.GetField(2, record.data(), text, 41, blank);
    if (!blank) sums.Bytes += strnlen(text, sizeof text);
    // Field 3 is B, a four-byte integer.
    cursor.GetField(3, record.data(), &number, 4, blank);
    if (!blank) sums.Numbers += static_cast<uint32_t>(number);
    ++sums.Rows;
  }
  cursor.CloseCursor();
  seconds += Seconds(start);
  return sums;
}

// The statement is prepared before the clock starts, so the span covers stepping and column reads.
// The text sizes add up to the same Bytes as strnlen gives on the engine side.
Sums SqliteScroll(double& seconds) {
  bench::SqliteStatement select(Data().Db, "SELECT a, b FROM t ORDER BY k");
  const auto start = std::chrono::steady_clock::now();
  Sums sums;
  while (select.Step()) {
    sums.Bytes += select.ColumnText(0).size();
    sums.Numbers += static_cast<uint64_t>(select.ColumnInt64(1));
    ++sums.Rows;
  }
  seconds += Seconds(start);
  return sums;
}

// Counts the calls through the OS-call seam while it lives: the byte-range
// lock calls, and every positioned read or write, lock call and stat.
class LockCounter {
 public:
  // Installs the counting table and starts both counts at zero. The counts are static because the
  // table holds plain function pointers that carry no object, so two counters alive at once would
  // share and reset each other's figures.
  LockCounter() : table_(MakeTable()), scope_(table_) {
    Locks() = 0;
    Calls() = 0;
  }
  int64_t LockCalls() const { return Locks(); }
  // Includes the lock calls, which CountingLock adds to both counts, and the fdatasync calls.
  int64_t OsCalls() const { return Calls(); }

 private:
  // Atomic, so that calls made from several threads are all counted.
  static std::atomic<int64_t>& Locks() {
    static std::atomic<int64_t> calls{0};
    return calls;
  }
  static std::atomic<int64_t>& Calls() {
    static std::atomic<int64_t> calls{0};
    return calls;
  }
  // The counting functions forward to the default table and not to the installed one, which would
  // lead back to themselves.
  static const platform::OsCallTable& Real() { return platform::DefaultOsCalls(); }
  static int CountingLock(int fd, int command, struct flock* lock) {
    ++Locks();
    ++Calls();
    return Real().fcntl_lock(fd, command, lock);
  }
  static ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    ++Calls();
    return Real().pread(fd, buffer, count, offset);
  }
  static ssize_t CountingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    ++Calls();
    return Real().pwrite(fd, buffer, count, offset);
  }
  static int CountingFstat(int fd, struct stat* st) {
    ++Calls();
    return Real().fstat(fd, st);
  }
  static int CountingStat(const char* path, struct stat* st) {
    ++Calls();
    return Real().stat(path, st);
  }
  static int CountingFstatat(int dirfd, const char* path, struct stat* st, int flags) {
    ++Calls();
    return Real().fstatat(dirfd, path, st, flags);
  }
  static int CountingFdatasync(int fd) {
    ++Calls();
    return Real().fdatasync(fd);
  }
  static platform::OsCallTable MakeTable() {
    // Starts from a copy of the defaults, so an entry that is not replaced below keeps working
    // uncounted.
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.fcntl_lock = &CountingLock;
    table.pread = &CountingPread;
    table.pwrite = &CountingPwrite;
    table.fstat = &CountingFstat;
    table.stat = &CountingStat;
    table.fstatat = &CountingFstatat;
    table.fdatasync = &CountingFdatasync;
    return table;
  }
  // Must stay declared before scope_: members are built in this order and destroyed in reverse, so
  // the table is filled before the scope takes it and outlives the scope.
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

// Runs the same scroll three ways and reports each side's mean time. SQLite's sums are taken as
// the expected result, and each later scroll must match them, so a side that skips rows or
// misreads a field stops being comparable at once.
void ScrollCase(benchmark::State& state, bool strict) {
  bench::RunCase(state, [&] {
    Data();
    ordo::TDataSession& session = *ordo::GetCurrentSession();
    session.SetStrictChangeDetection(strict);
    // The first scroll of each side goes into a time that is thrown away; it warms the caches and
    // proves that the three agree before measuring starts.
    double warm = 0;
    int64_t reads = 0;
    const Sums expected = SqliteScroll(warm);
    Check(expected.Rows == kRows, "SQLite reads every row");
    Check(DataSetScroll(warm, reads) == expected, "the dataset reads the same rows");
    Check(CursorScroll(warm) == expected, "the cursor reads the same rows");
    double dataSetSeconds = 0;
    double cursorSeconds = 0;
    double sqliteSeconds = 0;
    int64_t lockCalls = 0;
    int64_t osCalls = 0;
    for (auto _ : state) {
      // DataSetScroll adds to reads, so it is cleared each time for the exact check below.
      reads = 0;
      {
        // Lives just for the dataset's scroll, so the calls of the cursor and SQLite scrolls below
        // do not enter the counts.
        LockCounter locks;
        Check(DataSetScroll(dataSetSeconds, reads) == expected, "the dataset's scroll changed");
        lockCalls += locks.LockCalls();
        osCalls += locks.OsCalls();
      }
      // 50,001 reads: the window of 20 must not cause a row to be read twice.
      Check(reads == kRows + 1, "one cursor read per row, and the one that meets the end");
      Check(CursorScroll(cursorSeconds) == expected, "the cursor's scroll changed");
      Check(SqliteScroll(sqliteSeconds) == expected, "SQLite's scroll changed");
    }
    // The session outlives this case, so strict detection is turned off again for the benchmarks
    // that follow.
    session.SetStrictChangeDetection(false);
    const double n = static_cast<double>(state.iterations());
    state.counters["dataset_ms"] = dataSetSeconds * 1e3 / n;
    state.counters["cursor_ms"] = cursorSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    if (strict) {
      state.counters["ratio_dataset_scroll_strict"] = dataSetSeconds / sqliteSeconds;
      // The calls of all iterations over all rows scrolled: with 3 iterations the divisor is
      // 150,000, so 300,000 calls would show as 2 per row.
      state.counters["figure_dataset_scroll_lock_calls_per_row"] =
          static_cast<double>(lockCalls) / (n * kRows);
      state.counters["figure_dataset_scroll_strict_os_calls_per_row"] =
          static_cast<double>(osCalls) / (n * kRows);
    } else {
      state.counters["ratio_dataset_scroll"] = dataSetSeconds / sqliteSeconds;
      // Extra time relative to the bare cursor: 120 ms against 100 ms gives 20.
      state.counters["figure_dataset_scroll_overhead_pct__%"] =
          100.0 * (dataSetSeconds - cursorSeconds) / cursorSeconds;
    }
  });
}

void BM_DataSetScroll(benchmark::State& state) {
  ScrollCase(state, false);
}
// The library's own time covers every side of the case, checks included; the times per engine are
// in the counters.
BENCHMARK(BM_DataSetScroll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetScrollStrict(benchmark::State& state) {
  ScrollCase(state, true);
}
BENCHMARK(BM_DataSetScrollStrict)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetBlockRead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Data();
    // Returns the row count alone. Each value's first byte is added up merely to use what was
    // read, so it has no counterpart on the SQLite side.
    const auto engine = [&](double& seconds) {
      tk::TComponent owner(nullptr);
      auto* data = new TCursorDataSet(&owner, EngineDirectory(), "DS");
      const auto start = std::chrono::steady_clock::now();
      data->Open();
      // Set after Open and put back to 0 before Close. The largest int32_t asks for blocks without
      // a practical row limit.
      data->SetBlockReadSize(std::numeric_limits<int32_t>::max());
      tk::TField* fields[] = {data->FieldByName("A"), data->FieldByName("B"),
                              data->FieldByName("K"), data->FieldByName("C")};
      Sums sums;
      // Holds a value of any of the four fields, the longest being A with 40 characters.
      uint8_t value[64];
      while (!data->Eof()) {
        for (tk::TField* field : fields)
          if (field->GetData(value)) sums.Bytes += value[0];
        ++sums.Rows;
        data->Next();
      }
      data->SetBlockReadSize(0);
      data->Close();
      seconds += Seconds(start);
      return sums.Rows;
    };
    // Columns count from 0 here, with id at 0, so a, b, k and c are 1 to 4. DoNotOptimize keeps
    // the compiler from dropping the column reads, whose total is not used otherwise.
    const auto sqlite = [&](double& seconds) {
      bench::SqliteStatement select(Data().Db, "SELECT * FROM t");
      const auto start = std::chrono::steady_clock::now();
      uint64_t rows = 0;
      uint64_t bytes = 0;
      while (select.Step()) {
        ++rows;
        bytes += select.ColumnText(1).size() + select.ColumnText(3).size() +
                 select.ColumnText(4).size() + static_cast<uint64_t>(select.ColumnInt64(2));
      }
      seconds += Seconds(start);
      benchmark::DoNotOptimize(bytes);
      return rows;
    };
    double warm = 0;
    Check(engine(warm) == kRows && sqlite(warm) == kRows, "both read every row");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(engine(engineSeconds) == kRows, "the block read changed");
      Check(sqlite(sqliteSeconds) == kRows, "SQLite's read changed");
    }
    state.counters["ratio_dataset_block_read"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_DataSetBlockRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine reopens one dataset component, while SQLite gets a new connection and a newly
// prepared statement each round. Both sides must deliver a first row, so the cost of reaching data
// is part of the figure.
void BM_DataSetOpenClose(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Data();
    const std::string path = Folder().File("dataset.sqlite");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      tk::TComponent owner(nullptr);
      auto* data = new TCursorDataSet(&owner, EngineDirectory(), "DS");
      auto start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kOpens; ++i) {
        data->Open();
        Check(!data->Eof(), "the dataset shows its first row");
        data->Close();
      }
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kOpens; ++i) {
        // Declared before the statement, so the statement is destroyed first and the connection
        // closes with none open on it.
        bench::SqliteDb db(path, {"OFF", bench::kSqliteCacheFloorKib}, false);
        bench::SqliteStatement select(db, "SELECT * FROM t");
        Check(select.Step(), "SQLite shows its first row");
      }
      sqliteSeconds += Seconds(start);
    }
    state.counters["ratio_dataset_open_close"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_DataSetOpenClose)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare cursor's edit-posts of the same field: the edit start's read with
// the record lock, the field written into the record, the post (which lets
// the record lock go) and the step to the next record.
void CursorEditPosts(uint32_t first) {
  TDataCursor cursor(EngineDirectory());
  cursor.SetTableName("DS");
  cursor.OpenCursor();
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.GetRecordSize());
  Check(cursor.GetNextRecord(record.data()) == 0, "the cursor reads the first row");
  for (uint32_t i = 0; i < kEdits; ++i) {
    // Reads the current row again, this time with its lock, so the field goes into a record that
    // others cannot change before the post.
    Check(cursor.GetCurrentRecord(record.data(), true) == 0, "the cursor's edit starts");
    const auto value = static_cast<int32_t>(first + i);
    cursor.PutField(3, record.data(), &value, sizeof value, false, false);
    cursor.ModifyRecord(record.data(), true, true);
    Check(cursor.GetNextRecord(record.data()) == 0, "the cursor reads the next row");
  }
  cursor.CloseCursor();
}

// Untimed: the first kEdits rows (the edit-posts' order) hold B = first + i.
void CheckEdited(uint32_t first, const char* what) {
  TDataCursor cursor(EngineDirectory());
  cursor.SetTableName("DS");
  cursor.OpenCursor();
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.GetRecordSize());
  for (uint32_t i = 0; i < kEdits; ++i) {
    Check(cursor.GetNextRecord(record.data()) == 0, what);
    // Neither starting value can pass the check: the expected numbers are 0 or more, and blank
    // begins as true.
    int32_t number = -1;
    bool blank = true;
    cursor.GetField(3, record.data(), &number, 4, blank);
    Check(!blank && number == static_cast<int32_t>(first + i), what);
  }
  cursor.CloseCursor();
}

// Each iteration edits the same first 10,000 rows through the dataset, then the cursor, then
// SQLite. It leaves the engine's rows with B = 10,000 + i and SQLite's with B = i, so the scrolls,
// which compare the sums of B, have to run before it; the order of registration sees to that.
void BM_DataSetEditPost(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Data();
    double engineSeconds = 0;
    double cursorSeconds = 0;
    double sqliteSeconds = 0;
    int64_t engineCalls = 0;
    int64_t cursorCalls = 0;
    for (auto _ : state) {
      tk::TComponent owner(nullptr);
      auto* data = new TCursorDataSet(&owner, EngineDirectory(), "DS");
      data->Open();
      tk::TField* b = data->FieldByName("B");
      auto start = std::chrono::steady_clock::now();
      {
        // Counts the edit loop alone: the dataset is already open, and closing and checking come
        // after the counter is gone.
        LockCounter calls;
        for (uint32_t i = 0; i < kEdits; ++i) {
          data->Edit();
          b->SetAsInteger(static_cast<int32_t>(i));
          data->Post();
          data->Next();
        }
        engineCalls += calls.OsCalls();
      }
      engineSeconds += Seconds(start);
      data->Close();
      CheckEdited(0, "the dataset's edit-posts are stored");
      start = std::chrono::steady_clock::now();
      {
        LockCounter calls;
        // Starts at kEdits, so its values differ from those the dataset just wrote: the first row
        // goes from 0 to 10,000. CheckEdited can then tell the cursor's posts from the dataset's.
        // The cursor's opening and closing are counted and timed here.
        CursorEditPosts(kEdits);
        cursorCalls += calls.OsCalls();
      }
      cursorSeconds += Seconds(start);
      CheckEdited(kEdits, "the cursor's edit-posts are stored");
      bench::SqliteStatement update(Data().Db, "UPDATE t SET b = ? WHERE rowid = ?");
      start = std::chrono::steady_clock::now();
      // No BEGIN surrounds the loop, so each Run commits by itself, as each Post stands alone on
      // the engine side.
      for (uint32_t i = 0; i < kEdits; ++i) {
        update.BindInt64(1, i);
        // SQLite's rowids start at 1, the loop at 0.
        update.BindInt64(2, i + 1);
        update.Run();
      }
      sqliteSeconds += Seconds(start);
    }
    // The call counts are totals over the iterations, so they are divided by 3 x 10,000 = 30,000
    // posts.
    const double posts = static_cast<double>(state.iterations()) * kEdits;
    state.counters["ratio_dataset_edit_post"] = engineSeconds / sqliteSeconds;
    // The bare cursor's same edit-posts beside SQLite: what is left of the
    // ratio without the dataset and toolkit.
    state.counters["cursor_edit_post_vs_sqlite"] = cursorSeconds / sqliteSeconds;
    state.counters["figure_dataset_edit_post_os_calls_per_post"] =
        static_cast<double>(engineCalls) / posts;
    state.counters["figure_cursor_edit_post_os_calls_per_post"] =
        static_cast<double>(cursorCalls) / posts;
  });
}
BENCHMARK(BM_DataSetEditPost)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetMemoRead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    // The library may call a benchmark function more than once, so the memo tables are made once
    // and the SQLite connection is kept between calls.
    static bool made = false;
    static std::unique_ptr<bench::SqliteDb> db;
    const std::string memo(kMemoBytes, 'm');
    if (!made) {
      TTableLayout layout;
      layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                       {"M", ordo::eftBlob, 0, ordo::efsMemo}};
      layout.Primary = {"", {1}, true};
      // Created with no rows; the memos are then appended through the dataset, so they are stored
      // by way of the blob field.
      bench::CreateEngineTable(EngineDirectory(), "MEMOS", layout, 0,
                               [](uint32_t) { return TRecordValues{}; });
      tk::TComponent owner(nullptr);
      auto* data = new TCursorDataSet(&owner, EngineDirectory(), "MEMOS");
      data->Open();
      for (uint32_t i = 0; i < kMemos; ++i) {
        data->Append();
        dynamic_cast<tk::TBlobField*>(data->FieldByName("M"))->SetBytes(memo);
        data->Post();
      }
      data->Close();
      db = std::make_unique<bench::SqliteDb>(Folder().File("memos.sqlite"),
                                             bench::SqliteSettings{"OFF", 4096}, true);
      db->Exec("CREATE TABLE m(id INTEGER PRIMARY KEY, m TEXT)");
      bench::SqliteStatement insert(*db, "INSERT INTO m VALUES(NULL, ?)");
      for (uint32_t i = 0; i < kMemos; ++i) {
        insert.BindText(1, memo);
        insert.Run();
      }
      // Set last, once both sides hold their memos.
      made = true;
    }
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    double peakMb = 0;
    for (auto _ : state) {
      // Begins before the dataset exists and is read before SQLite's passes, so the figure is the
      // memory the engine side added.
      bench::PeakMemory peak;
      tk::TComponent owner(nullptr);
      auto* data = new TCursorDataSet(&owner, EngineDirectory(), "MEMOS");
      auto start = std::chrono::steady_clock::now();
      data->Open();
      auto& field = *dynamic_cast<tk::TBlobField*>(data->FieldByName("M"));
      std::vector<uint8_t> bytes;
      // 64 KB pieces: a 1 MB memo takes 16 full reads, and one more that returns 0 ends the loop.
      std::vector<char> chunk(65536);
      uint64_t total = 0;
      while (!data->Eof()) {
        {
          // The inner block ends the stream before the same memo is read again and before the
          // dataset moves on.
          ordo::TOrdoBlobStream stream(field, tk::bmRead);
          int64_t n = 0;
          while ((n = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()))) > 0)
            total += static_cast<uint64_t>(n);
        }
        // Field 2 is M. The whole memo arrives at once in a vector that is reused from row to row.
        total += static_cast<uint64_t>(data->GetBlobFieldData(2, bytes));
        data->Next();
      }
      data->Close();
      engineSeconds += Seconds(start);
      // Keeps the highest figure of the iterations, not their mean.
      peakMb = std::max(peakMb, peak.AddedMb());
      // 2 x 20 x 1,048,576 = 41,943,040 bytes. A short read, or a negative result wrapped by the
      // casts above, would miss this total.
      Check(total == 2ull * kMemos * kMemoBytes, "every memo read twice");
      // Two passes, as the engine side reads each memo twice.
      bench::SqliteStatement select(*db, "SELECT m FROM m");
      start = std::chrono::steady_clock::now();
      uint64_t sqliteTotal = 0;
      for (int pass = 0; pass < 2; ++pass) {
        while (select.Step()) sqliteTotal += select.ColumnText(0).size();
        // Rewinds the prepared statement so the second pass starts again at the first memo.
        select.Reset();
      }
      sqliteSeconds += Seconds(start);
      Check(sqliteTotal == total, "SQLite reads as much");
    }
    state.counters["ratio_dataset_memo_read"] = engineSeconds / sqliteSeconds;
    state.counters["figure_memo_read_peak_rss_mb__MB"] = peakMb;
  });
}
BENCHMARK(BM_DataSetMemoRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
