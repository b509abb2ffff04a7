/*
 * Builds the list of table descriptions once and answers lookups on it. Each entry goes through
 * one helper that derives the file name from the table name, and the finished list sits in a
 * function-local static that is handed out as const. Lookup by name is a linear scan over that
 * list, in one form that returns null for an unknown name and one that raises. Table creation
 * walks the same list, so the order of entries, fields and indexes here is the order in which
 * tables are made and their definitions are added.
 */
#include "app/core/esquema.h"

#include <stdexcept>

#include "platform/file_names.h"

namespace marvolen {

namespace {

using tk::ftAutoInc;
using tk::ftBoolean;
using tk::ftDate;
using tk::ftInteger;
using tk::ftMemo;
using tk::ftString;

// Option for indexes on topic and level text: keys that differ in letter case alone count as
// equal. Indexes on integer codes pass an empty option set instead.
const tk::TIndexOptions kSinMayusculas{tk::ixCaseInsensitive};

// Deriving Fichero from nombre keeps the "<Table>.DAT" rule in one place: "Temas" gives
// "Temas.DAT". The two lists are taken by value and moved, so the braces at each call end up in
// the entry without another copy. A table is subject to the structure upgrade unless its call
// passes false at the end.
TTablaEsquema Tabla(const std::string& nombre, std::vector<TCampoEsquema> campos,
                    std::vector<TIndiceEsquema> indices, uint16_t version, bool comprobada = true) {
  TTablaEsquema tabla;
  tabla.Tabla = nombre;
  tabla.Fichero = nombre + ".DAT";
  tabla.Campos = std::move(campos);
  tabla.Indices = std::move(indices);
  tabla.Version = version;
  tabla.Comprobada = comprobada;
  return tabla;
}

// In the braces below, members left out keep their defaults: {"CODIGO", ftAutoInc} has size 0 and
// is not required. A string field has to state its size. The number that closes most calls is the
// user major version, which new files receive and the upgrade compares with, so a change to a
// table's fields or indexes has to be matched there.
std::vector<TTablaEsquema> Construir() {
  std::vector<TTablaEsquema> tablas;
  tablas.push_back(Tabla("Temas", {{"TEMA", ftString, 40}, {"CODIGO", ftAutoInc}},
                         {{"Codigo", "CODIGO", {}}}, 1));
  tablas.push_back(Tabla("Niveles", {{"NIVEL", ftString, 20}, {"CODIGO", ftAutoInc}},
                         {{"Codigo", "CODIGO", {}}}, 1));
  // ORDEN exists only in files that came through the upgrade from version 1.
  // "Orden_Tema" is on CODTEMA: the questions page ranges it on the topic's
  // integer CODIGO, and the topic deletion deletes through that range.
  tablas.push_back(Tabla("Preguntas",
                         {{"TEMA", ftString, 40},
                          {"NIVEL", ftString, 20},
                          {"PREGUNTA", ftMemo},
                          {"RESPUESTA", ftMemo},
                          {"CODNIVEL", ftInteger},
                          {"CODIGO", ftAutoInc},
                          {"IMAGEN", ftString, 30},
                          {"CAMINO", ftString, 60},
                          {"CODTEMA", ftInteger}},
                         {{"Orden_Tema_Nivel", "TEMA;NIVEL", kSinMayusculas},
                          {"Orden_Tema", "CODTEMA", {}},
                          {"Codigo", "CODIGO", {}}},
                         4));
  // With an empty index list, table creation adds no index definitions, and rows have no named
  // order to be read or ranged by.
  tablas.push_back(Tabla("Auxiliar",
                         {{"TEMA", ftString, 40},
                          {"PREGUNTAS", ftInteger},
                          {"NIVEL", ftString, 20},
                          {"CODNIVEL", ftInteger},
                          {"CODTEMA", ftInteger}},
                         {}, 1));
  // CODIGO is a plain integer here, unlike the autoincrement field of the same name in Preguntas:
  // the engine does not number these rows, so whoever writes a row supplies the value.
  tablas.push_back(Tabla("Resumen",
                         {{"TEMA", ftString, 40},
                          {"NIVEL", ftString, 20},
                          {"PREGUNTAS", ftInteger},
                          {"CODTEMA", ftInteger},
                          {"CODNIVEL", ftInteger},
                          {"CODIGO", ftInteger}},
                         {}, 1));
  // Here CODIGO is numbered by the engine, while the index goes by ORDEN, a plain integer that the
  // writer has to fill in.
  tablas.push_back(Tabla("Puente",
                         {{"NIVEL", ftString, 20},
                          {"PREGUNTA", ftMemo},
                          {"RESPUESTA", ftMemo},
                          {"TEMA", ftString, 40},
                          {"IMAGEN", ftString, 30},
                          {"CAMINO", ftString, 60},
                          {"CODNIVEL", ftInteger},
                          {"CODTEMA", ftInteger},
                          {"CODIGO", ftAutoInc},
                          {"ORDEN", ftInteger},
                          {"NUMPREGUNTA", ftInteger}},
                         {{"Orden", "ORDEN", {}}}, 2));
  tablas.push_back(Tabla("Numeros", {{"NUMERO", ftInteger}}, {}, 1));
  // ENCABEZADO and PIE are integers in this table, although the tables Encabezado and Pies have
  // memo fields of those names. The memo texts are in M_ENCABEZADO and M_PIE. HistoExamen follows
  // the same pattern.
  tablas.push_back(Tabla("Examen",
                         {{"TEMA", ftString, 40},
                          {"NIVEL", ftString, 20},
                          {"PREGUNTA", ftMemo},
                          {"RESPUESTA", ftMemo},
                          {"CODIGO", ftInteger},
                          {"IMAGEN", ftString, 30},
                          {"CAMINO", ftString, 60},
                          {"NUMPREGUNTA", ftInteger},
                          {"CODTEMA", ftInteger},
                          {"CODNIVEL", ftInteger},
                          {"ENCABEZADO", ftInteger},
                          {"PIE", ftInteger},
                          {"M_ENCABEZADO", ftMemo},
                          {"M_PIE", ftMemo},
                          {"INDICE", ftInteger}},
                         {{"Orden_Indice", "INDICE", {}}}, 6));
  // The size 0 of FECHA is written out because the required flag comes after it in the struct.
  // These are the two fields in the schema that must have a value, and together they form the
  // index key.
  tablas.push_back(Tabla("NumExamen",
                         {{"FECHA", ftDate, 0, true}, {"DESCRIPCION", ftString, 20, true}},
                         {{"Descripcion_Fecha", "DESCRIPCION;FECHA", {}}}, 1));
  // The DESCRIPCION;FECHA index has the same name and key fields as the one in NumExamen, so a
  // description and date taken from there can also locate rows here. DESCRIPCION has size 20 in
  // both tables; a shorter field on one side would break that match.
  tablas.push_back(Tabla("HistoExamen",
                         {{"FECHA", ftDate},
                          {"TEMA", ftString, 40},
                          {"NIVEL", ftString, 20},
                          {"PREGUNTA", ftMemo},
                          {"RESPUESTA", ftMemo},
                          {"DESCRIPCION", ftString, 20},
                          {"NUMERO", ftInteger},
                          {"IMAGEN", ftString, 30},
                          {"CAMINO", ftString, 60},
                          {"NUMPREGUNTA", ftInteger},
                          {"CODTEMA", ftInteger},
                          {"CODNIVEL", ftInteger},
                          {"ENCABEZADO", ftInteger},
                          {"CODIGO", ftInteger},
                          {"PIE", ftInteger},
                          {"M_ENCABEZADO", ftMemo},
                          {"M_PIE", ftMemo}},
                         {{"Orden_Tema_Nivel", "TEMA;NIVEL", kSinMayusculas},
                          {"Descripcion_Fecha", "DESCRIPCION;FECHA", {}}},
                         8));
  // The final false leaves this table, like Pies below, out of the structure upgrade.
  tablas.push_back(
      Tabla("Encabezado", {{"ENCABEZADO", ftMemo}, {"CODIGO", ftAutoInc}}, {}, 1, false));
  tablas.push_back(Tabla("Pies", {{"PIE", ftMemo}, {"CODIGO", ftAutoInc}}, {}, 1, false));
  // VERSION is an ordinary text field of the row and is unrelated to the table's user major
  // version, the 1 at the end of this call. CARPETA_BACKUP already has the largest string size the
  // schema allows, 250.
  tablas.push_back(Tabla("Config",
                         {{"F_BACKUP", ftDate},
                          {"VERSION", ftString, 5},
                          {"NOMBREFOTO", ftString, 40},
                          {"CAMINO", ftString, 120},
                          {"TITULAR", ftMemo},
                          {"NOMBRE_BACKUP", ftString, 40},
                          {"CARPETA_BACKUP", ftString, 250},
                          {"DIASBACKUP", ftInteger},
                          {"CLAVE_HABILITADA", ftBoolean}},
                         {}, 1));
  tablas.push_back(Tabla("Clave", {{"CLAVE", ftString, 12}}, {}, 1));
  return tablas;
}

}  // namespace

// The list is built on the first call and is not changed afterwards, so references and pointers to
// its entries stay valid while the program runs. Crear_Tablas_Iniciales relies on this when it
// keeps the addresses of the tables it has made.
const std::vector<TTablaEsquema>& Esquema_Tablas() {
  static const std::vector<TTablaEsquema> tablas = Construir();
  return tablas;
}

// Either spelling finds the entry: "preguntas" matches Tabla and "PREGUNTAS.DAT" matches Fichero.
// The pointer refers to the shared list and must not be deleted.
const TTablaEsquema* Buscar_Tabla_Esquema(std::string_view nombre) {
  for (const TTablaEsquema& tabla : Esquema_Tablas())
    if (platform::SameFileName(nombre, tabla.Tabla) || platform::SameFileName(nombre, tabla.Fichero))
      return &tabla;
  return nullptr;
}

// For callers whose name must exist: the null result becomes an exception that carries the name,
// so the returned reference needs no check.
const TTablaEsquema& Tabla_Esquema(std::string_view nombre) {
  const TTablaEsquema* tabla = Buscar_Tabla_Esquema(nombre);
  if (tabla == nullptr)
    throw std::invalid_argument("Tabla desconocida: " + std::string(nombre));
  return *tabla;
}

}  // namespace marvolen
