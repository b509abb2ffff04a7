#pragma once
// Test support of the program's foundations for tests, child processes and
// benchmarks that work on a program folder of their own:
//  - TModuloAbierto: the program's data module over a program folder while
//    it lives. The folder is set, the dataset components start (one scope
//    at a time: nothing else may hold one meanwhile), the module is created
//    (its tables made at the first start) and becomes the program's
//    FormDatos. At the end its database closes, the module and the
//    components go, and FormDatos and the program folder are put back.
//  - TAplicacionSinPantalla: the window toolkit's application for a run
//    without a screen of its own (the benchmarks): Qt's offscreen platform
//    unless QT_QPA_PLATFORM names another.

#include <memory>
#include <string>

#include "app/core/modulo_datos.h"
#include "engine/dataset/ordo_session.h"
#include "toolkit/ui/application.h"

namespace marvolen::test {

class TModuloAbierto {
 public:
  explicit TModuloAbierto(const std::string& carpeta);
  ~TModuloAbierto();
  TModuloAbierto(const TModuloAbierto&) = delete;
  TModuloAbierto& operator=(const TModuloAbierto&) = delete;

  TFormDatos& Datos() { return *datos_; }

 private:
  TFormDatos* anterior_;
  ordo::TDatasetComponentsScope componentes_;
  std::unique_ptr<TFormDatos> datos_;
};

class TAplicacionSinPantalla {
 public:
  TAplicacionSinPantalla(int& argc, char** argv);
  TAplicacionSinPantalla(const TAplicacionSinPantalla&) = delete;
  TAplicacionSinPantalla& operator=(const TAplicacionSinPantalla&) = delete;

 private:
  // Qt's platform chosen before the application starts.
  static int& Sin_Pantalla(int& argc);

  tk::TApplication aplicacion_;
};

}  // namespace marvolen::test
