// A secondary index added to a table that holds records, beside SQLite's
// CREATE INDEX on the same rows.
// The table: BENCH_KEYS records (1,000,000 by default) of an integer K (a
// random permutation of 1 .. count) and a 24-character name; SQLite's table
// holds the same rows. Both sides run at the engine session's default
// buffers, SQLite's cache given the same bytes (at least its floor).
//  - create_index: AddSecondaryIndex of a non-unique index on K on a cursor
//    holding the table exclusively (opened before the clock starts), and
//    its close (which writes what the
//    build left in the buffers), vs "CREATE INDEX ... ON t(k)"; each
//    iteration drops the index again untimed. Both check the new order.
//  - create_index_peak_rss_mb (figure): the resident memory the engine's
//    build adds to the process at its peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"K", ordo::eftInteger}, {"NOMBRE", ordo::eftString, 24}};
  return layout;
}

std::string NameOf(uint32_t k) {
  return "Nombre " + std::to_string(k);
}

class Tables {
 public:
  Tables() : Count(bench::KeyCount()) {
    const std::vector<uint32_t> order = bench::RandomOrder(Count, 42);
    bench::CreateEngineTable(EngineDirectory(), "ADD", Layout(), Count, [&](uint32_t i) {
      return TRecordValues{int64_t{order[i - 1] + 1}, NameOf(order[i - 1] + 1)};
    });

    bench::SqliteDb db(Folder().File("add.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, nombre TEXT)");
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?)");
    for (uint32_t i = 0; i < Count; ++i) {
      const std::string name = NameOf(order[i] + 1);
      insert.BindInt64(1, order[i] + 1);
      insert.BindText(2, name);
      insert.Run();
    }
    db.Exec("COMMIT");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  uint32_t Count;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

std::unique_ptr<TDataCursor> OpenExclusive() {
  auto cursor = std::make_unique<TDataCursor>(EngineDirectory());
  cursor->SetTableName("ADD");
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  return cursor;
}

// The first and last keys of the new order and whether it rises throughout.
bool EngineOrderRises(uint32_t count) {
  auto cursor = OpenExclusive();
  cursor->SetIndexName("PorK");
  std::vector<uint8_t> record(cursor->GetRecordSize());
  cursor->SetToBegin();
  int32_t last = 0;
  uint32_t rows = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t k = 0;
    bool blank = false;
    cursor->GetField(1, record.data(), &k, sizeof k, blank);
    if (k != last + 1) return false;
    last = k;
    ++rows;
  }
  return rows == count;
}

void CreateIndex(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    ordo::TDataSession& session = EngineDirectory().GetSession();
    // The session's defaults.
    session.DataBufferSize = 16384;
    session.DataBufferCount = 8192;
    session.IndexBufferSize = 16384;
    const uint64_t budget = uint64_t(session.DataBufferSize) + session.IndexBufferSize;
    bench::SqliteDb db(Folder().File("add.sqlite"),
                       bench::SqliteSettings{"OFF", bench::SqliteCacheKib(budget)}, false);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    double peakMb = 0;
    bool checked = false;
    for (auto _ : state) {
      {
        // The cursor is opened before the clock starts, as SQLite's
        // connection is.
        auto cursor = OpenExclusive();
        bench::PeakMemory peak;
        auto start = std::chrono::steady_clock::now();
        ordo::TIndexDescriptor index{};
        index.Name.Assign("PorK");
        index.FieldNumbers[0] = 1;
        cursor->AddSecondaryIndex(index);
        cursor->CloseCursor();
        engineSeconds += Seconds(start);
        peakMb = std::max(peakMb, peak.AddedMb());
      }
      auto start = std::chrono::steady_clock::now();
      db.Exec("CREATE INDEX tk ON t(k)");
      sqliteSeconds += Seconds(start);

      state.PauseTiming();
      if (!checked) {
        Check(EngineOrderRises(tables.Count), "the engine's index orders every record by K");
        bench::SqliteStatement first(db, "SELECT k FROM t ORDER BY k LIMIT 1 OFFSET ?");
        first.BindInt64(1, tables.Count - 1);
        Check(first.Step() && first.ColumnInt64(0) == tables.Count,
              "SQLite's index orders every row by K");
        checked = true;
      }
      auto cursor = OpenExclusive();
      cursor->DeleteIndex("PorK");
      cursor->CloseCursor();
      db.Exec("DROP INDEX tk");
      state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_create_index"] = engineSeconds / sqliteSeconds;
    state.counters["figure_create_index_peak_rss_mb__MB"] = peakMb;
  });
}

}  // namespace

BENCHMARK(CreateIndex)->Name("create_index")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
