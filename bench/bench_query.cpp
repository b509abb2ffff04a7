// The query component beside SQLite. Q holds 10,000 rows of about 80 bytes:
// ID (auto-increment, primary), A (a 40-character text), B (ID mod 1000)
// and C (a 20-character text); SQLite's q holds the same rows (WAL,
// synchronous=OFF, a page cache of the engine's default buffer bytes, at
// least its floor).
//  - query_open_scroll: a query "SELECT ID, A, B FROM Q WHERE B >= 0"
//    created, opened (prepared, run into its canned result table, every row
//    of Q copied there) and scrolled through whole with a window of 20
//    records reading A and B, closed and freed, 10 times, against SQLite's
//    prepare and step of the same text over the same rows;
//  - query_component_overhead_pct (figure): the component's time over the
//    same work on the bare statement: prepared, executed and its result
//    cursor read record by record (the same two fields, the text converted
//    to UTF-8).
// Every side runs once untimed, then checks its rows and sums against the
// others in each timed run. The machine is
// shared by several builds, so the figures are noisy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_query.h"
#include "engine/dataset/ordo_session.h"
#include "engine/sql/query_statement.h"
#include "platform/code_page.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::ReportSides;
using bench::Seconds;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kRows = 10'000;
constexpr int kRuns = 10;
constexpr const char* kText = "SELECT ID, A, B FROM Q WHERE B >= 0";

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"A", ordo::eftString, 40},
                   {"B", ordo::eftInteger},
                   {"C", ordo::eftString, 20}};
  layout.Primary = {"", {1}, true};
  return layout;
}

std::string TextOf(uint32_t i) {
  return "Texto de la fila numero " + std::to_string(i);
}

TRecordValues RowOf(uint32_t i) {
  return {std::monostate(), TextOf(i), int64_t{i % 1000}, std::string("relleno")};
}

// What a scroll read: rows, the bytes of A and the sum of B.
struct Sums {
  uint64_t Rows = 0;
  uint64_t Bytes = 0;
  int64_t Numbers = 0;
  bool operator==(const Sums&) const = default;
};

// A link that keeps a window of 20 records, as a grid of 20 rows does.
class WindowLink : public tk::TDataLink {};

// The components started once, the database "Consultas" on the scratch
// folder (kept connected, result tables there too), Q made there and in
// SQLite.
struct TQueryBank {
  ordo::TDatasetComponentsScope Scope;
  tk::TComponent Owner{nullptr};
  ordo::TOrdoDatabase* Database = nullptr;
  std::unique_ptr<bench::SqliteDb> Db;

  TQueryBank() {
    ordo::DefaultSession().SetPrivateDir(Folder().Path());
    Database = new ordo::TOrdoDatabase(&Owner);
    Database->SetDatabaseName("Consultas");
    Database->SetDirectory(Folder().Path());
    Database->SetKeepConnection(true);
    Database->Open();
    bench::CreateEngineTable(*Database->Directory(), "Q", Layout(), kRows, RowOf);
    const std::string file = Folder().File("consultas.sqlite");
    {
      bench::SqliteDb load(file, {"OFF", bench::kSqliteCacheFloorKib}, true);
      load.Exec("CREATE TABLE q(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT)");
      load.Exec("BEGIN");
      bench::SqliteStatement insert(load, "INSERT INTO q VALUES(?,?,?,?)");
      for (uint32_t i = 1; i <= kRows; ++i) {
        const std::string text = TextOf(i);
        insert.BindInt64(1, i);
        insert.BindText(2, text);
        insert.BindInt64(3, i % 1000);
        insert.BindText(4, "relleno");
        insert.Run();
      }
      bench::EndSqliteLoad(load, {});
    }
    // Both sides at the engine's default buffers.
    Db = bench::OpenSidesAtOneBudget(Database->Directory()->GetSession(), false, {kRows, 80, 80},
                                     file);
  }
};

TQueryBank& Bank() {
  static TQueryBank* bank = new TQueryBank;
  return *bank;
}

// The three sides stay out of line so that a profile shows each apart.
[[gnu::noinline]] Sums ComponentScroll() {
  Sums sums;
  std::unique_ptr<ordo::TOrdoQuery> query = std::make_unique<ordo::TOrdoQuery>(nullptr);
  query->SetDatabaseName("Consultas");
  query->SQL().SetText(kText);
  tk::TDataSource source(nullptr);
  source.SetDataSet(query.get());
  WindowLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(20);
  query->Open();
  tk::TField* a = query->FieldByName("A");
  tk::TField* b = query->FieldByName("B");
  for (query->First(); !query->Eof(); query->Next()) {
    ++sums.Rows;
    sums.Bytes += a->AsString().size();
    sums.Numbers += b->AsInteger();
  }
  query->Close();
  link.SetDataSource(nullptr);
  return sums;
}

[[gnu::noinline]] Sums StatementScroll() {
  Sums sums;
  ordo::sql::TQueryStatement statement(*Bank().Database->Directory());
  statement.Prepare(kText);
  ordo::TDataCursor* result = nullptr;
  statement.Execute(result);
  std::vector<uint8_t> record(result->GetRecordSize());
  char text[41];
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    bool blank = false;
    int32_t number = 0;
    result->GetField(2, record.data(), text, sizeof text, blank);
    result->GetField(3, record.data(), &number, sizeof number, blank);
    ++sums.Rows;
    // The text as the program sees it, in UTF-8.
    sums.Bytes += platform::CodePageToUtf8(1252, text).size();
    sums.Numbers += number;
  }
  return sums;
}

[[gnu::noinline]] Sums SqliteScroll() {
  Sums sums;
  bench::SqliteStatement select(*Bank().Db, "SELECT id, a, b FROM q WHERE b >= 0");
  while (select.Step()) {
    ++sums.Rows;
    sums.Bytes += select.ColumnText(1).size();
    sums.Numbers += select.ColumnInt64(2);
  }
  return sums;
}

void QueryOpenScroll(benchmark::State& state) {
  bench::RunCase(state, [&] {
    Bank();
    // One untimed run of each side first: the first run of the engine in
    // the process touches fresh memory (the result's memory file, the
    // caches), which would otherwise be charged to whichever side runs
    // first; SQLite's side gets its run too.
    Check(ComponentScroll() == StatementScroll(), "the bare statement reads the same rows");
    Check(SqliteScroll().Rows == kRows, "SQLite reads every row of q");
    double componentSeconds = 0;
    double statementSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        const Sums component = ComponentScroll();
        componentSeconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        const Sums bare = StatementScroll();
        statementSeconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        const Sums lite = SqliteScroll();
        sqliteSeconds += Seconds(start);
        Check(component.Rows == kRows, "every row of Q");
        Check(component == bare, "the bare statement reads the same rows");
        Check(component == lite, "SQLite reads the same rows");
      }
    }
    ReportSides(state, "query_open_scroll", componentSeconds, sqliteSeconds);
    state.counters["statement_ms"] = statementSeconds * 1e3 / double(state.iterations());
    state.counters["figure_query_component_overhead_pct__%"] =
        (componentSeconds - statementSeconds) / statementSeconds * 100.0;
  });
}

}  // namespace

BENCHMARK(QueryOpenScroll)->Name("query_open_scroll")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
