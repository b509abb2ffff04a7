/*
 * Builds the two modal password dialogs in code and runs their checks against the first row of
 * TblClave. Small local helpers make the edits, labels and buttons alike, and a template creates,
 * shows and frees either dialog. The check dialog compares the typed text with the stored
 * scrambled value and reports the outcome through both its modal result and the global
 * Clave_Aceptada. The new-password dialog compares its two edits, scrambles the text and writes it
 * to the CLAVE field. Each dialog opens the table just for its own read or write.
 */
#include "app/core/form_password.h"


#include <memory>

#include "app/core/avisos.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_ordo.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

namespace {

constexpr int32_t kAnchoBoton = 90;
constexpr int32_t kAltoBoton = 28;

tk::TEdit* EditClave(QWidget* parent, const QString& name, int32_t left, int32_t top) {
  auto* edit = new tk::TEdit(parent);
  edit->SetName(name);
  edit->SetBounds(left, top, 150, 23);
  edit->SetPasswordChar(u'*');
  edit->SetMaxLength(kLongitudMaximaClave);
  edit->SetHint(QString::fromUtf8(kPistaClave));
  edit->SetShowHint(true);
  return edit;
}

// A label is 17 high and an edit 23, so callers place the label 3 lower than its edit to line up
// the centres: tops of 17 and 14 both give a centre at 25.5.
tk::TLabel* Etiqueta(QWidget* parent, const QString& name, const QString& caption, int32_t left,
                     int32_t top) {
  auto* label = new tk::TLabel(parent);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetBounds(left, top, 90, 17);
  return label;
}

tk::TButton* Boton(QWidget* parent, const QString& name, const QString& caption, int32_t left,
                   int32_t top) {
  auto* button = new tk::TButton(parent);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(left, top, kAnchoBoton, kAltoBoton);
  return button;
}

// The form gets no owner, so the unique_ptr alone frees it, also when DoCreate or ShowModal
// throws.
template <class T>
tk::TModalResult MostrarModal() {
  std::unique_ptr<T> form(new T(nullptr));
  form->DoCreate();
  return form->ShowModal();
}

}  // namespace

// ---- TFormPassword ----------------------------------------------------------

