// The print buttons of the topics and questions pages over the sample bank:
// the button drops the listing popup under itself, and each item shows its
// listing in the preview (the one-topic listings on the current question's
// topic); the preview is checked and closed by name.
#include <gtest/gtest.h>

#include <QMenu>

#include <functional>
#include <string>

#include "app/bank/banco_comun.h"
#include "app/bank/controles.h"
#include "app/bank/preguntas.h"
#include "app/bank/temas.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/impri_listados.h"
#include "app/print/testing/preview_abierto.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// The first line of a text.
QString Primera_Linea(const std::string& texto) {
  return QString::fromStdString(texto).section(QLatin1Char('\n'), 0, 0);
}

class ImprimirVentanaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete ventana_;
    tk::test::ProcessEvents();
  }

  // The topics or the questions page, shown alone.
  void Abrir(bool preguntas) {
    if (preguntas) {
      Modo_Actual = kModoPreguntas;
      auto* pagina = tk::CreateForm<TFormPreguntas>(nullptr);
      boton_ = pagina->SbImprimir;
      menu_ = pagina->PmImprimir;
      ventana_ = pagina;
    } else {
      Modo_Actual = kModoTemas;
      auto* pagina = tk::CreateForm<TFormTemas>(nullptr);
      boton_ = pagina->SbImprimir;
      menu_ = pagina->PmImprimir;
      ventana_ = pagina;
    }
    tk::test::ShowAndActivate(ventana_);
  }

  test::TBancoPrueba banco_;
  tk::TForm* ventana_ = nullptr;
  tk::TSpeedButton* boton_ = nullptr;
  tk::TPopupMenu* menu_ = nullptr;
};

TEST_F(ImprimirVentanaTest, EachPrintItemShowsItsListingInThePreview) {
  const std::string kLengua = "Lengua Castellana";
  const std::string kGeografia = "Geografía e Historia";
  struct TCaso {
    bool Preguntas;  // the questions page, else the topics page
    const char* Item;
    TListadoPreguntas Listado;
    std::string Tema;  // the current topic
  };
  const TCaso casos[] = {
      {false, "TodoslosTemasPreguntaRespuesta1", TListadoPreguntas::TodosPR, kLengua},
      {false, "TemaSeleccionadoSloPreguntas1", TListadoPreguntas::SeleP, kGeografia},
      {false, "TodoslosTemasSloRespuestas1", TListadoPreguntas::TodosR, kLengua},
      {true, "TemaSeleccionadoPreguntaRespuesta1", TListadoPreguntas::SelePR, kLengua},
      {true, "TemaSeleccionadoSloRespuesta1", TListadoPreguntas::SeleR, kGeografia},
      {true, "TodoslosTemasSloPreguntas1", TListadoPreguntas::TodosP, kGeografia},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Item);
    SCOPED_TRACE(caso.Preguntas ? "questions page" : "topics page");
    Abrir(caso.Preguntas);
    banco_.Ir_A_Tema(caso.Tema);
    const bool unTema = Listado_De_Un_Tema(caso.Listado);
    const TDisenoListado diseno = Diseno_Listado(caso.Listado);
    const bool conPregunta = diseno.ConPregunta;
    const bool conRespuesta = !diseno.ConPregunta || diseno.AltoRespuesta > 0;
    tk::TMenuItem* item = menu_->findChild<tk::TMenuItem*>(QString::fromLatin1(caso.Item));
    ASSERT_NE(item, nullptr);

    // The popup opens 22 pixels below the button's bottom, at its left edge;
    // the item is clicked there.
    QPoint dondeMenu;
    test::Cuando([this] { return menu_->Menu()->isVisible(); },
                 [&] {
                   QMenu* menu = menu_->Menu();
                   dondeMenu = menu->pos();
                   tk::test::Screenshot(QStringLiteral("bank_imprimir_menu"));
                   tk::test::ClickOn(menu, menu->actionGeometry(item->QtAction()).center());
                 });
    bool visto = false;
    test::Al_Terminar_Preview([&](TFormQRepPreview* form) {
      visto = true;
      EXPECT_EQ(form->Caption(), QLatin1Char(' ') + Titulo_Informe_Listado(caso.Listado) +
                                     QString(15, QLatin1Char(' ')));
      const QStringList textos = test::Textos_Preview(form);
      const QString todo = textos.join(QLatin1Char('\n'));
      EXPECT_TRUE(textos.contains(Pie_Listado(caso.Listado)));
      int32_t temas = 0;
      for (const std::string& tema : banco_.Banco().Temas) {
        const bool listado = !unTema || tema == caso.Tema;
        EXPECT_EQ(textos.contains(QString::fromStdString(tema)), listado) << tema;
        temas += listado;
      }
      // Each topic starts its own page.
      EXPECT_GE(form->Pages()->PageCount(), temas);
      for (const test::TPreguntaMuestra& p : banco_.Banco().Preguntas) {
        if (unTema && p.Tema != caso.Tema) continue;
        SCOPED_TRACE(p.Linea);
        EXPECT_EQ(todo.contains(Primera_Linea(p.Pregunta)), conPregunta);
        if (conRespuesta) {
          EXPECT_TRUE(todo.contains(Primera_Linea(p.Respuesta)));
        }
      }
      tk::test::Screenshot(QStringLiteral("bank_imprimir_%1").arg(QString::fromLatin1(caso.Item)));
      tk::test::ClickOn(FindControl<QWidget>(form, QStringLiteral("BtnCerrar")));
    });
    tk::test::ClickOn(boton_);
    for (int32_t i = 0; i < 400 && !visto; ++i) tk::test::ProcessEvents(5);
    EXPECT_TRUE(visto);
    EXPECT_EQ(test::Preview_Abierto(), nullptr);
    const QPoint esperado = boton_->parentWidget()->mapToGlobal(
        QPoint(boton_->x(), boton_->y() + boton_->height() + kDesplazamientoMenuImprimir));
    EXPECT_EQ(dondeMenu, esperado);
    // The listing table is closed again; the page's tables stay where they were.
    EXPECT_FALSE(banco_.Datos().ListaPreg->Active());
    EXPECT_EQ(banco_.Datos().TblTemas->FieldByName("TEMA")->AsString(), caso.Tema);
    delete ventana_;
    ventana_ = nullptr;
    tk::test::ProcessEvents();
  }
}

}  // namespace
}  // namespace marvolen
