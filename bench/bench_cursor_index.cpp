// The cursor in index order, beside SQLite with an index on the same column.
// The table: BENCH_KEYS records (1,000,000 by default) of an integer K (a
// random permutation of 1 .. count, with a non-unique secondary index) and a
// 24-character name; SQLite's table holds the same rows with an index on k.
// Each case runs at the session's default buffers (SQLite's cache matched to
// them: the record and page budgets, at least its floor of 40 KB) and, as
// CASE_cached, with buffers that hold the whole table and index on both
// sides.
//  - scan_index_order: every record in K order (SetToBegin, GetNextRecord,
//    K and the name taken with GetField) vs "SELECT k, nombre FROM t ORDER
//    BY k"; both check the count and the sums.
//  - seek_key: 100,000 random exact FindKey on K reading the record vs a
//    prepared "SELECT * FROM t WHERE k = ?".
//  - range_count: 1,000 random ranges of 1 % of the keys, SetRange and
//    GetRecordCount vs "SELECT COUNT(*) FROM t WHERE k BETWEEN ? AND ?".
//  - recno_page_reads: index pages fetched per random SetToRecNo, beside
//    index_depth (pages fetched by one descent to the first key).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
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
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"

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

// These counts fix both the work of one iteration and the divisor of the figures per seek, range
// or position, so a change here keeps the figures per operation but not the totals.
constexpr uint32_t kSeeks = 100'000;
constexpr uint32_t kRanges = 1'000;
constexpr uint32_t kRecNoProbes = 10'000;

// Field numbers start at 1 here and in GetField and PutField: the index on {1} is the index on K,
// and NOMBRE is field 2.
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"K", ordo::eftInteger}, {"NOMBRE", ordo::eftString, 24}};
  layout.Secondary = {{"PorK", {1}}};
  return layout;
}

// The longest result is 17 characters, 7 for the prefix and 10 for the largest uint32_t, so a name
// always fits the 24-character field and its byte count is the same on both sides.
std::string NameOf(uint32_t k) {
  return "Nombre " + std::to_string(k);
}

// What one ordered pass yields. The defaulted comparison covers the order flag too, so two passes
// are equal only if they also agree on whether the keys came in order.
struct Sums {
  uint64_t Rows = 0;
  uint64_t Keys = 0;
  uint64_t NameBytes = 0;
  bool Sorted = true;
  bool operator==(const Sums&) const = default;
};

// Draws the shuffled keys once and loads both tables from them, so that row i holds the same key
// and name on each side. The seed is fixed, so every run with the same count gets the same
// physical order.
class Tables {
 public:
  Tables() : Count(bench::KeyCount()), Keys(Count) {
    const std::vector<uint32_t> order = bench::RandomOrder(Count, 42);
    // The shuffled numbers are moved up by one so that the keys run from 1 to Count without gaps
    // or duplicates. The closed-form sums, the range counts and the match between position and key
    // further down all rest on this.
    for (uint32_t i = 0; i < Count; ++i) Keys[i] = order[i] + 1;
    CreateEngineTable();
    CreateSqliteTable();
  }

  void CreateEngineTable() {
    // The row callback is given record numbers that start at 1, hence Keys[i - 1]: record 1 takes
    // Keys[0], the same key the first SQLite insert takes.
    bench::CreateEngineTable(EngineDirectory(), "IDX", Layout(), Count, [&](uint32_t i) {
      return TRecordValues{int64_t{Keys[i - 1]}, NameOf(Keys[i - 1])};
    });
  }

  void CreateSqliteTable() {
    // This connection serves only the load and closes at the end of the method; each case then
    // opens its own with the cache size it needs.
    bench::SqliteDb db(Folder().File("idx.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, nombre TEXT)");
    // One transaction around the load spares SQLite a commit for each row.
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?)");
    for (uint32_t i = 0; i < Count; ++i) {
      // The name is kept in a local so that its text is still alive when the insert runs, whether
      // or not BindText copies it.
      const std::string name = NameOf(Keys[i]);
      insert.BindInt64(1, Keys[i]);
      insert.BindText(2, name);
      insert.Run();
    }
    // The index is asked for only after the last insert, so its entries are not maintained row by
    // row in the random order of the keys.
    bench::EndSqliteLoad(db, {"CREATE INDEX tk ON t(k)"});
  }

