// The cursor's key searches on the indexes a program's tables carry beside
// the integer one of bench_cursor_index: a name index sorted by the Spanish
// locale and a two-field descending index; and the open and close of a
// table with four indexes. Beside SQLite with the same indexes.
// The table "CLAVES" (language Spanish, modern sort): BENCH_KEYS records
// (1,000,000 by default) of ID (the primary index), NOMBRE (a unique
// Spanish name of up to 40 characters, with accents and eñes, in random
// order; index "PorNombre"), G and H (together unique, in random order;
// index "PorGH" on both, descending) and K (a random permutation; index
// "PorK"). SQLite's table holds the same rows and indexes; its NOMBRE
// column collates by a collation that calls the engine's own locale
// comparison, so both sides compare names by the same function.
// Every case runs at the session's default buffers, SQLite's cache given
// the same bytes.
//  - find_key_spanish: 100,000 random exact FindKey on the name, reading the
//    record, vs a prepared "SELECT * FROM t WHERE nombre = ?".
//  - set_range_spanish: 1,000 random ranges of 1 % of the names, SetRange on
//    the name index and GetRecordCount vs "SELECT COUNT(*) FROM t WHERE
//    nombre BETWEEN ? AND ?".
//  - find_key_desc: 100,000 random exact FindKey on both fields of the
//    descending index vs "SELECT * FROM t WHERE g = ? AND h = ?".
//  - set_range_desc: 1,000 random ranges of 1 % of the G values, SetRange on
//    the first field of the descending index and GetRecordCount vs
//    "SELECT COUNT(*) FROM t WHERE g BETWEEN ? AND ?".
//  - table_open_close: 200 times a cursor opened on the table, switched to
//    the name index, its first record read and the cursor closed, vs a
//    connection opened, "SELECT * FROM t ORDER BY nombre LIMIT 1" prepared
//    and stepped, and the connection closed. table_open_close_cold: 20 such
//    cycles, each after both sides' files were dropped from the OS page
//    cache (the drop is not timed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/files/locale.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint16_t kSpanish = 0x0C0A;  // Spanish, modern sort
constexpr uint32_t kSeeks = 100'000;
constexpr uint32_t kRanges = 1'000;
constexpr uint32_t kOpens = 200;
constexpr uint32_t kColdOpens = 20;
constexpr uint32_t kHPerG = 64;  // H runs 0 .. 63 under each G
constexpr const char* kTable = "CLAVES";

