/*
 * Builds the program's main window and connects its menus, speed buttons and double clicks to the
 * pages and dialogs that do the work. Most controls go through an action, so a button and a menu
 * entry for the same task share one path; the actions therefore have to exist before the controls
 * and menus are built. The topics and questions forms are created on first use inside a page
 * control without tabs, and Modo_Actual and Modo_Anterior record the moves between pages. The
 * first show queues a step that ends the welcome window, while closing passes through a query that
 * closes the database once confirmed.
 */
#include "app/main/principal.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/lista_textos.h"
#include "app/bank/niveles.h"
#include "app/bank/preguntas.h"
#include "app/bank/temas.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/excepcion.h"
#include "app/core/flujo_clave.h"
#include "app/core/form_password.h"
#include "app/core/form_titular.h"
#include "app/core/modulo_datos.h"
#include "app/core/util_sistema.h"
#include "app/exams/gen_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/recupera_examen.h"
#include "app/exams/selec_manu.h"
#include "app/main/form_informacion.h"
#include "app/maint/aviso_copia.h"
#include "app/maint/copia_seg_ordo.h"
#include "app/maint/form_configuracion.h"
#include "app/maint/reindexar_bd.h"
#include "engine/dataset/ordo_table.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "platform/random.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/clock.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

// Null while there is no main window. The destructor resets it, so code that may run before or
// after the window's life has to test it.
TFormPrincipal* FormPrincipal = nullptr;

