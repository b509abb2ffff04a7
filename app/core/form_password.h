#pragma once
// The two access-password dialogs.
//
// TFormPassword ("Clave de Acceso") checks a typed password against the
// scrambled one in the Clave table (FormDatos->TblClave). It has no close
// box and refuses to close any other way than through its buttons: Enter
// presses BtnAceptar (the default), Esc BtnCancelar. A wrong password shows
// "La clave no es correcta", empties the edit and keeps the dialog open, with
// no limit on attempts. Clave_Aceptada is false from the moment the dialog
// is made until the right password is accepted.
//
// TFormNuevaPassword ("Nueva Clave de Acceso") stores a new password without
// asking for the old one: BtnAceptar is enabled exactly while both edits hold
// text; two different texts give "Las Claves escritas no coinciden", a
// password CLAVE could not keep gives the refusal of Codificar_Clave, and
// either empties both edits with nothing stored. It does not change
// Config_CLAVE_HABILITADA.
//
// Both edits take at most 12 characters and hide them behind "*". A failure
// of the tables goes to the application's exception hook (the program's
// error handler) and leaves the dialog open; the tables are closed again on
// every path.

#include "app/core/form_base.h"
#include "toolkit/ui/graphics.h"

namespace tk {
class TButton;
class TEdit;
class TLabel;
class TPanel;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kClaveIncorrecta = "La clave no es correcta";
inline constexpr const char* kClavesNoCoinciden = "Las Claves escritas no coinciden";
inline constexpr const char* kPistaClave = "12 Caracteres Máximo";

class TFormPassword : public tFormBase {
 public:
  explicit TFormPassword(QWidget* owner);

  tk::TPanel* PnlClave;
  tk::TLabel* LblClave;
  tk::TEdit* EditPassword;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  void BtnAceptarClick(tk::TObject* sender);
  void BtnCancelarClick(tk::TObject* sender);

 private:
  void FormShow(tk::TObject* sender);
  bool porBoton_ = false;  // the result comes from one of the two buttons
};

class TFormNuevaPassword : public tFormBase {
 public:
  explicit TFormNuevaPassword(QWidget* owner);

  tk::TPanel* PnlClave;
  tk::TLabel* LblNuevaClave;
  tk::TLabel* LblRepiteClave;
  tk::TEdit* EditNuevaClave;
  tk::TEdit* EditRepiteClave;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  void BtnAceptarClick(tk::TObject* sender);
  void BtnCancelarClick(tk::TObject* sender);

 private:
  void FormShow(tk::TObject* sender);
  void EditChange(tk::TObject* sender);
  void Vaciar();
};

// Each makes its dialog, shows it modally, frees it and returns its modal
// result (the action "Cambiar Clave de Acceso" is Mostrar_Nueva_Password).
tk::TModalResult Mostrar_Password();
tk::TModalResult Mostrar_Nueva_Password();

}  // namespace marvolen
