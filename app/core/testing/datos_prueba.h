#pragma once
// TDatosPrueba: the program's data module over the tables of a fresh program
// folder while it lives (FormDatos points at it; the folder and FormDatos
// are put back afterwards), with shortcuts for what the configuration and
// password tests write: the Clave row and fields of the Config row.

#include <string>
#include <string_view>

#include "app/core/modulo_datos.h"
#include "app/core/testing/modulo_abierto.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/variant.h"

namespace marvolen::test {

class TDatosPrueba {
 public:
  TDatosPrueba();
  ~TDatosPrueba();
  TDatosPrueba(const TDatosPrueba&) = delete;
  TDatosPrueba& operator=(const TDatosPrueba&) = delete;

  TFormDatos& Datos() { return modulo_.Datos(); }
  // The program folder (ending in "/").
  const std::string& Carpeta() const { return folder_.Path(); }

  // Stores CLAVE := the scrambled form of the password (the row appended
  // when missing).
  void GuardarClave(std::string_view clave);
  // CLAVE as stored ("" for none).
  std::string ClaveGuardada();
  // Writes one field of the Config row (appended when missing); a null
  // value clears it.
  void EscribirConfig(const std::string& campo, const tk::Variant& valor);
  // The field's text ("<null>" for a null field, "<sin fila>" without a row).
  std::string LeerConfig(const std::string& campo);

 private:
  platform::test::TTempFolder folder_;
  TModuloAbierto modulo_;
};

}  // namespace marvolen::test
