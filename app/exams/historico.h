#pragma once
// The exam history: saved exams kept under a key (description, date), one
// NumExamen row per saved exam (TblNumExamen) and its questions as
// HistoExamen rows carrying the same DESCRIPCION and FECHA (TblHistoExamen).
//
//  - Texto_Filtro_Historico is the filter text that selects a saved exam's
//    rows: Descripcion = '<description>' and Fecha = '<yyyy-mm-dd>', quotes
//    inside the description doubled. Every filter on the history runs with
//    foNoPartialCompare, so a description ending in "*" matches itself only
//    and a deletion never reaches another saved exam's rows.
//  - Examen_a_Historico copies the current exam (TblExamen, in its current
//    order) under the key of the current TblNumExamen row, NUMERO counting
//    from 1. A saved exam keeps the exam's own header and footer (ENCABEZADO,
//    PIE, M_ENCABEZADO, M_PIE) unless a header or footer was chosen for it
//    (TSelloHistorico). Historico_a_Examen copies the filtered history back
//    into TablaExamen (CODIGO := NUMERO, the header and footer included).
//  - Every change of the history (a new save, a rename, an overwrite, a
//    deletion) runs in one transaction of the data directory, committed at
//    the end and rolled back on any failure: the history holds the old saved
//    exam or the new one, never part of either, also when the program dies
//    in the middle of the commit. A failure goes to the caller after the
//    rollback, with the two history tables read again.
//  - A key another saved exam already has is refused before anything is
//    written (Existe_Historico).
//
// The routines work on the data module's components (FormDatos); their
// callers open TblNumExamen, TblHistoExamen and TblExamen (or TablaExamen).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "toolkit/data/date_time.h"

namespace marvolen {

inline constexpr const char* kTituloGuardarExamen = "Guardar Examen";
inline constexpr const char* kTextoGuardado = "El examen se ha guardado con éxito";
inline constexpr const char* kTextoSinDatos = "No hay datos para guardar";
inline constexpr const char* kTextoClaveRepetida =
    "Ya existe un examen guardado con esa descripción y fecha.";
inline constexpr const char* kTextoSustituir =
    "¿Desea sustituir el examen guardado por el examen actual?";

// A saved exam's key.
struct TClaveHistorico {
  std::string Descripcion;  // UTF-8
  tk::TDateTime Fecha = 0;

  bool operator==(const TClaveHistorico& otra) const = default;
};

// A header or footer entry chosen for a saved exam: its CODIGO and its text.
struct TTextoElegido {
  int32_t Codigo = 0;
  std::string Texto;
};

// What a save stamps on the saved exam's rows in place of the exam's own
// header and footer (nothing chosen: the exam's own).
struct TSelloHistorico {
  std::optional<TTextoElegido> Encabezado;
  std::optional<TTextoElegido> Pie;
};

// ---- Filter -------------------------------------------------------------------
std::string Texto_Filtro_Historico(const TClaveHistorico& clave);
// The key of the current TblNumExamen row (an empty key on an empty table).
TClaveHistorico Clave_Actual();
// TblHistoExamen filtered on the key (its index is not changed).
void Filtrar_Clave(const TClaveHistorico& clave);
// TblHistoExamen filtered on the current saved exam.
void Filtrar_Historico();

// ---- Copies -------------------------------------------------------------------
// The filtered history rows appended to TablaExamen (which must be open).
void Historico_a_Examen();
// The rows of TblExamen appended to the history under the current
// TblNumExamen row's key.
void Examen_a_Historico(const TSelloHistorico& sello = {});

// ---- Changes ------------------------------------------------------------------
// Runs the work in one transaction of the data directory: committed at the
// end, rolled back (and the history tables read again) on any failure,
// which then goes to the caller. The recover window's after-scroll loading
// is held off while it runs.
void En_Transaccion(const std::function<void()>& trabajo);
// Whether a saved exam other than the one under `propia` has that key
// (through a cursor of its own over NumExamen).
bool Existe_Historico(const TClaveHistorico& clave,
                      const std::optional<TClaveHistorico>& propia = std::nullopt);
// The history rows under the key deleted one by one (TblHistoExamen left
// filtered on it, in physical order).
void Borrar_Filas_Historico(const TClaveHistorico& clave);

// The NumExamen row being inserted posted and the current exam saved under
// it, in one transaction.
void Guardar_Historico_Nuevo(const TSelloHistorico& sello);
// The NumExamen row being edited posted under its new key and the old key's
// rows carried to it, content unchanged, in one transaction.
void Renombrar_Historico(const TClaveHistorico& anterior);
// The current saved exam's rows replaced by the current exam, in one
// transaction.
void Sustituir_Historico(const TSelloHistorico& sello);
// The current saved exam's rows and its NumExamen row deleted, in one
// transaction.
void Eliminar_Historico();

// TblExamen opened in print order when it is closed; false, after "No hay
// datos para guardar" (caption "Atención"), when it holds no question.
bool Examen_Con_Datos();

// ---- Header and footer --------------------------------------------------------
// Asks "¿Desea seleccionar un Encabezado para este Examen?" and the footer's
// question; on Sí shows the list, whose choice (closed with a choice) is
// stamped on the saved exam.
TSelloHistorico Preguntar_Sello();

}  // namespace marvolen