// UTF-8 text of Latin-1 characters in the table's code page (1252).
std::string Cp1252(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c == 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(static_cast<uint8_t>(utf8[++i]) + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A unique name for each n: two surnames, a given name (with accents, eñes
// and both cases of a first letter) and n itself.
std::string SpanishName(uint32_t n) {
  static const std::vector<std::string> surnames = [] {
    std::vector<std::string> list;
    for (const char* s :
         {"Álvarez",  "Ávila",  "Muñoz",    "Núñez",      "Peña",    "Castaño", "Chávez",
          "Llorente", "Ibáñez", "Zúñiga",   "Gómez",      "Martín",  "Ordóñez", "Rodríguez",
          "Sánchez",  "Cañete", "Avendaño", "Echevarría", "Lázaro",  "Úbeda",   "de la Fuente",
          "del Río",  "Olmo",   "Quiñones", "Yáñez",      "Bermúdez"}) {
      list.push_back(Cp1252(s));
    }
    return list;
  }();
  static const std::vector<std::string> given = [] {
    std::vector<std::string> list;
    for (const char* s : {"José", "María", "Ángel", "Íñigo", "Begoña", "Inés", "Óscar", "Nuria",
                          "Jesús", "Lucía", "Raúl", "Ana", "ana", "Martín", "Sofía", "Andrés"}) {
      list.push_back(Cp1252(s));
    }
    return list;
  }();
  const uint32_t h = n * 2654435761u;
  return surnames[h % surnames.size()] + " " + surnames[(h >> 8) % surnames.size()] + ", " +
         given[(h >> 16) % given.size()] + " " + std::to_string(n);
}

int SpanishCompare(std::string_view a, std::string_view b) {
  return ordo::LocaleCompareStr(kSpanish, 0, a, false, 0, b);
}

// SQLite's collation "es": the engine's own comparison of the table's
// language.
int SqliteSpanish(void*, int n1, const void* s1, int n2, const void* s2) {
  return SpanishCompare({static_cast<const char*>(s1), size_t(n1)},
                        {static_cast<const char*>(s2), size_t(n2)});
}

void AddSpanishCollation(sqlite3* db) {
  Check(sqlite3_create_collation(db, "es", SQLITE_UTF8, nullptr, SqliteSpanish) == SQLITE_OK,
        "sqlite create_collation");
}

struct Row {
  std::string Name;
  int32_t G = 0;
  int32_t H = 0;
  int32_t K = 0;
};

class Tables {
 public:
  Tables() : Count(bench::KeyCount()), Rows(Count) {
    const std::vector<uint32_t> names = bench::RandomOrder(Count, 42);
    const std::vector<uint32_t> pairs = bench::RandomOrder(Count, 43);
    const std::vector<uint32_t> keys = bench::RandomOrder(Count, 44);
    for (uint32_t i = 0; i < Count; ++i) {
      Rows[i].Name = SpanishName(names[i] + 1);
      Rows[i].G = int32_t(pairs[i] / kHPerG);
      Rows[i].H = int32_t(pairs[i] % kHPerG);
      Rows[i].K = int32_t(keys[i] + 1);
    }
    GCount = (Count + kHPerG - 1) / kHPerG;
    Sorted.reserve(Count);
    for (const Row& row : Rows) Sorted.push_back(row.Name);
    std::sort(Sorted.begin(), Sorted.end(),
              [](const std::string& a, const std::string& b) { return SpanishCompare(a, b) < 0; });
    CreateEngineTable();
    CreateSqliteTable();
  }

  void CreateEngineTable() {
    TTableLayout layout;
    layout.LanguageID = kSpanish;
    layout.Fields = {{"ID", ordo::eftInteger},
                     {"NOMBRE", ordo::eftString, 40},
                     {"G", ordo::eftInteger},
                     {"H", ordo::eftInteger},
                     {"K", ordo::eftInteger}};
    layout.Primary = {"", {1}, true};
    layout.Secondary = {{"PorNombre", {2}}, {"PorGH", {3, 4}}, {"PorK", {5}}};
    ordo::TTableDefinition definition = layout.Definition();
    definition.Indexes[2].Descending = 1;
    ordo::TDataTable* table = nullptr;
    Check(EngineDirectory().CreateTable(kTable, definition, false, false, table) == 0,
          "cannot create the table");
    Check(EngineDirectory().CloseTable(table, {.DiscardTemporary = true}) == 0,
          "cannot close the table");
    ordo::test::FillTable(EngineDirectory(), kTable, Count, [&](uint32_t id) {
      const Row& row = Rows[id - 1];
      return TRecordValues{int64_t{id}, row.Name, int64_t{row.G}, int64_t{row.H}, int64_t{row.K}};
    });
  }

  void CreateSqliteTable() {
    bench::SqliteDb db(SqlitePath(), {"OFF", bench::kSqliteCacheFloorKib}, true);
    AddSpanishCollation(db.Handle());
    db.Exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, nombre TEXT COLLATE es, g INTEGER, h INTEGER, "
        "k INTEGER)");
    db.Exec("BEGIN");
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?,?)");
    for (uint32_t i = 0; i < Count; ++i) {
      insert.BindInt64(1, i + 1);
      insert.BindText(2, Rows[i].Name);
      insert.BindInt64(3, Rows[i].G);
      insert.BindInt64(4, Rows[i].H);
      insert.BindInt64(5, Rows[i].K);
      insert.Run();
    }
    bench::EndSqliteLoad(db, {"CREATE INDEX tn ON t(nombre)",
                              "CREATE INDEX tgh ON t(g DESC, h DESC)", "CREATE INDEX tk ON t(k)"});
  }

  static std::string SqlitePath() { return Folder().File("claves.sqlite"); }

  uint32_t Count;
  uint32_t GCount = 0;
  std::vector<Row> Rows;
  std::vector<std::string> Sorted;  // the names in the Spanish order
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

// The two sides at the session's default buffers, the cursor on index.
struct Sides {
  explicit Sides(const char* index) {
    Db = bench::OpenSidesAtOneBudget(EngineDirectory().GetSession(), false,
                                     {TheTables().Count, 64, 80}, Tables::SqlitePath());
    AddSpanishCollation(Db->Handle());
    Cursor = std::make_unique<TDataCursor>(EngineDirectory());
    Cursor->SetTableName(kTable);
    Cursor->OpenCursor();
    Cursor->SetIndexName(index);
  }
  std::unique_ptr<bench::SqliteDb> Db;
  std::unique_ptr<TDataCursor> Cursor;
};

// Times both sides (bench::TimeBothSides), checks their answer and sets the
// case's counters.
template <class EngineRun, class SqliteRun>
void TimeAndReport(benchmark::State& state, const std::string& name, uint64_t expected,
                   EngineRun&& engineRun, SqliteRun&& sqliteRun) {
  double engineSeconds = 0;
  double sqliteSeconds = 0;
  Check(bench::TimeBothSides(state, engineRun, sqliteRun, engineSeconds, sqliteSeconds) == expected,
        "both sides answer what was expected");
  bench::ReportSides(state, name, engineSeconds, sqliteSeconds);
}

int32_t IntField(TDataCursor& cursor, uint16_t field, const uint8_t* record) {
  int32_t value = 0;
  bool blank = false;
  cursor.GetField(field, record, &value, sizeof value, blank);
  return value;
}

// kSeeks exact FindKey on index for random records, each record read, vs
// the prepared select: putKey(search, row) fills the engine's search buffer
// (fieldCount fields), bindKey(select, row) binds SQLite's markers.
template <class PutKey, class BindKey>
void KeySearch(benchmark::State& state, const std::string& name, const char* index, uint32_t seed,
               int32_t fieldCount, const char* select, PutKey&& putKey, BindKey&& bindKey) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    Sides sides(index);
    TDataCursor& cursor = *sides.Cursor;
    std::mt19937 random(seed);
    std::vector<uint32_t> probes(kSeeks);
    uint64_t expected = 0;
    for (uint32_t& p : probes) {
      p = 1 + random() % tables.Count;
      expected += p;
    }
    std::vector<uint8_t> search(cursor.GetRecordSize());
    std::vector<uint8_t> record(cursor.GetRecordSize());
    bench::SqliteStatement statement(*sides.Db, select);
    const auto engineRun = [&] {
      uint64_t sum = 0;
      for (uint32_t id : probes) {
        putKey(cursor, search.data(), tables.Rows[id - 1]);
        Check(cursor.FindKey(false, search.data(), fieldCount, false, 0, record.data()),
              "the engine finds the key");
        sum += uint32_t(IntField(cursor, 1, record.data()));
      }
      return sum;
    };
    const auto sqliteRun = [&] {
      uint64_t sum = 0;
      for (uint32_t id : probes) {
        bindKey(statement, tables.Rows[id - 1]);
        Check(statement.Step(), "SQLite finds the key");
        sum += uint64_t(statement.ColumnInt64(0));
        statement.Reset();
      }
      return sum;
    };
    TimeAndReport(state, name, expected, engineRun, sqliteRun);
  });
}

