#include "app/core/form_acerca_de.h"

#include <QImage>
#include <QtGlobal>

#include "app/core/configuracion.h"
#include "app/core/util_sistema.h"
#include "toolkit/ui/ext_ctrls.h"
#include "toolkit/ui/std_ctrls.h"

// The pictures are compiled into this library; a program that links it
// registers them before the first use (the registration must be named
// outside any namespace).
static void RegistrarDibujosVentanas() {
  Q_INIT_RESOURCE(ventanas);
}

namespace marvolen {

namespace {

constexpr tk::TColor kColorTitulo = 0xDEE8EB;
constexpr tk::TColor kColorBlanco = 0xFFFFFF;
constexpr tk::TColor kColorNavy = 0x800000;

QImage Dibujo(const char* nombre) {
  return Dibujo_Ventana(QString::fromLatin1(nombre));
}

}  // namespace

QImage Dibujo_Ventana(const QString& nombre) {
  static const bool registrados = (RegistrarDibujosVentanas(), true);
  (void)registrados;
  return QImage(QStringLiteral(":/ventanas/") + nombre);
}

TFormAcercaDe::TFormAcercaDe(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormAcercaDe"));
  SetCaption(QStringLiteral("Acerca de"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetBounds(0, 0, 613, 470);

  PnlTitulo = new tk::TPanel(this);
  PnlTitulo->SetName(QStringLiteral("PnlTitulo"));
  PnlTitulo->SetAlign(tk::alTop);
  PnlTitulo->SetHeight(41);
  PnlTitulo->SetColor(kColorTitulo);
  PnlTitulo->SetBevelOuter(tk::bvLowered);
  PnlTitulo->SetFont(tk::MakeFont(QStringLiteral("Arial"), 14, true));
  PnlTitulo->SetCaption(QString::fromStdString(Titulo_Programa()));

  PnlCliente = new tk::TPanel(this);
  PnlCliente->SetName(QStringLiteral("PnlCliente"));
  PnlCliente->SetAlign(tk::alClient);
  PnlCliente->SetColor(kColorBlanco);
  PnlCliente->SetBevelOuter(tk::bvNone);

  Image4 = new tk::TImage(PnlCliente);
  Image4->SetName(QStringLiteral("Image4"));
  Image4->SetBounds(16, 16, 160, 360);
  Image4->SetStretch(true);
  Image4->SetPicture(Dibujo("acerca_lateral.png"));

  Image3 = new tk::TImage(PnlCliente);
  Image3->SetName(QStringLiteral("Image3"));
  Image3->SetBounds(300, 40, 200, 200);
  Image3->SetStretch(true);
  Image3->SetPicture(Dibujo("acerca_emblema.png"));

  LblEmail = new tk::TLabel(PnlCliente);
  LblEmail->SetName(QStringLiteral("LblEmail"));
  LblEmail->SetCaption(QStringLiteral("Email:"));
  LblEmail->SetFont(tk::MakeFont(QStringLiteral("Arial"), 11, true));
  LblEmail->SetTransparent(true);
  LblEmail->SetAutoSize(true);
  LblEmail->SetBounds(220, 290, 60, 20);

  LblEmail1 = new tk::TLabel(PnlCliente);
  LblEmail1->SetName(QStringLiteral("LblEmail1"));
  QFont enlace = tk::MakeFont(QStringLiteral("Arial"), 11, true);
  enlace.setPixelSize(15);
  enlace.setUnderline(true);
  LblEmail1->SetFont(enlace);
  LblEmail1->SetFontColor(kColorNavy);
  LblEmail1->SetTransparent(true);
  LblEmail1->SetAutoSize(true);
  LblEmail1->SetCursor(tk::crHandPoint);
  LblEmail1->SetBounds(284, 289, 200, 20);

  LabelAutor = new tk::TLabel(PnlCliente);
  LabelAutor->SetName(QStringLiteral("LabelAutor"));
  LabelAutor->SetCaption(QStringLiteral("Copyright © 2026, los autores de Marvolen."));
  LabelAutor->SetFont(tk::MakeFont(QStringLiteral("Arial"), 9, false));
  LabelAutor->SetTransparent(true);
  LabelAutor->SetAutoSize(true);
  LabelAutor->SetBounds(220, 330, 300, 17);

  LblEmail1->OnClick = [this](tk::TObject* sender) { LblEmail1Click(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
}

void TFormAcercaDe::FormShow(tk::TObject*) {
  SetCaption(QStringLiteral("Bienvenido a Marvolen ") + QString::fromStdString(Version_Programa()));
  LblEmail1->SetCaption(QString::fromLatin1(kCorreoSoporte));
  Leer_Configuracion();
}

void TFormAcercaDe::LblEmail1Click(tk::TObject*) {
  Abrir_Enlace(QStringLiteral("MailTo:") + QString::fromLatin1(kCorreoSoporte), QString(),
               QString(), 1);
}

}  // namespace marvolen