  // Count must stay declared before Keys: members are initialised in declaration order, and Keys
  // is sized from Count.
  uint32_t Count;
  std::vector<uint32_t> Keys;
};

// The tables are built on the first call and shared by the later cases. Each case calls this
// before its timed part, so the load does not count in its figures.
Tables& TheTables() {
  static Tables tables;
  return tables;
}

// The two sides at one budget: the engine's session buffers, and SQLite's
// cache given the same bytes.
struct Sides {
  // Reading TheTables().Count also makes sure that both files exist before they are opened. The
  // session's buffers are settled before the cursor opens, so the cursor works under the case's
  // budget from its first read.
  explicit Sides(bool cached) {
    Db = bench::OpenSidesAtOneBudget(EngineDirectory().GetSession(), cached,
                                     {TheTables().Count, 64, 80}, Folder().File("idx.sqlite"));
    Cursor = std::make_unique<TDataCursor>(EngineDirectory());
    Cursor->SetTableName("IDX");
    Cursor->OpenCursor();
    // Without this choice of index the cursor would not walk in K order, and the ordered scans,
    // the seeks on K, the ranges and the positions would all lose their meaning.
    Cursor->SetIndexName("PorK");
  }
  std::unique_ptr<bench::SqliteDb> Db;
  // Declared after Db and so destroyed first: the cursor is gone before SQLite's connection
  // closes.
  std::unique_ptr<TDataCursor> Cursor;
};

// Walks the whole index from its first key and gathers the sums that SqliteScan gathers on its
// side. The record buffer is allocated inside, so each timed pass includes that one allocation.
Sums EngineScan(TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.GetRecordSize());
  Sums sums;
  int32_t k = 0;
  int32_t last = 0;
  // 24 characters and the terminating zero.
  char name[25];
  bool blank = false;
  // The same cursor serves several passes and each leaves it at the end, so without this step the
  // next pass would find no records.
  cursor.SetToBegin();
  uint16_t code = 0;
  while ((code = cursor.GetNextRecord(record.data())) == 0) {
    cursor.GetField(1, record.data(), &k, sizeof k, blank);
    cursor.GetField(2, record.data(), name, sizeof name, blank);
    ++sums.Rows;
    sums.Keys += uint32_t(k);
    sums.NameBytes += strnlen(name, sizeof name);
    // Starting last at 0 lets the first key through, as keys begin at 1. Equal neighbours would
    // pass too; a missing or repeated key shows in the sums instead.
    if (k < last) sums.Sorted = false;
    last = k;
  }
  // Any nonzero code ends the loop, so this tells the true end of the table from a read that
  // failed halfway.
  Check(code == ordo::ORDO_EOF, "the scan ends at the last record");
  return sums;
}

Sums SqliteScan(bench::SqliteDb& db) {
  bench::SqliteStatement select(db, "SELECT k, nombre FROM t ORDER BY k");
  Sums sums;
  int64_t last = 0;
  while (select.Step()) {
    const int64_t k = select.ColumnInt64(0);
    ++sums.Rows;
    sums.Keys += uint64_t(k);
    sums.NameBytes += select.ColumnText(1).size();
    if (k < last) sums.Sorted = false;
    last = k;
  }
  return sums;
}

