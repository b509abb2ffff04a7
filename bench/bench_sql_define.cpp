// SQL definition statements beside SQLite's.
// The table: BENCH_KEYS records (1,000,000 by default) of an integer K (a
// random permutation of 1 .. count) and a 24-character name; SQLite's table
// holds the same rows. Both sides run at the engine session's default
// buffers, SQLite's cache given the same bytes (at least its floor).
//  - sql_create_index: "CREATE INDEX PorK ON t (K)" and "CREATE INDEX
//    PorNombre ON t (NOMBRE)" run as one script through TQueryStatement vs
//    the same two statements in SQLite; each iteration drops the indexes
//    again untimed. Both check the new orders once.
//  - sql_create_table_ms (figure): a CREATE TABLE of eight columns, a
//    primary key, a TEXT INDEX and table options, prepared and run, and
//    DROP TABLE untimed; beside it SQLite's CREATE TABLE of the same columns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"K", ordo::eftInteger}, {"NOMBRE", ordo::eftString, 24}};
  return layout;
}

std::string NameOf(uint32_t k) {
  return "Nombre " + std::to_string((k * 7919u) % 1000003u);
}

class Tables {
 public:
  Tables() : Count(bench::KeyCount()) {
    const std::vector<uint32_t> order = bench::RandomOrder(Count, 42);
    bench::CreateEngineTable(EngineDirectory(), "SQLDEF", Layout(), Count, [&](uint32_t i) {
      return TRecordValues{int64_t{order[i - 1] + 1}, NameOf(order[i - 1] + 1)};
    });
    bench::SqliteDb db(Folder().File("sqldef.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, nombre TEXT)");
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?)");
    for (uint32_t i = 0; i < Count; ++i) {
      const std::string name = NameOf(order[i] + 1);
      insert.BindInt64(1, order[i] + 1);
      insert.BindText(2, name);
      insert.Run();
    }
    bench::EndSqliteLoad(db, {});
  }

  uint32_t Count;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

void RunSql(const std::string& text) {
  ordo::sql::TQueryStatement statement(EngineDirectory());
  statement.Prepare(text);
  TDataCursor* result = nullptr;
  statement.Execute(result);
}

// Whether every record comes in the index's order by K (rising 1 .. count)
// and by name (never falling).
bool EngineOrdersHold(uint32_t count) {
  TDataCursor cursor(EngineDirectory());
  cursor.SetTableName("SQLDEF");
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.GetRecordSize());
  cursor.SetIndexName("PorK");
  cursor.SetToBegin();
  int32_t last = 0;
  uint32_t rows = 0;
  while (cursor.GetNextRecord(record.data()) == 0) {
    int32_t k = 0;
    bool blank = false;
    cursor.GetField(1, record.data(), &k, sizeof k, blank);
    if (k != last + 1) return false;
    last = k;
    ++rows;
  }
  cursor.SetIndexName("PorNombre");
  cursor.SetToBegin();
  std::string previous;
  uint32_t named = 0;
  while (cursor.GetNextRecord(record.data()) == 0) {
    char name[32] = {};
    bool blank = false;
    cursor.GetField(2, record.data(), name, sizeof name, blank);
    if (std::string(name) < previous) return false;
    previous = name;
    ++named;
  }
  cursor.CloseCursor();
  return rows == count && named == count;
}

void SqlCreateIndex(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    ordo::TDataSession& session = EngineDirectory().GetSession();
    session.DataBufferSize = 16384;
    session.DataBufferCount = 8192;
    session.IndexBufferSize = 16384;
    const uint64_t budget = uint64_t(session.DataBufferSize) + session.IndexBufferSize;
    bench::SqliteDb db(Folder().File("sqldef.sqlite"),
                       bench::SqliteSettings{"OFF", bench::SqliteCacheKib(budget)}, false);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    bool checked = false;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      RunSql("CREATE INDEX PorK ON SQLDEF (K); CREATE INDEX PorNombre ON SQLDEF (NOMBRE)");
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      db.Exec("CREATE INDEX tk ON t(k); CREATE INDEX tn ON t(nombre)");
      sqliteSeconds += Seconds(start);

      state.PauseTiming();
      if (!checked) {
        Check(EngineOrdersHold(tables.Count), "the engine's indexes order every record");
        bench::SqliteStatement last(db, "SELECT k FROM t ORDER BY k LIMIT 1 OFFSET ?");
        last.BindInt64(1, tables.Count - 1);
        Check(last.Step() && last.ColumnInt64(0) == tables.Count,
              "SQLite's index orders every row by K");
        checked = true;
      }
      RunSql("DROP INDEX SQLDEF.PorK; DROP INDEX SQLDEF.PorNombre");
      db.Exec("DROP INDEX tk; DROP INDEX tn");
      state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_sql_create_index"] = engineSeconds / sqliteSeconds;
  });
}

void SqlCreateTable(benchmark::State& state) {
  bench::RunCase(state, [&] {
    bench::SqliteDb db(Folder().File("sqldef_create.sqlite"), {"OFF", bench::kSqliteCacheFloorKib},
                       true);
    const std::string columns =
        "id INTEGER, nombre CHAR(40) NOT NULL DEFAULT 'x', importe NUMERIC(12, 2), "
        "fecha DATE, activo BOOLEAN, veces SMALLINT, notas MEMO, foto BLOB";
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      RunSql("CREATE TABLE CREADA (" + columns +
             ", PRIMARY KEY (id) TEXT INDEX (nombre, notas) DESCRIPTION 'Tabla' "
             "USER MAJOR VERSION 2)");
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      db.Exec(("CREATE TABLE creada (" + columns + ", PRIMARY KEY (id))").c_str());
      sqliteSeconds += Seconds(start);
      state.PauseTiming();
      RunSql("DROP TABLE CREADA");
      db.Exec("DROP TABLE creada");
      state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["figure_sql_create_table_ms__ms"] = engineSeconds * 1e3 / n;
    state.counters["figure_sql_create_table_sqlite_ms__ms"] = sqliteSeconds * 1e3 / n;
  });
}

}  // namespace

BENCHMARK(SqlCreateTable)->Name("sql_create_table")->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(SqlCreateIndex)->Name("sql_create_index")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
