/*
 * Prepares a program folder with open tables for tests, and reads results back from the table
 * files instead of the open datasets. The sample has to be loaded before the tables are opened.
 */
#include "app/bank/testing/banco_prueba.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/comun.h"
#include "app/core/testing/describir_tabla.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"

namespace marvolen::test {

// The handler needs the folder, so datos_ must stay declared before manejador_.
TBancoPrueba::TBancoPrueba(bool conMuestra) : manejador_(datos_.Carpeta()) {
  const std::string imagenes = datos_.Carpeta() + "Imagenes";
  ::mkdir(imagenes.c_str(), 0700);
  if (conMuestra) {
    banco_ = LeerBancoMuestra(FicheroBancoMuestra());
    cargado_ = CargarBanco(datos_.Datos(), banco_, imagenes);
  }
  datos_.Datos().Abrir_Tablas();
}

TBancoPrueba::~TBancoPrueba() {
  // Closes the database before the members, and the folder's owner among them, are destroyed.
  datos_.Datos().Cerrar_Base_Datos();
}

std::vector<std::string> TBancoPrueba::Filas(const std::string& tabla,
                                             const std::vector<std::string>& campos) {
  return FilasTabla(Carpeta_Datos() + "/" + tabla + ".DAT", campos);
}

int32_t TBancoPrueba::Contar(const std::string& tabla, const std::string& campo,
                             const std::string& valor) {
  int32_t n = 0;
  // With one field a row is just its text, so the match is exact and case-sensitive.
  for (const std::string& fila : Filas(tabla, {campo}))
    if (fila == valor) ++n;
  return n;
}

int32_t TBancoPrueba::Errores_Registrados() const {
  const std::string log = manejador_.Contenido();
  int32_t n = 0;
  for (size_t at = log.find("***** "); at != std::string::npos; at = log.find("***** ", at + 1))
    ++n;
  return n;
}

void TBancoPrueba::Ir_A_Tema(const std::string& tema) {
  // A failure leaves only this function; the calling test continues.
  ASSERT_TRUE(datos_.Datos().TblTemas->Locate("TEMA", tk::Variant(tema), {}))
      << "no topic " << tema;
}

// Counts in the loaded sample, unaffected by later table changes.
int32_t TBancoPrueba::Preguntas_De(const std::string& tema) const {
  int32_t n = 0;
  for (const TPreguntaMuestra& p : banco_.Preguntas)
    if (p.Tema == tema) ++n;
  return n;
}

}  // namespace marvolen::test
