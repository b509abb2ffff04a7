// The question bank's dialogs beside another process (a real child of this
// test, working on the same tables through a data module of its own): a
// question whose record the child holds cannot be opened for editing (the
// error on the dialog's first paint, the dialog closed); under the
// optimistic lock protocol a topic the child changed while it was being
// edited refuses the post with the engine's error and the dialog keeps what
// was typed; a topic the child adds shows at the grid's next read.
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/ed_temas.h"
#include "app/bank/temas.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/modulo_abierto.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_navigator.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

constexpr uint8_t kOptimista = 1;  // the session's optimistic lock protocol

// The child's commands (names without blanks):
//   abrir <carpeta>            its data module over the program folder
//   bloquear <codigo>          holds the question's record in edit
//   soltar                     cancels that edit
//   renombrar <codigo> <tema>  renames a topic and posts
//   anadir <tema>              appends a topic
platform::test::TChildProcess::Handler Comandos_Hijo() {
  auto modulo = std::make_shared<std::unique_ptr<test::TModuloAbierto>>();
  return [modulo](const std::vector<std::string>& w) -> std::string {
    try {
      if (w.at(0) == "abrir") {
        *modulo = std::make_unique<test::TModuloAbierto>(w.at(1));
        return "ok";
      }
      TFormDatos& d = (*modulo)->Datos();
      const auto buscar = [](tk::TDataSet* t, const std::string& codigo) {
        if (!t->Active()) t->Open();
        if (!t->Locate("CODIGO", tk::Variant(std::stoi(codigo)), {}))
          throw std::runtime_error("no row " + codigo);
      };
      if (w.at(0) == "bloquear") {
        buscar(d.TablaPreguntas, w.at(1));
        d.TablaPreguntas->Edit();
        return "ok";
      }
      if (w.at(0) == "soltar") {
        d.TablaPreguntas->Cancel();
        return "ok";
      }
      if (w.at(0) == "renombrar") {
        buscar(d.TablaTemas, w.at(1));
        d.TablaTemas->Edit();
        d.TablaTemas->FieldByName("TEMA")->SetAsString(w.at(2));
        d.TablaTemas->Post();
        return "ok";
      }
      if (w.at(0) == "anadir") {
        if (!d.TablaTemas->Active()) d.TablaTemas->Open();
        d.TablaTemas->Append();
        d.TablaTemas->FieldByName("TEMA")->SetAsString(w.at(1));
        d.TablaTemas->Post();
        return "ok";
      }
      return "err unknown";
    } catch (const std::exception& e) {
      return std::string("err ") + e.what();
    }
  };
}

class BancoProcesosTest : public ::testing::Test {
 protected:
  BancoProcesosTest() {
    // The child is made before this process opens anything.
    hijo_ = std::make_unique<platform::test::TChildProcess>(Comandos_Hijo());
    banco_ = std::make_unique<test::TBancoPrueba>();
  }
  void SetUp() override { ASSERT_EQ(hijo_->Call("abrir " + banco_->Carpeta()), "ok"); }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }
  ~BancoProcesosTest() override {
    hijo_.reset();
    banco_.reset();
  }

  std::unique_ptr<platform::test::TChildProcess> hijo_;
  std::unique_ptr<test::TBancoPrueba> banco_;
};

