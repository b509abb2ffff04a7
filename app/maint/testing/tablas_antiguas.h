#pragma once
// Test support of the structure upgrade: tables as older releases of the
// program left them (fewer fields, the old indexes, an older user version,
// header items other than a new table's) filled with rows, and a folder of
// the program's tables with the four migrated ones at their oldest versions.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/core/esquema.h"

namespace marvolen::test {

// The header items every old table gets, so a migration that loses one shows.
inline constexpr uint16_t kBloqueAntiguo = 1024;
inline constexpr int32_t kAutoincAntiguo = 500;
inline constexpr const char* kDescripcionAntigua = "Tabla de 1999";

// A table of the schema as it was at that user version: the fields it had
// then (in their order) and the indexes it was made with. Raises for a
// table and version no release had.
TTablaEsquema EsquemaAntiguo(const std::string& tabla, uint16_t version);

// Creates the table in the folder from the description at its version,
// encrypted with the tables' password, with the old header items, and
// appends filas rows of made-up values (accents and line breaks included).
void CrearTablaAntigua(const std::string& carpeta, const TTablaEsquema& esquema, int32_t filas);

// The folder's current tables (made when missing) with Preguntas at 1,
// Examen at 4, Puente at 1 and HistoExamen at 2, filas rows each.
void CrearCarpetaAntigua(const std::string& carpeta, int32_t filas);

// The names of the fields of a description.
std::vector<std::string> NombresCampos(const TTablaEsquema& esquema);

// The files directly in a folder with their bytes, and the names of the files
// that differ between two such snapshots (missing on either side included),
// so a failure names files instead of printing their bytes.
using TInstantanea = std::map<std::string, std::string>;
TInstantanea Instantanea(const std::string& carpeta);
std::vector<std::string> Diferencias(const TInstantanea& a, const TInstantanea& b);

}  // namespace marvolen::test
