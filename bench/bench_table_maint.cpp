// The table component's maintenance, through the dataset components.
//  - alter_table_add_fields (ratio, at BENCH_KEYS rows, 1,000,000 by
//    default; alter_table_add_fields_100000 at 100,000): the program's
//    structure upgrade of a Preguntas-like table (CODIGO auto-increment
//    primary key, TEMA string 40, NIVEL string 20, PREGUNTA memo of about
//    100 bytes, RESPUESTA memo in every fourth row, FOTO string 60; indexes
//    on TEMA;NIVEL and on NIVEL beside the primary one): the header items
//    read, both restructure lists filled, ORDEN and CODTEMA appended,
//    AlterTable to user version 3 without backups. SQLite does the same
//    work in one transaction: CREATE TABLE of the new shape, INSERT INTO
//    new SELECT ..., the same two CREATE INDEX, DROP of the old table,
//    RENAME (WAL, synchronous=OFF, its cache the engine's record and page
//    budgets). Both check the row count and a blank new column after.
//  - alter_table_component_overhead_pct (figure, same sizes): the same
//    migration through the component against the cursor's own
//    RestructureTable with the same descriptors on a twin table: what the
//    component adds (header reads, the lists, descriptor building).
//  - closed_header_read_us (figure): the ten header getters of a closed
//    table whose database does not keep its connection, so each getter
//    opens and closes the database and a temporary cursor.
//  - repair_component_overhead_pct (figure): RepairTable of 100,000 rows
//    of the same table through the component against the cursor's own
//    RepairTable on a twin, each with its backup copies, alternating.
// The machine is shared: figures are noisy, the overheads especially.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TOrdoTable;
using ordo::TTableDefinition;

constexpr uint32_t kSmallCount = 100'000;

// The unit started once for the run, with the database "Banco" on the
// scratch folder (kept connected) and the work folder beside the tables.
struct TUnit {
  ordo::TDatasetComponentsScope Scope;
  tk::TComponent Owner{nullptr};
  ordo::TOrdoDatabase* Database = nullptr;
  ordo::TOrdoDatabase* Headers = nullptr;

  TUnit() {
    const std::string work = Folder().File("trabajo/");
    platform::CreateDiskFolder(work);
    ordo::DefaultSession().SetPrivateDir(work);
    Database = new ordo::TOrdoDatabase(&Owner);
    Database->SetDatabaseName("Banco");
    Database->SetDirectory(Folder().Path());
    Database->SetKeepConnection(true);
    Database->Open();
    Headers = new ordo::TOrdoDatabase(&Owner);
    Headers->SetDatabaseName("Cabeceras");
    Headers->SetDirectory(Folder().Path());
    Headers->SetKeepConnection(false);
  }
};

TUnit& Unit() {
  static TUnit* unit = new TUnit;
  return *unit;
}

ordo::TDataDirectory& Directory() {
  return *Unit().Database->Directory();
}

TOrdoTable* Component(const std::string& name, const std::string& database = "Banco") {
  auto* table = new TOrdoTable(&Unit().Owner);
  table->SetDatabaseName(database);
  table->SetTableName(name);
  return table;
}

std::string Padded(std::string text, size_t size) {
  text.resize(size, '.');
  return text;
}