TFormPassword::TFormPassword(QWidget* owner) : tFormBase(owner) {
  // No answer counts until the right password is given in this dialog.
  Clave_Aceptada = false;
  SetName(QStringLiteral("FormPassword"));
  SetCaption(QStringLiteral("Clave de Acceso"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(0);  // no close box: only the two buttons end the dialog
  SetPosition(tk::poScreenCenter);
  SetClientSize(290, 112);

  PnlClave = new tk::TPanel(this);
  PnlClave->SetName(QStringLiteral("PnlClave"));
  PnlClave->SetBounds(8, 8, 274, 52);
  PnlClave->SetBevelOuter(tk::bvLowered);

  LblClave = Etiqueta(PnlClave, QStringLiteral("LblClave"), QStringLiteral("Clave:"), 14, 17);
  // At the default width of 90 the label would reach 14 + 90 = 104 and run under the edit that
  // starts at 96; at 60 it ends at 74.
  LblClave->SetWidth(60);
  EditPassword = EditClave(PnlClave, QStringLiteral("EditPassword"), 96, 14);

  // The pair is centred in the client width of 290: the buttons span 46 to 136 and 154 to 244,
  // which leaves 46 on either side.
  BtnAceptar = Boton(this, QStringLiteral("BtnAceptar"), QStringLiteral("&Aceptar"), 46, 72);
  BtnAceptar->SetDefault(true);
  BtnCancelar = Boton(this, QStringLiteral("BtnCancelar"), QStringLiteral("&Cancelar"), 154, 72);
  BtnCancelar->SetCancel(true);

  BtnAceptar->OnClick = [this](tk::TObject* sender) { BtnAceptarClick(sender); };
  BtnCancelar->OnClick = [this](tk::TObject* sender) { BtnCancelarClick(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
  // porBoton_ starts false and turns true just in the two button handlers, so a close request that
  // comes before either is refused.
  OnCloseQuery = [this](tk::TObject*, bool& canClose) { canClose = porBoton_; };
}

void TFormPassword::FormShow(tk::TObject*) {
  EditPassword->SetFocus();
}

// Withdraws acceptance first, so an exception from the table leaves Clave_Aceptada false and never
// reaches SetModalResult.
void TFormPassword::BtnAceptarClick(tk::TObject*) {
  Clave_Aceptada = false;
  std::string guardada;
  {
    // The inner block ends the opening before the error box can appear, so the table is not held
    // open while the user reads it.
    TTablaAbierta apertura(*FormDatos->TblClave);
    // An empty table holds no password: only an empty one matches then.
    if (!FormDatos->TblClave->IsEmpty()) {
      FormDatos->TblClave->First();
      guardada = FormDatos->TblClave->FieldByName("CLAVE")->AsString();
    }
  }
  // The typed text goes first and the scrambled one second; guardada is still empty when the table
  // has no row.
  if (!Clave_Coincide(EditPassword->Text().toStdString(), guardada)) {
    Mensaje(QStringLiteral("Error"), QString::fromUtf8(kClaveIncorrecta), kAvisoError);
    EditPassword->SetText(QString());
    EditPassword->SetFocus();
    return;
  }
  Clave_Aceptada = true;
  // Must be set before SetModalResult, or OnCloseQuery could still refuse the close.
  porBoton_ = true;
  SetModalResult(tk::mrOk);
}

void TFormPassword::BtnCancelarClick(tk::TObject*) {
  Clave_Aceptada = false;
  porBoton_ = true;
  SetModalResult(tk::mrCancel);
}

// ---- TFormNuevaPassword -----------------------------------------------------

TFormNuevaPassword::TFormNuevaPassword(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormNuevaPassword"));
  SetCaption(QStringLiteral("Nueva Clave de Acceso"));
  SetBorderStyle(tk::bsDialog);
  // Unlike the check dialog, this one has a system menu and no OnCloseQuery, so it can be closed
  // without a button; nothing is stored then.
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(290, 144);

  PnlClave = new tk::TPanel(this);
  PnlClave->SetName(QStringLiteral("PnlClave"));
  PnlClave->SetBounds(8, 8, 274, 84);
  PnlClave->SetBevelOuter(tk::bvLowered);

  LblNuevaClave =
      Etiqueta(PnlClave, QStringLiteral("LblNuevaClave"), QStringLiteral("Nueva Clave"), 14, 17);
  EditNuevaClave = EditClave(PnlClave, QStringLiteral("EditNuevaClave"), 110, 14);
  LblRepiteClave =
      Etiqueta(PnlClave, QStringLiteral("LblRepiteClave"), QStringLiteral("Repita Clave"), 14, 51);
  EditRepiteClave = EditClave(PnlClave, QStringLiteral("EditRepiteClave"), 110, 48);

  BtnAceptar = Boton(this, QStringLiteral("BtnAceptar"), QStringLiteral("&Aceptar"), 46, 104);
  BtnAceptar->SetDefault(true);
  BtnCancelar = Boton(this, QStringLiteral("BtnCancelar"), QStringLiteral("&Cancelar"), 154, 104);
  BtnCancelar->SetCancel(true);
  BtnCancelar->SetModalResult(tk::mrCancel);

  BtnAceptar->OnClick = [this](tk::TObject* sender) { BtnAceptarClick(sender); };
  BtnCancelar->OnClick = [this](tk::TObject* sender) { BtnCancelarClick(sender); };
  EditNuevaClave->OnChange = [this](tk::TObject* sender) { EditChange(sender); };
  EditRepiteClave->OnChange = [this](tk::TObject* sender) { EditChange(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
}

void TFormNuevaPassword::FormShow(tk::TObject*) {
  BtnAceptar->SetEnabled(false);
  EditNuevaClave->SetFocus();
}

// Tests just for presence: "uno" and "dos" enable the button, and BtnAceptarClick finds the
// difference.
void TFormNuevaPassword::EditChange(tk::TObject*) {
  BtnAceptar->SetEnabled(!EditNuevaClave->Text().isEmpty() && !EditRepiteClave->Text().isEmpty());
}

// Emptying the edits also fires their OnChange, so EditChange disables BtnAceptar again.
void TFormNuevaPassword::Vaciar() {
  EditNuevaClave->SetText(QString());
  EditRepiteClave->SetText(QString());
  EditNuevaClave->SetFocus();
}

// Compares and scrambles before it touches the table, so a refused password leaves the stored one
// as it was.
void TFormNuevaPassword::BtnAceptarClick(tk::TObject*) {
  if (EditNuevaClave->Text() != EditRepiteClave->Text()) {
    Mensaje(QStringLiteral("Error"), QString::fromUtf8(kClavesNoCoinciden), kAvisoError);
    Vaciar();
    return;
  }
  std::string codificada;
  try {
    codificada = Codificar_Clave(EditNuevaClave->Text().toStdString());
  } catch (const EClaveNoValida& error) {
    Mensaje(QStringLiteral("Error"), QString::fromUtf8(error.what()), kAvisoError);
    Vaciar();
    return;
  }
  {
    tk::TDataSet& tabla = *FormDatos->TblClave;
    TTablaAbierta apertura(tabla);
    // Moves to the row that the check dialog reads, so both dialogs work on the same record.
    tabla.First();
    tabla.Edit();  // appends the row when the table has none
    tabla.FieldByName("CLAVE")->SetAsString(codificada);
    tabla.Post();
  }
  // Reached just after a successful Post; an exception above skips it and the dialog stays open.
  SetModalResult(tk::mrOk);
}

void TFormNuevaPassword::BtnCancelarClick(tk::TObject*) {
  SetModalResult(tk::mrCancel);
}

tk::TModalResult Mostrar_Password() {
  return MostrarModal<TFormPassword>();
}

tk::TModalResult Mostrar_Nueva_Password() {
  return MostrarModal<TFormNuevaPassword>();
}

}  // namespace marvolen
