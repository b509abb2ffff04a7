#pragma once
// TFormEdicion: the edit dialog every list window of the program opens to
// add, edit or delete the current record of one table. The mode comes in
// Modo_Edicion (0 add, 1 edit, 2 delete).
//
// The protocol:
//  - on show, mode 0 appends and mode 1 edits (each in a guarded block);
//    the caption and the state of the data panel, the accept button and the
//    focus follow the mode. A failure there is registered with the error
//    handler, not shown: the first paint of the dialog shows it (queued
//    from the paint, never inside it) and closes the dialog;
//  - the accept button is enabled, in modes 0 and 1, exactly while the
//    dialog's required texts are not empty (Actualizar_Boton_Aceptar, run on
//    every change of its data controls);
//  - Aceptar posts (modes 0 and 1) or, after "¿Desea ELIMINAR el registro
//    actual?" is answered "Sí", deletes (mode 2), in a guarded block. Only a
//    post or delete that succeeded closes the dialog with OK: a failure is
//    shown at once and the dialog stays open with the typed values in
//    insert or edit state, so a second Aceptar can post them;
//  - every close (Aceptar, Cancelar, Esc, the close box, a pending error)
//    cancels the table's insert or edit that was not posted.
//
// Invariant: between show and close the table is in insert (mode 0) or edit
// (mode 1) state, or browsing (mode 2, or after a failed start); once the
// dialog has closed it browses.

#include <QString>

#include <cstdint>

#include "app/core/form_base.h"

namespace tk {
class TButton;
class TDataSet;
class TPanel;
}  // namespace tk

namespace marvolen {

inline constexpr tk::TColor kColorPanelDatos = 0xC5BEB6;

inline constexpr const char* kTituloEliminarRegistro = "Eliminar Registro";
inline constexpr const char* kPreguntaEliminarRegistro = "¿Desea ELIMINAR el registro actual?";

// The captions of a dialog by mode.
struct TTitulosEdicion {
  QString Anadir;
  QString Editar;
  QString Eliminar;
};

class TFormEdicion : public tFormBase {
 public:
  // A dialog of that client size over the table.
  TFormEdicion(QWidget* owner, tk::TDataSet* tabla, TTitulosEdicion titulos, int32_t ancho,
               int32_t alto);
  ~TFormEdicion() override;

  tk::TPanel* PnlDatos;
  tk::TPanel* PnlBotones;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  // The mode the dialog was shown in.
  uint8_t Modo() const noexcept { return modo_; }
  tk::TDataSet* Tabla() const noexcept { return tabla_; }

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormPaint(tk::TObject* sender);
  void FormClose(tk::TObject* sender, tk::TCloseAction& action);
  void FormKeyPress(tk::TObject* sender, QChar& key);
  void BtnAceptarClick(tk::TObject* sender);
  void BtnCancelarClick(tk::TObject* sender);
  void Actualizar_Boton_Aceptar(tk::TObject* sender = nullptr);

 protected:
  // The first data control (the focus in modes 0 and 1).
  virtual QWidget* Primer_Control() const = 0;
  // Whether every required text is filled in.
  virtual bool Datos_Completos() const = 0;
  // Runs after the show's guarded block (a failure of its own is never the
  // dialog's: the picture of a question, say).
  virtual void Despues_De_Preparar() {}
  // Runs before the post; false refuses it (the dialog says why) and keeps
  // the dialog open with nothing written.
  virtual bool Antes_De_Grabar() { return true; }
  // The post (and what a post of this table carries with it).
  virtual void Grabar();
  // Runs after the guarded post, whether it failed or not.
  virtual void Despues_De_Grabar() {}
  // The deletion of the current record (and of what hangs from it).
  virtual void Eliminar();

 private:
  // Cancels an insert or edit left open; never raises.
  void Cancelar_Tabla() noexcept;

  tk::TDataSet* tabla_;
  TTitulosEdicion titulos_;
  uint8_t modo_ = 0;
};

}  // namespace marvolen