void ScanIndexOrder(benchmark::State& state, bool cached) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(cached);
    Sums expected;
    expected.Rows = tables.Count;
    // The sum of 1 .. Count. For 1,000,000 keys it is 500,000,500,000, which does not fit 32 bits,
    // so Count is widened before the multiplication.
    expected.Keys = uint64_t(tables.Count) * (tables.Count + 1) / 2;
    // The first pass of each side fills its caches (empty: the cursor and
    // the connection are new); with the cached budgets it is timed as the
    // case's first pass, and per record, so that its growth with the table
    // shows. Otherwise it only brings the files into the OS page cache.
    auto firstStart = std::chrono::steady_clock::now();
    Check(EngineScan(*sides.Cursor).Rows == tables.Count, "the engine reads every record");
    const double engineFirst = Seconds(firstStart);
    firstStart = std::chrono::steady_clock::now();
    const Sums sqlite = SqliteScan(*sides.Db);
    const double sqliteFirst = Seconds(firstStart);
    // SQLite's pass is checked against the computed key sum and then serves as the reference for
    // all later passes of both sides. The name bytes have no computed value; they are only
    // compared between the sides.
    Check(sqlite.Keys == expected.Keys && sqlite.Sorted, "SQLite reads every row in order");
    if (cached) {
      state.counters["engine_first_ms"] = engineFirst * 1e3;
      state.counters["sqlite_first_ms"] = sqliteFirst * 1e3;
      state.counters["ratio_scan_index_order_cached_first"] = engineFirst / sqliteFirst;
      // The record count is part of the counter's name, so runs with different table sizes report
      // separate figures. A first pass of 500 ms over 1,000,000 records gives 500 ns.
      state.counters["figure_scan_first_pass_ns_per_record_" + std::to_string(tables.Count) +
                     "__ns"] = engineFirst * 1e9 / tables.Count;
    }
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      int64_t engineReads = 0;
      auto start = std::chrono::steady_clock::now();
      Sums engine;
      {
        // The counter lives only around the engine's scan, so SQLite's reads cannot enter it.
        bench::ReadCounter reads;
        engine = EngineScan(*sides.Cursor);
        engineReads = reads.Reads();
      }
      engineSeconds += Seconds(start);
      Check(engine == sqlite, "both sides read the same rows in K order");
      int current = 0;
      int highest = 0;
      // The last argument, 1, resets SQLite's count of cache misses, so the reading after the scan
      // covers this pass alone. It is done before the clock is restarted.
      sqlite3_db_status(sides.Db->Handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      start = std::chrono::steady_clock::now();
      Check(SqliteScan(*sides.Db) == sqlite, "SQLite's scan changed");
      sqliteSeconds += Seconds(start);
      if (cached) {
        // Both sides hold the whole table: a timed pass reads no file.
        sqlite3_db_status(sides.Db->Handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
        Check(engineReads == 0, "the engine's cached pass read the files");
        Check(current == 0, "SQLite's cached pass missed its cache");
      }
    }
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    // The iteration count cancels out of the ratio. A value above 1 means that the engine took
    // longer than SQLite.
    state.counters[cached ? "ratio_scan_index_order_cached" : "ratio_scan_index_order"] =
        engineSeconds / sqliteSeconds;
  });
}

