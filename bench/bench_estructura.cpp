// The program's start-up work on its tables: the structure check of a
// current folder (engine-format pass and count of outdated tables), opening
// the tables of the question pages and the generation window on a large bank,
// and the HistoExamen migration from version 2 on a large history.
// BENCH_ESTRUCTURA_ROWS sets the bank's questions and the history's rows
// (default 100000).
#include <QCoreApplication>
#include <QString>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/maint/estructura_bd.h"
#include "app/maint/testing/tablas_antiguas.h"
#include "bench/bench_support.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace {

// The setting is read once and kept, so the rows written, the count checked after opening and the
// size of the history agree for the whole run.
uint32_t Filas() {
  static const uint32_t filas = bench::CountSetting("BENCH_ESTRUCTURA_ROWS", 100'000);
  return filas;
}

// Turns a total over the timed loop into a mean per iteration: 600 over 3 iterations is reported
// as 200. With no iterations there is nothing to divide by, and the counter is left out.
void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// A program folder of its own with the current tables.
std::string NuevaCarpeta(const std::string& nombre) {
  const std::string programa = bench::Folder().File(nombre);
  std::filesystem::create_directories(programa + "/Datos");
  // Carpeta_Datos() is asked for only after the program folder is set, here and in the cases, so
  // that it gives the Datos folder made above.
  marvolen::Fijar_Carpeta_Programa(programa);
  marvolen::Crear_Tablas_Iniciales(marvolen::Carpeta_Datos());
  return programa;
}

void BM_UpgradeCheck(benchmark::State& state) {
  bench::RunCase(state, [&] {
    NuevaCarpeta("actual");
    const std::string datos = marvolen::Carpeta_Datos();
    double totalMs = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      marvolen::UpgradeEngineTables(datos);
      marvolen::TBanderasTablas banderas;
      const int32_t cuenta = marvolen::CountOutdatedTables(datos, banderas);
      // The total is taken before the check, so the figure covers only the format pass and the
      // count.
      totalMs += bench::Seconds(start) * 1000.0;
      bench::Check(cuenta == 0, "a current folder counted outdated tables");
    }
    SetFigure(state, "figure_upgrade_check_ms__ms", totalMs);
  });
}
// With no fixed iteration count the library may call the function several times while it settles
// on one; totalMs is local and starts from zero in each call.
BENCHMARK(BM_UpgradeCheck)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenTables(benchmark::State& state) {
  bench::RunCase(state, [&] {
    NuevaCarpeta("banco");
    marvolen::TFormDatos datos(nullptr);
    datos.DataModuleCreate();
    // The bank: four topics, three levels and Filas() questions.
    datos.TablaTemas->Open();
    for (int32_t i = 0; i < 4; ++i) datos.TablaTemas->AppendRecord({"Tema " + std::to_string(i)});
    datos.TablaNiveles->Open();
    for (int32_t i = 0; i < 3; ++i)
      datos.TablaNiveles->AppendRecord({"Nivel " + std::to_string(i)});
    ordo::TOrdoTable* preguntas = datos.ListaPreg;
    preguntas->Open();
    for (uint32_t i = 0; i < Filas(); ++i) {
      preguntas->Append();
      preguntas->FieldByName("TEMA")->SetAsString("Tema " + std::to_string(i % 4));
      preguntas->FieldByName("NIVEL")->SetAsString("Nivel " + std::to_string(i % 3));
      preguntas->FieldByName("PREGUNTA")->SetAsString("¿Pregunta número " + std::to_string(i) + "?");
      preguntas->FieldByName("RESPUESTA")->SetAsString("Respuesta " + std::to_string(i));
      // Codes start at 1 and follow the order in which topics and levels were appended: question 5
      // gets Tema 1 with code 2 and Nivel 2 with code 3.
      preguntas->FieldByName("CODTEMA")->SetAsInteger(static_cast<int32_t>(i % 4) + 1);
      preguntas->FieldByName("CODNIVEL")->SetAsInteger(static_cast<int32_t>(i % 3) + 1);
      preguntas->Post();
    }
    // Filling the bank leaves tables open; closing them makes the first timed opening start from
    // closed tables, like the later ones.
    datos.Cerrar_Base_Datos();
    double totalMs = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      datos.Abrir_Tablas();
      datos.Abrir_Tablas_Examen();
      totalMs += bench::Seconds(start) * 1000.0;
      bench::Check(datos.TablaPreguntas->RecordCount() == static_cast<int32_t>(Filas()),
                   "the bank lost questions");
      // Pausing affects only the library's own clock. The figure comes from totalMs, which has
      // already been taken; the close readies the next iteration.
      state.PauseTiming();
      datos.Cerrar_Base_Datos();
      state.ResumeTiming();
    }
    SetFigure(state, "figure_open_tables_ms__ms", totalMs);
  });
}
// The fixed count keeps the library from calling the function again to find one, which would fill
// the whole bank again.
BENCHMARK(BM_OpenTables)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UpgradeHistoExamen(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const std::string programa = NuevaCarpeta("historia");
    const std::string datos = marvolen::Carpeta_Datos();
    const marvolen::TTablaEsquema vieja = marvolen::test::EsquemaAntiguo("HistoExamen", 2);
    ordo::TOrdoTable actual(nullptr);
    actual.SetTableName(marvolen::Unir_Camino(datos, vieja.Fichero));
    // NuevaCarpeta made this table in its current form; it is removed so that the old layout can
    // be created under the same file name.
    actual.DeleteTable();
    marvolen::test::CrearTablaAntigua(datos, vieja, static_cast<int32_t>(Filas()));
    // The version-2 files are kept aside and put back before each run.
    const std::string original = programa + "/original";
    std::filesystem::create_directories(original);
    // A table need not have all three files, so only those present are copied.
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      const std::string nombre = std::string("HistoExamen") + ext;
      if (std::filesystem::exists(datos + "/" + nombre))
        std::filesystem::copy_file(datos + "/" + nombre, original + "/" + nombre);
    }
    // The toolkit gets a virtual clock during the migrations; the measurement reads steady_clock
    // and is not affected.
    tk::test::VirtualClock reloj;
    tk::SetClock(&reloj);
    double totalMs = 0;
    for (auto _ : state) {
      // Each run leaves the table migrated. Without the old files put back over it, the second and
      // third iterations would time a folder with nothing to migrate.
      state.PauseTiming();
      for (const auto& entry : std::filesystem::directory_iterator(original))
        std::filesystem::copy_file(entry.path(), datos + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      marvolen::UpgradeDatabaseStructure(datos, true, false);
      totalMs += bench::Seconds(start) * 1000.0;
      marvolen::TBanderasTablas banderas;
      bench::Check(marvolen::CountOutdatedTables(datos, banderas) == 0, "the migration failed");
    }
    // The clock is a local of this case, so the toolkit's pointer to it is withdrawn before it
    // goes out of scope.
    tk::SetClock(nullptr);
    SetFigure(state, "figure_upgrade_histoexamen_ms__ms", totalMs);
  });
}
BENCHMARK(BM_UpgradeHistoExamen)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is built, so this must come first. A value
  // already in the environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the library's own flags from argv; anything left over ends the program
  // before a case runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tk::TApplication app(argc, argv);
  // The application, this scope and the session's password are all in place before the first case
  // opens a table, and last until the cases are done.
  ordo::TDatasetComponentsScope scope;
  ordo::DefaultSession().AddPassword(marvolen::Clave_Tablas());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
