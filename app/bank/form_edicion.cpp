/*
 * Runs the life of an edit dialog over one table, leaving the fields and any extra writes to
 * derived classes. FormShow fixes the mode and starts the insert or edit, changes in the data
 * controls refresh the accept button, and BtnAceptarClick calls the virtual steps that write or
 * delete. Errors at the start wait in Excepcion until FormPaint, while errors on accepting are
 * handled at once. Closing and destruction both end in Cancelar_Tabla, so the table must outlive
 * the dialog.
 */
#include "app/bank/form_edicion.h"

#include <exception>
#include <utility>

#include "app/bank/banco_comun.h"
#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/util_sistema.h"
#include "toolkit/data/data_set.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

namespace {

inline constexpr int32_t kAltoBotones = 41;

// Wording for a failure to start the insert or edit; Texto_Fallo words a failed post or deletion.
const char* Texto_Intento(uint8_t modo) {
  switch (modo) {
    case kModoAnadir:
      return "Error al intentar AÑADIR registro.";
    case kModoEditar:
      return "Error al intentar EDITAR registro.";
    default:
      return "Error al intentar ELIMINAR registro.";
  }
}

const char* Texto_Fallo(uint8_t modo) {
  switch (modo) {
    case kModoAnadir:
      return "Error al AÑADIR registro.";
    case kModoEditar:
      return "Error al EDITAR registro.";
    default:
      return "Error al ELIMINAR registro.";
  }
}

bool Editando(const tk::TDataSet* tabla) {
  return tabla->State() == tk::dsInsert || tabla->State() == tk::dsEdit;
}

}  // namespace

TFormEdicion::TFormEdicion(QWidget* owner, tk::TDataSet* tabla, TTitulosEdicion titulos,
                           int32_t ancho, int32_t alto)
    : tFormBase(owner), tabla_(tabla), titulos_(std::move(titulos)) {
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  // The form sees keys before the focused control does, which lets FormKeyPress catch Esc while a
  // field is being typed in.
  SetKeyPreview(true);
  SetClientSize(ancho, alto);
  QFont fuente(QStringLiteral("Arial"));
  fuente.setPixelSize(13);
  setFont(fuente);

  PnlBotones = new tk::TPanel(this);
  PnlBotones->SetName(QStringLiteral("PnlBotones"));
  PnlBotones->SetAlign(tk::alBottom);
  PnlBotones->SetHeight(kAltoBotones);

  PnlDatos = new tk::TPanel(this);
  PnlDatos->SetName(QStringLiteral("PnlDatos"));
  // Takes what the button strip leaves: a client height of 189 gives 189 - 41 = 148 pixels for the
  // data.
  PnlDatos->SetAlign(tk::alClient);
  PnlDatos->SetColor(kColorPanelDatos);

  BtnAceptar = new tk::TButton(PnlBotones);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  BtnAceptar->SetHint(QStringLiteral("Aceptar los datos y cerrar el diálogo"));
  BtnAceptar->SetDefault(true);
  // The two buttons sit evenly around the middle: with ancho 457 the half is 228, so Aceptar spans
  // 128 to 218 and Cancelar 238 to 328.
  BtnAceptar->SetBounds(ancho / 2 - 100, 7, 90, 27);

  BtnCancelar = new tk::TButton(PnlBotones);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetHint(QStringLiteral("Rechazar los datos y cerrar el diálogo"));
  BtnCancelar->SetCancel(true);
  BtnCancelar->SetModalResult(tk::mrCancel);
  BtnCancelar->SetBounds(ancho / 2 + 10, 7, 90, 27);

  BtnAceptar->OnClick = [this](tk::TObject* s) { BtnAceptarClick(s); };
  BtnCancelar->OnClick = [this](tk::TObject* s) { BtnCancelarClick(s); };
  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnPaint = [this](tk::TObject* s) { FormPaint(s); };
  OnClose = [this](tk::TObject* s, tk::TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](tk::TObject* s, QChar& k) { FormKeyPress(s, k); };
}

// Covers a dialog destroyed without passing through FormClose; after a normal close the table
// already browses and nothing happens.
TFormEdicion::~TFormEdicion() {
  Cancelar_Tabla();
}

