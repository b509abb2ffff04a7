// The exam history's windows over the sample bank, driven by name with keys
// through QTest and screenshots kept: a generated exam saved (a header
// chosen in its list, the footer declined), a key already taken refused, the
// saved exam renamed (its content kept) and overwritten after the question;
// the recover window stepping through saved exams (the current exam
// follows), a question added by hand and one removed, the saved exam printed
// to PDF in topic and level order, numbered from 1 with its picture, saved
// again, deleted down to the last ("Total Preguntas: 0"), and closed with
// the close box (the mode put back, the tables closed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/bank/lista_textos.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/exams/ed_guarda_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/historico.h"
#include "app/exams/recupera_examen.h"
#include "app/exams/selec_manu.h"
#include "app/exams/sorteo.h"
#include "app/print/form_qrep_preview.h"
#include "app/widgets/boton_fecha.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report.h"
#include "toolkit/report/testing/report_test_support.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Replaces what a line edit holds by typing over the selection; another kind of control gets the
// keys at its cursor. Events are processed after the focus change, so whatever the control does on
// gaining focus is over before the text is selected.
void Escribir(QWidget* control, const QString& texto) {
  control->setFocus();
  tk::test::ProcessEvents();
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) edit->selectAll();
  tk::test::TypeText(texto);
}

// Runs an external program to its end and returns its standard output read as UTF-8.
QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  // The wait is false after 60 s and also when the program could not be started, so a missing tool
  // is reported here by name and not only by the text checks that follow.
  EXPECT_TRUE(proceso.waitForFinished(60000)) << programa.toStdString();
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

class HistoricoVentanaTest : public ::testing::Test {
 protected:
  // A fixed seed makes the exams drawn by Generar repeatable from run to run; TearDown randomizes
  // again so later tests don't inherit it.
  void SetUp() override {
    platform::RandomSeed(12345);
    // A header of our own to choose in the list.
    tk::TDataSet* encabezados = Datos().TblEncabezados;
    encabezados->Open();
    encabezados->Append();
    encabezados->FieldByName("ENCABEZADO")->SetAsString("Colegio de Prueba");
    encabezados->Post();
    // The test never sets CODIGO, so it is read back after Post. The save test uses it to find
    // this header in the list and to check the code stored with the exam.
    codigoEncabezado_ = encabezados->FieldByName("CODIGO")->AsInteger();
    encabezados->Close();
  }
  void TearDown() override {
    // An action queued with OnNextModal that no dialog used means an expected dialog never opened.
    // It counts as a failure and is then cleared, so it can't act on a dialog of the next test.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    // Both modes are globals that outlive the fixture, so they are put back by hand.
    Modo_Actual = kModoPresentacion;
    Modo_Anterior = kModoPresentacion;
    tk::test::ProcessEvents();
    platform::Randomize();
  }
  TFormDatos& Datos() { return banco_.Datos(); }

  // A generated exam: n questions of each topic named.
  void Generar(const std::vector<std::pair<std::string, int32_t>>& filas) {
    // The tables must be open before the summary rows are appended. The draw reads one summary row
    // per topic, with its code and number of questions; the rows are cleared before and after so
    // that no request leaks into the next draw.
    Datos().Abrir_Tablas_Examen();
    tk::TDataSet* resumen = Datos().TblResumen;
    Limpiar_Resumen();
    for (const auto& [tema, n] : filas) {
      resumen->Append();
      resumen->FieldByName("TEMA")->SetAsString(tema);
      resumen->FieldByName("CODTEMA")->SetAsInteger(banco_.Cargado().Temas.at(tema));
      resumen->FieldByName("PREGUNTAS")->SetAsInteger(n);
      resumen->Post();
    }
    ASSERT_EQ(Generar_Examen({}).Resultado, TResultadoGeneracion::Generado);
    Limpiar_Resumen();
    Datos().Cerrar_Tablas_Examen();
  }

