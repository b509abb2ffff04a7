// The generation page beside another process (a real child of this test with
// a data module of its own over the same tables): while the child holds the
// exam table open, "Generar Examen" shows the engine's error once and keeps
// the proposal rows; questions the child appends to a topic while the page
// is shown are counted at the page's next showing.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/modulo_abierto.h"
#include "app/exams/gen_examen.h"
#include "app/exams/sorteo.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// The child's commands:
//   abrir <carpeta>                 its data module over the program folder
//   examen                          holds the exam table open
//   soltar                          closes it
//   preguntas <codtema> <codnivel> <n>  appends n questions to the topic
platform::test::TChildProcess::Handler Comandos_Hijo() {
  auto modulo = std::make_shared<std::unique_ptr<test::TModuloAbierto>>();
  return [modulo](const std::vector<std::string>& w) -> std::string {
    try {
      if (w.at(0) == "abrir") {
        *modulo = std::make_unique<test::TModuloAbierto>(w.at(1));
        return "ok";
      }
      TFormDatos& d = (*modulo)->Datos();
      if (w.at(0) == "examen") {
        d.TablaExamen->Open();
        return "ok";
      }
      if (w.at(0) == "soltar") {
        d.TablaExamen->Close();
        return "ok";
      }
      if (w.at(0) == "preguntas") {
        tk::TDataSet* p = d.TablaPreguntas;
        if (!p->Active()) p->Open();
        for (int32_t i = 0; i < std::stoi(w.at(3)); ++i) {
          p->Append();
          p->FieldByName("TEMA")->SetAsString("NUEVO");
          p->FieldByName("PREGUNTA")->SetAsString("Pregunta añadida " + std::to_string(i));
          p->FieldByName("RESPUESTA")->SetAsString("Respuesta");
          p->FieldByName("CODTEMA")->SetAsInteger(std::stoi(w.at(1)));
          p->FieldByName("CODNIVEL")->SetAsInteger(std::stoi(w.at(2)));
          p->Post();
        }
        return "ok";
      }
      return "err unknown";
    } catch (const std::exception& e) {
      return std::string("err ") + e.what();
    }
  };
}

class GenExamenProcesosTest : public ::testing::Test {
 protected:
  GenExamenProcesosTest() {
    // The child is made before this process opens anything.
    hijo_ = std::make_unique<platform::test::TChildProcess>(Comandos_Hijo());
    banco_ = std::make_unique<test::TBancoPrueba>();
  }
  void SetUp() override {
    ASSERT_EQ(hijo_->Call("abrir " + banco_->Carpeta()), "ok");
    pagina_ = std::make_unique<QWidget>();
    pagina_->resize(776, 450);
    pagina_->show();
    Modo_Actual = kModoGenExamen;
    ASSERT_NE(Mostrar_Pagina_Examen(pagina_.get()), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    pagina_.reset();  // the page's window goes with it
    EXPECT_EQ(FormExamen, nullptr);
    Modo_Actual = kModoPresentacion;
    tk::test::ProcessEvents();
  }
  ~GenExamenProcesosTest() override {
    hijo_.reset();
    banco_.reset();
  }

  int32_t Tema(const std::string& t) { return banco_->Cargado().Temas.at(t); }

  void Propuesta(const std::string& tema, int32_t k) {
    tk::TDataSet* resumen = banco_->Datos().TblResumen;
    resumen->Append();
    resumen->FieldByName("TEMA")->SetAsString(tema);
    resumen->FieldByName("CODTEMA")->SetAsInteger(Tema(tema));
    resumen->FieldByName("PREGUNTAS")->SetAsInteger(k);
    resumen->Post();
    FormExamen->Actualizar_Boton_Generar_Examen();
  }

  std::unique_ptr<platform::test::TChildProcess> hijo_;
  std::unique_ptr<test::TBancoPrueba> banco_;
  std::unique_ptr<QWidget> pagina_;
};

TEST_F(GenExamenProcesosTest, AnExamHeldElsewhereShowsTheErrorOnceAndKeepsTheProposals) {
  Propuesta("Matemáticas", 2);
  Propuesta("Lengua Castellana", 1);
  const auto antes = banco_->Filas("Resumen", {"TEMA", "CODTEMA", "PREGUNTAS"});
  ASSERT_EQ(hijo_->Call("examen"), "ok");
  {
    test::TAvisosGrabados avisos;
    tk::test::ClickOn(FormExamen->SbGenExamen);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    EXPECT_TRUE(avisos.Textos()[0].starts_with(kTextoErrorGenerar)) << avisos.Textos()[0];
  }
  EXPECT_EQ(banco_->Filas("Resumen", {"TEMA", "CODTEMA", "PREGUNTAS"}), antes);
  EXPECT_TRUE(FormExamen->SbGenExamen->isEnabled());
  // Once the child lets go the same proposals generate the exam.
  ASSERT_EQ(hijo_->Call("soltar"), "ok");
  {
    test::TAvisosGrabados avisos({false, false, false});
    tk::test::ClickOn(FormExamen->SbGenExamen);
    EXPECT_EQ(avisos.Count(), 3);
  }
  EXPECT_EQ(banco_->Filas("Examen", {"CODTEMA"}).size(), 3u);
}

TEST_F(GenExamenProcesosTest, QuestionsAddedElsewhereAreCountedAtTheNextShowing) {
  tk::TDataSet* aux = banco_->Datos().TblAux;
  ASSERT_TRUE(aux->Locate("TEMA", tk::Variant(std::string("Matemáticas")), {}));
  const int32_t antes = aux->FieldByName("PREGUNTAS")->AsInteger();
  ASSERT_EQ(hijo_->Call("preguntas " + std::to_string(Tema("Matemáticas")) + " " +
                        std::to_string(banco_->Cargado().Niveles.at("Básico")) + " 3"),
            "ok");
  Propuesta("Matemáticas", antes + 3);
  // The page shown again counts them; the proposal stays.
  ASSERT_EQ(Mostrar_Pagina_Examen(pagina_.get()), FormExamen);
  ASSERT_TRUE(aux->Locate("TEMA", tk::Variant(std::string("Matemáticas")), {}));
  EXPECT_EQ(aux->FieldByName("PREGUNTAS")->AsInteger(), antes + 3);
  EXPECT_EQ(banco_->Datos().TblResumen->RecordCount(), 1);
  // And the generation draws from them.
  test::TAvisosGrabados avisos({false, false, false});
  tk::test::ClickOn(FormExamen->SbGenExamen);
  EXPECT_EQ(banco_->Filas("Examen", {"CODTEMA"}).size(), static_cast<size_t>(antes + 3));
}

}  // namespace
}  // namespace marvolen
