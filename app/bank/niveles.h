#pragma once
// TFormNiveles: the levels window, modal, opened by the main window's levels
// action and by the level button of the question dialog. Its caption is the
// level counter; a toolbar (navigator, Añadir, Editar, Eliminar, Cerrar)
// and the read-only level grid (one column per field; a double click
// edits). Every add, edit and delete goes through TFormEdNiveles. Esc and
// Cerrar close it.

#include <QString>

#include "app/bank/banco_comun.h"
#include "app/core/form_base.h"

namespace tk {
class TAction;
class TDBGrid;
class TDBNavigator;
class TPanel;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kPrefijoNiveles = "Niveles (";

class TFormNiveles : public tFormBase {
 public:
  explicit TFormNiveles(QWidget* owner);

  tk::TPanel* ToolBar1;
  tk::TDBNavigator* NavNiveles;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* BtnEditar;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* BtnSalir;
  tk::TDBGrid* GridNiveles;

  tk::TAction* AccionAnadir;
  tk::TAction* AccionEditar;
  tk::TAction* AccionEliminar;
  tk::TAction* AccionSalir;

  void FormShow(tk::TObject* sender);
  void AccionAnadirExecute(tk::TObject* sender);
  void AccionEditarExecute(tk::TObject* sender);
  void AccionEliminarExecute(tk::TObject* sender);
  void FormKeyPress(tk::TObject* sender, QChar& key);
  void AccionSalirExecute(tk::TObject* sender);
  // "Niveles (n registros)" as the window's caption.
  void Escribir_Contador();

 private:
  // Opens the dialog in a mode (0 add, 1 edit, 2 delete) unless the table
  // is empty for an edit or delete, then rewrites the counter.
  void Abrir(uint8_t modo);
};

const TTextosVacia& Vacia_Niveles();

}  // namespace marvolen
