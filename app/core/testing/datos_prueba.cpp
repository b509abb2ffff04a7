/*
 * Helpers with which tests set and read single values of the key and configuration tables. Each
 * opens its table, works on the current row and closes it again.
 */
#include "app/core/testing/datos_prueba.h"

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

// Members are initialised in declaration order, so the class must declare folder_ before modulo_,
// which takes its path.
TDatosPrueba::TDatosPrueba() : modulo_(folder_.Path()) {}

TDatosPrueba::~TDatosPrueba() = default;

void TDatosPrueba::GuardarClave(std::string_view clave) {
  tk::TDataSet& tabla = *Datos().TblClave;
  tabla.Open();
  tabla.Edit();
  tabla.FieldByName("CLAVE")->SetAsString(Codificar_Clave(clave));
  tabla.Post();
  tabla.Close();
}

std::string TDatosPrueba::ClaveGuardada() {
  tk::TDataSet& tabla = *Datos().TblClave;
  tabla.Open();
  // Returns the value as stored, still encoded by GuardarClave.
  const std::string clave = tabla.IsEmpty() ? "" : tabla.FieldByName("CLAVE")->AsString();
  tabla.Close();
  return clave;
}

void TDatosPrueba::EscribirConfig(const std::string& campo, const tk::Variant& valor) {
  tk::TDataSet& tabla = *Datos().TblConfig;
  tabla.Open();
  tabla.Edit();
  if (valor.IsNull())
    tabla.FieldByName(campo)->Clear();
  else
    tabla.FieldByName(campo)->SetValue(valor);
  tabla.Post();
  tabla.Close();
}

std::string TDatosPrueba::LeerConfig(const std::string& campo) {
  tk::TDataSet& tabla = *Datos().TblConfig;
  tabla.Open();
  std::string texto;
  // The two markers keep a missing row and a null field distinct from an empty string.
  if (tabla.IsEmpty())
    texto = "<sin fila>";
  else if (tabla.FieldByName(campo)->IsNull())
    texto = "<null>";
  else
    texto = tabla.FieldByName(campo)->AsString();
  tabla.Close();
  return texto;
}

}  // namespace marvolen::test
