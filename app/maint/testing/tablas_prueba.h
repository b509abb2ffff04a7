#pragma once
// Small tables for the maintenance and backup tests: numbered rows in a
// table of the data module's database, their count, and an index file
// damaged in its middle (the engine then refuses to read through it until a
// repair rebuilds it).

#include <cstdint>
#include <string>

namespace marvolen::test {

// Creates the table (CODIGO integer primary key, TEXTO string) in the
// database "Vudidor" and appends filas rows "fila 1", "fila 2", ...
void CrearTablaNumerada(const std::string& nombre, int32_t filas);
// The rows of a table of "Vudidor" (opened and closed again).
int32_t FilasTabla(const std::string& nombre);
// Overwrites 512 bytes in the middle of the file.
void Estropear_Fichero(const std::string& ruta);

}  // namespace marvolen::test