  // The current exam's questions, sorted (the file, whatever is open).
  std::vector<std::string> Examen() {
    auto filas = banco_.Filas("Examen", {"TEMA", "NIVEL", "PREGUNTA", "IMAGEN"});
    std::sort(filas.begin(), filas.end());
    return filas;
  }
  // Rows of one saved exam, found by comparing text and not through the table's filter, so the
  // check doesn't rest on the code under test. For "Mezcla" and "11/01/2026" the prefix is
  // "Mezcla|11/01/2026|"; its closing bar keeps a longer description or date from matching. The
  // key is cut off, so by default the rows compare directly with Examen(), which reads the same
  // four fields. A key with no rows gives an empty list.
  std::vector<std::string> Guardado(const std::string& descripcion, const std::string& fecha,
                                    const std::vector<std::string>& campos = {
                                        "TEMA", "NIVEL", "PREGUNTA", "IMAGEN"}) {
    std::vector<std::string> todos = {"DESCRIPCION", "FECHA"};
    todos.insert(todos.end(), campos.begin(), campos.end());
    std::vector<std::string> filas;
    const std::string prefijo = descripcion + "|" + fecha + "|";
    for (const std::string& fila : banco_.Filas("HistoExamen", todos))
      if (fila.starts_with(prefijo)) filas.push_back(fila.substr(prefijo.size()));
    // Sorted like Examen(), so the two lists compare by content whatever the order of the rows in
    // each file.
    std::sort(filas.begin(), filas.end());
    return filas;
  }

  // Runs the dialog an action opens; dentro acts on it and may leave it open.
  void Dialogo(std::function<void()> abrir, std::function<void(TFormEdGuardaExamen*)> dentro) {
    // Queued before abrir runs, because a modal dialog keeps control inside that call until it
    // closes. The action gets its own copy of dentro.
    tk::test::OnNextModal([dentro](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdGuardaExamen*>(w);
      ASSERT_NE(dialogo, nullptr);
      dentro(dialogo);
      // A dialog that dentro left open, such as one that refused its key, is closed here;
      // otherwise abrir would not return and the test would hang.
      if (dialogo->ModalResult() == tk::mrNone) dialogo->Close();
    });
    abrir();
  }

  // The sample bank belongs to the fixture, so each test starts from its own saved exams and
  // current exam.
  test::TBancoPrueba banco_;
  int32_t codigoEncabezado_ = 0;
};

