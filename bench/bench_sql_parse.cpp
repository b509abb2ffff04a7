// The SQL parser beside SQLite's statement preparation: one 40-item SELECT
// with three joins, WHERE, GROUP BY, HAVING and ORDER BY, parsed into query
// objects here and prepared by sqlite3_prepare_v2 on the same schema there.
// SQLite's preparation also resolves the names against its schema and plans
// the statement, which the parser leaves to the engine's preparation, so the
// ratio only bounds the parser's cost from above.
//
// Prints "ratio sql_parse_vs_prepare" (time here / time in SQLite) and
// "figure sql_parse_us" (microseconds per parse).

#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"

namespace {

using bench::Check;
using bench::Seconds;

constexpr int kParsesPerIteration = 2000;

std::string SelectText() {
  std::string items;
  for (const char* table : {"a", "b", "c", "d"}) {
    const int columns = table[0] == 'd' ? 7 : 10;
    for (int i = 1; i <= columns; ++i)
      items += std::string(items.empty() ? "" : ", ") + table + ".c" + std::to_string(i);
  }
  items += ", SUM(a.c1) AS total, COUNT(*) AS n, MAX(b.c2) AS top";
  return "SELECT " + items +
         " FROM a JOIN b ON a.k = b.k LEFT JOIN c ON b.k = c.k INNER JOIN d ON c.k = d.k"
         " WHERE a.c1 > 10 AND b.c2 LIKE 'x%' AND (c.c3 = 'y' OR d.c4 BETWEEN 1 AND 9)"
         " GROUP BY a.k, a.c1 HAVING COUNT(*) > 1 ORDER BY 1, 2 DESC";
}

void BM_SqlParse(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const std::string text = SelectText();
    bench::SqliteDb db(bench::Folder().File("sql_parse.db"), {}, true);
    for (const char* table : {"a", "b", "c", "d"}) {
      std::string columns = "k INTEGER PRIMARY KEY";
      for (int i = 1; i <= 10; ++i) columns += ", c" + std::to_string(i);
      db.Exec(("CREATE TABLE " + std::string(table) + " (" + columns + ")").c_str());
    }
    ordo::TDataDirectory& directory = bench::EngineDirectory();

    auto engineParse = [&] {
      ordo::sql::TQueryStatement statement(directory);
      statement.Parse(text);
      return statement.CurrentQuery().ResultFields.size();
    };
    auto sqlitePrepare = [&] {
      sqlite3_stmt* stmt = nullptr;
      const int rc = sqlite3_prepare_v2(db.Handle(), text.c_str(), -1, &stmt, nullptr);
      const int columns = stmt ? sqlite3_column_count(stmt) : 0;
      sqlite3_finalize(stmt);
      Check(rc == SQLITE_OK, "SQLite refused the statement");
      return static_cast<size_t>(columns);
    };
    Check(engineParse() == 40, "the parser did not read 40 items");
    Check(sqlitePrepare() == 40, "SQLite did not read 40 items");

    double engineSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kParsesPerIteration; ++i) benchmark::DoNotOptimize(engineParse());
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < kParsesPerIteration; ++i) benchmark::DoNotOptimize(sqlitePrepare());
      sqliteSeconds += Seconds(start);
    }
    const double parses = static_cast<double>(kParsesPerIteration) * state.iterations();
    state.counters["figure_sql_parse_us__us"] = engineSeconds * 1e6 / parses;
    state.counters["figure_sql_prepare_sqlite_us__us"] = sqliteSeconds * 1e6 / parses;
    state.counters["ratio_sql_parse_vs_prepare"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_SqlParse)
    ->Name("sql_parse_vs_prepare")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
