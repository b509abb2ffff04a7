// The table component's searches, lookups, filters and master/detail over a
// question bank of 50,000 Preguntas-like rows over 200 topics and 20 levels,
// beside SQLite with the same indexes (WAL, synchronous=OFF, prepared
// statements; the engine at its default budgets, SQLite's cache at its floor
// of 40 KiB, the nearest it comes to them).
//
// Preguntas: TEMA, NIVEL, PREGUNTA (string 60), CODNIVEL (1..20), CODIGO
// (auto-increment, primary), CODTEMA (1..200, rows of a topic spread over
// the file), FECHA (a date, unique, no index), CLAVE (64-bit, unique);
// indexes "Orden_Tema" (CODTEMA) and "Por_Clave" (CLAVE). PreguntasSinIndice
// holds the same rows with the primary index only. SQLite: p and p2 with
// codigo INTEGER PRIMARY KEY, p with indexes on codtema and clave.
//  - locate_current_index: 10^4 Locate of random CLAVE values on a table
//    ordered by "Por_Clave" (the cursor's own key search) against SELECT
//    codigo FROM p WHERE clave = ? LIMIT 1;
//  - locate_other_index: the same on a table in CODIGO order (one clone on
//    "Por_Clave", made once and reused);
//  - locate_unindexed: Locate of random FECHA values (a temporary filter
//    that reads the table) against the same SELECT on fecha; BENCH_LOCATES_UNINDEXED
//    of them (500 by default: each reads half the table on average);
//  - locate_clone_us (figure): what a Locate on another index pays when its
//    clone has to be made again, per clone (1,000 clones);
//  - lookup_field_scroll: every row read in CODIGO order with the lookup
//    field sNivel (CODNIVEL into Niveles' CODIGO, NIVEL shown), a window of
//    20 records, against a loop over SELECT p.codigo, n.nivel FROM p JOIN
//    niveles n ON n.codigo = p.codnivel ORDER BY p.codigo (the lookup field
//    keeps its results by key value, so the 20 levels are searched once);
//    engine_without_lookup_ms the same scroll reading CODNIVEL instead;
//  - filter_first_window_indexed, filter_first_window_unindexed: the filter
//    "CodTema = n" set on the open table for each of the 200 topics and its
//    first 20 rows read, on Preguntas (the filter answered from "Orden_Tema")
//    and on PreguntasSinIndice, against SELECT codigo, pregunta FROM p (p2)
//    WHERE codtema = ? ORDER BY codigo LIMIT 20;
//  - master_detail_scroll: the 200 topics of Temas walked as master of
//    Preguntas on "Orden_Tema" (MasterFields CODIGO), the first 20 rows of
//    each topic's detail read, against the same SELECT on p per topic;
//    master_move_range_calls (figure) the ranges handed to the detail's
//    cursor per master move.
// Every side checks its answers (the sums of the CODIGO values found) against
// the other's. The machine is shared by several builds: figures are noisy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"
#include "toolkit/data/string_field.h"
#include "toolkit/data/variant.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TOrdoTable;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr uint32_t kRows = 50'000;
constexpr uint32_t kTopics = 200;
constexpr uint32_t kLevels = 20;
constexpr uint32_t kLocates = 10'000;
constexpr uint32_t kClones = 1'000;
constexpr int32_t kWindow = 20;
constexpr int32_t kFirstDay = 700'000;
// Engine day number of the runtime's date-time 0 (30 December 1899).
constexpr double kRuntimeDayZero = 693'594.0;

