// The question bank's windows over a large bank: 10^5 questions in 200
// topics (MARVOLEN_BENCH_PREGUNTAS sets another count), made once through
// the data module. The questions page's topic change (the next topic until
// its question is on the panel and the counters are written), a question
// post through the question dialog with picture names and 2 KB memos, and
// a topic deletion with 500 questions beside SQLite deleting the same rows
// through an index on the topic code in one transaction. The machine is
// shared: figures are noisy.
#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/ed_temas.h"
#include "app/bank/preguntas.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/modulo_abierto.h"
#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/form.h"

namespace {

// The bank's topic count and also the floor for its question count, so no topic is left empty. The
// SQLite side fills codes 1 to kTemas and takes its extra topics from kTemas + 1 on.
constexpr int32_t kTemas = 200;
constexpr int32_t kPreguntasBorrar = 500;

// atoi gives 0 for text that is not a number, and std::max then lifts the count to kTemas, one
// question a topic. Callers divide by kTemas and drop the remainder: 1050 gives 5 a topic, 1000 in
// all.
int32_t Preguntas_Banco() {
  if (const char* n = std::getenv("MARVOLEN_BENCH_PREGUNTAS")) return std::max(kTemas, std::atoi(n));
  return 100000;
}

// Writes the mean per iteration. With no iterations run there is no mean, so the counter is left
// out rather than divided by zero.
void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// Appends n questions of a topic through a table component.
void Agregar_Preguntas(marvolen::TFormDatos& datos, int32_t codigoTema, const std::string& tema,
                       int32_t n) {
  ordo::TOrdoTable* t = datos.TablaPreguntas;
  // The table is closed at the end only if it was opened here, so a caller that already has it
  // open keeps it open.
  const bool abierta = t->Active();
  if (!abierta) t->Open();
  for (int32_t i = 0; i < n; ++i) {
    t->Append();
    t->FieldByName("CODTEMA")->SetAsInteger(codigoTema);
    t->FieldByName("TEMA")->SetAsString(tema);
    // Code and name of the level must agree: i = 4 gives code 2 and "Intermedio", following the
    // order in which CarpetaBanco appends the levels.
    t->FieldByName("CODNIVEL")->SetAsInteger(1 + i % 3);
    t->FieldByName("NIVEL")->SetAsString(i % 3 == 0 ? "Básico" : i % 3 == 1 ? "Intermedio" : "Avanzado");
    t->FieldByName("PREGUNTA")->SetAsString("Pregunta " + std::to_string(i) + " de " + tema);
    t->FieldByName("RESPUESTA")->SetAsString("Respuesta " + std::to_string(i));
    t->Post();
  }
  if (!abierta) t->Close();
}

// The program folder with the large bank (made once).
const std::string& CarpetaBanco() {
  // The lambda runs on the first call only, and later benchmarks in the process reuse the same
  // folder. What one of them changes in the bank is therefore seen by the next.
  static const std::string programa = [] {
    const std::string carpeta = bench::Folder().File("programa");
    for (const char* sub : {"Datos", "Imagenes", "Temp"})
      std::filesystem::create_directories(carpeta + "/" + sub);
    // Local to the lambda, so this module is gone before the folder's name is returned and TBanco
    // starts its own module over it.
    marvolen::test::TModuloAbierto modulo(carpeta);
    marvolen::TFormDatos& datos = modulo.Datos();
    datos.TblNiveles->Open();
    for (const char* nivel : {"Básico", "Intermedio", "Avanzado"}) {
      datos.TblNiveles->Append();
      datos.TblNiveles->FieldByName("NIVEL")->SetAsString(nivel);
      datos.TblNiveles->Post();
    }
    // By default 100000 / 200 = 500 questions a topic, as many as the deletion benchmark removes.
    const int32_t porTema = Preguntas_Banco() / kTemas;
    datos.TablaTemas->Open();
    for (int32_t t = 0; t < kTemas; ++t) {
      const std::string tema = "TEMA " + std::to_string(t + 1);
      datos.TablaTemas->Append();
      datos.TablaTemas->FieldByName("TEMA")->SetAsString(tema);
      datos.TablaTemas->Post();
      // CODIGO is read after the Post, from the record just added, so the questions carry the code
      // stored with their topic.
      Agregar_Preguntas(datos, datos.TablaTemas->FieldByName("CODIGO")->AsInteger(), tema, porTema);
    }
    return carpeta;
  }();
  return programa;
}

// The data module over the large bank with the questions page's tables open.
struct TBanco {
  // The body runs after the members below are initialized, so datos is already bound when the
  // tables are opened.
  TBanco() { datos.Abrir_Tablas(); }
  // Made before the components start: the bank is built with its own.
  std::string carpeta = CarpetaBanco();
  marvolen::test::TModuloAbierto modulo{carpeta};
  // Members are initialized in the order they are declared: folder, module, then this reference
  // into the module. Moving it above modulo would use a module not yet built.
  marvolen::TFormDatos& datos = modulo.Datos();
};

void BM_QuestionPageTopicChange(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco banco;
    marvolen::Modo_Actual = marvolen::kModoPreguntas;
    auto* pagina = tk::CreateForm<marvolen::TFormPreguntas>(nullptr);
    pagina->Show();
    QApplication::processEvents();
    double totalMs = 0;
    for (auto _ : state) {
      // The return to the first topic happens before the clock starts, so it is not counted as a
      // topic change.
      if (banco.datos.TblTemas->Eof()) banco.datos.TblTemas->First();
      const auto start = std::chrono::steady_clock::now();
      pagina->NavTemas->BtnClick(tk::nbNext);
      // Events queued by the click are handled inside the timed region, so deferred updates of the
      // page count too.
      QApplication::processEvents();
      const double ms = bench::Seconds(start) * 1000.0;
      // Compared after the time is taken: the question's topic name must equal the current
      // topic's, which fails if the questions did not follow the move.
      bench::Check(banco.datos.TblPreguntas->FieldByName("TEMA")->AsString() ==
                       banco.datos.TblTemas->FieldByName("TEMA")->AsString(),
                   "the panel does not show the topic's question");
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
    }
    // The page is deleted while banco, whose tables it shows, is still alive. The mode is global,
    // so it is put back for the benchmarks that follow.
    delete pagina;
    marvolen::Modo_Actual = marvolen::kModoPresentacion;
    SetFigure(state, "figure_question_page_topic_change_ms__ms", totalMs);
  });
}
BENCHMARK(BM_QuestionPageTopicChange)->Iterations(100)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_QuestionPost(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TBanco banco;
    marvolen::test::TAvisosGrabados avisos;
    tk::TDataSet* preguntas = banco.datos.TblPreguntas;
    double totalMs = 0;
    int32_t n = 0;
    for (auto _ : state) {
      ++n;
      double ms = 0;
      // Inside the dialog: the memos and picture names set, then Aceptar
      // timed.
      QTimer::singleShot(0, [&] {
        auto* dialogo = dynamic_cast<marvolen::TFormEdPreguntas*>(QApplication::activeModalWidget());
        if (!dialogo) return;
        // The number at the end makes each round's memos differ from the last round's, so every
        // post has new text to store.
        preguntas->FieldByName("PREGUNTA")->SetAsString(std::string(2048, 'p') + std::to_string(n));
        preguntas->FieldByName("RESPUESTA")->SetAsString(std::string(2048, 'r') + std::to_string(n));
        marvolen::Imagen_Nombre = QStringLiteral("triangulo.jpg");
        marvolen::Imagen_Carpeta = QStringLiteral("Imagenes/");
        const auto start = std::chrono::steady_clock::now();
        dialogo->BtnAceptar->Click();
        ms = bench::Seconds(start) * 1000.0;
        // A click that did not close the dialog would leave its modal loop waiting forever.
        // mrAbort ends it, and the mrOk check below then fails the run.
        if (dialogo->ModalResult() == tk::mrNone) dialogo->SetModalResult(tk::mrAbort);
      });
      bench::Check(marvolen::Mostrar_Dialogo<marvolen::TFormEdPreguntas>(marvolen::kModoEditar) ==
                       tk::mrOk,
                   "the post failed");
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
    }
    bench::Check(avisos.Count() == 0, "a message was shown");
    SetFigure(state, "figure_question_post_ms__ms", totalMs);
  });
}
BENCHMARK(BM_QuestionPost)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TopicDelete500(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    {
      TBanco banco;
      tk::TDataSet* temas = banco.datos.TblTemas;
      for (auto _ : state) {
        temas->Append();
        temas->FieldByName("TEMA")->SetAsString("PARA BORRAR");
        temas->Post();
        const int32_t codigo = temas->FieldByName("CODIGO")->AsInteger();
        Agregar_Preguntas(banco.datos, codigo, "PARA BORRAR", kPreguntasBorrar);
        // The questions were added through another component, TablaPreguntas, so this one is
        // refreshed before its records are counted. A count of exactly 500 also shows that it is
        // limited to the new topic.
        banco.datos.TblPreguntas->Refresh();
        bench::Check(banco.datos.TblPreguntas->RecordCount() == kPreguntasBorrar,
                     "the topic does not show its questions");
        // What the topic dialog's deletion does.
        const auto start = std::chrono::steady_clock::now();
        marvolen::Eliminar_Preguntas_Del_Tema();
        temas->Delete();
        const double s = bench::Seconds(start);
        engineSeconds += s;
        state.SetIterationTime(s);
      }
    }
    // SQLite: the same rows, an index on the topic code, one transaction.
    bench::SqliteDb db(bench::Folder().File("banco.sqlite"), {}, true);
    db.Exec("CREATE TABLE temas(codigo INTEGER PRIMARY KEY, tema TEXT)");
    db.Exec(
        "CREATE TABLE preguntas(codigo INTEGER PRIMARY KEY, tema TEXT, nivel TEXT, pregunta TEXT,"
        " respuesta TEXT, codnivel INTEGER, imagen TEXT, camino TEXT, codtema INTEGER)");
    db.Exec("CREATE INDEX orden_tema ON preguntas(codtema)");
    bench::SqliteStatement tema(db, "INSERT INTO temas(codigo, tema) VALUES(?, ?)");
    bench::SqliteStatement pregunta(
        db, "INSERT INTO preguntas(tema, nivel, pregunta, respuesta, codnivel, codtema)"
            " VALUES(?, 'Básico', ?, ?, 1, ?)");
    // Opens no transaction itself: callers put BEGIN and COMMIT around it, otherwise each insert
    // would be a transaction of its own.
    const auto agregar = [&](int32_t codigo, int32_t n) {
      const std::string nombre = "TEMA " + std::to_string(codigo);
      tema.BindInt64(1, codigo);
      tema.BindText(2, nombre);
      tema.Run();
      for (int32_t i = 0; i < n; ++i) {
        const std::string texto = "Pregunta " + std::to_string(i) + " de " + nombre;
        const std::string respuesta = "Respuesta " + std::to_string(i);
        pregunta.BindText(1, nombre);
        pregunta.BindText(2, texto);
        pregunta.BindText(3, respuesta);
        pregunta.BindInt64(4, codigo);
        pregunta.Run();
      }
    };
    db.Exec("BEGIN");
    for (int32_t t = 1; t <= kTemas; ++t) agregar(t, Preguntas_Banco() / kTemas);
    db.Exec("COMMIT");
    bench::SqliteStatement borrarPreguntas(db, "DELETE FROM preguntas WHERE codtema = ?");
    bench::SqliteStatement borrarTema(db, "DELETE FROM temas WHERE codigo = ?");
    // As many rounds as the engine ran, so the two sums can be divided directly for the ratio.
    const int64_t veces = state.iterations();
    for (int64_t v = 0; v < veces; ++v) {
      // Codes above the bank's are free: the first round takes 201, the fifth 205.
      const int32_t codigo = kTemas + 1 + static_cast<int32_t>(v);
      db.Exec("BEGIN");
      agregar(codigo, kPreguntasBorrar);
      db.Exec("COMMIT");
      const auto start = std::chrono::steady_clock::now();
      // BEGIN and COMMIT are timed with the deletes, while the inserts above are not.
      db.Exec("BEGIN");
      borrarPreguntas.BindInt64(1, codigo);
      borrarPreguntas.Run();
      borrarTema.BindInt64(1, codigo);
      borrarTema.Run();
      db.Exec("COMMIT");
      sqliteSeconds += bench::Seconds(start);
    }
    SetFigure(state, "figure_topic_delete_500_ms__ms", engineSeconds * 1000.0);
    // Above 1 means the engine took longer than SQLite.
    if (sqliteSeconds > 0) state.counters["ratio_topic_delete"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_TopicDelete500)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Qt needs its application object before any widget is made, so it is created before the
  // benchmarks run and outlives them. Initialize has by then taken its own flags out of argv, and
  // any left over have ended the program.
  marvolen::test::TAplicacionSinPantalla aplicacion(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