// Follows one saved exam through its changes: saved under 03/05/2001, moved to 04/05/2001 with its
// rows intact, then given the rows of another current exam. A second one on the same date is added
// and deleted beside it. Each step starts from the state the previous one left, so their order
// matters.
TEST_F(HistoricoVentanaTest, SaveRenameOverwriteAndDeleteInTheSavedExamsWindow) {
  Generar({{"Matemáticas", 4}, {"Geografía e Historia", 3}});
  const std::vector<std::string> primero = Examen();
  ASSERT_EQ(primero.size(), 7u);
  std::unique_ptr<TFormGuardaExamen> ventana(new TFormGuardaExamen(nullptr));
  ventana->DoCreate();
  tk::test::ShowAndActivate(ventana.get());
  EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (0 registros)"));

  {
    // Editar, Guardar and Eliminar on an empty history say so.
    test::TAvisosGrabados avisos;
    // Each click raises one notice, so the list follows the click order: edit, save, delete.
    // Saving with nothing to overwrite shares the caption of editing.
    tk::test::ClickOn(ventana->BtnEditar);
    tk::test::ClickOn(ventana->BtnGuardar);
    tk::test::ClickOn(ventana->BtnEliminar);
    ASSERT_EQ(avisos.Count(), 3);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error al editar Examen."));
    EXPECT_EQ(avisos.Avisos()[1].Caption, QStringLiteral("Error al editar Examen."));
    EXPECT_EQ(avisos.Avisos()[2].Caption, QStringLiteral("Error al eliminar Examen."));
    EXPECT_EQ(avisos.Avisos()[2].Texto, QStringLiteral("La base de datos de Marvolen está vacía."));
  }

  {
    // Añadir: the header chosen in its list, the footer declined.
    test::TAvisosGrabados avisos({true, false});
    Dialogo([&] { tk::test::ClickOn(ventana->BtnAnadir); },
            [&](TFormEdGuardaExamen* d) {
              EXPECT_EQ(d->Caption(), QStringLiteral("Añadir Examen"));
              // Accept needs both the description and the date: it is off with both empty, still
              // off with the description alone, and on once the date is typed.
              EXPECT_FALSE(d->BtnAceptar->isEnabled());
              EXPECT_FALSE(d->tBotonFecha1->isEnabled());
              Escribir(d->EditDescripcion, QStringLiteral("Parcial d'Álgebra"));
              EXPECT_FALSE(d->BtnAceptar->isEnabled());  // no digit of the date yet
              // Only the digits are typed; the row is later found under "03/05/2001".
              Escribir(d->EditFecha, QStringLiteral("03052001"));
              EXPECT_TRUE(d->BtnAceptar->isEnabled());
              EXPECT_FALSE(d->tBotonFecha1->isEnabled());
              tk::test::Screenshot(QStringLiteral("exams_ed_guarda_examen_anadir"));
              // The header list opens from inside the click on Accept, nested in this dialog, so
              // its action has to be queued before that click.
              tk::test::OnNextModal([this](QWidget* lista) {
                auto* encabezados = dynamic_cast<TFormEncabezado*>(lista);
                ASSERT_NE(encabezados, nullptr);
                ASSERT_TRUE(
                    Datos().TblEncabezados->Locate("CODIGO", tk::Variant(codigoEncabezado_), {}));
                // The list takes the row its table stands on, which the Locate above has moved to
                // the header added in SetUp.
                tk::test::ClickOn(encabezados->SpeedButton1);
              });
              tk::test::ClickOn(d->BtnAceptar);
              EXPECT_EQ(d->ModalResult(), tk::mrOk);
            });
    const auto textos = avisos.Textos();
    // Two questions, answered yes for the header and no for the footer, and then the notice that
    // the exam was saved.
    ASSERT_EQ(textos.size(), 3u);
    EXPECT_EQ(textos[2], kTextoGuardado);
    EXPECT_EQ(avisos.Avisos()[2].Kind, kAvisoInformacion);
  }
  EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (1 registro)"));
  EXPECT_EQ(Guardado("Parcial d'Álgebra", "03/05/2001"), primero);
  // With the footer declined M_PIE is empty, so each row ends in the bar after the header text.
  // Rows are known to exist from the comparison just above, so this loop can't pass by running
  // over nothing.
  for (const std::string& fila :
       Guardado("Parcial d'Álgebra", "03/05/2001", {"ENCABEZADO", "M_ENCABEZADO", "M_PIE"}))
    EXPECT_EQ(fila, std::to_string(codigoEncabezado_) + "|Colegio de Prueba|");
  EXPECT_FALSE(Datos().TblExamen->Active());
  tk::test::Screenshot(QStringLiteral("exams_guarda_examen"));

  {
    // The same key again: refused, nothing written, the dialog open.
    test::TAvisosGrabados avisos;
    Dialogo([&] { tk::test::ClickOn(ventana->BtnAnadir); },
            [&](TFormEdGuardaExamen* d) {
              Escribir(d->EditDescripcion, QStringLiteral("Parcial d'Álgebra"));
              Escribir(d->EditFecha, QStringLiteral("03052001"));
              // The refusal comes as a notice, with no question asked. The dialog keeps no result
              // and its row is still being inserted, so the user can correct the key; once Dialogo
              // closes it, NumExamen still has a single row.
              tk::test::ClickOn(d->BtnAceptar);
              EXPECT_EQ(d->ModalResult(), tk::mrNone);
              EXPECT_EQ(Datos().TblNumExamen->State(), tk::dsInsert);
            });
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Atención"));
    EXPECT_EQ(avisos.Textos()[0], kTextoClaveRepetida);
  }
  EXPECT_EQ(banco_.Filas("NumExamen", {"DESCRIPCION"}).size(), 1u);

  // Editar by a double click: only the date changes, the content stays,
  // also with another current exam.
  Generar({{"Lengua Castellana", 2}});
  // The double click goes to the viewport, the child widget that receives the mouse in a Qt scroll
  // area.
  Dialogo([&] { tk::test::DoubleClickOn(ventana->DBGrid1->View()->viewport(), QPoint(40, 30)); },
          [&](TFormEdGuardaExamen* d) {
            EXPECT_EQ(d->Caption(), QStringLiteral("Editar Examen"));
            // Accept is on from the start here, as the row being edited already has its
            // description and date.
            EXPECT_TRUE(d->BtnAceptar->isEnabled());
            Escribir(d->EditFecha, QStringLiteral("04052001"));
            tk::test::Screenshot(QStringLiteral("exams_ed_guarda_examen_editar"));
            tk::test::ClickOn(d->BtnAceptar);
            EXPECT_EQ(d->ModalResult(), tk::mrOk);
          });
  // The old key has no rows left and the new one has the first exam's seven. The current exam is
  // now two Lengua Castellana questions, so a rename that copied the current exam would show here.
  EXPECT_TRUE(Guardado("Parcial d'Álgebra", "03/05/2001").empty());
  EXPECT_EQ(Guardado("Parcial d'Álgebra", "04/05/2001"), primero);

  {
    // Guardar: the saved exam replaced by the current one after the question.
    const std::vector<std::string> segundo = Examen();
    // Yes to replacing, no to the header and no to the footer; the fourth notice says the exam was
    // saved.
    test::TAvisosGrabados avisos({true, false, false});
    tk::test::ClickOn(ventana->BtnGuardar);
    ASSERT_EQ(avisos.Count(), 4);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QString::fromUtf8(kTituloGuardarExamen));
    EXPECT_EQ(avisos.Textos()[0], kTextoSustituir);
    EXPECT_EQ(avisos.Textos()[3], kTextoGuardado);
    EXPECT_EQ(Guardado("Parcial d'Álgebra", "04/05/2001"), segundo);
  }

  // A second saved exam, then Eliminar on it.
  {
    // Only two answers: a new key replaces nothing, so just the header and the footer are asked
    // about.
    test::TAvisosGrabados avisos({false, false});
    Dialogo([&] { tk::test::ClickOn(ventana->BtnAnadir); },
            [&](TFormEdGuardaExamen* d) {
              // The description ends in a star and shares its date with the other exam, so the
              // deletion below must take the star literally and tell the two apart by description
              // alone.
              Escribir(d->EditDescripcion, QStringLiteral("Recuperación*"));
              Escribir(d->EditFecha, QStringLiteral("04052001"));
              tk::test::ClickOn(d->BtnAceptar);
            });
  }
  EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (2 registros)"));
  // Eliminar acts on the row NumExamen stands on, so the exam to delete is made current first.
  ASSERT_TRUE(
      Datos().TblNumExamen->Locate("DESCRIPCION", tk::Variant(std::string("Recuperación*")), {}));
  {
    test::TAvisosGrabados avisos({true});
    Dialogo([&] { tk::test::ClickOn(ventana->BtnEliminar); },
            [&](TFormEdGuardaExamen* d) {
              EXPECT_EQ(d->Caption(), QStringLiteral("Eliminar Examen"));
              // For a deletion the dialog shows the key, but its data panel is disabled so that it
              // can't be changed.
              EXPECT_FALSE(d->PnlDatos->isEnabled());
              tk::test::Screenshot(QStringLiteral("exams_ed_guarda_examen_eliminar"));
              tk::test::ClickOn(d->BtnAceptar);
              EXPECT_EQ(d->ModalResult(), tk::mrOk);
            });
  }
  EXPECT_EQ(ventana->Caption(), QStringLiteral("Marvolen (1 registro)"));
  EXPECT_TRUE(Guardado("Recuperación*", "04/05/2001").empty());
  // The two rows are the Lengua Castellana questions that replaced the first seven.
  EXPECT_EQ(Guardado("Parcial d'Álgebra", "04/05/2001").size(), 2u);

  ventana.reset();

  // Through the main window's entry: Esc closes it.
  tk::test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Marvolen (1 registro)"));
    tk::test::PressKey(Qt::Key_Escape);
  });
  // Doesn't return until the window closes, which is why the action that presses Esc is queued
  // first.
  Mostrar_Guarda_Examen();
}