// Creates the Preguntas-like table and appends count rows with their memos.
void CreatePreguntas(const std::string& name, uint32_t count) {
  TOrdoTable* table = Component(name);
  table->FieldDefs().Add("CODIGO", tk::ftAutoInc);
  table->FieldDefs().Add("TEMA", tk::ftString, 40);
  table->FieldDefs().Add("NIVEL", tk::ftString, 20);
  table->FieldDefs().Add("PREGUNTA", tk::ftMemo);
  table->FieldDefs().Add("RESPUESTA", tk::ftMemo);
  table->FieldDefs().Add("FOTO", tk::ftString, 60);
  table->IndexDefs().Add("", "CODIGO", {tk::ixPrimary});
  table->IndexDefs().Add("Orden_Tema_Nivel", "TEMA;NIVEL", {tk::ixCaseInsensitive});
  table->IndexDefs().Add("PorNivel", "NIVEL", {});
  table->CreateTable();
  delete table;

  // Appended in batches, the cursor closed after each: an exclusive
  // cursor's BLOB block cache grows with every value appended and costs
  // more per value as it does.
  std::unique_ptr<TDataCursor> cursor;
  const auto open = [&] {
    cursor = std::make_unique<TDataCursor>(Directory());
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->SetPhysicalOrder(true);
    cursor->OpenCursor();
  };
  open();
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  for (uint32_t i = 1; i <= count; ++i) {
    if (i % 2000 == 0) {
      cursor->CloseCursor();
      open();
    }
    cursor->InitRecord(buffer.data());
    const std::string tema = "Tema " + std::to_string(i % 40);
    const std::string nivel = "Nivel " + std::to_string(i % 3);
    const std::string foto = Padded("Imagenes/pregunta" + std::to_string(i) + ".jpg", 40);
    cursor->PutField(2, buffer.data(), tema.c_str(), static_cast<uint32_t>(tema.size() + 1));
    cursor->PutField(3, buffer.data(), nivel.c_str(), static_cast<uint32_t>(nivel.size() + 1));
    cursor->PutField(6, buffer.data(), foto.c_str(), static_cast<uint32_t>(foto.size() + 1));
    ordo::test::WriteBlobText(
        *cursor, 4, buffer.data(),
        Padded("Pregunta " + std::to_string(i * 7919u % 1000003u) + ": explique el tema", 100));
    if (i % 4 == 0) {
      ordo::test::WriteBlobText(*cursor, 5, buffer.data(),
                                Padded("Respuesta " + std::to_string(i), 60));
    }
    cursor->AppendRecord(buffer.data());
  }
  cursor->CloseCursor();
}

// The same rows in SQLite (outside the timed region).
void CreateSqlitePreguntas(bench::SqliteDb& db, uint32_t count) {
  db.Exec(
      "CREATE TABLE t(codigo INTEGER PRIMARY KEY, tema TEXT, nivel TEXT, pregunta TEXT, "
      "respuesta TEXT, foto TEXT)");
  db.Exec("BEGIN");
  {
    bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?,?,?,?,?,?)");
    for (uint32_t i = 1; i <= count; ++i) {
      const std::string tema = "Tema " + std::to_string(i % 40);
      const std::string nivel = "Nivel " + std::to_string(i % 3);
      const std::string pregunta =
          Padded("Pregunta " + std::to_string(i * 7919u % 1000003u) + ": explique el tema", 100);
      const std::string respuesta = Padded("Respuesta " + std::to_string(i), 60);
      const std::string foto = Padded("Imagenes/pregunta" + std::to_string(i) + ".jpg", 40);
      insert.BindInt64(1, i);
      insert.BindText(2, tema);
      insert.BindText(3, nivel);
      insert.BindText(4, pregunta);
      if (i % 4 == 0) {
        insert.BindText(5, respuesta);
      } else {
        insert.BindBlob(5, nullptr, 0);
      }
      insert.BindText(6, foto);
      insert.Run();
    }
  }
  db.Exec("COMMIT");
  db.Exec("CREATE INDEX orden_tema_nivel ON t(tema COLLATE NOCASE, nivel)");
  db.Exec("CREATE INDEX por_nivel ON t(nivel)");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The program's structure upgrade through the component.
