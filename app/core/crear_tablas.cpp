#include "app/core/crear_tablas.h"

#include "app/core/comun.h"
#include "app/core/esquema.h"
#include "app/core/util_sistema.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_restructure.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "toolkit/data/text_utils.h"

namespace marvolen {

namespace {

// Blocks of the tables' memo files, as the engine makes them by default.
constexpr uint16_t kBloqueBlob = 512;

void Borrar_Tabla(const std::string& carpeta, const TTablaEsquema& esquema) noexcept {
  try {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetTableName(Unir_Camino(carpeta, esquema.Fichero));
    tabla.DeleteTable();
  } catch (...) {
    // The caller reports the failure that made it clean up.
  }
}

// A table named by its path opens in a temporary database of its folder,
// which the session keeps connected after the table closes. Creating the
// tables is a one-off: the folder is let go once they exist, so nothing of
// the data folder stays open beside the program's own database.
void Soltar_Base_Temporal(const std::string& carpeta) noexcept {
  try {
    ordo::TOrdoSession& sesion = ordo::DefaultSession();
    ordo::TOrdoDatabase* base =
        sesion.FindDatabase(tk::ExtractFilePath(Unir_Camino(carpeta, "x.DAT")));
    if (base == nullptr || !base->IsTemporary() || base->GetReferenceCount() != 0) return;
    base->SetKeepConnection(false);
    sesion.CloseDatabase(base);
  } catch (...) {
    // Closing an unused connection has nothing to write; a failure leaves
    // it connected as the session would have.
  }
}

}  // namespace

std::vector<std::string> Tablas_Presentes(const std::string& carpeta) {
  std::vector<std::string> ficheros;
  platform::GetDiskFileNames(ficheros, Unir_Camino(carpeta, "*.DAT"), true);
  std::vector<std::string> presentes;
  for (const TTablaEsquema& esquema : Esquema_Tablas())
    for (const std::string& fichero : ficheros)
      if (platform::SameFileName(fichero, esquema.Fichero)) {
        presentes.push_back(esquema.Tabla);
        break;
      }
  return presentes;
}

void Crear_Tabla(const std::string& carpeta, const TTablaEsquema& esquema) {
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetTableName(Unir_Camino(carpeta, esquema.Fichero));
  for (const TCampoEsquema& campo : esquema.Campos)
    tabla.FieldDefs().Add(campo.Nombre, campo.Tipo, campo.Tamano, campo.Requerido);
  for (const TIndiceEsquema& indice : esquema.Indices)
    tabla.IndexDefs().Add(indice.Nombre, indice.Campos, indice.Opciones);
  tabla.CreateTable();
  try {
    // The new table takes the schema's version and the tables' password.
    tabla.RestructureFieldDefs().Update();
    tabla.RestructureIndexDefs().Update();
    tabla.AlterTable(/*languageID=*/kIdiomaTablas, /*sortID=*/0, esquema.Version, /*userMinorVersion=*/0,
                     /*encrypted=*/true, Clave_Tablas(), /*description=*/"", kBloqueBlob,
                     /*lastAutoIncValue=*/0, /*noBackup=*/true);
  } catch (...) {
    Borrar_Tabla(carpeta, esquema);
    throw;
  }
}

bool Crear_Tablas_Iniciales(const std::string& carpeta) {
  if (!Tablas_Presentes(carpeta).empty()) return false;
  if (platform::GetDiskFileAttributes(carpeta) == -1) platform::CreateDiskFolder(carpeta);
  std::vector<const TTablaEsquema*> creadas;
  try {
    for (const TTablaEsquema& esquema : Esquema_Tablas()) {
      Crear_Tabla(carpeta, esquema);
      creadas.push_back(&esquema);
    }
  } catch (...) {
    for (const TTablaEsquema* esquema : creadas) Borrar_Tabla(carpeta, *esquema);
    Soltar_Base_Temporal(carpeta);
    throw;
  }
  Soltar_Base_Temporal(carpeta);
  return true;
}

}  // namespace marvolen