int64_t ClaveOf(uint32_t i) {
  return int64_t{5'000'000'000} + (i * 7919u) % kRows;
}
int32_t FechaOf(uint32_t i) {
  return kFirstDay + static_cast<int32_t>((i * 104'729u) % kRows);
}
int64_t TopicOf(uint32_t i) {
  return (i - 1) % kTopics + 1;
}
int64_t LevelOf(uint32_t i) {
  return (i * 7u) % kLevels + 1;
}
std::string PreguntaOf(uint32_t i) {
  return "Pregunta " + std::to_string(i) + " del banco de muestra";
}

TTableLayout PreguntasLayout(bool indexed) {
  TTableLayout layout;
  layout.Fields = {{"TEMA", ordo::eftString, 40},
                   {"NIVEL", ordo::eftString, 20},
                   {"PREGUNTA", ordo::eftString, 60},
                   {"CODNIVEL", ordo::eftInteger},
                   {"CODIGO", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"CODTEMA", ordo::eftInteger},
                   {"FECHA", ordo::eftDate},
                   {"CLAVE", ordo::eftLargeInt}};
  layout.Primary = {"", {5}, true};
  if (indexed) layout.Secondary = {{"Orden_Tema", {6}}, {"Por_Clave", {8}}};
  return layout;
}

TRecordValues PreguntaRow(uint32_t i) {
  return {"Tema " + std::to_string(TopicOf(i)),
          "Nivel " + std::to_string(LevelOf(i)),
          PreguntaOf(i),
          LevelOf(i),
          std::monostate(),
          TopicOf(i),
          int64_t{FechaOf(i)},
          ClaveOf(i)};
}

// A table component that counts the drops of its lookup clone (every range
// change handed to its cursor drops it) and can drop the clone on demand.
class TCountingTable : public TOrdoTable {
 public:
  using TOrdoTable::TOrdoTable;
  int64_t Drops = 0;
  void DropClone() { DestroyLookupCursor(); }

 protected:
  void DestroyLookupCursor() override {
    ++Drops;
    TOrdoTable::DestroyLookupCursor();
  }
};

// A link that keeps a window of 20 records, as a grid of 20 rows does.
class WindowLink : public tk::TDataLink {};

// The components started once, the database "Banco" on the scratch folder
// (kept connected), the tables made there and in SQLite.
struct TBank {
  ordo::TDatasetComponentsScope Scope;
  tk::TComponent Owner{nullptr};
  ordo::TOrdoDatabase* Database = nullptr;
  bench::SqliteDb Db;

  TBank() : Db(Folder().File("banco.sqlite"), {"OFF", bench::kSqliteCacheFloorKib}, true) {
    Database = new ordo::TOrdoDatabase(&Owner);
    Database->SetDatabaseName("Banco");
    Database->SetDirectory(Folder().Path());
    Database->SetKeepConnection(true);
    Database->Open();
    ordo::TDataDirectory& directory = *Database->Directory();
    TTableLayout temas;
    temas.Fields = {{"TEMA", ordo::eftString, 40},
                    {"CODIGO", ordo::eftInteger, 0, ordo::efsAutoInc}};
    temas.Primary = {"", {2}, true};
    bench::CreateEngineTable(directory, "Temas", temas, kTopics,
                             [](uint32_t i) { return TRecordValues{"Tema " + std::to_string(i)}; });
    TTableLayout niveles;
    niveles.Fields = {{"NIVEL", ordo::eftString, 20},
                      {"CODIGO", ordo::eftInteger, 0, ordo::efsAutoInc}};
    niveles.Primary = {"", {2}, true};
    bench::CreateEngineTable(directory, "Niveles", niveles, kLevels, [](uint32_t i) {
      return TRecordValues{"Nivel " + std::to_string(i)};
    });
    bench::CreateEngineTable(directory, "Preguntas", PreguntasLayout(true), kRows, PreguntaRow);
    bench::CreateEngineTable(directory, "PreguntasSinIndice", PreguntasLayout(false), kRows,
                             PreguntaRow);

    const char* columns =
        "(codigo INTEGER PRIMARY KEY, tema TEXT, nivel TEXT, pregunta TEXT, codnivel INTEGER, "
        "codtema INTEGER, fecha INTEGER, clave INTEGER)";
    Db.Exec((std::string("CREATE TABLE p") + columns).c_str());
    Db.Exec((std::string("CREATE TABLE p2") + columns).c_str());
    Db.Exec("CREATE INDEX p_codtema ON p(codtema)");
    Db.Exec("CREATE INDEX p_clave ON p(clave)");
    Db.Exec("CREATE TABLE niveles(codigo INTEGER PRIMARY KEY, nivel TEXT)");
    Db.Exec("BEGIN");
    for (const char* table : {"p", "p2"}) {
      bench::SqliteStatement insert(
          Db, (std::string("INSERT INTO ") + table + " VALUES(?,?,?,?,?,?,?,?)").c_str());
      for (uint32_t i = 1; i <= kRows; ++i) {
        const std::string tema = "Tema " + std::to_string(TopicOf(i));
        const std::string nivel = "Nivel " + std::to_string(LevelOf(i));
        const std::string pregunta = PreguntaOf(i);
        insert.BindInt64(1, i);
        insert.BindText(2, tema);
        insert.BindText(3, nivel);
        insert.BindText(4, pregunta);
        insert.BindInt64(5, LevelOf(i));
        insert.BindInt64(6, TopicOf(i));
        insert.BindInt64(7, FechaOf(i));
        insert.BindInt64(8, ClaveOf(i));
        insert.Run();
      }
    }
    bench::SqliteStatement level(Db, "INSERT INTO niveles VALUES(?,?)");
    for (uint32_t i = 1; i <= kLevels; ++i) {
      const std::string nivel = "Nivel " + std::to_string(i);
      level.BindInt64(1, i);
      level.BindText(2, nivel);
      level.Run();
    }
    Db.Exec("COMMIT");
    Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  TCountingTable* Table(const std::string& name, const std::string& indexName = {},
                        tk::TComponent* owner = nullptr) {
    auto* table = new TCountingTable(owner != nullptr ? owner : &Owner);
    table->SetDatabaseName("Banco");
    table->SetTableName(name);
    table->SetIndexName(indexName);
    return table;
  }
};

TBank& Bank() {
  static TBank* bank = new TBank;
  return *bank;
}

// The rows searched: random row numbers from the seed.
std::vector<uint32_t> RandomRows(uint32_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint32_t> rows(count);
  for (uint32_t& row : rows) row = static_cast<uint32_t>(random() % kRows) + 1;
  return rows;
}

// ---- Locate ----------------------------------------------------------------------------

enum class LocateField { Clave, Fecha };

tk::Variant SearchValue(LocateField field, uint32_t row) {
  if (field == LocateField::Clave) return tk::Variant(ClaveOf(row));
  return tk::Variant::DateTime(FechaOf(row) - kRuntimeDayZero);
}

// Locates each row's value; the sum of the CODIGO values found.
int64_t EngineLocates(TOrdoTable& table, LocateField field, const std::vector<uint32_t>& rows,
                      double& seconds) {
  const char* name = field == LocateField::Clave ? "CLAVE" : "FECHA";
  tk::TField* codigo = table.FieldByName("CODIGO");
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t row : rows) {
    Check(table.Locate(name, SearchValue(field, row), {}), "every value is found");
    sum += codigo->AsInteger();
  }
  seconds += Seconds(start);
  return sum;
}

int64_t SqliteLocates(LocateField field, const std::vector<uint32_t>& rows, double& seconds) {
  bench::SqliteStatement select(Bank().Db, field == LocateField::Clave
                                               ? "SELECT codigo FROM p WHERE clave = ? LIMIT 1"
                                               : "SELECT codigo FROM p WHERE fecha = ? LIMIT 1");
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t row : rows) {
    select.BindInt64(1, field == LocateField::Clave ? ClaveOf(row) : FechaOf(row));
    Check(select.Step(), "SQLite finds every value");
    sum += select.ColumnInt64(0);
    select.Reset();
  }
  seconds += Seconds(start);
  return sum;
}

void LocateCase(benchmark::State& state, const char* ratioName, const std::string& indexName,
                LocateField field, uint32_t count) {
  bench::RunCase(state, [&] {
    TBank& bank = Bank();
    TCountingTable* table = bank.Table("Preguntas", indexName);
    table->Open();
    const std::vector<uint32_t> rows = RandomRows(count, 47);
    double warm = 0;
    const int64_t expected = SqliteLocates(field, rows, warm);
    Check(EngineLocates(*table, field, rows, warm) == expected, "both find the same rows");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineLocates(*table, field, rows, engineSeconds) == expected, "the engine's rows");
      Check(SqliteLocates(field, rows, sqliteSeconds) == expected, "SQLite's rows");
    }
    delete table;
    const double n = count * static_cast<double>(state.iterations());
    state.counters["engine_us"] = engineSeconds * 1e6 / n;
    state.counters["sqlite_us"] = sqliteSeconds * 1e6 / n;
    state.counters[std::string("ratio_") + ratioName] = engineSeconds / sqliteSeconds;
  });
}

