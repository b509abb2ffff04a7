// Restructuring a table, in place and by copying every record, the copy
// beside SQLite's equivalent.
//  - restructure_inplace_ms_<count> (figure): a description change of a
//    table of 1,000 and of BENCH_KEYS records (1,000,000 by default); only
//    the headers are rewritten, so both take about the same time.
//  - restructure_copy: a field with a default added to BENCH_KEYS records of
//    about 100 bytes with a primary and two secondary indexes, no backup,
//    the work folder on the table's file system; SQLite in one transaction:
//    CREATE TABLE of the new shape, INSERT INTO new SELECT ..., the same two
//    CREATE INDEX, DROP of the old table, RENAME. Both sides rewrite every
//    row and rebuild every index (ALTER TABLE ADD COLUMN would only edit
//    SQLite's schema, and an UPDATE filling the column rebuilds no index).
//    Both check the row count and a value of the new column afterwards.
//    SQLite's cache gets the engine's whole budget for the copy: its record
//    and index page budgets and the sort budget of its index builds.
#include <benchmark/benchmark.h>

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
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/table_layout.h"
#include "platform/file_io.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TCursorDefinition;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

// K (primary key), A and B (40 characters), C (integer, indexed with A).
TTableLayout Layout(bool withD) {
  TTableLayout layout;
  layout.Fields = {{"K", ordo::eftInteger},
                   {"A", ordo::eftString, 40},
                   {"B", ordo::eftString, 40},
                   {"C", ordo::eftInteger}};
  if (withD) layout.Fields.push_back({"D", ordo::eftInteger, 0, 0, 0, 0, "7"});
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorA", {2}}, {"PorC", {4}}};
  return layout;
}

std::string TextOf(const char* prefix, uint32_t k) {
  std::string text = prefix + std::to_string(k * 2654435761u % 1000003u);
  text.resize(36, '.');
  return text;
}

TDataDirectory& Directory() {
  static TDataDirectory* directory = [] {
    ordo::StartEngine();
    ordo::TDataSession& session = *ordo::GetCurrentSession();
    const std::string work = Folder().File("trabajo/");
    platform::CreateDiskFolder(work);
    session.SetPrivateDir(work);
    return &session.OpenDataDirectory("Datos", Folder().Path());
  }();
  return *directory;
}

// The memory the engine's copy works in, given to SQLite's cache: the
// session's record budget and one page budget for each index of the copy
// (the primary, PorA, PorC and "Sys Deleted"), and the in-memory sort
// budget of an index build (a cursor's default, 8 MB: the copy builds its
// indexes one after another, each sort within it).
int64_t EngineCopyBudgetKib() {
  constexpr uint64_t kIndexBuildRunBytes = uint64_t(8) << 20;
  const ordo::TDataSession& session = *ordo::GetCurrentSession();
  return bench::SqliteCacheKib(uint64_t(session.DataBufferSize) + 4ull * session.IndexBufferSize +
                               kIndexBuildRunBytes);
}

void FillEngineTable(const std::string& name, uint32_t count) {
  bench::CreateEngineTable(Directory(), name, Layout(false), count, [](uint32_t k) {
    return TRecordValues{int64_t{k}, TextOf("a", k), TextOf("b", k), int64_t{k % 977}};
  });
}

void Restructure(const std::string& name, const TTableLayout& layout,
                 const std::string& description) {
  TDataCursor cursor(Directory());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  TCursorDefinition definition = TCursorDefinition::FromLayout(layout);
  definition.Description = description;
  cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true, .NoBackup = true});
}

void InPlace(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::string name = "INPLACE" + std::to_string(count);
    FillEngineTable(name, count);
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Restructure(name, Layout(false), "descripcion " + std::to_string(++round));
      seconds += Seconds(start);
    }
    TDataCursor cursor(Directory());
    cursor.SetTableName(name);
    Check(cursor.GetDescription() == "descripcion " + std::to_string(round),
          "the description changed");
    state.counters["figure_restructure_inplace_ms_" + std::to_string(count) + "__ms"] =
        seconds * 1e3 / double(state.iterations());
  });
}

void Copy(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const uint32_t count = bench::KeyCount();
    FillEngineTable("COPIA", count);
    bench::SqliteDb db(Folder().File("copy.sqlite"), {"OFF", EngineCopyBudgetKib()}, true);
    db.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, a TEXT, b TEXT, c INTEGER)");
    db.Exec("CREATE INDEX ta ON t(a)");
    db.Exec("CREATE INDEX tc ON t(c)");
    db.Exec("BEGIN");
    {
      bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?)");
      for (uint32_t k = 1; k <= count; ++k) {
        insert.BindInt64(1, k);
        // The statement binds the texts without a copy: they live until the run.
        const std::string a = TextOf("a", k);
        const std::string b = TextOf("b", k);
        insert.BindText(2, a);
        insert.BindText(3, b);
        insert.BindInt64(4, k % 977);
        insert.Run();
      }
    }
    db.Exec("COMMIT");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      Restructure("COPIA", Layout(true), "");
      engineSeconds += Seconds(start);

      start = std::chrono::steady_clock::now();
      db.Exec("BEGIN");
      db.Exec(
          "CREATE TABLE n(k INTEGER PRIMARY KEY, a TEXT, b TEXT, c INTEGER, d INTEGER DEFAULT 7)");
      db.Exec("INSERT INTO n SELECT k, a, b, c, 7 FROM t");
      db.Exec("CREATE INDEX na ON n(a)");
      db.Exec("CREATE INDEX nc ON n(c)");
      db.Exec("DROP TABLE t");
      db.Exec("ALTER TABLE n RENAME TO t");
      db.Exec("COMMIT");
      sqliteSeconds += Seconds(start);
    }
    {
      auto cursor = std::make_unique<TDataCursor>(Directory());
      cursor->SetTableName("COPIA");
      cursor->OpenCursor();
      Check(cursor->GetRecordCount() == count, "the engine's copy holds every record");
      std::vector<uint8_t> record(cursor->GetRecordSize());
      cursor->SetToBegin();
      Check(cursor->GetNextRecord(record.data()) == 0, "the engine's copy has a first record");
      int32_t d = 0;
      bool blank = true;
      cursor->GetField(5, record.data(), &d, sizeof d, blank);
      Check(!blank && d == 7, "the new field holds its default");
      cursor->CloseCursor();
    }
    bench::SqliteStatement rows(db, "SELECT count(*), min(d) FROM t");
    Check(rows.Step() && rows.ColumnInt64(0) == count && rows.ColumnInt64(1) == 7,
          "SQLite's copy holds every row with the new column");
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_restructure_copy"] = engineSeconds / sqliteSeconds;
  });
}

}  // namespace

BENCHMARK(InPlace)
    ->Name("restructure_inplace")
    ->Arg(1000)
    ->Arg(bench::KeyCount())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Copy)->Name("restructure_copy")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
