#pragma once
// TFormTitular ("Descripción - 4 Lineas máximo -"): the title-holder dialog.
// Its memo MemoTitular edits the TITULAR field of the configuration row
// directly (FormDatos->DsConfig): making the dialog opens TblConfig and puts
// the row into edit (a row another user holds in edit refuses it then, and
// the dialog is not made). BtnAceptar posts, hands the new text to
// EscribirTitular (the main window's LblTitular), closes the table and reads
// the configuration again; a failed post leaves the dialog open with the
// edit pending. BtnCancelar, Esc and the close box cancel the edit and close
// the table. The length is not checked: the caption asks for four lines.

#include <QString>

#include <functional>

#include "app/core/form_base.h"
#include "toolkit/ui/graphics.h"

namespace tk {
class TButton;
class TDBMemo;
class TPanel;
}  // namespace tk

namespace marvolen {

using TEscribirTitular = std::function<void(const QString& titular)>;

class TFormTitular : public tFormBase {
 public:
  // Raises what opening or editing TblConfig raises (the table is left
  // closed).
  explicit TFormTitular(QWidget* owner);
  ~TFormTitular() override;

  tk::TPanel* PnlTitular;
  tk::TDBMemo* MemoTitular;
  tk::TPanel* PnlBotones;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  // Receives TITULAR's text after a post ("" for an empty field).
  TEscribirTitular EscribirTitular;

  void BtnAceptarClick(tk::TObject* sender);
  void BtnCancelarClick(tk::TObject* sender);

 private:
  void Abandonar();
};

// The action "Titular" (and the double click on the title holder): makes the
// dialog, shows it modally, frees it; returns its modal result. Raises when
// the row cannot be put into edit (nothing is shown then).
tk::TModalResult Mostrar_Titular(TEscribirTitular escribirTitular);

}  // namespace marvolen
