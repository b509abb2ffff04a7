/*
 * Derives old table layouts from today's schema and writes them to disk with sample rows, for
 * tests that upgrade them. EsquemaAntiguo trims the current description, CrearTablaAntigua turns
 * such a description into a file, and CrearCarpetaAntigua does both for four tables in a folder.
 * Instantanea and Diferencias then tell which files changed between two moments.
 */
#include "app/maint/testing/tablas_antiguas.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/util_sistema.h"
#include "engine/dataset/ordo_restructure.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

namespace {

// Keeps the first campos fields of the current schema and replaces its indexes and version. This
// works only while the old fields stay at the front of today's list in their old order. Asking for
// more fields than exist raises, because resize would otherwise add blank ones.
TTablaEsquema Recortar(const std::string& tabla, uint16_t version, size_t campos,
                       std::vector<TIndiceEsquema> indices) {
  TTablaEsquema esquema = Tabla_Esquema(tabla);
  if (campos > esquema.Campos.size()) throw std::invalid_argument("campos");
  esquema.Campos.resize(campos);
  esquema.Indices = std::move(indices);
  esquema.Version = version;
  return esquema;
}

const TIndiceEsquema kTemaNivel{"Orden_Tema_Nivel", "TEMA;NIVEL",
                                tk::TIndexOptions{tk::ixCaseInsensitive}};

}  // namespace

TTablaEsquema EsquemaAntiguo(const std::string& tabla, uint16_t version) {
  if (tabla == "Preguntas" && (version == 1 || version == 2 || version == 3)) {
    // The old "Orden_Tema" lay on TEMA; ORDEN came with version 2 and
    // CODTEMA with 3 (the schema lists CODTEMA without ORDEN).
    TTablaEsquema esquema =
        Recortar(tabla, version, 8,
                 {kTemaNivel, {"Orden_Tema", "TEMA", tk::TIndexOptions{tk::ixCaseInsensitive}}});
    // The later fields are appended in the order they arrived, so version 1 has 8 fields, version
    // 2 has 9 and version 3 has 10.
    if (version >= 2) esquema.Campos.push_back({"ORDEN", tk::ftInteger});
    if (version >= 3) esquema.Campos.push_back({"CODTEMA", tk::ftInteger});
    return esquema;
  }
  if (tabla == "Examen" && version >= 1 && version <= 5) {
    // Indexed by version, giving the number of leading fields: version 4 keeps 12. The entry for
    // version 0 only fills the place, since the condition above starts at 1.
    const size_t campos[] = {0, 7, 10, 11, 12, 14};
    return Recortar(tabla, version, campos[version], {});
  }
  if (tabla == "Puente" && version == 1) {
    TTablaEsquema esquema = Recortar(tabla, version, 7, {});
    esquema.Campos.push_back({"ORDEN", tk::ftInteger});
    return esquema;
  }
  if (tabla == "HistoExamen" && version >= 2 && version <= 7) {
    // Same scheme, but the condition starts at version 2, so the first two entries are not read;
    // version 2 keeps 9 fields.
    const size_t campos[] = {0, 0, 9, 12, 13, 14, 15, 17};
    return Recortar(tabla, version, campos[version], {});
  }
  throw std::invalid_argument("No hubo " + tabla + " en la versión " + std::to_string(version));
}

std::vector<std::string> NombresCampos(const TTablaEsquema& esquema) {
  std::vector<std::string> nombres;
  for (const TCampoEsquema& campo : esquema.Campos) nombres.push_back(campo.Nombre);
  return nombres;
}