// ---- Recover window -----------------------------------------------------------

class RecuperaVentanaTest : public HistoricoVentanaTest {
 protected:
  // Saves the current exam without a window. The key is typed into an appended NumExamen row that
  // is left unposted, the state Guardar_Historico_Nuevo works from. The tables are closed
  // afterwards, so the window under test has to open them itself.
  void Guardar(const std::string& descripcion, tk::TDateTime fecha) {
    tk::TDataSet* num = Datos().TblNumExamen;
    ordo::TOrdoTable* examen = Datos().TblExamen;
    num->Open();
    Datos().TblHistoExamen->Open();
    examen->Open();
    // The saved rows are numbered in the order the exam table is walked, so the print order is set
    // for the save and cleared again once the table is closed.
    examen->SetIndexName("Orden_Indice");
    num->Append();
    num->FieldByName("DESCRIPCION")->SetAsString(descripcion);
    num->FieldByName("FECHA")->SetAsDateTime(fecha);
    Guardar_Historico_Nuevo({});
    examen->Close();
    examen->SetIndexName("");
    Datos().TblHistoExamen->Close();
    num->Close();
  }

  // The shown and active top-level window of type T, or null. Asking for the active one skips a
  // window of that type that is still opening or lies under another.
  template <class T>
  static T* Visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = dynamic_cast<T*>(w);
      if (form && form->isVisible() && form->isActiveWindow()) return form;
    }
    return nullptr;
  }

  // Runs the action once a window of that kind is shown, active and ready
  // (checked from the event loop, which the window's own loop runs); after
  // 20 s the test fails and the window is let go.
  template <class T>
  static void Cuando_Lista(std::function<bool(T*)> lista, std::function<void(T*)> accion,
                           std::function<void(T*)> soltar) {
    auto* timer = new QTimer(qApp);
    // Kept on the heap because the lambda captures by value and is const; the shared pointer lets
    // the count grow from one tick to the next.
    auto intentos = std::make_shared<int32_t>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
      T* form = Visible<T>();
      const bool llegada = form && lista(form);
      // At 5 ms a tick, the 4000th tick without the window comes after about 20 s and falls
      // through to the failure.
      if (!llegada && ++*intentos < 4000) return;
      // Stopped before the action runs: the action clicks and may open windows whose event loops
      // would fire a live timer and start it again.
      timer->stop();
      timer->deleteLater();
      if (!llegada) {
        ADD_FAILURE() << "the awaited window never came";
        // Letting the window go ends the loop the test is waiting in, so the failure is reported
        // and the run goes on.
        if (form) soltar(form);
        return;
      }
      accion(form);
    });
    timer->start(5);
  }

  static void Cuando_Vista_Lista(std::function<void(TFormQRepPreview*)> accion) {
    Cuando_Lista<TFormQRepPreview>(
        [](TFormQRepPreview* form) {
          // The preview can be visible while its pages are still being made, so it counts as ready
          // only once they exist and are finished.
          return form->Pages() && form->Pages()->State() >= tk::psFinished;
        },
        std::move(accion), [](TFormQRepPreview* form) { delete form->Pages(); });
  }
};

