#pragma once
// The first start: a data folder that holds none of the program's fourteen
// table files gets all of them, new and empty, made from the schema (fields
// in order, indexes, user major version, the tables' password), so the
// program starts on an empty bank. A folder that holds some of them gets
// nothing: opening the missing one then fails with the engine's error naming
// it, so a lost file is never hidden behind a new empty one.

#include <cstdint>
#include <string>
#include <vector>

namespace marvolen {

struct TTablaEsquema;

// The schema's tables whose ".DAT" file is in the folder (letter case
// ignored), by table name.
std::vector<std::string> Tablas_Presentes(const std::string& carpeta);

// Creates the table's three files in the folder from the description, at
// its user major version, encrypted with the tables' password. Raises the
// engine's error (an existing table included); nothing is left behind.
void Crear_Tabla(const std::string& carpeta, const TTablaEsquema& esquema);

// When the folder holds none of the tables: makes the folder when it is
// missing and creates every table; true then. A failure deletes the tables
// this call made and raises. False when any table was already there.
bool Crear_Tablas_Iniciales(const std::string& carpeta);

}  // namespace marvolen
