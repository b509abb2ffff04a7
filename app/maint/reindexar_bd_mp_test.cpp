// The maintenance window beside another process that holds Preguntas open:
// the repair stops there with the file's name, the tables before it are
// repaired, the ones after it are left byte for byte as they were, no success
// is reported, and the tables are reopened all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/reindexar_bd.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/tablas_prueba.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/child_process.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

TEST(ReindexarBdProcesos, ARepairStopsAtTheTableAnotherProcessHolds) {
  platform::test::TChildProcess otro;  // forked before the test makes anything
  test::TDatosPrueba datos;
  test::TManejadorDePrueba manejador(datos.Carpeta());
  const auto ruta = [](const std::string& f) { return Unir_Camino(Carpeta_Datos(), f); };
  // "Anexo" sorts before Preguntas and "Zona" after it; both indexes damaged.
  test::CrearTablaNumerada("Anexo", 300);
  test::CrearTablaNumerada("Zona", 300);
  FormDatos->Cerrar_Base_Datos();
  test::Estropear_Fichero(ruta("Anexo.IDX"));
  test::Estropear_Fichero(ruta("Zona.IDX"));
  ASSERT_EQ(otro.Call("open " + ruta("Preguntas.DAT") + " shared").rfind("ok", 0), 0u);
  const test::TFolderSnapshot antes = test::SnapshotFolder(Carpeta_Datos());

  test::TAvisosGrabados avisos({true});
  tk::test::OnNextModal([](QWidget* w) {
    tk::test::ClickOn(tk::test::FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar")));
  });
  Reparar_Bases_Datos();
  const std::vector<std::string> textos = avisos.Textos();
  ASSERT_EQ(textos.size(), 2u);
  EXPECT_EQ(textos[0], "¿Desea comenzar la reparación de los datos ahora?");
  EXPECT_NE(textos[1].find("Error al reparar el fichero \"Preguntas\""), std::string::npos)
      << textos[1];
  // No success message; the log has the error.
  EXPECT_NE(manejador.Contenido().find("Error al reparar el fichero \"Preguntas\""),
            std::string::npos);

  const test::TFolderSnapshot despues = test::SnapshotFolder(Carpeta_Datos());
  for (const char* f : {"Puente.DAT", "Resumen.DAT", "Temas.DAT", "Zona.DAT", "Zona.IDX"})
    EXPECT_EQ(antes.at(f), despues.at(f)) << f;
  EXPECT_EQ(test::FilasTabla("Anexo"), 300);
  EXPECT_ANY_THROW(test::FilasTabla("Zona"));
  // Reopened although the repair failed (the other process only shares).
  EXPECT_TRUE(FormDatos->TblTemas->Active());
  EXPECT_TRUE(FormDatos->TblPreguntas->Active());
  EXPECT_EQ(otro.Call("ping"), "ok");
}

}  // namespace
}  // namespace marvolen