namespace {

inline constexpr int32_t kAncho = 792;
inline constexpr int32_t kAlto = 552;
inline constexpr int32_t kAltoBotones = 45;
inline constexpr int32_t kAltoTitular = 72;
// The first show keeps the welcome window in view this long.
inline constexpr int32_t kEsperaBienvenidaMs = 2000;
inline constexpr tk::TColor kColorAvisosPrincipal = 0xC5BEB6;
inline constexpr tk::TColor kColorFocoPrincipal = 0xF1F0C2;

// The core units pass text as UTF-8 in std::string, and the toolkit takes QString. This is the
// crossing point, so the argument must be UTF-8.
QString Texto(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// The program's folder with its final separator.
QString Carpeta_Programa_Barra() {
  return Texto(Carpeta_Base()) + u'/';
}

// Builds a speed button of the top row. The shared group index makes the buttons exclusive:
// pressing one releases the others, including the exit button. Top and height are fixed, so the
// buttons end at 6 + 33 = 39, inside the panel's 45.
tk::TSpeedButton* BotonPagina(QWidget* parent, const char* nombre, const QString& caption,
                              int32_t left, int32_t width) {
  auto* button = new tk::TSpeedButton(parent);
  button->SetName(QString::fromLatin1(nombre));
  button->SetCaption(caption);
  button->SetGroupIndex(1);
  button->SetBounds(left, 6, width, 33);
  return button;
}

// The owner frees the action. The caller still has to assign OnExecute, as nothing is run by the
// action until then.
tk::TAction* NuevaAccion(QObject* owner, const char* nombre, const QString& caption) {
  auto* action = new tk::TAction(owner);
  action->setObjectName(QString::fromLatin1(nombre));
  action->SetCaption(caption);
  return action;
}

// Whether the text fits a string field of the Config row once written in
// the table's code page.
bool Cabe(tk::TField* campo, const QString& texto) {
  // A missing field counts as one where nothing fits. The size is measured after conversion, not
  // on the UTF-8 text: "ñ" takes two bytes in UTF-8 but one in code page 1252. A conversion that
  // throws also answers false, so callers need no handling of their own.
  if (!campo) return false;
  try {
    return platform::Utf8ToCodePage(1252, texto.toStdString()).size() <=
           static_cast<size_t>(campo->Size());
  } catch (const std::exception&) {
    return false;
  }
}

// One entry of a menu: a caption with its action, or a separator. Entries
// whose action does not exist yet are left out (and with them separators
// that would stand at an edge or next to another).
// A submenu has a caption and entries of its own (and is left out when
// none of them exists).
struct TEntradaMenu {
  const char* Nombre;
  tk::TAction* Accion;  // nullptr: a separator, or a submenu
  // Used for submenus alone, since an entry with an action takes its caption from that action.
  const char* Titulo = nullptr;
  std::vector<TEntradaMenu> Submenu = {};
};

// A separator is not added when it is met but remembered until a later entry is really added. That
// drops separators at either end and merges neighbours: separator, A, separator, separator, B,
// separator gives A, line, B. Submenus are filled by the same rules through recursion.
void LlenarMenu(tk::TMenuItem* menu, const std::vector<TEntradaMenu>& entradas) {
  bool separadorPendiente = false;
  for (const TEntradaMenu& entrada : entradas) {
    auto* item = new tk::TMenuItem(menu);
    item->setObjectName(QString::fromLatin1(entrada.Nombre));
    if (entrada.Accion) {
      item->SetAction(entrada.Accion);
    } else if (!entrada.Submenu.empty()) {
      item->SetCaption(QString::fromUtf8(entrada.Titulo));
      LlenarMenu(item, entrada.Submenu);
    }
    // True for a separator and for a submenu that ended up without entries. The item was built
    // before this was known, so it is deleted instead of being added.
    if (!entrada.Accion && item->Count() == 0) {
      delete item;
      // A separator counts only when something already stands above it. A submenu that was dropped
      // leaves the flag as it was, so a separator before it still waits for the next entry.
      if (entrada.Submenu.empty()) separadorPendiente = menu->Count() > 0;
      continue;
    }
    if (separadorPendiente) {
      auto* linea = new tk::TMenuItem(menu);
      linea->SetCaption(QStringLiteral("-"));
      menu->Add(linea);
      separadorPendiente = false;
    }
    menu->Add(item);
  }
}

// Opens a table of the data module unless it is open.
void Abrir_Si_Cerrada(tk::TDataSet* tabla) {
  if (!tabla->Active()) tabla->Open();
}

}  // namespace

// Joins the help page's path and the context as plain text, so context 12 ends in
// "Help/Marvolen.html#12". This is a path with a suffix and not an encoded URL; Mostrar_Ayuda
// builds its own.
QString Enlace_Ayuda(int32_t contexto) {
  return Texto(Unir_Camino(Carpeta_Base(), "Help/Marvolen.html")) + u'#' +
         QString::number(contexto);
}

void Mostrar_Ayuda(int32_t contexto) {
  const std::string pagina = Unir_Camino(Carpeta_Base(), "Help/Marvolen.html");
  // Without the page the user gets a message, and the link opener is not called.
  if (!QFileInfo(Texto(pagina)).isFile()) {
    Mensaje(QString(), QString::fromUtf8(kTextoSinAyuda), kAvisoInformacion);
    return;
  }
  // Path and fragment are set separately so that QUrl encodes the path: a "#" in the program
  // folder's name then cannot be taken for the start of the fragment.
  QUrl url = QUrl::fromLocalFile(Texto(pagina));
  url.setFragment(QString::number(contexto));
  Abrir_Enlace(url.toString());
}

// The order of the three builders matters. CrearControles hands AccionCerrarAplicacion to a button
// at once, and CrearMenus copies the action pointers into its tables, where a null one would be
// taken for a separator. The event handlers are only assigned here; their work waits for the
// events.
TFormPrincipal::TFormPrincipal(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FormPrincipal"));
  SetCaption(QStringLiteral("Marvolen"));
  SetBorderStyle(tk::bsSingle);
  SetBorderIcons(tk::biSystemMenu | tk::biMinimize);
  SetPosition(tk::poScreenCenter);
  SetScaled(false);
  SetClientSize(kAncho, kAlto);
  CrearAcciones();
  CrearControles();
  CrearMenus();
  OnCreate = [this](tk::TObject* sender) { FormCreate(sender); };
  OnShow = [this](tk::TObject* sender) { FormShow(sender); };
  OnActivate = [this](tk::TObject* sender) { FormActivate(sender); };
  OnCloseQuery = [this](tk::TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
}

// The application object can outlive the window, and the help handler set in FormCreate captures
// this. Clearing the handlers keeps a later event from reaching a destroyed window.
TFormPrincipal::~TFormPrincipal() {
  if (tk::TApplication* app = tk::Application()) {
    app->OnMinimize = nullptr;
    app->OnRestore = nullptr;
    app->OnHelp = nullptr;
  }
  // Cleared only if it names this window, so destroying a different instance leaves the pointer
  // alone.
  if (FormPrincipal == this) FormPrincipal = nullptr;
}

// The page belongs to PcPrincipal, which must therefore have been created already.
tk::TTabSheet* TFormPrincipal::NuevaPagina(const QString& nombre) {
  auto* page = new tk::TTabSheet(PcPrincipal);
  page->SetName(nombre);
  return page;
}

// Creates the actions and ties each to its method. The window owns them, and their handlers
// capture this, so both end together. Actions carry no page logic here; an action added to this
// method also needs an entry in CrearMenus or a control to be reachable.
void TFormPrincipal::CrearAcciones() {
  AccionCerrarAplicacion = NuevaAccion(this, "AccionCerrarAplicacion", QStringLiteral("Salir"));
  AccionCerrarAplicacion->OnExecute = [this](tk::TObject* s) { AccionCerrarAplicacionExecute(s); };
  AccionCambiarLogo = NuevaAccion(this, "AccionCambiarLogo", QStringLiteral("Cambiar logotipo"));
  AccionCambiarLogo->OnExecute = [this](tk::TObject* s) { AccionCambiarLogoExecute(s); };
  AccionTitular = NuevaAccion(this, "AccionTitular", QStringLiteral("Titular"));
  AccionTitular->OnExecute = [this](tk::TObject* s) { AccionTitularExecute(s); };
  AccionCambioClave =
      NuevaAccion(this, "AccionCambioClave", QStringLiteral("Cambiar Clave de Acceso"));
  AccionCambioClave->OnExecute = [this](tk::TObject* s) { AccionCambioClaveExecute(s); };
  AccionContenidos = NuevaAccion(this, "AccionContenidos", QStringLiteral("Contenidos"));
  AccionContenidos->OnExecute = [this](tk::TObject* s) { AccionContenidosExecute(s); };
  AccionHacerCopiaSeg =
      NuevaAccion(this, "AccionHacerCopiaSeg", QStringLiteral("Hacer Copia de Seguridad"));
  AccionHacerCopiaSeg->OnExecute = [this](tk::TObject* s) { AccionHacerCopiaSegExecute(s); };
  AccionRecuperarCopiaSeg =
      NuevaAccion(this, "AccionRecuperarCopiaSeg", QStringLiteral("Recuperar Copia de Seguridad"));
  AccionRecuperarCopiaSeg->OnExecute = [this](tk::TObject* s) {
    AccionRecuperarCopiaSegExecute(s);
  };
  AccionConfiguracion = NuevaAccion(this, "AccionConfiguracion", QStringLiteral("Configuración"));
  AccionConfiguracion->OnExecute = [this](tk::TObject* s) { AccionConfiguracionExecute(s); };
  AccionRepararTablas = NuevaAccion(this, "AccionRepararTablas", QStringLiteral("Reparar tablas"));
  AccionRepararTablas->OnExecute = [this](tk::TObject* s) { AccionRepararTablasExecute(s); };
  AccionOptimizarTablas =
      NuevaAccion(this, "AccionOptimizarTablas", QStringLiteral("Optimizar tablas"));
  AccionOptimizarTablas->OnExecute = [this](tk::TObject* s) { AccionOptimizarTablasExecute(s); };
  AccionTemas = NuevaAccion(this, "AccionTemas", QStringLiteral("Temas"));
  AccionTemas->OnExecute = [this](tk::TObject* s) { AccionTemasExecute(s); };
  AccionPreguntas = NuevaAccion(this, "AccionPreguntas", QStringLiteral("Preguntas"));
  AccionPreguntas->OnExecute = [this](tk::TObject* s) { AccionPreguntasExecute(s); };
  AccionBdAuxNiveles = NuevaAccion(this, "AccionBdAuxNiveles", QStringLiteral("Niveles"));
  AccionBdAuxNiveles->OnExecute = [this](tk::TObject* s) { AccionBdAuxNivelesExecute(s); };
  AccionEncabezados = NuevaAccion(this, "AccionEncabezados", QStringLiteral("Encabezados"));
  AccionEncabezados->OnExecute = [this](tk::TObject* s) { AccionEncabezadosExecute(s); };
  AccionPies = NuevaAccion(this, "AccionPies", QStringLiteral("Pies"));
  AccionPies->OnExecute = [this](tk::TObject* s) { AccionPiesExecute(s); };
  AccionExamenAuto =
      NuevaAccion(this, "AccionExamenAuto", QStringLiteral("Generar Examen Aleatorio"));
  AccionExamenAuto->OnExecute = [this](tk::TObject* s) { AccionExamenAutoExecute(s); };
  AccionExamenManual =
      NuevaAccion(this, "AccionExamenManual", QStringLiteral("Generar Examen Manual"));
  AccionExamenManual->OnExecute = [this](tk::TObject* s) { AccionExamenManualExecute(s); };
  // Shared by the six question listings, which differ only in the value of cual. It is captured by
  // copy because the handler runs long after this method has returned. The caption comes from
  // Titulo_Informe_Listado, so the menu text follows the title kept there.
  const auto listado = [this](const char* nombre, TListadoPreguntas cual) {
    tk::TAction* accion = NuevaAccion(this, nombre, Titulo_Informe_Listado(cual));
    accion->OnExecute = [this, cual](tk::TObject*) { AccionListadoExecute(cual); };
    return accion;
  };
  AccionTodosTemasPR = listado("AccionTodosTemasPR", TListadoPreguntas::TodosPR);
  AccionTodosTemasP = listado("AccionTodosTemasP", TListadoPreguntas::TodosP);
  AccionTodosTemasR = listado("AccionTodosTemasR", TListadoPreguntas::TodosR);
  AccionTemaSelePR = listado("AccionTemaSelePR", TListadoPreguntas::SelePR);
  AccionTemaSeleP = listado("AccionTemaSeleP", TListadoPreguntas::SeleP);
  AccionTemaSeleR = listado("AccionTemaSeleR", TListadoPreguntas::SeleR);
  AccionGuardarExamen = NuevaAccion(this, "AccionGuardarExamen", QStringLiteral("Guardar Examen"));
  AccionGuardarExamen->OnExecute = [this](tk::TObject* s) { AccionGuardarExamenExecute(s); };
  AccionRecuperaExamen =
      NuevaAccion(this, "AccionRecuperaExamen", QStringLiteral("Recuperar Examen"));
  AccionRecuperaExamen->OnExecute = [this](tk::TObject* s) { AccionRecuperaExamenExecute(s); };
  AccionLicencia = NuevaAccion(this, "AccionLicencia", QStringLiteral("Licencia de uso"));
  AccionLicencia->OnExecute = [this](tk::TObject* s) { AccionLicenciaExecute(s); };
  AccionContactar = NuevaAccion(this, "AccionContactar", QStringLiteral("Contactar con el autor"));
  AccionContactar->OnExecute = [this](tk::TObject* s) { AccionContactarExecute(s); };
  AccionAcercaDe = NuevaAccion(this, "AccionAcercaDe", QStringLiteral("Acerca de..."));
  AccionAcercaDe->OnExecute = [this](tk::TObject* s) { AccionAcercaDeExecute(s); };
}

// Builds the button row, the pages and the content of the presentation page. It needs the actions
// of CrearAcciones; the topics, questions and exam pages stay empty until their actions fill them.
void TFormPrincipal::CrearControles() {
  Panel1 = new tk::TPanel(this);
  Panel1->SetName(QStringLiteral("Panel1"));
  Panel1->SetAlign(tk::alTop);
  Panel1->SetHeight(kAltoBotones);
  Panel1->SetBorderStyle(tk::bsSingle);
  Panel1->SetBevelOuter(tk::bvNone);

  SbPresentacion = BotonPagina(Panel1, "SbPresentacion", QStringLiteral("Presentación"), 8, 140);
  SbTemas = BotonPagina(Panel1, "SbTemas", QStringLiteral("Temas"), 152, 140);
  SBPreguntas = BotonPagina(Panel1, "SBPreguntas", QStringLiteral("Preguntas"), 296, 140);
  SBGenExamen = BotonPagina(Panel1, "SBGenExamen", QStringLiteral("Generar Examen"), 440, 160);
  SBSalir = BotonPagina(Panel1, "SBSalir", QStringLiteral("Cerrar Aplicación"), 620, 160);
  // Matches the page made active further down, so that button and page agree from the start.
  SbPresentacion->SetDown(true);
  SbPresentacion->OnClick = [this](tk::TObject* s) { SbPresentacionClick(s); };
  SBSalir->SetAction(AccionCerrarAplicacion);
  // The action's own caption is "Salir". Setting the text again after the action leaves the button
  // with its longer wording.
  SBSalir->SetCaption(QStringLiteral("Cerrar Aplicación"));
  // These three call Execute from a handler instead of taking the action over, which keeps their
  // own captions: the last reads "Generar Examen" while its action says "Generar Examen
  // Aleatorio".
  SbTemas->OnClick = [this](tk::TObject*) { AccionTemas->Execute(); };
  SBPreguntas->OnClick = [this](tk::TObject*) { AccionPreguntas->Execute(); };
  SBGenExamen->OnClick = [this](tk::TObject*) { AccionExamenAuto->Execute(); };

  PcPrincipal = new tk::TPageControl(this);
  PcPrincipal->SetName(QStringLiteral("PcPrincipal"));
  PcPrincipal->SetAlign(tk::alClient);
  // With the tabs hidden the user cannot turn a page directly. Page changes go through the buttons
  // and menus, whose methods also set the mode, the pressed button and, for the most part, the
  // help context.
  PcPrincipal->SetTabsVisible(false);
  TsPresentacion = NuevaPagina(QStringLiteral("TsPresentacion"));
  TsTemas = NuevaPagina(QStringLiteral("TsTemas"));
  TsPreguntas = NuevaPagina(QStringLiteral("TsPreguntas"));
  TsGenExamen = NuevaPagina(QStringLiteral("TsGenExamen"));
  PcPrincipal->SetActivePage(TsPresentacion);

  PanelTitular = new tk::TPanel(TsPresentacion);
  PanelTitular->SetName(QStringLiteral("PanelTitular"));
  PanelTitular->SetAlign(tk::alBottom);
  PanelTitular->SetHeight(kAltoTitular);
  PanelTitular->SetBevelOuter(tk::bvLowered);
  PanelTitular->SetHint(QStringLiteral("Doble CLICK para editar titulo"));
  LblTitular = new tk::TLabel(PanelTitular);
  LblTitular->SetName(QStringLiteral("LblTitular"));
  LblTitular->SetAutoSize(false);
  LblTitular->SetAlign(tk::alClient);
  LblTitular->SetAlignment(tk::taCenter);
  LblTitular->SetLayout(tk::tlCenter);
  LblTitular->SetWordWrap(true);
  LblTitular->SetHint(QStringLiteral("Doble CLICK para editar titulo"));
  // This is a copy of the label's font, so the changes take effect only when SetFont hands it
  // back.
  QFont fuente = LblTitular->Font();
  fuente.setPointSize(12);
  fuente.setBold(true);
  LblTitular->SetFont(fuente);
  LblTitular->SetFontColor(tk::clNavy);

  Panel4 = new tk::TPanel(TsPresentacion);
  Panel4->SetName(QStringLiteral("Panel4"));
  Panel4->SetAlign(tk::alClient);
  Panel4->SetBevelOuter(tk::bvLowered);
  Panel4->SetColor(tk::clWhite);
  Panel4->SetCursor(tk::crHandPoint);
  Imagen = new tk::TImage(Panel4);
  Imagen->SetName(QStringLiteral("Imagen"));
  Imagen->SetAlign(tk::alClient);
  Imagen->SetCenter(true);
  Imagen->SetProportional(true);
  Imagen->SetStretch(true);
  Imagen->SetCursor(tk::crHandPoint);
  Imagen->SetHint(QStringLiteral("Hacer DOBLE CLICK para seleccionar una imagen"));

  const auto cambiarLogo = [this](tk::TObject*) { AccionCambiarLogo->Execute(); };
  // The image fills the panel, so a double click lands on whichever of the two is under the
  // pointer. Both get the same handler, and the title's panel and label below are treated alike.
  Panel4->OnDblClick = cambiarLogo;
  Imagen->OnDblClick = cambiarLogo;
  const auto titular = [this](tk::TObject*) { AccionTitular->Execute(); };
  PanelTitular->OnDblClick = titular;
  LblTitular->OnDblClick = titular;

  OpenPictureDialog1 = new tk::TOpenPictureDialog(this);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));
}

