// Cursor filters beside SQLite's WHERE with the same index. The table:
// BENCH_KEYS questions (1,000,000 by default) of CodTema (an integer of 1,000
// values, about 1,000 records each, with a secondary index), CodNivel (an
// unindexed integer of 5 values) and Texto (a string of 40 characters).
// SQLite's table holds the same rows with an index on codtema, in WAL mode
// with synchronous=OFF. Each case runs at the session's default buffers
// (SQLite's cache matched to them, at least its floor) and, as CASE_cached,
// with buffers holding the whole table and index on both sides.
//
// Each timed pass adds a filter as the dataset layer does (estimate and
// limit set) to a cursor in physical order, activates it, takes the record
// count and drops it, for each of a set of constants; SQLite steps a
// prepared "SELECT COUNT(*) FROM t WHERE ..." with the same constants. Both
// sides' counts must agree.
//  - filter_count_indexed: CodTema = k.
//  - filter_in_indexed: CodTema IN five values.
//  - filter_and_like: CodTema = k AND Texto LIKE '%...%': the LIKE is
//    evaluated only over the records the index gives (figure
//    filter_records_read_ratio: records read per record of CodTema = k).
//  - filter_unindexed: CodNivel = 3, every record read and evaluated (ns
//    per record on both sides).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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

constexpr uint32_t kTemas = 1000;
constexpr uint32_t kNiveles = 5;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"CodTema", ordo::eftInteger},
                   {"CodNivel", ordo::eftInteger},
                   {"Texto", ordo::eftString, 40}};
  layout.Secondary = {{"PorTema", {1}}};
  return layout;
}

// Texts of a few syllables: "%ra%" holds in about a third of them.
std::string TextOf(std::mt19937& random) {
  static const char* const kSyllables[] = {"ca", "lo", "ra", "mi", "ne", "tu", "so", "pe"};
  std::string text;
  for (int i = 0; i < 6; ++i) text += kSyllables[random() % 8];
  return text;
}

