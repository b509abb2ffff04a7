// SELECT beside SQLite's. The tables: BIG, BENCH_KEYS rows (1,000,000 by
// default) of about 100 bytes: ID (primary key 1 .. count), K (a random
// permutation of 1 .. count, secondary index PorK), G (ID mod 1000,
// secondary index PorG), V (a random integer, no index) and a 60-character
// NOMBRE; OUTR, 10,000 rows of ID and a K drawn from BIG's keys; SMALL,
// 10,000 rows of BIG's shape. SQLite's tables hold the same rows and
// indexes (WAL, synchronous=OFF, prepared statements, a cache of the
// engine's buffer bytes, at least its floor). Every case checks its rows.
// The engine prepares each statement once; every execution empties the
// result table and builds its filters' bitmaps over the table's record
// slots again.
//  - sql_point_select: "... WHERE K = ?" executed 10,000 times with the
//    parameter bound.
//  - sql_range_select: "... WHERE K >= ? AND K < ?" of 1,000 rows, 100
//    times.
//  - sql_join_indexed (and _cached, buffers holding the working set on both
//    sides): OUTR joined to BIG on K, 10,000 rows.
//  - sql_order_by_noindex: 100,000 rows of BIG ordered by V.
//  - sql_execute_fixed_us (figure): one execution that returns no row, over
//    SMALL (10,000 rows, figure sql_execute_fixed_us_10k) and BIG.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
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

constexpr uint32_t kOuterRows = 10000;
constexpr uint32_t kSmallRows = 10000;

TTableLayout OuterLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger}, {"K", ordo::eftInteger}};
  return layout;
}

class Tables : public bench::TKeyedRows {
 public:
  Tables() : TKeyedRows(bench::KeyCount()), Count(static_cast<uint32_t>(Keys.size())) {
    const auto row = [&](uint32_t i) { return Row(i); };
    bench::CreateEngineTable(EngineDirectory(), "BIG", Layout(), Count, row);
    bench::CreateEngineTable(EngineDirectory(), "SMALL", Layout(), kSmallRows, row);
    OuterKeys.resize(kOuterRows);
    for (uint32_t& k : OuterKeys) k = 1 + Random() % Count;
    bench::CreateEngineTable(EngineDirectory(), "OUTR", OuterLayout(), kOuterRows, [&](uint32_t i) {
      return TRecordValues{int64_t{i}, int64_t{OuterKeys[i - 1]}};
    });
    bench::SqliteDb db(Folder().File("select.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec((std::string("CREATE TABLE big") + kSqliteShape).c_str());
    db.Exec((std::string("CREATE TABLE small") + kSqliteShape).c_str());
    db.Exec("CREATE TABLE outr(id INTEGER PRIMARY KEY, k INTEGER)");
    db.Exec("BEGIN");
    InsertSqlite(db, "big", Count);
    InsertSqlite(db, "small", kSmallRows);
    bench::SqliteStatement outer(db, "INSERT INTO outr VALUES(?,?)");
    for (uint32_t i = 1; i <= kOuterRows; ++i) {
      outer.BindInt64(1, i);
      outer.BindInt64(2, OuterKeys[i - 1]);
      outer.Run();
    }
    bench::EndSqliteLoad(db, {"CREATE INDEX bk ON big(k)", "CREATE INDEX bg ON big(g)",
                              "CREATE INDEX sk ON small(k)", "CREATE INDEX sg ON small(g)"});
  }

  uint32_t Count;
  std::vector<uint32_t> OuterKeys;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

// The engine's buffers (defaults, or holding the working set) and a SQLite
// connection with the same budget; results go to the scratch folder.
std::unique_ptr<bench::SqliteDb> Sides(bool cached) {
  ordo::TDataSession& session = EngineDirectory().GetSession();
  session.SetPrivateDir(Folder().Path());
  return bench::OpenSidesAtOneBudget(session, cached, {TheTables().Count, 100, 110},
                                     Folder().File("select.sqlite"));
}

void PointSelect(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    auto db = Sides(false);
    EngineQuery engine(EngineDirectory(), "SELECT ID, NOMBRE FROM BIG WHERE K = ?", 1);
    bench::SqliteStatement lite(*db, "SELECT id, nombre FROM big WHERE k = ?");
    std::mt19937 random(11);
    std::vector<uint32_t> ids(10000);
    for (uint32_t& id : ids) id = 1 + random() % tables.Count;
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    bool checked = false;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      uint64_t rows = 0;
      for (uint32_t id : ids) rows += engine.Run({int32_t(tables.Keys[id - 1] + 1)});
      engineSeconds += Seconds(start);
      Check(rows == ids.size(), "one row for each key");
      if (!checked) {
        Check(engine.First<int32_t>(1) == int32_t(ids.back()), "the row of the key");
        checked = true;
      }
      start = std::chrono::steady_clock::now();
      uint64_t liteRows = 0;
      for (uint32_t id : ids) liteRows += SqliteRows(lite, {tables.Keys[id - 1] + 1});
      sqliteSeconds += Seconds(start);
      Check(liteRows == rows, "SQLite finds the same rows");
    }
    ReportSides(state, "sql_point_select", engineSeconds, sqliteSeconds);
  });
}

