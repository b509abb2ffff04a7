#pragma once
// The printing of the current exam, shared by the generation page and the
// manual selection window: the exam's printout in the preview window, then
// the question "¿Desea imprimir las respuestas?" and, on "Sí", the answer
// sheet in a second preview. An exam without rows prints nothing and says
// "No hay datos para imprimir".
//
// Both printouts read TblExamen in its current order; each run of a report
// walks it to its end, so the caller's position in it is not kept.

namespace marvolen {

inline constexpr const char* kTextoSinDatosImprimir = "No hay datos para imprimir";
inline constexpr const char* kTituloRespuestas = "Respuestas";
inline constexpr const char* kTextoImprimirRespuestas = "¿Desea imprimir las respuestas?";

// TblExamen open: its printout, then the answer sheet when asked for.
void Imprimir_Examen_Y_Respuestas();

// What the generation page's "Imprimir Examen" does: TblExamen opened and
// put in print order (index "Orden_Indice"), printed, and closed again
// unless it was open already. A table that cannot be opened is shown by the
// error handler.
void Imprimir_Examen_Generado();

}  // namespace marvolen
