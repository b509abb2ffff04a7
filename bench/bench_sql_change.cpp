// Data-change statements and live results beside SQLite's. The table SRC:
// 100,000 rows of about 100 bytes (ID primary key 1 .. count, K a random
// permutation of 1 .. count with secondary index PorK, G = ID mod 1000 with
// secondary index PorG, V a random integer, a 60-character NOMBRE); SQLite
// holds the same rows and indexes (WAL, synchronous=OFF, prepared
// statements, a cache of the engine's buffer bytes, at least its floor).
// The engine's statements run outside any transaction: each takes its own,
// committed every interval. Every case checks what it changed or read.
//  - sql_insert_select: INSERT INTO a new empty table of SRC's shape (two
//    secondary indexes) SELECT * FROM SRC, 100,000 rows.
//  - sql_update_by_key: "UPDATE ... SET V = ? WHERE ID = ?" executed 10,000
//    times, each its own transaction on both sides.
//  - sql_update_range: one "UPDATE ... SET V = V + 1 WHERE K >= ? AND
//    K < ?" of 10,000 rows; figure sql_update_interval_commits: the
//    engine's interval commits in it (the final commit not counted).
//  - sql_live_point_select: a live "SELECT ID, NOMBRE ... WHERE K = ?"
//    executed 10,000 times, its row read each time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::EngineQuery;
using bench::Folder;
using bench::ReportSides;
using bench::Seconds;
using bench::SqliteRows;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kRows = 100000;
constexpr uint32_t kExecutions = 10000;
constexpr int32_t kRangeRows = 10000;

