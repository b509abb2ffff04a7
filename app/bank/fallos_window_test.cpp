// Writes that fail with ENOSPC (through the OS-call seam) under the question
// bank's dialogs: a question post with a 4 KB memo and a topic deletion with
// 20 questions, the disk full from the k-th write on. The error is shown,
// the dialog stays open, and the bank holds the record as it was before or
// after, never half: an interrupted topic deletion keeps the topic with the
// questions not yet deleted. The tables are found sound afterwards. The
// rounds cover a spread of k; MARVOLEN_FUZZ_ROUNDS=0 tries every k.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_preguntas.h"
#include "app/bank/ed_temas.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/disco_lleno.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using test::kMasAlla;

tk::TButton* Boton(QWidget* w, const char* nombre) {
  return tk::test::FindControl<tk::TButton>(w, QString::fromLatin1(nombre));
}

class FallosVentanaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  // Runs the dialog; Aceptar is pressed with the disk full from write k on
  // (none when k < 0; the deletion question answered Sí). Returns whether
  // the dialog closed with OK; an error box leaves it open, and Cancelar
  // then closes it.
  bool Aceptar_Con_Disco_Lleno(const std::function<int32_t()>& mostrar,
                               const std::function<void(QWidget*)>& preparar, int32_t k,
                               int32_t* escrituras, std::vector<std::string>* errores) {
    test::TAvisosGrabados fuera;  // any box outside the click
    tk::test::OnNextModal([&](QWidget* w) {
      if (preparar) preparar(w);
      const test::TCorridaDiscoLleno corrida =
          test::Con_Disco_Lleno(k, {true}, [w] { tk::test::ClickOn(Boton(w, "BtnAceptar")); });
      if (escrituras) *escrituras = corrida.Escrituras;
      errores->insert(errores->end(), corrida.Errores.begin(), corrida.Errores.end());
      if (dynamic_cast<tk::TForm*>(w)->ModalResult() == tk::mrNone)
        tk::test::ClickOn(Boton(w, "BtnCancelar"));
    });
    const bool ok = mostrar() == tk::mrOk;
    for (const TAviso& aviso : fuera.Avisos())
      if (aviso.Kind == kAvisoError) errores->push_back(aviso.Texto.toStdString());
    return ok;
  }

  // The tables are sound: each checked (and mended, were it needed) with
  // the database closed.
  void Comprobar_Tablas() {
    banco_.Datos().Cerrar_Base_Datos();
    test::Comprobar_Tablas({"Preguntas.DAT", "Temas.DAT"});
    banco_.Datos().Abrir_Tablas();
  }

  test::TBancoPrueba banco_;
};

TEST_F(FallosVentanaTest, AQuestionPostOnAFullDiskKeepsTheDialogAndTheRowWhole) {
  tk::TDataSet* preguntas = banco_.Datos().TblPreguntas;
  banco_.Ir_A_Tema("Matemáticas");
  preguntas->First();
  const int32_t codigo = preguntas->FieldByName("CODIGO")->AsInteger();
  const auto fila = [&] {
    for (const std::string& f : banco_.Filas("Preguntas", {"CODIGO", "PREGUNTA", "RESPUESTA"}))
      if (f.starts_with(std::to_string(codigo) + "|")) return f;
    return std::string("<missing>");
  };
  int32_t ronda = 0;
  const auto nueva = [&](int32_t n) {
    return std::string(4096, static_cast<char>('a' + n % 26)) + " " + std::to_string(n);
  };
  const auto preparar = [&](QWidget*) {
    preguntas->FieldByName("PREGUNTA")->SetAsString(nueva(ronda));
    preguntas->FieldByName("RESPUESTA")->SetAsString("respuesta " + std::to_string(ronda));
  };
  const auto mostrar = [] { return Mostrar_Dialogo<TFormEdPreguntas>(kModoEditar); };
  // A post on a sound disk, counting its writes.
  int32_t escrituras = 0;
  std::vector<std::string> errores;
  ASSERT_TRUE(Aceptar_Con_Disco_Lleno(mostrar, preparar, -1, &escrituras, &errores));
  ASSERT_GT(escrituras, 0);
  for (const int32_t k : test::Rondas_Escritura(escrituras)) {
    SCOPED_TRACE("disk full from write " + std::to_string(k));
    ++ronda;
    preguntas->Locate("CODIGO", tk::Variant(codigo), {});
    const std::string antes = fila();
    const std::string despues =
        std::to_string(codigo) + "|" + nueva(ronda) + "|respuesta " + std::to_string(ronda);
    errores.clear();
    const bool ok = Aceptar_Con_Disco_Lleno(mostrar, preparar, k, nullptr, &errores);
    // The first write failing always fails the post; past the last, none.
    if (k == 0) {
      EXPECT_FALSE(ok);
    }
    if (k == kMasAlla) {
      EXPECT_TRUE(ok);
    }
    if (ok) {
      EXPECT_TRUE(errores.empty());
      EXPECT_EQ(fila(), despues);
    } else {
      ASSERT_EQ(errores.size(), 1u);
      EXPECT_TRUE(errores[0].starts_with("Error al EDITAR registro.")) << errores[0];
      const std::string ahora = fila();
      EXPECT_TRUE(ahora == antes || ahora == despues) << ahora.substr(0, 60);
    }
    EXPECT_EQ(preguntas->State(), tk::dsBrowse);
  }
  Comprobar_Tablas();
}

