// The manual selection window over the sample bank, opened as "Generar
// Examen Manual" opens it from the presentation page. Its layout: each
// one-record grid shows its memos with their own vertical scroll bars and no
// record scroll bar beside them, the memos lie whole inside the window, and
// the wheel over a grid's panel still moves its records. Its printing: an
// empty exam prints nothing; the exam and its answers print in mode 6 (the
// exam's label left alone while the reports walk the exam, the opener's mode
// kept), to PDF from their previews, and the mode and labels come back.
#include "app/exams/selec_manu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/exams/imprimir_examen.h"
#include "app/exams/testing/vistas_previas.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using test::Del_Uno;
using test::Numeros;
using test::Pagina_Pdf;
using test::Texto_Pdf;
using test::TVista;
using test::TVistasPrevias;
using tk::test::ClickOn;

// The memo a widget belongs to, if any.
tk::TDBMemo* Memo_De(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* memo = dynamic_cast<tk::TDBMemo*>(w)) return memo;
  return nullptr;
}

class FormSelecManuTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    Modo_Actual = kModoPresentacion;
    tk::test::ProcessEvents();
  }
  test::TBancoPrueba banco_;
};

TEST_F(FormSelecManuTest, EachMemoHasOneScrollBarAndTheWheelMovesTheRecord) {
  tk::test::OnNextModal([this](QWidget* w) {
    auto* v = dynamic_cast<TFormSelecManu*>(w);
    ASSERT_NE(v, nullptr);
    tk::test::ClickOn(v->BtnAnadir);
    tk::test::ProcessEvents();
    tk::test::Screenshot(QStringLiteral("exams_selec_manu_rejillas"));

    struct TRejilla {
      tk::TDBCtrlGrid* Rejilla;
      std::vector<tk::TDBMemo*> Memos;
    };
    for (const TRejilla& r : {TRejilla{v->GridPreguntas, {v->DbmPregunta, v->DbmRespuesta}},
                              TRejilla{v->GridExamen, {v->DbmPergExamen}}}) {
      SCOPED_TRACE(r.Rejilla->objectName().toStdString());
      // Every scroll bar shown in the grid is one of its memos' own, and
      // each memo shows one.
      std::vector<tk::TDBMemo*> conBarra;
      for (QScrollBar* barra : r.Rejilla->findChildren<QScrollBar*>()) {
        if (!barra->isVisible()) continue;
        tk::TDBMemo* memo = Memo_De(barra);
        EXPECT_NE(memo, nullptr) << "a scroll bar beside the memos";
        if (memo) {
          EXPECT_EQ(barra->orientation(), Qt::Vertical);
          conBarra.push_back(memo);
        }
      }
      EXPECT_EQ(conBarra, r.Memos);
      // The memos lie whole inside the window's client area.
      for (tk::TDBMemo* memo : r.Memos) {
        const QRect sitio(memo->mapTo(v, QPoint(0, 0)), memo->size());
        EXPECT_TRUE(v->rect().contains(sitio))
            << memo->objectName().toStdString() << " at " << sitio.x() << "," << sitio.y() << " "
            << sitio.width() << "x" << sitio.height();
      }
    }
    // The two grids stand alike on either side of the window.
    const int32_t izquierda = v->DbmPregunta->mapTo(v, QPoint(0, 0)).x();
    const int32_t derecha =
        v->width() - (v->DbmPergExamen->mapTo(v, QPoint(0, 0)).x() + v->DbmPergExamen->width());
    EXPECT_EQ(izquierda, derecha);

    // The wheel over the question panel, outside its memos (the label and
    // the panel pass it on to the grid), moves the bank without the bar.
    ordo::TOrdoTable* preguntas = banco_.Datos().TablaPreguntas;
    ASSERT_EQ(preguntas->RecNo(), 1);
    tk::TDBCtrlGrid* rejilla = v->GridPreguntas;
    const QPoint punto = v->LblRespuesta->mapTo(rejilla, QPoint(2, 2));
    QWheelEvent rueda(punto, rejilla->mapToGlobal(punto), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rejilla, &rueda);
    EXPECT_EQ(preguntas->RecNo(), 2);
    EXPECT_EQ(v->LblNumPregunta->Caption(),
              QStringLiteral("Pregunta 2 / %1").arg(preguntas->RecordCount()));
    tk::test::ClickOn(v->BtnCerrar);
  });
  banco_.Datos().Cerrar_Base_Datos();
  Modo_Actual = kModoPresentacion;
  Generar_Examen_Manual();
}