// kRanges ranges on the first field of index, each counted, vs the prepared
// count: ranges(random) draws the ranges, each answering perRange rows;
// putRange(first, last, range) fills the engine's range ends in the index's
// order, bindRange(count, range) binds SQLite's BETWEEN.
template <class Range, class Draw, class PutRange, class BindRange>
void KeyRanges(benchmark::State& state, const std::string& name, const char* index, uint32_t seed,
               const char* select, uint64_t perRange, Draw&& draw, PutRange&& putRange,
               BindRange&& bindRange) {
  bench::RunCase(state, [&] {
    Sides sides(index);
    TDataCursor& cursor = *sides.Cursor;
    std::mt19937 random(seed);
    std::vector<Range> ranges(kRanges);
    for (Range& range : ranges) range = draw(random);
    std::vector<uint8_t> first(cursor.GetRecordSize());
    std::vector<uint8_t> last(cursor.GetRecordSize());
    bench::SqliteStatement count(*sides.Db, select);
    const auto engineRun = [&] {
      uint64_t total = 0;
      for (const Range& range : ranges) {
        putRange(cursor, first.data(), last.data(), range);
        cursor.SetRange(false, first.data(), 1, last.data(), 1);
        total += cursor.GetRecordCount();
      }
      cursor.CancelRange();
      return total;
    };
    const auto sqliteRun = [&] {
      uint64_t total = 0;
      for (const Range& range : ranges) {
        bindRange(count, range);
        Check(count.Step(), "SQLite counts");
        total += uint64_t(count.ColumnInt64(0));
        count.Reset();
      }
      return total;
    };
    TimeAndReport(state, name, uint64_t(kRanges) * perRange, engineRun, sqliteRun);
  });
}

