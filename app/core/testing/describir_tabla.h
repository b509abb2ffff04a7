#pragma once
// Test support: what a table file holds, read back through a table component
// (its fields, indexes and header items) in a short text form that tests
// compare with their own literal tables, and its rows as texts.
//
// Fields: "NAME Tn" joined by "|", T one letter per type (S string with its
// size, I integer, A auto-increment, M memo, D date, L boolean, ? other) and
// "!" for a required field: "TEMA S40|CODIGO A". Indexes: "Name=FIELDS"
// plus " ci" when case-insensitive and " u" when unique, joined by "|".

#include <cstdint>
#include <string>
#include <vector>

namespace marvolen::test {

struct TDescripcionTabla {
  std::string Campos;
  std::string Indices;
  uint16_t Version = 0;
  bool Cifrada = false;
  std::string Clave;
  uint16_t Idioma = 0;
  uint16_t Orden = 0;
  uint16_t Bloque = 0;
  int32_t Autoinc = 0;
  std::string Descripcion;
};

// The table at that full path; the session must hold its password.
TDescripcionTabla DescribirTabla(const std::string& ruta);

// Every row of the table in physical order, each as its fields' texts
// (memos whole) joined by "|" in the order of the names given.
std::vector<std::string> FilasTabla(const std::string& ruta, const std::vector<std::string>& campos);

}  // namespace marvolen::test