void Migrate(TOrdoTable& table) {
  const uint16_t language = table.GetLanguageID();
  const uint16_t sort = table.GetSortID();
  const uint16_t blockSize = table.GetBlobBlockSize();
  const int32_t lastAutoInc = table.GetLastAutoIncValue();
  const std::string description = table.GetDescription();
  const std::string password = table.GetTablePassword();
  table.RestructureFieldDefs().Update();
  table.RestructureIndexDefs().Update();
  ordo::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  const int32_t last = fields.Items(fields.GetCount() - 1)->FieldNo;
  fields.Add("ORDEN", tk::ftInteger, 0, false, "", "", "", "", 0, last + 1);
  fields.Add("CODTEMA", tk::ftInteger, 0, false, "", "", "", "", 0, last + 2);
  table.AlterTable(language, sort, 3, 0, false, password, description, blockSize, lastAutoInc,
                   true);
}

// The same change through the cursor, with the descriptors the component
// builds for it (made before the clock starts).
double CursorMigrate(const std::string& name) {
  TOrdoTable* table = Component(name);
  table->RestructureFieldDefs().Update();
  table->RestructureIndexDefs().Update();
  ordo::TRestructureFieldDefs& fields = table->RestructureFieldDefs();
  const int32_t last = fields.Items(fields.GetCount() - 1)->FieldNo;
  fields.Add("ORDEN", tk::ftInteger, 0, false, "", "", "", "", 0, last + 1);
  fields.Add("CODTEMA", tk::ftInteger, 0, false, "", "", "", "", 0, last + 2);
  TTableDefinition built = table->BuildAlterDescriptors(0);
  delete table;
  const auto start = std::chrono::steady_clock::now();
  TDataCursor cursor(Directory());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  TTableDefinition definition{.UserMajorVersion = 3,
                              .BlobBlockSize = 512,
                              .Fields = std::move(built.Fields),
                              .SecondaryIndexCount = built.SecondaryIndexCount,
                              .Indexes = built.Indexes};
  cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true, .NoBackup = true});
  return Seconds(start);
}

void CheckMigrated(const std::string& name, uint32_t count) {
  TOrdoTable* table = Component(name);
  Check(table->GetUserMajorVersion() == 3, "the table is at user version 3");
  table->Open();
  Check(table->RecordCount() == static_cast<int32_t>(count), "every row is kept");
  table->First();
  Check(table->FieldByName("ORDEN")->IsNull(), "the new field is blank");
  table->Close();
  delete table;
}

void AlterAddFields(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::string suffix = std::to_string(count);
    const std::string viaComponent = "PREGUNTAS" + suffix;
    const std::string viaCursor = "CURSOR" + suffix;
    CreatePreguntas(viaComponent, count);
    CreatePreguntas(viaCursor, count);
    ordo::TDataSession& session = *ordo::GetCurrentSession();
    bench::SqliteDb db(
        Folder().File("alter" + suffix + ".sqlite"),
        {"OFF", bench::SqliteCacheKib(uint64_t{session.DataBufferSize} + session.IndexBufferSize)},
        true);
    CreateSqlitePreguntas(db, count);
    double componentSeconds = 0;
    double cursorSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      cursorSeconds += CursorMigrate(viaCursor);

      TOrdoTable* table = Component(viaComponent);
      auto start = std::chrono::steady_clock::now();
      Migrate(*table);
      componentSeconds += Seconds(start);
      delete table;

      start = std::chrono::steady_clock::now();
      db.Exec("BEGIN");
      db.Exec(
          "CREATE TABLE n(codigo INTEGER PRIMARY KEY, tema TEXT, nivel TEXT, pregunta TEXT, "
          "respuesta TEXT, foto TEXT, orden INTEGER, codtema INTEGER)");
      db.Exec(
          "INSERT INTO n SELECT codigo, tema, nivel, pregunta, respuesta, foto, NULL, NULL "
          "FROM t");
      db.Exec("CREATE INDEX n_orden_tema_nivel ON n(tema COLLATE NOCASE, nivel)");
      db.Exec("CREATE INDEX n_por_nivel ON n(nivel)");
      db.Exec("DROP TABLE t");
      db.Exec("ALTER TABLE n RENAME TO t");
      db.Exec("COMMIT");
      sqliteSeconds += Seconds(start);
    }
    CheckMigrated(viaComponent, count);
    CheckMigrated(viaCursor, count);
    bench::SqliteStatement rows(db, "SELECT count(*), count(orden) FROM t");
    Check(rows.Step() && rows.ColumnInt64(0) == count && rows.ColumnInt64(1) == 0,
          "SQLite's copy holds every row with the blank new columns");
    const double n = double(state.iterations());
    state.counters["component_ms"] = componentSeconds * 1e3 / n;
    state.counters["cursor_ms"] = cursorSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    const std::string name = count == bench::KeyCount() ? "" : "_" + suffix;
    state.counters["ratio_alter_table_add_fields" + name] = componentSeconds / sqliteSeconds;
    state.counters["figure_alter_table_component_overhead_pct" + name + "__%"] =
        (componentSeconds - cursorSeconds) / cursorSeconds * 100.0;
  });
}

