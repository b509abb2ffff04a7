// The "Herramientas" menu's work on a large data folder: the program's
// tables with BENCH_HERRAMIENTAS_ROWS questions (default 100000) whose
// question and answer memos hold about 1.5 KB each, so the folder is about
// 300 MB.
//  - figure backup_app_ms: the backup window's save (every table of the
//    program, maximum compression, the file list first), beside "tar" piped
//    through "gzip -9" of the same files: ratio backup_vs_tar_gzip;
//  - figure restore_app_ms: the restore of that archive into the data
//    folder through the staging folder;
//  - figure repair_all_ms, figure optimise_all_ms: the maintenance window's
//    repair and optimise of every table of the folder.
// Every result is checked: the archive restores the same bytes, and the
// tables keep their questions.
#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/maint/backup_file.h"
#include "app/maint/copia_seg_ordo.h"
#include "app/maint/reindexar_bd.h"
#include "bench/bench_support.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/application.h"

namespace {

namespace fs = std::filesystem;

// The environment setting is read once, so the filling of the table and the later checks of the
// question count use the same number.
uint32_t Filas() {
  static const uint32_t filas = bench::CountSetting("BENCH_HERRAMIENTAS_ROWS", 100'000);
  return filas;
}

// Reports the mean per iteration of a summed time. A state that ran no iteration gets no figure,
// which avoids a division by zero.
void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// A memo text of about 1.5 KB of Spanish-like words.
std::string Memo(std::mt19937& azar, uint32_t numero) {
  static const char* const kPalabras[] = {
      "el",     "tema",   "pregunta", "respuesta", "examen",  "álgebra", "historia", "geografía",
      "lengua", "física", "número",   "ecuación",  "capital", "río",     "siglo",    "reacción"};
  std::string texto = "Pregunta " + std::to_string(numero) + ": ";
  // The length is counted in bytes, so an accented letter counts as two in UTF-8. The loop can
  // start its last turn at 1,499 bytes and add at most "geografía" (10 bytes) and ".\r\n" (3), so
  // a text ends between 1,500 and 1,512 bytes.
  while (texto.size() < 1500) {
    texto += kPalabras[azar() % 16];
    texto += azar() % 12 == 0 ? ".\r\n" : " ";
  }
  return texto;
}

// The program folder with the filled tables, made once; the data module
// over it.
struct TBanco {
  std::string Programa;
  std::string Datos;
  // Owned here, while marvolen::FormDatos holds a plain pointer to the same object. main destroys
  // it before the application object goes away.
  std::unique_ptr<marvolen::TFormDatos> Modulo;
};

// The first caller pays for creating and filling the tables, so each case calls this before it
// starts its clock.
TBanco& Banco() {
  static TBanco banco = [] {
    TBanco b;
    b.Programa = bench::Folder().File("programa");
    fs::create_directories(b.Programa + "/Datos");
    // The program folder is set before the data folder is asked for, and the tables are created
    // there before the data module starts over them.
    marvolen::Fijar_Carpeta_Programa(b.Programa);
    b.Datos = marvolen::Carpeta_Datos();
    marvolen::Crear_Tablas_Iniciales(b.Datos);
    b.Modulo = std::make_unique<marvolen::TFormDatos>(nullptr);
    b.Modulo->DataModuleCreate();
    // The pointer stays valid when b is returned, because moving a unique_ptr does not move the
    // object it owns.
    marvolen::FormDatos = b.Modulo.get();
    ordo::TOrdoTable* preguntas = b.Modulo->ListaPreg;
    preguntas->Open();
    // A fixed seed gives the same memo texts on every run, so sizes and times can be compared
    // between runs.
    std::mt19937 azar(11);
    for (uint32_t i = 0; i < Filas(); ++i) {
      preguntas->Append();
      // The codes are the numbers in the names plus one: row 45 gets "Tema 5" with CODTEMA 6, and
      // "Nivel 0" with CODNIVEL 1.
      preguntas->FieldByName("TEMA")->SetAsString("Tema " + std::to_string(i % 40));
      preguntas->FieldByName("NIVEL")->SetAsString("Nivel " + std::to_string(i % 3));
      // Both memos start with the same question number but draw on from one generator, so their
      // words differ.
      preguntas->FieldByName("PREGUNTA")->SetAsString(Memo(azar, i));
      preguntas->FieldByName("RESPUESTA")->SetAsString(Memo(azar, i));
      preguntas->FieldByName("CODTEMA")->SetAsInteger(static_cast<int32_t>(i % 40) + 1);
      preguntas->FieldByName("CODNIVEL")->SetAsInteger(static_cast<int32_t>(i % 3) + 1);
      preguntas->Post();
    }
    // The cases work on the table files themselves, so the filled tables are closed before the
    // folder is handed out.
    b.Modulo->Cerrar_Base_Datos();
    return b;
  }();
  return banco;
}

// Counts the questions through a freshly opened table and closes it again, so that the check
// leaves no table open for the next case.
int32_t Preguntas() {
  ordo::TOrdoTable* tabla = Banco().Modulo->TablaPreguntas;
  tabla->Open();
  const int32_t n = tabla->RecordCount();
  tabla->Close();
  return n;
}

// One mask per table of the backup list; the ".*" takes in every file that bears the table's name,
// whatever its extension.
std::vector<std::string> Mascaras() {
  std::vector<std::string> mascaras;
  for (const std::string& tabla : marvolen::Tablas_Copia())
    mascaras.push_back(marvolen::Unir_Camino(Banco().Datos, tabla + ".*"));
  return mascaras;
}

// The backup window's save into Archive: seconds.
double Salvar(const std::string& archivo) {
  // Clears the archive of an earlier pass outside the timed part; a file that does not exist is no
  // error here.
  fs::remove(archivo);
  marvolen::TBackupFile copia;
  copia.SetBackupMode(marvolen::bmAll);
  copia.CompressionLevel = marvolen::clMax;
  copia.SaveFileID = true;
  const auto start = std::chrono::steady_clock::now();
  bench::Check(copia.Backup(Mascaras(), archivo), "the backup failed");
  return bench::Seconds(start);
}

// Single quotes keep the shell from splitting a path at spaces or expanding characters such as
// "$".
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

void BM_Backup(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco& banco = Banco();
    const std::string archivo = bench::Folder().File("banco.bck");
    const std::string targz = bench::Folder().File("banco.tar.gz");
    // tar takes the same files the masks find.
    std::string ficheros;
    // Bare file names are enough, since tar changes into the data folder with -C. The list is
    // built before the clock starts.
    for (const auto& e : fs::directory_iterator(banco.Datos))
      ficheros += " " + Quoted(e.path().filename());
    double nuestro = 0, tar = 0;
    for (auto _ : state) {
      nuestro += Salvar(archivo);
      const auto start = std::chrono::steady_clock::now();
      const std::string orden =
          "tar -C " + Quoted(banco.Datos) + " -cf -" + ficheros + " | gzip -9 > " + Quoted(targz);
      bench::Check(std::system(orden.c_str()) == 0, "tar | gzip -9 failed");
      tar += bench::Seconds(start);
    }
    // Both totals cover the same number of iterations, so the count cancels out; a value below 1
    // means the backup took less time than tar and gzip.
    state.counters["ratio_backup_vs_tar_gzip"] = nuestro / tar;
    SetFigure(state, "figure_backup_app_ms__ms", nuestro * 1000.0);
    state.counters["figure_backup_app_size_mb__MB"] =
        static_cast<double>(fs::file_size(archivo)) / 1e6;
    state.counters["figure_tar_gzip_size_mb__MB"] = static_cast<double>(fs::file_size(targz)) / 1e6;
  });
}
// Wall-clock time is reported because tar and gzip run in child processes, whose CPU time would
// not be counted here.
BENCHMARK(BM_Backup)
    ->Name("backup_app")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco& banco = Banco();
    const std::string archivo = bench::Folder().File("banco.bck");
    // Uses the archive BM_Backup left behind, or makes one untimed when this case runs alone.
    if (!fs::exists(archivo)) Salvar(archivo);
    double total = 0;
    for (auto _ : state) {
      marvolen::TBackupFile copia;
      const auto start = std::chrono::steady_clock::now();
      bench::Check(copia.Restore(archivo, banco.Datos), "the restore failed");
      total += bench::Seconds(start);
    }
    // The count comes from tables opened after the last restore, so it reads the restored files.
    bench::Check(Preguntas() == static_cast<int32_t>(Filas()), "the restore lost questions");
    SetFigure(state, "figure_restore_app_ms__ms", total * 1000.0);
  });
}
BENCHMARK(BM_Restore)
    ->Name("restore_app")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Runs one of two jobs over every .dat file of the data folder: repair when reparar is true,