void BM_LocateCurrentIndex(benchmark::State& state) {
  LocateCase(state, "locate_current_index", "Por_Clave", LocateField::Clave, kLocates);
}
BENCHMARK(BM_LocateCurrentIndex)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocateOtherIndex(benchmark::State& state) {
  LocateCase(state, "locate_other_index", "", LocateField::Clave, kLocates);
}
BENCHMARK(BM_LocateOtherIndex)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocateUnindexed(benchmark::State& state) {
  LocateCase(state, "locate_unindexed", "", LocateField::Fecha,
             bench::CountSetting("BENCH_LOCATES_UNINDEXED", 500));
}
BENCHMARK(BM_LocateUnindexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A Locate on another index whose clone was dropped, less one that finds
// its clone: the clone's making.
void BM_LocateClone(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TCountingTable* table = Bank().Table("Preguntas");
    table->Open();
    const std::vector<uint32_t> rows = RandomRows(kClones, 11);
    tk::TField* codigo = table->FieldByName("CODIGO");
    double fresh = 0;
    double reused = 0;
    for (auto _ : state) {
      for (uint32_t row : rows) {
        table->DropClone();
        auto start = std::chrono::steady_clock::now();
        Check(table->Locate("CLAVE", tk::Variant(ClaveOf(row)), {}), "found with a new clone");
        fresh += Seconds(start);
        Check(codigo->AsInteger() == static_cast<int32_t>(row), "the row searched");
        start = std::chrono::steady_clock::now();
        Check(table->Locate("CLAVE", tk::Variant(ClaveOf(row)), {}), "found with the clone");
        reused += Seconds(start);
      }
    }
    delete table;
    const double n = kClones * static_cast<double>(state.iterations());
    state.counters["fresh_us"] = fresh * 1e6 / n;
    state.counters["reused_us"] = reused * 1e6 / n;
    state.counters["figure_locate_clone_us__us"] = (fresh - reused) * 1e6 / n;
  });
}
BENCHMARK(BM_LocateClone)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Lookup field ----------------------------------------------------------------------

