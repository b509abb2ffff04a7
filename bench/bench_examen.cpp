// Exam generation over a large bank: 10^5 questions in 200 topics x 5 levels
// with 2 KB question memos (MARVOLEN_BENCH_PREGUNTAS sets another count),
// made through the data module and kept between runs (bench/banco_grande.h).
// "Generar Examen" on the generation page with ten proposal rows of five
// questions each (each a topic at one level, a pool of 100), the three
// questions after it answered No, until Examen holds its 50 rows; beside
// SQLite doing the same pool copies, draws (the repeat check reading the
// drawn numbers) and inserts with the same indexes. Also the page's Auxiliar fill over all levels
// (its first show) and a manual-selection topic filter. The machine is shared: figures are noisy.
#include <benchmark/benchmark.h>
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/modulo_abierto.h"
#include "app/exams/gen_examen.h"
#include "app/exams/selec_manu.h"
#include "app/exams/sorteo.h"
#include "bench/banco_grande.h"
#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/form.h"

namespace {

constexpr int32_t kTemas = bench::kTemasBanco;
constexpr int32_t kNiveles = bench::kNivelesBanco;
constexpr int32_t kPropuestas = 10;
constexpr int32_t kPorPropuesta = 5;
using bench::Preguntas_Banco;
using bench::Texto_Pregunta;

void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// The program folder with the large bank: a copy of the kept one (made once).
const std::string& CarpetaBanco() {
  static const std::string programa = [] {
    const std::string carpeta = bench::Folder().File("programa_examen");
    bench::Copiar_Banco_Grande(carpeta);
    return carpeta;
  }();
  return programa;
}

// The data module over the large bank with the generation page's tables.
struct TBanco {
  TBanco() { datos.Abrir_Tablas_Examen(); }
  // Made before the components start: the bank is built with its own.
  std::string carpeta = CarpetaBanco();
  marvolen::test::TModuloAbierto modulo{carpeta};
  marvolen::TFormDatos& datos = modulo.Datos();
};

// Ten proposal rows: topics 1..10, each at one level, five questions.
void Llenar_Resumen(marvolen::TFormDatos& datos) {
  marvolen::Limpiar_Resumen();
  for (int32_t r = 0; r < kPropuestas; ++r) {
    const int32_t nivel = 1 + r % kNiveles;
    datos.TblResumen->Append();
    datos.TblResumen->FieldByName("TEMA")->SetAsString("TEMA " + std::to_string(r + 1));
    datos.TblResumen->FieldByName("NIVEL")->SetAsString("NIVEL " + std::to_string(nivel));
    datos.TblResumen->FieldByName("CODTEMA")->SetAsInteger(r + 1);
    datos.TblResumen->FieldByName("CODNIVEL")->SetAsInteger(nivel);
    datos.TblResumen->FieldByName("PREGUNTAS")->SetAsInteger(kPorPropuesta);
    datos.TblResumen->Post();
  }
}

// SQLite: the same bank, the same scratch tables and indexes; per proposal
// row the pool copied, K numbers drawn with the repeat check read from the
// drawn numbers, the drawn rows inserted into the exam.
double Sqlite_Generacion(int64_t veces) {
  bench::SqliteDb db(bench::Folder().File("examen.sqlite"), {}, true);
  db.Exec(
      "CREATE TABLE preguntas(codigo INTEGER PRIMARY KEY, tema TEXT, nivel TEXT, pregunta TEXT,"
      " respuesta TEXT, codnivel INTEGER, imagen TEXT, camino TEXT, codtema INTEGER)");
  db.Exec("CREATE INDEX orden_tema ON preguntas(codtema)");
  db.Exec("CREATE INDEX orden_tema_nivel ON preguntas(tema, nivel)");
  db.Exec(
      "CREATE TABLE puente(codigo INTEGER PRIMARY KEY, nivel TEXT, pregunta TEXT, respuesta TEXT,"
      " tema TEXT, imagen TEXT, camino TEXT, codnivel INTEGER, codtema INTEGER, orden INTEGER,"
      " numpregunta INTEGER)");
  db.Exec("CREATE INDEX puente_orden ON puente(orden)");
  db.Exec("CREATE TABLE numeros(numero INTEGER)");
  db.Exec(
      "CREATE TABLE examen(tema TEXT, nivel TEXT, pregunta TEXT, respuesta TEXT, codigo INTEGER,"
      " imagen TEXT, camino TEXT, numpregunta INTEGER, codtema INTEGER, codnivel INTEGER,"
      " encabezado INTEGER, pie INTEGER, m_encabezado TEXT, m_pie TEXT, indice INTEGER)");
  db.Exec("CREATE INDEX orden_indice ON examen(indice)");
  {
    bench::SqliteStatement insertar(
        db,
        "INSERT INTO preguntas(tema, nivel, pregunta, respuesta, codnivel, codtema)"
        " VALUES(?, ?, ?, ?, ?, ?)");
    db.Exec("BEGIN");
    const int32_t porTema = Preguntas_Banco() / kTemas;
    for (int32_t t = 1; t <= kTemas; ++t)
      for (int32_t i = 0; i < porTema; ++i) {
        const int32_t nivel = 1 + i % kNiveles;
        // The texts are bound without a copy: they live until the row is in.
        const std::string tema = "TEMA " + std::to_string(t);
        const std::string nombreNivel = "NIVEL " + std::to_string(nivel);
        const std::string pregunta = Texto_Pregunta(t, i);
        const std::string respuesta = "Respuesta " + std::to_string(i);
        insertar.BindText(1, tema);
        insertar.BindText(2, nombreNivel);
        insertar.BindText(3, pregunta);
        insertar.BindText(4, respuesta);
        insertar.BindInt64(5, nivel);
        insertar.BindInt64(6, t);
        insertar.Run();
      }
    db.Exec("COMMIT");
  }
  bench::SqliteStatement pool(
      db,
      "SELECT codigo, tema, nivel, pregunta, respuesta, codnivel, codtema FROM preguntas"
      " WHERE codtema = ? AND codnivel = ? ORDER BY codigo");
  bench::SqliteStatement puente(
      db,
      "INSERT INTO puente(orden, tema, nivel, pregunta, respuesta, codnivel, codtema,"
      " numpregunta) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  bench::SqliteStatement contar(db, "SELECT COUNT(*) FROM puente");
  bench::SqliteStatement repetido(db, "SELECT numero FROM numeros");
  bench::SqliteStatement numero(db, "INSERT INTO numeros(numero) VALUES(?)");
  bench::SqliteStatement numeros(db, "SELECT numero FROM numeros");
  bench::SqliteStatement examen(
      db,
      "INSERT INTO examen(tema, nivel, pregunta, respuesta, codigo, numpregunta, codtema,"
      " codnivel, indice) SELECT tema, nivel, pregunta, respuesta, orden, numpregunta,"
      " codtema, codnivel, ? FROM puente WHERE orden = ?");
  double segundos = 0;
  for (int64_t v = 0; v < veces; ++v) {
    const auto start = std::chrono::steady_clock::now();
    db.Exec("DELETE FROM examen");
    for (int32_t r = 0; r < kPropuestas; ++r) {
      db.Exec("DELETE FROM numeros");
      db.Exec("DELETE FROM puente");
      pool.BindInt64(1, r + 1);
      pool.BindInt64(2, 1 + r % kNiveles);
      int32_t orden = 0;
      while (pool.Step()) {
        puente.BindInt64(1, ++orden);
        puente.BindText(2, pool.ColumnText(1));
        puente.BindText(3, pool.ColumnText(2));
        puente.BindText(4, pool.ColumnText(3));
        puente.BindText(5, pool.ColumnText(4));
        puente.BindInt64(6, pool.ColumnInt64(5));
        puente.BindInt64(7, pool.ColumnInt64(6));
        puente.BindInt64(8, pool.ColumnInt64(0));
        puente.Run();
      }
      pool.Reset();
      contar.Step();
      const auto n = static_cast<uint32_t>(contar.ColumnInt64(0));
      contar.Reset();
      for (int32_t i = 0; i < kPorPropuesta; ++i) {
        int64_t x;
        bool tomado;
        do {
          x = static_cast<int64_t>(platform::Random(n)) + 1;
          tomado = false;
          while (!tomado && repetido.Step()) tomado = repetido.ColumnInt64(0) == x;
          repetido.Reset();
        } while (tomado);
        numero.BindInt64(1, x);
        numero.Run();
      }
      while (numeros.Step()) {
        examen.BindInt64(1, static_cast<int64_t>(platform::Random(2000000)) + 1);
        examen.BindInt64(2, numeros.ColumnInt64(0));
        examen.Run();
      }
      numeros.Reset();
    }
    segundos += bench::Seconds(start);
    bench::Check(db.QueryInt("SELECT COUNT(*) FROM examen") == kPropuestas * kPorPropuesta,
                 "SQLite's exam does not hold its 50 rows");
  }
  return segundos;
}

void BM_ExamGeneration(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double segundos = 0;
    {
      TBanco banco;
      marvolen::Modo_Actual = marvolen::kModoGenExamen;
      std::unique_ptr<marvolen::TFormExamen> pagina(tk::CreateForm<marvolen::TFormExamen>(nullptr));
      pagina->Show();
      QApplication::processEvents();
      Llenar_Resumen(banco.datos);
      pagina->Actualizar_Boton_Generar_Examen();
      for (auto _ : state) {
        marvolen::test::TAvisosGrabados avisos({false, false, false});
        const auto start = std::chrono::steady_clock::now();
        pagina->AccionGeneraExamenExecute(nullptr);
        const double s = bench::Seconds(start);
        bench::Check(avisos.Count() == 3, "the generation did not end with its questions");
        segundos += s;
        state.SetIterationTime(s);
      }
      banco.datos.TblExamen->Open();
      bench::Check(banco.datos.TblExamen->RecordCount() == kPropuestas * kPorPropuesta,
                   "the exam does not hold its 50 rows");
      banco.datos.TblExamen->Close();
      marvolen::Modo_Actual = marvolen::kModoPresentacion;
    }
    SetFigure(state, "figure_exam_generation_ms__ms", segundos * 1000.0);
    const double sqlite = Sqlite_Generacion(state.iterations());
    if (sqlite > 0) state.counters["ratio_exam_generation"] = segundos / sqlite;
  });
}
BENCHMARK(BM_ExamGeneration)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GenerationPageShow(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco banco;
    double totalMs = 0;
    for (auto _ : state) {
      // The Auxiliar fill of a page shown again: every topic counted.
      marvolen::Vaciar_Auxiliar();
      const auto start = std::chrono::steady_clock::now();
      marvolen::Rellenar_Auxiliar();
      banco.datos.TblAux->First();
      const double ms = bench::Seconds(start) * 1000.0;
      bench::Check(banco.datos.TblAux->RecordCount() == kTemas, "a topic was not counted");
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
    }
    SetFigure(state, "figure_generation_page_show_ms__ms", totalMs);
  });
}
BENCHMARK(BM_GenerationPageShow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ManualTopicFilter(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco banco;
    banco.datos.TblExamen->Open();
    banco.datos.TblTemas->Open();
    banco.datos.TblNiveles->Open();
    marvolen::Modo_Actual = marvolen::kModoSeleccionManual;
    std::unique_ptr<marvolen::TFormSelecManu> ventana(new marvolen::TFormSelecManu(nullptr));
    ventana->DoCreate();
    ventana->Show();
    QApplication::processEvents();
    const int32_t porTema = Preguntas_Banco() / kTemas;
    double totalMs = 0;
    int32_t tema = 0;
    for (auto _ : state) {
      tema = tema % kTemas + 1;
      const auto start = std::chrono::steady_clock::now();
      ventana->CbTema->SetKeyValue(tk::Variant(tema));
      ventana->CbTemaClick(ventana->CbTema);
      QApplication::processEvents();
      const double ms = bench::Seconds(start) * 1000.0;
      bench::Check(banco.datos.TablaPreguntas->RecordCount() == porTema,
                   "the filter does not list the topic's questions");
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
    }
    ventana.reset();
    marvolen::Modo_Actual = marvolen::kModoPresentacion;
    SetFigure(state, "figure_manual_filter_ms__ms", totalMs);
  });
}
BENCHMARK(BM_ManualTopicFilter)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  marvolen::test::TAplicacionSinPantalla aplicacion(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
