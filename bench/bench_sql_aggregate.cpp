// Aggregates, grouping and DISTINCT beside SQLite's. The table: AGG,
// BENCH_KEYS rows (1,000,000 by default) of ID (primary key), K (a random
// permutation of 1 .. count, secondary index PorK), G (ID mod 1000), H (ID
// mod 100,000) and V (a random integer); SQLite's holds the same rows and
// indexes (WAL, synchronous=OFF, prepared statements, a cache of the
// engine's buffer bytes, at least its floor). Both sides run a statement
// prepared once and read every row back in the timed part; the rows are
// compared (AVG within a relative 1e-9).
//  - sql_group_by (and _cached, buffers holding the table on both sides):
//    COUNT(*), SUM(V), AVG(V) and MIN(V) per G, 1,000 groups.
//  - sql_group_by_many: the same per H, 100,000 groups.
//  - sql_distinct: DISTINCT H over every row.
//  - sql_count_indexed: COUNT(*) of a range of 10,000 K, 100 ranges.
//  - sql_group_by_peak_rss_mb (figure): the resident memory the engine's
//    GROUP BY over G adds to the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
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
#include "engine/cursor/testing/table_layout.h"
#include "engine/sql/query_statement.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::EngineQuery;
using bench::Folder;
using bench::ReportSides;
using bench::Seconds;
using bench::SqliteRows;
using ordo::TDataCursor;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

TTableLayout AggLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger},
                   {"K", ordo::eftInteger},
                   {"G", ordo::eftInteger},
                   {"H", ordo::eftInteger},
                   {"V", ordo::eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorK", {2}}};
  return layout;
}

class Tables {
 public:
  Tables() : Count(bench::KeyCount()) {
    Keys = bench::RandomOrder(Count, 42);
    std::mt19937 random(5);
    Values.resize(Count);
    for (int32_t& v : Values) v = static_cast<int32_t>(random() % 1000000);
    bench::CreateEngineTable(EngineDirectory(), "AGG", AggLayout(), Count, [&](uint32_t i) {
      return TRecordValues{int64_t{i}, int64_t{Keys[i - 1] + 1}, int64_t{i % 1000},
                           int64_t{i % 100000}, int64_t{Values[i - 1]}};
    });
    bench::SqliteDb db(Folder().File("aggregate.sqlite"), {"OFF", bench::kSqliteCacheFloorKib},
                       true);
    db.Exec("CREATE TABLE agg(id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, h INTEGER, v INTEGER)");
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO agg VALUES(?,?,?,?,?)");
    for (uint32_t i = 1; i <= Count; ++i) {
      insert.BindInt64(1, i);
      insert.BindInt64(2, Keys[i - 1] + 1);
      insert.BindInt64(3, i % 1000);
      insert.BindInt64(4, i % 100000);
      insert.BindInt64(5, Values[i - 1]);
      insert.Run();
    }
    bench::EndSqliteLoad(db, {"CREATE INDEX ak ON agg(k)"});
  }