class Tables : public bench::TKeyedRows {
 public:
  Tables() : TKeyedRows(kRows) {
    bench::CreateEngineTable(EngineDirectory(), "SRC", Layout(), kRows,
                             [&](uint32_t i) { return Row(i); });
    bench::SqliteDb db(Folder().File("change.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec((std::string("CREATE TABLE src") + kSqliteShape).c_str());
    db.Exec("BEGIN");
    InsertSqlite(db, "src", kRows);
    bench::EndSqliteLoad(db, {"CREATE INDEX sk ON src(k)", "CREATE INDEX sg ON src(g)"});
  }
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

// The engine's buffers at their defaults and a SQLite connection with the
// same budget; results go to the scratch folder.
std::unique_ptr<bench::SqliteDb> Sides() {
  TheTables();
  ordo::TDataSession& session = EngineDirectory().GetSession();
  session.SetPrivateDir(Folder().Path());
  return bench::OpenSidesAtOneBudget(session, false, {kRows, 100, 110},
                                     Folder().File("change.sqlite"));
}

int64_t SqliteChanges(bench::SqliteDb& db) {
  return sqlite3_changes(db.Handle());
}

void InsertSelect(benchmark::State& state) {
  bench::RunCase(state, [&] {
    auto db = Sides();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    int round = 0;
    for (auto _ : state) {
      // A new empty target each round, made untimed.
      const std::string name = "DST" + std::to_string(++round);
      bench::CreateEngineTable(EngineDirectory(), name, bench::TKeyedRows::Layout(), 0,
                               [](uint32_t) { return TRecordValues{}; });
      db->Exec(("CREATE TABLE " + name + bench::TKeyedRows::kSqliteShape).c_str());
      db->Exec(("CREATE INDEX " + name + "k ON " + name + "(k)").c_str());
      db->Exec(("CREATE INDEX " + name + "g ON " + name + "(g)").c_str());
      EngineQuery engine(EngineDirectory(), "INSERT INTO " + name + " SELECT * FROM SRC", 0);
      bench::SqliteStatement lite(*db, ("INSERT INTO " + name + " SELECT * FROM src").c_str());

      auto start = std::chrono::steady_clock::now();
      engine.Execute({});
      engineSeconds += Seconds(start);
      Check(engine.Statement().RowsAffected == int32_t(kRows), "every row copied");
      start = std::chrono::steady_clock::now();
      lite.Run();
      sqliteSeconds += Seconds(start);
      Check(SqliteChanges(*db) == kRows, "SQLite copies every row");

      EngineQuery count(EngineDirectory(), "SELECT ID FROM " + name + " WHERE K = ?", 1);
      const uint32_t probe = 1 + (uint32_t(round) * 7919u) % kRows;
      Check(count.Run({int32_t(TheTables().Keys[probe - 1] + 1)}) == 1 &&
                count.First<int32_t>(1) == int32_t(probe),
            "the copy's index finds its row");
    }
    ReportSides(state, "sql_insert_select", engineSeconds, sqliteSeconds);
  });
}

void UpdateByKey(benchmark::State& state) {
  bench::RunCase(state, [&] {
    auto db = Sides();
    EngineQuery engine(EngineDirectory(), "UPDATE SRC SET V = ? WHERE ID = ?", 2);
    bench::SqliteStatement lite(*db, "UPDATE src SET v = ? WHERE id = ?");
    EngineQuery read(EngineDirectory(), "SELECT V FROM SRC WHERE ID = ?", 1);
    std::mt19937 random(17);
    std::vector<int32_t> ids(kExecutions);
    for (int32_t& id : ids) id = int32_t(1 + random() % kRows);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    int32_t round = 0;
    for (auto _ : state) {
      const int32_t value = -(++round);
      auto start = std::chrono::steady_clock::now();
      int64_t changed = 0;
      for (int32_t id : ids) {
        engine.Execute({value, id});
        changed += engine.Statement().RowsAffected;
      }
      engineSeconds += Seconds(start);
      Check(changed == kExecutions, "one row for each key");
      Check(read.Run({ids.back()}) == 1 && read.First<int32_t>(1) == value, "the row holds V");
      start = std::chrono::steady_clock::now();
      int64_t liteChanged = 0;
      for (int32_t id : ids) {
        lite.BindInt64(1, value);
        lite.BindInt64(2, id);
        lite.Run();
        liteChanged += SqliteChanges(*db);
      }
      sqliteSeconds += Seconds(start);
      Check(liteChanged == changed, "SQLite changes the same rows");
    }
    ReportSides(state, "sql_update_by_key", engineSeconds, sqliteSeconds);
  });
}

void UpdateRange(benchmark::State& state) {
  bench::RunCase(state, [&] {
    auto db = Sides();
    EngineQuery engine(EngineDirectory(), "UPDATE SRC SET V = V + 1 WHERE K >= ? AND K < ?", 2);
    bench::SqliteStatement lite(*db, "UPDATE src SET v = v + 1 WHERE k >= ? AND k < ?");
    EngineQuery sum(EngineDirectory(), "SELECT SUM(V) FROM SRC WHERE K >= ? AND K < ?", 2);
    bench::SqliteStatement liteSum(*db, "SELECT SUM(v) FROM src WHERE k >= ? AND k < ?");
    std::mt19937 random(19);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    size_t commits = 0;
    for (auto _ : state) {
      const int32_t from = int32_t(1 + random() % (kRows - kRangeRows));
      const int32_t to = from + kRangeRows;
      sum.Execute({from, to});
      const int64_t before = sum.First<int64_t>(1);
      auto start = std::chrono::steady_clock::now();
      engine.Execute({from, to});
      engineSeconds += Seconds(start);
      Check(engine.Statement().RowsAffected == kRangeRows, "every row of the range");
      commits = engine.Statement().CurrentQuery().CommitRows.size() - 1;
      sum.Execute({from, to});
      Check(sum.First<int64_t>(1) == before + kRangeRows, "each V one more");
      start = std::chrono::steady_clock::now();
      lite.BindInt64(1, from);
      lite.BindInt64(2, to);
      lite.Run();
      sqliteSeconds += Seconds(start);
      Check(SqliteChanges(*db) == kRangeRows, "SQLite changes the same rows");
      int64_t liteTotal = 0;
      SqliteRows(liteSum, {from, to}, &liteTotal);
      Check(liteTotal == before + kRangeRows, "SQLite's sum matches");
    }
    ReportSides(state, "sql_update_range", engineSeconds, sqliteSeconds);
    state.counters["figure_sql_update_interval_commits__commits"] = double(commits);
  });
}

void LivePointSelect(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    auto db = Sides();
    EngineQuery engine(EngineDirectory(), "SELECT ID, NOMBRE FROM SRC WHERE K = ?", 1, true);
    Check(engine.Statement().LiveResult, "the result is live");
    bench::SqliteStatement lite(*db, "SELECT id, nombre FROM src WHERE k = ?");
    std::mt19937 random(23);
    std::vector<uint32_t> ids(kExecutions);
    for (uint32_t& id : ids) id = 1 + random() % kRows;
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      uint64_t found = 0;
      for (uint32_t id : ids) {
        engine.Execute({int32_t(tables.Keys[id - 1] + 1)});
        found += engine.First<int32_t>(1) == int32_t(id) ? 1 : 0;
      }
      engineSeconds += Seconds(start);
      Check(found == ids.size(), "the row of each key");
      start = std::chrono::steady_clock::now();
      uint64_t liteFound = 0;
      for (uint32_t id : ids) {
        int64_t first = 0;
        SqliteRows(lite, {tables.Keys[id - 1] + 1}, &first);
        liteFound += first == int64_t(id) ? 1 : 0;
      }
      sqliteSeconds += Seconds(start);
      Check(liteFound == found, "SQLite finds the same rows");
    }
    ReportSides(state, "sql_live_point_select", engineSeconds, sqliteSeconds);
  });
}

}  // namespace

BENCHMARK(InsertSelect)->Name("sql_insert_select")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(UpdateByKey)->Name("sql_update_by_key")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(UpdateRange)->Name("sql_update_range")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LivePointSelect)
    ->Name("sql_live_point_select")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