class Tables {
 public:
  Tables() : Count(bench::KeyCount()) {
    std::mt19937 random(42);
    std::vector<TRecordValues> rows(Count);
    for (TRecordValues& row : rows) {
      const int64_t tema = 1 + int64_t(random() % kTemas);
      const int64_t nivel = 1 + int64_t(random() % kNiveles);
      row = {tema, nivel, TextOf(random)};
    }
    bench::CreateEngineTable(EngineDirectory(), "PREG", Layout(), Count,
                             [&](uint32_t i) { return rows[i - 1]; });
    bench::SqliteDb db(Folder().File("preg.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true);
    db.Exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, codtema INTEGER, codnivel INTEGER, texto TEXT)");
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(NULL,?,?,?)");
    for (const TRecordValues& row : rows) {
      insert.BindInt64(1, std::get<int64_t>(row[0]));
      insert.BindInt64(2, std::get<int64_t>(row[1]));
      insert.BindText(3, std::get<std::string>(row[2]));
      insert.Run();
    }
    bench::EndSqliteLoad(db, {"CREATE INDEX tt ON t(codtema)"});
  }

  uint32_t Count;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

struct Sides {
  explicit Sides(bool cached) {
    Db = bench::OpenSidesAtOneBudget(EngineDirectory().GetSession(), cached,
                                     {TheTables().Count, 80, 90}, Folder().File("preg.sqlite"));
    Cursor = std::make_unique<TDataCursor>(EngineDirectory());
    Cursor->SetTableName("PREG");
    Cursor->OpenCursor();
  }
  std::unique_ptr<bench::SqliteDb> Db;
  std::unique_ptr<TDataCursor> Cursor;
};

// One filter case: the engine's filter text and SQLite's WHERE for each
// constant (the "?" of both replaced by it).
struct FilterCase {
  const char* Name;
  const char* Engine;
  const char* Sqlite;
  uint32_t Constants;
  bool Indexed;
};

std::string WithConstant(const char* pattern, uint32_t k) {
  std::string text = pattern;
  for (size_t at; (at = text.find('?')) != std::string::npos;) {
    text.replace(at, 1, std::to_string(k));
    k = k % kTemas + 1;  // the next "?" takes the next value
  }
  return text;
}

void RunFilter(benchmark::State& state, const FilterCase& c, bool cached) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(cached);
    TDataCursor& cursor = *sides.Cursor;
    std::mt19937 random(7);
    std::vector<uint32_t> constants(c.Constants);
    for (uint32_t& k : constants) k = 1 + random() % kTemas;
    if (!c.Indexed) constants.assign(c.Constants, 3);
    // Each side reads its query text in the timed part: the engine parses
    // its filter text, SQLite prepares its statement.
    std::vector<std::string> queries;
    for (uint32_t k : constants) {
      queries.push_back("SELECT COUNT(*) FROM t WHERE " + WithConstant(c.Sqlite, k));
    }
    uint64_t reads = 0;
    const auto engineRun = [&] {
      uint64_t total = 0;
      const uint64_t before = cursor.GetFilterRecordReads();
      for (uint32_t k : constants) {
        const std::string text = WithConstant(c.Engine, k);
        ordo::TFilter* filter =
            cursor.AddFilter(text, nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
        cursor.ActivateFilter(filter);
        total += cursor.GetRecordCount();
        cursor.DropFilter(filter);
      }
      reads = cursor.GetFilterRecordReads() - before;
      return total;
    };
    const auto sqliteRun = [&] {
      uint64_t total = 0;
      for (const std::string& sql : queries) {
        bench::SqliteStatement statement(*sides.Db, sql.c_str());
        Check(statement.Step(), "SQLite counts");
        total += uint64_t(statement.ColumnInt64(0));
      }
      return total;
    };
    // Untimed passes bring the files into the caches; both sides agree.
    const uint64_t expected = sqliteRun();
    Check(engineRun() == expected, "the filter counts the rows SQLite counts");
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
    const std::string suffix = cached ? "_cached" : "";
    state.counters["engine_us_per_filter"] = engineSeconds * 1e6 / n / c.Constants;
    state.counters["sqlite_us_per_filter"] = sqliteSeconds * 1e6 / n / c.Constants;
    state.counters["matches_per_filter"] = double(expected) / c.Constants;
    state.counters["records_read_per_filter"] = double(reads) / c.Constants;
    if (!c.Indexed) {
      const double records = double(tables.Count) * c.Constants * n;
      state.counters["engine_ns_per_record"] = engineSeconds * 1e9 / records;
      state.counters["sqlite_ns_per_record"] = sqliteSeconds * 1e9 / records;
    }
    state.counters["ratio_" + std::string(c.Name) + suffix] = engineSeconds / sqliteSeconds;
    if (std::string(c.Name) == "filter_and_like" && !cached) {
      // Records read per record the indexed equality passes.
      uint64_t equal = 0;
      for (uint32_t k : constants) {
        equal += uint64_t(sides.Db->QueryInt(
            ("SELECT COUNT(*) FROM t WHERE codtema = " + std::to_string(k)).c_str()));
      }
      state.counters["figure_filter_records_read_ratio"] = double(reads) / double(equal);
    }
  });
}

const FilterCase kCount{"filter_count_indexed", "CodTema = ?", "codtema = ?", 50, true};
const FilterCase kIn{"filter_in_indexed", "CodTema IN (?, ?, ?, ?, ?)",
                     "codtema IN (?, ?, ?, ?, ?)", 20, true};
const FilterCase kAndLike{"filter_and_like", "CodTema = ? AND Texto LIKE '%ra%'",
                          "codtema = ? AND texto LIKE '%ra%'", 50, true};
const FilterCase kUnindexed{"filter_unindexed", "CodNivel = 3", "codnivel = 3", 1, false};

void BM_FilterCountIndexed(benchmark::State& s) {
  RunFilter(s, kCount, false);
}
void BM_FilterCountIndexedCached(benchmark::State& s) {
  RunFilter(s, kCount, true);
}
void BM_FilterInIndexed(benchmark::State& s) {
  RunFilter(s, kIn, false);
}
void BM_FilterInIndexedCached(benchmark::State& s) {
  RunFilter(s, kIn, true);
}
void BM_FilterAndLike(benchmark::State& s) {
  RunFilter(s, kAndLike, false);
}
void BM_FilterAndLikeCached(benchmark::State& s) {
  RunFilter(s, kAndLike, true);
}
void BM_FilterUnindexed(benchmark::State& s) {
  RunFilter(s, kUnindexed, false);
}
void BM_FilterUnindexedCached(benchmark::State& s) {
  RunFilter(s, kUnindexed, true);
}

}  // namespace

BENCHMARK(BM_FilterCountIndexed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterCountIndexedCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterInIndexed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterInIndexedCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterAndLike)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterAndLikeCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterUnindexed)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterUnindexedCached)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
