#pragma once
// What the question bank's windows share: the edit mode a list window hands
// its dialog, the picture chosen in the question dialog, the counter
// captions and emptiness messages of the list windows, the question
// counter of the questions page, and the menu captions of the question
// listings the print buttons start.
//
// Picture names: see app/core/camino_imagen.h.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/camino_imagen.h"
#include "app/print/impri_listados.h"

namespace tk {
class TDataSet;
class TImage;
}  // namespace tk

namespace marvolen {

// ---- Edit mode ----------------------------------------------------------------
inline constexpr uint8_t kModoAnadir = 0;
inline constexpr uint8_t kModoEditar = 1;
inline constexpr uint8_t kModoEliminar = 2;
// Set by a list window before it opens its dialog; read by the dialog.
extern uint8_t Modo_Edicion;

// ---- The picture of the question being edited ---------------------------------
// The file name, and its folder in the stored form (with a final "/", or
// the "\" of a stored Windows folder).
extern QString Imagen_Nombre;
extern QString Imagen_Carpeta;

inline constexpr int32_t kLongitudImagen = 30;
inline constexpr int32_t kLongitudCamino = 60;
inline constexpr const char* kTituloImagen = "Imagen";
inline constexpr const char* kTextoImagenLarga =
    "El nombre o la carpeta de la imagen es demasiado largo para guardarlo.";

// Whether the names fit IMAGEN and CAMINO once written in the tables' code
// page (a character it cannot hold never fits).
bool Imagen_Cabe(const QString& nombre, const QString& carpeta);
// Loads the stored picture into the box. A missing, unreadable or
// undecodable file leaves the box empty with the file's name as its hint;
// returns whether the picture was loaded. Never raises.
bool Cargar_Imagen(tk::TImage* imagen, const QString& fichero);

// ---- List windows -------------------------------------------------------------
// "<prefix><n> registros)", " registro)" for exactly one.
QString Texto_Contador(const QString& prefijo, int32_t registros);
// The record count of a table, 0 while it is closed.
int32_t Registros(tk::TDataSet* tabla);

// What an edit or delete on an empty table says instead of opening a dialog.
struct TTextosVacia {
  QString Editar;    // caption for an edit
  QString Eliminar;  // caption for a delete
  QString Texto;
};
// Whether a dialog of that mode may open on the table; false after showing
// the emptiness message (kind error) for an edit or delete on an empty one.
bool Puede_Abrir(uint8_t modo, tk::TDataSet* tabla, const TTextosVacia& vacia);

// Sets Modo_Edicion, then makes the dialog (owned by the application),
// shows it modally and frees it; returns its modal result.
template <class TDialogo>
int32_t Mostrar_Dialogo(uint8_t modo) {
  Modo_Edicion = modo;
  std::unique_ptr<TDialogo> dialogo(new TDialogo(nullptr));
  dialogo->DoCreate();
  return static_cast<int32_t>(dialogo->ShowModal());
}

// The question counter of the questions page ("Pregunta: n/m"), written
// through the data module's label hook.
void Mostrar_Contador_Preguntas();

// ---- Renames -----------------------------------------------------------------
// Writes the new name into the copy every question keeps of it: NIVEL (or
// TEMA) := nombre in each question whose CODNIVEL (or CODTEMA) is codigo,
// through a cursor of its own; a question already holding the name is not
// written. The questions page's table is read again afterwards.
void Renombrar_En_Preguntas(const std::string& campoCodigo, int32_t codigo,
                            const std::string& campoNombre, const std::string& nombre);

// ---- Listings -----------------------------------------------------------------
// The six question listings (TListadoPreguntas, app/print) the print
// buttons offer, in menu order.
// Their menu captions.
QString Titulo_Listado(TListadoPreguntas listado);
// The topic the print buttons' one-topic listings print: TEMA of the
// current question (TblPreguntas), "" without one.
QString Tema_Pregunta_Actual();

}  // namespace marvolen