TEST_F(FormSelecManuTest, PrintsInModeSixAndGivesTheModeAndLabelsBack) {
  std::vector<TVista> vistas;
  tk::test::OnNextModal([&](QWidget* w) {
    auto* v = dynamic_cast<TFormSelecManu*>(w);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->SbImprimir->Hint(), QStringLiteral("Imprimir Examen"));
    {
      test::TAvisosGrabados avisos;
      TVistasPrevias previas({});
      ClickOn(v->SbImprimir);
      EXPECT_EQ(avisos.Textos(), (std::vector<std::string>{kTextoSinDatosImprimir}));
      EXPECT_EQ(Modo_Actual, kModoSeleccionManual);
    }
    // Two questions into the exam, the exam back on its first row.
    ClickOn(v->BtnAnadir);
    v->DBNavigator1->BtnClick(tk::nbNext);
    ClickOn(v->BtnAnadir);
    v->DBNavigator2->BtnClick(tk::nbFirst);
    const QString etiqueta = v->LblNumPregExamen->Caption();
    EXPECT_EQ(etiqueta, QStringLiteral("Pregunta 1 / 2"));
    {
      // "Sí" to printing, "Sí" to the answers, "No" to printing them.
      test::TAvisosGrabados avisos({true, true, false});
      TVistasPrevias previas(
          {QStringLiteral("exams_imprimir_manual"), QStringLiteral("exams_imprimir_manual_resp")});
      previas.Durante = [v](TVista& vista) { vista.Etiqueta = v->LblNumPregExamen->Caption(); };
      ClickOn(v->SbImprimir);
      vistas = previas.Vistas();
    }
    EXPECT_EQ(Modo_Actual, kModoSeleccionManual);
    EXPECT_EQ(Modo_Anterior, kModoPresentacion);
    // The labels follow the exam's position again.
    tk::TDataSet* examen = banco_.Datos().TblExamen;
    EXPECT_EQ(v->LblNumPregExamen->Caption(),
              QStringLiteral("Pregunta %1 / 2").arg(examen->RecNo()));
    ClickOn(v->BtnCerrar);
  });
  banco_.Datos().Cerrar_Base_Datos();
  Modo_Actual = kModoPresentacion;
  Generar_Examen_Manual();
  ASSERT_EQ(vistas.size(), 2u);
  for (const TVista& vista : vistas) {
    // Mode 6 while printing, the opener's mode kept; the reports' walk over
    // the exam did not move the window's label.
    EXPECT_EQ(vista.Modo, kModoImprimirSeleccion);
    EXPECT_EQ(vista.ModoAnterior, kModoPresentacion);
    EXPECT_EQ(vista.Etiqueta, QStringLiteral("Pregunta 1 / 2"));
    EXPECT_EQ(Numeros(vista), Del_Uno(2));
  }
  EXPECT_TRUE(vistas[1].Textos.contains(QStringLiteral("RESPUESTAS CORRECTAS")));
  EXPECT_EQ(
      Texto_Pdf(QStringLiteral("exams_imprimir_manual")).count(QStringLiteral("Pregunta Nº:")), 2);
  EXPECT_FALSE(Pagina_Pdf(QStringLiteral("exams_imprimir_manual"), 1).isNull());
  EXPECT_EQ(Modo_Actual, kModoPresentacion);
  for (ordo::TOrdoTable* tabla : banco_.Datos().Tablas())
    EXPECT_FALSE(tabla->Active()) << tabla->Name();
}

}  // namespace
}  // namespace marvolen
