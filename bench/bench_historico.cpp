// The exam history: a new save of a 50-question exam with 2 KB memos (its
// NumExamen row and history rows in one transaction) and an overwrite of a
// saved exam by it, beside SQLite doing the same inserts and deletes in one
// transaction with the same indexes; and one step of the recover window
// (the next saved exam loaded into the current exam) over 500 saved exams
// of 40 questions (MARVOLEN_BENCH_HISTORICOS sets another count). The
// machine is shared: figures are noisy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/modulo_abierto.h"
#include "app/exams/historico.h"
#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"

namespace {

// Both sides use this count: the program's exam, SQLite's examen table and the checks after each
// run. The ratios compare equal work only while they all share it.
constexpr int32_t kPreguntasGuardado = 50;
constexpr int32_t kPreguntasRecuperado = 40;
constexpr size_t kMemo = 2048;
// The SQL texts in TSqliteHistoria carry this date as the literal 46000, so a change here has to
// be made there too.
constexpr double kFecha = 46000;

int32_t Historicos() {
  // Text that is not a number gives 0 from atoi and so ends as 2. Two exams are the least with
  // which a recover step always moves to a different one.
  if (const char* n = std::getenv("MARVOLEN_BENCH_HISTORICOS")) return std::max(2, std::atoi(n));
  return 500;
}

void SetFigure(benchmark::State& state, const char* name, double total) {
  // With no iterations there is nothing to average, and the division below would be by zero.
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// The result is exactly kMemo bytes, prefix included: "examen 12" and its space take 10 bytes, and
// 2038 x's fill the rest.
std::string Memo(const std::string& inicio) {
  std::string texto = inicio + " ";
  texto.resize(kMemo, 'x');
  return texto;
}

// A fresh program folder with the data module over it and the current exam
// filled with n questions.
struct TPrograma {
  // Carpeta runs as the argument of modulo's constructor, so the folder and its subfolders exist
  // before the data module is built over them.
  explicit TPrograma(const std::string& nombre, int32_t preguntas) : modulo(Carpeta(nombre)) {
    Llenar_Examen(preguntas, "examen");
    datos.TblNumExamen->Open();
    datos.TblHistoExamen->Open();
    datos.TblExamen->Open();
    datos.TblExamen->SetIndexName("Orden_Indice");
  }
  static std::string Carpeta(const std::string& nombre) {
    const std::string carpeta = bench::Folder().File(nombre);
    // Exams saved by an earlier run would otherwise still be in the folder and would upset the
    // record counts checked later.
    std::filesystem::remove_all(carpeta);
    for (const char* sub : {"Datos", "Imagenes", "Temp"})
      std::filesystem::create_directories(carpeta + "/" + sub);
    return carpeta;
  }
  // Rows are written through TablaExamen while TblExamen is closed; TblExamen is reopened only
  // once the last row is posted. The text in marca goes into each question's memo.
  void Llenar_Examen(int32_t n, const std::string& marca) {
    datos.TblExamen->Close();
    datos.TablaExamen->Open();
    datos.Vaciar_Examen();
    for (int32_t i = 1; i <= n; ++i) {
      tk::TDataSet* e = datos.TablaExamen;
      e->Append();
      // Topics cycle through 7 values and levels through 3, so question 50 gets "TEMA 1" and
      // "NIVEL 2". TSqliteHistoria::Crear uses the same formulas, and the two must change
      // together.
      e->FieldByName("TEMA")->SetAsString("TEMA " + std::to_string(i % 7));
      e->FieldByName("NIVEL")->SetAsString("NIVEL " + std::to_string(i % 3));
      e->FieldByName("PREGUNTA")->SetAsString(Memo(marca + " " + std::to_string(i)));
      e->FieldByName("RESPUESTA")->SetAsString(Memo("respuesta"));
      e->FieldByName("CODIGO")->SetAsInteger(i);
      e->FieldByName("NUMPREGUNTA")->SetAsInteger(i);
      e->FieldByName("INDICE")->SetAsInteger(i);
      e->Post();
    }
    datos.TablaExamen->Close();
    datos.TblExamen->Open();
  }
  // The appended row is still unposted when Guardar_Historico_Nuevo is called, which lets the key
  // row share one transaction with the history rows. The new row is also the one a following
  // Sustituir_Historico or Filtrar_Historico works from.
  void Nuevo(const std::string& descripcion) {
    datos.TblNumExamen->Append();
    datos.TblNumExamen->FieldByName("DESCRIPCION")->SetAsString(descripcion);
    datos.TblNumExamen->FieldByName("FECHA")->SetAsDateTime(kFecha);
    marvolen::Guardar_Historico_Nuevo({});
  }
  // Must stay declared before datos, whose initializer calls modulo.Datos(); members are
  // initialized in declaration order.
  marvolen::test::TModuloAbierto modulo;
  marvolen::TFormDatos& datos = modulo.Datos();
};

// SQLite: the same three tables and indexes; a save inserts the key row and
// copies the current exam's questions into the history in index order, an
// overwrite deletes the saved questions and copies them again, each in one
// transaction: the work the program's save does, read from a table as the
// program reads the current exam.
struct TSqliteHistoria {
  // The comma expression runs Crear before numero is prepared, because preparing a statement fails
  // if its tables do not exist yet. The copy takes the description as its only parameter and
  // stores the question's indice as numero.
  TSqliteHistoria()
      : db(bench::Folder().File("historico.sqlite"), {}, true),
        numero((Crear(db), db), "INSERT INTO numexamen(fecha, descripcion) VALUES(46000, ?)"),
        copiar(db,
               "INSERT INTO histoexamen(fecha, tema, nivel, pregunta, respuesta, descripcion,"
               " numero, imagen, camino, numpregunta, codtema, codnivel, codigo)"
               " SELECT 46000, tema, nivel, pregunta, respuesta, ?, indice, imagen, camino,"
               " numpregunta, codtema, codnivel, codigo FROM examen ORDER BY indice"),
        borrar(db, "DELETE FROM histoexamen WHERE descripcion = ? AND fecha = 46000") {}
  // Creates the schema and also fills examen. All of it happens during construction, so none of it
  // falls inside a timed region.
  static void Crear(bench::SqliteDb& db) {
    db.Exec("CREATE TABLE numexamen(fecha REAL NOT NULL, descripcion TEXT NOT NULL)");
    // Descriptions must be unique for the fixed date. Guardar numbers its exams from 0 on each
    // call, so a second call on the same object would break this index.
    db.Exec("CREATE UNIQUE INDEX numexamen_clave ON numexamen(descripcion, fecha)");
    db.Exec(
        "CREATE TABLE histoexamen(fecha REAL, tema TEXT, nivel TEXT, pregunta TEXT,"
        " respuesta TEXT, descripcion TEXT, numero INTEGER, imagen TEXT, camino TEXT,"
        " numpregunta INTEGER, codtema INTEGER, codnivel INTEGER, encabezado INTEGER,"
        " codigo INTEGER, pie INTEGER, m_encabezado TEXT, m_pie TEXT)");
    db.Exec(
        "CREATE INDEX orden_tema_nivel ON histoexamen(tema COLLATE NOCASE, nivel COLLATE NOCASE)");
    db.Exec("CREATE INDEX descripcion_fecha ON histoexamen(descripcion, fecha)");
    db.Exec(
        "CREATE TABLE examen(tema TEXT, nivel TEXT, pregunta TEXT, respuesta TEXT, imagen TEXT,"
        " camino TEXT, codigo INTEGER, numpregunta INTEGER, codtema INTEGER, codnivel INTEGER,"
        " indice INTEGER)");
    db.Exec("CREATE INDEX orden_indice ON examen(indice)");
    // The same current exam as the program's (TPrograma::Llenar_Examen).
    bench::SqliteStatement fila(db,
                                "INSERT INTO examen(tema, nivel, pregunta, respuesta, codigo,"
                                " numpregunta, indice) VALUES(?, ?, ?, ?, ?, ?, ?)");
    const std::string respuesta = Memo("respuesta");
    for (int32_t i = 1; i <= kPreguntasGuardado; ++i) {
      const std::string tema = "TEMA " + std::to_string(i % 7);
      const std::string nivel = "NIVEL " + std::to_string(i % 3);
      const std::string pregunta = Memo("examen " + std::to_string(i));
      fila.BindText(1, tema);
      fila.BindText(2, nivel);
      fila.BindText(3, pregunta);
      fila.BindText(4, respuesta);
      fila.BindInt64(5, i);
      fila.BindInt64(6, i);
      fila.BindInt64(7, i);
      fila.Run();
    }
  }
  // Opens no transaction itself: Guardar and Sustituir call it between their BEGIN and COMMIT, so
  // that the copy commits together with their other statement.
  void Copiar(const std::string& descripcion) {
    copiar.BindText(1, descripcion);
    copiar.Run();
  }
  // Returns the summed seconds of all saves, each timed from BEGIN to the end of COMMIT. The
  // description is built before the clock starts.
  double Guardar(int64_t veces) {
    double segundos = 0;
    for (int64_t v = 0; v < veces; ++v) {
      const std::string descripcion = "Examen " + std::to_string(v);
      const auto start = std::chrono::steady_clock::now();
      db.Exec("BEGIN");
      numero.BindText(1, descripcion);
      numero.Run();
      Copiar(descripcion);
      db.Exec("COMMIT");
      segundos += bench::Seconds(start);
    }
    return segundos;
  }
  // Needs "Examen 0" to have been saved by Guardar first. Each pass then deletes 50 rows and
  // inserts 50, so the table keeps its size; the numexamen row is not touched.
  double Sustituir(int64_t veces) {
    double segundos = 0;
    for (int64_t v = 0; v < veces; ++v) {
      const auto start = std::chrono::steady_clock::now();
      db.Exec("BEGIN");
      const std::string descripcion = "Examen 0";
      borrar.BindText(1, descripcion);
      borrar.Run();
      Copiar(descripcion);
      db.Exec("COMMIT");
      segundos += bench::Seconds(start);
    }
    return segundos;
  }
  // Both sides end with every saved exam holding its questions once.
  void Comprobar(int64_t examenes) {
    // After 20 saves the table must hold 20 * 50 = 1000 rows, 50 of them for "Examen 0". The
    // second count catches rows that are right in total but filed under the wrong exam.
    bench::Check(db.QueryInt("SELECT COUNT(*) FROM histoexamen") == examenes * kPreguntasGuardado &&
                     db.QueryInt("SELECT COUNT(*) FROM histoexamen WHERE descripcion = 'Examen 0'") ==
                         kPreguntasGuardado,
                 "SQLite's history does not hold each saved exam's questions once");
  }
  // Declared first because the three statements are prepared on it, and destroyed last, after they
  // are gone.
  bench::SqliteDb db;
  bench::SqliteStatement numero;
  bench::SqliteStatement copiar;
  bench::SqliteStatement borrar;
};

void BM_HistorySave(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double segundos = 0;
    {
      // The inner block destroys the program's side before SQLite's starts, so the two are not
      // open at the same time.
      TPrograma programa("programa_guardar", kPreguntasGuardado);
      int32_t n = 0;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The counter gives each save a new description, "Examen 0" to "Examen 19" over 20
        // iterations, the same names SQLite's Guardar uses.
        programa.Nuevo("Examen " + std::to_string(n++));
        const double s = bench::Seconds(start);
        segundos += s;
        state.SetIterationTime(s);
      }
      // Narrows the history to the exam saved last; without the filter the count would cover the
      // rows of every iteration.
      marvolen::Filtrar_Historico();
      bench::Check(programa.datos.TblHistoExamen->RecordCount() == kPreguntasGuardado,
                   "the saved exam does not hold its questions");
    }
    SetFigure(state, "figure_history_save_ms__ms", segundos * 1000.0);
    TSqliteHistoria sqlite;
    // Running as many saves as the program did makes the quotient of the two totals equal to the
    // quotient of the times per save. A ratio above 1 means the program took longer.
    const double referencia = sqlite.Guardar(state.iterations());
    sqlite.Comprobar(state.iterations());
    if (referencia > 0) state.counters["ratio_history_save"] = segundos / referencia;
  });
}
BENCHMARK(BM_HistorySave)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryOverwrite(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double segundos = 0;
    {
      TPrograma programa("programa_sustituir", kPreguntasGuardado);
      // Saves, outside the timing, the exam that each iteration overwrites.
      programa.Nuevo("Examen 0");
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        marvolen::Sustituir_Historico({});
        const double s = bench::Seconds(start);
        segundos += s;
        state.SetIterationTime(s);
      }
      // If an overwrite added rows without deleting the old ones, 20 iterations would leave 1050
      // rows here instead of 50.
      marvolen::Filtrar_Historico();
      bench::Check(programa.datos.TblHistoExamen->RecordCount() == kPreguntasGuardado,
                   "the overwritten exam does not hold its questions once");
    }
    SetFigure(state, "figure_history_overwrite_ms__ms", segundos * 1000.0);
    TSqliteHistoria sqlite;
    // Creates the "Examen 0" that Sustituir replaces. Its time is discarded, so the ratio covers
    // overwrites only.
    sqlite.Guardar(1);
    const double referencia = sqlite.Sustituir(state.iterations());
    sqlite.Comprobar(1);
    if (referencia > 0) state.counters["ratio_history_overwrite"] = segundos / referencia;
  });
}
BENCHMARK(BM_HistoryOverwrite)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecoverStep(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double totalMs = 0;
    TPrograma programa("programa_recuperar", kPreguntasRecuperado);
    const int32_t historicos = Historicos();
    // Starting at 100000 keeps all the descriptions the same length, so their text order is also
    // the order of saving.
    for (int32_t h = 0; h < historicos; ++h) programa.Nuevo("Examen " + std::to_string(100000 + h));
    marvolen::TFormDatos& datos = programa.datos;
    // The timed loop only moves TblNumExamen and never calls these two functions itself; loading
    // the exam depends on the hooks. They are set after the saves above, which run without them.
    datos.Ganchos.Filtrar_Historico = [] { marvolen::Filtrar_Historico(); };
    datos.Ganchos.Historico_a_Examen = [] { marvolen::Historico_a_Examen(); };
    // Positions on the first exam before the recover mode is switched on, so the first timed step
    // goes from the first exam to the second.
    datos.TblNumExamen->First();
    marvolen::Modo_Actual = marvolen::kModoRecuperarExamen;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      // Forward through the saved exams, back to the first at the end.
      datos.TblNumExamen->Next();
      // Next only reports the end after trying to pass the last row, so a wrapping step makes two
      // moves. With 2 exams every second step wraps; with 500 exams, 30 iterations never reach the
      // end.
      if (datos.TblNumExamen->Eof()) datos.TblNumExamen->First();
      const double ms = bench::Seconds(start) * 1000.0;
      bench::Check(datos.TblExamen->RecordCount() == kPreguntasRecuperado,
                   "the step did not load the saved exam");
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
    }
    // Modo_Actual outlives this case, so it is set to another mode before programa is destroyed.
    marvolen::Modo_Actual = marvolen::kModoPresentacion;
    SetFigure(state, "figure_recover_step_ms__ms", totalMs);
  });
}
BENCHMARK(BM_RecoverStep)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv; anything left over is reported as
  // unrecognized and ends the program before the application object is built.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Has to exist before the first TPrograma is constructed and to outlive the last one, so it
  // spans the whole benchmark run.
  marvolen::test::TAplicacionSinPantalla aplicacion(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
