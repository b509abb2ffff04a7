#pragma once
// The test kit's bank builder: fills a data module's tables with a question
// bank through its table components (the way the program's windows write
// them), so tests and the folder-staging tool start from real table files.
//
// Topics and levels get their auto-increment CODIGO from the tables; each
// question takes the codes and names of its topic and level, and its picture
// is copied into the pictures folder, whose path becomes CAMINO (at most 60
// characters: a longer folder is refused before anything is written).

#include <cstdint>
#include <map>
#include <string>

#include "app/core/testing/banco_muestra.h"

namespace marvolen {
class TFormDatos;
}

namespace marvolen::test {

struct TBancoCargado {
  std::map<std::string, int32_t> Temas;    // name -> CODIGO
  std::map<std::string, int32_t> Niveles;  // name -> CODIGO
};

// The data module's database must reach the tables (DataModuleCreate ran);
// the tables it uses are opened and closed again. carpetaImagenes without a
// final "/".
TBancoCargado CargarBanco(TFormDatos& datos, const TBancoMuestra& banco,
                          const std::string& carpetaImagenes);

}  // namespace marvolen::test
