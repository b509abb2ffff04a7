#include "app/main/arranque.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <string>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/flujo_clave.h"
#include "app/core/form_acerca_de.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/maint/estructura_bd.h"
#include "app/main/principal.h"
#include "engine/dataset/ordo_session.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/form.h"

namespace marvolen {

namespace {

void Avisar(const TOpcionesArranque& opciones, std::string_view momento) {
  if (opciones.Observador) opciones.Observador(momento);
}

// Tells the observer of the main window's first paint.
class TPrimeraPintura : public QObject {
 public:
  explicit TPrimeraPintura(std::function<void()> aviso) : aviso_(std::move(aviso)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && aviso_) {
      auto aviso = std::move(aviso_);
      aviso_ = nullptr;
      watched->removeEventFilter(this);
      aviso();
    }
    return false;
  }

 private:
  std::function<void()> aviso_;
};

// A failure of the guard other than another copy: the program runs, and the
// log says why it is not guarded.
void Registrar_Fallo_Guardia(const tSharedMem& guardia) {
  TErrorRegistrado error;
  error.Tipo = kErrorSistema;
  error.Codigo = guardia.CodigoFallo();
  error.Mensaje_Usuario = "No se puede asegurar una sola copia del programa.";
  error.Mensaje_Error = guardia.Fallo();
  Excepcion.Grabar_Error(error);
}

}  // namespace

int32_t Programa_Principal(const TOpcionesArranque& opciones) {
  tk::TApplication* app = tk::Application();
  // 1. The guard, released last (it outlives everything below).
  tSharedMem guardia(opciones.Guardia);
  Instancia_Unica = &guardia;
  struct TSoltarGuardia {
    ~TSoltarGuardia() { Instancia_Unica = nullptr; }
  } soltarGuardia;
  // 3. Another copy runs: it comes forward and this one ends.
  if (guardia.AlreadyRunning) {
    guardia.ShowOtherInstance();
    Avisar(opciones, "otra_copia");
    return 0;
  }
  if (!guardia.Fallo().empty()) Registrar_Fallo_Guardia(guardia);

  // The session list lives inside the guard: its end stops the engine.
  ordo::TDatasetComponentsScope componentes;
  std::unique_ptr<TFormDatos> datos;
  QPointer<TFormPrincipal> principal;
  QPointer<tk::TForm> bienvenida;
  TPrimeraPintura pintura([&opciones] { Avisar(opciones, "principal_pintada"); });
  struct TLiberar {
    QPointer<TFormPrincipal>& principal;
    QPointer<tk::TForm>& bienvenida;
    std::unique_ptr<TFormDatos>& datos;
    ~TLiberar() {
      // The main window first, then the welcome window when the first show
      // did not free it, then the data module (its tables close).
      delete principal.data();
      delete bienvenida.data();
      datos.reset();
    }
  } liberar{principal, bienvenida, datos};

  try {
    // 4.
    app->SetTitle(QStringLiteral("Marvolen"));
    app->SetHelpFile(QString());
    // 5. The main window is the application's main form.
    FormPrincipal = tk::CreateForm<TFormPrincipal>(nullptr);
    principal = FormPrincipal;
    app->SetMainForm(FormPrincipal);
    FormPrincipal->installEventFilter(&pintura);
    guardia.OnShow = [&opciones, &principal] {
      Avisar(opciones, "mostrar");
      if (principal) principal->Traer_Al_Frente();
    };
    FormPrincipal->AlPresentar = [&opciones] { Avisar(opciones, "presentada"); };
    Avisar(opciones, "principal_creada");
    // 6. The data module: the engine starts, the tables are checked.
    SetActualizarEstructura(
        [](const std::string& carpeta) { UpgradeDatabaseStructure(carpeta, true, true); });
    datos = std::make_unique<TFormDatos>(nullptr);
    FormDatos = datos.get();
    FormDatos->DataModuleCreate();
    // 7. The welcome window while the configuration is read.
    // Its show reads the configuration: a failure is shown by the error
    // handler and ends the run (the password is never skipped for it).
    bienvenida = tk::CreateForm<TFormAcercaDe>(nullptr);
    FormPrincipal->Bienvenida = bienvenida;
    bienvenida->Show();
    bienvenida->Repaint();
    if (!Configuracion_Leida()) return 1;
    // 8. The access password: a refusal ends the run before the loop.
    if (!Pedir_Clave_Inicio()) return 0;
    // 9.
    if (bienvenida) bienvenida->Repaint();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), "");
    return 1;
  }
  // 10. The message loop, until the main window has closed.
  app->Run();
  Avisar(opciones, "bucle_terminado");
  return 0;
}

}  // namespace marvolen