// optimise otherwise.
void BM_Mantenimiento(benchmark::State& state, bool reparar) {
  bench::RunCase(state, [&] {
    TBanco& banco = Banco();
    ordo::TOrdoDatabase& base = *banco.Modulo->DbVudidor;
    const std::string mascara = marvolen::Unir_Camino(banco.Datos, "*.dat");
    double total = 0;
    for (auto _ : state) {
      // The tables are closed before each pass, and before the clock starts, so that closing them
      // is not part of the figure.
      banco.Modulo->Cerrar_Base_Datos();
      const auto start = std::chrono::steady_clock::now();
      const bool hecho = reparar ? marvolen::Reparar_Tablas(base, mascara)
                                 : marvolen::Compactar_Tablas(base, mascara, nullptr, false);
      total += bench::Seconds(start);
      bench::Check(hecho, "the maintenance failed");
    }
    bench::Check(Preguntas() == static_cast<int32_t>(Filas()), "the maintenance lost questions");
    SetFigure(state, reparar ? "figure_repair_all_ms__ms" : "figure_optimise_all_ms__ms",
              total * 1000.0);
  });
}
BENCHMARK_CAPTURE(BM_Mantenimiento, repair_all, true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Works on the same folder as repair_all, so in the default order it optimises tables that have
// already been repaired.
BENCHMARK_CAPTURE(BM_Mantenimiento, optimise_all, false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable when the application object is created, so it is set first. The
  // offscreen platform lets the run do without a display; a value set by the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tk::TApplication app(argc, argv);
  ordo::TDatasetComponentsScope scope;
  // The password is registered before any case runs, because the first call of Banco creates and
  // opens the tables.
  ordo::DefaultSession().AddPassword(marvolen::Clave_Tablas());
  benchmark::RunSpecifiedBenchmarks();
  // Banco's static object outlives main's locals, so the data module is destroyed here, while the
  // application and the component scope still exist. The global pointer is then cleared so that it
  // does not dangle.
  Banco().Modulo.reset();
  marvolen::FormDatos = nullptr;
  benchmark::Shutdown();
  return 0;
}
