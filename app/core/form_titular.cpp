/*
 * Builds the dialog that edits the TITULAR field of the configuration row and runs it modally. The
 * memo is bound to the field, so the constructor has to open TblConfig and put the row into edit
 * before the dialog is shown. Accepting posts the row, passes the text to a callback and reloads
 * the configuration. Cancelling or destroying the dialog goes through Abandonar, which drops a
 * pending edit and closes the table.
 */
#include "app/core/form_titular.h"

#include <memory>

#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

TFormTitular::TFormTitular(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormTitular"));
  SetCaption(QStringLiteral("Descripción - 4 Lineas máximo -"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(436, 150);

  PnlBotones = new tk::TPanel(this);
  PnlBotones->SetName(QStringLiteral("PnlBotones"));
  PnlBotones->SetHeight(46);
  PnlBotones->SetAlign(tk::alBottom);

  PnlTitular = new tk::TPanel(this);
  PnlTitular->SetName(QStringLiteral("PnlTitular"));
  PnlTitular->SetAlign(tk::alClient);
  PnlTitular->SetBorderWidth(6);

  MemoTitular = new tk::TDBMemo(PnlTitular);
  MemoTitular->SetName(QStringLiteral("MemoTitular"));
  MemoTitular->SetAlign(tk::alClient);
  MemoTitular->SetFont(tk::MakeFont(QStringLiteral("Arial"), 10, true));
  MemoTitular->SetDataSource(FormDatos->DsConfig);
  MemoTitular->SetDataField("TITULAR");

  BtnAceptar = new tk::TButton(PnlBotones);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  // Both buttons are centred in the 436 by 150 client area's bottom panel: 114 is left on either
  // side, and 9 + 28 + 9 fills its height of 46.
  BtnAceptar->SetBounds(114, 9, 90, 28);
  BtnAceptar->SetModalResult(tk::mrOk);
  BtnAceptar->SetDefault(true);

  BtnCancelar = new tk::TButton(PnlBotones);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetBounds(232, 9, 90, 28);
  BtnCancelar->SetModalResult(tk::mrCancel);
  BtnCancelar->SetCancel(true);

  BtnAceptar->OnClick = [this](tk::TObject* sender) { BtnAceptarClick(sender); };
  BtnCancelar->OnClick = [this](tk::TObject* sender) { BtnCancelarClick(sender); };

  // The memo edits the field itself: the row is in edit while the dialog
  // lives.
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  try {
    tabla.Open();
    tabla.First();
    tabla.Edit();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the table is released here.
    Abandonar();
    throw;
  }
}

TFormTitular::~TFormTitular() {
  Abandonar();
}

// May run twice, from BtnCancelarClick and then from the destructor; the state check keeps Cancel
// to a pending edit.
void TFormTitular::Abandonar() {
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  try {
    if (tabla.State() == tk::dsEdit || tabla.State() == tk::dsInsert) tabla.Cancel();
    tabla.Close();
  } catch (...) {
    // Leaving the dialog never raises.
  }
}

void TFormTitular::BtnAceptarClick(tk::TObject*) {
  tk::TDataSet& tabla = *FormDatos->TblConfig;
  try {
    tabla.Post();
  } catch (...) {
    // The dialog stays open with the edit pending; the error goes on to the
    // program's handler.
    SetModalResult(tk::mrNone);
    throw;
  }
  // Read before Close, while the row is still current.
  const QString titular = QString::fromStdString(tabla.FieldByName("TITULAR")->AsString());
  // The callback may be empty, and calling an empty std::function would throw.
  if (EscribirTitular) EscribirTitular(titular);
  tabla.Close();
  Leer_Configuracion();
}

void TFormTitular::BtnCancelarClick(tk::TObject*) {
  Abandonar();
}

tk::TModalResult Mostrar_Titular(TEscribirTitular escribirTitular) {
  std::unique_ptr<TFormTitular> form(new TFormTitular(nullptr));
  form->EscribirTitular = std::move(escribirTitular);
  form->DoCreate();
  return form->ShowModal();
}

}  // namespace marvolen
