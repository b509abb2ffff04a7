#pragma once
// The routines behind an automatic exam: the count of available questions
// per topic (Auxiliar), the proposal rows (Resumen), and the draw of each
// proposal row's questions into the current exam (Examen) through its pool
// (Puente) and the numbers drawn (Numeros).
//
//  - Only Rellenar_Auxiliar_Nivel writes NIVEL and CODNIVEL into Auxiliar:
//    a count over all levels never carries a level label.
//  - A proposal row takes PREGUNTAS distinct questions of its topic (at its
//    level when NIVEL is not empty). Its pool is copied into Puente in the
//    filtered questions' order with ORDEN 1, 2, ...; each number x is an
//    integer draw below N plus 1, drawn again while already taken, and is
//    appended to Numeros; each drawn pool row goes into Examen with
//    CODIGO = its ORDEN, NUMPREGUNTA = the bank question's CODIGO and a
//    random INDICE in 1 .. 2,000,000 (the printed order). Numeros and Puente
//    keep the last proposal row's data.
//  - The draws come from the process-wide generator (platform/random.h): a
//    seed gives the same exam every time.
//  - Before anything is drawn every row's pool is counted; a row asking for
//    more questions than its pool holds stops the generation with nothing
//    drawn. A row asking for none draws nothing. An exam is never left
//    half-made: a failure empties Examen again before it goes to the caller.
//
// The tables are the data module's components (FormDatos): TablaTemas,
// TablaPreguntas and TablaNiveles (the bank), TblAux, TblResumen and
// TablaResumen, TblPuente, TblNumeros and TNumeros, TblExamen and
// TablaExamen. The callers open the bank's tables and TblAux (the page's
// Abrir_Tablas_Examen); the routines open and close the scratch tables.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marvolen {

// The draw in progress: N (the pool size), K (the questions wanted) and x.
extern int32_t Sorteo_Total;
extern int32_t Sorteo_Cantidad;
extern int32_t Sorteo_Numero;
// The level of the proposal row being edited (UTF-8), empty for all levels.
extern std::string Nivel_Seleccionado;

// INDICE values lie in 1 .. kMaximoIndice.
inline constexpr uint32_t kMaximoIndice = 2000000;
// The progress bar's step per proposal row (full after seven rows).
inline constexpr int32_t kPasoProgreso = 15;

inline constexpr const char* kTituloGenerar = "Generar examen";
inline constexpr const char* kTextoInsuficientes =
    "No hay preguntas suficientes para generar el examen:";
inline constexpr const char* kTextoErrorGenerar = "Error al generar el examen.";

// ---- Auxiliar and Resumen -----------------------------------------------------
// One Auxiliar row per topic of TablaTemas (from the first) with at least one
// question: TEMA, PREGUNTAS (the count) and CODTEMA. Leaves TablaPreguntas
// filtered on the last topic.
void Rellenar_Auxiliar();
// The same counting only the questions at the current level of TablaNiveles;
// the rows carry its NIVEL and CODNIVEL. Nothing when TablaNiveles is empty.
void Rellenar_Auxiliar_Nivel();
// Deletes every row of TblAux, from the first.
void Vaciar_Auxiliar();
// Deletes every row of TblResumen, from the first.
void Limpiar_Resumen();

// ---- The draw of one proposal row (the current row of TablaResumen) -----------
// Empties Numeros and Puente (the tables' empty operation; both closed).
void Vaciar_Numeros_Puente();
// The filter of a proposal row's pool: "CodTema = n" and, with a level,
// " and CodNivel = m".
std::string Filtro_Propuesta(int32_t codTema, bool conNivel, int32_t codNivel);
// Copies the row's pool into Puente.
void Llenar_Puente();
// Draws K distinct numbers in 1..N into Numeros (nothing when K <= 0). A pool
// smaller than K (the bank changed since the check) raises an error naming
// the row; it never loops.
void Sortear_Preguntas();
// Appends x to Numeros (TblNumeros, open).
void Anadir_Numero(int32_t x);
// Whether x is already in Numeros (read through TNumeros from its first row).
bool Numero_Repetido(int32_t x);
// Appends the pool rows named in Numeros to Examen.
void Pasar_a_Examen();
// A random INDICE: an integer draw below 2,000,000, plus 1.
int32_t Indice_Aleatorio();

// ---- The whole generation -----------------------------------------------------
// A proposal row whose pool holds fewer questions than it asks for.
struct TPropuestaCorta {
  std::string Tema;
  std::string Nivel;
  int32_t Pedidas = 0;
  int32_t Disponibles = 0;
};
// The message naming the short rows: kTextoInsuficientes, then one line
// "<TEMA> <NIVEL>: pedidas K, disponibles N" per row.
QString Texto_Propuestas_Cortas(const std::vector<TPropuestaCorta>& cortas);

// Closes TblExamen and TablaExamen and empties the Examen table.
void Vaciar_Tabla_Examen();

enum class TResultadoGeneracion : uint8_t {
  Generado,       // every row drawn into Examen
  SinPropuestas,  // Resumen holds no row: nothing done
  Insuficiente,   // some rows ask more than their pool holds: nothing drawn
};
struct TGeneracion {
  TResultadoGeneracion Resultado = TResultadoGeneracion::SinPropuestas;
  std::vector<TPropuestaCorta> Cortas;
};
// What the generation tells its window.
struct TAvisosGeneracion {
  // The checks passed: the draw begins.
  std::function<void()> Empezar;
  // The bar's position after each proposal row.
  std::function<void(int32_t posicion)> Progreso;
};
// Empties Examen, then checks every proposal row and draws them all in table
// order. A failure (after Examen was emptied) empties Examen again where it
// can and goes to the caller; Resumen is never written.
TGeneracion Generar_Examen(const TAvisosGeneracion& avisos);

}  // namespace marvolen