void ClosedHeaderRead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    // The case runs more than once while its iterations are chosen.
    static const bool created = (CreatePreguntas("CABECERA", 10), true);
    benchmark::DoNotOptimize(created);
    TOrdoTable* table = Component("CABECERA", "Cabeceras");
    uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      sum += table->GetVersion().size();
      sum += table->GetUserMajorVersion() + table->GetUserMinorVersion();
      sum += table->GetLanguageID() + table->GetSortID();
      sum += table->GetEncrypted() ? 1 : 0;
      sum += table->GetTablePassword().size() + table->GetDescription().size();
      sum += table->GetBlobBlockSize();
      sum += static_cast<uint64_t>(table->GetLastAutoIncValue());
    }
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(sum);
    Check(!table->Active() && !Unit().Headers->GetConnected(),
          "the table stays closed and its database is given back");
    Check(table->GetLastAutoIncValue() == 10 && table->GetBlobBlockSize() == 512,
          "the header items are the table's");
    state.counters["figure_closed_header_read_us__us"] = seconds * 1e6 / double(state.iterations());
    delete table;
  });
}

void RepairOverhead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    CreatePreguntas("REPARAR", kSmallCount);
    CreatePreguntas("REPARARC", kSmallCount);
    double componentSeconds = 0;
    double cursorSeconds = 0;
    for (auto _ : state) {
      TOrdoTable* table = Component("REPARAR");
      auto start = std::chrono::steady_clock::now();
      Check(table->RepairTable(false), "the component's repair finds the table sound");
      componentSeconds += Seconds(start);
      delete table;

      start = std::chrono::steady_clock::now();
      {
        TDataCursor cursor(Directory());
        cursor.SetTableName("REPARARC");
        cursor.SetExclusive(true);
        Check(cursor.RepairTable({}), "the cursor's repair finds the table sound");
      }
      cursorSeconds += Seconds(start);
    }
    const double n = double(state.iterations());
    state.counters["component_ms"] = componentSeconds * 1e3 / n;
    state.counters["cursor_ms"] = cursorSeconds * 1e3 / n;
    state.counters["figure_repair_component_overhead_pct__%"] =
        (componentSeconds - cursorSeconds) / cursorSeconds * 100.0;
  });
}

}  // namespace

// At 100,000 rows, and at BENCH_KEYS rows when that is another size.
const auto* const kAlterCase = [] {
  auto* b = benchmark::RegisterBenchmark("alter_table_add_fields", AlterAddFields);
  b->Arg(kSmallCount);
  if (bench::KeyCount() != kSmallCount) b->Arg(bench::KeyCount());
  b->Unit(benchmark::kMillisecond)->Iterations(1);
  return b;
}();
BENCHMARK(ClosedHeaderRead)->Name("closed_header_read")->Unit(benchmark::kMicrosecond);
BENCHMARK(RepairOverhead)
    ->Name("repair_component_overhead")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