// Describes the menus as a table and lets LlenarMenu turn it into items. An entry with an empty
// name and no action is a separator; one with a null action, a title and a list is a submenu, as
// "MBdAuxiliares" is.
void TFormPrincipal::CrearMenus() {
  MainMenu1 = new tk::TMainMenu(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  struct TMenu {
    const char* Nombre;
    QString Caption;
    std::vector<TEntradaMenu> Entradas;
  };
  // The action pointers are copied into the table at this moment, so an action created later would
  // not reach its menu.
  const std::vector<TMenu> menus = {
      {"MFicheros",
       QStringLiteral("Ficheros"),
       {{"MTemas", AccionTemas},
        {"MPreguntas", AccionPreguntas},
        {"", nullptr},
        {"MExamenAuto", AccionExamenAuto},
        {"MExamenManual", AccionExamenManual},
        {"", nullptr},
        {"MGuardarExamen", AccionGuardarExamen},
        {"MRecuperaExamen", AccionRecuperaExamen},
        {"", nullptr},
        {"MSalir", AccionCerrarAplicacion}}},
      {"MPListados",
       QStringLiteral("Informes"),
       {{"MTodosTemasPR", AccionTodosTemasPR},
        {"MTodosTemasP", AccionTodosTemasP},
        {"MTodosTemasR", AccionTodosTemasR},
        {"MTemaSelePR", AccionTemaSelePR},
        {"MTemaSeleP", AccionTemaSeleP},
        {"MTemaSeleR", AccionTemaSeleR}}},
      {"MHerramientas",
       QStringLiteral("Herramientas"),
       {{"MHacerCopiaSeg", AccionHacerCopiaSeg},
        {"MRecuperarCopiaSeg", AccionRecuperarCopiaSeg},
        {"", nullptr},
        {"MConfiguracion", AccionConfiguracion},
        {"", nullptr},
        {"MRepararTablas", AccionRepararTablas},
        {"MOptimizarTablas", AccionOptimizarTablas},
        {"", nullptr},
        {"MCambioClave", AccionCambioClave},
        {"", nullptr},
        {"MBdAuxiliares",
         nullptr,
         "Bases de Datos Auxiliares",
         {{"MNiveles", AccionBdAuxNiveles},
          {"MEncabezados", AccionEncabezados},
          {"MPies", AccionPies}}}}},
      {"MAyuda",
       QStringLiteral("Ayuda"),
       {{"MContenidos", AccionContenidos},
        {"", nullptr},
        {"MLicencia", AccionLicencia},
        {"MContactar", AccionContactar},
        {"", nullptr},
        {"MAcercaDe", AccionAcercaDe}}},
  };
  for (const TMenu& menu : menus) {
    auto* item = new tk::TMenuItem(MainMenu1);
    item->setObjectName(QString::fromLatin1(menu.Nombre));
    item->SetCaption(menu.Caption);
    LlenarMenu(item, menu.Entradas);
    // Opening this menu has to work out first whether the listings of a single topic can be
    // chosen, which depends on the page shown at that time.
    if (item->objectName() == QStringLiteral("MPListados"))
      item->OnClick = [this](tk::TObject* s) { MPListadosClick(s); };
    // A menu whose entries were all left out is dropped, so no empty title appears in the bar.
    if (item->Count() == 0) {
      delete item;
      continue;
    }
    MainMenu1->Items()->Add(item);
  }
  SetMenu(MainMenu1);
}

// ---- The events that frame a run ---------------------------------------------

void TFormPrincipal::FormCreate(tk::TObject*) {
  Pidiendo_Clave = false;
  Minimizado = false;
  tk::TApplication* app = tk::Application();
  // The password flow shows the presentation page before its restore
  // prompt; through the speed button's routine, so the database is closed
  // as the page wants.
  TGanchosClave ganchos;
  // The first hook tells the password flow whether the page is already shown, the second turns to
  // it. Both capture this window.
  ganchos.En_Presentacion = [this] { return PcPrincipal->ActivePage() == TsPresentacion; };
  ganchos.Mostrar_Presentacion = [this] { SbPresentacionClick(this); };
  SetGanchosClave(std::move(ganchos));
  Instalar_Flujo_Clave();
  // The one seeding of the run: milliseconds since midnight, universal time.
  platform::RandomSeed(
      static_cast<uint64_t>(QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay()));
  // Reading, changing and storing the settings happen under one lock, so another holder of it
  // cannot change them in between and have its change overwritten. Working on a copy leaves the
  // settings other than the short date as they were.
  platform::LockFormatSettings();
  platform::TFormatSettings ajustes = *platform::CurrentFormatSettings();
  ajustes.ShortDateFormat = "dd/mm/yyyy";
  platform::SetFormatSettings(ajustes);
  platform::UnlockFormatSettings();
  app->SetHelpFile(Texto(Unir_Camino(Carpeta_Base(), "Help/Marvolen.html")));
  // Answers help requests with the program's own page. callHelp is set to false because the page
  // has been shown here. A request without a context of its own arrives as 0 and falls back to the
  // window's current one, so help on the topics page opens at kAyudaTemas.
  app->OnHelp = [this](uint16_t, int32_t data, bool& callHelp) {
    callHelp = false;
    Mostrar_Ayuda(data != 0 ? data : HelpContext());
    return true;
  };
  // The starting context, matching the presentation page. The page methods replace it as the user
  // moves.
  SetHelpContext(kAyudaPresentacion);
  Color_Avisos = kColorAvisosPrincipal;
  Color_Foco = kColorFocoPrincipal;
  Cierre_Directo = 0;
  Ya_Activada = false;
}

// Acts on the first show alone. The flag is cleared before the step is queued, so a second show
// cannot queue it again. Passing this as the timer's context cancels the step if the window is
// destroyed first.
void TFormPrincipal::FormShow(tk::TObject*) {
  if (!primeraVista_) return;
  primeraVista_ = false;
  // The rest runs from the loop once the window has painted: the wait lets
  // messages through, and the welcome window stays in view meanwhile.
  QTimer::singleShot(0, this, [this] { tk::Fire(this, [this] { Primera_Presentacion(); }); });
}

void TFormPrincipal::Primera_Presentacion() {
  // Messages are handled during this wait, so other events can run before the lines below.
  tk::Delay(kEsperaBienvenidaMs);
  // Called directly and not through SbPresentacionClick, so the page is shown without closing the
  // database.
  Mostrar_Presentacion();
  Refrescar_Presentacion();
  // Read after Refrescar_Presentacion, which may just have written default values into the Config
  // row; this reading then finds them there.
  Leer_Configuracion();
  // Deleting is harmless if the welcome window has already gone and the pointer is null.
  delete Bienvenida.data();
  // Set before the callback, so code run by AlPresentar already finds the window marked as
  // presented.
  presentada_ = true;
  if (AlPresentar) AlPresentar();
}

void TFormPrincipal::FormActivate(tk::TObject*) {
  Activar_Ventana_Principal();
}

// Runs for every way of closing that asks first, including the exit action. Deleting the leftover
// files and the backup reminder come before the question, so they happen even when the user then
// decides to stay.
void TFormPrincipal::FormCloseQuery(tk::TObject*, bool& canClose) {
  Borrar_Ficheros(Carpeta_Datos(), kMascaraSobrantes, false);
  // The reminder receives the way to make a backup instead of making it itself. It comes before
  // the database is closed below and before the user has confirmed the exit.
  Aviso_de_Copia_de_Seguridad([this] { AccionHacerCopiaSeg->Execute(); });
  if (Confirmar(QString::fromUtf8(kTituloFinalizar), QString::fromUtf8(kTextoFinalizar), true,
                kAvisoConfirmacion, kBotonesSiNo)) {
    // The database is closed only after a "Sí", so a refused exit leaves the current page with its
    // tables open. FormDatos can be null if the data module does not exist.
    if (FormDatos) FormDatos->Cerrar_Base_Datos();
    canClose = true;
    return;
  }
  canClose = false;
  // The user stays, so the pressed button has to name the current page again instead of the exit.
  Pulsar_Boton_Pagina();
}

void TFormPrincipal::Pulsar_Boton_Pagina() {
  // The exit button belongs to the group and went down when it was clicked.
  tk::TTabSheet* page = PcPrincipal->ActivePage();
  // Chooses the button from the active page and not from the mode. Pressing it releases the exit
  // button, as they share a group. The presentation page is the remaining case.
  if (page == TsTemas)
    SbTemas->SetDown(true);
  else if (page == TsPreguntas)
    SBPreguntas->SetDown(true);
  else if (page == TsGenExamen)
    SBGenExamen->SetDown(true);
  else
    SbPresentacion->SetDown(true);
}

// ---- Pages and actions ------------------------------------------------------

void TFormPrincipal::Mostrar_Presentacion() {
  // Modo_Anterior is left alone here; it changes only when the topics, questions or exam action
  // runs. This method also leaves the database as it is, which is the difference from
  // SbPresentacionClick.
  Modo_Actual = kModoPresentacion;
  SbPresentacion->SetDown(true);
  PcPrincipal->SetActivePage(TsPresentacion);
}

// The full return to the presentation page, used by the speed button and by the password flow. The
// database is closed last, once the page that was showing its data is no longer the active one.
void TFormPrincipal::SbPresentacionClick(tk::TObject*) {
  SetHelpContext(kAyudaPresentacion);
  Mostrar_Presentacion();
  if (FormDatos) FormDatos->Cerrar_Base_Datos();
}

void TFormPrincipal::AccionTemasExecute(tk::TObject*) {
  // The tables are opened before the form is created, so the form finds them active. On later
  // visits they may have been closed by a return to the presentation page, hence the check each
  // time.
  Abrir_Si_Cerrada(FormDatos->TblPreguntas);
  Abrir_Si_Cerrada(FormDatos->TblTemas);
  // Saved before it is overwritten: coming from the questions page, Modo_Anterior becomes
  // kModoPreguntas and Modo_Actual kModoTemas. Running the action twice in a row makes both equal.
  Modo_Anterior = Modo_Actual;
  Modo_Actual = kModoTemas;
  // Created at the first visit and kept for the later ones, so the form's state survives a change
  // of page. It has no owner and is placed in the page through SetParent.
  if (!FormTemas) {
    try {
      FormTemas = tk::CreateForm<TFormTemas>(nullptr);
      FormTemas->SetParent(TsTemas);
      FormTemas->SetAlign(tk::alClient);
      FormTemas->Show();
    } catch (...) {
      // The exception stops here and the method goes on to turn the page. If the creation itself
      // failed, FormTemas is still null: the page appears empty, the counter is skipped and the
      // next use of the action tries again.
      Mensaje(QStringLiteral("Temas"),
              QStringLiteral("No se ha podido crear el formulario de Temas"), kAvisoError);
    }
  }
  SbTemas->SetDown(true);
  SetHelpContext(kAyudaTemas);
  PcPrincipal->SetActivePage(TsTemas);
  if (FormTemas) FormTemas->Escribir_Contador();
}

void TFormPrincipal::AccionPreguntasExecute(tk::TObject*) {
  Abrir_Si_Cerrada(FormDatos->TblPreguntas);
  Abrir_Si_Cerrada(FormDatos->TblTemas);
  // The levels are needed as well, because the questions' lookup field reads them.
  Abrir_Si_Cerrada(FormDatos->TblNiveles);
  Modo_Anterior = Modo_Actual;
  Modo_Actual = kModoPreguntas;
  if (!FormPreguntas) {
    try {
      FormPreguntas = tk::CreateForm<TFormPreguntas>(nullptr);
      FormPreguntas->SetParent(TsPreguntas);
      FormPreguntas->SetAlign(tk::alClient);
      FormPreguntas->Show();
    } catch (...) {
      Mensaje(QStringLiteral("Preguntas"),
              QStringLiteral("No se ha podido crear el formulario de Preguntas"), kAvisoError);
    }
  }
  SetHelpContext(kAyudaPreguntas);
  SBPreguntas->SetDown(true);
  // The exam's own tables are closed when the user comes straight from the exam page. This relies
  // on Modo_Anterior, so it has to follow the assignment above.
  if (Modo_Anterior == kModoGenExamen) FormDatos->Cerrar_Tablas_Examen();
  PcPrincipal->SetActivePage(TsPreguntas);
  Mostrar_Contador_Preguntas();
  // Done once the page is active, since a control on a hidden page cannot take the focus. The test
  // covers a form whose creation failed above.
  if (FormPreguntas) {
    FormPreguntas->Escribir_Contador();
    FormPreguntas->GridTemas->SetFocus();
    FormPreguntas->Memos_Planos();
  }
}

// Used by the speed button and by the menu entry for a random exam. Mostrar_Pagina_Examen supplies
// the form and places it in the page given, so no form is created here.
void TFormPrincipal::AccionExamenAutoExecute(tk::TObject*) {
  Modo_Anterior = Modo_Actual;
  Modo_Actual = kModoGenExamen;
  TFormExamen* examen = nullptr;
  try {
    examen = Mostrar_Pagina_Examen(TsGenExamen);
  } catch (...) {
    // The error goes to the program's handler and the method carries on, so mode, button and page
    // still agree. examen stays null in that case, and the focus is not moved.
    Excepcion.Tratar_Error(std::current_exception(), "Error al generar el examen.");
  }
  SetHelpContext(kAyudaGenExamen);
  SBGenExamen->SetDown(true);
  PcPrincipal->SetActivePage(TsGenExamen);
  if (examen) examen->GridTemas->SetFocus();
}

void TFormPrincipal::AccionExamenManualExecute(tk::TObject*) {
  Generar_Examen_Manual();
}

void TFormPrincipal::AccionGuardarExamenExecute(tk::TObject*) {
  Mostrar_Guarda_Examen();
}

void TFormPrincipal::AccionRecuperaExamenExecute(tk::TObject*) {
  Mostrar_Recupera_Examen();
}

// Mostrar_Informacion waits until its window closes, so the presentation page is refreshed after
// the user has returned. The contact and about actions follow the same order.
void TFormPrincipal::AccionLicenciaExecute(tk::TObject*) {
  Mostrar_Informacion(kPaginaLicencia);
  Refrescar_Presentacion();
}

void TFormPrincipal::AccionContactarExecute(tk::TObject*) {
  Mostrar_Informacion(kPaginaContactar);
  Refrescar_Presentacion();
}

void TFormPrincipal::AccionAcercaDeExecute(tk::TObject*) {
  Mostrar_Informacion(kPaginaAcercaDe);
  Refrescar_Presentacion();
}

void TFormPrincipal::AccionBdAuxNivelesExecute(tk::TObject*) {
  Abrir_Si_Cerrada(FormDatos->TblNiveles);
  {
    // The inner block frees the form before the table is closed, so no control is left attached to
    // a table that is closing. The form is built directly and not through CreateForm, which is why
    // DoCreate is called by hand.
    std::unique_ptr<TFormNiveles> niveles(new TFormNiveles(nullptr));
    niveles->DoCreate();
    niveles->ShowModal();
  }
  // The questions' lookup field needs the levels.
  if (!FormDatos->TblPreguntas->Active()) FormDatos->TblNiveles->Close();
}

void TFormPrincipal::AccionEncabezadosExecute(tk::TObject*) {
  // Opened for this dialog and closed after it, with the form destroyed in between by the inner
  // block. Unlike the levels, this table has no check for another user before it closes.
  FormDatos->TblEncabezados->Open();
  {
    std::unique_ptr<TFormEncabezado> lista(new TFormEncabezado(nullptr));
    lista->DoCreate();
    lista->ShowModal();
  }
  FormDatos->TblEncabezados->Close();
}

void TFormPrincipal::AccionPiesExecute(tk::TObject*) {
  // Follows the same order as the headings: open the table, show the list, free it, then close.
  FormDatos->TblPies->Open();
  {
    std::unique_ptr<TFormPie> lista(new TFormPie(nullptr));
    lista->DoCreate();
    lista->ShowModal();
  }
  FormDatos->TblPies->Close();
}

// Returns the topic on which the active page's grid data stands. The topics and questions pages
// share TblTemas, the exam page has TblAux, and the presentation page has no table. A closed or
// empty table gives an empty text instead of reading a field without a record.
QString TFormPrincipal::Tema_Seleccionado() const {
  tk::TTabSheet* pagina = PcPrincipal->ActivePage();
  tk::TDataSet* tabla = pagina == TsTemas || pagina == TsPreguntas ? FormDatos->TblTemas
                        : pagina == TsGenExamen                    ? FormDatos->TblAux
                                                                   : nullptr;
  if (!tabla || !tabla->Active() || tabla->IsEmpty()) return {};
  return QString::fromStdString(tabla->FieldByName("TEMA")->AsString());
}

// The topic is looked up when the listing is requested, so it is the one current at that moment.
// Listings of the whole bank pass an empty text.
void TFormPrincipal::AccionListadoExecute(TListadoPreguntas listado) {
  Iniciar_Listado(listado, Listado_De_Un_Tema(listado) ? Tema_Seleccionado() : QString());
}

// Enables the three single-topic listings on pages that can have a current topic. It runs when the
// menu is clicked, so the page methods need not keep these actions up to date.
void TFormPrincipal::MPListadosClick(tk::TObject*) {
  const bool conTema = PcPrincipal->ActivePage() != TsPresentacion;
  for (tk::TAction* accion : {AccionTemaSelePR, AccionTemaSeleP, AccionTemaSeleR})
    accion->SetEnabled(conTema);
}

// Asks the window to close instead of ending the program, so the exit passes through
// FormCloseQuery and can still be refused.
void TFormPrincipal::AccionCerrarAplicacionExecute(tk::TObject*) {
  Close();
}

void TFormPrincipal::AccionContenidosExecute(tk::TObject*) {
  // The window's context follows the page, so "Contenidos" opens the help at the section of the
  // page in view.
  Mostrar_Ayuda(HelpContext());
}

void TFormPrincipal::AccionHacerCopiaSegExecute(tk::TObject*) {
  Hacer_Copia_Seguridad();
}

void TFormPrincipal::AccionRecuperarCopiaSegExecute(tk::TObject*) {
  Recuperar_Copia_Seguridad();
}

void TFormPrincipal::AccionConfiguracionExecute(tk::TObject*) {
  // The configuration window calls this with the picture to show, which updates the logo on the
  // page. An empty name means no picture and clears it.
  Mostrar_Configuracion([this](const QString& fichero) {
    if (fichero.isEmpty())
      Imagen->Clear();
    else
      Imagen->LoadFromFile(fichero);
  });
}

void TFormPrincipal::AccionRepararTablasExecute(tk::TObject*) {
  Reparar_Bases_Datos();
}

void TFormPrincipal::AccionOptimizarTablasExecute(tk::TObject*) {
  Optimizar_Bases_Datos();
}

void TFormPrincipal::AccionCambioClaveExecute(tk::TObject*) {
  Mostrar_Nueva_Password();
}

void TFormPrincipal::AccionTitularExecute(tk::TObject*) {
  // The dialog gives the title back through this callback, so the label changes without reading
  // the configuration again.
  Mostrar_Titular([this](const QString& titular) { LblTitular->SetCaption(titular); });
}

// Shows the chosen picture at once and stores it only if the user agrees to make it the default.
// Declining, or a path too long for the table, leaves the picture in place for this session.
void TFormPrincipal::AccionCambiarLogoExecute(tk::TObject*) {
  OpenPictureDialog1->SetInitialDir(Texto(Unir_Camino(Carpeta_Base(), "Imagenes")));
  if (!OpenPictureDialog1->Execute()) return;
  const QFileInfo elegido(OpenPictureDialog1->FileName());
  Imagen->LoadFromFile(elegido.absoluteFilePath());
  Imagen_Nombre = elegido.fileName();
  // The separator is part of the stored value because Refrescar_Presentacion joins folder and name
  // directly: "/fotos/" and "logo.png" give "/fotos/logo.png".
  Imagen_Carpeta = elegido.absolutePath() + u'/';
  if (!Confirmar(QStringLiteral("Atención"), QString::fromUtf8(kTextoLogoDefecto), true,
                 kAvisoConfirmacion, kBotonesSiNo))
    return;
  ordo::TOrdoTable* config = FormDatos->TblConfig;
  config->Open();
  tk::TField* camino = config->FieldByName("CAMINO");
  tk::TField* nombre = config->FieldByName("NOMBREFOTO");
  // Both values are checked before the row is touched, so a folder is not stored without its file
  // name or the other way round.
  if (!Cabe(camino, Imagen_Carpeta) || !Cabe(nombre, Imagen_Nombre)) {
    // A cut name would name another file at the next start.
    config->Close();
    Mensaje(QStringLiteral("Atención"),
            QStringLiteral("La carpeta o el nombre de la imagen son demasiado largos para "
                           "guardarlos. La imagen se muestra solo en esta sesión."),
            kAvisoAtencion);
    return;
  }
  try {
    // The settings live in one row: it is created the first time and edited afterwards.
    if (config->IsEmpty())
      config->Append();
    else
      config->Edit();
    nombre->SetAsString(Imagen_Nombre.toStdString());
    camino->SetAsString(Imagen_Carpeta.toStdString());
    config->Post();
  } catch (...) {
    // Cancel is needed only while an edit is pending; a failure after the row was posted leaves
    // nothing to undo. The table is closed in both cases, and the exception is then passed on to
    // the caller.
    if (config->State() != tk::dsBrowse) config->Cancel();
    config->Close();
    throw;
  }
  config->Close();
  // Read again after the row has been stored and the table closed, so the program works with the
  // new values without a restart.
  Leer_Configuracion();
}

// Brings title bar, logo and holder's title in line with the configuration held in memory. The
// logo has three choices in order: the configured file, the default in "Imagenes", and an empty
// image.
void TFormPrincipal::Refrescar_Presentacion() {
  SetCaption(Texto(Titulo_Programa()));
  const QString configurado = Texto(Config_CAMINO) + Texto(Config_NOMBREFOTO);
  const QString defecto =
      Carpeta_Programa_Barra() + QStringLiteral("Imagenes/") + QString::fromLatin1(kLogoDefecto);
  // isFile() rejects a missing file as well as a folder, so a configured picture that was moved or
  // deleted falls back to the default. The name is tested too, because with an empty one the
  // joined path would be just the folder.
  if (!Config_NOMBREFOTO.empty() && QFileInfo(configurado).isFile())
    Imagen->LoadFromFile(configurado);
  else if (QFileInfo(defecto).isFile())
    Imagen->LoadFromFile(defecto);
  else
    Imagen->Clear();
  LblTitular->SetCaption(Texto(Config_TITULAR));
  Guardar_Logo_Defecto();
}

// Writes the default logo's folder and name into the Config row where those fields are empty. It
// does nothing without a data module and adds no row to an empty table.
void TFormPrincipal::Guardar_Logo_Defecto() {
  if (!FormDatos) return;
  ordo::TOrdoTable* config = FormDatos->TblConfig;
  // Remembered so that the table is left as it was found: closed again if this method opened it,
  // open if a caller was using it.
  const bool abierta = config->Active();
  config->Open();
  try {
    if (!config->IsEmpty()) {
      // Fills one field in an edit of its own and leaves it alone if it already has a value. With
      // CAMINO set and NOMBREFOTO empty, only the name is written. A value that does not fit is
      // not stored, so the field stays empty instead of holding a cut path.
      const auto rellenar = [config](const char* campo, const QString& valor) {
        tk::TField* field = config->FieldByName(campo);
        if (!field->AsString().empty() || !Cabe(field, valor)) return;
        config->Edit();
        field->SetAsString(valor.toStdString());
        config->Post();
      };
      rellenar("CAMINO", Carpeta_Programa_Barra() + QStringLiteral("Imagenes/"));
      rellenar("NOMBREFOTO", QString::fromLatin1(kLogoDefecto));
    }
  } catch (...) {
    // An exception between Edit and Post leaves the row in edit state, which is cancelled before
    // the table is closed and the error passed on.
    if (config->State() != tk::dsBrowse) config->Cancel();
    if (!abierta) config->Close();
    throw;
  }
  if (!abierta) config->Close();
}

// ---- Another copy's request ------------------------------------------------

void TFormPrincipal::Traer_Al_Frente() {
  // The main window is restored first, even when a modal window will be brought forward, so that
  // the program is not left minimised behind its dialog.
  if (WindowState() == tk::wsMinimized) SetWindowState(tk::wsNormal);
  // A modal window takes precedence because it blocks input to the main window; raising the latter
  // would show the user a window that does not respond.
  QWidget* delante = QApplication::activeModalWidget();
  if (!delante) delante = isVisible() ? this : nullptr;
  if (!delante) {
    // Before the main window shows (the start-up prompt closing, say): the
    // topmost visible window of the program.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow()) delante = w;
  }
  // Nothing is visible yet, so the request ends without effect.
  if (!delante) return;
  if (delante->isMinimized()) delante->showNormal();
  // Raising changes the stacking order and activating asks for the keyboard focus, so both calls
  // are needed.
  delante->raise();
  delante->activateWindow();
}

}  // namespace marvolen
