#pragma once
// TBancoPrueba: the sample question bank in the tables of a fresh program
// folder (its pictures in "Imagenes"), the data module over it with the
// questions page's tables open (Abrir_Tablas), and the error handler
// writing its log in the folder, while it lives. Shortcuts read the table
// files back as texts and move the topics' table.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/core/testing/datos_prueba.h"

namespace marvolen::test {

class TBancoPrueba {
 public:
  // Without the sample bank: empty tables.
  explicit TBancoPrueba(bool conMuestra = true);
  ~TBancoPrueba();
  TBancoPrueba(const TBancoPrueba&) = delete;
  TBancoPrueba& operator=(const TBancoPrueba&) = delete;

  TFormDatos& Datos() { return datos_.Datos(); }
  // The program folder (ending in "/").
  const std::string& Carpeta() const { return datos_.Carpeta(); }
  const TBancoMuestra& Banco() const { return banco_; }
  const TBancoCargado& Cargado() const { return cargado_; }
  TManejadorDePrueba& Manejador() { return manejador_; }

  // The rows of a table file ("Temas", "Preguntas", ...) in physical order,
  // each as the named fields' texts joined by "|".
  std::vector<std::string> Filas(const std::string& tabla, const std::vector<std::string>& campos);
  // How many rows of the table have the field's text equal to valor.
  int32_t Contar(const std::string& tabla, const std::string& campo, const std::string& valor);
  // The number of error records in the handler's log.
  int32_t Errores_Registrados() const;
  // TblTemas on the topic of that name (fails the test when missing).
  void Ir_A_Tema(const std::string& tema);
  // The sample bank's questions of a topic.
  int32_t Preguntas_De(const std::string& tema) const;

 private:
  TDatosPrueba datos_;
  TManejadorDePrueba manejador_;
  TBancoMuestra banco_;
  TBancoCargado cargado_;
};

}  // namespace marvolen::test
