// preparar_muestra PROGRAM_FOLDER: stages a program folder with the sample
// question bank: its "Datos" gets the program's fourteen tables, new, filled
// with the bank through the data module's components, and its "Imagenes" the
// bank's pictures. A "Datos" that already holds tables is left alone (the
// staging never overwrites a bank). Used by scripts/run --muestra.
#include <exception>
#include <iostream>
#include <string>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/core/util_sistema.h"
#include "engine/dataset/ordo_session.h"
#include "platform/file_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: preparar_muestra CARPETA_DEL_PROGRAMA\n";
    return 2;
  }
  try {
    const std::string carpeta = marvolen::Unir_Camino(argv[1], "");
    marvolen::Fijar_Carpeta_Programa(carpeta);
    const std::string datos = marvolen::Carpeta_Datos();
    if (!marvolen::Tablas_Presentes(datos).empty()) {
      std::cout << "preparar_muestra: " << datos << " ya tiene tablas; no se cambia.\n";
      return 0;
    }
    ordo::TDatasetComponentsScope scope;
    marvolen::TFormDatos modulo(nullptr);
    modulo.DataModuleCreate();
    const marvolen::test::TBancoMuestra banco =
        marvolen::test::LeerBancoMuestra(marvolen::test::FicheroBancoMuestra());
    marvolen::test::CargarBanco(modulo, banco, marvolen::Unir_Camino(carpeta, "Imagenes"));
    modulo.Cerrar_Base_Datos();
    std::cout << "preparar_muestra: " << banco.Preguntas.size() << " preguntas en " << datos
              << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "preparar_muestra: " << error.what() << "\n";
    return 1;
  }
}
