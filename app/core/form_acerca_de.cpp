/*
 * Builds the welcome window's controls and fills them when it is shown. Crear_Contenido_Acerca_De
 * only creates and places controls, so it can serve another parent too; TFormAcercaDe copies the
 * returned pointers into its members and then attaches its events. The link's text and the final
 * window caption are set in FormShow, which also reads the configuration.
 */
#include "app/core/form_acerca_de.h"

#include <QImage>
#include <QtGlobal>

#include "app/core/configuracion.h"
#include "app/core/util_sistema.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"

// The pictures are compiled into this library; a program that links it
// registers them before the first use (the registration must be named
// outside any namespace).
static void RegistrarDibujosVentanas() {
  Q_INIT_RESOURCE(ventanas);
}

namespace marvolen {

namespace {

// These colours keep blue in the high byte and red in the low one, so 0x800000 is navy and
// 0xDEE8EB is red 235, green 232, blue 222.
constexpr tk::TColor kColorTitulo = 0xDEE8EB;
constexpr tk::TColor kColorBlanco = 0xFFFFFF;
constexpr tk::TColor kColorNavy = 0x800000;

QImage Dibujo(const char* nombre) {
  return Dibujo_Ventana(QString::fromLatin1(nombre));
}

}  // namespace

QImage Dibujo_Ventana(const QString& nombre) {
  // The static's initialiser runs the registration once, on the first call; the comma expression
  // merely gives it a value to store.
  static const bool registrados = (RegistrarDibujosVentanas(), true);
  (void)registrados;
  return QImage(QStringLiteral(":/ventanas/") + nombre);
}

TContenidoAcercaDe Crear_Contenido_Acerca_De(QWidget* parent) {
  TContenidoAcercaDe c;
  c.PnlTitulo = new tk::TPanel(parent);
  c.PnlTitulo->SetName(QStringLiteral("PnlTitulo"));
  c.PnlTitulo->SetAlign(tk::alTop);
  c.PnlTitulo->SetHeight(41);
  c.PnlTitulo->SetColor(kColorTitulo);
  c.PnlTitulo->SetBevelOuter(tk::bvLowered);
  c.PnlTitulo->SetFont(tk::MakeFont(QStringLiteral("Arial"), 14, true));
  c.PnlTitulo->SetCaption(QString::fromStdString(Titulo_Programa()));

  c.PnlCliente = new tk::TPanel(parent);
  c.PnlCliente->SetName(QStringLiteral("PnlCliente"));
  c.PnlCliente->SetAlign(tk::alClient);
  c.PnlCliente->SetColor(kColorBlanco);
  c.PnlCliente->SetBevelOuter(tk::bvNone);

  // Both pictures and all the labels are children of PnlCliente, so their bounds count from that
  // panel's corner, below the 41-pixel title.
  c.Image4 = new tk::TImage(c.PnlCliente);
  c.Image4->SetName(QStringLiteral("Image4"));
  c.Image4->SetBounds(16, 16, 160, 360);
  c.Image4->SetStretch(true);
  c.Image4->SetPicture(Dibujo("acerca_lateral.png"));

  c.Image3 = new tk::TImage(c.PnlCliente);
  c.Image3->SetName(QStringLiteral("Image3"));
  c.Image3->SetBounds(300, 40, 200, 200);
  c.Image3->SetStretch(true);
  c.Image3->SetPicture(Dibujo("acerca_emblema.png"));

  c.LblEmail = new tk::TLabel(c.PnlCliente);
  c.LblEmail->SetName(QStringLiteral("LblEmail"));
  c.LblEmail->SetCaption(QStringLiteral("Email:"));
  c.LblEmail->SetFont(tk::MakeFont(QStringLiteral("Arial"), 11, true));
  c.LblEmail->SetTransparent(true);
  c.LblEmail->SetAutoSize(true);
  c.LblEmail->SetBounds(220, 290, 60, 20);

  c.LblEmail1 = new tk::TLabel(c.PnlCliente);
  c.LblEmail1->SetName(QStringLiteral("LblEmail1"));
  QFont enlace = tk::MakeFont(QStringLiteral("Arial"), 11, true);
  // In Qt a pixel size replaces the point size, so the 11 passed to MakeFont no longer counts and
  // the link is 15 pixels high at any screen resolution.
  enlace.setPixelSize(15);
  enlace.setUnderline(true);
  c.LblEmail1->SetFont(enlace);
  c.LblEmail1->SetFontColor(kColorNavy);
  c.LblEmail1->SetTransparent(true);
  c.LblEmail1->SetAutoSize(true);
  c.LblEmail1->SetCursor(tk::crHandPoint);
  c.LblEmail1->SetBounds(284, 289, 200, 20);

  c.LabelAutor = new tk::TLabel(c.PnlCliente);
  c.LabelAutor->SetName(QStringLiteral("LabelAutor"));
  c.LabelAutor->SetCaption(QStringLiteral("Copyright © 2026, los autores de Marvolen."));
  c.LabelAutor->SetFont(tk::MakeFont(QStringLiteral("Arial"), 9, false));
  c.LabelAutor->SetTransparent(true);
  c.LabelAutor->SetAutoSize(true);
  c.LabelAutor->SetBounds(220, 330, 300, 17);
  return c;
}

void Abrir_Correo_Soporte() {
  Abrir_Enlace(QStringLiteral("MailTo:") + QString::fromLatin1(kCorreoSoporte), QString(),
               QString(), 1);
}

TFormAcercaDe::TFormAcercaDe(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormAcercaDe"));
  SetCaption(QStringLiteral("Acerca de"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  // On a 640x480 screen both sides stay more than one pixel short of the screen's, so
  // Multiplicador gives 100 and the size is kept.
  SetBounds(0, 0, 613, 470);

  const TContenidoAcercaDe contenido = Crear_Contenido_Acerca_De(this);
  PnlTitulo = contenido.PnlTitulo;
  PnlCliente = contenido.PnlCliente;
  Image4 = contenido.Image4;
  Image3 = contenido.Image3;
  LblEmail = contenido.LblEmail;
  LblEmail1 = contenido.LblEmail1;
  LabelAutor = contenido.LabelAutor;

  // LblEmail1 has no initial value in the class, so the copies above must come before this line.
  LblEmail1->OnClick = [this](tk::TObject* sender) { LblEmail1Click(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
}

void TFormAcercaDe::FormShow(tk::TObject*) {
  SetCaption(QStringLiteral("Bienvenido a Marvolen ") + QString::fromStdString(Version_Programa()));
  LblEmail1->SetCaption(QString::fromLatin1(kCorreoSoporte));
  // Comes last because it can raise: the caption and the mail address are already in place when
  // the configuration cannot be read.
  Leer_Configuracion();
}

void TFormAcercaDe::LblEmail1Click(tk::TObject*) {
  Abrir_Correo_Soporte();
}

}  // namespace marvolen
