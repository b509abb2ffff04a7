/*
 * Shows the program's message and question boxes and turns the answer into a bool. Mensaje and
 * Confirmar both go through Mostrar_Aviso, which hands the request to an installed hook, falls
 * back to standard error without an application object, or else creates a TFormAvisos, lets
 * Preparar fill and size it, and runs it modally. Preparar must come before the window is shown,
 * because FormShow places the focus according to the default button it chose.
 */
#include "app/core/avisos.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>

#include <array>
#include <cmath>
#include <cstdio>

#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/image_list.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

namespace marvolen {

// Read each time a box is prepared, so a change takes effect from the next box on.
tk::TColor Color_Avisos = kColorAvisosInicial;

namespace {

constexpr int32_t kTamanoFuenteAvisos = 9;
constexpr int32_t kTamanoFuenteBotones = 8;
constexpr int32_t kLadoIcono = 38;
constexpr int32_t kAnchoBoton = 100;
constexpr int32_t kAltoBoton = 30;
constexpr int32_t kAltoPanelBotones = 48;
constexpr int32_t kAnchoEtiquetaEstrecha = 200;
constexpr int32_t kAnchoEtiquetaAncha = 450;
constexpr int32_t kAltoMinimo = 150;

// Beep per kind: error yes, information no, warning yes, confirmation no.
constexpr std::array<bool, 4> kPitidoAvisos = {true, false, true, false};

// The hook lives inside the function so that it is constructed on first use, even if that happens
// while other globals are being initialised.
TAvisoHook& Hook() {
  static TAvisoHook hook;
  return hook;
}

// Halves do not always go up: 2.5 gives 2 and 3.5 gives 4, which can shift a centred control by
// one pixel.
int32_t Redondear(double value) {
  // The default rounding mode takes halves to the even neighbour.
  return static_cast<int32_t>(std::lrint(value));
}

// CR LF, CR and LF each become one line break.
QString LineasDe(const QString& texto) {
  QString out = texto;
  // The pair has to go first; replacing single CRs before it would turn each CR LF into two line
  // breaks.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

QFont FuenteAvisos() {
  return tk::MakeFont(QStringLiteral("Arial"), kTamanoFuenteAvisos, true);
}

QFont FuenteBotones() {
  return tk::MakeFont(QStringLiteral("Arial"), kTamanoFuenteBotones, false);
}

QImage IconoDe(QStyle::StandardPixmap which) {
  return QApplication::style()->standardIcon(which).pixmap(kLadoIcono, kLadoIcono).toImage();
}

}  // namespace

// Returns the hook that was in place so that the caller can put it back. An empty hook brings the
// real windows back.
TAvisoHook SetAvisoHook(TAvisoHook hook) {
  TAvisoHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

// A caption given by the caller wins; otherwise the kind names the box, and kinds without a case
// of their own are titled "Error".
QString Titulo_Aviso(const QString& caption, TipoAviso kind) {
  if (!caption.isEmpty()) return caption;
  switch (kind) {
    case kAvisoInformacion:
      return QStringLiteral("Información");
    case kAvisoAtencion:
      return QStringLiteral("Atención");
    case kAvisoConfirmacion:
      return QStringLiteral("Confirmación");
    default:
      return QStringLiteral("Error");
  }
}

TFormAvisos::TFormAvisos(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormAvisos"));
  SetCaption(QStringLiteral("Mensaje"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetClientSize(470, 150);

  PnlBotones = new tk::TPanel(this);
  PnlBotones->SetName(QStringLiteral("PnlBotones"));
  PnlBotones->SetHeight(kAltoPanelBotones);
  PnlBotones->SetAlign(tk::alBottom);

  PnlMensaje = new tk::TPanel(this);
  PnlMensaje->SetName(QStringLiteral("PnlMensaje"));
  PnlMensaje->SetAlign(tk::alClient);
  PnlMensaje->SetBevelInner(tk::bvLowered);
  PnlMensaje->SetBorderWidth(4);

  ImgIcono = new tk::TImage(PnlMensaje);
  ImgIcono->SetName(QStringLiteral("ImgIcono"));
  ImgIcono->SetBounds(20, 30, kLadoIcono, kLadoIcono);
  ImgIcono->SetStretch(true);
  ImgIcono->SetTransparent(true);

  LblMensaje = new tk::TLabel(PnlMensaje);
  LblMensaje->SetName(QStringLiteral("LblMensaje"));
  LblMensaje->SetTransparent(true);
  LblMensaje->SetBounds(70, 30, 10, 15);

  BtnAceptar = new tk::TButton(PnlBotones);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  // In a yes/no box this same button reads "Sí", so mrOk stands for both affirmative answers.
  BtnAceptar->SetModalResult(tk::mrOk);
  BtnAceptar->SetBounds(46, 9, kAnchoBoton, kAltoBoton);

  BtnCancelar = new tk::TButton(PnlBotones);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetModalResult(tk::mrCancel);
  BtnCancelar->SetCancel(true);
  BtnCancelar->SetBounds(206, 9, kAnchoBoton, kAltoBoton);

  // One icon per kind, in the order of TipoAviso: the style's own.
  ilIconos = new tk::TImageList(this, kLadoIcono, kLadoIcono);
  ilIconos->setObjectName(QStringLiteral("ilIconos"));
  ilIconos->Add(IconoDe(QStyle::SP_MessageBoxCritical));
  ilIconos->Add(IconoDe(QStyle::SP_MessageBoxInformation));
  ilIconos->Add(IconoDe(QStyle::SP_MessageBoxWarning));
  ilIconos->Add(IconoDe(QStyle::SP_MessageBoxQuestion));

  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
}

// Fills and lays out the box in dependent steps: the text sets the label's size, the label sets
// the window's, and the resized panels then give the positions of label, icon and buttons.
void TFormAvisos::Preparar(const QString& caption, const QString& texto, bool defaultNo,
                           TipoAviso kind, BotonesAviso buttons) {
  // Kinds beyond the tables take the error kind's font and icon.
  const int32_t k = kind < ilIconos->Count() ? kind : kAvisoError;

  QFont formFont = Font();
  formFont.setPointSize(kTamanoFuenteAvisos);
  SetFont(formFont);
  SetCaption(Titulo_Aviso(caption, kind));
  LblMensaje->SetFont(FuenteAvisos());
  LblMensaje->SetFontColor(kColorTextoAvisos);
  LblMensaje->SetWordWrap(false);
  LblMensaje->SetAutoSize(true);
  // Measured in the message font before the text goes in; further down, a taller label means that
  // the message takes several lines.
  const int32_t h0 = LblMensaje->Height();
  LblMensaje->SetCaption(LineasDe(texto));
  BtnAceptar->SetFont(FuenteBotones());
  BtnCancelar->SetFont(FuenteBotones());
  PnlMensaje->SetColor(Color_Avisos);

  // The label by its natural width.
  const int32_t w = LblMensaje->Width();
  if (w < kAnchoEtiquetaEstrecha) {
    LblMensaje->SetAlignment(tk::taCenter);
  } else if (w > kAnchoEtiquetaEstrecha) {
    LblMensaje->SetAlignment(tk::taLeftJustify);
    LblMensaje->SetWidth(kAnchoEtiquetaAncha);
    LblMensaje->SetWordWrap(true);
  } else {
    LblMensaje->SetAlignment(tk::taLeftJustify);
  }

  // 48 for the buttons plus the label plus 80 of margins, but at least 150: a label 15 high would
  // give 143 and gets 150, while one 60 high gives 188.
  const int32_t height = std::max(kAltoPanelBotones + LblMensaje->Height() + 80, kAltoMinimo);
  // A label 120 wide counts as 200, so the window is 38 + 200 + 10 + 50 = 298 wide; a wrapped one
  // of 450 gives 548.
  const int32_t width = LblMensaje->Width() < kAnchoEtiquetaEstrecha
                            ? ImgIcono->Width() + kAnchoEtiquetaEstrecha + 10 + 50
                            : LblMensaje->Width() + ImgIcono->Width() + 10 + 50;
  // The panels are aligned to the window, so the sizes read from them below are right only after
  // this call.
  SetBounds(Left(), Top(), width, height);

  const int32_t labelTop = Redondear((PnlMensaje->Height() - LblMensaje->Height()) / 2.0);
  // The extra 20 moves the text right to balance the icon on its left. In a panel 298 wide, a
  // label of 120 starts at 89 + 20 = 109 and the icon at 109 - 38 - 10 = 61.
  const int32_t labelLeft = Redondear((PnlMensaje->Width() - LblMensaje->Width()) / 2.0) + 20;
  LblMensaje->SetBounds(labelLeft, labelTop, LblMensaje->Width(), LblMensaje->Height());

  // Beside several lines the icon starts level with the first; beside a single line it is centred
  // in the panel.
  const int32_t iconTop = LblMensaje->Height() > h0
                              ? LblMensaje->Top()
                              : Redondear((PnlMensaje->Height() - ImgIcono->Height()) / 2.0);
  ImgIcono->SetBounds(LblMensaje->Left() - ImgIcono->Width() - 10, iconTop, ImgIcono->Width(),
                      ImgIcono->Height());
  ImgIcono->SetPicture(ilIconos->Image(k));

  switch (buttons) {
    case kBotonesSiNo:
    case kBotonesAceptarCancelar: {
      BtnAceptar->SetCaption(buttons == kBotonesSiNo ? QStringLiteral(" &Sí")
                                                     : QStringLiteral("&Aceptar"));
      BtnCancelar->SetCaption(buttons == kBotonesSiNo ? QStringLiteral(" &No")
                                                      : QStringLiteral("&Cancelar"));
      // Centres both buttons with a gap of 40. In a panel 298 wide they take 240, so the first
      // starts at 29 and the second at 169.
      const int32_t left = Redondear((PnlBotones->Width() - (2 * BtnAceptar->Width() + 40)) / 2.0);
      BtnAceptar->SetLeft(left);
      BtnCancelar->SetLeft(left + BtnAceptar->Width() + 40);
      break;
    }
    case kBotonAceptar:
      // With Cancelar hidden, Esc has to press the only button left.
      BtnAceptar->SetCancel(true);
      BtnAceptar->SetDefault(true);
      BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
      BtnCancelar->SetVisible(false);
      BtnAceptar->SetLeft(Redondear((PnlBotones->Width() - BtnAceptar->Width()) / 2.0));
      break;
    default:
      break;
  }

  // Just one of the two ends up as the default button, the one Enter presses, and FormShow reads
  // this setting back.
  BtnAceptar->SetDefault(!defaultNo);
  BtnCancelar->SetDefault(defaultNo);
}

void TFormAvisos::FormShow(tk::TObject*) {
  if (BtnAceptar->Default()) {
    if (BtnCancelar->Visible())
      BtnAceptar->SetFocus();
    else
      PnlMensaje->SetFocus();
  } else {
    BtnCancelar->SetFocus();
  }
}

// Returns true only for Aceptar or Sí; Cancelar, No and Esc on a two-button box all give false.
bool Mostrar_Aviso(const QString& caption, const QString& texto, bool defaultNo, TipoAviso kind,
                   BotonesAviso buttons) {
  // A hook replaces the whole box: no window, no beep, and its return value is the answer.
  if (const TAvisoHook& hook = Hook())
    return hook(TAviso{caption, texto, defaultNo, kind, buttons});
  tk::TApplication* app = tk::Application();
  if (!app) {
    // No window can be shown without the application object: the text goes
    // to the standard error stream and the question is answered No.
    std::fprintf(stderr, "%s: %s\n", Titulo_Aviso(caption, kind).toUtf8().constData(),
                 texto.toUtf8().constData());
    return false;
  }
  // A window of its own, modal over every other; never adopted by the
  // application, so a box shown before the main window does not become it.
  QPointer<TFormAvisos> form = new TFormAvisos(nullptr);
  form->DoCreate();
  bool result = false;
  try {
    form->Preparar(caption, texto, defaultNo, kind, buttons);
    // Checks the range before indexing, so a kind beyond the table's four entries stays silent.
    if (kind < kPitidoAvisos.size() && kPitidoAvisos[kind]) app->Beep();
    result = form->ShowModal() == tk::mrOk;
  } catch (...) {
    // The guarded pointer is null if the window has already been destroyed, and deleting null does
    // nothing. The exception then goes on to the caller.
    delete form.data();
    throw;
  }
  delete form.data();
  return result;
}

// Has a single button, so the answer carries no information and is dropped.
void Mensaje(const QString& caption, const QString& texto, TipoAviso kind) {
  Mostrar_Aviso(caption, texto, false, kind, kBotonAceptar);
}

bool Confirmar(const QString& caption, const QString& texto, bool defaultNo, TipoAviso kind,
               BotonesAviso buttons) {
  return Mostrar_Aviso(caption, texto, defaultNo, kind, buttons);
}

}  // namespace marvolen