struct TLookupSums {
  int64_t Rows = 0;
  int64_t Codes = 0;
  int64_t Bytes = 0;
  bool operator==(const TLookupSums&) const = default;
};

// With withLookup false the same scroll reads CODNIVEL instead of sNivel
// (no lookup field exists): what the scroll costs without the lookup.
TLookupSums EngineLookupScroll(double& seconds, bool withLookup = true) {
  TBank& bank = Bank();
  tk::TComponent owner(nullptr);
  // The fields, made after the tables, go first when the owner goes.
  TCountingTable* levels = bank.Table("Niveles", {}, &owner);
  TCountingTable* questions = bank.Table("Preguntas", {}, &owner);
  for (const auto& [name, type] :
       {std::pair{"CODIGO", tk::ftAutoInc}, std::pair{"CODNIVEL", tk::ftInteger}}) {
    tk::TField* field = tk::CreateFieldOfType(type, &owner, name);
    field->SetFieldName(name);
    field->SetDataSet(questions);
  }
  tk::TField* nivel = nullptr;
  if (withLookup) {
    nivel = new tk::TStringField(&owner);
    nivel->SetFieldName("sNivel");
    nivel->SetSize(20);
    nivel->SetFieldKind(tk::fkLookup);
    nivel->SetLookupDataSet(levels);
    nivel->SetKeyFields("CODNIVEL");
    nivel->SetLookupKeyFields("CODIGO");
    nivel->SetLookupResultField("NIVEL");
    nivel->SetDataSet(questions);
  }
  tk::TDataSource source(&owner);
  source.SetDataSet(questions);
  WindowLink link;
  link.SetBufferCount(kWindow);
  link.SetDataSource(&source);
  const auto start = std::chrono::steady_clock::now();
  levels->Open();
  questions->Open();
  tk::TField* codigo = questions->FieldByName("CODIGO");
  tk::TField* codNivel = questions->FieldByName("CODNIVEL");
  TLookupSums sums;
  char text[32];
  int32_t level = 0;
  while (!questions->Eof()) {
    ++sums.Rows;
    sums.Codes += codigo->AsInteger();
    if (nivel != nullptr && nivel->GetData(text))
      sums.Bytes += static_cast<int64_t>(strnlen(text, sizeof text));
    if (nivel == nullptr && codNivel->GetData(&level)) sums.Bytes += level;
    questions->Next();
  }
  questions->Close();
  levels->Close();
  seconds += Seconds(start);
  link.SetDataSource(nullptr);
  return sums;
}