// Both sides look up the same list of random keys and add up the keys they find, so a wrong record
// changes the sum and the reads cannot be optimised away.
void SeekKey(benchmark::State& state, bool cached) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(cached);
    TDataCursor& cursor = *sides.Cursor;
    std::mt19937 random(7);
    std::vector<uint32_t> probes(kSeeks);
    // Every probe lies in 1 .. Count and so exists in the table; the same key may be drawn more
    // than once.
    for (uint32_t& p : probes) p = 1 + random() % tables.Count;
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> record(cursor.GetRecordSize());
    // Prepared once and used for all the probes, so parsing the SQL stays out of the timing. Being
    // declared after sides, it is finalised before its connection closes.
    bench::SqliteStatement select(*sides.Db, "SELECT * FROM t WHERE k = ?");
    const auto engineRun = [&] {
      uint64_t sum = 0;
      for (uint32_t k : probes) {
        const int32_t value = int32_t(k);
        // Only the key field of the search buffer is rewritten for each probe; the other bytes
        // stay zero.
        cursor.PutField(1, search.data(), &value, sizeof value);
        Check(cursor.FindKey(false, search.data(), 1, false, 0, record.data()),
              "the engine finds the key");
        int32_t found = 0;
        bool blank = false;
        cursor.GetField(1, record.data(), &found, sizeof found, blank);
        sum += uint32_t(found);
      }
      return sum;
    };
    const auto sqliteRun = [&] {
      uint64_t sum = 0;
      for (uint32_t k : probes) {
        select.BindInt64(1, k);
        Check(select.Step(), "SQLite finds the key");
        // Column 0 of SELECT * is the id, so K is column 1.
        sum += uint64_t(select.ColumnInt64(1));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next probe depends on this.
        select.Reset();
      }
      return sum;
    };
    // One untimed run of each side gives the expected sum and warms the buffers before the clock
    // starts.
    const uint64_t expected = engineRun();
    Check(sqliteRun() == expected, "both sides find the same keys");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Check(engineRun() == expected, "the engine's seeks changed");
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      Check(sqliteRun() == expected, "SQLite's seeks changed");
      sqliteSeconds += Seconds(start);
    }
    const double n = double(state.iterations());
    // Two iterations that take 1 s together give 1e6 / 2 / 100,000 = 5 microseconds per seek.
    state.counters["engine_us_per_seek"] = engineSeconds * 1e6 / n / kSeeks;
    state.counters["sqlite_us_per_seek"] = sqliteSeconds * 1e6 / n / kSeeks;
    state.counters[cached ? "ratio_seek_key_cached" : "ratio_seek_key"] =
        engineSeconds / sqliteSeconds;
  });
}

// Keys have no gaps or duplicates, so a range of width consecutive keys holds exactly width
// records wherever it starts, and the right total is known without asking either side.
void RangeCount(benchmark::State& state, bool cached) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(cached);
    TDataCursor& cursor = *sides.Cursor;
    // A table of fewer than 100 records would give a width of 0, hence the lower bound of 1.
    const uint32_t width = std::max<uint32_t>(1, tables.Count / 100);
    std::mt19937 random(11);
    std::vector<uint32_t> starts(kRanges);
    // The last possible start is Count - width + 1, so no range runs past the last key. With
    // 1,000,000 keys the width is 10,000 and the starts go up to 990,001, whose range ends at
    // 1,000,000.
    for (uint32_t& s : starts) s = 1 + random() % (tables.Count - width + 1);
    std::vector<uint8_t> low(cursor.GetRecordSize());
    std::vector<uint8_t> high(cursor.GetRecordSize());
    bench::SqliteStatement count(*sides.Db, "SELECT COUNT(*) FROM t WHERE k BETWEEN ? AND ?");
    const auto engineRun = [&] {
      uint64_t total = 0;
      for (uint32_t s : starts) {
        const int32_t from = int32_t(s);
        // Both bounds belong to the range, as in SQL's BETWEEN, hence the - 1.
        const int32_t to = int32_t(s + width - 1);
        cursor.PutField(1, low.data(), &from, sizeof from);
        cursor.PutField(1, high.data(), &to, sizeof to);
        // Each SetRange takes the place of the one before; the range is cancelled only once, after
        // the last count, and that call is part of the timed run.
        cursor.SetRange(false, low.data(), 1, high.data(), 1);
        total += cursor.GetRecordCount();
      }
      cursor.CancelRange();
      return total;
    };
    const auto sqliteRun = [&] {
      uint64_t total = 0;
      for (uint32_t s : starts) {
        count.BindInt64(1, s);
        count.BindInt64(2, s + width - 1);
        Check(count.Step(), "SQLite counts");
        total += uint64_t(count.ColumnInt64(0));
        count.Reset();
      }
      return total;
    };
    // 1,000 ranges of 10,000 keys make 10,000,000 for the default table.
    const uint64_t expected = uint64_t(kRanges) * width;
    Check(engineRun() == expected, "the engine counts every key of each range");
    Check(sqliteRun() == expected, "SQLite counts every key of each range");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Check(engineRun() == expected, "the engine's counts changed");
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      Check(sqliteRun() == expected, "SQLite's counts changed");
      sqliteSeconds += Seconds(start);
    }
    const double n = double(state.iterations());
    state.counters["engine_us_per_range"] = engineSeconds * 1e6 / n / kRanges;
    state.counters["sqlite_us_per_range"] = sqliteSeconds * 1e6 / n / kRanges;
    state.counters[cached ? "ratio_range_count_cached" : "ratio_range_count"] =
        engineSeconds / sqliteSeconds;
  });
}