  uint32_t Count;
  std::vector<uint32_t> Keys;
  std::vector<int32_t> Values;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

// The engine's buffers (defaults, or holding the table) and a SQLite
// connection with the same budget; results go to the scratch folder.
std::unique_ptr<bench::SqliteDb> Sides(bool cached) {
  ordo::TDataSession& session = EngineDirectory().GetSession();
  session.SetPrivateDir(Folder().Path());
  return bench::OpenSidesAtOneBudget(session, cached, {TheTables().Count, 40, 50},
                                     Folder().File("aggregate.sqlite"));
}

// A result row, every column as a number.
using Row = std::vector<double>;

double NumberOf(uint8_t type, const uint8_t* value) {
  const auto load = [&](auto v) {
    std::memcpy(&v, value, sizeof v);
    return double(v);
  };
  switch (type) {
    case ordo::eftSmallInt:
      return load(int16_t{});
    case ordo::eftInteger:
      return load(int32_t{});
    case ordo::eftLargeInt:
      return load(int64_t{});
    case ordo::eftFloat:
      return load(double{});
    default:
      throw std::runtime_error("a result column of an unexpected type");
  }
}

// Every row of the engine's result, its first columns as numbers.
std::vector<Row> EngineRows(TDataCursor* result, uint16_t columns) {
  std::vector<ordo::TFieldDescriptor> fields(columns);
  for (uint16_t c = 0; c < columns; ++c) result->GetFieldDesc(uint16_t(c + 1), fields[c]);
  std::vector<uint8_t> record(result->GetRecordSize());
  std::vector<Row> rows;
  rows.reserve(result->GetRecordCount());
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    Row row(columns);
    for (uint16_t c = 0; c < columns; ++c) {
      uint8_t value[8] = {};
      bool blank = false;
      result->GetField(uint16_t(c + 1), record.data(), value, sizeof value, blank);
      row[c] = NumberOf(fields[c].FieldType, value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every row SQLite's statement gives, every column as a number.
std::vector<Row> SqliteAllRows(bench::SqliteStatement& statement, int columns) {
  std::vector<Row> rows;
  while (statement.Step()) {
    Row row(columns);
    for (int c = 0; c < columns; ++c) row[c] = statement.ColumnDouble(c);
    rows.push_back(std::move(row));
  }
  statement.Reset();
  return rows;
}

// The same rows (as multisets; AVG within a relative 1e-9).
bool SameRows(std::vector<Row> a, std::vector<Row> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t c = 0; c < a[i].size(); ++c)
      if (std::abs(a[i][c] - b[i][c]) > 1e-9 * std::max(1.0, std::abs(b[i][c]))) return false;
  }
  return true;
}

// One statement on both sides, prepared once, executed and every row read
// back on each side in the timed part; the rows are compared after each
// iteration.
void Compare(benchmark::State& state, const std::string& name, bool cached, const std::string& text,
             uint32_t expectedRows, bool measureMemory = false) {
  bench::RunCase(state, [&] {
    auto db = Sides(cached);
    EngineQuery engine(EngineDirectory(), text, 0);
    bench::SqliteStatement lite(*db, text.c_str());
    const int columns = lite.ColumnCount();
    if (cached) {
      // An untimed pass brings the files into the caches.
      Check(engine.Run({}) == expectedRows, "the engine's rows");
      SqliteAllRows(lite, columns);
    }
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    double peakMb = 0;
    for (auto _ : state) {
      bench::PeakMemory memory;
      auto start = std::chrono::steady_clock::now();
      Check(engine.Run({}) == expectedRows, "the engine's rows");
      std::vector<Row> engineRows = EngineRows(engine.Result(), uint16_t(columns));
      engineSeconds += Seconds(start);
      peakMb = std::max(peakMb, memory.AddedMb());
      start = std::chrono::steady_clock::now();
      std::vector<Row> liteRows = SqliteAllRows(lite, columns);
      sqliteSeconds += Seconds(start);
      Check(liteRows.size() == expectedRows, "SQLite's rows");
      Check(SameRows(std::move(engineRows), std::move(liteRows)), "the engine's rows are SQLite's");
    }
    ReportSides(state, name, engineSeconds, sqliteSeconds);
    if (measureMemory) state.counters["figure_sql_group_by_peak_rss_mb__MB"] = peakMb;
  });
}

const char* const kGroupByG =
    "SELECT G, COUNT(*), SUM(V), AVG(V), MIN(V) FROM AGG GROUP BY G ORDER BY G";
const char* const kGroupByH =
    "SELECT H, COUNT(*), SUM(V), AVG(V), MIN(V) FROM AGG GROUP BY H ORDER BY H";

void GroupBy(benchmark::State& state) {
  Compare(state, "sql_group_by", false, kGroupByG, std::min<uint32_t>(1000, TheTables().Count),
          true);
}
void GroupByCached(benchmark::State& state) {
  Compare(state, "sql_group_by_cached", true, kGroupByG,
          std::min<uint32_t>(1000, TheTables().Count));
}
void GroupByMany(benchmark::State& state) {
  Compare(state, "sql_group_by_many", false, kGroupByH,
          std::min<uint32_t>(100000, TheTables().Count));
}
void Distinct(benchmark::State& state) {
  Compare(state, "sql_distinct", false, "SELECT DISTINCT H FROM AGG",
          std::min<uint32_t>(100000, TheTables().Count));
}

void CountIndexed(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    auto db = Sides(false);
    EngineQuery engine(EngineDirectory(), "SELECT COUNT(*) FROM AGG WHERE K >= ? AND K < ?", 2);
    bench::SqliteStatement lite(*db, "SELECT COUNT(*) FROM agg WHERE k >= ? AND k < ?");
    std::mt19937 random(17);
    const uint32_t width = std::min<uint32_t>(10000, tables.Count / 2);
    std::vector<int32_t> starts(100);
    for (int32_t& s : starts) s = int32_t(1 + random() % (tables.Count - width));
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      int64_t total = 0;
      for (int32_t s : starts) {
        Check(engine.Run({s, s + int32_t(width)}) == 1, "one row");
        total += engine.First<int64_t>(1) & 0xFFFFFFFF;
      }
      engineSeconds += Seconds(start);
      Check(total == int64_t(width) * int64_t(starts.size()), "the width of each range");
      start = std::chrono::steady_clock::now();
      int64_t liteTotal = 0;
      for (int32_t s : starts) {
        int64_t count = 0;
        SqliteRows(lite, {s, s + int64_t(width)}, &count);
        liteTotal += count;
      }
      sqliteSeconds += Seconds(start);
      Check(liteTotal == total, "SQLite counts the same");
    }
    ReportSides(state, "sql_count_indexed", engineSeconds, sqliteSeconds);
  });
}

}  // namespace

BENCHMARK(GroupBy)->Name("sql_group_by")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GroupByCached)->Name("sql_group_by_cached")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GroupByMany)->Name("sql_group_by_many")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Distinct)->Name("sql_distinct")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CountIndexed)->Name("sql_count_indexed")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