// Two saved exams are used: "Álgebra" with every Matemáticas question, and "Mezcla" with five of
// two topics. The window steps between them, changes and saves "Mezcla", prints "Álgebra", then
// deletes both. Each move in the grid rewrites the current exam, so the checks depend on which row
// the previous step left selected.
TEST_F(RecuperaVentanaTest, StepsEditsPrintsSavesDeletesAndClosesWithTheCloseBox) {
  Generar({{"Matemáticas", banco_.Preguntas_De("Matemáticas")}});
  const std::vector<std::string> matematicas = Examen();
  Guardar("Álgebra", tk::EncodeDate(2026, 1, 10));
  Generar({{"Geografía e Historia", 2}, {"Ciencias de la Naturaleza", 3}});
  const std::vector<std::string> mezcla = Examen();
  Guardar("Mezcla", tk::EncodeDate(2026, 1, 11));
  // A current exam unlike either saved one, so finding "Álgebra" below shows that the window
  // loaded it.
  Generar({{"Lengua Castellana", 1}});

  // A mode other than the fixture's default, so the check after closing shows that the earlier
  // mode came back and not just a fixed one.
  Modo_Actual = kModoGenExamen;
  std::unique_ptr<TFormRecuperaExamen> ventana(new TFormRecuperaExamen(nullptr));
  ventana->DoCreate();
  tk::test::ShowAndActivate(ventana.get());
  EXPECT_EQ(Modo_Actual, kModoRecuperarExamen);
  EXPECT_EQ(ventana->Caption(), QString::fromUtf8(kTituloRecuperar));
  // The first saved exam is the current exam.
  EXPECT_EQ(Examen(), matematicas);
  EXPECT_EQ(ventana->LblTotPreg->Caption(),
            QStringLiteral("Total Preguntas: %1").arg(matematicas.size()));
  tk::test::Screenshot(QStringLiteral("exams_recupera_examen"));

  // Down in the grid: the next saved exam follows; up: back again.
  ventana->GridExamenes->setFocus();
  tk::test::PressKey(Qt::Key_Down);
  EXPECT_EQ(Examen(), mezcla);
  EXPECT_EQ(ventana->LblTotPreg->Caption(), QStringLiteral("Total Preguntas: 5"));
  tk::test::Screenshot(QStringLiteral("exams_recupera_examen_siguiente"));
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(Examen(), matematicas);
  // Leaves "Mezcla" selected, the exam that is changed and saved next.
  tk::test::PressKey(Qt::Key_Down);

  // A question added by hand (the manual selection in mode 4), one removed.
  Cuando_Lista<TFormSelecManu>([](TFormSelecManu*) { return true; },
                               [](TFormSelecManu* seleccion) {
                                 EXPECT_EQ(Modo_Actual, kModoSeleccionManual);
                                 // Lengua Castellana is not among the topics of "Mezcla", so the
                                 // question can't already be in the exam and is added without a
                                 // notice.
                                 ASSERT_TRUE(FormDatos->TablaPreguntas->Locate(
                                     "TEMA", tk::Variant(std::string("Lengua Castellana")), {}));
                                 test::TAvisosGrabados avisos;
                                 const int32_t antes = FormDatos->TblExamen->RecordCount();
                                 tk::test::ClickOn(seleccion->BtnAnadir);
                                 EXPECT_EQ(avisos.Count(), 0)
                                     << (avisos.Count() ? avisos.Textos()[0] : "");
                                 EXPECT_EQ(FormDatos->TblExamen->RecordCount(), antes + 1);
                                 // Closing the selection ends the click on BtnAnadirPregunta,
                                 // which was queued for and waits on this window.
                                 tk::test::ClickOn(seleccion->BtnCerrar);
                               },
                               [](TFormSelecManu* seleccion) { seleccion->Close(); });
  tk::test::WaitUntilActive(ventana.get());
  tk::test::ClickOn(ventana->BtnAnadirPregunta);
  EXPECT_EQ(Modo_Actual, kModoRecuperarExamen);
  EXPECT_EQ(Examen().size(), 6u);
  EXPECT_EQ(ventana->LblTotPreg->Caption(), QStringLiteral("Total Preguntas: 6"));
  {
    test::TAvisosGrabados avisos({true});
    // The question removed is the one the exam table stands on, here the first.
    Datos().TblExamen->First();
    tk::test::ClickOn(ventana->BtnEliminaPregunta);
    EXPECT_EQ(avisos.Count(), 1);
  }
  EXPECT_EQ(ventana->LblTotPreg->Caption(), QStringLiteral("Total Preguntas: 5"));
  {
    // No question about replacing here, unlike Guardar in the saved exams window: two answers,
    // header and footer, and then the saved notice.
    test::TAvisosGrabados avisos({false, false});
    tk::test::ClickOn(ventana->BtnGuardaExamen);
    ASSERT_EQ(avisos.Count(), 3);
    EXPECT_EQ(avisos.Textos()[2], kTextoGuardado);
  }
  const std::vector<std::string> cambiada = Examen();
  // Five questions again, 5 + 1 - 1, so the count alone would not show the change; the content
  // must differ and the history must hold the new one.
  EXPECT_NE(cambiada, mezcla);
  EXPECT_EQ(Guardado("Mezcla", "11/01/2026"), cambiada);

  // Printed in topic and level order, numbered from 1, with its pictures.
  tk::test::WaitUntilActive(ventana.get());
  ventana->GridExamenes->setFocus();
  tk::test::PressKey(Qt::Key_Up);
  ASSERT_EQ(Examen(), matematicas);
  const QString pdf = tk::test::ArtefactPath(QStringLiteral("recupera_examen.pdf"));
  // A PDF kept from an earlier run must not pass for this one.
  QFile::remove(pdf);
  Cuando_Vista_Lista([pdf](TFormQRepPreview* form) {
    tk::test::Screenshot(QStringLiteral("exams_recupera_examen_vista"));
    form->Report->Printer().setOutputFormat(QPrinter::PdfFormat);
    form->Report->Printer().setOutputFileName(pdf);
    form->Report->Print();
    // Closing the preview lets the click on SbImprimir return, so the file is read only after
    // printing is over.
    tk::test::ClickOn(FindControl(form, QStringLiteral("BtnCerrar")));
  });
  tk::test::ClickOn(ventana->SbImprimir);
  const QString texto = Ejecutar(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  // One topic: the levels in their collation order, every question once.
  const std::vector<std::string> niveles = {"Avanzado", "Básico", "Intermedio"};
  std::vector<std::pair<qsizetype, size_t>> impresas;
  for (const std::string& fila : Guardado("Álgebra", "10/01/2026", {"NIVEL", "PREGUNTA"})) {
    const size_t barra = fila.find('|');
    // Only the question's first line is looked for, as line breaks may fall differently in the
    // extracted text. For "Avanzado|Uno\nDos" the bar is at 8 and the break at 12, giving 12 - 8 -
    // 1 = 3 characters, "Uno". With no break, find gives npos, the count becomes huge and substr
    // stops at the end.
    const std::string pregunta = fila.substr(barra + 1, fila.find('\n', barra) - barra - 1);
    const qsizetype aqui = texto.indexOf(QString::fromStdString(pregunta));
    EXPECT_GE(aqui, 0) << pregunta;
    // Pairs the place in the text with the level's rank; a level not in the list would rank 3,
    // after the others.
    impresas.emplace_back(
        aqui, std::find(niveles.begin(), niveles.end(), fila.substr(0, barra)) - niveles.begin());
  }
  // Sorted by place in the text, the ranks may repeat but not fall: 0, 0, 1, 2 passes and 0, 1, 0
  // fails.
  std::sort(impresas.begin(), impresas.end());
  for (size_t i = 1; i < impresas.size(); ++i)
    EXPECT_LE(impresas[i - 1].second, impresas[i].second) << "question printed " << i + 1;
  EXPECT_TRUE(texto.contains(QStringLiteral("Pregunta Nº: 1")));
  EXPECT_TRUE(texto.contains(QStringLiteral("Pregunta Nº: %1").arg(matematicas.size())));
  EXPECT_FALSE(texto.contains(QStringLiteral("Pregunta Nº: %1").arg(matematicas.size() + 1)));
  // The listing starts with two heading lines; a line left after them is a picture in the PDF.
  EXPECT_FALSE(Ejecutar(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                   .split('\n', Qt::SkipEmptyParts)
                   .mid(2)
                   .isEmpty());

  // Deleting: the next saved exam becomes current; the last leaves none.
  {
    test::TAvisosGrabados avisos({true, true});
    tk::test::ClickOn(ventana->BtnEliminar);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QString::fromUtf8(kTituloEliminarExamen));
    EXPECT_EQ(avisos.Textos()[0], kTextoEliminarExamen);
    // With "Álgebra" gone the window loads "Mezcla" as it was last saved, with the added question
    // and without the removed one.
    EXPECT_EQ(Examen(), cambiada);
    tk::test::ClickOn(ventana->BtnEliminar);
  }
  // Deleting the last saved exam empties the current exam too, along with both history tables.
  EXPECT_TRUE(Examen().empty());
  EXPECT_EQ(ventana->LblTotPreg->Caption(), QStringLiteral("Total Preguntas: 0"));
  EXPECT_TRUE(banco_.Filas("HistoExamen", {"NUMERO"}).empty());
  EXPECT_TRUE(banco_.Filas("NumExamen", {"DESCRIPCION"}).empty());
  tk::test::Screenshot(QStringLiteral("exams_recupera_examen_vacio"));

  // The close box: the mode put back, the tables closed.
  ventana->close();
  tk::test::ProcessEvents();
  EXPECT_EQ(Modo_Actual, kModoGenExamen);
  EXPECT_FALSE(Datos().TblNumExamen->Active());
  EXPECT_FALSE(Datos().TblHistoExamen->Active());
  EXPECT_FALSE(Datos().TblExamen->Active());
}

// Opens the recover window through its entry function and leaves it with Esc, then checks that
// stepping through the same two saved exams in the save window no longer touches the current exam.
TEST_F(RecuperaVentanaTest, EscAndTheSaveWindowLaterLeaveTheCurrentExamAlone) {
  Generar({{"Matemáticas", 3}});
  Guardar("Uno", tk::EncodeDate(2025, 5, 5));
  Generar({{"Lengua Castellana", 2}});
  Guardar("Dos", tk::EncodeDate(2025, 5, 6));
  tk::test::OnNextModal([this](QWidget*) {
    EXPECT_EQ(Modo_Actual, kModoRecuperarExamen);
    // Three questions are those of "Uno", the first saved exam, loaded over the two that were
    // current.
    EXPECT_EQ(Examen().size(), 3u);
    tk::test::PressKey(Qt::Key_Escape);
  });
  Mostrar_Recupera_Examen();
  EXPECT_EQ(Modo_Actual, kModoPresentacion);
  const std::vector<std::string> actual = Examen();
  // Moving in the save window no longer reloads the current exam.
  std::unique_ptr<TFormGuardaExamen> guardar(new TFormGuardaExamen(nullptr));
  guardar->DoCreate();
  tk::test::ShowAndActivate(guardar.get());
  guardar->DBGrid1->setFocus();
  tk::test::PressKey(Qt::Key_Down);
  tk::test::PressKey(Qt::Key_Up);
  EXPECT_EQ(Examen(), actual);
}

}  // namespace
}  // namespace marvolen