void BM_FindKeySpanish(benchmark::State& state) {
  KeySearch(
      state, "find_key_spanish", "PorNombre", 7, 1, "SELECT * FROM t WHERE nombre = ?",
      [](TDataCursor& cursor, uint8_t* search, const Row& row) {
        cursor.PutField(2, search, row.Name.data(), uint32_t(row.Name.size()));
      },
      [](bench::SqliteStatement& select, const Row& row) { select.BindText(1, row.Name); });
}

void BM_SetRangeSpanish(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const Tables& tables = TheTables();
    const uint32_t width = std::max<uint32_t>(1, tables.Count / 100);
    // A range: the first of width consecutive names in the Spanish order.
    KeyRanges<uint32_t>(
        state, "set_range_spanish", "PorNombre", 11,
        "SELECT COUNT(*) FROM t WHERE nombre BETWEEN ? AND ?", width,
        [&](std::mt19937& random) { return uint32_t(random() % (tables.Count - width + 1)); },
        [&](TDataCursor& cursor, uint8_t* first, uint8_t* last, uint32_t s) {
          const std::string& from = tables.Sorted[s];
          const std::string& to = tables.Sorted[s + width - 1];
          cursor.PutField(2, first, from.data(), uint32_t(from.size()));
          cursor.PutField(2, last, to.data(), uint32_t(to.size()));
        },
        [&](bench::SqliteStatement& count, uint32_t s) {
          count.BindText(1, tables.Sorted[s]);
          count.BindText(2, tables.Sorted[s + width - 1]);
        });
  });
}

void BM_FindKeyDescending(benchmark::State& state) {
  KeySearch(
      state, "find_key_desc", "PorGH", 17, 2, "SELECT * FROM t WHERE g = ? AND h = ?",
      [](TDataCursor& cursor, uint8_t* search, const Row& row) {
        cursor.PutField(3, search, &row.G, sizeof row.G);
        cursor.PutField(4, search, &row.H, sizeof row.H);
      },
      [](bench::SqliteStatement& select, const Row& row) {
        select.BindInt64(1, row.G);
        select.BindInt64(2, row.H);
      });
}

