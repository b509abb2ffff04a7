// When the access password is asked: at start-up, on the main window's
// first activation, on each restore after a minimise and before the
// configuration window, with the password enabled and disabled. The main
// window and the prompt are stood in for by the flow's hooks, which record
// what the flow did.
#include "app/core/flujo_clave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/testing/datos_prueba.h"

namespace marvolen {
namespace {

class FlujoClaveTest : public ::testing::Test {
 protected:
  FlujoClaveTest() {
    anteriores_ = SetGanchosClave({
        .En_Presentacion = [this] { return pagina_ == 0; },
        .Mostrar_Presentacion =
            [this] {
              pagina_ = 0;
              sucesos_.push_back("presentacion");
            },
        .Minimizar =
            [this] {
              sucesos_.push_back("minimizar");
              Marcar_Minimizado();  // as the window's state change does
            },
        .Preguntar =
            [this] {
              sucesos_.push_back("pregunta");
              if (DuranteLaPregunta) DuranteLaPregunta();
              const bool bien = !respuestas_.empty() && respuestas_.front();
              if (!respuestas_.empty()) respuestas_.erase(respuestas_.begin());
              Clave_Aceptada = bien;
              return bien ? tk::mrOk : tk::mrCancel;
            },
    });
    Clave_Guardada.clear();
    Clave_Aceptada = Minimizado = Pidiendo_Clave = Ya_Activada = false;
    Modo_Actual = kModoPreguntas;
    pagina_ = 2;
  }
  ~FlujoClaveTest() override {
    SetGanchosClave(anteriores_);
    Config_CLAVE_HABILITADA = false;
    Modo_Actual = kModoPresentacion;
    Minimizado = Pidiendo_Clave = Ya_Activada = false;
  }

  // The answers the prompt gives, in order (true: the right password).
  void Respuestas(std::vector<bool> respuestas) { respuestas_ = std::move(respuestas); }
  std::string Sucesos() {
    std::string texto;
    for (const std::string& s : sucesos_) texto += (texto.empty() ? "" : " ") + s;
    sucesos_.clear();
    return texto;
  }
  // A minimise and the restore after it, as the application raises them.
  void MinimizarYRestaurar() {
    Marcar_Minimizado();
    Pedir_Clave();
  }

