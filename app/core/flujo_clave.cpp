#include "app/core/flujo_clave.h"

#include <utility>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/form_password.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/form.h"

namespace marvolen {

namespace {

TGanchosClave& Ganchos() {
  static TGanchosClave ganchos;
  return ganchos;
}

bool EnPresentacion() {
  const auto& gancho = Ganchos().En_Presentacion;
  return gancho ? gancho() : true;
}

void MostrarPresentacion() {
  if (const auto& gancho = Ganchos().Mostrar_Presentacion) gancho();
  Modo_Actual = kModoPresentacion;
}

void Minimizar() {
  if (const auto& gancho = Ganchos().Minimizar) {
    gancho();
  } else if (tk::TApplication* app = tk::Application()) {
    app->Minimize();
  }
}

// The prompt's answer: the OK result only comes with the right password.
bool Preguntar() {
  const auto& gancho = Ganchos().Preguntar;
  const tk::TModalResult resultado = gancho ? gancho() : Mostrar_Password();
  return resultado == tk::mrOk && Clave_Aceptada;
}

// Pidiendo_Clave while the prompt is up, on every path.
class TPidiendo {
 public:
  TPidiendo() : antes_(std::exchange(Pidiendo_Clave, true)) {}
  ~TPidiendo() { Pidiendo_Clave = antes_; }
  TPidiendo(const TPidiendo&) = delete;
  TPidiendo& operator=(const TPidiendo&) = delete;

 private:
  bool antes_;
};

}  // namespace

TGanchosClave SetGanchosClave(TGanchosClave ganchos) {
  return std::exchange(Ganchos(), std::move(ganchos));
}

bool Pedir_Clave_Inicio() {
  // A failed read must not let the program in without the password.
  if (!Configuracion_Leida()) Leer_Configuracion();
  if (!Config_CLAVE_HABILITADA) return true;
  return Preguntar();
}

void Activar_Ventana_Principal() {
  if (Ya_Activada) return;
  Pedir_Clave();
  Ya_Activada = true;
}

void Marcar_Minimizado() {
  Minimizado = true;
}

void Pedir_Clave() {
  if (!Config_CLAVE_HABILITADA) {
    // Nothing to ask: the window simply comes back as it was.
    Minimizado = false;
    return;
  }
  if (!Minimizado || Pidiendo_Clave) return;
  // The data stays hidden behind the presentation page while the password
  // is asked.
  if (!EnPresentacion()) MostrarPresentacion();
  if (Pedir_Clave_Restaurar()) Minimizado = false;
}

bool Pedir_Clave_Restaurar() {
  TPidiendo pidiendo;
  if (Preguntar()) return true;
  Minimizar();
  return false;
}

bool Clave_Antes_De_Configuracion() {
  if (!Config_CLAVE_HABILITADA) return true;
  return Preguntar();
}

void Instalar_Flujo_Clave() {
  tk::TApplication* app = tk::Application();
  if (!app) return;
  app->OnMinimize = [](tk::TObject*) { Marcar_Minimizado(); };
  app->OnRestore = [](tk::TObject*) { Pedir_Clave(); };
}

}  // namespace marvolen