void TFormEdicion::Cancelar_Tabla() noexcept {
  try {
    if (tabla_->Active() && Editando(tabla_)) tabla_->Cancel();
  } catch (...) {
    // Closing a dialog never raises; the table's own state is what it is.
  }
}

void TFormEdicion::FormCreate(tk::TObject*) {
  Resaltar_Controles(PnlDatos);
}

void TFormEdicion::FormShow(tk::TObject*) {
  // The mode is copied once, so a later change of Modo_Edicion does not affect a dialog already
  // shown.
  modo_ = Modo_Edicion;
  try {
    if (modo_ == kModoAnadir)
      tabla_->Append();
    else if (modo_ == kModoEditar)
      tabla_->Edit();
  } catch (...) {
    // Execution continues after a failure, so the caption and buttons are still set up before
    // FormPaint reports it and closes.
    Excepcion.Registrar_Error(std::current_exception(), Texto_Intento(modo_));
  }
  switch (modo_) {
    case kModoAnadir:
      SetCaption(titulos_.Anadir);
      break;
    case kModoEditar:
      SetCaption(titulos_.Editar);
      break;
    default:
      SetCaption(titulos_.Eliminar);
      break;
  }
  const bool datos = modo_ != kModoEliminar;
  PnlDatos->SetEnabled(datos);
  Despues_De_Preparar();
  if (datos) {
    // Adding starts disabled until a change fills the required texts; editing starts enabled
    // without checking them, which is why BtnAceptarClick checks again.
    BtnAceptar->SetEnabled(modo_ == kModoEditar);
    if (QWidget* primero = Primer_Control()) SetActiveControl(primero);
  } else {
    BtnAceptar->SetEnabled(true);
    // Deleting starts with the focus on the button that changes nothing.
    SetActiveControl(BtnCancelar);
  }
  // A record that did not start its insert or edit cannot be accepted.
  if (datos && !Editando(tabla_)) BtnAceptar->SetEnabled(false);
}

void TFormEdicion::FormPaint(tk::TObject*) {
  // Ordinary repaints leave here; only a pending error goes further.
  if (!Excepcion.Hay_Error()) return;
  Excepcion.Mostrar_Error();
  // Cleared before closing, so another paint does not show the same error again.
  Excepcion.Borrar_Error();
  Close();
}

void TFormEdicion::FormClose(tk::TObject*, tk::TCloseAction&) {
  Cancelar_Tabla();
}

void TFormEdicion::FormKeyPress(tk::TObject*, QChar& key) {
  if (key != QChar(0x1B)) return;
  // Blanking the key keeps Esc from also reaching the focused control.
  key = QChar();
  Close();
}

void TFormEdicion::Actualizar_Boton_Aceptar(tk::TObject*) {
  // A deletion works on a browsing table, so the test below would wrongly disable the button.
  if (modo_ == kModoEliminar) return;
  BtnAceptar->SetEnabled(Editando(tabla_) && Datos_Completos());
}

void TFormEdicion::Grabar() {
  tabla_->Post();
}

void TFormEdicion::Eliminar() {
  tabla_->Delete();
}

void TFormEdicion::BtnAceptarClick(tk::TObject*) {
  if (modo_ == kModoEliminar) {
    if (!Confirmar(QString::fromUtf8(kTituloEliminarRegistro),
                   QString::fromUtf8(kPreguntaEliminarRegistro), true, kAvisoConfirmacion,
                   kBotonesSiNo))
      return;
    try {
      Eliminar();
    } catch (...) {
      // Returning without a modal result keeps the dialog open for another try or a cancel.
      Excepcion.Tratar_Error(std::current_exception(), Texto_Fallo(modo_));
      return;
    }
    SetModalResult(tk::mrOk);
    return;
  }
  // The texts are checked first, so Antes_De_Grabar runs only on a complete record; a refusal by
  // either leaves the table in its insert or edit state.
  if (!Datos_Completos() || !Antes_De_Grabar()) return;
  bool grabado = false;
  try {
    Grabar();
    grabado = true;
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), Texto_Fallo(modo_));
  }
  // Runs on success and failure alike, so grabado is what decides whether the dialog then closes
  // with OK.
  Despues_De_Grabar();
  if (grabado) SetModalResult(tk::mrOk);
}

void TFormEdicion::BtnCancelarClick(tk::TObject*) {
  SetModalResult(tk::mrCancel);
}

}  // namespace marvolen