void BM_SetRangeDescending(benchmark::State& state) {
  bench::RunCase(state, [&] {
    // Whole G values only: the last G may hold fewer than kHPerG rows.
    const uint32_t fullGs = TheTables().Count / kHPerG;
    Check(fullGs >= 2, "BENCH_KEYS holds at least two full G values");
    const int32_t width = int32_t(std::max<uint32_t>(1, fullGs / 100));
    // A range: its lowest G; it runs in the index's order, from the
    // highest G down.
    KeyRanges<int32_t>(
        state, "set_range_desc", "PorGH", 19, "SELECT COUNT(*) FROM t WHERE g BETWEEN ? AND ?",
        uint64_t(width) * kHPerG,
        [&](std::mt19937& random) { return int32_t(random() % (fullGs - uint32_t(width) + 1)); },
        [&](TDataCursor& cursor, uint8_t* first, uint8_t* last, int32_t s) {
          const int32_t top = s + width - 1;
          cursor.PutField(3, first, &top, sizeof top);
          cursor.PutField(3, last, &s, sizeof s);
        },
        [&](bench::SqliteStatement& count, int32_t s) {
          count.BindInt64(1, s);
          count.BindInt64(2, s + width - 1);
        });
  });
}

// The table's files and SQLite's, written out and dropped from the OS page
// cache.
void DropBothSides() {
  for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(kTable) + ".", 0) == 0 || name.rfind("claves.sqlite", 0) == 0) {
      bench::DropFromPageCache(entry.path().string());
    }
  }
}

void OpenClose(benchmark::State& state, bool cold) {
  bench::RunCase(state, [&] {
    Tables& tables = TheTables();
    // The session's default buffers, as the other cases.
    bench::OpenSidesAtOneBudget(EngineDirectory().GetSession(), false, {tables.Count, 64, 80},
                                Tables::SqlitePath());
    const std::string path = Tables::SqlitePath();
    const std::string first = tables.Sorted.front();
    const uint32_t cycles = cold ? kColdOpens : kOpens;
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < cycles; ++i) {
        if (cold) DropBothSides();
        auto start = std::chrono::steady_clock::now();
        {
          TDataCursor cursor(EngineDirectory());
          cursor.SetTableName(kTable);
          cursor.OpenCursor();
          cursor.SetIndexName("PorNombre");
          std::vector<uint8_t> record(cursor.GetRecordSize());
          Check(cursor.GetNextRecord(record.data()) == 0, "the engine reads the first name");
          char name[41] = {};
          bool blank = false;
          cursor.GetField(2, record.data(), name, sizeof name - 1, blank);
          Check(first == name, "the engine's first name is the first in Spanish order");
          cursor.CloseCursor();
        }
        engineSeconds += Seconds(start);
        if (cold) DropBothSides();
        start = std::chrono::steady_clock::now();
        {
          sqlite3* db = nullptr;
          Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
                "sqlite open");
          AddSpanishCollation(db);
          sqlite3_stmt* statement = nullptr;
          Check(sqlite3_prepare_v2(db, "SELECT * FROM t ORDER BY nombre LIMIT 1", -1, &statement,
                                   nullptr) == SQLITE_OK,
                "sqlite prepare");
          Check(sqlite3_step(statement) == SQLITE_ROW, "sqlite step");
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
          Check(text != nullptr && first == text, "SQLite's first name is the first in order");
          sqlite3_finalize(statement);
          sqlite3_close_v2(db);
        }
        sqliteSeconds += Seconds(start);
      }
    }
    bench::ReportSides(state, cold ? "table_open_close_cold" : "table_open_close", engineSeconds,
                       sqliteSeconds);
  });
}

void BM_TableOpenClose(benchmark::State& state) {
  OpenClose(state, false);
}
void BM_TableOpenCloseCold(benchmark::State& state) {
  OpenClose(state, true);
}

BENCHMARK(BM_FindKeySpanish)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetRangeSpanish)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindKeyDescending)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetRangeDescending)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableOpenClose)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableOpenCloseCold)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