TEST_F(BancoProcesosTest, AQuestionHeldElsewhereIsRefusedOnTheFirstPaint) {
  banco_->Ir_A_Tema("Matemáticas");
  tk::TDataSet* preguntas = banco_->Datos().TblPreguntas;
  preguntas->Last();
  const std::string codigo = preguntas->FieldByName("CODIGO")->AsString();
  ASSERT_EQ(hijo_->Call("bloquear " + codigo), "ok");
  test::TAvisosGrabados avisos;
  {
    // A dialog still open after 3 s is ended (and the result says so).
    QObject guardia;
    QTimer::singleShot(3000, &guardia, [] {
      if (auto* w = dynamic_cast<tk::TForm*>(QApplication::activeModalWidget()))
        w->SetModalResult(tk::mrAbort);
    });
    EXPECT_EQ(Mostrar_Dialogo<TFormEdPreguntas>(kModoEditar), tk::mrCancel);
  }
  ASSERT_EQ(avisos.Count(), 1);
  const std::string texto = avisos.Textos()[0];
  EXPECT_TRUE(texto.starts_with("Error al intentar EDITAR registro.")) << texto;
  EXPECT_EQ(Excepcion.Ultimo_Error().Tipo, kErrorMotor);
  EXPECT_GT(texto.size(), std::string("Error al intentar EDITAR registro.\r\r").size());
  EXPECT_EQ(preguntas->State(), tk::dsBrowse);
  // Once the child lets go, the question can be edited.
  ASSERT_EQ(hijo_->Call("soltar"), "ok");
  tk::test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(dynamic_cast<tk::TForm*>(w)->ModalResult(), tk::mrNone);
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar")));
  });
  EXPECT_EQ(Mostrar_Dialogo<TFormEdPreguntas>(kModoEditar), tk::mrOk);
}

TEST_F(BancoProcesosTest, ATopicChangedElsewhereDuringAnOptimisticEditKeepsTheDialog) {
  ordo::TOrdoSession& sesion = ordo::DefaultSession();
  const uint8_t protocolo = sesion.GetLockProtocol();
  banco_->Datos().Cerrar_Base_Datos();
  sesion.SetLockProtocol(kOptimista);
  banco_->Datos().Abrir_Tablas();
  banco_->Ir_A_Tema("Matemáticas");
  const std::string codigo = banco_->Datos().TblTemas->FieldByName("CODIGO")->AsString();
  test::TAvisosGrabados avisos;
  tk::test::OnNextModal([&](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdTemas*>(w);
    ASSERT_NE(dialogo, nullptr);
    dialogo->EditTema->selectAll();
    tk::test::TypeText(QStringLiteral("ALGEBRA"));
    EXPECT_EQ(hijo_->Call("renombrar " + codigo + " GEOMETRIA"), "ok");
    tk::test::ClickOn(dialogo->BtnAceptar);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_TRUE(avisos.Textos()[0].starts_with("Error al EDITAR registro.")) << avisos.Textos()[0];
    EXPECT_EQ(Excepcion.Ultimo_Error().Tipo, kErrorMotor);
    EXPECT_EQ(dialogo->ModalResult(), tk::mrNone);
    EXPECT_EQ(dialogo->Tabla()->State(), tk::dsEdit);
    EXPECT_EQ(dialogo->EditTema->Text(), QStringLiteral("ALGEBRA"));
    tk::test::ClickOn(dialogo->BtnCancelar);
  });
  EXPECT_EQ(Mostrar_Dialogo<TFormEdTemas>(kModoEditar), tk::mrCancel);
  banco_->Datos().Cerrar_Base_Datos();
  sesion.SetLockProtocol(protocolo);
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", "GEOMETRIA"), 1);
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", "ALGEBRA"), 0);
}

TEST_F(BancoProcesosTest, ATopicAddedElsewhereShowsAtTheGridsNextRead) {
  std::unique_ptr<TFormTemas> temas(tk::CreateForm<TFormTemas>(nullptr));
  tk::test::ShowAndActivate(temas.get());
  ASSERT_EQ(hijo_->Call("anadir ASTRONOMIA"), "ok");
  temas->NavTemas->BtnClick(tk::nbLast);
  EXPECT_EQ(banco_->Datos().TblTemas->FieldByName("TEMA")->AsString(), "ASTRONOMIA");
  temas->FormShow(temas.get());
  EXPECT_EQ(temas->PnlCaption->Caption(), QStringLiteral(" Temas (5 registros)"));
}

}  // namespace
}  // namespace marvolen