void RangeSelect(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    auto db = Sides(false);
    EngineQuery engine(EngineDirectory(), "SELECT ID, NOMBRE FROM BIG WHERE K >= ? AND K < ?", 2);
    bench::SqliteStatement lite(*db, "SELECT id, nombre FROM big WHERE k >= ? AND k < ?");
    std::mt19937 random(13);
    std::vector<int32_t> starts(100);
    for (int32_t& s : starts) s = int32_t(1 + random() % (tables.Count - 1000));
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      uint64_t rows = 0;
      for (int32_t s : starts) rows += engine.Run({s, s + 1000});
      engineSeconds += Seconds(start);
      Check(rows == 1000u * starts.size(), "1,000 rows in each range");
      start = std::chrono::steady_clock::now();
      uint64_t liteRows = 0;
      for (int32_t s : starts) liteRows += SqliteRows(lite, {s, s + 1000});
      sqliteSeconds += Seconds(start);
      Check(liteRows == rows, "SQLite finds the same rows");
    }
    ReportSides(state, "sql_range_select", engineSeconds, sqliteSeconds);
  });
}

void JoinIndexed(benchmark::State& state, bool cached) {
  bench::RunCase(state, [&] {
    auto db = Sides(cached);
    EngineQuery engine(EngineDirectory(),
                       "SELECT OUTR.ID, BIG.NOMBRE FROM OUTR, BIG WHERE OUTR.K = BIG.K", 0);
    bench::SqliteStatement lite(*db,
                                "SELECT outr.id, big.nombre FROM outr, big WHERE outr.k = big.k");
    // An untimed pass brings the files into the caches.
    const uint32_t expected = engine.Run({});
    Check(expected == kOuterRows, "one row for each outer row");
    Check(SqliteRows(lite, {}) == expected, "SQLite joins the same rows");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Check(engine.Run({}) == expected, "the engine's rows changed");
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      Check(SqliteRows(lite, {}) == expected, "SQLite's rows changed");
      sqliteSeconds += Seconds(start);
    }
    ReportSides(state, cached ? "sql_join_indexed_cached" : "sql_join_indexed", engineSeconds,
                sqliteSeconds);
  });
}

void JoinIndexedDefault(benchmark::State& state) {
  JoinIndexed(state, false);
}
void JoinIndexedCached(benchmark::State& state) {
  JoinIndexed(state, true);
}

void OrderByNoIndex(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    auto db = Sides(false);
    const uint32_t rows = std::min<uint32_t>(100000, tables.Count);
    const std::string limit = std::to_string(rows);
    EngineQuery engine(EngineDirectory(),
                       "SELECT ID, V FROM BIG WHERE ID <= " + limit + " ORDER BY V", 0);
    const std::string liteText = "SELECT id, v FROM big WHERE id <= " + limit + " ORDER BY v";
    bench::SqliteStatement lite(*db, liteText.c_str());
    int32_t smallest = INT32_MAX;
    for (uint32_t i = 0; i < rows; ++i) smallest = std::min(smallest, tables.Values[i]);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Check(engine.Run({}) == rows, "every row of the range");
      engineSeconds += Seconds(start);
      Check(engine.First<int32_t>(2) == smallest, "the smallest V first");
      start = std::chrono::steady_clock::now();
      int64_t first = 0;
      Check(SqliteRows(lite, {}, &first) == rows, "SQLite's rows");
      sqliteSeconds += Seconds(start);
    }
    ReportSides(state, "sql_order_by_noindex", engineSeconds, sqliteSeconds);
  });
}

void ExecuteFixed(benchmark::State& state) {
  bench::RunCase(state, [&] {
    auto db = Sides(false);
    EngineQuery small(EngineDirectory(), "SELECT ID, NOMBRE FROM SMALL WHERE K = ?", 1);
    EngineQuery big(EngineDirectory(), "SELECT ID, NOMBRE FROM BIG WHERE K = ?", 1);
    double smallSeconds = 0;
    double bigSeconds = 0;
    constexpr int kRuns = 200;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRuns; ++i) Check(small.Run({-1}) == 0, "no row");
      smallSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRuns; ++i) Check(big.Run({-1}) == 0, "no row");
      bigSeconds += Seconds(start);
    }
    const double n = double(state.iterations()) * kRuns;
    state.counters["figure_sql_execute_fixed_us_10k__us"] = smallSeconds * 1e6 / n;
    state.counters["figure_sql_execute_fixed_us__us"] = bigSeconds * 1e6 / n;
  });
}

}  // namespace

BENCHMARK(PointSelect)->Name("sql_point_select")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RangeSelect)->Name("sql_range_select")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(JoinIndexedDefault)
    ->Name("sql_join_indexed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(JoinIndexedCached)
    ->Name("sql_join_indexed_cached")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(OrderByNoIndex)
    ->Name("sql_order_by_noindex")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(ExecuteFixed)->Name("sql_execute_fixed")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
