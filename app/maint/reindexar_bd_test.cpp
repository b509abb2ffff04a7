// The table maintenance routines over a real data folder: every "*.dat"
// whatever its letter case and whatever its name, damaged indexes rebuilt,
// deleted rows' space given back, the empty folder's message, and the first
// failure stopping the loop with the table's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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
#include "platform/file_io.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/progress_bar.h"

namespace marvolen {
namespace {

namespace fs = std::filesystem;

class ReindexarBdTest : public ::testing::Test {
 protected:
  ReindexarBdTest() : manejador_(datos_.Carpeta()) {}

  std::string Datos(const std::string& nombre) const {
    return Unir_Camino(Carpeta_Datos(), nombre);
  }

  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_;
  test::TAvisosGrabados avisos_;
};

TEST_F(ReindexarBdTest, RepairTakesEveryDatFileWhateverItsCaseOrName) {
  test::CrearTablaNumerada("copia 2", 300);
  test::CrearTablaNumerada("Mayus", 300);
  FormDatos->Cerrar_Base_Datos();
  fs::rename(Datos("copia 2.DAT"), Datos("copia 2.dat"));
  fs::rename(Datos("Mayus.DAT"), Datos("MAYUS.Dat"));
  test::Estropear_Fichero(Datos("copia 2.IDX"));
  test::Estropear_Fichero(Datos("Mayus.IDX"));

  tk::TProgressBar barra(nullptr);
  EXPECT_TRUE(Reparar_Tablas(*FormDatos->DbVudidor, Datos("*.dat"), &barra));
  EXPECT_EQ(avisos_.Textos(), std::vector<std::string>{});
  // The fourteen tables of the program and the two others.
  EXPECT_EQ(barra.Max(), 16);
  EXPECT_EQ(barra.Position(), 16);
  EXPECT_EQ(test::FilasTabla("copia 2"), 300);
  EXPECT_EQ(test::FilasTabla("Mayus"), 300);
}

TEST_F(ReindexarBdTest, CompactGivesBackTheSpaceOfDeletedRows) {
  test::CrearTablaNumerada("Grande", 2000);
  {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetDatabaseName("Vudidor");
    tabla.SetTableName("Grande");
    tabla.Open();
    tabla.First();
    while (tabla.RecordCount() > 100) tabla.Delete();
    tabla.Close();
  }
  FormDatos->Cerrar_Base_Datos();
  const auto antes = fs::file_size(Datos("Grande.DAT"));
  EXPECT_TRUE(Compactar_Tablas(*FormDatos->DbVudidor, Datos("*.dat"), nullptr, false));
  EXPECT_EQ(avisos_.Count(), 0);
  EXPECT_LT(fs::file_size(Datos("Grande.DAT")), antes / 4);
  EXPECT_EQ(test::FilasTabla("Grande"), 100);
}

TEST_F(ReindexarBdTest, AFolderWithoutTablesSaysSoWithTheMask) {
  const std::string vacia = datos_.Carpeta() + "vacia";
  ASSERT_TRUE(platform::CreateDiskFolder(vacia));
  // A folder named like a table is no table.
  ASSERT_TRUE(platform::CreateDiskFolder(vacia + "/falsa.dat"));
  for (bool reparar : {true, false}) {
    test::TAvisosGrabados avisos;
    const std::string mascara = vacia + "/*.dat";
    const bool hecho = reparar ? Reparar_Tablas(*FormDatos->DbVudidor, mascara)
                               : Compactar_Tablas(*FormDatos->DbVudidor, mascara);
    EXPECT_FALSE(hecho);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    EXPECT_EQ(avisos.Textos()[0],
              "No existen ficheros asociados con la máscara\r\"" + mascara + "\"");
  }
}

TEST_F(ReindexarBdTest, TheFirstFailureStopsTheLoopWithTheTableName) {
  // Another component holds Preguntas open: the exclusive operation is
  // refused there. Tables sorted before it are done, the ones after are
  // left as they were.
  for (bool reparar : {true, false}) {
    SCOPED_TRACE(reparar ? "repair" : "compact");
    FormDatos->Cerrar_Base_Datos();
    ordo::TOrdoTable otra(nullptr);
    otra.SetDatabaseName(Carpeta_Datos());
    otra.SetTableName("Preguntas.DAT");
    otra.Open();
    const test::TFolderSnapshot antes = test::SnapshotFolder(Carpeta_Datos());
    test::TAvisosGrabados avisos;
    const bool hecho = reparar ? Reparar_Tablas(*FormDatos->DbVudidor, Datos("*.dat"))
                               : Compactar_Tablas(*FormDatos->DbVudidor, Datos("*.dat"));
    otra.Close();
    EXPECT_FALSE(hecho);
    ASSERT_EQ(avisos.Count(), 1);
    const std::string esperado =
        std::string(reparar ? "Error al reparar el fichero " : "Error al compactar el fichero ") +
        "\"Preguntas\"";
    EXPECT_NE(avisos.Textos()[0].find(esperado), std::string::npos) << avisos.Textos()[0];
    const test::TFolderSnapshot despues = test::SnapshotFolder(Carpeta_Datos());
    for (const char* later : {"Puente", "Resumen", "Temas"})
      for (const char* ext : {".DAT", ".IDX"}) {
        const std::string f = std::string(later) + ext;
        if (antes.count(f)) {
          EXPECT_EQ(antes.at(f), despues.at(f)) << f;
        }
      }
    if (!reparar) {
      // The optimise rewrites every table it reaches.
      for (const char* earlier : {"Auxiliar.DAT", "Niveles.DAT", "Pies.DAT"})
        EXPECT_NE(antes.at(earlier), despues.at(earlier)) << earlier;
    }
  }
}

}  // namespace
}  // namespace marvolen