TLookupSums SqliteLookupScroll(double& seconds) {
  bench::SqliteStatement select(Bank().Db,
                                "SELECT p.codigo, n.nivel FROM p JOIN niveles n ON n.codigo = "
                                "p.codnivel ORDER BY p.codigo");
  const auto start = std::chrono::steady_clock::now();
  TLookupSums sums;
  while (select.Step()) {
    ++sums.Rows;
    sums.Codes += select.ColumnInt64(0);
    sums.Bytes += static_cast<int64_t>(select.ColumnText(1).size());
  }
  seconds += Seconds(start);
  return sums;
}

void BM_LookupFieldScroll(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double warm = 0;
    const TLookupSums expected = SqliteLookupScroll(warm);
    Check(expected.Rows == kRows, "SQLite reads every row");
    Check(EngineLookupScroll(warm) == expected, "both read the same levels");
    double engineSeconds = 0;
    double plainSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineLookupScroll(engineSeconds) == expected, "the engine's levels");
      Check(EngineLookupScroll(plainSeconds, false).Codes == expected.Codes, "the same rows");
      Check(SqliteLookupScroll(sqliteSeconds) == expected, "SQLite's levels");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["engine_without_lookup_ms"] = plainSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_lookup_field_scroll"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_LookupFieldScroll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Filters and master/detail ------------------------------------------------------------

// The sum of CODIGO over the first 20 rows of each topic, and the rows read.
struct TWindowSums {
  int64_t Rows = 0;
  int64_t Codes = 0;
  bool operator==(const TWindowSums&) const = default;
};

// Reads the first kWindow rows from where the dataset stands.
void ReadWindow(tk::TDataSet& data, tk::TField* codigo, tk::TField* pregunta, TWindowSums& sums) {
  char text[64];
  for (int32_t i = 0; i < kWindow && !data.Eof(); ++i) {
    ++sums.Rows;
    sums.Codes += codigo->AsInteger();
    Check(pregunta->GetData(text), "every row has its question");
    data.Next();
  }
}

// The same without the move past the last row read: the filter cases read
// exactly the rows a LIMIT 20 returns (a Next after the 20th row reads a
// 21st under a lock of its own).
void ReadFirstRows(tk::TDataSet& data, tk::TField* codigo, tk::TField* pregunta,
                   TWindowSums& sums) {
  char text[64];
  for (int32_t i = 0; i < kWindow && !data.Eof(); ++i) {
    if (i > 0) {
      data.Next();
      if (data.Eof()) break;
    }
    ++sums.Rows;
    sums.Codes += codigo->AsInteger();
    Check(pregunta->GetData(text), "every row has its question");
  }
}

TWindowSums EngineFilterWindows(const std::string& tableName, double& seconds) {
  TCountingTable* table = Bank().Table(tableName);
  tk::TComponent owner(nullptr);
  tk::TDataSource source(&owner);
  source.SetDataSet(table);
  WindowLink link;
  link.SetBufferCount(kWindow);
  link.SetDataSource(&source);
  table->SetFilter("CodTema = 1");
  table->SetFiltered(true);
  const auto start = std::chrono::steady_clock::now();
  table->Open();
  tk::TField* codigo = table->FieldByName("CODIGO");
  tk::TField* pregunta = table->FieldByName("PREGUNTA");
  TWindowSums sums;
  for (uint32_t topic = 1; topic <= kTopics; ++topic) {
    table->SetFilter("CodTema = " + std::to_string(topic));
    ReadFirstRows(*table, codigo, pregunta, sums);
  }
  table->Close();
  seconds += Seconds(start);
  link.SetDataSource(nullptr);
  delete table;
  return sums;
}

