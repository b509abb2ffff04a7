/*
 * Builds and runs the modal information window: two document pages, a contact page and an about
 * page over a strip with one button. Mostrar_Informacion leaves the wanted page in the global
 * Pagina_Informacion, and FormShow reads it to choose the tab. The constructor only lays out
 * controls and connects handlers; the contact texts and links get their captions in FormShow.
 * Documents are read from disk when their page is shown, from the folder that FormCreate works
 * out, so FormCreate has to run before the first load.
 */
#include "app/main/form_informacion.h"

#include <memory>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/util_sistema.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/ui/bit_btn.h"
#include "toolkit/ui/graphics.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/rich_edit.h"
#include "toolkit/ui/text_box.h"

namespace marvolen {

namespace {

constexpr int32_t kAncho = 659;
constexpr int32_t kAlto = 538;
constexpr int32_t kAltoBotones = 44;
// Colours are written blue, green, red: navy is 0x800000, so this one has red EB, green E8 and
// blue DE.
constexpr tk::TColor kColorPanel = 0xDEE8EB;
constexpr tk::TColor kColorBlanco = 0xFFFFFF;
constexpr tk::TColor kColorNavy = 0x800000;

// The line breaks are fixed by hand and must agree with the number of lines given to Texto in
// CrearPaginaContactar, three here and two for kTextoCorreo, because those labels do not resize.
constexpr const char* kTextoWeb =
    "Puede acceder a página web para conocer la\n"
    "última versión del programa o para ver las\n"
    "últimas novedades.";
constexpr const char* kTextoCorreo =
    "Tambien puede hacernos llegar las\n"
    "sugerencias que estime oportunas.";

tk::TTabSheet* Pagina(tk::TPageControl* control, const char* nombre, const QString& caption) {
  auto* pagina = new tk::TTabSheet(control);
  pagina->SetName(QString::fromLatin1(nombre));
  pagina->SetCaption(caption);
  return pagina;
}

tk::TRichEdit* Documento(tk::TTabSheet* pagina, const char* nombre) {
  auto* edit = new tk::TRichEdit(pagina);
  edit->SetName(QString::fromLatin1(nombre));
  edit->SetAlign(tk::alClient);
  edit->SetReadOnly(true);
  edit->SetScrollBars(tk::ssVertical);
  return edit;
}

tk::TImage* Dibujo(QWidget* parent, const char* nombre, const char* fichero, int32_t left,
                   int32_t top) {
  auto* imagen = new tk::TImage(parent);
  imagen->SetName(QString::fromLatin1(nombre));
  // The box is 48 by 48 whatever the size of the picture, and the positions on the contact page
  // count on that.
  imagen->SetBounds(left, top, 48, 48);
  imagen->SetPicture(Dibujo_Ventana(QString::fromLatin1(fichero)));
  return imagen;
}

// A label of the given number of lines, its box fixed (room for every
// line with its descenders).
tk::TLabel* Texto(QWidget* parent, const char* nombre, int32_t left, int32_t top, int32_t lineas) {
  auto* label = new tk::TLabel(parent);
  label->SetName(QString::fromLatin1(nombre));
  label->SetFont(tk::MakeFont(QStringLiteral("Arial"), 11, false));
  label->SetTransparent(true);
  label->SetAutoSize(false);
  // Each line gets 22 pixels, so a three-line label is 66 high.
  label->SetBounds(left, top, 460, 22 * lineas);
  return label;
}

// A link: navy, bold, underlined 15-pixel text under a hand cursor, its box
// as wide as its text.
tk::TLabel* Enlace(QWidget* parent, const char* nombre, int32_t left, int32_t top) {
  tk::TLabel* label = Texto(parent, nombre, left, top, 1);
  // Undoes the fixed 460-pixel box from Texto, so the box follows the caption set later in
  // FormShow and the empty space beside the link does not react to clicks.
  label->SetAutoSize(true);
  QFont fuente = tk::MakeFont(QStringLiteral("Arial"), 11, true);
  // A pixel size replaces the size MakeFont set, so the link's text does not scale with the
  // screen's dpi.
  fuente.setPixelSize(15);
  fuente.setUnderline(true);
  label->SetFont(fuente);
  label->SetFontColor(kColorNavy);
  label->SetCursor(tk::crHandPoint);
  return label;
}

}  // namespace

TFormInformacion::TFormInformacion(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormInformacion"));
  SetCaption(QStringLiteral("Información"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  SetBounds(0, 0, kAncho, kAlto);

  PnlBotones = new tk::TPanel(this);
  PnlBotones->SetName(QStringLiteral("PnlBotones"));
  PnlBotones->SetAlign(tk::alBottom);
  PnlBotones->SetHeight(kAltoBotones);
  PnlBotones->SetColor(kColorPanel);
  PnlBotones->SetBevelOuter(tk::bvNone);
  BtnContinuar = new tk::TBitBtn(PnlBotones);
  BtnContinuar->SetName(QStringLiteral("BtnContinuar"));
  BtnContinuar->SetCaption(QStringLiteral("Continuar"));
  BtnContinuar->SetDefault(true);
  // The button has no OnClick; its modal result is what ends ShowModal in Mostrar_Informacion.
  BtnContinuar->SetModalResult(tk::mrOk);
  // Starts at 659 - 150 = 509 and ends at 629, 30 pixels short of the form's width; 8 above, 28 of
  // button and 8 below fill the 44-pixel strip.
  BtnContinuar->SetBounds(kAncho - 150, 8, 120, 28);

  PcInformacion = new tk::TPageControl(this);
  PcInformacion->SetName(QStringLiteral("PcInformacion"));
  PcInformacion->SetAlign(tk::alClient);
  TsInformacion = Pagina(PcInformacion, "TsInformacion", QStringLiteral("Información"));
  TsLicencia = Pagina(PcInformacion, "TsLicencia", QStringLiteral("Licencia"));
  TsContactar = Pagina(PcInformacion, "TsContactar", QStringLiteral("Contactar"));
  TsAcercaDe = Pagina(PcInformacion, "TsAcercaDe", QStringLiteral("Acerca de..."));
  ReInformacion = Documento(TsInformacion, "ReInformacion");
  ReLicencia = Documento(TsLicencia, "ReLicencia");
  CrearPaginaContactar();
  AcercaDe = Crear_Contenido_Acerca_De(TsAcercaDe);

  // Handlers are connected last because the labels must exist first: LblWeb and LblCorreo come
  // from CrearPaginaContactar, LblEmail1 from Crear_Contenido_Acerca_De.
  PcInformacion->OnChange = [this](tk::TObject* s) { PcInformacionChange(s); };
  LblWeb->OnClick = [this](tk::TObject* s) { LblWebClick(s); };
  LblCorreo->OnClick = [this](tk::TObject* s) { LblCorreoClick(s); };
  AcercaDe.LblEmail1->OnClick = [this](tk::TObject* s) { LblEmail1Click(s); };
  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
}

void TFormInformacion::CrearPaginaContactar() {
  PnlContactar = new tk::TPanel(TsContactar);
  PnlContactar->SetName(QStringLiteral("PnlContactar"));
  PnlContactar->SetAlign(tk::alClient);
  PnlContactar->SetColor(kColorBlanco);
  PnlContactar->SetBevelOuter(tk::bvNone);

  // Pictures end at 48 + 48 = 96 and texts start at 120, leaving a gap of 24. Downwards, the
  // three-line text runs from 44 to 110, just clear of its link at 112; a further line would need
  // the link moved.
  ImgWeb = Dibujo(PnlContactar, "ImgWeb", "contacto_web.png", 48, 48);
  LblTextoWeb = Texto(PnlContactar, "LblTextoWeb", 120, 44, 3);
  LblWeb = Enlace(PnlContactar, "LblWeb", 120, 112);

  ImgSugerencias = Dibujo(PnlContactar, "ImgSugerencias", "contacto_sugerencias.png", 48, 196);
  LblTextoCorreo = Texto(PnlContactar, "LblTextoCorreo", 120, 200, 2);
  ImgCorreo = Dibujo(PnlContactar, "ImgCorreo", "contacto_correo.png", 48, 264);
  LblCorreo = Enlace(PnlContactar, "LblCorreo", 120, 278);
}

void TFormInformacion::FormCreate(tk::TObject*) {
  // The closing slash is part of the stored path, since Cargar_Documento simply appends the file
  // name.
  carpetaDocumentos_ = QString::fromStdString(Unir_Camino(Carpeta_Base(), "Informacion")) + u'/';
}

void TFormInformacion::FormShow(tk::TObject*) {
  SetCaption(QStringLiteral("Información sobre Marvolen ") +
             QString::fromStdString(Version_Programa()));
  // The two long texts hold accented letters in UTF-8, which fromLatin1 would turn into pairs of
  // wrong characters.
  LblTextoWeb->SetCaption(QString::fromUtf8(kTextoWeb));
  LblWeb->SetCaption(QString::fromLatin1(kWebPrograma));
  LblTextoCorreo->SetCaption(QString::fromUtf8(kTextoCorreo));
  LblCorreo->SetCaption(QString::fromLatin1(kCorreoSoporte));
  AcercaDe.LblEmail1->SetCaption(QString::fromLatin1(kCorreoSoporte));
  // The window works without the configuration: a failed read is shown and
  // the page still opens.
  try {
    Leer_Configuracion();
  } catch (...) {
    tk::HandleCurrentException(this);
  }
  ReInformacion->SetCtl3D(false);
  ReLicencia->SetCtl3D(false);
  // The first document is loaded here explicitly, without counting on SetActivePage to raise
  // OnChange. The contact and about pages need no file, and an unknown value leaves the active
  // page as it is.
  switch (Pagina_Informacion) {
    case kPaginaInformacion:
      PcInformacion->SetActivePage(TsInformacion);
      Cargar_Documento(ReInformacion, kDocumentoInformacion);
      break;
    case kPaginaLicencia:
      PcInformacion->SetActivePage(TsLicencia);
      Cargar_Documento(ReLicencia, kDocumentoLicencia);
      break;
    case kPaginaContactar:
      PcInformacion->SetActivePage(TsContactar);
      break;
    case kPaginaAcercaDe:
      PcInformacion->SetActivePage(TsAcercaDe);
      break;
    default:
      break;
  }
}

// Reads the file again on each change to a document page, so a load that failed is tried again on
// the next visit.
void TFormInformacion::PcInformacionChange(tk::TObject*) {
  tk::TTabSheet* pagina = PcInformacion->ActivePage();
  if (pagina == TsInformacion)
    Cargar_Documento(ReInformacion, kDocumentoInformacion);
  else if (pagina == TsLicencia)
    Cargar_Documento(ReLicencia, kDocumentoLicencia);
}

void TFormInformacion::Cargar_Documento(tk::TRichEdit* destino, const char* documento) {
  try {
    destino->LoadFromFile(carpetaDocumentos_ + QString::fromLatin1(documento));
  } catch (...) {
    // Emptied so that text from an earlier load does not stay beside the error. The exception ends
    // here, which lets the tab change or the opening of the window finish.
    destino->Clear();
    tk::HandleCurrentException(this);
  }
}

void TFormInformacion::LblWebClick(tk::TObject*) {
  Abrir_Enlace(QString::fromLatin1(kWebPrograma), QString(), QString(), 1);
}

void TFormInformacion::LblCorreoClick(tk::TObject*) {
  Abrir_Correo_Soporte();
}

void TFormInformacion::LblEmail1Click(tk::TObject*) {
  Abrir_Correo_Soporte();
}

void Mostrar_Informacion(uint8_t pagina) {
  // Must be set before ShowModal, because FormShow reads it while the window opens.
  Pagina_Informacion = pagina;
  // A new window is made for each call and freed when the modal loop returns or throws, so no
  // state of its controls carries over.
  std::unique_ptr<TFormInformacion> ventana(tk::CreateForm<TFormInformacion>(nullptr));
  ventana->ShowModal();
}

}  // namespace marvolen
