#pragma once
// TFormTemas: the topics page of the main window (embedded, without border,
// filling its page). A title panel with the topic counter, a toolbar (the
// topics' navigator, Añadir, Editar, Eliminar and, while the listings are
// installed, Imprimir) and the read-only topic grid; a double click on the
// grid edits. Every add, edit and delete goes through TFormEdTemas; the
// counter is written when the page shows and after every dialog.

#include <QString>

#include "app/bank/banco_comun.h"
#include "toolkit/ui/form.h"

namespace tk {
class TAction;
class TDBGrid;
class TDBNavigator;
class TPanel;
class TPopupMenu;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kPrefijoTemas = " Temas (";

class TFormTemas : public tk::TForm {
 public:
  explicit TFormTemas(QWidget* owner);
  ~TFormTemas() override;

  tk::TPanel* PnlCaption;
  tk::TPanel* ToolBar1;
  tk::TDBNavigator* NavTemas;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* BtnEditar;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* SbImprimir;
  tk::TDBGrid* GridTemas;
  tk::TPopupMenu* PmGrid;
  tk::TPopupMenu* PmImprimir;

  tk::TAction* AccionAnadir;
  tk::TAction* AccionEditar;
  tk::TAction* AccionEliminar;
  tk::TAction* AccionImprime;

  void FormShow(tk::TObject* sender);
  void AccionAnadirExecute(tk::TObject* sender);
  void AccionEditarExecute(tk::TObject* sender);
  void AccionEliminarExecute(tk::TObject* sender);
  void AccionImprimeExecute(tk::TObject* sender);
  // " Temas (n registros)" on the title panel.
  void Escribir_Contador();

 private:
  // Opens the dialog in a mode (0 add, 1 edit, 2 delete) unless the table
  // is empty for an edit or delete, then rewrites the counter.
  void Abrir(uint8_t modo);
};

extern TFormTemas* FormTemas;

// What an edit or delete on an empty topic table says (both topic windows).
const TTextosVacia& Vacia_Temas();

}  // namespace marvolen