TWindowSums SqliteWindows(const char* table, double& seconds) {
  bench::SqliteStatement select(Bank().Db, (std::string("SELECT codigo, pregunta FROM ") + table +
                                            " WHERE codtema = ? ORDER BY codigo LIMIT 20")
                                               .c_str());
  TWindowSums sums;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t topic = 1; topic <= kTopics; ++topic) {
    select.BindInt64(1, topic);
    while (select.Step()) {
      ++sums.Rows;
      sums.Codes += select.ColumnInt64(0);
      Check(!select.ColumnText(1).empty(), "every row has its question");
    }
    select.Reset();
  }
  seconds += Seconds(start);
  return sums;
}

void FilterCase(benchmark::State& state, bool indexed) {
  bench::RunCase(state, [&] {
    const std::string engineTable = indexed ? "Preguntas" : "PreguntasSinIndice";
    const char* sqliteTable = indexed ? "p" : "p2";
    double warm = 0;
    const TWindowSums expected = SqliteWindows(sqliteTable, warm);
    Check(expected.Rows == kTopics * kWindow, "SQLite reads 20 rows of each topic");
    Check(EngineFilterWindows(engineTable, warm) == expected, "both read the same rows");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineFilterWindows(engineTable, engineSeconds) == expected, "the engine's rows");
      Check(SqliteWindows(sqliteTable, sqliteSeconds) == expected, "SQLite's rows");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters[indexed ? "ratio_filter_first_window_indexed"
                           : "ratio_filter_first_window_unindexed"] = engineSeconds / sqliteSeconds;
  });
}

void BM_FilterFirstWindowIndexed(benchmark::State& state) {
  FilterCase(state, true);
}
BENCHMARK(BM_FilterFirstWindowIndexed)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterFirstWindowUnindexed(benchmark::State& state) {
  FilterCase(state, false);
}
BENCHMARK(BM_FilterFirstWindowUnindexed)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 200 topics walked as master; the ranges handed to the detail's cursor
// are counted through the drops of its lookup clone.
TWindowSums EngineMasterDetail(double& seconds, int64_t& rangeCalls) {
  TBank& bank = Bank();
  tk::TComponent owner(nullptr);
  TCountingTable* topics = bank.Table("Temas");
  TCountingTable* questions = bank.Table("Preguntas", "Orden_Tema");
  tk::TDataSource topicSource(&owner);
  topicSource.SetDataSet(topics);
  tk::TDataSource questionSource(&owner);
  questionSource.SetDataSet(questions);
  questions->SetMasterSource(&topicSource);
  questions->SetMasterFields("CODIGO");
  WindowLink link;
  link.SetBufferCount(kWindow);
  link.SetDataSource(&questionSource);
  const auto start = std::chrono::steady_clock::now();
  topics->Open();
  questions->Open();
  tk::TField* codigo = questions->FieldByName("CODIGO");
  tk::TField* pregunta = questions->FieldByName("PREGUNTA");
  TWindowSums sums;
  const int64_t dropsBefore = questions->Drops;
  for (uint32_t topic = 1; topic <= kTopics; ++topic) {
    if (topic > 1) topics->Next();
    ReadWindow(*questions, codigo, pregunta, sums);
  }
  rangeCalls += questions->Drops - dropsBefore;
  questions->Close();
  topics->Close();
  seconds += Seconds(start);
  link.SetDataSource(nullptr);
  delete questions;
  delete topics;
  return sums;
}

void BM_MasterDetailScroll(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double warm = 0;
    int64_t rangeCalls = 0;
    const TWindowSums expected = SqliteWindows("p", warm);
    Check(EngineMasterDetail(warm, rangeCalls) == expected, "both read the same rows");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    rangeCalls = 0;
    for (auto _ : state) {
      Check(EngineMasterDetail(engineSeconds, rangeCalls) == expected, "the engine's rows");
      Check(SqliteWindows("p", sqliteSeconds) == expected, "SQLite's rows");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_master_detail_scroll"] = engineSeconds / sqliteSeconds;
    // The first topic's range is set when the detail opens.
    state.counters["figure_master_move_range_calls"] =
        static_cast<double>(rangeCalls) / (n * (kTopics - 1));
  });
}
BENCHMARK(BM_MasterDetailScroll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
