// A generation on a full disk (writes that fail with ENOSPC through the
// OS-call seam from the k-th on, over a spread of k): the error is shown,
// the exam table is left empty (also when it held an earlier exam), the
// proposal rows are unchanged, and the scratch and exam tables are sound
// afterwards. MARVOLEN_FUZZ_ROUNDS=0 tries every k.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/disco_lleno.h"
#include "app/exams/gen_examen.h"
#include "app/exams/sorteo.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using test::kMasAlla;

class FallosGeneracionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Datos().Abrir_Tablas_Examen();
    Modo_Actual = kModoGenExamen;
    examen_.reset(tk::CreateForm<TFormExamen>(nullptr));
    tk::test::ShowAndActivate(examen_.get());
    for (const auto& [tema, k] : {std::pair<std::string, int32_t>{"Matemáticas", 5},
                                  std::pair<std::string, int32_t>{"Geografía e Historia", 4}}) {
      tk::TDataSet* resumen = Datos().TblResumen;
      resumen->Append();
      resumen->FieldByName("TEMA")->SetAsString(tema);
      resumen->FieldByName("CODTEMA")->SetAsInteger(banco_.Cargado().Temas.at(tema));
      resumen->FieldByName("PREGUNTAS")->SetAsInteger(k);
      resumen->Post();
    }
    examen_->Actualizar_Boton_Generar_Examen();
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    examen_.reset();
    Modo_Actual = kModoPresentacion;
    tk::test::ProcessEvents();
  }
  TFormDatos& Datos() { return banco_.Datos(); }

  // Generates with the disk full from write k on (the three questions
  // answered No); returns the error texts shown, the writes seen and whether
  // a write was refused at all (a later generation may write less than the
  // first, which created the scratch tables' pages).
  std::vector<std::string> Generar_Con_Disco_Lleno(int32_t k, int32_t* escrituras,
                                                   bool* refusada = nullptr) {
    const test::TCorridaDiscoLleno corrida = test::Con_Disco_Lleno(
        k, {false, false, false}, [this] { examen_->AccionGeneraExamenExecute(nullptr); });
    if (escrituras) *escrituras = corrida.Escrituras;
    if (refusada) *refusada = corrida.Refusada;
    return corrida.Errores;
  }

  void Comprobar_Tablas() {
    Datos().Cerrar_Base_Datos();
    test::Comprobar_Tablas({"Examen.DAT", "Puente.DAT", "Numeros.DAT", "Resumen.DAT"});
    Datos().Abrir_Tablas_Examen();
  }

  test::TBancoPrueba banco_;
  std::unique_ptr<TFormExamen> examen_;
};

TEST_F(FallosGeneracionTest, AFullDiskLeavesNoHalfExamAndTheProposalsWhole) {
  const auto resumen = banco_.Filas("Resumen", {"TEMA", "CODTEMA", "PREGUNTAS"});
  int32_t escrituras = 0;
  ASSERT_TRUE(Generar_Con_Disco_Lleno(kMasAlla, &escrituras).empty());
  ASSERT_EQ(banco_.Filas("Examen", {"CODIGO"}).size(), 9u);
  ASSERT_GT(escrituras, 10);
  int32_t refusadas = 0;
  for (int32_t k : test::Rondas_Escritura(escrituras)) {
    SCOPED_TRACE("disk full from write " + std::to_string(k));
    bool refusada = false;
    const std::vector<std::string> errores = Generar_Con_Disco_Lleno(k, nullptr, &refusada);
    const std::vector<std::string> examen = banco_.Filas("Examen", {"CODIGO"});
    if (k == kMasAlla) {
      EXPECT_FALSE(refusada);
    }
    if (!refusada) {
      EXPECT_TRUE(errores.empty());
      EXPECT_EQ(examen.size(), 9u);
    } else {
      ASSERT_EQ(errores.size(), 1u);
      EXPECT_TRUE(errores[0].starts_with(kTextoErrorGenerar)) << errores[0];
      EXPECT_TRUE(examen.empty()) << examen.size() << " rows left";
      ++refusadas;
    }
    EXPECT_EQ(banco_.Filas("Resumen", {"TEMA", "CODTEMA", "PREGUNTAS"}), resumen);
    Comprobar_Tablas();
  }
  // The full disk was met, not only generations that wrote less than the first.
  EXPECT_GT(refusadas, 0);
}

}  // namespace
}  // namespace marvolen
