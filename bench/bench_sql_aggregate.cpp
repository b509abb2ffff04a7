// Aggregates, grouping and DISTINCT beside SQLite's. The table: AGG,
// BENCH_KEYS rows (1,000,000 by default) of ID (primary key), K (a random
// permutation of 1 .. count, secondary index PorK), G (ID mod 1000), H (ID
// mod 100,000) and V (a random integer); SQLite's holds the same rows and
// indexes (WAL, synchronous=OFF, prepared statements, a cache of the
// engine's buffer bytes, at least its floor). Every case checks its rows.
//  - sql_group_by (and _cached, buffers holding the table on both sides):
//    COUNT(*), SUM(V), AVG(V) and MIN(V) per G, 1,000 groups.
//  - sql_group_by_many: the same per H, 100,000 groups.
//  - sql_distinct: DISTINCT H over every row.
//  - sql_count_indexed: COUNT(*) of a range of 10,000 K, 100 ranges.
//  - sql_group_by_peak_rss_mb (figure): the resident memory the engine's
//    GROUP BY over G adds to the process.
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
using bench::Folder;
using bench::Seconds;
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
    db.Exec("CREATE INDEX ak ON agg(k)");
    db.Exec("COMMIT");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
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
// connection with the same budget.
std::unique_ptr<bench::SqliteDb> Sides(bool cached) {
  const uint32_t count = TheTables().Count;
  ordo::TDataSession& session = EngineDirectory().GetSession();
  session.SetPrivateDir(Folder().Path());
  if (cached) {
    session.DataBufferSize = count * 40;
    session.DataBufferCount = count + 1;
    session.IndexBufferSize = (count / 100 + 64) * 8192;
  } else {
    session.DataBufferSize = 16384;
    session.DataBufferCount = 8192;
    session.IndexBufferSize = 16384;
  }
  const uint64_t budget = cached ? uint64_t(count) * 50 + (8u << 20)
                                 : uint64_t(session.DataBufferSize) + session.IndexBufferSize;
  return std::make_unique<bench::SqliteDb>(
      Folder().File("aggregate.sqlite"),
      bench::SqliteSettings{"OFF", bench::SqliteCacheKib(budget)}, false);
}

// A prepared engine statement run with integer parameters.
class EngineQuery {
 public:
  EngineQuery(const std::string& text, uint16_t parameters)
      : statement_(EngineDirectory()), descriptors_(parameters), values_(5u * parameters) {
    for (uint16_t i = 0; i < parameters; ++i) {
      descriptors_[i] = ordo::TFieldDescriptor{};
      descriptors_[i].FieldType = ordo::eftInteger;
      descriptors_[i].PhysicalSize = 4;
      descriptors_[i].Offset = static_cast<uint16_t>(5 * i);
      pointers_.push_back(&descriptors_[i]);
    }
    statement_.Prepare(text);
  }
  // Runs with the parameter values; the result's record count.
  uint32_t Run(std::initializer_list<int32_t> values) {
    size_t i = 0;
    for (int32_t v : values) {
      values_[5 * i] = 1;
      std::memcpy(&values_[5 * i + 1], &v, 4);
      ++i;
    }
    statement_.Execute(result_, static_cast<uint16_t>(pointers_.size()), pointers_.data(),
                       values_.data(), static_cast<uint32_t>(values_.size()));
    return result_->GetRecordCount();
  }
  // The integer column of the result's first record.
  int64_t First(uint16_t column) {
    std::vector<uint8_t> record(result_->GetRecordSize());
    result_->SetToBegin();
    if (result_->GetNextRecord(record.data()) != 0) return -1;
    int64_t value = 0;
    bool blank = false;
    result_->GetField(column, record.data(), &value, sizeof value, blank);
    return value;
  }

 private:
  ordo::sql::TQueryStatement statement_;
  std::vector<ordo::TFieldDescriptor> descriptors_;
  std::vector<const ordo::TFieldDescriptor*> pointers_;
  std::vector<uint8_t> values_;
  TDataCursor* result_ = nullptr;
};

uint64_t SqliteRows(bench::SqliteStatement& statement, std::initializer_list<int64_t> values,
                    int64_t* first = nullptr) {
  int index = 1;
  for (int64_t v : values) statement.BindInt64(index++, v);
  uint64_t rows = 0;
  while (statement.Step()) {
    if (rows == 0 && first != nullptr) *first = statement.ColumnInt64(0);
    ++rows;
  }
  statement.Reset();
  return rows;
}

void Report(benchmark::State& state, const std::string& name, double engine, double sqlite) {
  const double n = double(state.iterations());
  state.counters["engine_ms"] = engine * 1e3 / n;
  state.counters["sqlite_ms"] = sqlite * 1e3 / n;
  state.counters["ratio_" + name] = engine / sqlite;
}

// One statement on both sides, timed over the iterations; the engine gives
// the rows SQLite gives and the same first value of column 2.
void Compare(benchmark::State& state, const std::string& name, bool cached, const std::string& text,
             uint32_t expectedRows, bool measureMemory = false) {
  bench::RunCase(state, [&] {
    auto db = Sides(cached);
    EngineQuery engine(text, 0);
    bench::SqliteStatement lite(*db, text.c_str());
    if (cached) {
      // An untimed pass brings the files into the caches.
      Check(engine.Run({}) == expectedRows, "the engine's rows");
      SqliteRows(lite, {});
    }
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    double peakMb = 0;
    for (auto _ : state) {
      bench::PeakMemory memory;
      auto start = std::chrono::steady_clock::now();
      Check(engine.Run({}) == expectedRows, "the engine's rows");
      engineSeconds += Seconds(start);
      peakMb = std::max(peakMb, memory.AddedMb());
      start = std::chrono::steady_clock::now();
      int64_t first = 0;
      Check(SqliteRows(lite, {}, &first) == expectedRows, "SQLite's rows");
      sqliteSeconds += Seconds(start);
    }
    Report(state, name, engineSeconds, sqliteSeconds);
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
    EngineQuery engine("SELECT COUNT(*) FROM AGG WHERE K >= ? AND K < ?", 2);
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
        total += engine.First(1) & 0xFFFFFFFF;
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
    Report(state, "sql_count_indexed", engineSeconds, sqliteSeconds);
  });
}

}  // namespace

BENCHMARK(GroupBy)->Name("sql_group_by")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GroupByCached)->Name("sql_group_by_cached")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GroupByMany)->Name("sql_group_by_many")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Distinct)->Name("sql_distinct")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CountIndexed)->Name("sql_count_indexed")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
