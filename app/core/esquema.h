#pragma once
// The program's tables as data: for each of its fourteen table files the
// fields (in their stored order, with type, size and whether a value is
// required), the indexes and the user major version the program expects.
// The data module declares its persistent fields from these lists, the
// first start creates the files from them and the structure upgrade checks
// and migrates older files against them.
//
// Invariants: every file is named "<Table>.DAT", one spelling per table;
// string sizes are in characters (1..250), other types have size 0; index
// fields name fields of their table; no table has a primary index.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/field_type.h"
#include "toolkit/data/index_defs.h"

namespace marvolen {

struct TCampoEsquema {
  std::string Nombre;
  tk::TFieldType Tipo = tk::ftUnknown;
  int32_t Tamano = 0;
  bool Requerido = false;
};

struct TIndiceEsquema {
  std::string Nombre;
  std::string Campos;  // field names separated by ";"
  tk::TIndexOptions Opciones;
};

struct TTablaEsquema {
  std::string Tabla;    // "Preguntas"
  std::string Fichero;  // "Preguntas.DAT"
  std::vector<TCampoEsquema> Campos;
  std::vector<TIndiceEsquema> Indices;
  // The user major version of a current file (new files get it too).
  uint16_t Version = 1;
  // Checked (and migrated) by the structure upgrade; the page headers and
  // footers are not.
  bool Comprobada = true;
};

// The fourteen tables, in the order the data module declares them.
const std::vector<TTablaEsquema>& Esquema_Tablas();
// The table of that name ("Preguntas", "Preguntas.DAT", any letter case);
// nullptr for another name.
const TTablaEsquema* Buscar_Tabla_Esquema(std::string_view nombre);
// Raises std::invalid_argument for a name that is not one of the tables.
const TTablaEsquema& Tabla_Esquema(std::string_view nombre);

// The table password of the program's files.
inline constexpr const char* kClaveTablas = "vom27";

// The language of new tables: Spanish (modern sort), so that text indexes
// and comparisons order topics and levels as a Spanish reader expects
// ("Álgebra" beside "Algoritmos", "ñ" after "n"). The engine's language 0
// orders by byte value and would put every accented capital after "Z".
// Tables keep the language they were created with when upgraded.
inline constexpr uint16_t kIdiomaTablas = 0x0C0A;

}  // namespace marvolen