// The whole table backwards in K order, as a grid scrolled up from its end.
void ScanIndexBackward(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(false);
    TDataCursor& cursor = *sides.Cursor;
    std::vector<uint8_t> record(cursor.GetRecordSize());
    const auto engineRun = [&] {
      uint64_t sum = 0;
      int32_t k = 0;
      // The largest int32_t lets the first key read, the highest in the table, pass the check
      // below.
      int32_t last = INT32_MAX;
      bool blank = false;
      // The end position lies behind the last record, so the first GetPriorRecord returns the
      // highest key.
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(record.data()) == 0) {
        cursor.GetField(1, record.data(), &k, sizeof k, blank);
        // Strictly smaller, since keys are unique: a record returned twice fails here.
        Check(k < last, "the engine reads K downwards");
        last = k;
        sum += uint32_t(k);
      }
      return sum;
    };
    const auto sqliteRun = [&] {
      // Prepared inside the run, so unlike the seek case each pass includes preparing its
      // statement.
      bench::SqliteStatement select(*sides.Db, "SELECT k, nombre FROM t ORDER BY k DESC");
      uint64_t sum = 0;
      while (select.Step()) sum += uint64_t(select.ColumnInt64(0));
      return sum;
    };
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    bench::TimeBothSides(state, engineRun, sqliteRun, engineSeconds, sqliteSeconds);
    // The loop in engineRun stops at any nonzero code, so this sum is what shows that the scan
    // reached the first key. The extra pass adds nothing to engineSeconds.
    Check(engineRun() == uint64_t(tables.Count) * (tables.Count + 1) / 2, "every key");
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_scan_index_backward"] = engineSeconds / sqliteSeconds;
  });
}

// Random positions in K order, by record number and by bookmark (a grid's
// jumps and a kept place). K runs from 1 to the record count, so position p
// is the row k = p on SQLite's side.
void RecNoAndBookmarks(benchmark::State& state, bool bookmarks) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(false);
    TDataCursor& cursor = *sides.Cursor;
    std::mt19937 random(13);
    std::vector<int32_t> positions(kRecNoProbes);
    // Positions start at 1, like record numbers in the index order.
    for (int32_t& p : positions) p = int32_t(1 + random() % tables.Count);
    std::vector<std::array<uint8_t, ordo::kMaxBookmarkSize>> marks(positions.size());
    // The bookmarks are collected before the timing, on the same cursor and in the same index
    // order in which they are used later.
    if (bookmarks) {
      for (size_t i = 0; i < positions.size(); ++i) {
        Check(cursor.SetToRecNo(positions[i]), "the engine lands on the record number");
        cursor.GetBookmark(marks[i].data());
      }
    }
    const auto engineRun = [&] {
      uint64_t sum = 0;
      int32_t k = 0;
      bool blank = false;
      for (size_t i = 0; i < positions.size(); ++i) {
        if (bookmarks) {
          Check(cursor.SetToBookmark(marks[i].data(), false, false), "the bookmark's record");
        } else {
          Check(cursor.SetToRecNo(positions[i]), "the engine lands on the record number");
        }
        // Neither call is given a record buffer, so K is read from the cursor's own current
        // record. Its sum shows where the cursor landed.
        cursor.GetField(1, cursor.GetCurrentRecordBuffer(), &k, sizeof k, blank);
        sum += uint32_t(k);
      }
      return sum;
    };
    // The key stands in for the position: position 500 in K order is the row with k = 500. SQLite
    // therefore does an index lookup here and does not count rows.
    bench::SqliteStatement select(*sides.Db, "SELECT k, nombre FROM t WHERE k = ?");
    const auto sqliteRun = [&] {
      uint64_t sum = 0;
      for (int32_t p : positions) {
        select.BindInt64(1, p);
        Check(select.Step(), "SQLite finds the row");
        sum += uint64_t(select.ColumnInt64(0));
        select.Reset();
      }
      return sum;
    };
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    bench::TimeBothSides(state, engineRun, sqliteRun, engineSeconds, sqliteSeconds);
    const double n = double(state.iterations());
    state.counters["engine_us_per_position"] = engineSeconds * 1e6 / n / kRecNoProbes;
    state.counters["sqlite_us_per_position"] = sqliteSeconds * 1e6 / n / kRecNoProbes;
    state.counters[bookmarks ? "ratio_bookmark_index_order" : "ratio_set_to_recno"] =
        engineSeconds / sqliteSeconds;
  });
}

