#pragma once
// TFormPrincipal: the program's main window. A row of five grouped speed
// buttons (Panel1), a page control with hidden tabs (PcPrincipal: the
// presentation page, then the topics, questions and exam generation pages
// that hold their working windows once these exist), the main menu and the
// actions every function is reached through.
//
// Invariants:
//  - one speed button is down at a time, the one of the active page
//    (SbPresentacion on the presentation page), also after a refused close;
//  - the window's help context follows the active page (110, 210, 310, 410);
//  - Modo_Actual is 0 whenever the presentation page is shown by the window
//    itself, and the database is then closed (SbPresentacionClick);
//  - an action is in the window (menus, buttons) only when the window it
//    opens exists; a speed button whose page has no window yet is disabled;
//  - the presentation page shows the configured logo when its file exists,
//    else the default logo of "Imagenes" when that exists, else none (a
//    missing picture is never an error).
//
// The window's creation, first show and close query frame a run (the entry
// routine, arranque.h). Its minimise and restore are the application's
// window-state events, which the password flow handles (flujo_clave.h); the
// window gives that flow its presentation page.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

#include "app/print/impri_listados.h"
#include "toolkit/ui/form.h"

namespace tk {
class TAction;
class TImage;
class TLabel;
class TMainMenu;
class TOpenPictureDialog;
class TPageControl;
class TPanel;
class TSpeedButton;
class TTabSheet;
}  // namespace tk

namespace marvolen {

// Help contexts of the pages.
inline constexpr int32_t kAyudaPresentacion = 110;
inline constexpr int32_t kAyudaTemas = 210;
inline constexpr int32_t kAyudaPreguntas = 310;
inline constexpr int32_t kAyudaGenExamen = 410;

inline constexpr const char* kLogoDefecto = "LogoBrelquanix.jpg";
inline constexpr const char* kTextoLogoDefecto = "¿Desea conservarla como imagen por defecto?";
inline constexpr const char* kTextoSinAyuda = "No se encuentra la ayuda del programa.";
inline constexpr const char* kTituloFinalizar = "Finalizar";
inline constexpr const char* kTextoFinalizar = "¿Desea cerrar la aplicación?";
// The engine's leftover files deleted by every close query.
inline constexpr const char* kMascaraSobrantes = "*.??K";

// The help page of a context: "<program>/Help/Marvolen.html#<context>".
QString Enlace_Ayuda(int32_t contexto);
// Opens the help page at the context through Abrir_Enlace, or says
// kTextoSinAyuda (information) when the page is missing.
void Mostrar_Ayuda(int32_t contexto);

class TFormPrincipal : public tk::TForm {
 public:
  explicit TFormPrincipal(QWidget* owner = nullptr);
  ~TFormPrincipal() override;

  tk::TPanel* Panel1;
  tk::TSpeedButton* SbPresentacion;
  tk::TSpeedButton* SbTemas;
  tk::TSpeedButton* SBPreguntas;
  tk::TSpeedButton* SBGenExamen;
  tk::TSpeedButton* SBSalir;

  tk::TPageControl* PcPrincipal;
  tk::TTabSheet* TsPresentacion;
  tk::TTabSheet* TsTemas;
  tk::TTabSheet* TsPreguntas;
  tk::TTabSheet* TsGenExamen;

  tk::TPanel* Panel4;
  tk::TImage* Imagen;
  tk::TPanel* PanelTitular;
  tk::TLabel* LblTitular;
  tk::TOpenPictureDialog* OpenPictureDialog1;

  tk::TMainMenu* MainMenu1;

  tk::TAction* AccionCerrarAplicacion;
  tk::TAction* AccionCambiarLogo;
  tk::TAction* AccionTitular;
  tk::TAction* AccionCambioClave;
  tk::TAction* AccionContenidos;
  tk::TAction* AccionHacerCopiaSeg;
  tk::TAction* AccionRecuperarCopiaSeg;
  tk::TAction* AccionConfiguracion;
  tk::TAction* AccionRepararTablas;
  tk::TAction* AccionOptimizarTablas;
  tk::TAction* AccionTemas;
  tk::TAction* AccionPreguntas;
  tk::TAction* AccionBdAuxNiveles;
  tk::TAction* AccionEncabezados;
  tk::TAction* AccionPies;
  tk::TAction* AccionExamenAuto;
  tk::TAction* AccionExamenManual;
  // The six question listings of the "Informes" menu (MPListados).
  tk::TAction* AccionTodosTemasPR;
  tk::TAction* AccionTodosTemasP;
  tk::TAction* AccionTodosTemasR;
  tk::TAction* AccionTemaSelePR;
  tk::TAction* AccionTemaSeleP;
  tk::TAction* AccionTemaSeleR;
  tk::TAction* AccionGuardarExamen;
  tk::TAction* AccionRecuperaExamen;
  // The "Ayuda" menu's information window on its licence, contact and
  // about pages.
  tk::TAction* AccionLicencia;
  tk::TAction* AccionContactar;
  tk::TAction* AccionAcercaDe;

