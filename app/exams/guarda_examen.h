#pragma once
// TFormGuardaExamen: the saved-exams window ("Marvolen (n registros)"),
// modal, opened by the main window's and the generation page's "Guardar
// Examen". A toolbar (navigator over the saved exams, Añadir, Editar,
// Eliminar, Cerrar, Guardar) over the read-only grid of NumExamen. Añadir
// saves the current exam under a new key, Editar (and a double click)
// renames the selected saved exam, Eliminar deletes it, all through
// TFormEdGuardaExamen; Guardar overwrites the selected saved exam with the
// current exam after "¿Desea sustituir el examen guardado por el examen
// actual?" and the header and footer questions. Editar, Guardar and
// Eliminar on an empty history say so instead. Esc and Cerrar close it.
//
// It opens TblNumExamen when it is closed, and TblHistoExamen only for the
// time of a change.

#include <QString>

#include "app/bank/banco_comun.h"
#include "app/core/form_base.h"
#include "toolkit/data/component.h"

namespace tk {
class TDBGrid;
class TDBNavigator;
class TPanel;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kPrefijoGuardaExamen = "Marvolen (";

class TFormGuardaExamen : public tFormBase {
 public:
  explicit TFormGuardaExamen(QWidget* owner);

  tk::TPanel* ToolBar1;
  tk::TDBNavigator* DBNavigator1;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* BtnEditar;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* BtnCerrar;
  tk::TSpeedButton* BtnGuardar;
  tk::TDBGrid* DBGrid1;

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormKeyPress(tk::TObject* sender, QChar& key);
  void BtnAnadirClick(tk::TObject* sender);
  void BtnEditarClick(tk::TObject* sender);
  void BtnEliminarClick(tk::TObject* sender);
  void BtnCerrarClick(tk::TObject* sender);
  void BtnGuardarClick(tk::TObject* sender);
  void Escribir_Contador();

 private:
  // The dialog in a mode, with the history table open for it.
  void Abrir(uint8_t modo);
};

// A flat toolbar button over an action of its own ("Accion" + its name).
tk::TSpeedButton* Boton_Accion(QWidget* barra, const char* nombre, const QString& caption,
                               const QString& pista, int32_t left, int32_t ancho,
                               tk::TNotifyEvent alPulsar);

// What Editar, Guardar and Eliminar say on an empty history.
const TTextosVacia& Vacia_Historico();

// The window shown modally and freed (the main window's action).
void Mostrar_Guarda_Examen();

// The current exam saved over the current saved exam after the header and
// footer questions, in one transaction; "No hay datos para guardar" for an
// empty exam; a failure shown with "Error al EDITAR registro.". True when
// it was saved (the success message shown).
bool Guardar_Sobre_Actual();

}  // namespace marvolen