TEST_F(FallosVentanaTest, ATopicDeletionOnAFullDiskKeepsTheTopicWithWhatIsLeft) {
  tk::TDataSet* temas = banco_.Datos().TblTemas;
  tk::TDataSet* lista = banco_.Datos().TablaPreguntas;
  // A topic of 20 questions.
  const auto crear = [&] {
    temas->Append();
    temas->FieldByName("TEMA")->SetAsString("PARA BORRAR");
    temas->Post();
    const int32_t codigo = temas->FieldByName("CODIGO")->AsInteger();
    lista->Open();
    for (int32_t i = 0; i < 20; ++i) {
      lista->Append();
      lista->FieldByName("CODTEMA")->SetAsInteger(codigo);
      lista->FieldByName("TEMA")->SetAsString("PARA BORRAR");
      lista->FieldByName("PREGUNTA")->SetAsString("Pregunta " + std::to_string(i));
      lista->Post();
    }
    lista->Close();
    return codigo;
  };
  const auto mostrar = [] { return Mostrar_Dialogo<TFormEdTemas>(kModoEliminar); };
  int32_t codigo = crear();
  const int32_t otras = static_cast<int32_t>(banco_.Filas("Preguntas", {"CODIGO"}).size()) - 20;
  int32_t escrituras = 0;
  std::vector<std::string> errores;
  ASSERT_TRUE(Aceptar_Con_Disco_Lleno(mostrar, nullptr, -1, &escrituras, &errores));
  ASSERT_GT(escrituras, 20);
  for (const int32_t k : test::Rondas_Escritura(escrituras)) {
    SCOPED_TRACE("disk full from write " + std::to_string(k));
    codigo = crear();
    errores.clear();
    const bool ok = Aceptar_Con_Disco_Lleno(mostrar, nullptr, k, nullptr, &errores);
    if (k == 0) {
      EXPECT_FALSE(ok);
    }
    if (k == kMasAlla) {
      EXPECT_TRUE(ok);
    }
    const int32_t quedan = banco_.Contar("Preguntas", "CODTEMA", std::to_string(codigo));
    const int32_t tema = banco_.Contar("Temas", "CODIGO", std::to_string(codigo));
    if (ok) {
      EXPECT_TRUE(errores.empty());
      EXPECT_EQ(tema, 0);
      EXPECT_EQ(quedan, 0);
    } else {
      ASSERT_EQ(errores.size(), 1u);
      EXPECT_TRUE(errores[0].starts_with("Error al ELIMINAR registro.")) << errores[0];
      // Never half: a topic gone has no question left; a topic kept has
      // those not yet deleted.
      if (tema == 0) {
        EXPECT_EQ(quedan, 0);
      } else {
        EXPECT_EQ(tema, 1);
        EXPECT_LE(quedan, 20);
        // Clean up for the next round.
        temas->Locate("CODIGO", tk::Variant(codigo), {});
        Eliminar_Preguntas_Del_Tema();
        temas->Delete();
      }
    }
    // The other topics' questions are all there.
    EXPECT_EQ(static_cast<int32_t>(banco_.Filas("Preguntas", {"CODIGO"}).size()), otras);
  }
  Comprobar_Tablas();
}

}  // namespace
}  // namespace marvolen