// Counts pages and not time: the cursor's fetch counter is read before and after each move, and
// the differences are added up.
void RecNoPageReads(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(false);
    TDataCursor& cursor = *sides.Cursor;
    uint64_t before = cursor.GetPageFetchCount();
    // The cursor is new and has not moved yet, so the difference around this one move is taken as
    // the depth of the index.
    cursor.GoToFirst();
    const uint64_t depth = cursor.GetPageFetchCount() - before;
    std::mt19937 random(5);
    uint64_t fetched = 0;
    uint64_t probes = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < kRecNoProbes; ++i) {
        const int32_t n = int32_t(1 + random() % tables.Count);
        // Read again for each probe, so that only the fetches made by SetToRecNo enter the total.
        before = cursor.GetPageFetchCount();
        Check(cursor.SetToRecNo(n), "the engine lands on the record number");
        fetched += cursor.GetPageFetchCount() - before;
        ++probes;
      }
    }
    state.counters["figure_recno_page_reads__pages"] = double(fetched) / double(probes);
    state.counters["figure_index_depth__levels"] = double(depth);
  });
}

// BENCHMARK names a case after its function, so each variant gets a small function of its own that
// fixes the flag.
void BM_ScanIndexOrder(benchmark::State& state) {
  ScanIndexOrder(state, false);
}
void BM_ScanIndexOrderCached(benchmark::State& state) {
  ScanIndexOrder(state, true);
}
void BM_SeekKey(benchmark::State& state) {
  SeekKey(state, false);
}
void BM_SeekKeyCached(benchmark::State& state) {
  SeekKey(state, true);
}
void BM_RangeCount(benchmark::State& state) {
  RangeCount(state, false);
}
void BM_RangeCountCached(benchmark::State& state) {
  RangeCount(state, true);
}
void BM_RecNoPageReads(benchmark::State& state) {
  RecNoPageReads(state);
}
void BM_ScanIndexBackward(benchmark::State& state) {
  ScanIndexBackward(state);
}
void BM_SetToRecNo(benchmark::State& state) {
  RecNoAndBookmarks(state, false);
}
void BM_BookmarkIndexOrder(benchmark::State& state) {
  RecNoAndBookmarks(state, true);
}

// The fixed iteration count stops the library from choosing its own, so the number of passes over
// these large tables stays known.
BENCHMARK(BM_ScanIndexOrder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanIndexOrderCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekKey)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekKeyCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeCount)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeCountCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is enough, since the figure is an average over 10,000 probes and not a time.
BENCHMARK(BM_RecNoPageReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanIndexBackward)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetToRecNo)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BookmarkIndexOrder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
