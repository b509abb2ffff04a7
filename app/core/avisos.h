#pragma once
// Avisos: the program's own message box. Every message and yes/no question
// of the program goes through TFormAvisos, reached through Mensaje (one
// button) and Confirmar (an answer). The box sizes itself to its text, shows
// an icon and a default caption per kind, beeps for errors and warnings and
// has Spanish button captions. It needs the application object but no main
// window, so it serves start-up errors too.
//
// Texts are shown as given; CR, LF and CR LF each break the line once.
//
// Layout (pixels; the window's outer size):
//  - the label's natural width W: under 200 centred on one line; over 200
//    wrapped at 450; exactly 200 on one line;
//  - height 48 + label height + 80, at least 150; width icon + 260 for a
//    label narrower than 200, else label + icon + 60;
//  - label centred in the message panel and moved 20 right, the icon 10 to
//    its left; halves round to even.

#include <QString>

#include <cstdint>
#include <functional>

#include "app/core/form_base.h"
#include "toolkit/ui/graphics.h"

namespace tk {
class TButton;
class TImage;
class TImageList;
class TLabel;
class TPanel;
}  // namespace tk

namespace marvolen {

// The kind of a message.
using TipoAviso = uint8_t;
inline constexpr TipoAviso kAvisoError = 0;
inline constexpr TipoAviso kAvisoInformacion = 1;
inline constexpr TipoAviso kAvisoAtencion = 2;
inline constexpr TipoAviso kAvisoConfirmacion = 3;

// The buttons of a message box: 0 " &Sí" and " &No", 1 "&Aceptar" and
// "&Cancelar", 2 one "&Aceptar"; any other value keeps the design buttons.
using BotonesAviso = uint8_t;
inline constexpr BotonesAviso kBotonesSiNo = 0;
inline constexpr BotonesAviso kBotonesAceptarCancelar = 1;
inline constexpr BotonesAviso kBotonAceptar = 2;

// The message panel's colour (the main window sets its own when it starts).
extern tk::TColor Color_Avisos;
inline constexpr tk::TColor kColorAvisosInicial = 0xC0C0C0;
// The text colour of every kind.
inline constexpr tk::TColor kColorTextoAvisos = 0x800000;

// Caption when it is not empty, otherwise the kind's default: "Error",
// "Información", "Atención", "Confirmación" ("Error" for other kinds).
QString Titulo_Aviso(const QString& caption, TipoAviso kind);

// Shows a message with one "Aceptar" button; Enter, Esc and the close box
// also close it.
void Mensaje(const QString& caption, const QString& texto, TipoAviso kind);
// Asks a question; true exactly when the box closed with the OK result (the
// "Sí" or "Aceptar" button, or Enter while it is the default button).
bool Confirmar(const QString& caption, const QString& texto, bool defaultNo, TipoAviso kind,
               BotonesAviso buttons);
// The common body of both.
bool Mostrar_Aviso(const QString& caption, const QString& texto, bool defaultNo, TipoAviso kind,
                   BotonesAviso buttons);

// What a box would show. A hook installed here answers in its place (tests,
// and programs without windows); returns the hook it replaces. The answer of
// a hook stands for Confirmar's result.
struct TAviso {
  QString Caption;  // as passed, before Titulo_Aviso
  QString Texto;
  bool DefaultNo;
  TipoAviso Kind;
  BotonesAviso Buttons;
};
using TAvisoHook = std::function<bool(const TAviso& aviso)>;
TAvisoHook SetAvisoHook(TAvisoHook hook);

// The message box window. Made, shown modally and freed by Mostrar_Aviso.
class TFormAvisos : public tFormBase {
 public:
  explicit TFormAvisos(QWidget* owner);

  // Lays the box out for the text, kind and buttons (steps before showing).
  void Preparar(const QString& caption, const QString& texto, bool defaultNo, TipoAviso kind,
                BotonesAviso buttons);

  tk::TPanel* PnlMensaje;
  tk::TLabel* LblMensaje;
  tk::TImage* ImgIcono;
  tk::TPanel* PnlBotones;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;
  tk::TImageList* ilIconos;

 private:
  void FormShow(tk::TObject* sender);
};

}  // namespace marvolen