  std::function<void()> DuranteLaPregunta;
  int32_t pagina_ = 0;
  std::vector<bool> respuestas_;
  std::vector<std::string> sucesos_;
  TGanchosClave anteriores_;
};

TEST_F(FlujoClaveTest, RestoreWithThePasswordEnabled) {
  Config_CLAVE_HABILITADA = true;
  // Clave_Guardada stays empty, as in every run without a password change:
  // the prompt comes all the same.
  Respuestas({true});
  MinimizarYRestaurar();
  EXPECT_EQ(Sucesos(), "presentacion pregunta");
  EXPECT_EQ(Modo_Actual, kModoPresentacion);
  EXPECT_FALSE(Minimizado);
  EXPECT_FALSE(Pidiendo_Clave);

  // Cancel minimises again; the next restore asks again, from the
  // presentation page (no page switch then).
  Respuestas({false, true});
  MinimizarYRestaurar();
  EXPECT_EQ(Sucesos(), "pregunta minimizar");
  EXPECT_TRUE(Minimizado);
  Pedir_Clave();
  EXPECT_EQ(Sucesos(), "pregunta");
  EXPECT_FALSE(Minimizado);

  // A restore that follows no minimise asks nothing.
  Pedir_Clave();
  EXPECT_EQ(Sucesos(), "");
}

TEST_F(FlujoClaveTest, RestoreWithThePasswordDisabledAsksNothingAndSwitchesNoPage) {
  Config_CLAVE_HABILITADA = false;
  for (int32_t vez = 0; vez < 2; ++vez) {
    MinimizarYRestaurar();
    EXPECT_EQ(Sucesos(), "");
    EXPECT_FALSE(Minimizado);
    EXPECT_EQ(pagina_, 2);
    EXPECT_EQ(Modo_Actual, kModoPreguntas);
  }
  // Enabled later in the run: the next minimise and restore ask.
  Config_CLAVE_HABILITADA = true;
  Respuestas({true});
  MinimizarYRestaurar();
  EXPECT_EQ(Sucesos(), "presentacion pregunta");
}

TEST_F(FlujoClaveTest, ARestoreWhileThePromptIsUpAsksNoSecondTime) {
  Config_CLAVE_HABILITADA = true;
  DuranteLaPregunta = [this] {
    DuranteLaPregunta = nullptr;
    EXPECT_TRUE(Pidiendo_Clave);
    Marcar_Minimizado();
    Pedir_Clave();  // the window minimised and restored behind the prompt
  };
  Respuestas({true});
  MinimizarYRestaurar();
  EXPECT_EQ(Sucesos(), "presentacion pregunta");
  EXPECT_FALSE(Pidiendo_Clave);
  EXPECT_FALSE(Minimizado);
}

TEST_F(FlujoClaveTest, FirstActivationAsksOnlyAfterAMinimise) {
  Config_CLAVE_HABILITADA = true;
  Activar_Ventana_Principal();
  EXPECT_TRUE(Ya_Activada);
  EXPECT_EQ(Sucesos(), "");
  // Later activations do nothing, even minimised.
  Marcar_Minimizado();
  Activar_Ventana_Principal();
  EXPECT_EQ(Sucesos(), "");

  // Minimised before the first activation: it is the restore prompt.
  Ya_Activada = false;
  Respuestas({true});
  Activar_Ventana_Principal();
  EXPECT_EQ(Sucesos(), "presentacion pregunta");
  EXPECT_FALSE(Minimizado);
}

TEST_F(FlujoClaveTest, TheConfigurationWindowOpensOnlyAfterTheRightPassword) {
  struct Caso {
    const char* Nombre;
    bool Habilitada;
    std::vector<bool> Respuestas;
    bool Abre;
    const char* Sucesos;
  } casos[] = {
      {"disabled", false, {}, true, ""},
      {"enabled, right", true, {true}, true, "pregunta"},
      {"enabled, cancelled", true, {false}, false, "pregunta"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    Config_CLAVE_HABILITADA = caso.Habilitada;
    Respuestas(caso.Respuestas);
    EXPECT_EQ(Clave_Antes_De_Configuracion(), caso.Abre);
    EXPECT_EQ(Sucesos(), caso.Sucesos);
    EXPECT_EQ(pagina_, 2);  // the page stays
  }
}

TEST_F(FlujoClaveTest, AnOKResultWithoutTheRightPasswordIsNoAnswer) {
  Config_CLAVE_HABILITADA = true;
  SetGanchosClave({.Preguntar = [] {
    Clave_Aceptada = false;
    return tk::mrOk;
  }});
  EXPECT_FALSE(Clave_Antes_De_Configuracion());
}

// Start-up reads the configuration row of a real data folder.
class FlujoClaveInicioTest : public FlujoClaveTest {
 protected:
  void Habilitar(bool habilitada) {
    datos_.EscribirConfig("CLAVE_HABILITADA", tk::Variant(habilitada));
  }

  test::TDatosPrueba datos_;
};

TEST_F(FlujoClaveInicioTest, StartUpAsksOnlyWhenEnabledAndCancelEnds) {
  struct Caso {
    const char* Nombre;
    bool Habilitada;
    std::vector<bool> Respuestas;
    bool Sigue;
    const char* Sucesos;
  } casos[] = {
      {"disabled", false, {}, true, ""},
      {"enabled, right", true, {true}, true, "pregunta"},
      {"enabled, cancelled", true, {false}, false, "pregunta"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    Habilitar(caso.Habilitada);
    Leer_Configuracion();  // the welcome window's show
    Respuestas(caso.Respuestas);
    EXPECT_EQ(Pedir_Clave_Inicio(), caso.Sigue);
    EXPECT_EQ(Sucesos(), caso.Sucesos);
  }
}

}  // namespace
}  // namespace marvolen