  // The events that frame a run.
  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormActivate(tk::TObject* sender);
  void FormCloseQuery(tk::TObject* sender, bool& canClose);

  void SbPresentacionClick(tk::TObject* sender);
  void AccionCerrarAplicacionExecute(tk::TObject* sender);
  void AccionCambiarLogoExecute(tk::TObject* sender);
  void AccionTitularExecute(tk::TObject* sender);
  void AccionCambioClaveExecute(tk::TObject* sender);
  void AccionContenidosExecute(tk::TObject* sender);
  void AccionHacerCopiaSegExecute(tk::TObject* sender);
  void AccionRecuperarCopiaSegExecute(tk::TObject* sender);
  void AccionConfiguracionExecute(tk::TObject* sender);
  void AccionRepararTablasExecute(tk::TObject* sender);
  void AccionOptimizarTablasExecute(tk::TObject* sender);
  // The question bank: the topics and questions pages (their windows made
  // once, the first time, inside their pages), the levels window and the
  // header and footer lists.
  void AccionTemasExecute(tk::TObject* sender);
  void AccionPreguntasExecute(tk::TObject* sender);
  void AccionBdAuxNivelesExecute(tk::TObject* sender);
  void AccionEncabezadosExecute(tk::TObject* sender);
  void AccionPiesExecute(tk::TObject* sender);
  // Exams: the generation page (its window made once inside its page, its
  // counts rebuilt at every later showing) and the manual selection over an
  // emptied exam.
  void AccionExamenAutoExecute(tk::TObject* sender);
  void AccionExamenManualExecute(tk::TObject* sender);
  // The listings, shown in the preview. The one-topic listings print the
  // topic of the active page (TblTemas on the topics and questions pages,
  // TblAux on the exam generation page); opening the "Informes" menu
  // enables them exactly when the presentation page is not active.
  void AccionListadoExecute(TListadoPreguntas listado);
  void MPListadosClick(tk::TObject* sender);
  QString Tema_Seleccionado() const;
  // The exam history: the saved-exams window and the recover window.
  void AccionGuardarExamenExecute(tk::TObject* sender);
  void AccionRecuperaExamenExecute(tk::TObject* sender);
  // The information window opened modally on its page (Pagina_Informacion
  // 4, 5 or 6), then the presentation refreshed.
  void AccionLicenciaExecute(tk::TObject* sender);
  void AccionContactarExecute(tk::TObject* sender);
  void AccionAcercaDeExecute(tk::TObject* sender);

  // Caption, logo and title holder from the configuration, and the default
  // logo stored in the configuration when none is.
  void Refrescar_Presentacion();

  // Brings the program forward at another copy's request: the window is
  // restored when minimised (the restore event follows), and the modal
  // window open over it, when there is one, comes to the front.
  void Traer_Al_Frente();

  // The first show's work is done (the welcome window is gone).
  bool Presentada() const noexcept { return presentada_; }
  // Runs once that work is done.
  std::function<void()> AlPresentar;

  // The welcome window, freed by the first show once its wait is over.
  QPointer<tk::TForm> Bienvenida;

  // The logo picked in this run (Imagen_Carpeta ends in its separator).
  QString Imagen_Nombre;
  QString Imagen_Carpeta;

 private:
  void CrearControles();
  void CrearAcciones();
  void CrearMenus();
  void Mostrar_Presentacion();
  void Primera_Presentacion();
  void Guardar_Logo_Defecto();
  void Pulsar_Boton_Pagina();
  tk::TTabSheet* NuevaPagina(const QString& nombre);

  bool presentada_ = false;
  bool primeraVista_ = true;
};

extern TFormPrincipal* FormPrincipal;

}  // namespace marvolen