void CrearTablaAntigua(const std::string& carpeta, const TTablaEsquema& esquema, int32_t filas) {
  const std::string ruta = Unir_Camino(carpeta, esquema.Fichero);
  {
    // This object lives in its own block, so it is gone before a second one opens the same file to
    // add rows.
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetTableName(ruta);
    for (const TCampoEsquema& campo : esquema.Campos)
      tabla.FieldDefs().Add(campo.Nombre, campo.Tipo, campo.Tamano, campo.Requerido);
    for (const TIndiceEsquema& indice : esquema.Indices)
      tabla.IndexDefs().Add(indice.Nombre, indice.Campos, indice.Opciones);
    tabla.CreateTable();
    tabla.RestructureFieldDefs().Update();
    tabla.RestructureIndexDefs().Update();
    // The user version, password and old header items are passed here, after CreateTable has made
    // the table from its field and index definitions.
    tabla.AlterTable(0, 0, esquema.Version, 0, true, Clave_Tablas(), kDescripcionAntigua,
                     kBloqueAntiguo, kAutoincAntiguo, true);
  }
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetTableName(ruta);
  tabla.Open();
  for (int32_t i = 0; i < filas; ++i) {
    tabla.Append();
    for (const TCampoEsquema& campo : esquema.Campos) {
      tk::TField* field = tabla.FieldByName(campo.Nombre);
      const std::string n = std::to_string(i);
      switch (campo.Tipo) {
        case tk::ftString:
          field->SetAsString(("Ñandú " + campo.Nombre + " " + n).substr(0, campo.Tamano));
          break;
        // Rows 0, 1 and 2 get -11, 26 and 63, so a negative number is among the values.
        case tk::ftInteger: field->SetAsInteger(i * 37 - 11); break;
        case tk::ftMemo:
          field->SetAsString("¿Línea " + n + " de " + campo.Nombre + "?\nSegunda línea\n\n«fin»");
          break;
        case tk::ftDate: field->SetAsDateTime(36000.0 + i); break;
        case tk::ftBoolean: field->SetAsBoolean(i % 2 == 0); break;
        default: break;  // auto-increment: the table numbers the row
      }
    }
    tabla.Post();
  }
  tabla.Close();
}

void CrearCarpetaAntigua(const std::string& carpeta, int32_t filas) {
  // The current tables are made only when the folder has none; a folder holding some of them is
  // not completed.
  if (Tablas_Presentes(carpeta).empty()) Crear_Tablas_Iniciales(carpeta);
  const std::pair<const char*, uint16_t> antiguas[] = {
      {"Preguntas", 1}, {"Examen", 4}, {"Puente", 1}, {"HistoExamen", 2}};
  for (const auto& [tabla, version] : antiguas) {
    const TTablaEsquema esquema = EsquemaAntiguo(tabla, version);
    ordo::TOrdoTable actual(nullptr);
    actual.SetTableName(Unir_Camino(carpeta, esquema.Fichero));
    // The current table has to go first, because the old one is created under the same file name.
    if (actual.Exists()) actual.DeleteTable();
    CrearTablaAntigua(carpeta, esquema, filas);
  }
}

TInstantanea Instantanea(const std::string& carpeta) {
  TInstantanea instantanea;
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, Unir_Camino(carpeta, "*"));
  for (const auto& entry : entries) {
    // Subfolders and their contents are skipped; only plain files directly in the folder are read.
    if (entry.Kind != platform::TDiskEntryKind::File) continue;
    std::ifstream in(Unir_Camino(carpeta, entry.Name), std::ios::binary);
    instantanea[entry.Name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return instantanea;
}

// Names from a come first, changed or missing in b, followed by those found only in b. With x and
// y in a, and a changed y and a new z in b, the result is x, y, z. An empty result means equal
// snapshots.
std::vector<std::string> Diferencias(const TInstantanea& a, const TInstantanea& b) {
  std::vector<std::string> nombres;
  for (const auto& [nombre, bytes] : a) {
    const auto at = b.find(nombre);
    if (at == b.end() || at->second != bytes) nombres.push_back(nombre);
  }
  for (const auto& entry : b)
    if (a.find(entry.first) == a.end()) nombres.push_back(entry.first);
  return nombres;
}

}  // namespace marvolen::test
