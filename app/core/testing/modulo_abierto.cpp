#include "app/core/testing/modulo_abierto.h"

#include <QByteArray>
#include <QtGlobal>

#include "app/core/comun.h"

namespace marvolen::test {

TModuloAbierto::TModuloAbierto(const std::string& carpeta) : anterior_(FormDatos) {
  Fijar_Carpeta_Programa(carpeta);
  datos_ = std::make_unique<TFormDatos>(nullptr);
  datos_->DataModuleCreate();
  FormDatos = datos_.get();
}

TModuloAbierto::~TModuloAbierto() {
  // A table whose write-out fails at the close is the test's to report:
  // the end of the module only lets everything go.
  try {
    datos_->Cerrar_Base_Datos();
  } catch (...) {
  }
  datos_.reset();
  FormDatos = anterior_;
  Fijar_Carpeta_Programa("");
}

TAplicacionSinPantalla::TAplicacionSinPantalla(int& argc, char** argv)
    : aplicacion_(Sin_Pantalla(argc), argv) {}

int& TAplicacionSinPantalla::Sin_Pantalla(int& argc) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return argc;
}

}  // namespace marvolen::test
